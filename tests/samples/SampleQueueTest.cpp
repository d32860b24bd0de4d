/*
 * Runs the sample queue against a real temporary directory and compares three views of it: the
 * manifest in memory, `queue.json` read back, and the files under `blobs`. Tests get a queue from
 * `QueueDir::load`, then either call its methods or set the public `manifest` fields directly to
 * reach a state quickly. Fields set that way reach the disk with the next saving call, so the
 * order of edits, saves and reloads matters. A fixed instant is passed in for the clock, which
 * makes day keys and the names of set-aside manifests predictable. The last test forks, because it
 * needs a process that dies halfway through a change.
 */
#include "samples/DarkroomSampleQueue.hpp"

#include "platform/LanguageManager.hpp"
#include "support/QtMessageLog.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace morv;
using Queue = DarkroomSampleQueue;
using Action = Queue::ConsentAction;

namespace {

// The payload is plain filler of the requested length, not a decodable image, so a test can hit
// the size limit to the byte. A new id on each call keeps two samples from sharing a blob name.
DarkroomSample queuedImageSample(qsizetype bytes = 100) {
    return {QUuid::createUuid(), DarkroomSample::Kind::dustPatch, {{"patch_px", 128}}, QByteArray(bytes, 'p')};
}
DarkroomSample queuedParamSample() { return {QUuid::createUuid(), DarkroomSample::Kind::param, {{"film_type", "color"}}, std::nullopt}; }

// Midday UTC gives the day key 2026-03-01, and adding one day lands squarely in 2026-03-02. Its
// epoch seconds also form the name of a manifest set aside during `load`.
const QDateTime noon = QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());

// Owns the temporary directory, so files vanish with it. Each `load` builds a separate queue from
// disk, which is how tests tell saved state from state held in memory. The queue folder itself is
// a subdirectory that does not exist at first, so a first load also covers creating it.
struct QueueDir {
    QTemporaryDir dir;
    QString path() const { return dir.path() + QStringLiteral("/DarkroomSamples"); }
    Queue load() const { return Queue::load(path(), noon); }
    // Makes the folder itself, since some tests plant a manifest before any load. The file is
    // closed when `f` goes out of scope, so the bytes are in place before the caller loads. A
    // failed ASSERT here returns from this helper, not from the calling test.
    void writeManifest(const QByteArray& bytes) const {
        QDir().mkpath(path());
        QFile f(path() + QStringLiteral("/queue.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QStringList blobs() const { return QDir(path() + QStringLiteral("/blobs")).entryList(QDir::Files); }
    // Parses the file directly instead of going through `load`, so no dropping of entries or
    // setting aside can hide what was saved. A missing file reads as a default manifest; malformed
    // JSON throws and fails the test.
    Queue::Manifest onDisk() const {
        QFile f(path() + QStringLiteral("/queue.json"));
        if (!f.open(QIODevice::ReadOnly)) return {};
        return nlohmann::json::parse(f.readAll().toStdString()).get<Queue::Manifest>();
    }
};

} // namespace

TEST(SampleQueue, StartsWithDefaultsFromNoFileOrAnEmptyObject) {
    QueueDir d;
    Queue fresh = d.load();
    EXPECT_EQ(fresh.manifest, Queue::Manifest{});
    EXPECT_EQ(fresh.manifest.serverConsentConfirmed, Queue::ServerConsent::unknown);
    EXPECT_TRUE(QDir(d.path() + QStringLiteral("/blobs")).exists());
    d.writeManifest("{}");
    EXPECT_EQ(d.load().manifest, Queue::Manifest{});
    // An entry holding nothing but its sample takes zero attempts and an unset `pixelCounted`, and
    // the unknown key `future` is ignored rather than treated as damage.
    d.writeManifest(R"({"entries":[{"sample":{"id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b","kind":"param","meta":{}}}],"future":1})");
    const Queue one = d.load();
    ASSERT_EQ(one.manifest.entries.size(), 1u);
    EXPECT_EQ(one.manifest.entries[0].attempts, 0);
    EXPECT_FALSE(one.manifest.entries[0].pixelCounted);
}

TEST(SampleQueue, SetsACorruptManifestAsideAndStartsAgain) {
    // Damage at the top level condemns the whole manifest: text that is not JSON, an empty file, a
    // root that is not an object, or a known field with the wrong type or an unknown value. By
    // contrast `{}` loads as defaults.
    const char* corrupt[] = {
        "not json", "", "[]", R"({"serverConsentConfirmed":"maybe"})", R"({"pendingConsent":["grant","later"]})",
        R"({"pixelUploadsToday":"3"})", R"({"pinnedConsent":1.5})", R"({"entries":{"sample":{}}})",
        "{\"dayKey\":\"2026-03-01\"",  // cut short
    };
    for (const char* text : corrupt) {
        QueueDir d;
        d.writeManifest(text);
        try {
            d.load();
            ADD_FAILURE() << "loaded " << text;
        } catch (const Queue::QueueError& e) {
            EXPECT_EQ(e.kind(), Queue::QueueError::Kind::corruptManifest) << text;
        }
        const QString aside = d.path() + QStringLiteral("/queue.corrupt-") + QString::number(noon.toSecsSinceEpoch()) + QStringLiteral(".json");
        EXPECT_TRUE(QFile::exists(aside)) << text;
        EXPECT_FALSE(QFile::exists(d.path() + QStringLiteral("/queue.json")));
        // The failed load has already moved the bad file away, so this one finds no manifest and
        // must not throw again.
        EXPECT_EQ(d.load().manifest, Queue::Manifest{}) << "the next load starts empty";
    }
}

// A queue with one poisoned entry keeps the others; the dropped one is counted in the log.
TEST(SampleQueue, OneUnreadableEntryCostsOnlyThatEntry) {
    // Each of these is valid JSON, so the surrounding manifest still parses and the failure stays
    // within one element of `entries`: no sample, a number for a boolean, a null among numbers, a
    // malformed id, a string for an object.
    const char* poisoned[] = {
        R"({"attempts":1})",
        R"({"sample":{"id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b","kind":"param","meta":{}},"pixelCounted":1})",
        // A NaN film base, as a writer without the finiteness check left it.
        R"({"sample":{"id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b","kind":"param","meta":{"base_rgb":[null,0.2,0.3]}}})",
        R"({"sample":{"id":"not-a-uuid","kind":"param","meta":{}}})",
        R"("entry")",
    };
    test::QtMessageLog log;
    for (const char* bad : poisoned) {
        // The log outlives the loop, so without clearing it the count of one matching line would
        // grow with each round.
        log.clear();
        QueueDir d;
        const DarkroomSample first = queuedParamSample(), last = queuedParamSample();
        const std::string good = nlohmann::json{{"sample", first}, {"attempts", 2}}.dump();
        const std::string tail = nlohmann::json{{"sample", last}}.dump();
        // The bad entry sits between two good ones to show that reading continues past it and
        // keeps the order. The counter after the array shows that the other fields survive too.
        d.writeManifest(QByteArray::fromStdString(R"({"entries":[)" + good + "," + bad + "," + tail + R"(],"pixelUploadsToday":4})"));
        Queue q = d.load();
        ASSERT_EQ(q.manifest.entries.size(), 2u) << bad;
        EXPECT_EQ(q.manifest.entries[0].sample, first);
        EXPECT_EQ(q.manifest.entries[0].attempts, 2);
        EXPECT_EQ(q.manifest.entries[1].sample, last);
        EXPECT_EQ(q.manifest.pixelUploadsToday, 4);
        EXPECT_TRUE(QDir(d.path()).entryList({QStringLiteral("queue.corrupt-*")}).isEmpty()) << "nothing was set aside";
        EXPECT_EQ(log.lines().filter(QStringLiteral("dropped 1 unreadable entries, kept 2")).size(), 1) << bad;
    }
}

TEST(SampleQueue, KeepsTheNewestThreeSetAsideManifests) {
    QueueDir d;
    QDir().mkpath(d.path());
    // Created out of order on purpose. By creation time 200 would outlive 300, but the expected
    // survivors follow the seconds in the name: the new file, 400 and 300.
    for (qint64 seconds : {100, 300, 200, 400}) {
        QFile f(d.path() + QStringLiteral("/queue.corrupt-") + QString::number(seconds) + QStringLiteral(".json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    d.writeManifest("not json");
    EXPECT_THROW(d.load(), Queue::QueueError);
    const QString now = QStringLiteral("queue.corrupt-") + QString::number(noon.toSecsSinceEpoch()) + QStringLiteral(".json");
    QStringList kept = QDir(d.path()).entryList({QStringLiteral("queue.corrupt-*.json")}, QDir::Files);
    // This sort is by text, so the new file's ten-digit number, starting with 1, comes before 300.
    // Pruning by text order would instead rank the new file as the oldest.
    kept.sort();
    EXPECT_EQ(kept, (QStringList{now, QStringLiteral("queue.corrupt-300.json"), QStringLiteral("queue.corrupt-400.json")}));
}

TEST(SampleQueue, RemovesEveryBlobNoEntryNames) {
    QueueDir d;
    Queue q = d.load();
    const DarkroomSample kept = queuedImageSample();
    q.enqueue(kept);
    // ":stray" is a name Qt would take for a resource, not for the blob beside the others.
    for (const QString& name : {QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".png"), QStringLiteral(".stray"),
                                QStringLiteral(":stray")}) {
        QFile f(d.path() + QStringLiteral("/blobs/") + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // One queued blob plus three strays. `QDir::Hidden` is needed for `.stray` to be listed at
    // all.
    ASSERT_EQ(QDir(d.path() + QStringLiteral("/blobs")).entryList(QDir::Files | QDir::Hidden).size(), 4);
    q.removeUnreferencedBlobs();
    EXPECT_EQ(QDir(d.path() + QStringLiteral("/blobs")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QFileInfo(q.blobPath(kept.id)).fileName()});
}

TEST(SampleQueue, EnqueueEnforcesSizeAndCountLimits) {
    QueueDir d;
    Queue q = d.load();
    // The limit is inclusive: 1,000,000 bytes are queued and one more throws. The result is false
    // when the sample was queued and true when a full queue turned it away, as the end of this
    // test shows.
    EXPECT_FALSE(q.enqueue(queuedImageSample(1'000'000)));
    try {
        q.enqueue(queuedImageSample(1'000'001));
        ADD_FAILURE() << "queued an oversized PNG";
    } catch (const Queue::QueueError& e) {
        EXPECT_EQ(e, Queue::QueueError::pngTooLarge(1'000'001));
        // The description is localized, so the language is fixed before comparing the text.
        LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
        EXPECT_EQ(e.errorDescription(), QStringLiteral("Sample too large (1000001 bytes), not queued"));
    }
    DarkroomSample noPNG = queuedImageSample();
    noPNG.png.reset();
    EXPECT_THROW(q.enqueue(noPNG), Queue::QueueError);
    EXPECT_FALSE(q.enqueue(queuedParamSample()));
    EXPECT_EQ(d.blobs().size(), 1) << "a param sample writes no blob";
    EXPECT_EQ(d.onDisk(), q.manifest);
    EXPECT_FALSE(q.manifest.entries[0].sample.png) << "entries never hold PNG bytes";

    while (q.manifest.entries.size() < 400) q.manifest.entries.push_back({queuedParamSample(), 0, std::nullopt, false});
    // The filler entries bypassed `enqueue`, so they must be saved before disk and memory can be
    // compared. Two entries were queued above; 398 more reach the limit of 400.
    q.save();
    const Queue::Manifest before = q.manifest;
    // A full queue is reported through the return value, not an exception. The 401st sample leaves
    // the manifest, the file and the blob folder untouched.
    EXPECT_TRUE(q.enqueue(queuedImageSample()));
    EXPECT_EQ(q.manifest, before);
    EXPECT_EQ(d.onDisk(), before);
    EXPECT_EQ(d.blobs().size(), 1);
}

TEST(SampleQueue, RemoveReissueAndClearKeepFilesInStep) {
    QueueDir d;
    Queue q = d.load();
    const DarkroomSample a = queuedImageSample(), b = queuedImageSample(), p = queuedParamSample();
    q.enqueue(a);
    q.enqueue(b);
    q.enqueue(p);
    // Gives the entry an object path and, next, one attempt, so that the reissue below has
    // something to reset.
    q.setObjectPath(std::string("obj/a.png"), a.id);
    EXPECT_EQ(q.incrementAttempts(a.id), 1);
    EXPECT_EQ(q.incrementAttempts(QUuid::createUuid()), 0);

    // Reissuing gives the sample a new id, moves its entry to the back, clears attempts and object
    // path, and moves the blob to the new name. The old id is then unknown, so a second call with
    // it returns nothing.
    const auto fresh = q.reissue(a.id);
    ASSERT_TRUE(fresh);
    ASSERT_EQ(q.manifest.entries.size(), 3u);
    const Queue::Entry& moved = q.manifest.entries.back();
    EXPECT_EQ(moved.sample.id, *fresh);
    EXPECT_EQ(moved.attempts, 0);
    EXPECT_FALSE(moved.objectPath);
    EXPECT_TRUE(QFile::exists(q.blobPath(*fresh)));
    EXPECT_FALSE(QFile::exists(q.blobPath(a.id)));
    EXPECT_FALSE(q.reissue(a.id));

    // With its image gone the sample can't be reissued: the call throws, but also drops the entry
    // and saves, taking the queue from three entries to two.
    QFile::remove(q.blobPath(b.id));
    try {
        q.reissue(b.id);
        ADD_FAILURE() << "reissued a sample without its blob";
    } catch (const Queue::QueueError& e) {
        EXPECT_EQ(e, Queue::QueueError::missingBlob(b.id));
    }
    EXPECT_EQ(q.manifest.entries.size(), 2u);
    EXPECT_EQ(d.onDisk(), q.manifest);

    q.remove(*fresh);
    EXPECT_FALSE(QFile::exists(q.blobPath(*fresh)));
    q.manifest.pendingConsent = {Action::grant};
    q.manifest.dayKey = "2026-03-01";
    q.manifest.pixelUploadsToday = 7;
    // Clearing drops samples and blobs but keeps pending consent and the day's upload count. It
    // also saves, which brings the fields set just above to disk.
    q.clearAll();
    EXPECT_TRUE(q.manifest.entries.empty());
    EXPECT_EQ(q.manifest.pendingConsent, std::vector<Action>{Action::grant});
    EXPECT_EQ(q.manifest.pixelUploadsToday, 7);
    EXPECT_TRUE(d.blobs().isEmpty());
    EXPECT_EQ(d.onDisk(), q.manifest);
}

// Each row starts from a fresh queue. `pinned` counts actions at the head that may no longer be
// cancelled, and `inFlight` protects the head in the same way. `writes` can be checked by whether
// the manifest exists, because loading an empty directory creates none.
TEST(SampleQueue, QueueConsentTruthTable) {
    struct Case {
        const char* name;
        std::vector<Action> pending;
        int pinned;
        std::optional<int> grantVersion;
        Action action;
        bool hasCredential;
        bool inFlight;
        std::vector<Action> expected;
        std::optional<int> expectedVersion;
        bool writes;
    };
    // An opposite action cancels the tail unless that tail is protected, in which case it is
    // appended. With {revoke, grant} and one pinned, a revoke removes the grant, leaves {revoke}
    // and clears the version. With a lone grant in flight, the revoke goes behind it. Repeating
    // the tail changes nothing, except that a grant with a missing version gets the current one
    // and is saved.
    const Case cases[] = {
        {"grant on empty", {}, 0, {}, Action::grant, false, false, {Action::grant}, 1, true},
        {"grant then revoke cancel", {Action::grant}, 0, 1, Action::revoke, true, false, {}, {}, true},
        {"revoke then grant cancel", {Action::revoke}, 0, {}, Action::grant, true, false, {}, {}, true},
        {"grant again is nothing", {Action::grant}, 0, 1, Action::grant, true, false, {Action::grant}, 1, false},
        {"grant refreshes version", {Action::grant}, 0, {}, Action::grant, true, false, {Action::grant}, 1, true},
        {"revoke again is nothing", {Action::revoke}, 0, {}, Action::revoke, true, false, {Action::revoke}, {}, false},
        {"in flight grant: grant nothing", {Action::grant}, 0, 1, Action::grant, true, true, {Action::grant}, 1, false},
        {"in flight grant: revoke behind", {Action::grant}, 0, 1, Action::revoke, true, true, {Action::grant, Action::revoke}, 1, true},
        {"pinned revoke: grant behind", {Action::revoke}, 1, {}, Action::grant, true, false, {Action::revoke, Action::grant}, 1, true},
        {"unpinned tail cancels", {Action::revoke, Action::grant}, 1, 1, Action::revoke, true, false, {Action::revoke}, {}, true},
        {"revoke without credential", {}, 0, {}, Action::revoke, false, false, {}, {}, false},
        {"revoke with credential", {}, 0, {}, Action::revoke, true, false, {Action::revoke}, {}, true},
    };
    for (const Case& c : cases) {
        QueueDir d;
        Queue q = d.load();
        q.manifest.pendingConsent = c.pending;
        q.manifest.pinnedConsent = c.pinned;
        q.manifest.pendingGrantVersion = c.grantVersion;
        q.queueConsent(c.action, c.hasCredential, c.inFlight, 1);
        EXPECT_EQ(q.manifest.pendingConsent, c.expected) << c.name;
        EXPECT_EQ(q.manifest.pendingGrantVersion, c.expectedVersion) << c.name;
        EXPECT_EQ(QFile::exists(q.manifestPath()), c.writes) << c.name;
    }
}

TEST(SampleQueue, ConsentRecordedPopsOnlyAMatchingHead) {
    QueueDir d;
    Queue q = d.load();
    q.manifest.pendingConsent = {Action::grant, Action::revoke};
    q.manifest.pendingGrantVersion = 1;
    q.manifest.pinnedConsent = 2;
    // The head matches, so it is popped, its grant version is cleared and the pinned count falls
    // from 2 to 1 with it.
    q.consentRecorded(Action::grant);
    EXPECT_EQ(q.manifest.pendingConsent, std::vector<Action>{Action::revoke});
    EXPECT_FALSE(q.manifest.pendingGrantVersion);
    EXPECT_EQ(q.manifest.pinnedConsent, 1);
    EXPECT_EQ(q.manifest.serverConsentConfirmed, Queue::ServerConsent::grant);

    q.manifest.pendingConsent = {Action::grant};
    q.manifest.pendingGrantVersion = 1;
    // The head is a grant, so a recorded revoke must not consume it or its version. The server's
    // confirmed state still follows what was recorded.
    q.consentRecorded(Action::revoke);
    EXPECT_EQ(q.manifest.pendingConsent, std::vector<Action>{Action::grant});
    EXPECT_EQ(q.manifest.pendingGrantVersion, 1);
    EXPECT_EQ(q.manifest.serverConsentConfirmed, Queue::ServerConsent::revoke);
    EXPECT_EQ(d.onDisk(), q.manifest);
}

TEST(SampleQueue, DailyAllowanceCountsOncePerSampleAndUTCDay) {
    QueueDir d;
    Queue q = d.load();
    const DarkroomSample a = queuedImageSample();
    q.enqueue(a);
    EXPECT_TRUE(q.countPixelUpload(a.id, noon));
    // The entry remembers that it was counted, so a retry of the same sample uses no more of the
    // allowance.
    EXPECT_FALSE(q.countPixelUpload(a.id, noon));
    EXPECT_EQ(q.manifest.pixelUploadsToday, 1);
    EXPECT_EQ(q.manifest.dayKey, "2026-03-01");

    // The allowance is 200 a day: at 199 one more may go, at 200 none. The stored count applies to
    // `dayKey` alone, so the next day is open although the number still reads 200.
    q.manifest.pixelUploadsToday = 199;
    EXPECT_TRUE(q.canUploadPixels(noon));
    q.manifest.pixelUploadsToday = 200;
    EXPECT_FALSE(q.canUploadPixels(noon));
    EXPECT_TRUE(q.canUploadPixels(noon.addDays(1))) << "a new day starts with nothing counted";

    const DarkroomSample b = queuedImageSample();
    q.enqueue(b);
    // Counting on a new day restarts at 1 instead of going on to 201.
    EXPECT_TRUE(q.countPixelUpload(b.id, noon.addDays(1)));
    EXPECT_EQ(q.manifest.pixelUploadsToday, 1);

    // A pause blocks its whole UTC day whatever the count, up to 23:59:59, and ends at midnight
    // UTC.
    q.manifest.pausedDayKey = Queue::dayKey(noon);
    EXPECT_FALSE(q.canUploadPixels(noon));
    EXPECT_FALSE(q.canUploadPixels(QDateTime(QDate(2026, 3, 1), QTime(23, 59, 59), QTimeZone::utc())));
    EXPECT_TRUE(q.canUploadPixels(QDateTime(QDate(2026, 3, 2), QTime(0, 0), QTimeZone::utc())));
}

TEST(SampleQueue, DayKeyIsTakenAtUTC) {
    // 23:30 at five hours behind UTC is 04:30 the next day in UTC, hence the new year.
    const QDateTime lateNewYearsEve(QDate(2025, 12, 31), QTime(23, 30), QTimeZone(-5 * 3600));
    EXPECT_EQ(Queue::dayKey(lateNewYearsEve), "2026-01-01");
    // The year is padded to four digits, so keys keep one fixed width.
    EXPECT_EQ(Queue::dayKey(QDateTime(QDate(987, 2, 3), QTime(1, 0), QTimeZone::utc())), "0987-02-03");
}

TEST(SampleQueue, ManifestIsCompactSortedAndLeavesOutAbsentFields) {
    QueueDir d;
    Queue q = d.load();
    q.enqueue(queuedParamSample());
    QFile f(q.manifestPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // No value in this sample contains a space, so one found here would come from formatting.
    EXPECT_FALSE(text.contains(' ')) << text.constData();
    EXPECT_FALSE(text.contains("objectPath"));
    EXPECT_FALSE(text.contains("pausedDayKey"));
    EXPECT_LT(text.indexOf("\"dayKey\""), text.indexOf("\"entries\""));
    EXPECT_LT(text.indexOf("\"attempts\""), text.indexOf("\"pixelCounted\""));
}

TEST(SampleQueue, AReissueKilledBeforeItsManifestIsSavedLeavesEveryEntryWithItsImage) {
    // The process dies at the manifest's first written byte (the file-size limit's signal): whatever the
    // reissue did to the blobs before that, the queue on disk must still find each queued image.
    QueueDir d;
    const DarkroomSample a = queuedImageSample(), b = queuedImageSample();
    {
        Queue q = d.load();
        q.enqueue(a);
        q.enqueue(b);
    }
    const pid_t child = fork();
    if (child == 0) {
        // Loaded before the limits are set, so that any write made by loading can't trigger the
        // signal early.
        Queue q = d.load();
        // The size limit acts on writes that extend a file, not on renames or links. The zero core
        // limit keeps the deliberate crash from leaving a core dump.
        const rlimit noCore{0, 0}, oneByte{1, 1};
        setrlimit(RLIMIT_CORE, &noCore);
        setrlimit(RLIMIT_FSIZE, &oneByte);
        // An inherited handler or ignored signal would turn the kill into an ordinary write error,
        // which the reissue could handle.
        std::signal(SIGXFSZ, SIG_DFL);
        try {
            q.reissue(a.id);
        } catch (...) {
        }
        // Reached if the signal never came; the parent then sees a normal exit and fails its
        // check. `_Exit` skips destructors, so the child neither deletes the shared temporary
        // directory nor runs on into the other tests.
        std::_Exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    const Queue after = d.load();
    ASSERT_EQ(after.manifest.entries.size(), 2u);
    for (const Queue::Entry& e : after.manifest.entries) EXPECT_TRUE(QFile::exists(after.blobPath(e.sample.id))) << e.sample.id.toString().toStdString();
    // Still in front under its old id: the manifest on disk is the one from before the reissue.
    // The 100 bytes below are the helper's default size, so the image is whole.
    EXPECT_EQ(after.manifest.entries.front().sample.id, a.id);
    EXPECT_EQ(QFile(after.blobPath(a.id)).size(), 100);

    // Done to the end, only the new name is left.
    Queue q = d.load();
    // The interrupted attempt must not stand in the way of a later one for the same sample.
    const auto fresh = q.reissue(a.id);
    ASSERT_TRUE(fresh);
    const Queue reloaded = d.load();
    EXPECT_EQ(reloaded.manifest.entries.back().sample.id, *fresh);
    EXPECT_TRUE(QFile::exists(reloaded.blobPath(*fresh)));
    EXPECT_FALSE(QFile::exists(reloaded.blobPath(a.id)));
}
