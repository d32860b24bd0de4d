/*
 * Turns a picture into a JPEG, asks the web service where to put it, uploads it and creates a post
 * that refers to it, all in one coroutine that reports progress and throws a Failure naming the
 * step that failed. Two JSON files per user carry state between runs: creations whose outcome is
 * unknown, and uploaded photos that belong to no known post. A new run settles the first file
 * against the user's listed posts before it sends anything, which either finds the post already
 * made or moves addresses to the second file. One mutex covers reading and changing both files.
 */
#include "community/PostUploader.hpp"

#include "account/APIError.hpp"
#include "account/JsonFields.hpp"
#include "account/MacAPIClient.hpp"
#include "account/UserID.hpp"
#include "community/MyPostsViewModel.hpp"
#include "imageio/AreaReducer.hpp"
#include "imageio/ImageEncoder.hpp"
#include "platform/JsonReader.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/WorkPools.hpp"
#include "roll/DarkroomSupport.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QUuid>
#include <nlohmann/json.hpp>
#include <qcoro/qcorofuture.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace morv {

namespace {

// Journal writes come from posting runs and from background rollbacks, possibly at once.
QMutex& journalLock() {
    // The mutex is built on first use, which C++ makes safe between threads. It is not recursive,
    // so a function that takes it must not call another that does: recordOrphanedUpload,
    // keepUncertain and dropUncertain each lock for themselves.
    static QMutex lock;
    return lock;
}

// A creation whose outcome is unknown: the address of its photo, and what it posted.
struct Uncertain {
    // The public address from the sign reply, the same text the creation sends as photo_url. That
    // makes it comparable with the photo address of a listed post, and it is the key by which an
    // entry is settled.
    std::string photoURL;
    std::string fingerprint;
};

// The picture's bytes, the caption and the stock: the same post asked for again has the same fingerprint.
std::string postFingerprint(const QByteArray& jpeg, const QString& caption, const std::optional<QString>& filmStock) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(jpeg);
    // A missing stock and an empty one hash alike, in step with the creation request, which leaves
    // film_stock out in both cases.
    for (const QString& text : {caption, filmStock.value_or(QString())}) {
        const QByteArray bytes = text.toUtf8();
        // Each text is preceded by its length in bytes. Without it, caption "ab" with stock "c"
        // and caption "a" with stock "bc" would feed the hash the same bytes and pass for the same
        // post.
        const qint64 size = bytes.size();
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(&size), sizeof size));
        hash.addData(bytes);
    }
    return hash.result().toHex().toStdString();
}

// The user's uncertain creations; a file that can't be read is set aside (its creations are then settled by no
// one: their photos stay where they are). Holds journalLock.
std::vector<Uncertain> readUncertain(const QString& path) {
    std::vector<Uncertain> list;
    bool readable = true;
    try {
        const auto j = readJsonOrNothing(readWholeFile(path, kReplyJsonLimits.maxBytes), kReplyJsonLimits);
        readable = j && j->is_array();
        if (readable)
            for (const nlohmann::json& v : *j) {
                // An entry that is no object or lacks either text is skipped without making the
                // whole file unreadable. It disappears from the file at the next write, since only
                // the entries kept here are written back.
                const auto url = v.is_object() ? v.find("photo_url") : v.end();
                const auto print = v.is_object() ? v.find("fingerprint") : v.end();
                if (url != v.end() && url->is_string() && print != v.end() && print->is_string())
                    list.push_back({url->get<std::string>(), print->get<std::string>()});
            }
    } catch (const std::filesystem::filesystem_error& e) {
        // A missing file is the normal empty state, because writeUncertain removes the file when
        // the list is empty. Any other file system error counts as unreadable.
        readable = e.code() == std::errc::no_such_file_or_directory;
    } catch (const std::exception&) {
        readable = false;
    }
    if (!readable) {
        const QString aside = setDataFileAside(path);
        qWarning("uncertain posts record %s couldn't be read%s%s", qPrintable(path), aside.isEmpty() ? "" : " and was moved to ",
                 qPrintable(aside));
    }
    return list;
}

// Both callers hold journalLock from their read to this write, so no entry added in between is
// lost. A failure is logged and goes no further, so that it can't replace the posting error the
// caller is about to report.
void writeUncertain(const QString& path, const std::vector<Uncertain>& list) {
    try {
        if (list.empty()) {
            QFile::remove(path);
            return;
        }
        nlohmann::json j = nlohmann::json::array();
        for (const Uncertain& u : list) j.push_back({{"photo_url", u.photoURL}, {"fingerprint", u.fingerprint}});
        ensurePrivateFolder(darkroomSupportDirectory());
        writeFileAtomically(path, j.dump(), true);
    } catch (const std::exception& e) {
        qWarning("uncertain posts record %s couldn't be written: %s", qPrintable(path), e.what());
    }
}

// Reads the file again instead of using the list the run read at its start: another run may have
// added entries since, and writing the old list back would erase them.
void keepUncertain(const QString& userID, Uncertain entry) {
    const std::optional<QString> path = PostUploader::uncertainPath(userID);
    if (!path) return;
    QMutexLocker lock(&journalLock());
    std::vector<Uncertain> list = readUncertain(*path);
    list.push_back(std::move(entry));
    // New entries go to the end, so the oldest are at the front. One entry over the limit erases
    // just the first.
    if (list.size() > std::size_t(PostUploader::maxUncertainPosts))
        list.erase(list.begin(), list.end() - PostUploader::maxUncertainPosts);
    writeUncertain(*path, list);
}

// Drops the creations the user's posts settled; ones kept meanwhile stay.
void dropUncertain(const QString& userID, const std::vector<Uncertain>& settled) {
    const std::optional<QString> path = PostUploader::uncertainPath(userID);
    if (!path) return;
    QMutexLocker lock(&journalLock());
    std::vector<Uncertain> list = readUncertain(*path);
    // Entries are matched by address alone and compared with the file as it is now, not as it was
    // when the run read it.
    std::erase_if(list, [&](const Uncertain& u) {
        return std::any_of(settled.begin(), settled.end(), [&](const Uncertain& s) { return s.photoURL == u.photoURL; });
    });
    writeUncertain(*path, list);
}

// An exception_ptr can only be inspected by rethrowing it. Null, or an error that is no APIError,
// counts as a known outcome, so the callers treat it as an ordinary failure.
bool outcomeUnknown(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const APIError& e) {
        return e.isOutcomeUnknown();
    } catch (...) {
        return false;
    }
}

// A list of addresses, read with a reply's limits.
constexpr JsonLimits kJournalJSON = kReplyJsonLimits;

// The JPEG is put at uploadURL. publicURL is what the post stores, and also what the deletion
// request and both record files name.
struct SignResponse {
    QString uploadURL;
    QString publicURL;
};

// On failure `why` says which member was at fault. Empty texts pass here; upload refuses them
// afterwards, with an error of its own for each address.
std::optional<SignResponse> decodeSignResponse(const QByteArray& data, QString& why) {
    const std::optional<nlohmann::json> parsed = readJsonOrNothing(data, kReplyJsonLimits);
    if (!parsed || !parsed->is_object()) {
        why = QStringLiteral("sign reply is not a JSON object");
        return std::nullopt;
    }
    const nlohmann::json& j = *parsed;
    SignResponse r;
    // Pairs each key with the member it fills, so both go through the same check. Other members of
    // the reply are ignored.
    for (const auto& [key, field] : {std::pair{"upload_url", &r.uploadURL}, std::pair{"public_url", &r.publicURL}}) {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_string()) {
            why = QStringLiteral("sign reply: \"%1\" is missing or not text").arg(QLatin1String(key));
            return std::nullopt;
        }
        *field = QString::fromStdString(it->get<std::string>());
    }
    return r;
}

// The id of the created post; nothing when the reply says the post was not created. Throws the decoding
// error when the reply does not decode.
std::optional<QString> createdPostID(const QByteArray& data) {
    const std::optional<nlohmann::json> parsed = readJsonOrNothing(data, kReplyJsonLimits);
    if (!parsed || !parsed->is_object()) throw APIError::decoding(QStringLiteral("create-post reply is not a JSON object"));
    const nlohmann::json& j = *parsed;
    std::optional<bool> success;
    std::optional<QString> error, id;
    // Absent members are fine at this point; only a wrong type clears `ok`. The text in "error" is
    // read for its type alone and doesn't affect the result.
    bool ok = readOptional(j, "success", success) && readOptional(j, "error", error);
    if (const auto post = j.find("post"); ok && post != j.end() && !post->is_null()) {
        if (!post->is_object()) ok = false;
        else ok = readOptional(*post, "id", id);
    }
    if (!ok) throw APIError::decoding(QStringLiteral("create-post reply has a member of the wrong type"));
    // A missing "success" counts as false. {"success":true,"post":{"id":"a"}} gives "a", while the
    // same reply with "post":null gives nothing, which upload turns into an empty-payload error.
    if (!success.value_or(false) || !id || id->isEmpty()) return std::nullopt;
    return id;
}

bool isSecureAddress(const QUrl& url) {
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 && !url.host().isEmpty();
}

// Opaque 8-bit RGBA: colour multiplied by alpha (drawn over black), alpha full.
cv::Mat opaqueEightBit(const cv::Mat& rgba) {
    cv::Mat eight;
    // Scales by 255/65535 so that full 16-bit white lands exactly on 255. The 8-bit branch clones
    // because a cv::Mat copy shares its pixels, and the loop below would otherwise write into the
    // caller's picture.
    if (rgba.depth() == CV_16U) rgba.convertTo(eight, CV_8U, 255.0 / 65535.0);
    else eight = rgba.clone();
    for (int y = 0; y < eight.rows; ++y) {
        auto* row = eight.ptr<cv::Vec4b>(y);
        for (int x = 0; x < eight.cols; ++x) {
            const int a = row[x][3];
            if (a != 255)
                for (int c = 0; c < 3; ++c) row[x][c] = cv::saturate_cast<uchar>((row[x][c] * a + 127) / 255);
            row[x][3] = 255;
        }
    }
    return eight;
}

} // namespace

// No default case, so a compiler can warn when a new Step is not handled here; the return at the
// end only serves a value outside the enumeration. label is built the same way.
QString PostUploader::rawValue(Step step) {
    switch (step) {
    case Step::sign: return QStringLiteral("sign");
    case Step::upload: return QStringLiteral("upload");
    case Step::create: return QStringLiteral("create");
    }
    return {};
}

// Each text must fit the sentence errorDescription builds around it. The English one follows
// "Failed while ", as in "Failed while publishing. ", so it has to stay a phrase of that form.
QString PostUploader::label(Step step) {
    switch (step) {
    case Step::sign: return localized("取上传地址", "getting an upload URL", "取上傳位址", "アップロード先の取得");
    case Step::upload: return localized("上传图片", "uploading the image", "上傳圖片", "画像のアップロード");
    case Step::create: return localized("发布", "publishing", "發布", "投稿");
    }
    return {};
}

QString PostUploader::Failure::errorDescription() const {
    const QString l = label(step_);
    const QString d = describeError(underlying_);
    // Nothing is known to have failed.
    if (outcomeUnknown(underlying_)) return d;
    return localized(l + QStringLiteral("这一步失败了。") + d, QStringLiteral("Failed while ") + l + QStringLiteral(". ") + d,
                     l + QStringLiteral("這一步失敗了。") + d, l + QStringLiteral("で失敗しました。") + d);
}

PostUploader::PostUploader(MacAPIClient* api) : api_(api) {}

// Nothing means that jpegData encodes the picture as it stands. That is the answer for one already
// within the limit, so a picture is never enlarged.
std::optional<DecodedImage> PostUploader::downscaled(const DecodedImage& image, int maxLongEdge) {
    const int longSide = std::max(image.width(), image.height());
    if (maxLongEdge >= longSide || longSide <= 0) return std::nullopt;
    const double s = double(maxLongEdge) / longSide;
    // 4800 × 3200 with a limit of 2400 gives a factor of 0.5 and 2400 × 1600. A very thin picture
    // can round to nothing: 10000 × 1 has a height of 0.24, which becomes 0 and is refused below.
    const long width = std::lround(image.width() * s), height = std::lround(image.height() * s);
    if (width <= 0 || height <= 0) return std::nullopt;
    if (image.pixels.type() != CV_8UC4 && image.pixels.type() != CV_16UC4) return std::nullopt;
    DecodedImage out;
    // The reduction runs at the source's depth, and only its result is brought to 8 bits and
    // flattened. The colour values aren't converted to another space, so the source's ICC profile
    // must go along with them.
    out.pixels = opaqueEightBit(AreaReducer::reduce(image.pixels, cv::Size(int(width), int(height))));
    out.iccProfile = image.iccProfile;
    return out;
}

// An exception while scaling or encoding becomes an empty result, as does an encoder that returns
// no bytes. upload has one check for all of these.
std::optional<QByteArray> PostUploader::jpegData(const DecodedImage& image, int maxLongEdge, double quality) {
    try {
        const std::optional<DecodedImage> small = downscaled(image, maxLongEdge);
        DecodedImage source = small ? *small : image;
        // Pixels go out as they are: the orientation was applied when the image was made.
        source.orientation = 1;
        EncodeOptions options;
        options.quality = quality;
        const std::vector<unsigned char> bytes = encodeToMemory(source, ImageFileType::jpeg, options);
        if (bytes.empty()) return std::nullopt;
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Each call makes a new UUID, so two uploads of the same picture don't share an object. The user
// id goes in unescaped: callers must have checked it with isValidUserID first.
QString PostUploader::objectPath(const QString& userID) {
    return QStringLiteral("posts/") + userID + QLatin1Char('/') +
           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".jpg");
}

// The arguments are taken by value because the coroutine goes on after the caller's expression has
// ended, when references could dangle. The steps run strictly in order, each needing the result of
// the one before.
QCoro::Task<PostUploader::Posted> PostUploader::upload(DecodedImage image, QString caption, std::optional<QString> filmStock,
                                          QString userID, std::function<void(double)> progress, std::stop_token stop) {
    // Read before the first suspension: the uploader itself may be a temporary that is gone by then.
    QPointer<MacAPIClient> api = api_;
    auto report = [&](double value) {
        if (progress) progress(value);
    };
    // `error` keeps its own type on the way into the exception_ptr, which lets outcomeUnknown and
    // canRollBack catch it as an APIError later.
    auto fail = [](Step step, auto error) { return Failure(step, std::make_exception_ptr(error)); };

    // 1. The JPEG, away from the caller's thread, and the creations still unsettled.
    struct Prepared {
        std::optional<QByteArray> jpeg;
        std::string fingerprint;
        std::vector<Uncertain> uncertain;
    };
    // The lambda doesn't capture `this`: jpegData and uncertainPath are static, so the work
    // doesn't depend on the uploader still existing.
    auto encoding = runInBackground([image = std::move(image), caption, filmStock, userID] {
        Prepared prepared{jpegData(image, kMaxLongEdge, kQuality), {}, {}};
        // The fingerprint covers the encoded bytes, so a repeated post is recognised only if its
        // picture encodes to the same JPEG as before.
        if (prepared.jpeg) prepared.fingerprint = postFingerprint(*prepared.jpeg, caption, filmStock);
        if (const std::optional<QString> path = uncertainPath(userID)) {
            QMutexLocker lock(&journalLock());
            prepared.uncertain = readUncertain(*path);
        }
        return prepared;
    });
    const Prepared prepared = co_await encoding;
    const std::optional<QByteArray>& jpeg = prepared.jpeg;
    // Encoding has no Step of its own and is reported under the upload step, although no request
    // has been made yet.
    if (!jpeg) throw fail(Step::upload, APIError::decoding(QStringLiteral("图片编码失败")));
    report(0.1);

    // The id becomes part of the object path: anything but a UUID is refused before a request is formed.
    if (!isValidUserID(userID)) throw fail(Step::sign, APIError::decoding(QStringLiteral("user id 不是 UUID")));
    const QString path = objectPath(userID);

    // A post whose creation's outcome is unknown may exist: the user's posts are read before anything goes out, and
    // an upload that is no post is an orphan only then.
    if (const std::vector<Uncertain>& uncertain = prepared.uncertain; !uncertain.empty()) {
        std::vector<MyPostsViewModel::Post> posts;
        try {
            // `api` is a QPointer and turns null if the client is destroyed during a suspension.
            // That is why it is tested again before each request instead of once at the top.
            const std::optional<QUrl> url = api ? MyPostsViewModel::listURL(api->endpoints(), userID) : std::nullopt;
            if (!url) throw APIError::decoding(QStringLiteral("URL 拼不出来"));
            auto listing = api->request(*url, QStringLiteral("GET"), std::nullopt, MacAPIClient::AuthMode::apiKeyAndBearer,
                                        std::nullopt, QStringLiteral("application/json"), stop, MyPostsViewModel::kMaxReplyBytes);
            const QByteArray reply = co_await listing;
            QString why;
            auto rows = MyPostsViewModel::decodeRows(reply, &why);
            if (!rows) throw APIError::decoding(why);
            posts = std::move(*rows);
        } catch (const APIError& e) {
            // The run ends here with nothing uploaded and the record file as it was, so the next
            // attempt can settle the same entries.
            throw fail(Step::sign, e);
        }
        std::optional<QString> made;
        std::vector<QString> orphans;
        // An address that no listed post has is an orphan. One that is listed under the same
        // fingerprint is this very post, already made. One listed under another fingerprint
        // belongs to a different post, and its entry only needs dropping.
        for (const Uncertain& entry : uncertain) {
            const QString url = QString::fromStdString(entry.photoURL);
            const auto post = std::find_if(posts.begin(), posts.end(), [&](const auto& post) { return post.photoURL == url; });
            if (post == posts.end()) orphans.push_back(url);
            else if (entry.fingerprint == prepared.fingerprint) made = post->id;
        }
        auto settling = runInBackground([userID, uncertain, orphans] {
            // Orphans are recorded before the entries are dropped, so an interruption in between
            // leaves an address in both files and not in neither. Recording it again later does no
            // harm, as recordOrphanedUpload skips an address it already has.
            for (const QString& url : orphans) recordOrphanedUpload(url, userID);
            dropUncertain(userID, uncertain);
        });
        co_await settling;
        // The post exists, so nothing is signed or uploaded. The flag in Posted is true here and
        // false for a post created by this run.
        if (made) {
            report(1.0);
            const Posted posted{*made, true};
            co_return posted;
        }
    }

    // 2. Sign.
    SignResponse signature;
    try {
        const std::optional<QUrl> url = api ? api->endpoints().web(QStringLiteral("/api/oss-upload-url")) : std::nullopt;
        if (!url) throw APIError::decoding(QStringLiteral("URL 拼不出来"));
        const nlohmann::json body = {{"path", path.toStdString()}, {"content_type", "image/jpeg"}};
        auto signing = api->request(*url, QStringLiteral("POST"), body, MacAPIClient::AuthMode::bearer, std::nullopt,
                                    QStringLiteral("application/json"), stop);
        const QByteArray reply = co_await signing;
        QString why;
        const std::optional<SignResponse> decoded = decodeSignResponse(reply, why);
        if (!decoded) throw APIError::decoding(why);
        signature = *decoded;
    } catch (const APIError& e) {
        throw fail(Step::sign, e);
    }
    // The JPEG goes to this address without credentials: only an https address with a host is used.
    const QUrl uploadURL(signature.uploadURL, QUrl::StrictMode);
    // Strict parsing makes a malformed address invalid instead of repairing it, so it is refused
    // here.
    if (!isSecureAddress(uploadURL))
        throw fail(Step::sign, APIError::unusableAddress(QStringLiteral("签名响应里的 upload_url 不可用")));
    // Checked before the bytes go out: without a public address the post couldn't refer to the
    // photo, and neither a deletion nor a journal entry could name it.
    if (signature.publicURL.isEmpty()) throw fail(Step::sign, APIError::emptyPayload(QStringLiteral("签名响应里没有 public_url")));
    report(0.25);

    // 3. Put the bytes. Nothing is journaled when this fails.
    try {
        // A client that has gone away reads as a cancelled request.
        if (!api) throw APIError::network(QNetworkReply::OperationCanceledError);
        auto putting = api->request(uploadURL, QStringLiteral("PUT"), std::nullopt, MacAPIClient::AuthMode::none, *jpeg,
                                    QStringLiteral("image/jpeg"), stop);
        co_await putting;
    } catch (const APIError& e) {
        throw fail(Step::upload, e);
    }
    report(0.75);

    // 4. Create the post.
    std::exception_ptr createError;
    std::optional<QString> postID;
    try {
        const std::optional<QUrl> url = api ? api->endpoints().web(QStringLiteral("/api/create-post")) : std::nullopt;
        if (!url) throw APIError::decoding(QStringLiteral("URL 拼不出来"));
        nlohmann::json body = {{"photo_url", signature.publicURL.toStdString()},
                               {"caption", caption.toStdString()},
                               {"tool_kind", "kelvarn"},
                               {"content_kind", "work"}};
        if (filmStock && !filmStock->isEmpty()) body["film_stock"] = filmStock->toStdString();
        auto creating = api->request(*url, QStringLiteral("POST"), body, MacAPIClient::AuthMode::bearer, std::nullopt,
                                     QStringLiteral("application/json"), stop, 0, true);
        const QByteArray reply = co_await creating;
        // A reply that doesn't decode throws from here and is caught below like a failed request.
        // It is no HTTP error, so canRollBack refuses it and the photo is journaled instead of
        // deleted.
        postID = createdPostID(reply);
        if (!postID) throw APIError::emptyPayload(QStringLiteral("create-post 返回 200 但没有 post.id"));
    } catch (const APIError&) {
        // Kept for later because C++ allows no co_await inside a catch block, and one of the ways
        // to handle this error has to await.
        createError = std::current_exception();
    }
    if (!createError) {
        report(1.0);
        const Posted posted{*postID, false};
        co_return posted;
    }
    // Three ways to leave the photo. With an unknown outcome a post may be using it, so it is only
    // noted for the next run to settle. After a clear refusal it is deleted at once. In the
    // remaining cases its address goes to the orphan journal.
    if (outcomeUnknown(createError)) {
        auto keeping = runInBackground([userID, entry = Uncertain{signature.publicURL.toStdString(), prepared.fingerprint}] {
            keepUncertain(userID, entry);
        });
        // Awaited so that the attempt to record the entry is over before the caller sees the
        // failure. A retry started right after it then finds the entry and looks for the post
        // first.
        co_await keeping;
    } else if (canRollBack(createError)) {
        // A new uploader is made from the local pointer because `this` may be gone by now. The
        // temporary may end at once, since rollBack copies what it needs into its own coroutine.
        if (api) PostUploader(api).rollBack(signature.publicURL, userID);
        else recordOrphanedUpload(signature.publicURL, userID);
    } else {
        recordOrphanedUpload(signature.publicURL, userID);
    }
    throw Failure(Step::create, createError);
}

// Tells whether the error shows that no post was created, so that deleting the photo can't break
// one. Wrapping Failures are peeled off until an APIError appears; whatever isn't recognised
// answers false, which keeps the photo.
bool PostUploader::canRollBack(std::exception_ptr error) {
    while (error) {
        try {
            std::rethrow_exception(error);
        } catch (const Failure& f) {
            error = f.underlying();
            continue;
        } catch (const APIError& e) {
            // A server error to a creation it read may come after the post was stored: its photo is the post's.
            if (e.kind() != APIError::Kind::http || e.isOutcomeUnknown()) return false;
            const QString& text = e.payload();
            // The reply must have a text, and one that mentions neither marker. A 403 saying
            // "forbidden" allows the deletion; the same status with an empty text, or with
            // "post_id" in it, does not.
            if (text.isEmpty() || text.contains(QLatin1String("rollback_failed")) || text.contains(QLatin1String("post_id")))
                return false;
            // A status outside this list, such as 404, answers false, and upload then journals the
            // address.
            switch (e.status()) {
            case 400: case 401: case 403: case 405: case 429: case 503: return true;
            default: return false;
            }
        } catch (...) {
            return false;
        }
    }
    // Reached when the error is null from the start or a Failure holds no underlying error.
    return false;
}

// The coroutine lambda takes its values as parameters, which are copied into the coroutine's
// frame. Captures would live in the lambda object, which is destroyed at the end of this statement
// while the request is still running. A QCoro task starts at once and keeps running when its Task
// is dropped.
void PostUploader::rollBack(const QString& publicURL, const QString& userID) const {
    // Not tied to the posting run: it is neither awaited nor cancelled with it.
    [](QPointer<MacAPIClient> api, QString publicURL, QString userID) -> QCoro::Task<void> {
        try {
            const std::optional<QUrl> url = api ? api->endpoints().web(QStringLiteral("/api/oss-delete")) : std::nullopt;
            if (!url) throw APIError::decoding(QStringLiteral("URL 拼不出来"));
            const nlohmann::json body = {{"urls", nlohmann::json::array({publicURL.toStdString()})}};
            auto deleting = api->request(*url, QStringLiteral("POST"), body, MacAPIClient::AuthMode::bearer);
            co_await deleting;
        } catch (...) {
            // Nobody awaits this coroutine, so an error leaving it would go unnoticed. Whatever
            // went wrong, a client that is gone included, the address goes to the journal.
            recordOrphanedUpload(publicURL, userID);
        }
    }(api_, publicURL, userID);
}

QStringList PostUploader::uncertainPosts(const QString& userID) {
    QStringList urls;
    const std::optional<QString> path = uncertainPath(userID);
    if (!path) return urls;
    // Needed even though this only lists: readUncertain may move an unreadable file aside, which
    // must not happen during another thread's read and write.
    QMutexLocker lock(&journalLock());
    for (const Uncertain& entry : readUncertain(*path)) urls << QString::fromStdString(entry.photoURL);
    return urls;
}

// The id becomes part of a file name, and the UUID check keeps path separators out of it.
std::optional<QString> PostUploader::uncertainPath(const QString& userID) {
    if (!isValidUserID(userID)) return std::nullopt;
    return QDir(darkroomSupportDirectory()).filePath(QStringLiteral("uncertain-posts-") + userID + QStringLiteral(".json"));
}

// Makes the same check as uncertainPath, so an id has either both paths or neither.
// removeOrphanJournal relies on that.
std::optional<QString> PostUploader::journalPath(const QString& userID) {
    if (!isValidUserID(userID)) return std::nullopt;
    return QDir(darkroomSupportDirectory()).filePath(QStringLiteral("orphaned-uploads-") + userID + QStringLiteral(".json"));
}

void PostUploader::recordOrphanedUpload(const QString& url, const QString& userID) {
    const std::optional<QString> path = journalPath(userID);
    if (!path) return;
    QMutexLocker lock(&journalLock());
    std::vector<std::string> list;
    // The addresses in a journal we can't read are uploads still to delete: the file goes aside before a new
    // list takes its name, and when it can't be moved nothing is written over it.
    bool readable = true;
    try {
        const auto j = readJsonOrNothing(readWholeFile(*path, kJournalJSON.maxBytes), kJournalJSON);
        readable = j && j->is_array();
        if (readable) {
            // One entry that is no address costs that entry only.
            int dropped = 0;
            for (const nlohmann::json& v : *j) {
                if (v.is_string()) list.push_back(v.get<std::string>());
                else ++dropped;
            }
            if (dropped > 0) qWarning("orphaned-uploads journal dropped %d unreadable entries, kept %d", dropped, int(list.size()));
        }
    } catch (const std::filesystem::filesystem_error& e) {
        // No file yet means an empty journal, which the write below creates.
        readable = e.code() == std::errc::no_such_file_or_directory;
    } catch (const std::exception&) {
        readable = false;
    }
    if (!readable) {
        const QString aside = setDataFileAside(*path);
        if (aside.isEmpty()) {
            qWarning("orphaned-uploads journal %s can't be read or moved aside; %s was not recorded", qPrintable(*path), qPrintable(url));
            return;
        }
        qWarning("orphaned-uploads journal couldn't be read and was moved to %s", qPrintable(aside));
    }
    const std::string entry = url.toStdString();
    // Leaves the file untouched for a known address, which makes it harmless to record the same
    // upload twice.
    if (std::find(list.begin(), list.end(), entry) != list.end()) return;
    list.push_back(entry);
    if (list.size() > std::size_t(maxOrphanJournal)) {
        const std::size_t dropped = list.size() - std::size_t(maxOrphanJournal);
        list.erase(list.begin(), list.begin() + std::ptrdiff_t(dropped));
        // The limit plus the number dropped is the length before the cut: one over the limit
        // reports 1 dropped of limit + 1.
        qWarning("orphaned-uploads journal full: dropped the %zu oldest of %d addresses", dropped, maxOrphanJournal + int(dropped));
    }
    try {
        // A failure here doesn't end the call; the write below is still tried.
        ensurePrivateFolder(darkroomSupportDirectory());
    } catch (const std::exception&) {
    }
    try {
        writeFileAtomically(*path, nlohmann::json(list).dump(), true);
    } catch (const std::exception&) {
    }
}

void PostUploader::removeOrphanJournal(const QString& userID) {
    // The user left: what might have been their posts is no longer looked for either.
    const std::optional<QString> path = journalPath(userID);
    if (!path) return;
    // Keeps the removal from falling between another thread's read and write, after which the old
    // list would be back on disk.
    QMutexLocker lock(&journalLock());
    QFile::remove(*path);
    // The path can be dereferenced without a test because journalPath has already accepted the
    // same id.
    QFile::remove(*uncertainPath(userID));
}

} // namespace morv
