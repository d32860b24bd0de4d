#pragma once
// The community-post side of the fake web service: signing an upload address, the signed upload itself
// (served by the same fake), post creation, object and post deletion, the objects' public addresses and the
// back end's posts table. The four web-service calls and the table query must carry a known bearer token
// (the query also the anonymous key); the upload must carry none and must present the issued signature.
// A request that breaks these rules is refused and counted.
#include "support/FakeWebService.hpp"

#include <QHash>
#include <QString>

#include <deque>
#include <optional>
#include <vector>

namespace morv::test {

class FakePostBackend {
public:
    static constexpr const char* signPath = "/api/oss-upload-url";
    static constexpr const char* putPath = "/oss/put";
    static constexpr const char* objectPath = "/oss/object";
    static constexpr const char* createPath = "/api/create-post";
    static constexpr const char* ossDeletePath = "/api/oss-delete";
    static constexpr const char* deletePostPath = "/api/delete-post";
    static constexpr const char* tablePath = "/sb/rest/v1/posts";

    struct Row {
        QString id;
        QString userID;
        std::optional<QString> caption;
        std::optional<QString> filmStock;
        std::optional<QString> photoURL;
        std::optional<QString> createdAt;
        QString toolKind = QStringLiteral("kelvarn");
    };

    FakePostBackend(FakeWebService& service, QString anonKey);

    // Which user each accepted bearer token stands for.
    QHash<QString, QString> tokens;
    // Uploaded objects by object path, and the table's rows, newest last.
    QHash<QString, QByteArray> objects;
    std::vector<Row> rows;
    // Requests refused for a missing or wrong credential, or for a credential where none belongs.
    int refusals = 0;
    // Every endpoint drops its connections without a reply.
    bool offline = false;
    // The next creations store their post, then answer so (a dropped connection, an error status, a held reply).
    std::deque<FakeResponse> afterStoring;

    QString publicURL(const QString& objectPath) const;
    // The object path a public address names; nothing for another address.
    std::optional<QString> objectFor(const QString& publicURL) const;
    // Adds a row as if it had been posted earlier, with the given time text.
    Row& addRow(const QString& userID, const QString& caption, const QString& createdAt);

private:
    void serve(const char* path, FakeWebService::Handler handler);
    // The user of a request's bearer token; nothing (and counted) when it carries none or an unknown one.
    std::optional<QString> userOf(const FakeRequest& request);
    FakeResponse listPosts(const FakeRequest& request);

    FakeWebService& service_;
    QString anonKey_;
    QHash<QString, QString> signatures_;  // object path → issued upload signature
    int nextPost_ = 1;
};

} // namespace morv::test
