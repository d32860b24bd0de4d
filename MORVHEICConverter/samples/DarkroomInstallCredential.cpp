/*
 * Keeps the install id and secret in the keyring as one small JSON item, turns keyring failures
 * into user text, and signs requests. DarkroomKeychainCredentialStore hands back the secret as
 * stored text. base64URLDecode turns that text into the 32 key bytes, and signRequest takes them
 * in a DarkroomSigningKey. Keyring status codes pass through the store unchanged, and
 * DarkroomCredentialError pairs one with the operation that failed to choose the message. The hash
 * and HMAC helpers are stateless wrappers over OpenSSL that throw when it reports failure.
 */
#include "samples/DarkroomInstallCredential.hpp"

#include "platform/JsonReader.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/SecretStore.hpp"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>

namespace morv {

// A keyring that never answered counts as none for the run, as it does for the sign-in.
bool DarkroomCredentialError::noKeyring() const {
    return (kind_ == Kind::keychain || kind_ == Kind::keychainWrite) &&
           (status_ == SecretStatus::noService || status_ == SecretStatus::timedOut);
}

bool DarkroomCredentialError::waitsForKeyring() const {
    // badSecret carries status 0, which is no answer from a keyring, so it is sorted out before
    // the status is looked at.
    if (kind_ == Kind::badSecret) return false;
    switch (status_) {
    case SecretStatus::noService:
    case SecretStatus::timedOut:
    case SecretStatus::notUnlocked:
    case SecretStatus::userCanceled:
    case SecretStatus::locked:
        return true;
    // Statuses such as decode land here: a keyring that appears or is unlocked later would not
    // change them.
    default:
        return false;
    }
}

// The order of the tests matters, from the narrow case to the general one. noKeyring() covers both
// timedOut and noService, so the timeout text has to be tried first, and the plain read and write
// texts come last.
QString DarkroomCredentialError::errorDescription() const {
    if (kind_ == Kind::badSecret)
        return localized(QStringLiteral("本机的样本凭证无效"), QStringLiteral("This computer's sample credential is invalid"),
                         QStringLiteral("本機的樣本憑證無效"), QStringLiteral("このコンピュータのサンプル資格情報が無効です"));
    // A status code tells the user nothing here: there is simply no keyring to keep the credential in, or none that
    // answers (said as such, as the sign-in sheet does).
    if (status_ == SecretStatus::timedOut && noKeyring())
        return localized(QStringLiteral("密钥环没有响应,无法保存样本凭证,因此不会上传样本。"),
                         QStringLiteral("The keyring didn't answer, so the sample credential can't be kept and no samples are uploaded."),
                         QStringLiteral("金鑰圈沒有回應,無法保存樣本憑證,因此不會上傳樣本。"),
                         QStringLiteral("キーリングが応答しなかったため、サンプル資格情報を保存できず、サンプルはアップロードされません。"));
    // Only noService is left at this point, since a timeout has returned above.
    if (noKeyring())
        return localized(QStringLiteral("这台电脑没有密钥环,无法保存样本凭证,因此不会上传样本。"),
                         QStringLiteral("This computer has no keyring, so the sample credential can't be kept and no samples are uploaded."),
                         QStringLiteral("這台電腦沒有金鑰圈,無法保存樣本憑證,因此不會上傳樣本。"),
                         QStringLiteral("このコンピュータにはキーリングがないため、サンプル資格情報を保存できず、サンプルはアップロードされません。"));
    // The user closed the keyring's own prompt (a retry asks again): to create a keyring, or to unlock it.
    if (kind_ == Kind::keychainWrite && status_ == SecretStatus::userCanceled)
        return localized(QStringLiteral("密钥环的提示被关闭,密钥环没有建立,本机的样本凭证没有保存"),
                         QStringLiteral("The keyring's prompt was dismissed, so no keyring was set up and this computer's sample credential wasn't saved"),
                         QStringLiteral("金鑰圈的提示被關閉,金鑰圈沒有建立,本機的樣本憑證沒有保存"),
                         QStringLiteral("キーリングの確認画面が閉じられたため、キーリングは作成されず、このコンピュータのサンプル資格情報は保存されませんでした"));
    // Applies to reads and writes alike, unlike the userCanceled case above, which is tied to
    // writing.
    if (status_ == SecretStatus::notUnlocked)
        return localized(QStringLiteral("密钥环的提示被关闭,密钥环仍然锁定,无法使用本机的样本凭证"),
                         QStringLiteral("The keyring's prompt was dismissed, so the keyring stayed locked and this computer's sample credential can't be used"),
                         QStringLiteral("金鑰圈的提示被關閉,金鑰圈仍然鎖定,無法使用本機的樣本憑證"),
                         QStringLiteral("キーリングの確認画面が閉じられたため、キーリングはロックされたままで、このコンピュータのサンプル資格情報を使用できません"));
    // The number is left out of this text; status() still gives it.
    if (kind_ == Kind::keychainWrite)
        return localized(QStringLiteral("密钥环写不进本机的样本凭证"), QStringLiteral("Couldn't save this computer's sample credential to the keyring"),
                         QStringLiteral("金鑰圈寫不進本機的樣本憑證"), QStringLiteral("キーリングにこのコンピュータのサンプル資格情報を保存できません"));
    // Only a failed read gets this far, so the number shown is the status that the lookup
    // returned.
    const QString s = QString::number(status_);
    return localized(QStringLiteral("密钥环读不到本机的样本凭证(") + s + QLatin1Char(')'),
                     QStringLiteral("Couldn't read this computer's sample credential from the keyring (") + s + QLatin1Char(')'),
                     QStringLiteral("金鑰圈讀不到本機的樣本憑證(") + s + QLatin1Char(')'),
                     QStringLiteral("キーリングからこのコンピュータのサンプル資格情報を読み取れません(") + s + QLatin1Char(')'));
}

DarkroomKeychainCredentialStore::DarkroomKeychainCredentialStore(QString serviceName) : service_(std::move(serviceName)) {}

DarkroomCredentialRead DarkroomKeychainCredentialStore::read() {
    const SecretLookup found = SecretStore::copy(service_, QString::fromLatin1(account));
    // An absent item is kept apart from a failure, so a caller can tell "no credential yet" from
    // "the keyring could not be read".
    if (found.status == SecretStatus::itemNotFound) return DarkroomCredentialRead::notFound();
    if (found.status != SecretStatus::success) return DarkroomCredentialRead::failure(found.status);
    try {
        // Two short texts; anything much bigger is not ours.
        const nlohmann::json j = readJson(found.data, JsonLimits{.maxBytes = 64 << 10, .maxValues = 1024});
        // at() throws when the member is missing or the top level is no object; the second handler
        // below turns that into decode.
        const auto& id = j.at("installID");
        const auto& secret = j.at("secret");
        // A member of the wrong type ends as decode too, the same result as malformed JSON.
        if (!id.is_string() || !secret.is_string()) return DarkroomCredentialRead::failure(SecretStatus::decode);
        // The secret is passed on as text without a check of its alphabet or length;
        // base64URLDecode makes that check when the key is needed.
        return DarkroomCredentialRead::value(
            {QString::fromStdString(id.get<std::string>()), QString::fromStdString(secret.get<std::string>())});
    } catch (const JsonReadError&) {
        return DarkroomCredentialRead::failure(SecretStatus::decode);
    } catch (const nlohmann::json::exception&) {
        return DarkroomCredentialRead::failure(SecretStatus::decode);
    }
}

// Replaces the item by removing the old one and adding the new one. The status returned is that of
// the step that ended the call.
int DarkroomKeychainCredentialStore::write(const DarkroomInstallCredential& credential) {
    // The text is built before anything is removed, so a failure while building it leaves the
    // stored item in place.
    const std::string data = nlohmann::json{{"installID", credential.installID.toStdString()},
                                            {"secret", credential.secret.toStdString()}}.dump();
    // An item in a locked keyring is replaced by the add, once its prompt unlocks the keyring.
    const int removed = SecretStore::remove(service_, QString::fromLatin1(account));
    // itemNotFound is the normal case of a first write. Any other refusal ends the call before the
    // add is tried.
    if (removed != SecretStatus::success && removed != SecretStatus::itemNotFound && removed != SecretStatus::locked) return removed;
    return SecretStore::add(service_, QString::fromLatin1(account), QByteArray(data.data(), qsizetype(data.size())));
}

std::optional<QByteArray> base64URLDecode(const QString& text) {
    // toLatin1 loses characters outside Latin-1, so the text is converted back and compared; a
    // difference means it cannot be Base64.
    QByteArray b64 = text.toLatin1();
    if (QString::fromLatin1(b64) != text) return std::nullopt;
    // Maps the URL alphabet to the standard one and restores the padding the decoder expects. 32
    // bytes take 43 characters unpadded, so one "=" brings them to 44, a multiple of 4.
    b64.replace('-', '+').replace('_', '/');
    while (b64.size() % 4 != 0) b64.append('=');
    // In the abort mode a stray character fails the whole decode; Qt's default mode would skip it
    // and return other bytes.
    const auto decoded = QByteArray::fromBase64Encoding(b64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 32) return std::nullopt;
    return decoded.decoded;
}

QString hexString(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex()); }

// Empty data adds nothing to a hash, so skipping it leaves the digest unchanged.
void sha256Update(EVP_MD_CTX* context, const QByteArray& data) {
    if (!data.isEmpty()) EVP_DigestUpdate(context, data.constData(), std::size_t(data.size()));
}

QByteArray sha256(const QByteArray& data) {
    // The smart pointer frees the context on the throwing paths as well.
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 unavailable");
    sha256Update(ctx.get(), data);
    // The buffer has room for the longest digest OpenSSL offers; length then says how much was
    // filled, 32 bytes for SHA-256.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) throw std::runtime_error("SHA-256 failed");
    return QByteArray(reinterpret_cast<const char*>(digest), int(length));
}

QString hmacSHA256Hex(const QString& message, const QByteArray& key) {
    const QByteArray text = message.toUtf8();
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // HMAC returns null on failure, and mac must not be read then.
    if (!HMAC(EVP_sha256(), key.constData(), int(key.size()), reinterpret_cast<const unsigned char*>(text.constData()),
              std::size_t(text.size()), mac, &length))
        throw std::runtime_error("HMAC-SHA256 failed");
    return hexString(QByteArray(reinterpret_cast<const char*>(mac), int(length)));
}

// Expects the decoded key bytes, not the secret's text, and the exact body bytes that will be
// sent: a body serialised again with other spacing gives another hash and so another signature.
std::map<QByteArray, QByteArray> signRequest(const QByteArray& method, const QUrl& url, const DarkroomSigningKey& credential,
                                             const QByteArray& body, const QDateTime& now) {
    // Whole seconds, truncated toward zero.
    const qint64 ms = now.toMSecsSinceEpoch();
    // 1999 ms gives "1" and -1500 ms gives "-1". This same text is signed and sent as X-Timestamp,
    // so the two cannot differ.
    const QString ts = QString::number(ms >= 0 ? ms / 1000 : -((-ms) / 1000));
    // The path goes in percent-decoded and without the query: "/a%20b?x=1" is signed as "/a b".
    // The method is upper-cased, so "post" and "POST" sign alike. An empty body still contributes
    // the hash of zero bytes.
    const QString canonical = ts + QLatin1Char('\n') + QString::fromLatin1(method.toUpper()) + QLatin1Char('\n') +
                              url.path(QUrl::FullyDecoded) + QLatin1Char('\n') + hexString(sha256(body));
    return {{"X-Install-Id", credential.installID.toUtf8()},
            {"X-Timestamp", ts.toLatin1()},
            {"X-Signature", hmacSHA256Hex(canonical, credential.key).toLatin1()}};
}

} // namespace morv
