#pragma once
// The signed-in user's own community posts made with this application: listed from the back end's posts
// table, kept in a per-user cache file so that the list shows at once, deleted through the web service, and
// forgotten when the user leaves. Lives on the main thread; failures become texts, never thrown errors.
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <cstddef>
#include <optional>
#include <stop_token>
#include <vector>

namespace morv {

class MacAPIClient;
class MacAuthManager;
struct ServiceEndpoints;

class MyPostsViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool hasLoadedOnce READ hasLoadedOnce NOTIFY hasLoadedOnceChanged)

public:
    struct Post {
        QString id;
        QString caption;
        std::optional<QString> filmStock;
        std::optional<QString> photoURL;
        std::optional<QDateTime> createdAt;
        bool operator==(const Post&) const = default;
    };

    // What the list keeps of any answer, from the service or the cache, before a view sees it: the query's row
    // limit, captions and film stocks cut to a length a row can show, and a bound on the reply body (room for
    // the limit's rows at the caption length even with every character escaped).
    static constexpr std::size_t kMaxPosts = 100;
    static constexpr qsizetype kMaxCaptionLength = 2000;
    static constexpr qsizetype kMaxFilmStockLength = 200;
    // An id or photo address longer than this is none the service issues.
    static constexpr qsizetype kMaxIdLength = 256;
    static constexpr qsizetype kMaxPhotoURLLength = 4096;
    static constexpr qint64 kMaxReplyBytes = qint64(4) << 20;

    // `cacheDirectory` is created when the first cache file is written.
    MyPostsViewModel(MacAPIClient* api, MacAuthManager* auth, QString cacheDirectory, QObject* parent = nullptr);

    const std::vector<Post>& posts() const { return posts_; }
    bool isLoading() const { return isLoading_; }
    bool hasLoadedOnce() const { return hasLoadedOnce_; }
    const std::optional<QString>& refreshError() const { return refreshError_; }
    const std::optional<QString>& actionError() const { return actionError_; }

    // Shows the cached list, then refreshes it.
    QCoro::Task<void> loadCachedThenRefresh(std::stop_token stop = {});
    // Fetches the list and publishes it. A stop cancels the request, which then reads as a network failure.
    // A result that arrives after its user left (or after the cache was cleared) is dropped.
    QCoro::Task<void> refresh(std::stop_token stop = {});
    // Deletes the post through the web service and removes it from the list.
    QCoro::Task<void> deletePost(QString id);
    // Deletes the user's cache file and empties the list.
    void clearCache(const QString& userID);
    // Writes the current list as the user's cache file; errors are ignored.
    void saveCache(const QString& userID) const;

    // The posts-table query of the user's posts; nothing for an id that is not a UUID (it goes in unescaped).
    static std::optional<QUrl> listURL(const ServiceEndpoints& endpoints, const QString& userID);

    // "my-posts-<user id>.json" in the cache folder; nothing for an id that is not a UUID.
    std::optional<QString> cachePath(const QString& userID) const;

    // The rows of a posts-table reply, in order, bounded as above (rows past kMaxPosts are dropped unread);
    // nothing (and the reason) when it does not decode.
    static std::optional<std::vector<Post>> decodeRows(const QByteArray& data, QString* error = nullptr);
    // A creation time in the internet date-time form only ("2026-01-02T03:04:05Z", "…+08:00"); no fractions.
    static std::optional<QDateTime> parseCreatedAt(const QString& text);
    // The cache file's content, and back, bounded like a reply; nothing when the bytes are not such a list.
    static QByteArray encodeCache(const std::vector<Post>& posts);
    static std::optional<std::vector<Post>> decodeCache(const QByteArray& data);

    // The post's page: the web service's "/post/" and the id as one path segment.
    static std::optional<QUrl> postPageURL(const ServiceEndpoints& endpoints, const QString& id);
    // The address a list thumbnail loads from: only https with a host.
    static std::optional<QUrl> thumbnailURL(const std::optional<QString>& photoURL);

    MacAPIClient* api() const;

signals:
    void postsChanged();
    void isLoadingChanged();
    void hasLoadedOnceChanged();
    void refreshErrorChanged();
    void actionErrorChanged();

private:
    std::optional<QString> currentUser() const;
    void setPosts(std::vector<Post> posts);
    void setLoading(bool value);
    void setHasLoadedOnce(bool value);
    void setRefreshError(std::optional<QString> value);
    void setActionError(std::optional<QString> value);

    QPointer<MacAPIClient> api_;
    QPointer<MacAuthManager> auth_;
    QString cacheDirectory_;
    std::vector<Post> posts_;
    bool isLoading_ = false;
    bool hasLoadedOnce_ = false;
    std::optional<QString> refreshError_;
    std::optional<QString> actionError_;
    // Bumped by clearCache: a refresh that started before it publishes and writes nothing.
    quint64 clears_ = 0;
};

// The clean-up when someone leaves: the list cache at sign-out and at session expiry, the orphaned-upload
// journal at sign-out only.
void installPostCleanup(MacAuthManager& auth, MyPostsViewModel& posts);

} // namespace morv
