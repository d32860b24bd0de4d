/*
 * Takes a client through registration, consent, signing, upload and commit, and then lets it count
 * or delete what it committed. Registration creates the Install whose secret checkSignature() uses
 * for the signed requests that follow. Consent gates both signing and committing, and an upload
 * leaves its path in objects for the commit to refer to. Accepted requests add to hops and those
 * turned down with an error don't, so the list shows the order of the completed steps.
 */
#include "FakeSampleService.hpp"

#include <QCryptographicHash>
#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QUrl>
#include <QUuid>
#include <nlohmann/json.hpp>

namespace morv::test {

namespace {
FakeResponse reply(int status, const nlohmann::json& j) {
    const std::string text = j.dump();
    return FakeResponse::json(status, QByteArray(text.data(), qsizetype(text.size())));
}
FakeResponse error(int status, const char* code) { return reply(status, {{"error", code}}); }
} // namespace

FakeSampleService::FakeSampleService(FakeWebService& web) : web_(web) {
    web.route(QString::fromLatin1(registerPath), [this](const FakeRequest& r) {
        const nlohmann::json body = nlohmann::json::parse(r.body.toStdString(), nullptr, false);
        if (r.method != "POST" || !body.is_object() || body.value("platform", "") != "macos") return error(400, "bad_request");
        hops << QStringLiteral("register");
        // The id is handed out in upper case but filed in lower case, and checkSignature() looks
        // it up as received, so a client has to send it in lower case.
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        QByteArray secret(32, 0);
        for (char& c : secret) c = char(QRandomGenerator::global()->bounded(256));
        installs.insert(id.toLower(), Install{secret, {}, {}});
        // Without padding, the 32 bytes become 43 base64url characters.
        return reply(200, {{"install_id", id.toStdString()},
                           {"secret", secret.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString()}});
    });
    web.route(QString::fromLatin1(consentPath), [this](const FakeRequest& r) {
        QString id;
        // The id is filled in only when the check passes. It is then a known key, so installs[id]
        // below doesn't create an entry.
        if (auto refused = checkSignature(r, &id)) return *refused;
        const nlohmann::json body = nlohmann::json::parse(r.body.toStdString(), nullptr, false);
        const std::string action = body.is_object() ? body.value("action", "") : "";
        // A body that isn't an object leaves action empty, so the first test ends the condition
        // before value() is called on it.
        if ((action != "grant" && action != "revoke") || body.value("scope", "") != "image_samples" || body.value("policy_version", 0) != 1)
            return error(400, "bad_request");
        // Revoking keeps the samples already committed, but later signing and commits get 403.
        installs[id].consent = QString::fromStdString(action);
        hops << QStringLiteral("consent:") + QString::fromStdString(action);
        return reply(200, {{"recorded", true}});
    });
    web.route(QString::fromLatin1(signPath), [this](const FakeRequest& r) {
        QString id;
        if (auto refused = checkSignature(r, &id)) return *refused;
        // A new install has an empty consent, so it is refused just like a revoked one.
        if (installs[id].consent != QLatin1String("grant")) return error(403, "consent_required");
        const nlohmann::json body = nlohmann::json::parse(r.body.toStdString(), nullptr, false);
        const std::string sample = body.is_object() ? body.value("sample_id", "") : "";
        if (sample.empty() || body.value("content_type", "") != "image/png") return error(400, "bad_request");
        hops << QStringLiteral("sign");
        // The hook runs between signing and upload: if it sets the consent to revoke, the upload
        // still goes through but the commit gets 403.
        if (onSigned) onSigned();
        const std::string path = "samples/" + id.toStdString() + "/" + sample + ".png";
        return reply(200, {{"upload_url", (web_.baseURL() + QLatin1String(uploadPath)).toStdString() + "?object=" + path}, {"path", path}});
    });
    web.route(QString::fromLatin1(uploadPath), [this](const FakeRequest& r) {
        if (r.method != "PUT" || r.header("Content-Type") != QByteArray("image/png") || !r.body.startsWith("\x89PNG"))
            return error(400, "bad_upload");
        hops << QStringLiteral("upload");
        // Only the path is kept, not the bytes. Everything after the first equals sign is taken,
        // so object=samples/a/s1.png stores samples/a/s1.png.
        objects.insert(QUrl::fromPercentEncoding(r.query.toUtf8()).section(QLatin1Char('='), 1));
        return FakeResponse::json(200, "");
    });
    web.route(QString::fromLatin1(commitPath), [this](const FakeRequest& r) {
        QString id;
        if (auto refused = checkSignature(r, &id)) return *refused;
        if (installs[id].consent != QLatin1String("grant")) return error(403, "consent_required");
        const nlohmann::json body = nlohmann::json::parse(r.body.toStdString(), nullptr, false);
        if (!body.is_object() || !body.contains("meta") || !body["meta"].is_object()) return error(400, "bad_request");
        // A path that is given must already have been uploaded, whatever the kind. Only the kind
        // param may leave it out.
        if (body.contains("path") && !objects.contains(QString::fromStdString(body["path"].get<std::string>())))
            return error(409, "object_missing");
        if (body.value("kind", "") != "param" && !body.contains("path")) return error(400, "path_required");
        hops << QStringLiteral("commit");
        // Committing the same sample id twice lists it twice, and the count includes both.
        installs[id].committed << QString::fromStdString(body.value("sample_id", ""));
        return reply(200, {{"ok", true}});
    });
    web.route(QString::fromLatin1(minePath), [this](const FakeRequest& r) {
        QString id;
        if (auto refused = checkSignature(r, &id)) return *refused;
        hops << QStringLiteral("count");
        return reply(200, {{"count", installs[id].committed.size()}});
    });
    web.route(QString::fromLatin1(deletePath), [this](const FakeRequest& r) {
        QString id;
        if (auto refused = checkSignature(r, &id)) return *refused;
        hops << QStringLiteral("delete");
        // The number is taken before the list is cleared, since the reply reports it. The uploaded
        // objects, the install and its consent stay.
        const qsizetype n = installs[id].committed.size();
        installs[id].committed.clear();
        return reply(200, {{"deleted", n}});
    });
}

int FakeSampleService::commits() const { return int(hops.count(QStringLiteral("commit"))); }

std::optional<FakeResponse> FakeSampleService::checkSignature(const FakeRequest& request, QString* installID) {
    const QByteArray id = request.header("X-Install-Id").value_or(QByteArray());
    const QByteArray ts = request.header("X-Timestamp").value_or(QByteArray());
    const QByteArray signature = request.header("X-Signature").value_or(QByteArray());
    const auto install = installs.constFind(QString::fromUtf8(id));
    bool number = false;
    const qint64 seconds = ts.toLongLong(&number);
    // The signed text covers the path but no query, so a request with a query is refused. A
    // timestamp exactly 300 seconds off, early or late, still passes.
    if (install == installs.constEnd() || !number || !request.query.isEmpty() ||
        std::llabs(seconds - QDateTime::currentSecsSinceEpoch()) > 300) {
        ++badSignatures;
        return error(401, "bad_signature");
    }
    // Four lines are signed: the timestamp, the method, the percent-decoded path and the
    // lower-case hex SHA-256 of the body. An empty body still contributes its hash, and the client
    // must build the same bytes.
    const QByteArray canonical = ts + '\n' + request.method + '\n' + QUrl::fromPercentEncoding(request.path.toUtf8()).toUtf8() + '\n' +
                                 QCryptographicHash::hash(request.body, QCryptographicHash::Sha256).toHex();
    // The HMAC is compared as lower-case hex text, so the same signature in upper case fails.
    if (QMessageAuthenticationCode::hash(canonical, install->secret, QCryptographicHash::Sha256).toHex() != signature) {
        ++badSignatures;
        return error(401, "bad_signature");
    }
    *installID = QString::fromUtf8(id);
    return std::nullopt;
}

} // namespace morv::test
