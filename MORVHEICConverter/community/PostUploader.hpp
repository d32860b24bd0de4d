#pragma once
// Publishes one finished image to the community feed for the signed-in user: a JPEG is made, the web service
// signs an upload address, the bytes are put there, and the post is created. When the post cannot be created
// the uploaded object is deleted again in the background, or, when that is not safe or fails, its address is
// kept in a per-user journal of orphaned uploads.
#include "imageio/DecodedImage.hpp"
#include "platform/LocalizedError.hpp"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>
#include <stop_token>

namespace morv {

class MacAPIClient;

class PostUploader {
public:
    enum class Step { sign, upload, create };
    static QString rawValue(Step step);
    // The step's name in the interface language.
    static QString label(Step step);

    // The only error an upload ends with: the step that failed and why.
    class Failure : public LocalizedError {
    public:
        Failure(Step step, std::exception_ptr underlying) : step_(step), underlying_(std::move(underlying)) {}
        Step step() const { return step_; }
        std::exception_ptr underlying() const { return underlying_; }
        std::exception_ptr cause() const override { return underlying_; }
        QString errorDescription() const override;

    private:
        Step step_;
        std::exception_ptr underlying_;
    };

    static constexpr int kMaxLongEdge = 2400;
    static constexpr double kQuality = 0.92;

    explicit PostUploader(MacAPIClient* api);

    struct Posted {
        QString id;
        // An earlier creation of this same post, whose outcome was unknown, had gone through: nothing was sent now.
        bool hadGoneThrough = false;
    };
    // Returns the post's id. `filmStock` empty or absent sends none. `progress` is called on the calling
    // thread with 0.1, 0.25, 0.75 and 1.0. A stop on `stop` cancels the request under way; the failure it
    // causes counts as a cancellation (isCancellationError). Throws only Failure.
    // A creation whose outcome is unknown (its answer lost, late, or a server error once it was read) is kept on
    // disk until settled: the next upload reads the user's posts before it sends anything. A kept creation that
    // made no post is an orphaned upload then; one that did is taken as made, and when it is this same post
    // (picture, caption and stock) the upload ends there with its id.
    QCoro::Task<Posted> upload(DecodedImage image, QString caption, std::optional<QString> filmStock, QString userID,
                               std::function<void(double)> progress, std::stop_token stop = {});

    // The addresses of the user's uploads whose post creation was sent and whose outcome is unknown: each may be
    // a post. Reads the disk.
    static QStringList uncertainPosts(const QString& userID);
    // "uncertain-posts-<user id>.json" beside the journal; nothing for an id that is not a UUID.
    static std::optional<QString> uncertainPath(const QString& userID);
    static constexpr int maxUncertainPosts = 100;

    // Deletes the user's journal and their uncertain posts; every error is ignored.
    static void removeOrphanJournal(const QString& userID);

    // The image scaled so that its longer side is at most `maxLongEdge`, by area averaging, as opaque 8-bit
    // RGB (transparency over black) in the image's own colour profile. Nothing when the image is already small
    // enough, or when the scaled size would lose a side.
    static std::optional<DecodedImage> downscaled(const DecodedImage& image, int maxLongEdge);
    // The JPEG of the (downscaled) image with its colour profile; nothing when encoding fails.
    static std::optional<QByteArray> jpegData(const DecodedImage& image, int maxLongEdge, double quality);
    // "posts/<user id>/<new upper-case UUID>.jpg".
    static QString objectPath(const QString& userID);

    // Whether the uploaded object may be deleted after the create step failed with `error`: only after a
    // refusal the service answered with one of a few statuses and a reply that names no post.
    static bool canRollBack(std::exception_ptr error);
    // Asks the service to delete the object in the background; journals its address when that fails.
    void rollBack(const QString& publicURL, const QString& userID) const;
    // Appends the address to the user's journal unless it is there already; the journal keeps the newest
    // `maxOrphanJournal` addresses, the oldest dropped (counted in the log). An entry that is no address is
    // dropped and counted in the log; a journal that can't be read is set aside
    // ("orphaned-uploads-<user id>.corrupt-<unix seconds>.json", logged) before a new one is written, and left
    // in place, the address unrecorded, when it can't be moved. Writers are serialised.
    static void recordOrphanedUpload(const QString& url, const QString& userID);
    static constexpr int maxOrphanJournal = 1000;
    // "orphaned-uploads-<user id>.json" in the darkroom support folder; nothing for an id that is not a UUID.
    static std::optional<QString> journalPath(const QString& userID);

private:
    QPointer<MacAPIClient> api_;
};

} // namespace morv
