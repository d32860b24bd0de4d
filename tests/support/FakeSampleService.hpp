#pragma once
// The sample service's endpoints on a FakeWebService, kept apart from the other routes: it issues an install
// id and a random 32-byte secret at register, and checks every signed request by recomputing the signature
// from the bytes and path it received (401 on a mismatch, an unknown install or a timestamp more than five
// minutes off). It keeps the consent recorded per install, the uploaded objects and the committed samples.
#include "support/FakeWebService.hpp"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace morv::test {

class FakeSampleService {
public:
    explicit FakeSampleService(FakeWebService& web);

    static constexpr const char* registerPath = "/api/darkroom-install-register";
    static constexpr const char* consentPath = "/api/consent-record";
    static constexpr const char* signPath = "/api/darkroom-sample-upload-url";
    static constexpr const char* uploadPath = "/upload";
    static constexpr const char* commitPath = "/api/darkroom-sample-commit";
    static constexpr const char* minePath = "/api/darkroom-samples-mine";
    static constexpr const char* deletePath = "/api/darkroom-samples-delete";

    struct Install {
        QByteArray secret;          // 32 bytes
        QString consent;            // "", "grant" or "revoke"
        QStringList committed;      // sample ids in commit order
    };
    QHash<QString, Install> installs;
    QSet<QString> objects;          // uploaded object paths
    int badSignatures = 0;
    // Runs when an upload address has been signed, before the reply leaves.
    std::function<void()> onSigned;

    // The hops in the order they reached the service: "register", "consent:grant", "sign", "upload", "commit", ...
    QStringList hops;
    int commits() const;

private:
    // Nothing when the request is signed correctly; the 401 reply otherwise.
    std::optional<FakeResponse> checkSignature(const FakeRequest& request, QString* installID);
    FakeWebService& web_;
};

} // namespace morv::test
