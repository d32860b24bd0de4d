/*
 * Acts out the server side of publishing a post. A client has an object path signed, puts the
 * image at the returned address and then creates a post that names the public address, which
 * succeeds only if the object is already stored. All routes pass through serve(), which adds the
 * offline switch, and those that need a user resolve the bearer token with userOf(). Rows, objects
 * and tokens are public, so a test can fill them beforehand and inspect them afterwards.
 */
#include "FakePostBackend.hpp"

#include <QUrlQuery>
#include <QUuid>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace morv::test {

namespace {

const FakeResponse refused = FakeResponse::json(401, R"({"error":"unauthorized"})");
const FakeResponse badRequest = FakeResponse::json(400, R"({"error":"bad_request"})");
const FakeResponse ok = FakeResponse::json(200, R"({"success":true})");

// Gives the body only when it is a JSON object sent as exactly application/json; a charset suffix
// is enough to fail. Parsing runs with exceptions off, so malformed text yields a discarded value
// instead of a throw.
std::optional<nlohmann::json> jsonBody(const FakeRequest& request) {
    if (request.header("Content-Type") != QByteArray("application/json")) return std::nullopt;
    auto j = nlohmann::json::parse(request.body.begin(), request.body.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

// A missing key and a value that isn't a string both give an empty string, so callers need a
// single isEmpty() check.
QString text(const nlohmann::json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

QString queryValue(const FakeRequest& request, const QString& key) {
    return QUrlQuery(request.query).queryItemValue(key, QUrl::FullyDecoded);
}

} // namespace

// The handlers capture this, so the back end has to stay alive and at the same address while the
// service can still call them.
FakePostBackend::FakePostBackend(FakeWebService& service, QString anonKey) : service_(service), anonKey_(std::move(anonKey)) {
    serve(signPath, [this](const FakeRequest& r) {
        if (!userOf(r)) return refused;
        const auto body = jsonBody(r);
        if (!body || text(*body, "content_type") != QLatin1String("image/jpeg") || text(*body, "path").isEmpty()) return badRequest;
        const QString path = text(*body, "path");
        const QString signature = QUuid::createUuid().toString(QUuid::Id128);
        // Signing the same path again replaces its signature, which makes the earlier address
        // stale.
        signatures_.insert(path, signature);
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("key"), path);
        query.addQueryItem(QStringLiteral("sig"), signature);
        const nlohmann::json reply = {
            {"upload_url", (service_.baseURL() + putPath + QLatin1Char('?') + query.toString(QUrl::FullyEncoded)).toStdString()},
            {"public_url", publicURL(path).toStdString()}};
        return FakeResponse::json(200, QByteArray::fromStdString(reply.dump()));
    });

    serve(putPath, [this](const FakeRequest& r) {
        // The signature is the credential here: a bearer token must not travel to the storage.
        const QString path = queryValue(r, QStringLiteral("key"));
        if (r.header("Authorization") || r.header("apikey") || r.method != "PUT" ||
            signatures_.value(path) != queryValue(r, QStringLiteral("sig")) || path.isEmpty()) {
            ++refusals;
            return FakeResponse::json(403, R"({"error":"signature"})");
        }
        if (r.header("Content-Type") != QByteArray("image/jpeg")) return badRequest;
        // The signature isn't used up, so a repeated upload succeeds and overwrites the bytes.
        objects.insert(path, r.body);
        return FakeResponse::json(200, QByteArray());
    });

    serve(objectPath, [this](const FakeRequest& r) {
        const auto it = objects.constFind(queryValue(r, QStringLiteral("key")));
        if (it == objects.constEnd()) return FakeResponse::json(404, R"({"error":"not_found"})");
        FakeResponse response{200, *it};
        response.contentType = "image/jpeg";
        return response;
    });

    serve(createPath, [this](const FakeRequest& r) {
        const auto user = userOf(r);
        if (!user) return refused;
        const auto body = jsonBody(r);
        const auto object = body ? objectFor(text(*body, "photo_url")) : std::nullopt;
        // The caption key must be present, but its value may be null, which is stored as an empty
        // text.
        if (!object || !objects.contains(*object) || text(*body, "content_kind") != QLatin1String("work") ||
            !body->contains("caption"))
            return badRequest;
        // The seconds come from nextPost_ before addRow() raises it, so post-7 gets second 07.
        // They wrap at 60, and post-60 gets second 00.
        Row& row = addRow(*user, text(*body, "caption"), QStringLiteral("2026-03-01T12:00:%1Z").arg(nextPost_ % 60, 2, 10, QLatin1Char('0')));
        row.photoURL = text(*body, "photo_url");
        row.toolKind = text(*body, "tool_kind");
        if (body->contains("film_stock")) row.filmStock = text(*body, "film_stock");
        // The row is already stored here, so the client sees a failure although its post exists.
        // Each creation uses up one queued answer.
        if (!afterStoring.empty()) {
            const FakeResponse answer = afterStoring.front();
            afterStoring.pop_front();
            return answer;
        }
        const nlohmann::json reply = {{"success", true}, {"post", {{"id", row.id.toStdString()}}}};
        return FakeResponse::json(200, QByteArray::fromStdString(reply.dump()));
    });

    serve(ossDeletePath, [this](const FakeRequest& r) {
        if (!userOf(r)) return refused;
        const auto body = jsonBody(r);
        if (!body || !body->contains("urls") || !(*body)["urls"].is_array()) return badRequest;
        // Entries that aren't strings or that name no object of this service are skipped, and the
        // reply is still a success, so a deletion can be repeated.
        for (const auto& url : (*body)["urls"])
            if (url.is_string())
                if (const auto path = objectFor(QString::fromStdString(url.get<std::string>()))) objects.remove(*path);
        return ok;
    });

    serve(deletePostPath, [this](const FakeRequest& r) {
        const auto user = userOf(r);
        if (!user) return refused;
        const auto body = jsonBody(r);
        if (!body || text(*body, "post_id").isEmpty()) return badRequest;
        const QString id = text(*body, "post_id");
        // Both the id and the owner must match. Another user's post stays in place, and the caller
        // gets the same success reply.
        std::erase_if(rows, [&](const Row& row) { return row.id == id && row.userID == *user; });
        return ok;
    });

    serve(tablePath, [this](const FakeRequest& r) { return listPosts(r); });
}

void FakePostBackend::serve(const char* path, FakeWebService::Handler handler) {
    // The switch is read on each request, so a test can flip it between calls. While it is on, the
    // handler doesn't run, and nothing is stored or counted.
    service_.route(QString::fromLatin1(path), [this, handler = std::move(handler)](const FakeRequest& r) {
        return offline ? FakeResponse::dropped() : handler(r);
    });
}

// Failure raises refusals as a side effect, so call this once per request or the count is off.
std::optional<QString> FakePostBackend::userOf(const FakeRequest& request) {
    const QByteArray authorization = request.header("Authorization").value_or(QByteArray());
    if (authorization.startsWith("Bearer ")) {
        const auto it = tokens.constFind(QString::fromUtf8(authorization.mid(7)));
        if (it != tokens.constEnd()) return *it;
    }
    ++refusals;
    return std::nullopt;
}

FakeResponse FakePostBackend::listPosts(const FakeRequest& r) {
    // The key is tested before the token and returns at once, so a request with both wrong counts
    // as one refusal. A missing header is an empty optional and equals no key.
    if (r.header("apikey") != anonKey_.toUtf8()) {
        ++refusals;
        return refused;
    }
    const auto user = userOf(r);
    if (!user) return refused;
    // PostgREST-style filters: only the ones the application sends are understood.
    const QString userFilter = queryValue(r, QStringLiteral("user_id"));
    const QString kindFilter = queryValue(r, QStringLiteral("tool_kind"));
    // The operator is part of the value: eq.kelvarn selects the rows whose toolKind is kelvarn,
    // and mid(3) below strips the prefix.
    if (!userFilter.startsWith(QLatin1String("eq.")) || !kindFilter.startsWith(QLatin1String("eq.")) ||
        queryValue(r, QStringLiteral("order")) != QLatin1String("created_at.desc"))
        return badRequest;
    // Row-level security: a user reads only their own rows.
    if (userFilter.mid(3) != *user) return FakeResponse::json(200, "[]");
    // An absent or unreadable limit becomes 0, which the loop below takes as no limit.
    const int limit = queryValue(r, QStringLiteral("limit")).toInt();
    nlohmann::json list = nlohmann::json::array();
    std::vector<const Row*> matching;
    for (const Row& row : rows)
        if (row.userID == *user && row.toolKind == kindFilter.mid(3)) matching.push_back(&row);
    // Times are compared as text, which gives time order only while all rows use the same format.
    // Rows without a time come last, and equal times keep their order in rows.
    std::stable_sort(matching.begin(), matching.end(), [](const Row* a, const Row* b) {
        return a->createdAt.value_or(QString()) > b->createdAt.value_or(QString());
    });
    for (const Row* row : matching) {
        if (limit > 0 && int(list.size()) >= limit) break;
        // An unset column is sent as JSON null, not left out.
        auto optional = [](const std::optional<QString>& v) { return v ? nlohmann::json(v->toStdString()) : nlohmann::json(); };
        list.push_back({{"id", row->id.toStdString()}, {"caption", optional(row->caption)},
                        {"film_stock", optional(row->filmStock)}, {"photo_url", optional(row->photoURL)},
                        {"created_at", optional(row->createdAt)}});
    }
    return FakeResponse::json(200, QByteArray::fromStdString(list.dump()));
}

QString FakePostBackend::publicURL(const QString& objectPath) const {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("key"), objectPath);
    // The parameter hides the static member of the same name, hence the qualified name for the
    // route.
    return service_.baseURL() + FakePostBackend::objectPath + QLatin1Char('?') + query.toString(QUrl::FullyEncoded);
}

std::optional<QString> FakePostBackend::objectFor(const QString& publicURL) const {
    const QUrl url(publicURL);
    const QString prefix = service_.baseURL() + objectPath;
    // The question mark is part of the test, so a longer path that merely starts with the route,
    // such as /oss/objects, isn't accepted.
    if (!publicURL.startsWith(prefix + QLatin1Char('?'))) return std::nullopt;
    const QString key = QUrlQuery(url).queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded);
    if (key.isEmpty()) return std::nullopt;
    return key;
}

// The reference points into the rows vector, so use it before another row is added or removed. The
// counter only rises, so the id of a deleted post isn't given out again.
FakePostBackend::Row& FakePostBackend::addRow(const QString& userID, const QString& caption, const QString& createdAt) {
    Row row;
    row.id = QStringLiteral("post-%1").arg(nextPost_++);
    row.userID = userID;
    row.caption = caption;
    row.createdAt = createdAt;
    rows.push_back(row);
    return rows.back();
}

} // namespace morv::test
