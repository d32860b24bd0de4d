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

bool KeychainRefreshTokenStore::saveRefreshToken(const QString& token) {
    SecretStore::remove(service_, account_);
    return SecretStore::add(service_, account_, token.toUtf8()) == SecretStatus::success;
}

bool KeychainRefreshTokenStore::deleteRefreshToken() {
    const int status = SecretStore::remove(service_, account_);
    return status == SecretStatus::success || status == SecretStatus::itemNotFound;
}

RefreshTokenRead KeychainRefreshTokenStore::loadRefreshToken() {
    const SecretLookup found = SecretStore::copy(service_, account_);
    if (found.status == SecretStatus::itemNotFound) return RefreshTokenRead::notFound();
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
