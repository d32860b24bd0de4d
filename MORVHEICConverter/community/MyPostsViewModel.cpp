/*
 * Keeps the signed-in user's list of posts, filled first from a cache file and then from the
 * service, and deletes single posts. Replies and cache files are decoded on pool threads into
 * bounded Post lists, while the members change only after control returns to the model and it is
 * known to be still there. A refresh also compares the user and the clears_ counter with those it
 * started with, so that a late reply can't fill a list that was cleared meanwhile. A successful
 * refresh or deletion writes the list back to the cache, and signing out or an expired session
 * clears both.
 */
#include "community/MyPostsViewModel.hpp"

#include "account/APIError.hpp"
#include "account/JsonFields.hpp"
#include "account/MacAPIClient.hpp"
#include "account/MacAuthManager.hpp"
#include "account/UserID.hpp"
#include "community/PostUploader.hpp"
#include "platform/JsonReader.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/WorkPools.hpp"
#include "roll/DarkroomSupport.hpp"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <nlohmann/json.hpp>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace morv {

namespace {

// Cache times count seconds from 2001-01-01 00:00:00 UTC.
constexpr qint64 kReferenceEpochSeconds = 978307200;
// Beyond this a number is no plausible time (and would overflow QDateTime's milliseconds).
constexpr double kMaxCacheSeconds = 1e11;

// At most `length` UTF-16 units, never splitting a surrogate pair.
QString cut(QString text, qsizetype length) {
    if (text.size() <= length) return text;
    // If the last unit kept would be the first half of a pair, one unit less is kept: three
    // letters and an emoji are 5 units, and cut to 4 leaves the three letters.
    if (length > 0 && text.at(length - 1).isHighSurrogate()) --length;
    text.truncate(length);
    // Truncating alone may keep the long text's buffer allocated; this gives the spare memory
    // back.
    text.squeeze();
    return text;
}

// The lengths a row keeps; false for a row that is no post the service made.
bool bound(MyPostsViewModel::Post& post) {
    using M = MyPostsViewModel;
    // What is too long is treated by its kind: an id can't be shortened without naming another
    // post, so the row is refused; a caption or film stock is cut; a photo URL is dropped, as a
    // cut one would point elsewhere.
    if (post.id.size() > M::kMaxIdLength) return false;
    post.caption = cut(std::move(post.caption), M::kMaxCaptionLength);
    if (post.filmStock) post.filmStock = cut(std::move(*post.filmStock), M::kMaxFilmStockLength);
    if (post.photoURL && post.photoURL->size() > M::kMaxPhotoURLLength) post.photoURL.reset();
    return true;
}

// The cache read and decoded, away from the window's thread.
std::optional<std::vector<MyPostsViewModel::Post>> readCache(const QString& path) {
    // A failure to read becomes the same empty result as a failure to decode, so no exception
    // reaches the awaiting coroutine and it goes on to the refresh.
    try {
        return MyPostsViewModel::decodeCache(QByteArray::fromStdString(readWholeFile(path, std::size_t(MyPostsViewModel::kMaxReplyBytes))));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Carries the rows and the reason for their absence back from the pool thread in one value; `why`
// is set when `rows` is empty.
struct DecodedRows {
    std::optional<std::vector<MyPostsViewModel::Post>> rows;
    QString why;
};

} // namespace

// Either pointer may be null: without `auth` there is no current user, and without `api` a refresh
// or deletion ends in an error. The cache directory isn't touched until a list is saved.
MyPostsViewModel::MyPostsViewModel(MacAPIClient* api, MacAuthManager* auth, QString cacheDirectory, QObject* parent)
    : QObject(parent), api_(api), auth_(auth), cacheDirectory_(std::move(cacheDirectory)) {}

MacAPIClient* MyPostsViewModel::api() const { return api_; }

std::optional<QString> MyPostsViewModel::currentUser() const { return auth_ ? auth_->userID() : std::nullopt; }

void MyPostsViewModel::setPosts(std::vector<Post> posts) {
    // A refresh that brings back what the cache showed changes nothing a view built.
    if (posts == posts_) return;
    posts_ = std::move(posts);
    emit postsChanged();
}

// Emits even when the value stays the same, so listeners may hear true twice in a row:
// loadCachedThenRefresh sets it and refresh sets it again.
void MyPostsViewModel::setLoading(bool value) {
    isLoading_ = value;
    emit isLoadingChanged();
}

void MyPostsViewModel::setHasLoadedOnce(bool value) {
    hasLoadedOnce_ = value;
    emit hasLoadedOnceChanged();
}

void MyPostsViewModel::setRefreshError(std::optional<QString> value) {
    refreshError_ = std::move(value);
    emit refreshErrorChanged();
}

void MyPostsViewModel::setActionError(std::optional<QString> value) {
    actionError_ = std::move(value);
    emit actionErrorChanged();
}

std::optional<QString> MyPostsViewModel::cachePath(const QString& userID) const {
    // The id becomes part of a file name, so an invalid one gets no path; callers then go without
    // the cache file.
    if (!isValidUserID(userID)) return std::nullopt;
    return QDir(cacheDirectory_).filePath(QStringLiteral("my-posts-") + userID + QStringLiteral(".json"));
}

// The address for the newest 100 posts of one user and one tool kind. The columns selected are the
// ones decodeRows reads, so the two must change together.
std::optional<QUrl> MyPostsViewModel::listURL(const ServiceEndpoints& endpoints, const QString& userID) {
    if (!isValidUserID(userID)) return std::nullopt;
    return endpoints.auth(QStringLiteral("/rest/v1/posts?user_id=eq.") + userID +
                          QStringLiteral("&tool_kind=eq.kelvarn&select=id,caption,film_stock,photo_url,created_at"
                                         "&order=created_at.desc&limit=100"));
}

// Reads a time in whole seconds with "Z" or a numeric offset and returns it in UTC:
// "2024-05-01T08:30:00+08:00" becomes 00:30:00 on the same day. Other forms, and dates or times
// that don't exist such as February 30, give nothing.
std::optional<QDateTime> MyPostsViewModel::parseCreatedAt(const QString& text) {
    static const QRegularExpression form(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(Z|([+-])(\d{2}):(\d{2}))$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) return std::nullopt;
    auto number = [&](int group) { return m.captured(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    const QTime time(number(4), number(5), number(6));
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    int offset = 0;
    if (m.captured(7) != QLatin1String("Z")) {
        const int hours = number(9), minutes = number(10);
        if (hours > 23 || minutes > 59) return std::nullopt;
        // Seconds east of UTC: "-05:30" gives (5 * 60 + 30) * 60 * -1 = -19800.
        offset = (hours * 60 + minutes) * 60 * (m.captured(8) == QLatin1String("-") ? -1 : 1);
    }
    const QDateTime at(date, time, Qt::OffsetFromUTC, offset);
    if (!at.isValid()) return std::nullopt;
    return at.toUTC();
}

// Decodes the service's reply all or nothing: one malformed row among those kept fails the whole
// list, with the reason in `error` if the caller passed one. Rows past kMaxPosts are ignored
// without being checked. It touches no member of an instance, which lets refresh run it on a pool
// thread.
std::optional<std::vector<MyPostsViewModel::Post>> MyPostsViewModel::decodeRows(const QByteArray& data, QString* error) {
    auto fail = [&](const QString& why) -> std::optional<std::vector<Post>> {
        if (error) *error = why;
        return std::nullopt;
    };
    const std::optional<nlohmann::json> parsed = readJsonOrNothing(data, kReplyJsonLimits);
    if (!parsed) return fail(QStringLiteral("reply is not JSON within the limits"));
    const nlohmann::json& j = *parsed;
    if (!j.is_array()) return fail(QStringLiteral("reply is not an array"));
    std::vector<Post> posts;
    const std::size_t kept = std::min(j.size(), kMaxPosts);
    posts.reserve(kept);
    for (std::size_t index = 0; index < kept; ++index) {
        const auto& row = j[index];
        if (!row.is_object()) return fail(QStringLiteral("row %1 is not an object").arg(index));
        const auto id = row.find("id");
        if (id == row.end() || !id->is_string()) return fail(QStringLiteral("row %1: \"id\" is missing or not text").arg(index));
        Post post;
        post.id = QString::fromStdString(id->get<std::string>());
        std::optional<QString> caption, createdAt;
        if (!readOptional(row, "caption", caption) || !readOptional(row, "film_stock", post.filmStock) ||
            !readOptional(row, "photo_url", post.photoURL) || !readOptional(row, "created_at", createdAt))
            return fail(QStringLiteral("row %1 has a member that is not text").arg(index));
        post.caption = caption.value_or(QString());
        // A date that is too long or doesn't parse costs the row only its date, not its place in
        // the list. The length is checked first, so the pattern never runs over a huge text.
        if (createdAt && createdAt->size() <= kMaxIdLength) post.createdAt = parseCreatedAt(*createdAt);
        if (!bound(post)) return fail(QStringLiteral("row %1: \"id\" is longer than any post's").arg(index));
        posts.push_back(std::move(post));
    }
    return posts;
}

// Writes the form decodeCache reads, with its own member names ("filmStock", where the service
// says "film_stock"). Absent values are left out instead of written as null.
QByteArray MyPostsViewModel::encodeCache(const std::vector<Post>& posts) {
    nlohmann::json list = nlohmann::json::array();
    for (const Post& post : posts) {
        nlohmann::json object = {{"id", post.id.toStdString()}, {"caption", post.caption.toStdString()}};
        if (post.filmStock) object["filmStock"] = post.filmStock->toStdString();
        if (post.photoURL) object["photoURL"] = post.photoURL->toStdString();
        // Milliseconds since 1970 become seconds since the cache's own epoch, with the fraction
        // kept: midnight UTC on 2001-01-02 is stored as 86400.0.
        if (post.createdAt)
            object["createdAt"] = double(post.createdAt->toMSecsSinceEpoch()) / 1000.0 - double(kReferenceEpochSeconds);
        list.push_back(std::move(object));
    }
    return QByteArray::fromStdString(list.dump());
}

// The counterpart of encodeCache, again all or nothing. It is stricter than decodeRows in that the
// caption must be present, since encodeCache always writes one; the limits of bound are applied
// here too, because the file may hold anything.
std::optional<std::vector<MyPostsViewModel::Post>> MyPostsViewModel::decodeCache(const QByteArray& data) {
    const std::optional<nlohmann::json> parsed = readJsonOrNothing(data, kReplyJsonLimits);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    const nlohmann::json& j = *parsed;
    std::vector<Post> posts;
    const std::size_t kept = std::min(j.size(), kMaxPosts);
    posts.reserve(kept);
    for (std::size_t index = 0; index < kept; ++index) {
        const auto& object = j[index];
        if (!object.is_object()) return std::nullopt;
        const auto id = object.find("id"), caption = object.find("caption");
        if (id == object.end() || !id->is_string() || caption == object.end() || !caption->is_string()) return std::nullopt;
        Post post;
        post.id = QString::fromStdString(id->get<std::string>());
        post.caption = QString::fromStdString(caption->get<std::string>());
        if (!readOptional(object, "filmStock", post.filmStock) || !readOptional(object, "photoURL", post.photoURL))
            return std::nullopt;
        if (const auto at = object.find("createdAt"); at != object.end() && !at->is_null()) {
            if (!at->is_number()) return std::nullopt;
            const double seconds = at->get<double>();
            // Checked before the conversion below, because llround has no defined result for a
            // value outside its range.
            if (!std::isfinite(seconds) || std::abs(seconds) > kMaxCacheSeconds) return std::nullopt;
            // Rounds because a decimal fraction is rarely exact in a double, and truncating could
            // lose a millisecond: 86400.5 gives 978393600500.
            post.createdAt = QDateTime::fromMSecsSinceEpoch(
                std::llround((seconds + double(kReferenceEpochSeconds)) * 1000.0), Qt::UTC);
        }
        if (!bound(post)) return std::nullopt;
        posts.push_back(std::move(post));
    }
    return posts;
}

std::optional<QUrl> MyPostsViewModel::postPageURL(const ServiceEndpoints& endpoints, const QString& id) {
    // "." and ".." would name another page however they are encoded.
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String("..")) return std::nullopt;
    // Encoding keeps the id within one path segment: "a/b" becomes "a%2Fb" and can't reach another
    // path.
    return endpoints.web(QStringLiteral("/post/") + QString::fromLatin1(QUrl::toPercentEncoding(id)));
}

// Lets through only a well-formed https address with a host; for anything else the caller gets no
// address to load.
std::optional<QUrl> MyPostsViewModel::thumbnailURL(const std::optional<QString>& photoURL) {
    if (!photoURL) return std::nullopt;
    const QUrl url(*photoURL, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || url.host().isEmpty())
        return std::nullopt;
    return url;
}

// Shows the cached list first, then replaces it with the service's. The object may be destroyed
// during a co_await, so `self` is checked after each one before a member is used.
QCoro::Task<void> MyPostsViewModel::loadCachedThenRefresh(std::stop_token stop) {
    QPointer<MyPostsViewModel> self(this);
    const std::optional<QString> user = currentUser();
    if (!user) {
        // Signed out there is nothing to wait for, so the first load counts as done at once.
        setHasLoadedOnce(true);
        co_return;
    }
    if (const std::optional<QString> path = cachePath(*user)) {
        // The cache holds what a reply held; one that cannot be read is fetched again. Read and decoded on a
        // pool thread: the window's thread only takes the bounded list. The list is loading from here on.
        setLoading(true);
        auto reading = runInBackground([path = *path] { return readCache(path); });
        std::optional<std::vector<Post>> cached = co_await reading;
        if (!self) co_return;
        // Whoever is signed in now is the one whose cache this must be.
        if (currentUser() != user) {
            // Loading was switched on above and no refresh follows to switch it off, so it has to
            // be done here.
            setLoading(false);
            co_return;
        }
        // An unreadable cache leaves the current list as it is. Loading stays on, as the refresh
        // that follows ends it.
        if (cached) setPosts(std::move(*cached));
    }
    auto refreshing = refresh(stop);
    co_await refreshing;
    // Set whether the refresh succeeded or not; refreshError_ tells the two apart.
    if (self) setHasLoadedOnce(true);
}

// Fetches the list and puts it in place of the shown one. On failure the earlier posts and the
// cache file stay, and only the error changes.
QCoro::Task<void> MyPostsViewModel::refresh(std::stop_token stop) {
    QPointer<MyPostsViewModel> self(this);
    const std::optional<QString> user = currentUser();
    if (!user) co_return;
    const QString id = *user;
    // Comparing user ids alone would miss a user who signs out and in again while the request
    // runs; the counter has moved on by then.
    const quint64 clearsAtStart = clears_;
    setLoading(true);

    std::vector<Post> fetched;
    std::exception_ptr failure;
    try {
        // The id goes into the query unescaped: anything but a UUID is refused before a request is formed.
        if (!isValidUserID(id)) throw APIError::unusableAccount(QStringLiteral("user id is not a UUID"));
        const std::optional<QUrl> url = api_ ? listURL(api_->endpoints(), id) : std::nullopt;
        if (!url) throw APIError::decoding(QStringLiteral("URL 拼不出来"));
        auto fetching = api_->request(*url, QStringLiteral("GET"), std::nullopt, MacAPIClient::AuthMode::apiKeyAndBearer,
                                      std::nullopt, QStringLiteral("application/json"), stop, kMaxReplyBytes);
        const QByteArray reply = co_await fetching;
        // The lambda holds its own copy of the reply and no pointer to the model, so the decoding
        // can finish even if the model is destroyed meanwhile.
        auto decoding = runInBackground([reply] {
            DecodedRows decoded;
            decoded.rows = decodeRows(reply, &decoded.why);
            return decoded;
        });
        DecodedRows decoded = co_await decoding;
        if (!decoded.rows) throw APIError::decoding(decoded.why);
        fetched = std::move(*decoded.rows);
    } catch (...) {
        // Kept for later rather than reported here, so that the checks below for a vanished model
        // or a changed user come first for failures too.
        failure = std::current_exception();
    }
    if (!self) co_return;
    // Its user left, someone else signed in or the cache was cleared meanwhile: the result is no one's now.
    // A refresh stopped by the sheet closing is kept: its cancelled request reads as a network failure, which
    // the sheet shows when it opens again, until a refresh succeeds.
    if (currentUser() != id || clears_ != clearsAtStart) {
        setLoading(false);
        co_return;
    }
    if (failure) {
        setRefreshError(describeError(failure, localized("没能刷新", "Couldn't refresh", "沒能刷新", "更新できませんでした")));
        setLoading(false);
        co_return;
    }
    // The order matters: saveCache writes posts_, so the list must be in place before it, and
    // loading ends last, when listeners find the new list and no old error.
    setPosts(std::move(fetched));
    setRefreshError(std::nullopt);
    saveCache(id);
    setLoading(false);
}

// Takes the id by value because the coroutine still needs it after the request, when a caller's
// string may be gone. The post leaves the list only once the request has succeeded; a failure
// leaves the list alone and sets the action error.
QCoro::Task<void> MyPostsViewModel::deletePost(QString id) {
    QPointer<MyPostsViewModel> self(this);
    std::exception_ptr failure;
    try {
        const std::optional<QUrl> url = api_ ? api_->endpoints().web(QStringLiteral("/api/delete-post")) : std::nullopt;
        if (!url) throw APIError::decoding(QStringLiteral("URL 拼不出来"));
        const nlohmann::json body = {{"post_id", id.toStdString()}};
        auto deleting = api_->request(*url, QStringLiteral("POST"), body, MacAPIClient::AuthMode::bearer);
        co_await deleting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        setActionError(describeError(failure, localized("删除失败", "Couldn't delete", "刪除失敗", "削除できませんでした")));
        co_return;
    }
    // Filters the list as it is now, not as it was before the request, since a refresh may have
    // replaced it meanwhile. If the id is already gone, setPosts sees an equal list and emits
    // nothing.
    std::vector<Post> kept;
    kept.reserve(posts_.size());
    for (const Post& post : posts_)
        if (post.id != id) kept.push_back(post);
    setPosts(std::move(kept));
    if (const std::optional<QString> user = currentUser()) saveCache(*user);
    setActionError(std::nullopt);
}

void MyPostsViewModel::saveCache(const QString& userID) const {
    const std::optional<QString> path = cachePath(userID);
    if (!path) return;
    // A failure here isn't fatal, as the folder may already exist; the write is tried regardless,
    // and if that fails too the list in memory still stands and the next load fetches it again.
    try {
        ensurePrivateFolder(cacheDirectory_);
    } catch (const std::exception&) {
    }
    try {
        // The captions are the user's own: no one else reads them.
        writeFileAtomically(*path, encodeCache(posts_).toStdString(), true);
    } catch (const std::exception&) {
    }
}

// Forgets one user's posts on disk and in memory. Raising the counter makes a refresh still under
// way drop its result, which would otherwise fill the list and write the file again. The list is
// emptied even if the id gives no path.
void MyPostsViewModel::clearCache(const QString& userID) {
    ++clears_;
    if (const std::optional<QString> path = cachePath(userID)) QFile::remove(*path);
    setPosts({});
    setHasLoadedOnce(false);
}

// Hooks the clearing into the account's sign-out and session expiry. The callbacks are stored in
// `auth` and may outlive the model, hence the QPointer. Each call adds the callbacks again, so one
// call per pair is enough.
void installPostCleanup(MacAuthManager& auth, MyPostsViewModel& posts) {
    QPointer<MyPostsViewModel> model(&posts);
    auto clearList = [model](const QString& userID) {
        if (model) model->clearCache(userID);
    };
    auth.onSignOut.push_back(clearList);
    // Only a sign-out removes the uploader's journal; an expired session clears the list and
    // leaves the journal. This callback doesn't need the model and runs even when that is gone.
    auth.onSignOut.push_back([](const QString& userID) { PostUploader::removeOrphanJournal(userID); });
    auth.onSessionExpire.push_back(clearList);
}

} // namespace morv

#include "moc_MyPostsViewModel.cpp"
