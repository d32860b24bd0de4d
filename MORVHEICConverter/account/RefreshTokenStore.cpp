#include "account/RefreshTokenStore.hpp"

#include "platform/SecretStore.hpp"

#include <QStringDecoder>

namespace morv {

QThreadPool& keychainWorker() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}

KeychainRefreshTokenStore::KeychainRefreshTokenStore(QString service, QString account)
    : service_(std::move(service)), account_(std::move(account)) {}

RefreshTokenSave KeychainRefreshTokenStore::saveRefreshToken(const QString& token) {
    const RefreshTokenSave saved = save(token);
    std::lock_guard lock(owedMutex_);
    owed_ = saved == RefreshTokenSave::saved ? std::nullopt : std::optional(Owed{token});
    return saved;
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
    if (!owed) return RefreshTokenCatchUp::nothingOwed;
    // Written now, it would end as that dismissal did, or go in past it: the user's Retry, or the keyring
    // created or unlocked after all, hands it over instead.
    if (SecretStore::dismissalHolds()) return RefreshTokenCatchUp::heldBack;
    if (owed->token) {
        switch (saveRefreshToken(*owed->token)) {
        case RefreshTokenSave::saved:
            return RefreshTokenCatchUp::saved;
        case RefreshTokenSave::noKeyring:
            return RefreshTokenCatchUp::noKeyring;
        default:
            return RefreshTokenCatchUp::failed;
        }
    }
    const int status = removeItem();
    if (nothingLeft(status)) return RefreshTokenCatchUp::removed;
    return status == SecretStatus::noService || status == SecretStatus::timedOut ? RefreshTokenCatchUp::noKeyring
                                                                                  : RefreshTokenCatchUp::failed;
}

RefreshTokenSave KeychainRefreshTokenStore::save(const QString& token) {
    if (SecretStore::remove(service_, account_) == SecretStatus::timedOut) return RefreshTokenSave::noKeyring;
    switch (SecretStore::add(service_, account_, token.toUtf8())) {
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
    const int status = SecretStore::remove(service_, account_);
    std::lock_guard lock(owedMutex_);
    owed_ = nothingLeft(status) ? std::nullopt : std::optional(Owed{});
    return status;
}

bool KeychainRefreshTokenStore::silent() const { return SecretStore::silent(); }

RefreshTokenRead KeychainRefreshTokenStore::loadRefreshToken() {
    const SecretLookup found = SecretStore::copy(service_, account_);
    if (found.status == SecretStatus::itemNotFound) return RefreshTokenRead::notFound();
    // The user chose not to unlock the keyring: they start signed out (and the keyring remembers not to ask).
    if (found.status == SecretStatus::notUnlocked) return RefreshTokenRead::notFound();
    // Nothing could be read: no expired session, and whatever the keyring holds stays for a run it answers.
    if (found.status == SecretStatus::noService || found.status == SecretStatus::timedOut)
        return RefreshTokenRead::nothingWithoutKeyring();
    if (found.status != SecretStatus::success) return RefreshTokenRead::failure(found.status);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(found.data);
    if (decoder.hasError() || text.isEmpty()) return RefreshTokenRead::failure(SecretStatus::decode);
    return RefreshTokenRead::value(text);
}

std::shared_ptr<RefreshTokenStore> KeychainRefreshTokenStore::shared() {
    static auto store = std::make_shared<KeychainRefreshTokenStore>();
    return store;
}

} // namespace morv
