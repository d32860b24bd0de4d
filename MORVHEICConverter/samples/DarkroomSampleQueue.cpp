/*
 * Holds the queue as one in-memory manifest mirrored in queue.json, plus one PNG per image entry
 * under "blobs". load builds it; the changing methods edit the manifest and then save, so a throw
 * from save can leave memory ahead of the file, and the caller should drop the object and load
 * again. An image is written before the entry that names it and deleted after that entry is gone,
 * so an interruption leaves at worst an unnamed file for removeUnreferencedBlobs. Pending consent
 * is a first-in, first-out list whose first pinnedConsent actions cannot be cancelled. There is no
 * locking: use one thread at a time.
 */
#include "samples/DarkroomSampleQueue.hpp"

#include "platform/DataFile.hpp"
#include "platform/JsonReader.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/PathCodec.hpp"
#include "platform/Paths.hpp"
#include "samples/DarkroomSampleAPI.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSaveFile>
#include <QTimeZone>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include <unistd.h>

namespace morv {

using Queue = DarkroomSampleQueue;

namespace {

// The text may contain a path. The reporter has no localized text for a std::runtime_error, so it
// shows its generic message and logs only the kind of error.
[[noreturn]] void fail(const QString& what) { throw std::runtime_error(what.toStdString()); }

// Far beyond 400 entries of any sample; little enough that a hostile manifest cannot exhaust memory.
constexpr JsonLimits kMaxManifestJSON{.maxBytes = std::size_t(16) << 20, .maxValues = std::size_t(1) << 20};

// An unknown word throws instead of being skipped: this list lies outside the entries, so the
// exception leaves from_json and load sets the whole file aside. Dropping one action would change
// what the service is told.
Queue::ConsentAction actionFromJSON(const nlohmann::json& j) {
    const std::string s = j.get<std::string>();
    if (s == "grant") return Queue::ConsentAction::grant;
    if (s == "revoke") return Queue::ConsentAction::revoke;
    throw nlohmann::json::other_error::create(501, "unknown consent action", &j);
}

// "unknown" is a regular stored value, written while an answer from the service is outstanding;
// any other word is an error.
Queue::ServerConsent serverConsentFromJSON(const nlohmann::json& j) {
    const std::string s = j.get<std::string>();
    if (s == "grant") return Queue::ServerConsent::grant;
    if (s == "revoke") return Queue::ServerConsent::revoke;
    if (s == "unknown") return Queue::ServerConsent::unknown;
    throw nlohmann::json::other_error::create(501, "unknown server consent", &j);
}

// The words must stay the ones serverConsentFromJSON accepts, or the next load rejects the
// manifest.
const char* wire(Queue::ServerConsent c) {
    switch (c) {
    case Queue::ServerConsent::grant: return "grant";
    case Queue::ServerConsent::revoke: return "revoke";
    case Queue::ServerConsent::unknown: return "unknown";
    }
    return "unknown";
}

// Strict readers: a present key of the wrong type is an error (nlohmann would turn 1.5 into 1 or true into 1).
int intOf(const nlohmann::json& j) {
    // Signed and unsigned integers pass; 3.0 is refused because it parses as a floating-point
    // number.
    if (!j.is_number_integer()) throw nlohmann::json::type_error::create(302, "integer expected", &j);
    return j.get<int>();
}
std::string stringOf(const nlohmann::json& j) {
    if (!j.is_string()) throw nlohmann::json::type_error::create(302, "string expected", &j);
    return j.get<std::string>();
}
bool boolOf(const nlohmann::json& j) {
    if (!j.is_boolean()) throw nlohmann::json::type_error::create(302, "boolean expected", &j);
    return j.get<bool>();
}

// Keeps the newest set-aside manifests (by the time in their names) and deletes the others.
void removeOldSetAside(const QString& directory) {
    const QString prefix = QStringLiteral("queue.corrupt-");
    std::vector<std::pair<qint64, QString>> aside;
    for (const QString& name : QDir(directory).entryList({prefix + QStringLiteral("*.json")}, QDir::Files)) {
        bool ok = false;
        // Cutting the prefix and the five characters of ".json" turns "queue.corrupt-1000.json"
        // into "1000". A name without a number there gets the smallest value, so it counts as
        // oldest and goes first.
        const qint64 seconds = name.mid(prefix.size()).chopped(5).toLongLong(&ok);
        aside.emplace_back(ok ? seconds : std::numeric_limits<qint64>::min(), name);
    }
    if (aside.size() <= std::size_t(Queue::keptSetAside)) return;
    // Sorted by number, not by text: 999 comes before 1000, while the names alone would sort the
    // other way round.
    std::sort(aside.begin(), aside.end());
    // With 5 files and 3 to keep, i takes 0 and 1. Adding on the left avoids an unsigned
    // subtraction. A file that cannot be deleted is passed over and does not stop the load.
    for (std::size_t i = 0; i + Queue::keptSetAside < aside.size(); ++i) QFile::remove(directory + QLatin1Char('/') + aside[i].second);
}

} // namespace

// Unset optionals are left out rather than written as null, because from_json treats a present key
// as one that must have the right type. The order of the entries is kept, and uploads follow it.
void to_json(nlohmann::json& j, const Queue::Manifest& m) {
    j = nlohmann::json::object();
    nlohmann::json entries = nlohmann::json::array();
    for (const Queue::Entry& e : m.entries) {
        nlohmann::json entry{{"sample", e.sample}, {"attempts", e.attempts}, {"pixelCounted", e.pixelCounted}};
        if (e.objectPath) entry["objectPath"] = *e.objectPath;
        entries.push_back(std::move(entry));
    }
    j["entries"] = std::move(entries);
    nlohmann::json pending = nlohmann::json::array();
    for (Queue::ConsentAction a : m.pendingConsent) pending.push_back(Queue::wireText(a));
    j["pendingConsent"] = std::move(pending);
    j["dayKey"] = m.dayKey;
    j["pixelUploadsToday"] = m.pixelUploadsToday;
    if (m.pausedDayKey) j["pausedDayKey"] = *m.pausedDayKey;
    if (m.paramPausedDayKey) j["paramPausedDayKey"] = *m.paramPausedDayKey;
    j["pinnedConsent"] = m.pinnedConsent;
    if (m.pendingGrantVersion) j["pendingGrantVersion"] = *m.pendingGrantVersion;
    j["serverConsentConfirmed"] = wire(m.serverConsentConfirmed);
}

void from_json(const nlohmann::json& j, Queue::Manifest& m) {
    if (!j.is_object()) throw nlohmann::json::type_error::create(302, "manifest is no object", &j);
    // Filled aside and moved into m at the very end, so a throw half-way leaves the caller's
    // manifest as it was. A missing key keeps its default: an empty object reads as an empty queue
    // with unknown server consent.
    Queue::Manifest out;
    if (j.contains("entries")) {
        const nlohmann::json& list = j.at("entries");
        if (!list.is_array()) throw nlohmann::json::type_error::create(302, "entries is no list", &list);
        int dropped = 0;
        for (const nlohmann::json& item : list) {
            // One bad entry costs that sample only, never the whole queue.
            try {
                if (!item.is_object()) throw nlohmann::json::type_error::create(302, "entry is no object", &item);
                Queue::Entry e;
                // A missing "sample" makes at() throw, which the catch below counts as one dropped
                // entry.
                e.sample = item.at("sample").get<DarkroomSample>();
                if (item.contains("attempts")) e.attempts = intOf(item["attempts"]);
                if (item.contains("objectPath")) e.objectPath = stringOf(item["objectPath"]);
                if (item.contains("pixelCounted")) e.pixelCounted = boolOf(item["pixelCounted"]);
                out.entries.push_back(std::move(e));
            } catch (const nlohmann::json::exception&) {
                ++dropped;
            }
        }
        if (dropped > 0) qCWarning(lcDarkroomSamples, "darkroom-samples queue dropped %d unreadable entries, kept %d", dropped, int(out.entries.size()));
    }
    if (j.contains("pendingConsent")) {
        const nlohmann::json& list = j.at("pendingConsent");
        if (!list.is_array()) throw nlohmann::json::type_error::create(302, "pendingConsent is no list", &list);
        for (const nlohmann::json& a : list) out.pendingConsent.push_back(actionFromJSON(a));
    }
    if (j.contains("dayKey")) out.dayKey = stringOf(j["dayKey"]);
    if (j.contains("pixelUploadsToday")) out.pixelUploadsToday = intOf(j["pixelUploadsToday"]);
    if (j.contains("pausedDayKey")) out.pausedDayKey = stringOf(j["pausedDayKey"]);
    if (j.contains("paramPausedDayKey")) out.paramPausedDayKey = stringOf(j["paramPausedDayKey"]);
    // Taken as stored, even if negative or longer than the list; queueConsent limits it to the
    // list's range when it uses it.
    if (j.contains("pinnedConsent")) out.pinnedConsent = intOf(j["pinnedConsent"]);
    if (j.contains("pendingGrantVersion")) out.pendingGrantVersion = intOf(j["pendingGrantVersion"]);
    if (j.contains("serverConsentConfirmed")) out.serverConsentConfirmed = serverConsentFromJSON(j["serverConsentConfirmed"]);
    m = std::move(out);
}

QString Queue::QueueError::errorDescription() const {
    switch (kind_) {
    case Kind::pngTooLarge: {
        const QString n = QString::number(bytes_);
        return localized(QStringLiteral("样本太大(") + n + QStringLiteral(" 字节),没有入队"),
                         QStringLiteral("Sample too large (") + n + QStringLiteral(" bytes), not queued"),
                         QStringLiteral("樣本太大(") + n + QStringLiteral(" 位元組),沒有排入佇列"),
                         QStringLiteral("サンプルが大きすぎます(") + n + QStringLiteral(" バイト)。キューに入れませんでした"));
    }
    // missingPNG is thrown when an image sample is enqueued without bytes, missingBlob when the
    // stored file has since gone; the user sees the same text for both.
    case Kind::missingBlob:
    case Kind::missingPNG:
        return localized(QStringLiteral("待传样本的图像文件丢了,已跳过"), QStringLiteral("A queued sample's image file is missing; skipped"),
                         QStringLiteral("待傳樣本的影像檔案遺失,已略過"),
                         QStringLiteral("キュー内サンプルの画像ファイルが見つからないため、スキップしました"));
    case Kind::corruptManifest:
        return localized(QStringLiteral("待传队列文件损坏,已重建"), QStringLiteral("The upload queue file was damaged and has been rebuilt"),
                         QStringLiteral("待傳佇列檔案損壞,已重建"),
                         QStringLiteral("アップロードキューのファイルが破損していたため、作り直しました"));
    }
    // Reached only for a value outside the enumerators. The reporter replaces an empty text with
    // its generic message.
    return {};
}

void writeFileReplacing(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) fail(QStringLiteral("cannot write ") + path + QStringLiteral(": ") + file.errorString());
    // The flush pushes buffered bytes out now, so that a full disk, for instance, is noticed
    // before the old file is replaced.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        // Copied before cancelWriting, which may change the file object's error state.
        const QString reason = file.errorString();
        file.cancelWriting();
        fail(QStringLiteral("cannot write ") + path + QStringLiteral(": ") + reason);
    }
    // The temporary file takes the place of the old one only here; until then a reader finds the
    // complete old content.
    if (!file.commit()) fail(QStringLiteral("cannot replace ") + path + QStringLiteral(": ") + file.errorString());
}

DarkroomSampleQueue DarkroomSampleQueue::load(const QString& directory, QDateTime now) {
    Queue queue(directory);
    if (!QDir().mkpath(directory + QStringLiteral("/blobs"))) fail(QStringLiteral("cannot create ") + directory + QStringLiteral("/blobs"));
    const QString path = queue.manifestPath();
    // No file is made for an empty queue. The reporter's pass tests whether queue.json exists to
    // tell if anything was ever queued, so creating it here would defeat that test.
    if (!QFile::exists(path)) return queue;
    try {
        const std::string bytes = readWholeFile(path, kMaxManifestJSON.maxBytes);
        queue.manifest = readJson(bytes, kMaxManifestJSON).get<Manifest>();
        return queue;
    } catch (const std::filesystem::filesystem_error& e) {
        // Something that can never be read goes aside like a damaged file; any other failure leaves it alone.
        if (!isUnusableDataFile(e.code())) fail(QStringLiteral("cannot read ") + path + QStringLiteral(": ") + QString::fromLocal8Bit(e.what()));
    } catch (const JsonReadError&) {
    } catch (const nlohmann::json::exception&) {
    }
    const QString aside = directory + QStringLiteral("/queue.corrupt-") + QString::number(now.toSecsSinceEpoch()) + QStringLiteral(".json");
    // QFile::rename does not overwrite, so a file set aside within the same second has to go
    // first.
    QFile::remove(aside);
    if (!QFile::rename(path, aside)) fail(QStringLiteral("cannot move the damaged queue file aside"));
    removeOldSetAside(directory);
    // Thrown although the folder is usable again: the caller learns of the loss, and a second load
    // finds no queue.json and returns an empty queue. The reporter's loadQueue relies on this.
    throw QueueError::corruptManifest();
}

QString DarkroomSampleQueue::manifestPath() const { return directory_ + QStringLiteral("/queue.json"); }

// The name follows from the id alone and is not stored in the manifest. Changing its form would
// cut existing entries off from their images, and removeUnreferencedBlobs would then delete them.
QString DarkroomSampleQueue::blobPath(const QUuid& id) const {
    return directory_ + QStringLiteral("/blobs/") + id.toString(QUuid::WithoutBraces).toLower() + QStringLiteral(".png");
}

void DarkroomSampleQueue::save() const { writeFileReplacing(manifestPath(), compactJSON(nlohmann::json(manifest))); }

// The pointer is valid only until the entries change.
Queue::Entry* DarkroomSampleQueue::find(const QUuid& id) {
    for (Entry& e : manifest.entries)
        if (e.sample.id == id) return &e;
    return nullptr;
}

bool DarkroomSampleQueue::enqueue(const DarkroomSample& sample) {
    // Tested before anything is written, so a full queue leaves no image behind. With 399 entries
    // one more fits; with 400 the new sample is turned away and the older ones stay.
    if (manifest.entries.size() >= std::size_t(maxEntries)) return true;
    if (DarkroomSample::isImageKind(sample.kind)) {
        if (!sample.png) throw QueueError::missingPNG();
        // The limit itself is allowed: 1,000,000 bytes pass, 1,000,001 do not.
        if (sample.png->size() > maxPNGBytes) throw QueueError::pngTooLarge(sample.png->size());
        writeFileReplacing(blobPath(sample.id), *sample.png);
    }
    Entry entry;
    entry.sample = sample;
    // The bytes now live in the blob file; kept here, they would also stay in memory for as long
    // as the entry waits.
    entry.sample.png.reset();
    manifest.entries.push_back(std::move(entry));
    save();
    return false;
}

// The entry goes first, so no saved entry names a deleted image. A missing blob is fine, as
// parameter samples have none. If deleting the file throws, the entry has already been removed and
// saved.
void DarkroomSampleQueue::remove(const QUuid& id) {
    std::erase_if(manifest.entries, [&](const Entry& e) { return e.sample.id == id; });
    save();
    const QString blob = blobPath(id);
    if (QFile::exists(blob) && !QFile::remove(blob)) fail(QStringLiteral("cannot delete ") + blob);
}

bool DarkroomSampleQueue::countPixelUpload(const QUuid& id, const QDateTime& now) {
    Entry* e = find(id);
    // Each entry counts once, however often its upload is tried. A reissued entry starts uncounted
    // and will count again.
    if (!e || e->pixelCounted) return false;
    e->pixelCounted = true;
    const std::string today = dayKey(now);
    // The day changes over on the first counted upload: with 57 stored for an earlier day, the
    // count goes to 0 and then to 1.
    if (manifest.dayKey != today) {
        manifest.dayKey = today;
        manifest.pixelUploadsToday = 0;
    }
    ++manifest.pixelUploadsToday;
    save();
    return true;
}

// A set path means the image has already been uploaded and only the commit remains; clearing it
// makes the next attempt upload again. The pixelCounted mark is left alone.
void DarkroomSampleQueue::setObjectPath(const std::optional<std::string>& path, const QUuid& id) {
    Entry* e = find(id);
    if (!e) return;
    e->objectPath = path;
    save();
}

int DarkroomSampleQueue::incrementAttempts(const QUuid& id) {
    Entry* e = find(id);
    if (!e) return 0;
    const int n = ++e->attempts;
    save();
    return n;
}

// Puts the sample at the back of the queue under a new id, with zero attempts, no object path and
// no upload counted. Returns nothing for an unknown id.
std::optional<QUuid> DarkroomSampleQueue::reissue(const QUuid& id) {
    const auto it = std::find_if(manifest.entries.begin(), manifest.entries.end(), [&](const Entry& e) { return e.sample.id == id; });
    if (it == manifest.entries.end()) return std::nullopt;
    const QUuid fresh = QUuid::createUuid();
    Entry moved = *it;
    if (DarkroomSample::isImageKind(moved.sample.kind)) {
        const QString old = blobPath(id);
        if (!QFile::exists(old)) {
            // Without its image the sample can never be sent, so the entry is dropped and saved
            // before the throw.
            manifest.entries.erase(it);
            save();
            throw QueueError::missingBlob(id);
        }
        // The new name is made beside the old one and the old one goes only once the manifest names the new:
        // a process killed at any step leaves the entry it had or the new one, each with its image.
        const QString renamed = blobPath(fresh);
        // A hard link gives the image a second name without copying its data. Where the file
        // system refuses links, a copy does the same job.
        const bool linked = ::link(encodePath(old).constData(), encodePath(renamed).constData()) == 0;
        if (!linked && !QFile::copy(old, renamed)) {
            QFile::remove(renamed);
            fail(QStringLiteral("cannot copy ") + old);
        }
    }
    // Taken after the new image exists and before the list changes, so a failed save can restore
    // the old entry in memory to match the file.
    const Manifest before = manifest;
    manifest.entries.erase(it);
    Entry entry;
    entry.sample = moved.sample;
    entry.sample.id = fresh;
    manifest.entries.push_back(std::move(entry));
    try {
        save();
    } catch (...) {
        manifest = before;
        if (DarkroomSample::isImageKind(moved.sample.kind)) QFile::remove(blobPath(fresh));
        throw;
    }
    if (DarkroomSample::isImageKind(moved.sample.kind)) QFile::remove(blobPath(id));  // a stray copy is harmless
    return fresh;
}

// Only samples go: pending consent, the day's count and the pauses stay. The folder is made again
// because enqueue writes into it without creating it.
void DarkroomSampleQueue::clearAll() {
    manifest.entries.clear();
    save();
    QDir blobs(directory_ + QStringLiteral("/blobs"));
    if (blobs.exists() && !blobs.removeRecursively()) fail(QStringLiteral("cannot empty ") + blobs.path());
    if (!QDir().mkpath(blobs.path())) fail(QStringLiteral("cannot create ") + blobs.path());
}

void DarkroomSampleQueue::removeUnreferencedBlobs() {
    QDir blobs(directory_ + QStringLiteral("/blobs"));
    QSet<QString> named;
    for (const Entry& e : manifest.entries) named.insert(QFileInfo(blobPath(e.sample.id)).fileName());
    // Hidden and system entries are listed too, so that leftovers which are not ordinary visible
    // files are also found.
    for (const QString& name : blobs.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (named.contains(name)) continue;
        const QString path = pathInFolder(blobs.path(), name);
        if (!QFile::remove(path)) fail(QStringLiteral("cannot delete ") + path);
    }
}

void DarkroomSampleQueue::queueConsent(ConsentAction action, bool hasCredential, bool inFlight, int version) {
    auto& pending = manifest.pendingConsent;
    const int n = int(pending.size());
    // Actions at the front that must stay: the pinned ones, and the head while it is being sent.
    // With two pending, none pinned and the head in flight, one is protected and the second can
    // still be cancelled.
    const int protectedCount = std::max(std::min(manifest.pinnedConsent, n), (inFlight && n > 0) ? 1 : 0);
    if (protectedCount < n) {
        const ConsentAction last = pending.back();
        // An opposite action cancels an unprotected last one: [grant] plus revoke gives [], and
        // nothing is sent. Repeating the last action changes nothing but the version of a grant.
        if (last != action) {
            pending.pop_back();
            if (last == ConsentAction::grant) manifest.pendingGrantVersion.reset();
            save();
        } else if (action == ConsentAction::grant && manifest.pendingGrantVersion != version) {
            manifest.pendingGrantVersion = version;
            save();
        }
        return;
    }
    // All pending actions are protected here, so an opposite one is appended: a pinned [revoke]
    // plus grant becomes [revoke, grant].
    if (n > 0 && pending.back() == action) return;
    // Without a credential this install was never registered, so there is nothing to revoke.
    if (n == 0 && action == ConsentAction::revoke && !hasCredential) return;
    pending.push_back(action);
    if (action == ConsentAction::grant) manifest.pendingGrantVersion = version;
    save();
}

void DarkroomSampleQueue::consentRecorded(ConsentAction action) {
    manifest.serverConsentConfirmed = action == ConsentAction::grant ? ServerConsent::grant : ServerConsent::revoke;
    // The head is compared because the list may have changed while the request ran. A removed head
    // was one of the pinned actions if there were any, as pins count from the front.
    if (!manifest.pendingConsent.empty() && manifest.pendingConsent.front() == action) {
        manifest.pendingConsent.erase(manifest.pendingConsent.begin());
        if (manifest.pinnedConsent > 0) --manifest.pinnedConsent;
        if (action == ConsentAction::grant) manifest.pendingGrantVersion.reset();
    }
    save();
}

bool DarkroomSampleQueue::canUploadPixels(const QDateTime& now) const {
    const std::string today = dayKey(now);
    if (manifest.pausedDayKey == today) return false;
    // A count from another day does not apply; it is reset only by the next counted upload. On the
    // same day 199 still allows one more and 200 does not.
    if (manifest.dayKey != today) return true;
    return manifest.pixelUploadsToday < dailyPixelUploads;
}

std::string DarkroomSampleQueue::dayKey(const QDateTime& date) {
    // Days change at midnight UTC: 01:30 at UTC+2 still belongs to the previous day. The keys are
    // compared for equality only.
    const QDate d = date.toTimeZone(QTimeZone::utc()).date();
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year(), d.month(), d.day());
    return text;
}

} // namespace morv
