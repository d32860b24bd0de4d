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
    if (unanswered_) return RefreshTokenSave::noKeyring;
    if (SecretStore::remove(service_, account_) == SecretStatus::timedOut) {
        unanswered_ = true;
        return RefreshTokenSave::noKeyring;
    }
    const int status = SecretStore::add(service_, account_, token.toUtf8());
    if (status == SecretStatus::timedOut) unanswered_ = true;
    switch (status) {
    case SecretStatus::success:
        return RefreshTokenSave::saved;
    case SecretStatus::noService:
    case SecretStatus::timedOut:
        return RefreshTokenSave::noKeyring;
    case SecretStatus::userCanceled:
        return RefreshTokenSave::declined;
    default:
        return RefreshTokenSave::failed;
    }
}

bool KeychainRefreshTokenStore::deleteRefreshToken() {
    // Still asked after a timeout: a sign-out must not leave a token behind that a keyring answering again would
    // hand to the next launch.
    const int status = SecretStore::remove(service_, account_);
    if (status == SecretStatus::timedOut) unanswered_ = true;
    // Without a Secret Service nothing was kept, so nothing is left behind.
    return status == SecretStatus::success || status == SecretStatus::itemNotFound || status == SecretStatus::noService;
}

RefreshTokenRead KeychainRefreshTokenStore::loadRefreshToken() {
    if (unanswered_) return RefreshTokenRead::nothingWithoutKeyring();
    const SecretLookup found = SecretStore::copy(service_, account_);
    if (found.status == SecretStatus::itemNotFound) return RefreshTokenRead::notFound();
    if (found.status == SecretStatus::timedOut) unanswered_ = true;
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
