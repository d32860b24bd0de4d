#pragma once
// The signed-in user's refresh token, the one credential that outlives the process. It is kept only in the desktop's
// keyring (the Secret Service: SecretStore), never in a file. What the sign-in does in each keyring case:
// - None on the session: nothing is read or kept (`noKeyring`); the sign-in sheet says the sign-in lasts for this run.
// - One that doesn't answer in time (a hung or stopped daemon, a loaded desktop): it counts as none while it is
//   silent, every later call asks it again, and what it holds is left alone. A save of the session's token that finds
//   it so (the sign-in, the launch's refresh, the client's refresh) is told in the window (MacAuthManager::NotKept).
// - One that comes on the bus later (started again, on demand, after the launch), or answers again: what it missed is
//   handed to it at once (catchUp below), and a sign-in it holds that the launch couldn't read is restored then.
// - One whose prompt (to create it, or to unlock it) the user dismissed: every later call that needs that prompt, in
//   any store, ends as the dismissal did, unseen, until the keyring is created or unlocked after all; the window says
//   which. Only the sample programme's Retry shows the prompt again. What needs no prompt goes through.
// - One that leaves the bus with its prompt up counts as none for that call, never as a dismissal.
// - A sign-out it didn't carry out is kept in our settings and carried out once a keyring answers (PendingSignOut).
// - At the quit, one that answers within the quit's wait is handed what it missed (KeychainRefreshTokenStore). Every
//   call gives up counting from the quit's ask, whichever thread asked; a prompt is no longer shown from then, and a
//   call whose prompt is on the screen is never cancelled: the quit ends without it, and the prompt stays with the
//   user.
// The texts that say whether a sign-in can be kept follow what the last call of the store found (keyringFinding).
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

// The item with the given service and account in the Secret Service. At the quit (the keychain worker's end), a store
// held by a shared_ptr that owes the keyring what it missed hands it over once more, last on the worker, and every
// call to the keyring gives up within the quit's wait, counted from the ask, but one whose prompt is on the screen,
// which the quit leaves running: a keyring that answers by then holds the latest token at the next start, where the
// service may have taken back the one before.
class KeychainRefreshTokenStore : public RefreshTokenStore, public std::enable_shared_from_this<KeychainRefreshTokenStore> {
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
    // Whether the keyring missed the last save or removal.
    bool owesTheKeyring();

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
    // Sets owed_ (with owedMutex_ held); a store that owes something is found by the quit.
    void owe(std::optional<Owed> owed);
    bool listedForQuit_ = false;  // under owedMutex_
};

// The one thread that talks to the Secret Service.
WorkPool& keychainWorker();

template <typename T>
QFuture<T> RefreshTokenStore::call(std::function<T()> work) {
    return runOn(keychainWorker(), std::move(work));
}
} // namespace morv
