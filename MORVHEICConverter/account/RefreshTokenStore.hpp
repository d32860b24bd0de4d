#pragma once
// The signed-in user's refresh token, the one credential that outlives the process. It is kept only in the
// Secret Service; without one the token is not kept at all and the next launch starts signed out. A session
// without a Secret Service reads as holding nothing, and says so (`noKeyring`), so that sign-in can tell the
// user the sign-in lasts only for this run. A Secret Service that does not answer in time counts as none for
// the rest of the run, or until it leaves the bus; what it holds is left alone. A keyring prompt the user
// dismissed, here or in any other store, is not shown again in the run (SecretStore): later saves that need it (the
// hourly refresh's among them) end as the dismissal did, until the keyring is created or unlocked after all.
//
// The store remembers the last save or removal the keyring didn't take, and hands it over on catchUp(): a keyring
// that comes (back) on the bus, or is created or unlocked (here or in another program), gets the current token, or
// loses the one the user signed out of, in the same run. A dismissed prompt doesn't hold that back: what needs no
// prompt goes through, and what would need one ends as the dismissal did, unseen.
#include "platform/WorkPools.hpp"

#include <QFuture>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace morv {

struct RefreshTokenRead {
    enum class Kind { value, failure, notFound };
    Kind kind = Kind::notFound;
    QString token;  // `value`
    int status = 0; // `failure`
    // `notFound` because there is no Secret Service to hold anything, or none that answers.
    bool noKeyring = false;

    static RefreshTokenRead value(QString t) { return {Kind::value, std::move(t), 0}; }
    static RefreshTokenRead failure(int s) { return {Kind::failure, {}, s}; }
    static RefreshTokenRead notFound() { return {}; }
    static RefreshTokenRead nothingWithoutKeyring() { return {Kind::notFound, {}, 0, true}; }
};

// `declined`: the user dismissed the keyring's prompt to create a keyring; `notUnlocked`: the prompt to unlock
// it. Either way nothing was kept.
enum class RefreshTokenSave { saved, noKeyring, declined, notUnlocked, failed };

// What catchUp() did. `nothingOwed`: the keyring answers and holds what it was last given; `saved` and `removed`: it
// took what it missed; `noKeyring`: there is still none (or none that answers); `failed`: it refused again (locked,
// its prompt dismissed now or earlier in the run).
enum class RefreshTokenCatchUp { nothingOwed, saved, removed, noKeyring, failed };

// What a store's call found of the keyring: one that answered (whatever it said), none at all, or one that is there
// but doesn't answer.
enum class KeyringFinding { answered, none, silent };

// The three operations are synchronous and may block: the callers run them on `RefreshTokenStore::run`.
class RefreshTokenStore {
public:
    virtual ~RefreshTokenStore() = default;
    virtual RefreshTokenSave saveRefreshToken(const QString& token) = 0;
    // True once the keyring answered that no token is kept any more; false when one may be left behind.
    virtual bool deleteRefreshToken() = 0;
    virtual RefreshTokenRead loadRefreshToken() = 0;
    // What the keyring was found to be by this store's last call, whoever made it (the sign-in, or the client's
    // refresh). The texts that say whether a sign-in can be kept follow it.
    virtual KeyringFinding keyringFinding() const { return KeyringFinding::answered; }
    // Hands the keyring what it missed (its last save or removal that didn't go through); with nothing missed, only
    // asks whether it answers. Blocks as the others do.
    virtual RefreshTokenCatchUp catchUp() { return RefreshTokenCatchUp::nothingOwed; }

    // Runs `work` on the one serial keychain worker, so that saves, deletes and reads happen in the order
    // they were asked for, off the GUI thread.
    template <typename T>
    static QFuture<T> call(std::function<T()> work);
};

// The item with the given service and account in the Secret Service.
class KeychainRefreshTokenStore : public RefreshTokenStore {
public:
    static constexpr const char* defaultService = "com.tenvark.morv.darkroom.auth";
    static constexpr const char* defaultAccount = "refresh-token";

    explicit KeychainRefreshTokenStore(QString service = QString::fromLatin1(defaultService),
                                       QString account = QString::fromLatin1(defaultAccount));
    RefreshTokenSave saveRefreshToken(const QString& token) override;
    bool deleteRefreshToken() override;
    RefreshTokenRead loadRefreshToken() override;
    KeyringFinding keyringFinding() const override { return finding_.load(); }
    RefreshTokenCatchUp catchUp() override;

    // The process-wide store over the default names.
    static std::shared_ptr<RefreshTokenStore> shared();

private:
    // Replaces the item, leaving the record of what the keyring missed to the caller.
    RefreshTokenSave save(const QString& token);
    // Removes the item and records whether the keyring missed that; the keyring's status.
    int removeItem();
    // Keeps what a call's status says of the keyring; returns the status.
    int found(int status);
    QString service_;
    QString account_;
    std::atomic<KeyringFinding> finding_{KeyringFinding::answered};
    // The last save or removal the keyring didn't take: a later one replaces it, whatever it was, and one that
    // goes through ends it. Nothing once the keyring holds what it was last given.
    struct Owed {
        std::optional<QString> token;  // nothing: the item is to be removed
    };
    std::mutex owedMutex_;
    std::optional<Owed> owed_;
};

// The one thread that talks to the Secret Service.
WorkPool& keychainWorker();

template <typename T>
QFuture<T> RefreshTokenStore::call(std::function<T()> work) {
    return runOn(keychainWorker(), std::move(work));
}
} // namespace morv
