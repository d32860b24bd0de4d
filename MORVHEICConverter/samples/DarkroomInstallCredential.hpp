#pragma once
// This installation's sample-service credential (install id and the 32-byte secret the service issued), its
// store in the Secret Service, and the request signature: HMAC-SHA256 over time, method, path and body hash.
#include "platform/LocalizedError.hpp"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <map>
#include <memory>
#include <optional>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace morv {

struct DarkroomInstallCredential {
    QString installID;
    QString secret;  // base64url text as issued; decoded only when needed
    bool operator==(const DarkroomInstallCredential&) const = default;
};

struct DarkroomCredentialRead {
    enum class Kind { value, failure, notFound };
    Kind kind = Kind::notFound;
    DarkroomInstallCredential credential;  // `value`
    int status = 0;                        // `failure`
    bool operator==(const DarkroomCredentialRead&) const = default;

    static DarkroomCredentialRead value(DarkroomInstallCredential c) { return {Kind::value, std::move(c), 0}; }
    static DarkroomCredentialRead failure(int s) { return {Kind::failure, {}, s}; }
    static DarkroomCredentialRead notFound() { return {}; }
};

class DarkroomCredentialError : public LocalizedError {
public:
    enum class Kind { keychain, keychainWrite, badSecret };
    static DarkroomCredentialError keychain(int status) { return DarkroomCredentialError(Kind::keychain, status); }
    static DarkroomCredentialError keychainWrite(int status) { return DarkroomCredentialError(Kind::keychainWrite, status); }
    static DarkroomCredentialError badSecret() { return DarkroomCredentialError(Kind::badSecret, 0); }
    Kind kind() const { return kind_; }
    int status() const { return status_; }
    // The session has no Secret Service (or one that never answers, or one that left the bus during the call): the
    // credential can be neither read nor kept.
    bool noKeyring() const;
    // The keyring didn't take or give the credential for now: there is none, it didn't answer, it is locked, or its
    // prompt was dismissed. A keyring that comes on the bus, or is created or unlocked, may take it then.
    bool waitsForKeyring() const;
    QString errorDescription() const override;

private:
    DarkroomCredentialError(Kind kind, int status) : kind_(kind), status_(status) {}
    Kind kind_;
    int status_;
};

// Both calls block (D-Bus): callers run them on the keychain worker thread.
class DarkroomCredentialStoring {
public:
    virtual ~DarkroomCredentialStoring() = default;
    virtual DarkroomCredentialRead read() = 0;
    // A SecretStatus: success, or why the credential was not kept.
    virtual int write(const DarkroomInstallCredential& credential) = 0;
};

// The one generic-password item "com.tenvark.morv.darkroom.install" / "install-credential"; its data is
// {"installID": ..., "secret": ...}. There is no other place the credential is ever kept.
class DarkroomKeychainCredentialStore : public DarkroomCredentialStoring {
public:
    static constexpr const char* service = "com.tenvark.morv.darkroom.install";
    static constexpr const char* account = "install-credential";
    explicit DarkroomKeychainCredentialStore(QString serviceName = QString::fromLatin1(service));
    DarkroomCredentialRead read() override;
    int write(const DarkroomInstallCredential& credential) override;

private:
    QString service_;
};

// Exactly 32 bytes from base64url (or standard Base64) text, padding optional; nothing otherwise.
std::optional<QByteArray> base64URLDecode(const QString& text);
QString hexString(const QByteArray& bytes);
// Feeds bytes into a running SHA-256 (EVP) computation.
void sha256Update(EVP_MD_CTX* context, const QByteArray& data);
QByteArray sha256(const QByteArray& data);
QString hmacSHA256Hex(const QString& message, const QByteArray& key);

struct DarkroomSigningKey {
    QString installID;
    QByteArray key;  // the 32 decoded secret bytes
};

// "X-Install-Id", "X-Timestamp", "X-Signature" over "<ts>\n<METHOD>\n<path>\n<sha256 hex of body>".
std::map<QByteArray, QByteArray> signRequest(const QByteArray& method, const QUrl& url, const DarkroomSigningKey& credential,
                                             const QByteArray& body, const QDateTime& now);

} // namespace morv
