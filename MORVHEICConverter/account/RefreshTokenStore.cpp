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
    SecretStore::remove(service_, account_);
    const int status = SecretStore::add(service_, account_, token.toUtf8());
    if (status == SecretStatus::success) return RefreshTokenSave::saved;
    return status == SecretStatus::noService ? RefreshTokenSave::noKeyring : RefreshTokenSave::failed;
}

bool KeychainRefreshTokenStore::deleteRefreshToken() {
    const int status = SecretStore::remove(service_, account_);
    // Without a Secret Service nothing was kept, so nothing is left behind.
    return status == SecretStatus::success || status == SecretStatus::itemNotFound || status == SecretStatus::noService;
}

RefreshTokenRead KeychainRefreshTokenStore::loadRefreshToken() {
    const SecretLookup found = SecretStore::copy(service_, account_);
    if (found.status == SecretStatus::itemNotFound) return RefreshTokenRead::notFound();
    if (found.status == SecretStatus::noService) return RefreshTokenRead::nothingWithoutKeyring();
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
