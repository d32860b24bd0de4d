#include "account/RefreshTokenStore.hpp"

#include "platform/QuitClock.hpp"
#include "platform/SecretStore.hpp"
#include "platform/WorkPools.hpp"

#include <QStringDecoder>

#include <vector>

namespace morv {

namespace {

// The stores that owed the keyring something in the run. Never destroyed: the quit may come while the statics go.
struct Owing {
    std::mutex mutex;
    std::vector<std::weak_ptr<KeychainRefreshTokenStore>> stores;
};
Owing& owing() {
    static auto* stores = new Owing;
    return *stores;
}

// The keychain worker's end at the quit. A keyring that stopped answering (a loaded desktop) and answers now takes the
// latest token; one that still doesn't holds the quit up no longer than the keyring's give-up, counted from the ask,
// and whatever the worker was doing gives up by then too, but for a call whose prompt is on the screen: the quit's
// wait runs out on it and the process ends with the prompt left to the user.
void handOverAtQuit() {
    static std::atomic<bool> done{false};
    if (done.exchange(true)) return;
    // Asked already (ProgramQuit::asked); here in case a quit came without (the pools told directly).
    QuitClock::ask();
    std::vector<std::shared_ptr<KeychainRefreshTokenStore>> stores;
    {
        std::lock_guard lock(owing().mutex);
        for (const auto& store : owing().stores)
            if (auto alive = store.lock()) stores.push_back(std::move(alive));
    }
    for (auto& store : stores)
        RefreshTokenStore::call<RefreshTokenCatchUp>([store] {
            return store->owesTheKeyring() ? store->catchUp() : RefreshTokenCatchUp::nothingOwed;
        });
}

} // namespace

WorkPool& keychainWorker() {
    static WorkPool* pool = [] {
        auto* p = new WorkPool(1);
        p->setExpiryTimeout(-1);
        endAtQuit(&handOverAtQuit);
        return p;
    }();
    return *pool;
}

KeychainRefreshTokenStore::KeychainRefreshTokenStore(QString service, QString account)
    : service_(std::move(service)), account_(std::move(account)) {}

RefreshTokenSave KeychainRefreshTokenStore::saveRefreshToken(const QString& token) {
    const RefreshTokenSave saved = save(token);
    std::lock_guard lock(owedMutex_);
    owe(saved == RefreshTokenSave::saved ? std::nullopt : std::optional(Owed{token}));
    return saved;
}

void KeychainRefreshTokenStore::owe(std::optional<Owed> owed) {
    owed_ = std::move(owed);
    if (!owed_ || listedForQuit_) return;
    // Held by a shared_ptr (the app's store is): a store on the stack is nobody's at the quit.
    const std::weak_ptr<KeychainRefreshTokenStore> self = weak_from_this();
    if (self.expired()) return;
    listedForQuit_ = true;
    std::lock_guard lock(owing().mutex);
    owing().stores.push_back(self);
}

bool KeychainRefreshTokenStore::owesTheKeyring() {
    std::lock_guard lock(owedMutex_);
    return owed_.has_value();
}

namespace {
// Only the keyring's own answer says nothing is left. A locked keyring keeps its items, one that did not answer
// may still hold one, and a session without a Secret Service (another desktop, a keyring that failed to start)
// says nothing about the keyring the next start may have.
bool nothingLeft(int status) { return status == SecretStatus::success || status == SecretStatus::itemNotFound; }
} // namespace

bool KeychainRefreshTokenStore::deleteRefreshToken() { return nothingLeft(removeItem()); }

RefreshTokenCatchUp KeychainRefreshTokenStore::catchUp() {
    std::optional<Owed> owed;
    {
        std::lock_guard lock(owedMutex_);
        owed = owed_;
    }
    // Refused again (locked, its prompt dismissed now or earlier), or still no keyring that answers.
    const auto notTaken = [this] {
        return keyringFinding() == KeyringFinding::answered ? RefreshTokenCatchUp::failed : RefreshTokenCatchUp::noKeyring;
    };
    if (!owed) {
        found(SecretStore::answers());
        return keyringFinding() == KeyringFinding::answered ? RefreshTokenCatchUp::nothingOwed : RefreshTokenCatchUp::noKeyring;
    }
    if (owed->token) return saveRefreshToken(*owed->token) == RefreshTokenSave::saved ? RefreshTokenCatchUp::saved : notTaken();
    return nothingLeft(removeItem()) ? RefreshTokenCatchUp::removed : notTaken();
}

int KeychainRefreshTokenStore::found(int status) {
    finding_ = status == SecretStatus::noService ? KeyringFinding::none
               : status == SecretStatus::timedOut ? KeyringFinding::silent
                                                  : KeyringFinding::answered;
    return status;
}

RefreshTokenSave KeychainRefreshTokenStore::save(const QString& token) {
    if (found(SecretStore::remove(service_, account_)) == SecretStatus::timedOut) return RefreshTokenSave::noKeyring;
    switch (found(SecretStore::add(service_, account_, token.toUtf8()))) {
    case SecretStatus::success:
        return RefreshTokenSave::saved;
    case SecretStatus::noService:
    case SecretStatus::timedOut:
        return RefreshTokenSave::noKeyring;
    case SecretStatus::userCanceled:
        return RefreshTokenSave::declined;
    case SecretStatus::notUnlocked:
        return RefreshTokenSave::notUnlocked;
    default:
        return RefreshTokenSave::failed;
    }
}

int KeychainRefreshTokenStore::removeItem() {
    const int status = found(SecretStore::remove(service_, account_));
    std::lock_guard lock(owedMutex_);
    owe(nothingLeft(status) ? std::nullopt : std::optional(Owed{}));
    return status;
}

RefreshTokenRead KeychainRefreshTokenStore::loadRefreshToken() {
    const SecretLookup lookup = SecretStore::copy(service_, account_);
    found(lookup.status);
    if (lookup.status == SecretStatus::itemNotFound) return RefreshTokenRead::notFound();
    // The user chose not to unlock the keyring: they start signed out (and the keyring remembers not to ask).
    if (lookup.status == SecretStatus::notUnlocked) return RefreshTokenRead::notFound();
    // Nothing could be read: no expired session, and whatever the keyring holds stays for a run it answers.
    if (lookup.status == SecretStatus::noService || lookup.status == SecretStatus::timedOut)
        return RefreshTokenRead::nothingWithoutKeyring();
    if (lookup.status != SecretStatus::success) return RefreshTokenRead::failure(lookup.status);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(lookup.data);
    if (decoder.hasError() || text.isEmpty()) return RefreshTokenRead::failure(SecretStatus::decode);
    return RefreshTokenRead::value(text);
}

std::shared_ptr<RefreshTokenStore> KeychainRefreshTokenStore::shared() {
    static auto store = std::make_shared<KeychainRefreshTokenStore>();
    return store;
}

} // namespace morv
