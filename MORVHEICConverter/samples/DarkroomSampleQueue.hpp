#pragma once
// The on-disk queue of the sample programme: samples waiting for upload (their PNGs as blob files), consent
// changes waiting to be recorded with the service, the consent the service last confirmed, and the per-UTC-day
// count of image uploads. Every change writes "queue.json" (atomically) before it returns.
#include "platform/LocalizedError.hpp"
#include "samples/DarkroomSample.hpp"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace morv {

class DarkroomSampleQueue {
public:
    enum class ConsentAction { grant, revoke };
    enum class ServerConsent { grant, revoke, unknown };

    struct Entry {
        DarkroomSample sample;  // never holds PNG bytes
        int attempts = 0;
        std::optional<std::string> objectPath;
        bool pixelCounted = false;
        bool operator==(const Entry&) const = default;
    };

    struct Manifest {
        std::vector<Entry> entries;
        std::vector<ConsentAction> pendingConsent;
        std::string dayKey;
        int pixelUploadsToday = 0;
        std::optional<std::string> pausedDayKey;
        std::optional<std::string> paramPausedDayKey;
        int pinnedConsent = 0;
        std::optional<int> pendingGrantVersion;
        ServerConsent serverConsentConfirmed = ServerConsent::unknown;
        bool operator==(const Manifest&) const = default;
    };

    class QueueError : public LocalizedError {
    public:
        enum class Kind { pngTooLarge, missingBlob, missingPNG, corruptManifest };
        static QueueError pngTooLarge(qint64 bytes) { return QueueError(Kind::pngTooLarge, bytes, {}); }
        static QueueError missingBlob(QUuid id) { return QueueError(Kind::missingBlob, 0, id); }
        static QueueError missingPNG() { return QueueError(Kind::missingPNG, 0, {}); }
        static QueueError corruptManifest() { return QueueError(Kind::corruptManifest, 0, {}); }
        Kind kind() const { return kind_; }
        qint64 byteCount() const { return bytes_; }
        QUuid sampleID() const { return id_; }
        bool operator==(const QueueError& o) const { return kind_ == o.kind_ && bytes_ == o.bytes_ && id_ == o.id_; }
        QString errorDescription() const override;

    private:
        QueueError(Kind kind, qint64 bytes, QUuid id) : kind_(kind), bytes_(bytes), id_(id) {}
        Kind kind_;
        qint64 bytes_;
        QUuid id_;
    };

    static constexpr int maxEntries = 400;
    static constexpr qint64 maxPNGBytes = 1'000'000;
    static constexpr int dailyPixelUploads = 200;
    static constexpr int keptSetAside = 3;

    // Creates the folder and "blobs", reads "queue.json" or starts empty. An entry that does not decode is
    // dropped (counted in the log) and the others are kept. An undecodable manifest is moved to
    // "queue.corrupt-<unix seconds>.json" (the newest `keptSetAside` of them are kept) and QueueError
    // corruptManifest is thrown. Other failures throw std::runtime_error.
    static DarkroomSampleQueue load(const QString& directory, QDateTime now = QDateTime::currentDateTimeUtc());

    const QString& directory() const { return directory_; }
    Manifest manifest;

    void save() const;
    // True when the queue was full and nothing changed.
    bool enqueue(const DarkroomSample& sample);
    void remove(const QUuid& id);
    bool countPixelUpload(const QUuid& id, const QDateTime& now);
    void setObjectPath(const std::optional<std::string>& path, const QUuid& id);
    void clearObjectPath(const QUuid& id) { setObjectPath(std::nullopt, id); }
    int incrementAttempts(const QUuid& id);
    std::optional<QUuid> reissue(const QUuid& id);
    void clearAll();
    // Deletes every file in "blobs" that no entry names.
    void removeUnreferencedBlobs();
    void queueConsent(ConsentAction action, bool hasCredential, bool inFlight, int version);
    void consentRecorded(ConsentAction action);
    bool canUploadPixels(const QDateTime& now) const;
    static std::string dayKey(const QDateTime& date);

    QString blobPath(const QUuid& id) const;
    QString manifestPath() const;

    static const char* wireText(ConsentAction a) { return a == ConsentAction::grant ? "grant" : "revoke"; }

private:
    explicit DarkroomSampleQueue(QString directory) : directory_(std::move(directory)) {}
    Entry* find(const QUuid& id);
    QString directory_;
};

void to_json(nlohmann::json& j, const DarkroomSampleQueue::Manifest& m);
// Throws on a wrong type anywhere outside the entries or an unknown consent word; an entry that does not
// decode (no "sample", a wrong type in it) is left out and counted in the log.
void from_json(const nlohmann::json& j, DarkroomSampleQueue::Manifest& m);

// Replaces `path` with `bytes` through a temporary file beside it, checked to the last byte. Throws
// std::runtime_error; the old file stays on failure.
void writeFileReplacing(const QString& path, const QByteArray& bytes);

} // namespace morv
