#include "ConverterTestSupport.hpp"
#include "PacedReads.hpp"

#include "account/MacUpdateConfig.hpp"
#include "converter/CardReturn.hpp"
#include "converter/FileConversion.hpp"
#include "converter/HeldListing.hpp"
#include "imageio/ImageEncoder.hpp"
#include "imageio/ImageSource.hpp"
#include "imageio/WorkStop.hpp"
#include "platform/FileDigest.hpp"
#include "platform/FileStamp.hpp"
#include "platform/FileSystemIdentity.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/OutputRecord.hpp"
#include "platform/PathCodec.hpp"
#include "platform/WriteGate.hpp"
#include "platform/SecurityScopedBookmark.hpp"
#include "platform/SetAsideNotice.hpp"
#include "platform/SingleInstance.hpp"
#include "platform/WorkPools.hpp"
#include "startup/ProgramEnd.hpp"
#include "startup/ProgramQuit.hpp"
#include "support/FatCard.hpp"
#include "support/Gate.hpp"
#include "support/ImageFixtures.hpp"
#include "support/ProcessReads.hpp"
#include "support/TestSupport.hpp"
#include "writer/HEICConverter.hpp"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace morv;
using namespace std::chrono_literals;
using test::FatCard;
using test::returnsWhileTheCardHangs;

namespace {

// The names of the queued files, sorted.
QStringList taskNames(const ConverterViewModel& vm) {
    QStringList names;
    for (const ConversionTask& t : vm.tasks()) names << QFileInfo(t.sourceURL).fileName();
    names.sort();
    return names;
}

// The owed record's file as the watch keeps it: written whole by the test, and read back; none when there is none.
void writeRecordFile(const QString& file, const QByteArray& bytes) {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(out.write(bytes), bytes.size());
}
std::optional<QByteArray> recordFileHolds(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
    return in.readAll();
}

// Photos owed known by their names alone (an earlier version's record).
QList<OwedPhoto> namedOnly(const QStringList& names) {
    QList<OwedPhoto> photos;
    for (const QString& name : names) photos.append({.name = name});
    return photos;
}

struct Intake {
    QStringList files;
    std::optional<DarkroomExportSettings> plan;
};

class ConverterWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
        ConverterEnvironment env;
        env.defaults = &defaults;
        env.notifications = &center;
        // "Writes" each output for real, so that the watched folder sees it when it lies inside.
        env.convertFile = [](const ConversionJob& job) -> std::int64_t {
            QDir().mkpath(QFileInfo(job.request.store.to).absolutePath());
            test::writeBytes(job.request.store.to, 7);
            return 7;
        };
        env.watcherOptions.latency = 20ms;
        env.watcherOptions.settleInterval = 60ms;
        env.watcherOptions.dedupeWindow = 5000ms;
        env.previewHold = 400ms;
        env.owedRecord.file = recordFile;
        env_ = env;
        vm = std::make_unique<ConverterViewModel>(env);
        vm->outputSettings().outputMode.set(OutputMode::custom(outputs.path()));
    }
    void TearDown() override { vm.reset(); }
    // Another start of the application, over the same settings and data.
    void startAgain() {
        vm = std::make_unique<ConverterViewModel>(env_);
        vm->outputSettings().outputMode.set(OutputMode::custom(outputs.path()));
    }
    ConverterEnvironment env_;

    // Files arrive together: made in a staging folder, then moved into the watched folder in one step.
    void arrive(const QStringList& names, const QString& into = {}) {
        QTemporaryDir staging;
        const QString batch = staging.filePath("batch");
        QDir().mkpath(batch);
        for (const QString& n : names) test::writeBytes(batch + "/" + n, 100);
        const QString target = (into.isEmpty() ? watched.path() : into) + "/batch-" + QString::number(++batches_);
        ASSERT_TRUE(QDir().rename(batch, target));
        lastBatch = target;
    }
    QString inBatch(const QString& name) const { return lastBatch + "/" + name; }
    void installIntake() {
        vm->setDarkroomIntake([this](const QStringList& files, const std::optional<DarkroomExportSettings>& plan) {
            QStringList sorted = files;
            sorted.sort();
            intakes.append({sorted, plan});
        });
    }
    QStringList queuedNames() const { return taskNames(*vm); }
    // Once a photo of the watched folder is done with, the folder's listing holds it: a cut from then on doesn't
    // take it again.
    // `folder` and `name` by their bytes: the watched folder's own where no folder is given.
    void listingHolds(const QByteArray& name, const QByteArray& folder = {}) {
        const QString held = settingsDir.filePath("watched-held");
        const QString in = folder.isEmpty() ? watched.path() : decodePath(folder);
        const auto stamp = fileStampAt(in + '/' + decodePath(name));
        ASSERT_TRUE(stamp);
        const HeldListing::Print print = HeldListing::printOf(decodePath(name), *stamp, HeldListing::keepsInodes(in));
        ASSERT_TRUE(test::waitUntil([&] {
            const auto listing = HeldListing::decode(test::fileBytes(held));
            return listing && listing->holds(print);
        })) << name.toStdString() << " is not held";
    }
    QString warning() const { return vm->watchWarning().value_or(QString()); }
    // A start reads the folder's owed record off this thread before it watches, and a stop has the record made
    // there: what the settings hold is known once nothing of it is on its way.
    void settled() { ASSERT_TRUE(test::waitUntil([&] { return vm->owedRecordSettled(); })); }

    void storeRecord(const QByteArray& bytes) { writeRecordFile(recordFile, bytes); }
    std::optional<QByteArray> storedRecord() const { return recordFileHolds(recordFile); }

    QTemporaryDir watched, outputs, settingsDir;
    UserDefaults defaults{settingsDir.filePath("defaults.conf")};
    const QString recordFile = settingsDir.filePath("watched-owed.json");
    test::RecordingCenter center;
    std::unique_ptr<ConverterViewModel> vm;
    QList<Intake> intakes;
    QString lastBatch;
    int batches_ = 0;
};

TEST_F(ConverterWatchTest, ConvertModeQueuesNewImagesAndSkipsCameraRaw) {
    vm->startWatching(watched.path(), true);
    ASSERT_EQ(vm->watchedFolderURL(), QDir::cleanPath(watched.path()));
    arrive({"a.tif", "b.dng", "c.CR3", "d.nef", "notes.txt"});
    ASSERT_TRUE(test::waitUntil([&] { return vm->completedCount() == 2; }));
    EXPECT_EQ(queuedNames(), (QStringList{"a.tif", "b.dng"}));
    EXPECT_EQ(warning(), "2 camera RAW file(s) were skipped: Convert doesn't take RAW. For negative scans, switch the "
                         "watch mode to Invert negative");
    EXPECT_TRUE(QFileInfo::exists(outputs.filePath("a.heic")));
}

// A photo whose name isn't UTF-8, landing in the watched folder (at its top and in a folder of that kind below it),
// is taken as the file it is and written under a valid name.
TEST_F(ConverterWatchTest, APhotoWhoseNameIsntUtf8IsTakenAsItIs) {
    vm->startWatching(watched.path(), true);
    QTemporaryDir staging;
    const QByteArray batch = staging.path().toUtf8() + "/batch", below = batch + "/roll \xe9";
    ASSERT_EQ(::mkdir(batch.constData(), 0700), 0);
    ASSERT_EQ(::mkdir(below.constData(), 0700), 0);
    const QByteArray names[] = {"/bad\xff" "name.tif", "/roll \xe9/other\xfe.png"};
    for (const QByteArray& name : names) {
        const int fd = ::open((batch + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "0123456789", 10), 10);
        ::close(fd);
    }
    const QByteArray landed = watched.path().toUtf8() + "/batch";
    ASSERT_EQ(::rename(batch.constData(), landed.constData()), 0);
    // QTemporaryDir removes by Qt's names, which can't reach these.
    const auto cleanup = qScopeGuard([&] { std::filesystem::remove_all(landed.toStdString()); });
    ASSERT_TRUE(test::waitUntil([&] { return vm->completedCount() == 2; })) << queuedNames().join(", ").toStdString();
    QList<QByteArray> sources;
    for (const ConversionTask& t : vm->tasks()) sources << encodePath(t.sourceURL);
    std::sort(sources.begin(), sources.end());
    EXPECT_EQ(sources, (QList<QByteArray>{landed + names[0], landed + names[1]}));
    QStringList written = QDir(outputs.path()).entryList(QDir::Files);
    written.sort();
    EXPECT_EQ(written, (QStringList{"bad_name.heic", "other_.heic"}));
}

// A watched folder whose own path isn't text: chosen, it is watched as itself, and a photo landing there is taken
// from there; the next start watches it again, by its bytes, beside the folder its U+FFFD spelling names, where a
// photo landing is not taken.
TEST_F(ConverterWatchTest, AFolderWhosePathIsntTextIsWatchedAsItself) {
    const QByteArray raw = watched.path().toUtf8() + "/w\xe9", twin = watched.path().toUtf8() + "/w\xef\xbf\xbd";
    ASSERT_EQ(::mkdir(raw.constData(), 0700), 0);
    const auto cleanup = qScopeGuard([&] { std::filesystem::remove_all(raw.toStdString()); });
    const auto land = [](const QByteArray& folder, const char* name) {
        const QByteArray staged = folder + "/." + name;
        const int fd = ::open(staged.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "0123456789", 10), 10);
        ::close(fd);
        ASSERT_EQ(::rename(staged.constData(), (folder + '/' + name).constData()), 0);
    };
    for (const bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "at the next start" : "chosen");
        if (restarted) {
            vm.reset();
            ASSERT_EQ(::mkdir(twin.constData(), 0700), 0);
            startAgain();
            vm->restoreWatchFolder();
        } else {
            vm->startWatching(decodePath(raw), true);
        }
        ASSERT_TRUE(test::waitUntil([&] { return vm->watchedFolderURL().has_value(); })) << warning().toStdString();
        EXPECT_EQ(encodePath(vm->watchedFolderURL().value_or("")), raw);
        // What the start found there is not new: only what lands from now on is taken.
        const char* name = restarted ? "q.tif" : "p.tif";
        if (restarted) {
            ASSERT_NO_FATAL_FAILURE(land(twin, name));
        }
        ASSERT_NO_FATAL_FAILURE(land(raw, name));
        ASSERT_TRUE(test::waitUntil([&] { return vm->completedCount() == 1 && queuedNames().contains(name); }))
            << queuedNames().join(", ").toStdString() << " " << warning().toStdString();
        QList<QByteArray> sources;
        for (const ConversionTask& t : vm->tasks()) sources << encodePath(t.sourceURL);
        EXPECT_EQ(sources, QList<QByteArray>{raw + '/' + name});
    }
}

TEST_F(ConverterWatchTest, OwnOutputsInsideTheWatchedFolderAreNotTakenBackIn) {
    const QString inside = watched.filePath("converted");
    vm->outputSettings().outputMode.set(OutputMode::custom(inside));
    vm->outputSettings().outputFormat.set(OutputFormat::jpeg);
    vm->startWatching(watched.path(), false);
    arrive({"IMG.tif"});
    ASSERT_TRUE(test::waitUntil([&] { return vm->completedCount() == 1; }));
    ASSERT_TRUE(QFileInfo::exists(inside + "/IMG.jpg"));
    test::pumpFor(600);
    EXPECT_EQ(queuedNames(), QStringList{"IMG.tif"}) << "the converter's own output came back as a new file";

    // A file someone else puts into that folder is still taken.
    arrive({"other.png"}, inside);
    ASSERT_TRUE(test::waitUntil([&] { return vm->tasks().size() == 2; }));
}

TEST_F(ConverterWatchTest, DarkroomModeWithoutTheDarkroomConvertsWithANotice) {
    vm->setWatchModeRaw("darkroom");
    vm->startWatching(watched.path(), false);
    arrive({"a.jpg", "b.tif"});
    ASSERT_TRUE(test::waitUntil([&] { return vm->tasks().size() == 2; }));
    EXPECT_EQ(warning(), "The darkroom wasn't ready, so 2 new file(s) were converted instead of inverted");
    arrive({"c.jpg", "d.CR3"});
    ASSERT_TRUE(test::waitUntil([&] { return vm->tasks().size() == 3; }));
    EXPECT_EQ(warning(), "The darkroom wasn't ready: 1 camera RAW file(s) were skipped and 1 file(s) were converted instead");
}

TEST_F(ConverterWatchTest, DarkroomModeHandsFilesOverAndLeavesPreviewsOfRawFilesOut) {
    vm->setWatchModeRaw("darkroom");
    installIntake();
    vm->startWatching(watched.path(), false);
    arrive({"x.dng", "y.tif", "IMG_1.JPG", "img_1.CR3", "IMG_2.jpg"});
    ASSERT_TRUE(test::waitUntil([&] { return intakes.size() == 1; }));
    EXPECT_EQ(intakes[0].files, (QStringList{inBatch("img_1.CR3"), inBatch("x.dng"), inBatch("y.tif")}));
    ASSERT_TRUE(intakes[0].plan);
    EXPECT_EQ(vm->heldPreviewCount(), 1);
    // The lone preview follows after its hold, with the plan taken when its batch arrived.
    ASSERT_TRUE(test::waitUntil([&] { return intakes.size() == 2; }));
    EXPECT_EQ(intakes[1].files, QStringList{inBatch("IMG_2.jpg")});
    EXPECT_TRUE(intakes[1].plan);
    EXPECT_TRUE(vm->tasks().isEmpty());
    test::pumpFor(300);
    EXPECT_EQ(intakes.size(), 2) << "IMG_1.JPG beside its RAW reached the darkroom";
}

TEST_F(ConverterWatchTest, PreviewWhoseRawLandsDuringTheHoldIsDropped) {
    vm->setWatchModeRaw("darkroom");
    installIntake();
    vm->startWatching(watched.path(), false);
    arrive({"IMG_3.jpg"});
    ASSERT_TRUE(test::waitUntil([&] { return vm->heldPreviewCount() == 1; }));
    test::writeBytes(inBatch("IMG_3.CR3"), 100);
    ASSERT_TRUE(test::waitUntil([&] { return vm->heldPreviewCount() == 0 && !intakes.isEmpty(); }));
    test::pumpFor(200);
    ASSERT_EQ(intakes.size(), 1);
    EXPECT_EQ(intakes[0].files, QStringList{inBatch("IMG_3.CR3")});
}

// A preview held for its RAW when the watched folder goes (a card taken out) is not lost: it waits for the
// folder, and is handed over once it is back, after its hold.
TEST_F(ConverterWatchTest, APreviewHeldWhenTheFolderGoesIsHandedOverWhenItIsBack) {
    vm->setWatchModeRaw("darkroom");
    installIntake();
    const QString folder = watched.filePath("w"), away = folder + "-away";
    ASSERT_TRUE(QDir().mkpath(folder));
    vm->startWatching(folder, false);
    arrive({"IMG_5.jpg"}, folder);
    ASSERT_TRUE(test::waitUntil([&] { return vm->heldPreviewCount() == 1; }));
    ASSERT_TRUE(QDir().rename(folder, away));
    ASSERT_TRUE(test::waitUntil([&] { return vm->awaitedWatchFolder() == folder; }));
    EXPECT_EQ(vm->heldPreviewCount(), 0);

    ASSERT_TRUE(QDir().rename(away, folder));
    ASSERT_TRUE(test::waitUntil([&] { return !intakes.isEmpty(); })) << "the preview was lost";
    test::pumpFor(500);
    ASSERT_EQ(intakes.size(), 1);
    EXPECT_EQ(intakes[0].files, QStringList{inBatch("IMG_5.jpg")});
}

TEST_F(ConverterWatchTest, StoppingCancelsHeldPreviews) {
    vm->setWatchModeRaw("darkroom");
    installIntake();
    vm->startWatching(watched.path(), true);
    arrive({"IMG_4.jpg"});
    ASSERT_TRUE(test::waitUntil([&] { return vm->heldPreviewCount() == 1; }));
    vm->stopWatching();
    EXPECT_EQ(vm->heldPreviewCount(), 0);
    EXPECT_FALSE(vm->watchedFolderURL());
    EXPECT_TRUE(defaults.contains("watchFolderBookmark")) << "a plain stop keeps the watch resumable";
    test::pumpFor(700);
    EXPECT_TRUE(intakes.isEmpty());
    vm->stopWatchingAndForget();
    EXPECT_FALSE(defaults.contains("watchFolderBookmark"));
}

TEST_F(ConverterWatchTest, DarkroomModeRefusesToExportIntoTheWatchedFolder) {
    vm->setWatchModeRaw("darkroom");
    installIntake();
    vm->outputSettings().outputMode.set(OutputMode::custom(watched.path()));
    vm->startWatching(watched.path(), false);
    arrive({"neg.tif"});
    ASSERT_TRUE(test::waitUntil([&] { return !intakes.isEmpty(); }));
    EXPECT_FALSE(intakes[0].plan);
    EXPECT_TRUE(warning().startsWith("The output folder is inside the watched folder"));
}

TEST_F(ConverterWatchTest, FailedStartIsReportedAndNothingIsWatched) {
    vm->startWatching(watched.filePath("missing"), true);
    EXPECT_FALSE(vm->watchedFolderURL());
    EXPECT_EQ(warning(), "Couldn't watch this folder: it doesn't exist or can't be read");
    EXPECT_FALSE(defaults.contains("watchFolderBookmark"));

    // A refused switch changes nothing but the warning: the good folder stays watched and remembered.
    vm->startWatching(watched.path(), true);
    ASSERT_TRUE(vm->watchedFolderURL());
    const auto bookmark = defaults.dataValue("watchFolderBookmark");
    ASSERT_TRUE(bookmark);
    test::writeBytes(watched.filePath("plain.txt"), 1);
    // A folder without read rights too, where rights apply (not to root).
    QTemporaryDir locked;
    ASSERT_EQ(::chmod(QFile::encodeName(locked.path()).constData(), 0), 0);
    QStringList refusedFolders{watched.filePath("plain.txt"), watched.filePath("missing")};
    if (::geteuid() != 0) refusedFolders << locked.path();
    for (const QString& refused : refusedFolders) {
        SCOPED_TRACE(refused.toStdString());
        vm->setWatchWarning(std::nullopt);
        vm->startWatching(refused, true);
        settled();
        EXPECT_EQ(vm->watchedFolderURL(), QDir::cleanPath(watched.path()));
        EXPECT_EQ(warning(), "Couldn't watch this folder: it doesn't exist or can't be read");
        EXPECT_EQ(defaults.dataValue("watchFolderBookmark"), bookmark);
        EXPECT_EQ(SecurityScopedBookmark::accessCount(watched.path()), 1);
    }
    ::chmod(QFile::encodeName(locked.path()).constData(), 0700);
    arrive({"still.tif"});
    ASSERT_TRUE(test::waitUntil([&] { return vm->completedCount() == 1; }));
    EXPECT_EQ(queuedNames(), QStringList{"still.tif"});

    // A successful switch ends the old watch.
    QTemporaryDir other;
    vm->startWatching(other.path(), true);
    settled();
    EXPECT_EQ(vm->watchedFolderURL(), QDir::cleanPath(other.path()));
    EXPECT_EQ(SecurityScopedBookmark::accessCount(watched.path()), 0);
    vm->stopWatching();
}

// A view model of its own with watcher timings set by the case.
struct OwnWatchSetup {
    OwnWatchSetup() {
        LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
        env.defaults = &defaults;
        env.notifications = &center;
        env.watcherOptions.latency = 20ms;
        env.owedRecord.file = recordFile;
    }
    void storeRecord(const QByteArray& bytes) const { writeRecordFile(recordFile, bytes); }
    std::optional<QByteArray> storedRecord() const { return recordFileHolds(recordFile); }
    QTemporaryDir watched, settingsDir;
    UserDefaults defaults{settingsDir.filePath("defaults.conf")};
    const QString recordFile = settingsDir.filePath("watched-owed.json");
    test::RecordingCenter center;
    ConverterEnvironment env;
};

TEST(ConverterWatchLimit, FolderTreesBeyondTheWatchLimitAreReported) {
    OwnWatchSetup setup;
    setup.env.watcherOptions.folderLimit = 2;
    ConverterViewModel vm(setup.env);
    const QTemporaryDir& watched = setup.watched;
    QDir(watched.path()).mkpath("x/y");
    vm.startWatching(watched.path(), true);
    EXPECT_FALSE(vm.watchedFolderURL());
    EXPECT_EQ(vm.watchWarning(), "Couldn't watch this folder: it has more sub-folders than the system's file-watch limit allows");

    QDir(watched.filePath("x/y")).removeRecursively();
    vm.startWatching(watched.path(), true);
    ASSERT_TRUE(vm.watchedFolderURL());
    QDir(watched.path()).mkpath("p");
    QDir(watched.path()).mkpath("q");
    ASSERT_TRUE(test::waitUntil([&] { return vm.watchWarning()->startsWith("New sub-folders"); }));
    EXPECT_TRUE(vm.watchedFolderURL());
}

TEST(ConverterWatchStatus, FilesThatAreNotTakenAreNamed) {
    OwnWatchSetup setup;
    setup.env.watcherOptions.settleInterval = 40ms;
    setup.env.watcherOptions.settleChecks = 3;
    ConverterViewModel vm(setup.env);
    const QTemporaryDir& watched = setup.watched;
    vm.startWatching(watched.path(), false);
    ASSERT_TRUE(vm.watchedFolderURL());

    // Still empty at the check limit.
    test::writeBytes(watched.filePath("empty.tif"), 0);
    ASSERT_TRUE(test::waitUntil([&] { return vm.watchWarning().has_value(); }));
    EXPECT_EQ(vm.watchWarning(), "1 file(s) stayed empty and were not taken: empty.tif");
    EXPECT_TRUE(vm.tasks().isEmpty());

    // Still being checked when the watch stops: still being written, and its settling begun.
    vm.setWatchWarning(std::nullopt);
    const QString late = watched.filePath("late.png");
    ASSERT_TRUE(test::waitUntil([&] {
        QFile grown(late);
        EXPECT_TRUE(grown.open(QIODevice::Append));
        grown.write("x");
        grown.close();
        test::pumpFor(10);
        const QList<PhotoRecord> photos = vm.watchedPhotos().photosAt(absolutePathOf(watched.path()));
        return std::any_of(photos.cbegin(), photos.cend(), [](const PhotoRecord& p) { return p.known.name == "late.png"; });
    }));
    vm.stopWatching();
    EXPECT_EQ(vm.watchWarning(), "Watching stopped while 1 file(s) were still being written; they were not taken: late.png");
}

TEST_F(ConverterWatchTest, RestoreResumesAUsableBookmarkOnly) {
    const QString key = QStringLiteral("watchFolderBookmark");
    defaults.setData(key, *SecurityScopedBookmark::create(watched.path()));

    MacUpdateGate::shared().setBlocked(MacUpdateConfig{});
    vm->restoreWatchFolder();
    vm->startWatching(watched.path(), true);
    EXPECT_FALSE(vm->watchedFolderURL()) << "watching while a forced update blocks the application";
    MacUpdateGate::shared().setBlocked(std::nullopt);

    // The folder is looked for off this thread: watched once it is found.
    vm->restoreWatchFolder();
    EXPECT_TRUE(test::waitUntil([&] { return vm->watchedFolderURL() == QDir::cleanPath(watched.path()); }));
    vm->stopWatching();

    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash/files/w";
    ASSERT_TRUE(QDir().mkpath(trash));
    defaults.setData(key, *SecurityScopedBookmark::create(trash));
    vm->restoreWatchFolder();
    EXPECT_FALSE(vm->watchedFolderURL());
    EXPECT_FALSE(defaults.contains(key));
    QDir(trash).removeRecursively();
}

// What an earlier run was owed at the watched folder is taken when that folder's file system is watched, though
// files present when a watch starts are not; what another file system (card) is owed waits for it, kept in its
// record. The user's choice of another folder, or of none, forgets it.
TEST_F(ConverterWatchTest, PhotosOwedFromAnEarlierRunAreTakenFromTheirOwnCardOnly) {
    QDir(watched.path()).mkpath("DCIM");
    for (const char* name : {"owed.jpg", "DCIM/owed.tif", "present.jpg", "other.jpg"}) test::writeBytes(watched.filePath(name), 100);
    const QString card = fileSystemIdentity(watched.path());
    ASSERT_FALSE(card.isEmpty());
    const OwedPhotos stored{{card, namedOnly({"DCIM/owed.tif", "gone.jpg", "owed.jpg"})},
                                           {"uuid:0B0B-0B0B", namedOnly({"other.jpg"})}};
    storeRecord(encodeOwedPhotos(watched.path(), stored));

    vm->startWatching(watched.path(), true);
    ASSERT_TRUE(test::waitUntil([&] { return vm->completedCount() == 2; }));
    test::pumpFor(1500);
    EXPECT_EQ(queuedNames(), (QStringList{"owed.jpg", "owed.tif"}));
    const OwedPhotos left{{"uuid:0B0B-0B0B", namedOnly({"other.jpg"})}};
    EXPECT_EQ(decodeOwedPhotos(storedRecord().value_or(QByteArray()), watched.path()), left);

    // Watching it again, chosen again, keeps what the other card is owed; another folder chosen forgets it.
    vm->startWatching(watched.path(), true);
    settled();
    EXPECT_EQ(decodeOwedPhotos(storedRecord().value_or(QByteArray()), watched.path()), left);
    vm->startWatching(outputs.path(), true);
    settled();
    EXPECT_FALSE(storedRecord().has_value());
    storeRecord(encodeOwedPhotos(outputs.path(), left));
    vm->stopWatchingAndForget();
    settled();
    EXPECT_FALSE(storedRecord().has_value());
}

// Stop Watching forgets what the cards that are out are owed, and says how many photos that leaves unconverted,
// in the four languages.
TEST_F(ConverterWatchTest, StopWatchingSaysHowManyPhotosOfACardThatIsOutWereNotConverted) {
    const OwedPhotos owed{{"uuid:0B0B-0B0B", namedOnly({"DCIM/IMG_0001.JPG", "DCIM/IMG_0002.JPG", "IMG_0003.JPG"})}};
    const struct {
        LanguageManager::AppLocale locale;
        QString text;
    } cases[] = {
        {LanguageManager::AppLocale::en, "Watching stopped: 3 photo(s) of the card that is out were not converted"},
        {LanguageManager::AppLocale::zh, "已停止监视:拔出的存储卡上还有 3 张照片没有转换"},
        {LanguageManager::AppLocale::zhHant, "已停止監視:拔出的記憶卡上還有 3 張照片沒有轉換"},
        {LanguageManager::AppLocale::ja, "監視を停止しました:取り出されたカードの 3 枚の写真は変換されていません"},
    };
    for (const auto& c : cases) {
        storeRecord(encodeOwedPhotos(watched.path(), owed));
        vm->startWatching(watched.path(), true);
        settled();
        ASSERT_TRUE(vm->watchedFolderURL());
        vm->stopWatchingAndForget();
        LanguageManager::shared().setLocale(c.locale);
        EXPECT_EQ(warning(), c.text);
        LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
        // The record is removed on its own thread, a moment after the stop.
        EXPECT_TRUE(test::waitUntil([&] { return !storedRecord().has_value(); }));
    }
    // Nothing owed: nothing said.
    vm->setWatchWarning(std::nullopt);
    vm->startWatching(watched.path(), true);
    vm->stopWatchingAndForget();
    EXPECT_EQ(warning(), QString());
}

// A record of what is owed that can't be read is set aside when it is found, and the user told once, not read again
// at every start: the photos it named are lost to us but may be to the user. Another folder's stays for that
// folder. One that is no file of ours (a FIFO, past the bound) is set aside unread, and the start neither blocks on
// it nor takes it in whole.
TEST_F(ConverterWatchTest, AnOwedRecordThatCantBeReadIsSetAsideAndSaidWhenFound) {
    const QByteArray otherFolders = encodeOwedPhotos(outputs.path(), {{"uuid:1", namedOnly({"a.jpg"})}});
    const auto fifo = [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(recordFile).constData(), 0600), 0) << std::strerror(errno); };
    const QByteArray truncated = "{\"folder\": \"/media/card\", \"cards\": [";
    const struct {
        const char* name;
        std::function<void()> put;
        std::optional<QByteArray> held;  // what the file set aside holds, where it was a plain file
    } cases[] = {
        {"truncated", [&] { storeRecord(truncated); }, truncated},
        {"empty", [&] { storeRecord(""); }, QByteArray()},
        {"past the bound", [&] { storeRecord(QByteArray(qsizetype(kMaxOwedRecordFileBytes) + 1, '[')); }, std::nullopt},
        {"another shape", [&] { storeRecord("{\"cards\": []}"); }, QByteArray("{\"cards\": []}")},
        {"a list", [&] { storeRecord("[]"); }, QByteArray("[]")},
        {"a FIFO", fifo, std::nullopt},
    };
    const QDir data = QFileInfo(recordFile).dir();
    QStringList told;
    SetAsideNotice::setReporter([&](const QString& message) { told << message; });
    const auto stopTelling = qScopeGuard([] { SetAsideNotice::setReporter({}); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        told.clear();
        c.put();
        vm->startWatching(watched.path(), false);
        settled();
        EXPECT_TRUE(vm->watchedFolderURL());
        EXPECT_FALSE(QFileInfo::exists(recordFile) || QFileInfo(recordFile).isSymLink());
        const QStringList aside = data.entryList({"watched-owed.corrupt-*"}, QDir::Files | QDir::System);
        ASSERT_EQ(aside.size(), 1);
        const QString asidePath = data.filePath(aside[0]);
        if (c.held) {
            EXPECT_EQ(recordFileHolds(asidePath).value_or("none"), *c.held);
        }
        EXPECT_EQ(told, QStringList{SetAsideNotice::text(recordFile, asidePath)});
        vm->stopWatching();
        settled();
        QFile::remove(asidePath);
        // Said once: a later start finds nothing more to say.
        vm->startWatching(watched.path(), false);
        settled();
        EXPECT_EQ(told.size(), 1);
        vm->stopWatching();
        settled();
    }
    storeRecord(otherFolders);
    vm->startWatching(watched.path(), false);
    settled();
    EXPECT_EQ(storedRecord(), otherFolders);
    EXPECT_EQ(told.size(), 1);
}

// Another user's file at the record's name is none of ours, whatever it holds: it goes aside as it is, neither read
// nor written over, and the user is told.
TEST_F(ConverterWatchTest, AnOwedRecordOfAnotherUserIsSetAsideUnread) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's file needs a root test run";
    const QByteArray theirs = encodeOwedPhotos(outputs.path(), {{"uuid:1", namedOnly({"a.jpg"})}});
    storeRecord(theirs);
    ASSERT_EQ(::chown(QFile::encodeName(recordFile).constData(), 65534, 65534), 0) << std::strerror(errno);
    SetAsideNotice::setReporter([](const QString&) {});
    QStringList told;
    SetAsideNotice::setReporter([&](const QString& message) { told << message; });
    const auto stopTelling = qScopeGuard([] { SetAsideNotice::setReporter({}); });
    vm->startWatching(watched.path(), false);
    settled();
    EXPECT_TRUE(vm->watchedFolderURL());
    EXPECT_FALSE(QFileInfo::exists(recordFile));
    const QStringList aside = QDir(QFileInfo(recordFile).path()).entryList({"watched-owed.corrupt-*.json"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    const QString asidePath = QFileInfo(recordFile).dir().filePath(aside[0]);
    EXPECT_EQ(recordFileHolds(asidePath), theirs);
    EXPECT_EQ(QFileInfo(asidePath).ownerId(), 65534u);
    EXPECT_EQ(told, QStringList{SetAsideNotice::text(recordFile, asidePath)});
    vm->stopWatching();
    settled();
}

// A record written by hand with far more than a record holds (many photos of one card, or many cards) is read within
// its bounds, not refused whole: the newest are taken, and the watch's warning says how many were left out until it
// is dismissed.
TEST_F(ConverterWatchTest, AnOwedRecordBeyondItsBoundsKeepsItsNewestAndSaysWhatItLeftOut) {
    const auto named = [](int i) { return nlohmann::json{{"name", "IMG_" + std::to_string(i) + ".JPG"}, {"named", 1734000000000 + i}}; };
    nlohmann::json photos = nlohmann::json::array(), cards = nlohmann::json::array();
    for (int i = 0; i < 100'000; ++i) photos.push_back(named(i));
    for (int i = 0; i < 10'000; ++i) cards.push_back({{"card", "uuid:" + std::to_string(i)}, {"photos", {named(i)}}});
    const struct {
        const char* name;
        nlohmann::json cards;
        qsizetype keptCards, keptPhotos;
    } cases[] = {
        {"100,000 photos of one card", nlohmann::json::array({{{"card", "uuid:1"}, {"photos", photos}}}), 1, kMaxOwedPhotos},
        {"10,000 cards", cards, kMaxOwedCards, kMaxOwedCards},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray record = QByteArray::fromStdString(nlohmann::json{{"folder", watched.path().toStdString()}, {"cards", c.cards}}.dump());
        qsizetype leftOut = -1;
        const OwedPhotos owed = decodeOwedPhotos(record, watched.path(), nullptr, &leftOut);
        EXPECT_EQ(owed.size(), c.keptCards);
        qsizetype kept = 0;
        for (const QList<OwedPhoto>& list : owed) kept += list.size();
        EXPECT_EQ(kept, c.keptPhotos);
        const qsizetype all = c.keptCards == 1 ? 100'000 : 10'000;
        EXPECT_EQ(leftOut, all - c.keptPhotos);
        // The newest: the highest numbers, named last.
        for (const QList<OwedPhoto>& list : owed)
            for (const OwedPhoto& p : list) EXPECT_GE(p.namedMs, 1734000000000 + all - c.keptPhotos) << p.name.toStdString();

        storeRecord(record);
        vm->startWatching(watched.path(), false);
        settled();
        ASSERT_TRUE(vm->watchedFolderURL());
        EXPECT_TRUE(warning().contains("The record of photos owed by cards that are out held more than it can: the " +
                                       QString::number(all - c.keptPhotos) + " oldest were left out and won't be converted"))
            << warning().toStdString();
        vm->stopWatching();
        settled();
        vm->setWatchWarning(std::nullopt);
        EXPECT_EQ(warning(), QString());
    }
}

// A record of which one card's entry and one photo's can't be read keeps the rest: the photo that can be read still
// waits for its card, and the watch's warning says how many entries were left out until it is dismissed. The record
// written again holds what was kept, with nothing more to say.
TEST_F(ConverterWatchTest, AnOwedRecordWithEntriesThatCantBeReadKeepsTheRestAndSaysSo) {
    const nlohmann::json badPhoto{{"name", "bad.jpg"}, {"named", "soon"}};
    const nlohmann::json goodCard{{"card", "uuid:0B0B-0B0B"}, {"photos", nlohmann::json::array({"kept.jpg", badPhoto})}};
    const nlohmann::json badCard{{"card", 7}, {"photos", nlohmann::json::array({"lost.jpg"})}};
    const nlohmann::json record{{"folder", watched.path().toStdString()}, {"cards", nlohmann::json::array({goodCard, badCard})}};
    storeRecord(QByteArray::fromStdString(record.dump()));
    vm->startWatching(watched.path(), false);
    settled();
    ASSERT_TRUE(vm->watchedFolderURL());
    QStringList waiting;
    for (const PhotoRecord& p : vm->watchedPhotos().waitingForTheirCard(watched.path())) waiting << p.known.name;
    EXPECT_EQ(waiting, QStringList{"kept.jpg"});
    EXPECT_TRUE(warning().contains("2 entries of the record of photos owed by cards that are out can't be read: their photos "
                                   "won't be converted, the others still wait for their card"))
        << warning().toStdString();
    qsizetype unread = -1;
    bool unreadable = true;
    EXPECT_TRUE(test::waitUntil([&] {
        const OwedPhotos stored = decodeOwedPhotos(storedRecord().value_or(QByteArray()), watched.path(), &unreadable, nullptr, &unread);
        return stored.keys() == QStringList{"uuid:0B0B-0B0B"} && stored.value("uuid:0B0B-0B0B").size() == 1 &&
               stored.value("uuid:0B0B-0B0B")[0].name == "kept.jpg";
    }));
    EXPECT_EQ(unread, 0);
    EXPECT_FALSE(unreadable);
    vm->setWatchWarning(std::nullopt);
    EXPECT_EQ(warning(), QString());
    vm->stopWatching();
    settled();
}

// The stored record is our own, but read as outside input: only its folder's, only names inside the folder, and
// no more than its bounds.
TEST(WatchedFolderOwedPhotos, ARecordReadsOnlyAsItsFolderAndItsBoundsAllow) {
    const QString folder = "/media/card";
    const auto record = [](const nlohmann::json& j) { return QByteArray::fromStdString(j.dump()); };
    const auto entry = [](const nlohmann::json& card, const nlohmann::json& photos) {
        return nlohmann::json{{"card", card}, {"photos", photos}};
    };
    const nlohmann::json good = entry("uuid:1234-ABCD", {"IMG_0001.JPG", "DCIM/100/IMG_0002.JPG"});
    const OwedPhotos goodOwed{{"uuid:1234-ABCD", namedOnly({"IMG_0001.JPG", "DCIM/100/IMG_0002.JPG"})}};
    // Photos as this version writes them: what they held when seen, or when they were named.
    const std::string digest = "0123456789abcdef0123456789abcdef";
    const std::int64_t at = 1734000000'000000000;
    const auto seen = [&](const char* name) {
        return nlohmann::json{{"name", name}, {"size", 20000}, {"modified", at}, {"changed", at + 1}, {"digest", digest}};
    };
    const auto seenPhoto = [&](const char* name) {
        return OwedPhoto{.name = name, .size = 20000, .modifiedNs = at, .changedNs = at + 1,
                                        .digest = QString::fromStdString(digest)};
    };
    const auto withField = [&](nlohmann::json photo, const char* key, const nlohmann::json& value) {
        if (value.is_null()) photo.erase(key);
        else photo[key] = value;
        return photo;
    };
    const QString anonymous = "mount:vfat:fusefat:0:52#2";
    const nlohmann::json namedAt{{"name", "IMG_0004.JPG"}, {"named", 1734000000000}};
    nlohmann::json manyCards = nlohmann::json::array();
    for (int i = 0; i < kMaxOwedCards + 4; ++i) manyCards.push_back(entry("uuid:" + std::to_string(i), {"a.jpg"}));
    nlohmann::json manyPhotos = nlohmann::json::array();
    for (int i = 0; i < kMaxOwedPhotos + 10; ++i) manyPhotos.push_back("IMG_" + std::to_string(i) + ".JPG");
    struct Case {
        const char* name;
        QByteArray record;
        OwedPhotos owed;
        bool removed = false;  // read as unreadable: removed where it is stored
        qsizetype unread = 0;  // entries that can't be read (said where the rest can)
    };
    const Case cases[] = {
        {"its folder's", record({{"folder", "/media/card"}, {"cards", {good}}}), goodOwed, false},
        {"its folder written otherwise", record({{"folder", "/media//card/"}, {"cards", {good}}}), goodOwed},
        {"another folder's", record({{"folder", "/media/card2"}, {"cards", {good}}}), {}},
        {"no folder", record({{"cards", {good}}}), {}, true},
        {"a folder that is no text", record({{"folder", 7}, {"cards", {good}}}), {}, true},
        {"cards that are no list", record({{"folder", "/media/card"}, {"cards", good}}), {}, true},
        {"not JSON", "{\"folder\": \"/media/card\", \"cards\": [", {}, true},
        {"a list", record(nlohmann::json::array({good})), {}, true},
        {"empty", "", {}, true},
        {"far too large", QByteArray(9 << 20, ' ') + record({{"folder", "/media/card"}, {"cards", {good}}}), {}, true},
        {"entries that are not one, beside one that is",
         record({{"folder", "/media/card"},
                 {"cards", {7, "card", entry(7, {"a.jpg"}), entry("", {"a.jpg"}), entry(std::string(600, 'u'), {"a.jpg"}),
                            nlohmann::json{{"card", "uuid:9"}}, entry("uuid:9", "a.jpg"), good, entry("uuid:1234-ABCD", {"again.jpg"})}}}),
         goodOwed, false, 8},
        {"names leaving the folder or not names",
         record({{"folder", "/media/card"},
                 {"cards", {entry("uuid:1", {"/etc/passwd", "../x.jpg", "a/../../x.jpg", "./a.jpg", "a//b.jpg", "a/", "", 7,
                                             std::string("a\0b.jpg", 7), std::string(1100, 'n'), "kept.jpg"})}}}),
         {{"uuid:1", namedOnly({"kept.jpg"})}}, false, 10},
        {"a card with no name left", record({{"folder", "/media/card"}, {"cards", {entry("uuid:1", {"../x.jpg"})}}}), {}, true, 1},
        {"photos known by what they held or when they were named, or by name alone, and when they were owed",
         record({{"folder", "/media/card"},
                 {"cards", {entry(anonymous.toStdString(), {seen("IMG_0003.JPG"), namedAt, "IMG_0005.JPG", seen("IMG_0003.JPG")}),
                            entry("uuid:1", {withField(namedAt, "owed", 1734000000500), withField(seen("b.jpg"), "owed", "soon"),
                                             withField(seen("c.jpg"), "owed", -3)})}}}),
         {{anonymous, {seenPhoto("IMG_0003.JPG"), {.name = "IMG_0004.JPG", .namedMs = 1734000000000}, {.name = "IMG_0005.JPG"}}},
          {"uuid:1", {{.name = "IMG_0004.JPG", .namedMs = 1734000000000, .owedMs = 1734000000500}, seenPhoto("b.jpg"), seenPhoto("c.jpg")}}}},
        {"one named alone with the moment its card left",
         record({{"folder", "/media/card"}, {"cards", {entry(anonymous.toStdString(), nlohmann::json::array({withField(namedAt, "lost", 1734000001000)}))}}}),
         {{anonymous, {{.name = "IMG_0004.JPG", .namedMs = 1734000000000, .lostMs = 1734000001000}}}}},
        {"what they held told in part or not as written",
         record({{"folder", "/media/card"},
                 {"cards", {entry("uuid:1", {withField(seen("a.jpg"), "digest", "0123456789ABCDEF0123456789ABCDEF"),
                                             withField(seen("a.jpg"), "digest", "0123"), withField(seen("a.jpg"), "digest", 7),
                                             withField(seen("a.jpg"), "size", 0), withField(seen("a.jpg"), "size", -20000),
                                             withField(seen("a.jpg"), "size", "20000"), withField(seen("a.jpg"), "size", nullptr),
                                             withField(seen("a.jpg"), "modified", nullptr), withField(seen("a.jpg"), "changed", 1.5),
                                             withField(seen("a.jpg"), "changed", std::uint64_t(1) << 63),
                                             withField(seen("a.jpg"), "name", 7), withField(seen("a.jpg"), "name", nullptr),
                                             withField(namedAt, "named", 0), withField(namedAt, "named", -1),
                                             withField(namedAt, "named", "soon"), withField(namedAt, "lost", 0),
                                             withField(namedAt, "lost", "later"), withField(namedAt, "newest", "later"),
                                             withField(namedAt, "newest", 1.5), withField(namedAt, "offset", "behind"),
                                             withField(namedAt, "offset", std::uint64_t(1) << 63),
                                             withField(namedAt, "named", INT64_MAX), withField(namedAt, "lost", INT64_MAX),
                                             withField(namedAt, "newest", INT64_MIN), seen("kept.jpg")})}}}),
         {{"uuid:1", {seenPhoto("kept.jpg")}}}, false, 24},
        {"one named alone with its card's own times then, its clock's offset known or not",
         record({{"folder", "/media/card"},
                 {"cards", {entry(anonymous.toStdString(), {withField(withField(namedAt, "newest", 1733990000000), "offset", -3600000),
                                                            nlohmann::json{{"name", "IMG_0005.JPG"}, {"named", 1734000000000},
                                                                           {"newest", 1733990000000}, {"offset", nullptr}}})}}}),
         {{anonymous, {{.name = "IMG_0004.JPG", .namedMs = 1734000000000, .newestBesideMs = 1733990000000, .clockOffsetMs = -3600000},
                       {.name = "IMG_0005.JPG", .namedMs = 1734000000000, .newestBesideMs = 1733990000000, .clockOffsetMs = std::nullopt}}}}},
        {"one named alone with its card's clock farther off than any card's: not known",
         record({{"folder", "/media/card"},
                 {"cards", {entry(anonymous.toStdString(), {withField(namedAt, "offset", 1'000'000'000'000'000'000),
                                                            withField(withField(namedAt, "name", "IMG_0005.JPG"), "offset", -1'000'000'000'000'000'000),
                                                            withField(withField(namedAt, "name", "IMG_0006.JPG"), "offset", -86'400'000)})}}}),
         {{anonymous, {{.name = "IMG_0004.JPG", .namedMs = 1734000000000, .clockOffsetMs = std::nullopt},
                       {.name = "IMG_0005.JPG", .namedMs = 1734000000000, .clockOffsetMs = std::nullopt},
                       {.name = "IMG_0006.JPG", .namedMs = 1734000000000, .clockOffsetMs = -86'400'000}}}}},
        {"an earlier version's record of a card with no identity of its own",
         record({{"folder", "/media/card"}, {"cards", {entry(anonymous.toStdString(), {"IMG_0001.JPG"})}}}),
         {{anonymous, namedOnly({"IMG_0001.JPG"})}}},
        {"only an over-long name", record({{"folder", "/media/card"}, {"cards", {entry("uuid:1", {std::string(1100, 'n')})}}}), {}, true, 1},
        {"a name that isn't UTF-8, as its bytes, beside such bytes that aren't a name",
         record({{"folder", "/media/card"},
                 {"cards", {entry("uuid:1", {withField(withField(namedAt, "name", nullptr), "nameBytes", "RENJTS9iYWT/LkpQRw=="),
                                             withField(withField(namedAt, "name", nullptr), "nameBytes", 7),
                                             withField(withField(namedAt, "name", nullptr), "nameBytes", "RENJTS9*"),
                                             withField(withField(namedAt, "name", nullptr), "nameBytes", "Li4veC5qcGc="),
                                             withField(withField(namedAt, "name", nullptr), "nameBytes", "YQBiLmpwZw=="),
                                             withField(namedAt, "nameBytes", "RENJTS9iYWT/LkpQRw==")})}}}),
         {{"uuid:1", {{.name = decodePath("DCIM/bad\xff.JPG"), .namedMs = 1734000000000}}}}, false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool unreadable = false;
        qsizetype unread = -1;
        EXPECT_EQ(decodeOwedPhotos(c.record, folder, &unreadable, nullptr, &unread), c.owed);
        EXPECT_EQ(unreadable, c.removed);
        EXPECT_EQ(unread, c.unread);
    }
    // A name that isn't UTF-8 reads back as the same bytes, and not as another name.
    const OwedPhotos raw{{"uuid:1", {seenPhoto("a.jpg"), {.name = decodePath("DCIM/bad\xff\xfe.JPG"), .namedMs = 1734000000000}}}};
    EXPECT_EQ(decodeOwedPhotos(encodeOwedPhotos(folder, raw), folder), raw);
    // A folder whose own path isn't text is that folder, never the one its U+FFFD spelling names.
    const QString rawFolder = decodePath("/media/caf\xe9"), twinFolder = QString::fromUtf8("/media/caf\xef\xbf\xbd");
    EXPECT_EQ(decodeOwedPhotos(encodeOwedPhotos(rawFolder, raw), rawFolder), raw);
    EXPECT_EQ(decodeOwedPhotos(encodeOwedPhotos(rawFolder, raw), twinFolder), OwedPhotos());
    EXPECT_EQ(decodeOwedPhotos(encodeOwedPhotos(twinFolder, raw), rawFolder), OwedPhotos());
    const OwedPhotos many =
        decodeOwedPhotos(record({{"folder", "/media/card"}, {"cards", manyCards}}), folder);
    EXPECT_EQ(many.size(), kMaxOwedCards);
    const OwedPhotos long_ =
        decodeOwedPhotos(record({{"folder", "/media/card"}, {"cards", {entry("uuid:1", manyPhotos)}}}), folder);
    EXPECT_EQ(long_.value("uuid:1").size(), kMaxOwedPhotos);

    // What is written reads back as it was, within the same bounds.
    EXPECT_EQ(decodeOwedPhotos(encodeOwedPhotos(folder, goodOwed), folder), goodOwed);
    const OwedPhotos known{
        {anonymous, {seenPhoto("IMG_0003.JPG"), {.name = "IMG_0004.JPG", .namedMs = 1734000000000, .lostMs = 1734000001000},
                     {.name = "IMG_0005.JPG", .namedMs = 1734000000000, .newestBesideMs = 1733990000000, .clockOffsetMs = std::nullopt},
                     {.name = "IMG_0006.JPG", .namedMs = 1734000000000, .newestBesideMs = 1733990000000, .clockOffsetMs = 9 * 3600000}}}};
    EXPECT_EQ(decodeOwedPhotos(encodeOwedPhotos(folder, known), folder), known);
    OwedPhotos tooMuch;
    for (int i = 0; i < kMaxOwedCards + 4; ++i) tooMuch.insert("uuid:" + QString::number(i), namedOnly({"a.jpg", "../b.jpg"}));
    const OwedPhotos written = decodeOwedPhotos(encodeOwedPhotos(folder, tooMuch), folder);
    EXPECT_EQ(written.size(), kMaxOwedCards);
    for (const auto& photos : written) EXPECT_EQ(photos, namedOnly({"a.jpg"}));
    // Names as long as names may be, with what they held, as many as a record takes: written as a value a settings
    // file keeps whole.
    OwedPhotos longNames;
    for (int i = 0; i < kMaxOwedPhotos; ++i) {
        OwedPhoto photo = seenPhoto("");
        photo.name = QString::number(i) + QString(250, u'n');
        longNames["uuid:1"].append(photo);
    }
    const QByteArray encoded = encodeOwedPhotos(folder, longNames);
    EXPECT_LT(encoded.size(), 300 * 1024);
    const QList<OwedPhoto> kept = decodeOwedPhotos(encoded, folder).value("uuid:1");
    ASSERT_FALSE(kept.isEmpty());
    EXPECT_EQ(kept, longNames.value("uuid:1").mid(0, kept.size()));
}

// A full record keeps the photos owed last: the oldest card's are left out first, its oldest first, whatever the
// cards are called and whichever the bound is, and the photos left out are counted.
TEST(WatchedFolderOwedPhotos, AFullRecordKeepsTheNewestPhotosAndCountsWhatItLeavesOut) {
    const QString folder = "/media/card";
    const std::int64_t day = 86'400'000, start = 1734000000000;
    // `count` photos, owed one a millisecond from `from` on, named at length `nameLength` or less.
    const auto photos = [](int count, std::int64_t from, int nameLength) {
        QList<OwedPhoto> list;
        for (int i = 0; i < count; ++i) {
            const QString name = QString("%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
            list.append({.name = QString(std::max<qsizetype>(0, nameLength - name.size()), u'n') + name, .owedMs = from + i});
        }
        return list;
    };
    struct Case {
        const char* name;
        OwedPhotos owed;
        QStringList whole;      // cards kept whole
        QString cut;            // the card of which only the newest are kept
        qsizetype leftOut = 0;  // of that card, its oldest
    };
    OwedPhotos byCount{{"uuid:B", photos(kMaxOwedPhotos - 10, start, 0)}, {"uuid:A", photos(10, start + day, 0)},
                                      {"uuid:C", photos(5, start + 2 * day, 0)}};
    OwedPhotos byBytes{{"uuid:Z", photos(200, start + day, 1000)}, {"uuid:A", photos(200, start, 1000)}};
    OwedPhotos byCards;
    for (int i = 0; i < kMaxOwedCards + 2; ++i) byCards.insert("uuid:" + QString::number(100 - i), photos(1, start + i * day, 0));
    // An earlier version's photos, of no time, are older than any.
    OwedPhotos untimed{{"uuid:A", photos(kMaxOwedPhotos, start, 0)}, {"uuid:Old", namedOnly({"IMG_0001.JPG"})}};
    const Case cases[] = {
        {"more photos than a record holds", byCount, {"uuid:A", "uuid:C"}, "uuid:B", 5},
        {"more bytes than a record holds", byBytes, {"uuid:Z"}, "uuid:A", -1},
        {"photos of no time", untimed, {"uuid:A"}, "uuid:Old", 1},
        {"room for all", {{"uuid:A", photos(3, start, 0)}, {"uuid:B", photos(2, start + day, 0)}}, {"uuid:A", "uuid:B"}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qsizetype leftOut = -1;
        const QByteArray encoded = encodeOwedPhotos(folder, c.owed, &leftOut);
        EXPECT_LE(encoded.size(), 300 * 1024);
        const OwedPhotos kept = decodeOwedPhotos(encoded, folder);
        for (const QString& card : c.whole) EXPECT_EQ(kept.value(card), c.owed.value(card)) << card.toStdString();
        qsizetype counted = 0;
        for (const auto& list : kept) counted += list.size();
        qsizetype all = 0;
        for (const auto& list : c.owed) all += list.size();
        EXPECT_EQ(leftOut, all - counted);
        if (!c.cut.isEmpty()) {
            const QList<OwedPhoto> was = c.owed.value(c.cut);
            const QList<OwedPhoto> left = kept.value(c.cut);
            ASSERT_LT(left.size(), was.size());
            if (c.leftOut >= 0) {
                EXPECT_EQ(was.size() - left.size(), c.leftOut);
            }
            EXPECT_EQ(left, was.mid(was.size() - left.size())) << "not its newest";
        }
        QStringList cards = kept.keys(), expected = c.whole;
        if (!c.cut.isEmpty() && kept.contains(c.cut)) expected << c.cut;
        cards.sort();
        expected.sort();
        EXPECT_EQ(cards, expected);
    }
    // Cards owed one a day: those of the first two days are left out.
    qsizetype leftOut = -1;
    const OwedPhotos kept = decodeOwedPhotos(encodeOwedPhotos(folder, byCards, &leftOut), folder);
    EXPECT_EQ(kept.size(), kMaxOwedCards);
    EXPECT_FALSE(kept.contains("uuid:100") || kept.contains("uuid:99"));
    EXPECT_EQ(leftOut, 2);

    // A record written by hand over its bounds, its oldest cards first: the newest are read, wherever they are.
    nlohmann::json cards = nlohmann::json::array();
    for (int i = 0; i < kMaxOwedCards + 2; ++i)
        cards.push_back({{"card", "uuid:" + std::to_string(i)}, {"photos", {{{"name", "a.jpg"}, {"owed", start + i * day}}}}});
    nlohmann::json manyPhotos = nlohmann::json::array();
    for (int i = 0; i < kMaxOwedPhotos + 5; ++i) manyPhotos.push_back({{"name", std::to_string(i) + ".JPG"}, {"owed", start + i}});
    const OwedPhotos newestCards = decodeOwedPhotos(QByteArray::fromStdString(nlohmann::json{{"folder", folder.toStdString()}, {"cards", cards}}.dump()), folder);
    EXPECT_EQ(newestCards.size(), kMaxOwedCards);
    EXPECT_FALSE(newestCards.contains("uuid:0") || newestCards.contains("uuid:1")) << "the oldest cards kept";
    EXPECT_TRUE(newestCards.contains("uuid:" + QString::number(kMaxOwedCards + 1)));
    const QList<OwedPhoto> newestPhotos = decodeOwedPhotos(QByteArray::fromStdString(
        nlohmann::json{{"folder", folder.toStdString()}, {"cards", nlohmann::json::array({{{"card", "uuid:A"}, {"photos", manyPhotos}}})}}.dump()), folder).value("uuid:A");
    ASSERT_EQ(newestPhotos.size(), kMaxOwedPhotos);
    EXPECT_EQ(newestPhotos.front().name, "5.JPG") << "the oldest photos kept";
}

// A photo owed while the record is full is kept in it, in place of the oldest card's oldest, and the window says
// how many the record leaves out, beside what it says of the card going.
TEST_F(ConverterWatchTest, APhotoOwedWhileTheRecordIsFullIsKeptAndTheWindowSaysHowManyAreLeftOut) {
    const QString folder = watched.filePath("card"), away = folder + "-away";
    ASSERT_TRUE(QDir().mkpath(folder));
    const qint64 yesterday = QDateTime::currentMSecsSinceEpoch() - 86'400'000;
    OwedPhotos full;
    for (int i = 0; i < kMaxOwedPhotos; ++i)
        full["fsid:0"].append({.name = QString("%1.JPG").arg(i, 4, 10, QLatin1Char('0')), .owedMs = yesterday + i});
    storeRecord(encodeOwedPhotos(folder, full));
    vm->startWatching(folder, false);
    settled();
    ASSERT_TRUE(vm->watchedFolderURL());
    test::writeBytes(folder + "/IMG_9999.JPG", 100);
    ASSERT_TRUE(QDir().rename(folder, away));
    ASSERT_TRUE(test::waitUntil([&] { return vm->awaitedWatchFolder().has_value(); }));
    ASSERT_TRUE(test::waitUntil([&] { return warning().contains("the 1 oldest"); })) << warning().toStdString();
    EXPECT_TRUE(warning().startsWith("The watched folder")) << warning().toStdString();
    EXPECT_TRUE(warning().contains("when a folder is there again. More photos are owed")) << warning().toStdString();
    const OwedPhotos kept = decodeOwedPhotos(storedRecord().value_or(QByteArray()), folder);
    EXPECT_EQ(kept.value("fsid:0"), full.value("fsid:0").mid(1));
    const QList<OwedPhoto> owedNow = kept.value(fileSystemIdentity(watched.path()));
    ASSERT_EQ(owedNow.size(), 1);
    EXPECT_EQ(owedNow[0].name, "IMG_9999.JPG");
    // Dismissed, it is said again only when the count changes. Stop Watching counts what the record left out
    // among the photos not converted, and ends the note.
    vm->setWatchWarning(std::nullopt);
    EXPECT_EQ(vm->watchWarning(), std::nullopt);
    vm->stopWatchingAndForget();
    EXPECT_EQ(warning(), QString("Watching stopped: %1 photo(s) of the card that is out were not converted").arg(kMaxOwedPhotos + 1));
}

// An earlier version kept the record in the settings. Where there is no file it is read once, at a start or a
// restore, and put in the file; only once the file holds it does it leave the settings. A file that can't be
// written leaves it there, for the next start.
TEST(WatchedFolderOwedRecord, AnEarlierVersionsRecordInTheSettingsMovesToItsFile) {
    const struct {
        const char* name;
        bool restore;
        bool writable;
    } cases[] = {
        {"a start", false, true},
        {"a restore", true, true},
        {"a file that can't be written", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnWatchSetup setup;
        const QString folder = absolutePathOf(setup.watched.path());
        if (!c.writable) {
            // A file where its folder would be: nothing is made below it, whoever runs the test.
            test::writeBytes(setup.settingsDir.filePath("blocked"), 1);
            setup.env.owedRecord.file = setup.settingsDir.filePath("blocked/watched-owed.json");
        }
        const OwedPhotos owed{{"uuid:0B0B-0B0B", namedOnly({"DCIM/IMG_0001.JPG", "IMG_0002.JPG"})}};
        setup.defaults.setData("watchFolderOwedPhotos", encodeOwedPhotos(folder, owed));
        setup.defaults.setData("watchFolderBookmark", *SecurityScopedBookmark::create(folder));
        ConverterViewModel vm(setup.env);
        if (c.restore) vm.restoreWatchFolder();
        else vm.startWatching(folder, true);
        ASSERT_TRUE(test::waitUntil([&] { return vm.owedRecordSettled() && vm.watchedFolderURL() == folder; }));
        EXPECT_EQ(vm.watchedPhotos().waitingCount(folder), 2);
        EXPECT_EQ(setup.defaults.contains("watchFolderOwedPhotos"), !c.writable);
        if (c.writable) {
            EXPECT_EQ(decodeOwedPhotos(setup.storedRecord().value_or(""), folder), owed);
        }
        // A later change is kept in the file, never in the settings.
        vm.stopWatchingAndForget();
        ASSERT_TRUE(test::waitUntil([&] { return vm.owedRecordSettled(); }));
        EXPECT_FALSE(setup.defaults.contains("watchFolderOwedPhotos"));
        EXPECT_FALSE(setup.storedRecord());
    }
}

// A record that owes photos and can't be written (a full or broken data folder) is said on screen as the writes
// begin to fail, in the interface language, and once: dismissed, a further failed write doesn't say it again. Kept
// again, the note goes.
TEST(WatchedFolderOwedRecord, ARecordThatCantBeWrittenIsSaidOnce) {
    OwnWatchSetup setup;
    const QString folder = absolutePathOf(setup.watched.path());
    // A file where its folder would be: nothing is made below it, whoever runs the test.
    const QString blocker = setup.settingsDir.filePath("blocked");
    test::writeBytes(blocker, 1);
    const QString record = blocker + "/watched-owed.json";
    setup.env.owedRecord.file = record;
    const OwedPhotos owed{{"uuid:0B0B-0B0B", namedOnly({"DCIM/IMG_0001.JPG"})}};
    setup.defaults.setData("watchFolderOwedPhotos", encodeOwedPhotos(folder, owed));
    ConverterViewModel vm(setup.env);
    vm.startWatching(folder, true);
    ASSERT_TRUE(test::waitUntil([&] { return vm.owedRecordSettled() && vm.watchWarning().has_value(); }));
    const QString why = QString::fromLocal8Bit(std::strerror(ENOTDIR));
    const struct {
        LanguageManager::AppLocale locale;
        QString text;
    } cases[] = {
        {LanguageManager::AppLocale::en, QString("Photos owed by cards that are out can't be recorded in %1 (%2): if the app quits before "
                                                 "their card is back, they won't be converted").arg(record, why)},
        {LanguageManager::AppLocale::zh, QString("拔出的存储卡欠下的照片无法记录到 %1(%2):存储卡插回前若退出程序,它们不会被转换").arg(record, why)},
        {LanguageManager::AppLocale::zhHant, QString("拔出的記憶卡欠下的照片無法記錄到 %1(%2):記憶卡插回前若結束程式,它們不會被轉換").arg(record, why)},
        {LanguageManager::AppLocale::ja, QString("取り出されたカードの未変換の写真を %1 に記録できません(%2):カードが戻る前に終了すると変換されません").arg(record, why)},
    };
    for (const auto& c : cases) {
        LanguageManager::shared().setLocale(c.locale);
        EXPECT_TRUE(vm.watchWarning().value_or("").endsWith(c.text)) << vm.watchWarning().value_or("").toStdString();
    }
    const auto saysIt = [&] { return vm.watchWarning().value_or("").contains("can't be recorded"); };
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    vm.setWatchWarning(std::nullopt);
    vm.startWatching(folder, true);
    ASSERT_TRUE(test::waitUntil([&] { return vm.owedRecordSettled() && vm.watchedFolderURL() == folder; }));
    test::pumpFor(100);
    EXPECT_FALSE(saysIt()) << "said once";
    // Room again: the next record is kept, and nothing more is said.
    ASSERT_TRUE(QFile::remove(blocker));
    vm.startWatching(folder, true);
    ASSERT_TRUE(test::waitUntil([&] { return vm.owedRecordSettled() && recordFileHolds(record).has_value(); }));
    EXPECT_EQ(decodeOwedPhotos(*recordFileHolds(record), folder), owed);
    EXPECT_FALSE(saysIt());
}

// Each record is written on its own thread as soon as it is made, waiting for nothing of the window's thread: a cut
// right after a photo is handed over (the process killed) loses none of it. Here the window's thread turns no more
// once the record that names the last photo is made, as in a process cut then, and the file holds it all the same.
TEST(WatchedFolderOwedRecord, IsWrittenAsItIsMadeSoACutLosesNoPhoto) {
    OwnWatchSetup setup;
    test::Gate converting;
    setup.env.convertFile = [&converting](const ConversionJob&) -> std::int64_t {
        converting.wait();
        return 7;
    };
    const auto names = [](const OwedPhotos& owed) {
        QStringList all;
        for (const QList<OwedPhoto>& photos : owed)
            for (const OwedPhoto& p : photos) all << p.name;
        all.sort();
        return all;
    };
    // The record that names the last photo is handed back only once the window's thread has stopped turning.
    std::atomic<bool> makingWithTheLast = false;
    test::Gate windowHeld;
    setup.env.owedRecord.encode = [&](const QString& folder, const OwedPhotos& owed, qsizetype* dropped) {
        const QByteArray record = encodeOwedPhotos(folder, owed, dropped);
        if (names(owed).contains("IMG_0002.JPG")) {
            makingWithTheLast = true;
            windowHeld.wait();
        }
        return record;
    };
    const QString folder = absolutePathOf(setup.watched.path());
    ConverterViewModel vm(setup.env);
    const auto release = qScopeGuard([&] {
        windowHeld.open();
        converting.open();
    });
    vm.startWatching(folder, false);
    ASSERT_EQ(vm.watchedFolderURL(), folder);
    // The first photo is converting, and its record written, when the last comes.
    test::writeBytes(folder + "/IMG_0001.JPG", 100);
    ASSERT_TRUE(test::waitUntil([&] { return converting.arrived() == 1 && vm.owedRecordSettled(); }));
    test::writeBytes(folder + "/IMG_0002.JPG", 100);
    ASSERT_TRUE(test::waitUntil([&] { return makingWithTheLast.load(); }));
    windowHeld.open();
    const QStringList both{"IMG_0001.JPG", "IMG_0002.JPG"};
    QElapsedTimer held;
    held.start();
    while (names(decodeOwedPhotos(setup.storedRecord().value_or(""), folder)) != both && held.elapsed() < 10'000)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(names(decodeOwedPhotos(setup.storedRecord().value_or(""), folder)), both);
}

// The owed record is made and read on its own thread, never the window's: a full one takes tens of ms either way.
// So it is at a start that reads a stored one, as the photos it loads change, at a stop and a start at once (the
// start reads what the stop made), at a restore and as the view model goes at the quit; none of its photos is lost,
// and a record made before the stored one is removed is never stored after.
TEST(WatchedFolderOwedRecord, IsMadeAndReadOffTheWindowsThread) {
    OwnWatchSetup setup;
    QThread* const window = QThread::currentThread();
    std::atomic<int> made = 0, read = 0, onTheWindow = 0;
    setup.env.owedRecord.encode = [&](const QString& folder, const OwedPhotos& owed, qsizetype* dropped) {
        ++made;
        if (QThread::currentThread() == window) ++onTheWindow;
        return encodeOwedPhotos(folder, owed, dropped);
    };
    setup.env.owedRecord.decode = [&](const QByteArray& record, const QString& folder, bool* unreadable, qsizetype* leftOut, qsizetype* unread) {
        ++read;
        if (QThread::currentThread() == window) ++onTheWindow;
        return decodeOwedPhotos(record, folder, unreadable, leftOut, unread);
    };
    const QString folder = absolutePathOf(setup.watched.path());
    // A card that is out owes as many photos as a record holds.
    OwedPhotos full;
    for (int i = 0; i < kMaxOwedPhotos; ++i)
        full["uuid:0B0B-0B0B"].append({.name = QString("DCIM/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')), .owedMs = 1734000000000 + i});
    setup.storeRecord(encodeOwedPhotos(folder, full));
    const auto stored = [&] { return decodeOwedPhotos(setup.storedRecord().value_or(QByteArray()), folder); };
    {
        ConverterViewModel vm(setup.env);
        const auto watchedWhenSettled = [&] {
            return test::waitUntil([&] { return vm.owedRecordSettled() && vm.watchedFolderURL() == folder; });
        };
        vm.startWatching(folder, true);
        ASSERT_TRUE(watchedWhenSettled());
        EXPECT_EQ(vm.watchedPhotos().waitingCount(folder), kMaxOwedPhotos);
        vm.stopWatching();
        vm.startWatching(folder, true);
        ASSERT_TRUE(watchedWhenSettled());
        EXPECT_EQ(vm.watchedPhotos().waitingCount(folder), kMaxOwedPhotos);
        EXPECT_EQ(stored(), full);
        vm.stopWatching();
        vm.restoreWatchFolder();
        ASSERT_TRUE(watchedWhenSettled());
        EXPECT_EQ(vm.watchedPhotos().waitingCount(folder), kMaxOwedPhotos);
    }
    EXPECT_EQ(stored(), full);
    // Removed here (a restore finds its folder in the trash) while the stop's record is on its way: that record is
    // not stored after.
    {
        ConverterViewModel vm(setup.env);
        vm.startWatching(folder, true);
        ASSERT_TRUE(test::waitUntil([&] { return vm.owedRecordSettled() && vm.watchedFolderURL() == folder; }));
        vm.stopWatching();
        const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash/files/owed";
        ASSERT_TRUE(QDir().mkpath(trash));
        const auto cleanUp = qScopeGuard([&] { QDir(trash).removeRecursively(); });
        setup.defaults.setData("watchFolderBookmark", *SecurityScopedBookmark::create(trash));
        vm.restoreWatchFolder();
        ASSERT_TRUE(test::waitUntil([&] { return vm.owedRecordSettled(); }));
        EXPECT_FALSE(setup.storedRecord().has_value());
    }
    EXPECT_FALSE(setup.storedRecord().has_value());
    EXPECT_GE(read.load(), 3);
    EXPECT_GE(made.load(), 3);
    EXPECT_EQ(onTheWindow.load(), 0) << "the owed record was made or read on the window's thread";
}

// The quit's duties ask the owed record's thread for the clean end's writes (the kept listing's removal, the record's
// last write) and the quit waits for them within its bound: the record is whole after the quit, with a photo owed
// just before it that the watch hadn't heard of yet, even where that write is slow.
TEST(WatchedFolderQuit, TheOwedRecordIsWholeAfterTheQuit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            OwnWatchSetup setup;
            std::atomic<bool> quitting{false};
            setup.env.owedRecord.encode = [&](const QString& folder, const OwedPhotos& owed, qsizetype* dropped) {
                // A slow record: the quit has to wait for it.
                if (quitting) std::this_thread::sleep_for(50ms);
                return encodeOwedPhotos(folder, owed, dropped);
            };
            const QString folder = absolutePathOf(setup.watched.path());
            const QString held = QFileInfo(setup.recordFile).dir().filePath("watched-held");
            ConverterViewModel vm(setup.env);
            vm.startWatching(folder, false);
            const bool watching = test::waitUntil([&] { return vm.owedRecordSettled() && vm.watchedFolderURL() == folder; });
            const bool listed = test::waitUntil([&] { return QFileInfo::exists(held); });
            const_cast<PhotoRecords&>(vm.watchedPhotos()).oweNamed(folder, "uuid:0B0B-0B0B", {.name = "IMG_0001.JPG", .namedMs = 1734000000000});
            QTemporaryDir locks;
            SingleInstance instance(locks.path());
            const bool primary = instance.start({}) == SingleInstance::Role::primary;
            quitting = true;
            // A cut ends the process with this status. The bound's own cut is put off: this case looks at what the
            // quit left before it ends the process itself.
            ProgramEnd::startBound(3, 60s);
            ProgramQuit::begin(instance, 3);
            const OwedPhotos stored = decodeOwedPhotos(setup.storedRecord().value_or(""), folder);
            const bool whole = stored.value("uuid:0B0B-0B0B").size() == 1 && stored.value("uuid:0B0B-0B0B").front().name == "IMG_0001.JPG";
            std::fprintf(stderr, "watching %d, listed %d, primary %d, whole %d, listing left %d\n", watching, listed, primary, whole,
                         QFileInfo::exists(held));
            std::_Exit(watching && listed && primary && whole && !QFileInfo::exists(held) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The record's folder on a card that stops answering as the quit comes: the quit's duties return at once, leaving the
// window's thread free, and their writes are still under way on the card (the quit's wait for them runs out and it
// cuts, as it does for any write held on a drive); they end once the card answers.
TEST(WatchedFolderQuit, TheQuitsDutiesNeverHoldTheWindowOnTheRecordsDrive) {
    QTemporaryDir root;
    FatCard card(root.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    OwnWatchSetup setup;
    setup.env.owedRecord.file = card.mountPoint() + "/data/watched-owed.json";
    const QString folder = absolutePathOf(setup.watched.path());
    ConverterViewModel vm(setup.env);
    vm.startWatching(folder, false);
    ASSERT_TRUE(test::waitUntil([&] { return vm.owedRecordSettled() && vm.watchedFolderURL() == folder; }));
    const_cast<PhotoRecords&>(vm.watchedPhotos()).oweNamed(folder, "uuid:0B0B-0B0B", {.name = "IMG_0001.JPG", .namedMs = 1734000000000});
    EXPECT_TRUE(returnsWhileTheCardHangs(card, [] { doQuitDuties(); })) << "the window's thread waited for the card";
    EXPECT_TRUE(card.stopped());
    EXPECT_FALSE(waitForQuitDutiesWrites(0ms)) << "no write of the quit's is under way on the card";
    card.thaw();
    EXPECT_TRUE(waitForQuitDutiesWrites(10s));
}

// The data folder on a card that stops answering as Stop Watching comes: the stop returns at once, its kept listing's
// removal waiting on the record's thread, and a start asked at once after it waits on the card neither. Once the card
// answers, the folder is watched again, and a photo that landed while nothing watched isn't taken.
TEST(WatchedFolderOnACard, StopWatchingAndAStartAtOnceNeverWaitForTheDataFoldersDrive) {
    QTemporaryDir root;
    FatCard card(root.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    ASSERT_TRUE(QDir().mkpath(card.mountPoint() + "/data"));
    OwnWatchSetup setup;
    setup.env.owedRecord.file = card.mountPoint() + "/data/watched-owed.json";
    const QString folder = absolutePathOf(setup.watched.path());
    ConverterViewModel vm(setup.env);
    vm.startWatching(folder, false);
    ASSERT_TRUE(test::waitUntil([&] { return vm.owedRecordSettled() && vm.watchedFolderURL() == folder; }));
    EXPECT_TRUE(returnsWhileTheCardHangs(card, [&] {
        vm.stopWatching();
        test::writeBytes(setup.watched.filePath("between.jpg"), 100);
        vm.startWatching(folder, false);
    })) << "the window's thread waited for the data folder's card";
    EXPECT_TRUE(card.stopped());
    card.thaw();
    ASSERT_TRUE(test::waitUntil([&] { return vm.owedRecordSettled() && vm.watchedFolderURL() == folder; }));
    test::pumpFor(800);
    EXPECT_TRUE(vm.tasks().isEmpty()) << taskNames(vm).join(", ").toStdString();
}

// Stop Watching leaves its kept listing's removal to the record's thread, behind the records on their way there: a
// start asked at once after it writes its own listing, which the stop's late removal doesn't take, and reads none of
// the stopped watch's as a cut run's (a photo that landed while nothing watched is not taken).
TEST(WatchedFolderStop, AStartAtOnceKeepsItsListingThoughTheStopsRemovalComesLate) {
    OwnWatchSetup setup;
    test::Gate recordThread;
    std::atomic<bool> holdRecords{false};
    setup.env.owedRecord.encode = [&](const QString& folder, const OwedPhotos& owed, qsizetype* dropped) {
        if (holdRecords) recordThread.wait();
        return encodeOwedPhotos(folder, owed, dropped);
    };
    const QString folder = absolutePathOf(setup.watched.path());
    const QString held = QFileInfo(setup.recordFile).dir().filePath("watched-held");
    const auto listingHolds = [&](const QString& name) {
        const auto stamp = fileStampAt(setup.watched.filePath(name));
        const auto listing = HeldListing::decode(test::fileBytes(held));
        return stamp && listing && listing->folder == folder && listing->holds(HeldListing::printOf(name, *stamp, HeldListing::keepsInodes(folder)));
    };
    test::writeBytes(setup.watched.filePath("before.jpg"), 100);
    ConverterViewModel vm(setup.env);
    const auto release = qScopeGuard([&] { recordThread.open(); });
    vm.startWatching(folder, false);
    ASSERT_TRUE(test::waitUntil([&] { return vm.owedRecordSettled() && vm.watchedFolderURL() == folder; }));
    ASSERT_TRUE(test::waitUntil([&] { return listingHolds("before.jpg"); }));
    const QByteArray stopped = test::fileBytes(held);
    // A record on its way, held on the record's thread: the stop's removal waits behind it.
    holdRecords = true;
    const_cast<PhotoRecords&>(vm.watchedPhotos()).oweNamed(folder, "uuid:0B0B-0B0B", {.name = "IMG_0001.JPG", .namedMs = 1734000000000});
    ASSERT_TRUE(test::waitUntil([&] { return recordThread.arrived() > 0; }));
    vm.stopWatching();
    EXPECT_EQ(test::fileBytes(held), stopped) << "Stop Watching removed the listing on the window's thread";
    test::writeBytes(setup.watched.filePath("between.jpg"), 100);
    vm.startWatching(folder, false);
    recordThread.open();
    ASSERT_TRUE(test::waitUntil([&] { return vm.owedRecordSettled() && vm.watchedFolderURL() == folder; }));
    ASSERT_TRUE(test::waitUntil([&] { return listingHolds("between.jpg"); })) << "the new watch's listing isn't there";
    test::pumpFor(800);
    EXPECT_TRUE(listingHolds("between.jpg")) << "the stop's removal took the new watch's listing";
    EXPECT_TRUE(vm.tasks().isEmpty()) << taskNames(vm).join(", ").toStdString();
}

// An earlier version recorded photos by name alone: one owed by a card with no identity of its own can't be told
// from another card's photo of that name, so it is never taken, but it is not lost either: it stays in the record
// and counts among the photos Stop Watching says weren't converted.
TEST_F(ConverterWatchTest, AnEarlierVersionsPhotosOfACardWithoutAnIdentityStayOwedAndAreCounted) {
    test::writeBytes(watched.filePath("IMG_0001.JPG"), 100);
    const std::string anonymous = "mount:vfat:/dev/sdb1:8:17";
    const nlohmann::json earlier{{"folder", watched.path().toStdString()},
                                 {"cards", {{{"card", anonymous}, {"photos", {"IMG_0001.JPG", "DCIM/IMG_0002.JPG"}}},
                                            {{"card", "uuid:0B0B-0B0B"}, {"photos", {"IMG_0003.JPG"}}}}}};
    storeRecord(QByteArray::fromStdString(earlier.dump()));
    vm->startWatching(watched.path(), true);
    settled();
    ASSERT_TRUE(vm->watchedFolderURL());
    test::pumpFor(800);
    EXPECT_TRUE(vm->tasks().isEmpty());
    const OwedPhotos stored = decodeOwedPhotos(storedRecord().value_or(QByteArray()), watched.path());
    EXPECT_EQ(stored.value(QString::fromStdString(anonymous)), namedOnly({"DCIM/IMG_0002.JPG", "IMG_0001.JPG"}));
    vm->stopWatchingAndForget();
    EXPECT_EQ(warning(), "Watching stopped: 3 photo(s) of the card that is out were not converted");
}

// A photo renamed or moved within the watched folder is that photo: after its output is written, or before it has
// settled, it is converted once, and its output keeps the name it was written under.
TEST_F(ConverterWatchTest, APhotoRenamedOrMovedWithinTheFolderIsConvertedOnce) {
    const struct {
        const char* from;
        const char* to;
        bool afterItsOutput;
        const char* output;  // its name, less the format's extension
    } cases[] = {
        {"a.jpg", "b.jpg", true, "a"},
        {"c.jpg", "sub/c.jpg", true, "c"},
        {"d.jpg", "e.jpg", false, "e"},
    };
    QDir().mkpath(watched.filePath("sub"));
    vm->startWatching(watched.path(), false);
    ASSERT_TRUE(vm->watchedFolderURL());
    QStringList outputsWritten;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.to) + (c.afterItsOutput ? " after its output" : " before it settled"));
        const int before = vm->completedCount();
        test::writeBytes(watched.filePath(c.from), 100);
        if (c.afterItsOutput) {
            ASSERT_TRUE(test::waitUntil([&] { return vm->completedCount() == before + 1; }));
        }
        ASSERT_TRUE(QFile::rename(watched.filePath(c.from), watched.filePath(c.to)));
        ASSERT_TRUE(test::waitUntil([&] { return vm->completedCount() == before + 1; }));
        test::pumpFor(1000);
        EXPECT_EQ(vm->completedCount(), before + 1);
        outputsWritten << c.output;
        QStringList names;
        for (const QFileInfo& f : QDir(outputs.path()).entryInfoList(QDir::Files)) names << f.completeBaseName();
        names.sort();
        EXPECT_EQ(names, outputsWritten);
    }
}

// A photo there before the watch began is none of what it brings, whatever touches it later without changing what
// it holds: a change of mode, a hard link, a rename of its folder.
TEST_F(ConverterWatchTest, APhotoThereBeforeTheWatchIsNotTakenForAChangeOfItsModeLinksOrFolder) {
    QDir().mkpath(watched.filePath("roll"));
    for (const char* name : {"a.jpg", "b.jpg", "roll/c.jpg", "roll/d.jpg"}) test::writeBytes(watched.filePath(name), 100);
    vm->startWatching(watched.path(), false);
    ASSERT_TRUE(vm->watchedFolderURL());
    test::pumpFor(800);
    ASSERT_EQ(::chmod(QFile::encodeName(watched.filePath("a.jpg")).constData(), 0640), 0);
    ASSERT_EQ(::link(QFile::encodeName(watched.filePath("b.jpg")).constData(), QFile::encodeName(watched.filePath("b-link.jpg")).constData()), 0);
    ASSERT_TRUE(QFile::rename(watched.filePath("roll"), watched.filePath("roll-2")));
    // Heard after those, so all of them were looked at by then.
    test::pumpFor(300);
    test::writeBytes(watched.filePath("new.jpg"), 100);
    ASSERT_TRUE(test::waitUntil([&] { return !vm->tasks().isEmpty(); }));
    test::pumpFor(1500);
    QStringList taken;
    for (const ConversionTask& t : vm->tasks()) taken << QFileInfo(t.sourceURL).fileName();
    EXPECT_EQ(taken, QStringList{"new.jpg"});
}

// What the watched folder holds is kept beside the owed record while it is watched, and goes at a clean end. A start
// that finds it (the run before was cut) takes what came while no one heard it, and neither what was there when
// that run began nor what it converted; after a quit or Stop Watching, a file there as the watch starts is not taken.
TEST_F(ConverterWatchTest, AStartAfterACutRunTakesWhatCameWhileNoOneHeard) {
    const QString held = settingsDir.filePath("watched-held"), aside = settingsDir.filePath("held-aside");
    // A watched folder whose path isn't text, holding photos whose names aren't text, beside the folder its U+FFFD
    // spelling names: listed and kept by their bytes.
    const QByteArray plain = watched.path().toUtf8(), raw = plain + "/w\xe9", twin = plain + "/w\xef\xbf\xbd";
    for (const QByteArray& folder : {raw, twin}) ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    const auto cleanup = qScopeGuard([&] { std::filesystem::remove_all(raw.toStdString()); });
    const auto put = [](const QByteArray& path) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, QByteArray(100, 'x').constData(), 100), 100);
        ::close(fd);
    };
    for (const QByteArray& folder : {plain, raw, twin}) ASSERT_NO_FATAL_FAILURE(put(folder + "/before.jpg"));
    const struct {
        const char* end;
        bool cut;
        bool stop;
        QByteArray folder;
        QByteArray mark;  // in the names of the photos that land
    } cases[] = {{"killed", true, false, plain, "-"},
                 {"quit", false, false, plain, "-"},
                 {"Stop Watching", false, true, plain, "-"},
                 {"killed, in a folder and under names that aren't text", true, false, raw, "\xe9"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end);
        const QByteArray landed = "landed" + c.mark + c.end + ".jpg", unheard = "unheard" + c.mark + c.end + ".jpg";
        startAgain();
        vm->startWatching(decodePath(c.folder), false);
        ASSERT_TRUE(vm->watchedFolderURL());
        ASSERT_NO_FATAL_FAILURE(put(c.folder + '/' + landed));
        ASSERT_TRUE(test::waitUntil([&] { return vm->completedCount() == 1; }));
        settled();
        ASSERT_NO_FATAL_FAILURE(listingHolds(landed, c.folder));
        if (c.stop) {
            vm->stopWatching();
            settled();
            EXPECT_FALSE(QFile::exists(held)) << "Stop Watching left what the folder held";
        }
        // A cut leaves the file as it was; the process's own end would remove it.
        QFile::remove(aside);
        if (c.cut) {
            ASSERT_TRUE(QFile::copy(held, aside));
        }
        vm.reset();
        EXPECT_FALSE(QFile::exists(held));
        if (c.cut) {
            ASSERT_TRUE(QFile::rename(aside, held));
        }
        ASSERT_NO_FATAL_FAILURE(put(c.folder + '/' + unheard));
        if (c.folder == raw) {
            ASSERT_NO_FATAL_FAILURE(put(twin + '/' + unheard));
        }
        startAgain();
        vm->startWatching(decodePath(c.folder), false);
        ASSERT_TRUE(vm->watchedFolderURL());
        if (c.cut) {
            ASSERT_TRUE(test::waitUntil([&] { return vm->completedCount() == 1; })) << queuedNames().join(", ").toStdString();
        } else {
            test::pumpFor(800);
        }
        QList<QByteArray> sources;
        for (const ConversionTask& t : vm->tasks()) sources << encodePath(t.sourceURL);
        EXPECT_EQ(sources, c.cut ? QList<QByteArray>{c.folder + '/' + unheard} : QList<QByteArray>{});
    }
}

// After a cut, what a start takes is what is new by what it is: a photo that was there, or was converted, and was
// since chmod'ed, hard-linked, renamed or moved with its folder while no one heard is none of it; a new one is.
TEST_F(ConverterWatchTest, AStartAfterACutTakesOnlyWhatIsNewNotWhatWasRenamedLinkedOrChmoded) {
    const QString held = settingsDir.filePath("watched-held"), aside = settingsDir.filePath("held-aside");
    for (const char* folder : {"roll", "other"}) QDir().mkpath(watched.filePath(folder));
    for (const char* name : {"roll/a.jpg", "roll/b.jpg", "other/c.jpg", "d.jpg"}) test::writeBytes(watched.filePath(name), 100);
    vm->startWatching(watched.path(), false);
    ASSERT_TRUE(vm->watchedFolderURL());
    test::writeBytes(watched.filePath("landed.jpg"), 100);
    ASSERT_TRUE(test::waitUntil([&] { return vm->completedCount() == 1; }));
    ASSERT_NO_FATAL_FAILURE(listingHolds("landed.jpg"));
    // Its listing as a kill leaves it: the process's own end would remove it.
    ASSERT_TRUE(QFile::copy(held, aside));
    vm.reset();
    ASSERT_TRUE(QFile::rename(aside, held));

    // While no one hears.
    for (const char* name : {"roll/a.jpg", "roll/b.jpg"}) {
        ASSERT_TRUE(QFile::setPermissions(watched.filePath(name), QFile::permissions(watched.filePath(name)) | QFile::WriteGroup));
    }
    ASSERT_EQ(::link(QFile::encodeName(watched.filePath("roll/a.jpg")), QFile::encodeName(watched.filePath("roll/a-link.jpg"))), 0);
    ASSERT_TRUE(QDir().rename(watched.filePath("other"), watched.filePath("other-renamed")));
    ASSERT_TRUE(QFile::rename(watched.filePath("d.jpg"), watched.filePath("roll/d-moved.jpg")));
    ASSERT_TRUE(QFile::rename(watched.filePath("landed.jpg"), watched.filePath("landed-renamed.jpg")));
    test::writeBytes(watched.filePath("new.jpg"), 100);

    startAgain();
    vm->startWatching(watched.path(), false);
    ASSERT_TRUE(vm->watchedFolderURL());
    ASSERT_TRUE(test::waitUntil([&] { return vm->completedCount() >= 1; }));
    test::pumpFor(800);
    EXPECT_EQ(queuedNames(), QStringList{"new.jpg"});
}

// A start after a cut whose listing doesn't read says so on screen, and takes what changed since the listing was
// last written (what came while no one heard), not what was there before.
TEST_F(ConverterWatchTest, AStartAfterACutWhoseListingDoesNotReadTakesWhatChangedSinceItsLastWrite) {
    // What other cases noted before is told first, and goes.
    SetAsideNotice::setReporter([](const QString&) {});
    QStringList told;
    SetAsideNotice::setReporter([&](const QString& message) { told << message; });
    const auto quiet = qScopeGuard([] { SetAsideNotice::setReporter({}); });
    const QString held = settingsDir.filePath("watched-held");
    test::writeBytes(watched.filePath("before.jpg"), 100);
    test::pumpFor(50);
    test::writeBytes(held, 30);
    test::pumpFor(50);
    test::writeBytes(watched.filePath("unheard.jpg"), 100);
    vm->startWatching(watched.path(), false);
    ASSERT_TRUE(vm->watchedFolderURL());
    ASSERT_TRUE(test::waitUntil([&] { return vm->completedCount() >= 1; }));
    test::pumpFor(500);
    EXPECT_EQ(queuedNames(), QStringList{"unheard.jpg"});
    ASSERT_EQ(told.size(), 1) << told.join('\n').toStdString();
    EXPECT_TRUE(told.front().contains(held)) << told.front().toStdString();
}

// The two events of a move heard in batches of their own, in either order, are one move: the photo at its new name
// (a second name linked to it, then its first unlinked; or moved out of the folder and back under another name) is
// converted once, and its output keeps its name.
TEST_F(ConverterWatchTest, APhotoMovedInTwoStepsWithinTheFolderIsConvertedOnce) {
    QTemporaryDir away;
    const struct {
        const char* what;
        const char* name;
        std::function<bool(const QString& from, const QString& to)> first, then;
    } cases[] = {
        {"its new name heard first", "a",
         [](const QString& from, const QString& to) { return ::link(QFile::encodeName(from), QFile::encodeName(to)) == 0; },
         [](const QString& from, const QString&) { return QFile::remove(from); }},
        {"its old name heard first", "c",
         [&](const QString& from, const QString&) { return QFile::rename(from, away.filePath("out.jpg")); },
         [&](const QString&, const QString& to) { return QFile::rename(away.filePath("out.jpg"), to); }},
    };
    vm->startWatching(watched.path(), false);
    ASSERT_TRUE(vm->watchedFolderURL());
    QStringList outputsWritten;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = vm->completedCount();
        const QString from = watched.filePath(QString(c.name) + ".jpg"), to = watched.filePath(QString(c.name) + "-moved.jpg");
        test::writeBytes(from, 100);
        ASSERT_TRUE(test::waitUntil([&] { return vm->completedCount() == before + 1; }));
        ASSERT_TRUE(c.first(from, to));
        // Past the events' gathering: the second step is heard in a batch of its own.
        test::pumpFor(300);
        ASSERT_TRUE(c.then(from, to));
        test::pumpFor(1000);
        EXPECT_EQ(vm->completedCount(), before + 1);
        outputsWritten << c.name;
        QStringList names;
        for (const QFileInfo& f : QDir(outputs.path()).entryInfoList(QDir::Files)) names << f.completeBaseName();
        names.sort();
        EXPECT_EQ(names, outputsWritten);
    }
}

// A folder watched into a folder of its own, each conversion held at the gate until it is opened: the names whose
// conversion began, in order.
struct HeldConversionsWatch : OwnWatchSetup {
    HeldConversionsWatch() {
        env.convertFile = [this](const ConversionJob& job) -> std::int64_t {
            {
                std::lock_guard lock(mutex);
                begunNames << QFileInfo(job.sourceURL).fileName();
            }
            converting.wait();
            return 7;
        };
        vm = std::make_unique<ConverterViewModel>(env);
        vm->outputSettings().outputMode.set(OutputMode::custom(outputs.path()));
        vm->startWatching(folder, false);
    }
    // A conversion still held lets the view model end.
    ~HeldConversionsWatch() { converting.open(); }
    QStringList begun() const {
        std::lock_guard lock(mutex);
        return begunNames;
    }
    QTemporaryDir outputs;
    test::Gate converting;
    const QString folder = absolutePathOf(watched.path());

private:
    // Before the view model: its conversions still running as it ends use them.
    mutable std::mutex mutex;
    QStringList begunNames;

public:
    std::unique_ptr<ConverterViewModel> vm;
};

// A photo renamed while its conversion still waits is not lost: its entry would read it at its old place, so it is
// taken at its new one.
TEST(ConverterWatchRename, APhotoRenamedBeforeItsConversionIsTakenAtItsNewPlace) {
    HeldConversionsWatch held;
    const QString& folder = held.folder;
    ConverterViewModel& vm = *held.vm;
    test::Gate& converting = held.converting;
    ASSERT_TRUE(vm.watchedFolderURL());
    const QStringList photos{"a.jpg", "b.jpg", "c.jpg"};
    for (const QString& name : photos) test::writeBytes(folder + "/" + name, 100);
    // What converts is held; what is listed behind it waits, handed over and listed, until it is let go.
    ASSERT_TRUE(test::waitUntil([&] { return converting.arrived() >= 1 && vm.tasks().size() == 3; }));
    test::pumpFor(200);
    QString waiting;
    const QStringList begun = held.begun();
    ASSERT_LT(begun.size(), 3);
    for (const QString& name : photos)
        if (!begun.contains(name)) waiting = name;
    ASSERT_TRUE(QFile::rename(folder + "/" + waiting, folder + "/renamed.jpg"));
    test::pumpFor(500);
    converting.open();
    ASSERT_TRUE(test::waitUntil([&] { return held.begun().contains("renamed.jpg"); }, 5000))
        << "the photo renamed before its conversion was never converted";
}

// Photos taken and not yet converted when a run is cut (one converting, one waiting behind it), their folder renamed
// while no one heard: the owed record names them at their old place, where they are no longer; they are converted
// at the next start where they are now.
TEST(ConverterWatchCut, PhotosOwedAtACutWhoseFolderWasRenamedWhileDownAreConvertedWhereTheyAreNow) {
    OwnWatchSetup setup;
    QTemporaryDir outputs;
    const QString folder = absolutePathOf(setup.watched.path());
    QDir().mkpath(folder + "/roll");
    test::Gate converting;
    setup.env.convertFile = [&](const ConversionJob&) -> std::int64_t {
        converting.wait();
        return 7;
    };
    auto vm = std::make_unique<ConverterViewModel>(setup.env);
    const auto release = qScopeGuard([&] { converting.open(); });
    vm->outputSettings().outputMode.set(OutputMode::custom(outputs.path()));
    vm->startWatching(folder, false);
    ASSERT_TRUE(vm->watchedFolderURL());
    test::writeBytes(folder + "/roll/a.jpg", 100);
    test::writeBytes(folder + "/roll/b.jpg", 101);
    ASSERT_TRUE(test::waitUntil([&] { return converting.arrived() >= 1 && vm->tasks().size() == 2; }));
    ASSERT_TRUE(test::waitUntil([&] { return vm->owedRecordSettled(); }));
    test::pumpFor(300);
    // What a kill leaves: the record and the listing as they are now.
    const QString held = setup.settingsDir.filePath("watched-held");
    QTemporaryDir aside;
    ASSERT_TRUE(QFile::copy(held, aside.filePath("held")));
    ASSERT_TRUE(QFile::copy(setup.recordFile, aside.filePath("owed")));
    converting.open();
    vm.reset();
    QFile::remove(held);
    QFile::remove(setup.recordFile);
    ASSERT_TRUE(QFile::copy(aside.filePath("held"), held));
    ASSERT_TRUE(QFile::copy(aside.filePath("owed"), setup.recordFile));
    ASSERT_TRUE(QDir().rename(folder + "/roll", folder + "/roll-renamed"));

    std::mutex mutex;
    QStringList converted;
    setup.env.convertFile = [&](const ConversionJob& job) -> std::int64_t {
        std::lock_guard lock(mutex);
        converted << QFileInfo(job.sourceURL).fileName();
        return 7;
    };
    vm = std::make_unique<ConverterViewModel>(setup.env);
    vm->outputSettings().outputMode.set(OutputMode::custom(outputs.path()));
    vm->startWatching(folder, false);
    // Watched once its record is read.
    ASSERT_TRUE(test::waitUntil([&] { return vm->watchedFolderURL().has_value(); }));
    EXPECT_TRUE(test::waitUntil([&] { return vm->completedCount() == 2; }, 5000)) << vm->completedCount() << " converted";
    test::pumpFor(500);
    std::lock_guard lock(mutex);
    converted.sort();
    EXPECT_EQ(converted, (QStringList{"a.jpg", "b.jpg"}));
}

// A photo renamed while it is being converted is that photo: converted once, under the name it was read at.
TEST(ConverterWatchRename, APhotoRenamedDuringItsConversionIsConvertedOnce) {
    HeldConversionsWatch held;
    const QString& folder = held.folder;
    ConverterViewModel& vm = *held.vm;
    test::Gate& converting = held.converting;
    ASSERT_TRUE(vm.watchedFolderURL());
    test::writeBytes(folder + "/d.jpg", 100);
    ASSERT_TRUE(test::waitUntil([&] { return converting.arrived() == 1; }));
    ASSERT_TRUE(QFile::rename(folder + "/d.jpg", folder + "/d_renamed.jpg"));
    // Past its settling at its new name.
    test::pumpFor(2000);
    converting.open();
    ASSERT_TRUE(test::waitUntil([&] { return vm.completedCount() >= 1 && !vm.isConverting(); }));
    test::pumpFor(2500);
    EXPECT_EQ(held.begun(), QStringList{"d.jpg"});
    EXPECT_EQ(vm.completedCount(), 1);
}

TEST_F(ConverterWatchTest, EnqueueStartsARunOnlyForNewFiles) {
    test::writeBytes(watched.filePath("a.png"), 10);
    vm->enqueueAndConvert({watched.filePath("a.png")});
    ASSERT_TRUE(test::waitUntil([&] { return vm->completedCount() == 1; }));
    bool started = false;
    QObject::connect(vm.get(), &ConverterViewModel::isConvertingChanged, [&] { started = true; });
    vm->enqueueAndConvert({watched.filePath("a.png")});
    ASSERT_TRUE(test::waitUntil([&] { return !vm->isAddingFiles(); }));
    EXPECT_FALSE(started);
}


// A file the watch delivers again that a run failed for what it holds is that file still: not listed again, not
// tried again, it stays failed. Rewritten, it is another: its entry is taken anew.
TEST_F(ConverterWatchTest, AFailedFileDeliveredAgainIsTriedAgainOnlyOnceItChanged) {
    std::atomic<int> attempts = 0;
    env_.convertFile = [&](const ConversionJob& job) {
        ++attempts;
        return convertFileWithImageWriter(job);
    };
    startAgain();
    const QString photo = watched.filePath("a.jpg");
    test::writeBytes(photo, QByteArray("not a photo at all"));
    const auto settled = [&] { return test::waitUntil([&] { return !vm->isAddingFiles() && !vm->isConverting(); }); };
    const auto status = [&] { return vm->tasks().value(0).status; };
    vm->enqueueAndConvert({photo});
    ASSERT_TRUE(test::waitUntil([&] { return status() == ConversionTask::Status::failed && !vm->isConverting(); }));
    ASSERT_EQ(attempts, 1);

    bool started = false;
    QObject::connect(vm.get(), &ConverterViewModel::isConvertingChanged, [&] { started = true; });
    vm->enqueueAndConvert({photo});
    ASSERT_TRUE(settled());
    EXPECT_FALSE(started);
    EXPECT_EQ(attempts, 1);
    ASSERT_EQ(vm->tasks().size(), 1);
    EXPECT_EQ(status(), ConversionTask::Status::failed);

    encodeImage(test::gradient8(32, 24), ImageFileType::jpeg, photo, {});
    vm->enqueueAndConvert({photo});
    ASSERT_TRUE(test::waitUntil([&] { return attempts == 2 && !vm->isConverting(); }));
    ASSERT_EQ(vm->tasks().size(), 1);
    EXPECT_EQ(status(), ConversionTask::Status::completed);
}

// ---- A watched folder that goes away ----------------------------------------------------------------------

// A view model watching `root/w`, with a quick check of the folder's path.
struct GoneFolderSetup : OwnWatchSetup {
    GoneFolderSetup() {
        env.watcherOptions.settleInterval = 60ms;
        env.watcherOptions.dedupeWindow = 5000ms;
        env.watcherOptions.folderCheckInterval = 100ms;
        env.convertFile = [](const ConversionJob&) -> std::int64_t { return 7; };
        QDir().mkpath(folder);
    }
    QString goneText() const {
        return "The watched folder " + folder + " is gone (deleted, moved away or its drive unplugged). Watching has "
                                                "stopped; it resumes when a folder is there again";
    }
    QTemporaryDir root;
    QString folder = root.path() + "/w";
};

// A file copied with its times kept (an old modification time).
void writeCopiedFile(const QString& path) {
    test::writeBytes(path, 50);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2001, 5, 1), QTime(12, 0)), QFileDevice::FileModificationTime));
}

// A folder arrives at the watched path already holding a file copied with its times kept (an old
// modification time): it was there before any watch could take hold there.
void arriveWithACopiedFile(const QString& folder) {
    const QString staging = folder + "-staging";
    ASSERT_TRUE(QDir().mkpath(staging));
    writeCopiedFile(staging + "/early.tif");
    ASSERT_TRUE(QDir().rename(staging, folder));
}

// The folder leaves its path, then a folder is there again: meanwhile the window says so and shows nothing as
// watched; then the new folder is watched, with what it held when it came.
void goesAwayAndComesBack(GoneFolderSetup& setup, const std::function<void()>& takeAway,
                          const std::function<void()>& bringBack) {
    ConverterViewModel vm(setup.env);
    vm.startWatching(setup.folder, true);
    ASSERT_EQ(vm.watchedFolderURL(), setup.folder);
    const auto bookmark = setup.defaults.dataValue("watchFolderBookmark");

    takeAway();
    ASSERT_TRUE(test::waitUntil([&] { return vm.watchWarning() == setup.goneText(); }))
        << vm.watchWarning().value_or("no warning").toStdString();
    EXPECT_FALSE(vm.watchedFolderURL()) << "shown as watched while the folder is gone";
    EXPECT_EQ(vm.awaitedWatchFolder(), setup.folder);
    EXPECT_EQ(SecurityScopedBookmark::accessCount(setup.folder), 0);
    EXPECT_EQ(setup.defaults.dataValue("watchFolderBookmark"), bookmark) << "the watch must survive a restart";

    bringBack();
    ASSERT_TRUE(test::waitUntil([&] { return vm.completedCount() == 1; }));
    EXPECT_EQ(vm.watchedFolderURL(), setup.folder);
    EXPECT_FALSE(vm.awaitedWatchFolder());
    EXPECT_FALSE(vm.watchWarning()) << vm.watchWarning()->toStdString();
    EXPECT_EQ(SecurityScopedBookmark::accessCount(setup.folder), 1);
    test::writeBytes(setup.folder + "/later.tif", 50);
    ASSERT_TRUE(test::waitUntil([&] { return vm.completedCount() == 2; }));
    test::pumpFor(200);
    QStringList taken;
    for (const ConversionTask& t : vm.tasks()) taken << t.sourceURL;
    EXPECT_EQ(taken, (QStringList{setup.folder + "/early.tif", setup.folder + "/later.tif"}));

    // The stored folder is the new one: the next launch watches it.
    vm.stopWatching();
    ConverterViewModel next(setup.env);
    next.restoreWatchFolder();
    EXPECT_TRUE(test::waitUntil([&] { return next.watchedFolderURL() == setup.folder; }));
}

TEST(ConverterWatchGone, RemovedOrRenamedFolderIsWaitedForAndWatchedAgain) {
    struct Case {
        const char* name;
        std::function<void(const QString& folder)> takeAway;
    };
    const Case cases[] = {
        {"removed", [](const QString& f) { ASSERT_TRUE(QDir(f).removeRecursively()); }},
        {"renamed away", [](const QString& f) { ASSERT_TRUE(QDir().rename(f, f + "-moved")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GoneFolderSetup setup;
        test::writeBytes(setup.folder + "/old.tif", 50);
        goesAwayAndComesBack(
            setup, [&] { c.takeAway(setup.folder); },
            [&] {
                // Written where the renamed folder went: no longer the watched path.
                if (QFileInfo::exists(setup.folder + "-moved")) test::writeBytes(setup.folder + "-moved/moved.tif", 50);
                arriveWithACopiedFile(setup.folder);
            });
    }
}

TEST(ConverterWatchGone, FolderOnAFileSystemThatIsUnmountedIsWatchedWhenMountedAgain) {
    {
        SCOPED_TRACE("a folder on the drive");
        GoneFolderSetup setup;
        const QString mountPoint = setup.root.path() + "/drive";
        QDir().mkpath(mountPoint);
        const auto mount = [&] {
            return ::mount("morv-test", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=4m") == 0;
        };
        if (!mount()) GTEST_SKIP() << "mounting is not permitted here: " << std::strerror(errno);
        setup.folder = mountPoint + "/w";
        QDir().mkpath(setup.folder);
        goesAwayAndComesBack(
            setup, [&] { ASSERT_EQ(::umount(QFile::encodeName(mountPoint).constData()), 0) << std::strerror(errno); },
            [&] {
                ASSERT_TRUE(mount());
                arriveWithACopiedFile(setup.folder);
            });
        ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
    }
    {
        // The drive's own mount point: unmounted, the empty folder under it stays at the path. The drive keeps
        // its files meanwhile and is written elsewhere (a card in the camera).
        SCOPED_TRACE("the drive's mount point");
        GoneFolderSetup setup;
        const QString drive = setup.root.path() + "/card";
        QDir().mkpath(drive);
        ASSERT_EQ(::mount("morv-test", QFile::encodeName(drive).constData(), "tmpfs", 0, "size=4m"), 0)
            << std::strerror(errno);
        const auto plugIn = [&] {
            ASSERT_EQ(::mount(QFile::encodeName(drive).constData(), QFile::encodeName(setup.folder).constData(),
                              nullptr, MS_BIND, nullptr),
                      0)
                << std::strerror(errno);
        };
        plugIn();
        goesAwayAndComesBack(
            setup, [&] { ASSERT_EQ(::umount(QFile::encodeName(setup.folder).constData()), 0) << std::strerror(errno); },
            [&] {
                writeCopiedFile(drive + "/early.tif");
                plugIn();
            });

        // Out at the next launch, in again later.
        ASSERT_EQ(::umount(QFile::encodeName(setup.folder).constData()), 0) << std::strerror(errno);
        ConverterViewModel vm(setup.env);
        vm.restoreWatchFolder();
        ASSERT_TRUE(test::waitUntil([&] { return vm.watchWarning() == setup.goneText(); }))
            << "the empty folder under the mount point taken for the drive";
        EXPECT_FALSE(vm.watchedFolderURL());
        plugIn();
        ASSERT_TRUE(test::waitUntil([&] { return vm.watchedFolderURL() == setup.folder; }));
        EXPECT_FALSE(vm.watchWarning());
        ::umount2(QFile::encodeName(setup.folder).constData(), MNT_DETACH);
        ::umount2(QFile::encodeName(drive).constData(), MNT_DETACH);
    }
}

TEST(ConverterWatchGone, RestartWatchesTheFolderAtTheStoredPath) {
    GoneFolderSetup setup;
    setup.defaults.setData("watchFolderBookmark", *SecurityScopedBookmark::create(setup.folder));

    // Made again while the application was closed (the old one kept elsewhere, so the new one is another
    // folder): the stored identity no longer matches, the path does.
    ASSERT_TRUE(QDir().rename(setup.folder, setup.folder + "-old"));
    ASSERT_TRUE(QDir().mkpath(setup.folder));
    {
        ConverterViewModel vm(setup.env);
        vm.restoreWatchFolder();
        EXPECT_TRUE(test::waitUntil([&] { return vm.watchedFolderURL() == setup.folder; }));
        EXPECT_FALSE(vm.watchWarning());
    }

    // Not there at launch (a drive not plugged in), or a file in its place: said so, kept, and watched once a
    // folder is there.
    for (const bool fileInItsPlace : {true, false}) {
        SCOPED_TRACE(fileInItsPlace ? "a file at the path" : "nothing at the path");
        ASSERT_TRUE(QDir(setup.folder).removeRecursively());
        if (fileInItsPlace) test::writeBytes(setup.folder, 10);
        ConverterViewModel vm(setup.env);
        vm.restoreWatchFolder();
        EXPECT_TRUE(test::waitUntil([&] { return vm.watchWarning() == setup.goneText(); }));
        EXPECT_FALSE(vm.watchedFolderURL());
        EXPECT_TRUE(setup.defaults.contains("watchFolderBookmark"));
        QFile::remove(setup.folder);
        ASSERT_TRUE(QDir().mkpath(setup.folder));
        ASSERT_TRUE(test::waitUntil([&] { return vm.watchedFolderURL() == setup.folder; }));
        EXPECT_FALSE(vm.watchWarning());
    }
    ConverterViewModel vm(setup.env);
    vm.restoreWatchFolder();
    ASSERT_TRUE(test::waitUntil([&] { return vm.watchedFolderURL() == setup.folder; }));

    // Stopping while it is gone stops the wait and its warning.
    ASSERT_TRUE(QDir(setup.folder).removeRecursively());
    ASSERT_TRUE(test::waitUntil([&] { return vm.awaitedWatchFolder().has_value(); }));
    vm.stopWatchingAndForget();
    EXPECT_FALSE(vm.awaitedWatchFolder());
    EXPECT_FALSE(vm.watchWarning());
    ASSERT_TRUE(QDir().mkpath(setup.folder));
    test::pumpFor(300);
    EXPECT_FALSE(vm.watchedFolderURL());
}

TEST(ConverterWatchGone, FolderBackWithMoreSubFoldersThanTheWatchLimitIsRefusedOnce) {
    GoneFolderSetup setup;
    setup.env.watcherOptions.folderLimit = 2;
    ConverterViewModel vm(setup.env);
    vm.startWatching(setup.folder, true);
    ASSERT_EQ(vm.watchedFolderURL(), setup.folder);
    ASSERT_TRUE(QDir().rename(setup.folder, setup.folder + "-away"));
    ASSERT_TRUE(test::waitUntil([&] { return vm.watchWarning() == setup.goneText(); }));

    const QString wide = setup.root.path() + "/wide";
    for (const char* sub : {"a", "b", "c"}) ASSERT_TRUE(QDir().mkpath(wide + "/" + sub));
    ASSERT_TRUE(QDir().rename(wide, setup.folder));
    const QString refused = "Couldn't watch this folder: it has more sub-folders than the system's file-watch limit allows";
    ASSERT_TRUE(test::waitUntil([&] { return vm.watchWarning() == refused; }))
        << vm.watchWarning().value_or("no warning").toStdString();
    EXPECT_FALSE(vm.watchedFolderURL());
    // Said once, not at every check of the path.
    vm.setWatchWarning(std::nullopt);
    test::pumpFor(400);
    EXPECT_FALSE(vm.watchWarning());

    // Another folder there, one that can be watched, is.
    ASSERT_TRUE(QDir().rename(setup.folder, wide));
    ASSERT_TRUE(QDir().rename(setup.folder + "-away", setup.folder));
    ASSERT_TRUE(test::waitUntil([&] { return vm.watchedFolderURL() == setup.folder; }));
    test::writeBytes(setup.folder + "/new.tif", 50);
    ASSERT_TRUE(test::waitUntil([&] { return vm.completedCount() == 1; }));
}

// ---- A file finished after it was taken -------------------------------------------------------------------

// A writer that stalls: each piece lands after the file has been taken and failed. The decoder refuses a file
// that does not end complete, as a real one refuses a truncated image.
TEST(ConverterWatchRetake, FileFinishedAfterAFailedTakeIsTakenAgainOncePerChange) {
    OwnWatchSetup setup;
    setup.env.watcherOptions.settleInterval = 60ms;
    setup.env.watcherOptions.dedupeWindow = 10000ms;
    std::atomic<int> attempts = 0;
    setup.env.convertFile = [&attempts](const ConversionJob& job) -> std::int64_t {
        ++attempts;
        QFile f(job.sourceURL);
        if (!f.open(QIODevice::ReadOnly) || !f.readAll().endsWith("END")) throw std::runtime_error("Cannot decode image data");
        return 7;
    };
    ConverterViewModel vm(setup.env);
    vm.startWatching(setup.watched.path(), false);
    const QString path = setup.watched.filePath("roll.tif");
    const auto append = [&](const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(bytes);
    };
    const auto statusIs = [&](ConversionTask::Status s) {
        return vm.tasks().size() == 1 && vm.tasks()[0].status == s;
    };

    append(QByteArray(100, 'a'));
    ASSERT_TRUE(test::waitUntil([&] { return statusIs(ConversionTask::Status::failed) && !vm.isConverting(); }));
    append(QByteArray(100, 'b'));  // still not complete: taken again, fails again
    ASSERT_TRUE(test::waitUntil([&] { return attempts == 2 && statusIs(ConversionTask::Status::failed) && !vm.isConverting(); }));
    append("END");
    ASSERT_TRUE(test::waitUntil([&] { return statusIs(ConversionTask::Status::completed); }));
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(vm.tasks()[0].originalSize, 203);

    // A completed file changed inside the window is another file at that path: taken at once, as an entry of its
    // own. Announced again unchanged (opened for writing and closed), it is not.
    append("more");
    ASSERT_TRUE(test::waitUntil([&] { return attempts == 4 && vm.tasks().size() == 2 && !vm.isConverting(); }));
    append("");
    test::pumpFor(500);
    EXPECT_EQ(attempts, 4);
    EXPECT_EQ(vm.tasks().size(), 2);
}

TEST(ConverterWatchRetake, DarkroomModeHandsAFailedFileOverAgainOnceItChanged) {
    OwnWatchSetup setup;
    setup.env.watcherOptions.settleInterval = 60ms;
    setup.env.watcherOptions.dedupeWindow = 10000ms;
    ConverterViewModel vm(setup.env);
    vm.setWatchModeRaw("darkroom");
    QList<QStringList> intakes;
    vm.setDarkroomIntake([&](const QStringList& files, const std::optional<DarkroomExportSettings>&) { intakes.append(files); });
    vm.startWatching(setup.watched.path(), false);
    const QString path = setup.watched.filePath("neg.tif");
    test::writeBytes(path, 100);
    ASSERT_TRUE(test::waitUntil([&] { return intakes.size() == 1; }));

    // Changed while the darkroom was still reading it: another file at that path, handed over once it settles;
    // its failure said after that brings nothing more.
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(QByteArray(100, 'x'));
    }
    ASSERT_TRUE(test::waitUntil([&] { return intakes.size() == 2; }));
    EXPECT_EQ(intakes[1], QStringList{path});
    vm.retakeWatchedFiles({path});
    test::pumpFor(400);
    EXPECT_EQ(intakes.size(), 2);

    // Failed again, unchanged since: nothing until it changes, and then once.
    vm.retakeWatchedFiles({path});
    test::pumpFor(400);
    EXPECT_EQ(intakes.size(), 2);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(QByteArray(100, 'y'));
    }
    ASSERT_TRUE(test::waitUntil([&] { return intakes.size() == 3; }));
    test::pumpFor(300);
    EXPECT_EQ(intakes.size(), 3);
}

// ---- Watched files that land while a run converts --------------------------------------------------------

// A view model watching a folder, whose files wait in the writer until released; deliveries come through the
// watch's own hand-over, at the moment the case needs them.
struct RunningWatch : OwnWatchSetup {
    RunningWatch() {
        env.watcherOptions = {};
        env.convertFile = writer.converter();
        vm = std::make_unique<ConverterViewModel>(env);
        vm->startWatching(watched.path(), false);
        for (const char* name : {"a.png", "b.png", "c.png"}) test::writeBytes(sources.filePath(name), 100);
    }
    ~RunningWatch() {
        writer.releaseAll();
        vm.reset();
    }
    QString source(const QString& name) const { return sources.filePath(name); }
    // Files as the watch hands them over, listed once their add's worker is done.
    void deliver(const QStringList& names) {
        QStringList files;
        for (const QString& n : names) files << source(n);
        vm->handleWatchedFiles(files);
        ASSERT_TRUE(test::waitUntil([&] { return !vm->isAddingFiles(); }));
    }
    ConversionTask::Status status(const QString& name) const {
        for (const ConversionTask& t : vm->tasks())
            if (QFileInfo(t.sourceURL).fileName() == name) return t.status;
        ADD_FAILURE() << name.toStdString() << " is not queued";
        return ConversionTask::Status::failed;
    }
    // Lets `name` finish and waits for its outcome.
    void finish(const QString& name, bool fail = false) {
        writer.release(name, {7, fail});
        ASSERT_TRUE(test::waitUntil([&] {
            return status(name) == ConversionTask::Status::completed || status(name) == ConversionTask::Status::failed;
        }));
    }

    QTemporaryDir sources;
    test::LatchedWriter writer;
    std::unique_ptr<ConverterViewModel> vm;
};

// What happens to a watched file queued behind a running run, by what went on meanwhile: a run of its own
// when that one ends, unless the user stopped the run or the watch, or added the file themselves.
TEST(ConverterWatchDuringARun, AFileQueuedBehindARunGetsARunOfItsOwnUnlessTheUserSaidOtherwise) {
    struct Case {
        const char* name;
        std::function<void(RunningWatch&)> meanwhile;
        bool failTheRun;  // the run's file fails (an output folder that can't be written)
        bool byTheUser;   // b.png dropped by the user during the run, not delivered by the watch
        bool converted;
    };
    const Case cases[] = {
        {"the run ends", {}, false, false, true},
        {"the run's file fails", {}, true, false, true},
        {"the watch mode switched to the darkroom", [](RunningWatch& r) { r.vm->setWatchModeRaw("darkroom"); }, false, false, true},
        {"another folder watched", [](RunningWatch& r) { r.vm->startWatching(r.sources.path(), false); }, false, false, true},
        // What waited when the watch stopped or the run was cancelled is the user's: watching again (another
        // folder, or the same one) does not start it.
        {"the watch stopped and started again",
         [](RunningWatch& r) {
             r.vm->stopWatchingAndForget();
             r.vm->startWatching(r.watched.path(), false);
         },
         false, false, false},
        {"the run cancelled, then another folder watched",
         [](RunningWatch& r) {
             r.vm->cancelConversion();
             r.vm->startWatching(r.sources.path(), false);
         },
         false, false, false},
        {"added by the user", {}, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunningWatch r;
        ASSERT_NO_FATAL_FAILURE(r.deliver({"a.png"}));
        ASSERT_TRUE(test::waitUntil([&] { return r.writer.startedCount("a.png") == 1; }));
        if (c.byTheUser) r.vm->addFiles({r.source("b.png")});
        else r.vm->handleWatchedFiles({r.source("b.png")});
        ASSERT_TRUE(test::waitUntil([&] { return !r.vm->isAddingFiles(); }));
        EXPECT_EQ(r.status("b.png"), ConversionTask::Status::pending);
        if (c.meanwhile) c.meanwhile(r);
        ASSERT_NO_FATAL_FAILURE(r.finish("a.png", c.failTheRun));
        if (c.converted) {
            ASSERT_TRUE(test::waitUntil([&] { return r.writer.startedCount("b.png") == 1; }));
            ASSERT_NO_FATAL_FAILURE(r.finish("b.png", c.failTheRun));
            EXPECT_EQ(r.status("b.png"), c.failTheRun ? ConversionTask::Status::failed : ConversionTask::Status::completed);
        }
        const int starts = c.converted ? 1 : 0;
        ASSERT_TRUE(test::waitUntil([&] { return !r.vm->isConverting() || r.writer.startedCount("b.png") > starts; }));
        test::pumpFor(300);
        EXPECT_EQ(r.writer.startedCount("b.png"), starts);
        EXPECT_FALSE(r.vm->isConverting()) << "a run with nothing left to convert";
    }
}

// Runs follow one another while the watch keeps adding files during each; after a cancel, what was pending then
// waits, and a file the watch adds later starts a run that, like any, takes every pending entry.
TEST(ConverterWatchDuringARun, RunsFollowUntilNoWatchedFileWaitsAndACancelIsKept) {
    RunningWatch r;
    ASSERT_NO_FATAL_FAILURE(r.deliver({"a.png"}));
    ASSERT_TRUE(test::waitUntil([&] { return r.writer.startedCount("a.png") == 1; }));
    ASSERT_NO_FATAL_FAILURE(r.deliver({"b.png"}));
    r.writer.release("a.png", {7, false});
    ASSERT_TRUE(test::waitUntil([&] { return r.writer.startedCount("b.png") == 1; }));
    ASSERT_NO_FATAL_FAILURE(r.deliver({"c.png"}));
    r.writer.release("b.png", {7, false});
    ASSERT_TRUE(test::waitUntil([&] { return r.writer.startedCount("c.png") == 1; }));
    ASSERT_NO_FATAL_FAILURE(r.finish("c.png"));
    EXPECT_EQ(r.vm->completedCount(), 3);
    EXPECT_FALSE(r.vm->isConverting());

    RunningWatch cancelled;
    for (const char* name : {"d.png", "e.png"}) test::writeBytes(cancelled.source(name), 100);
    ASSERT_NO_FATAL_FAILURE(cancelled.deliver({"a.png", "b.png", "c.png"}));
    ASSERT_TRUE(test::waitUntil([&] { return cancelled.writer.inFlightNames() == QStringList{"a.png", "b.png"}; }));
    ASSERT_NO_FATAL_FAILURE(cancelled.deliver({"d.png"}));
    cancelled.vm->cancelConversion();
    cancelled.writer.release("a.png", {7, false});
    cancelled.writer.release("b.png", {7, false});
    ASSERT_TRUE(test::waitUntil([&] { return cancelled.writer.inFlightNames().isEmpty(); }));
    test::pumpFor(300);
    EXPECT_FALSE(cancelled.vm->isConverting());
    EXPECT_EQ(cancelled.writer.startedCount("c.png") + cancelled.writer.startedCount("d.png"), 0);

    ASSERT_NO_FATAL_FAILURE(cancelled.deliver({"e.png"}));
    ASSERT_TRUE(test::waitUntil([&] { return cancelled.writer.inFlightNames() == QStringList{"c.png", "d.png"}; }));
    cancelled.writer.releaseAll();
    ASSERT_TRUE(test::waitUntil([&] { return cancelled.vm->completedCount() == 5; }));
}

// The watched folder gone when the run ends (a card pulled out): its files would only fail now. They are
// converted once the folder is back.
TEST(ConverterWatchDuringARun, AFileWaitingForAGoneFolderIsConvertedWhenItIsBack) {
    RunningWatch r;
    r.vm->handleWatchedFiles({r.source("a.png")});
    ASSERT_TRUE(test::waitUntil([&] { return r.writer.startedCount("a.png") == 1; }));
    r.vm->handleWatchedFiles({r.source("b.png")});
    const QString folder = r.watched.path(), away = folder + "-away";
    ASSERT_TRUE(QDir().rename(folder, away));
    ASSERT_TRUE(test::waitUntil([&] { return r.vm->awaitedWatchFolder().has_value(); }));
    ASSERT_NO_FATAL_FAILURE(r.finish("a.png"));
    test::pumpFor(300);
    EXPECT_EQ(r.writer.startedCount("b.png"), 0);
    EXPECT_FALSE(r.vm->isConverting());

    ASSERT_TRUE(QDir().rename(away, folder));
    ASSERT_TRUE(test::waitUntil([&] { return r.writer.startedCount("b.png") == 1; }));
    ASSERT_NO_FATAL_FAILURE(r.finish("b.png"));
    EXPECT_EQ(r.status("b.png"), ConversionTask::Status::completed);
}

// ---- A watched card taken out and put in again ------------------------------------------------------------

// The card's clock is not ours to trust: a copy that keeps its source's times leaves a photo older than anything.
// Set by path, once the file is closed, as a copy tool does it (the card's driver stamps a file closed after
// writing).
void keepOldTimes(const QString& path) {
    const timespec old{QDateTime(QDate(2001, 5, 1), QTime(12, 0), QTimeZone::utc()).toSecsSinceEpoch(), 0};
    const timespec times[2] = {old, old};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << std::strerror(errno);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    ASSERT_EQ(st.st_ctime, old.tv_sec) << "the card keeps a change time of its own";
}

// Has `vm` convert what it takes into `outputs` as JPEG, each output then told by its colour, and watch `folder`.
void watchIntoJpegs(ConverterViewModel& vm, const QString& folder, const QString& outputs) {
    vm.outputSettings().outputFormat.set(OutputFormat::jpeg);
    vm.outputSettings().outputMode.set(OutputMode::custom(outputs));
    vm.startWatching(folder, false);
}

// A view model's setup with the watcher's own timing, and a FAT card to watch.
struct CardWatch : OwnWatchSetup {
    explicit CardWatch(FatCard::Source source = FatCard::Source::named) : card(root.path(), "card", {}, source) {
        env.watcherOptions = {};
    }

    // Watches a card that holds a photo from before (older than anything), its photos "converted" at once; says
    // why no card can be had here, if none can. Chosen by the user, the card is watched again at the next start.
    std::optional<QString> watchACardWithAnOldPhoto(bool chosenByTheUser = false) {
        if (auto why = card.make()) return why;
        test::writeBytes(card.mountPoint() + "/before.jpg", 100);
        keepOldTimes(card.mountPoint() + "/before.jpg");
        env.convertFile = [](const ConversionJob&) -> std::int64_t { return 7; };
        vm = std::make_unique<ConverterViewModel>(env);
        vm->startWatching(card.mountPoint(), chosenByTheUser);
        return std::nullopt;
    }
    void copy(const QString& name, bool keepingItsTimes) {
        test::writeBytes(card.mountPoint() + "/" + name, 20000);
        if (keepingItsTimes) keepOldTimes(card.mountPoint() + "/" + name);
    }
    // Copies the photos in the last 150 ms of an odd second (FAT keeps their time as the even second before,
    // older than the last moment the card was seen whole), the last one keeping its source's times.
    void copyAtTheEndOfAnOddSecond(const QStringList& photos) {
        ASSERT_TRUE(test::waitUntil([] {
            const qint64 ms = QDateTime::currentMSecsSinceEpoch();
            return (ms / 1000) % 2 == 1 && ms % 1000 >= 850;
        }, 3000));
        for (const QString& name : photos) ASSERT_NO_FATAL_FAILURE(copy(name, name == photos.last()));
    }
    void takeOutBeforeTheCopySettled() {
        card.takeOut();
        ASSERT_TRUE(test::waitUntil([&] { return vm->awaitedWatchFolder() == card.mountPoint(); }));
        ASSERT_TRUE(vm->tasks().isEmpty()) << "taken before the card was out: " << taskNames(*vm).join(' ').toStdString();
    }
    // Every one of `photos` is taken once the card is back, and nothing else.
    void putInAndExpectTaken(const QStringList& photos) {
        ASSERT_TRUE(card.putIn());
        ASSERT_TRUE(test::waitUntil([&] { return vm->completedCount() == photos.size(); }, 10000))
            << "taken: " << taskNames(*vm).join(' ').toStdString();
        test::pumpFor(1500);
        EXPECT_EQ(taskNames(*vm), photos);
        EXPECT_EQ(vm->watchedFolderURL(), card.mountPoint());
    }
    // The card put back is watched again and converts the photos of `colours` (by their pictures), no other, and
    // owes nothing once they are taken. Put back at `at` when given (its place after it was put in elsewhere).
    void putInAndExpectConverted(const QList<int>& colours, const QString& at = {});
    // The watched card, once what it holds is kept as held, taken out and put back: watched again, and once what it
    // holds is kept anew (the `watched-held` listing written afresh), the return is done with its listings.
    void takeOutAndPutBackUntilHeldAnew();
    // Watches the card, made beforehand, converting into `outputs`.
    ConverterViewModel& watchIntoOutputs() {
        vm = std::make_unique<ConverterViewModel>(env);
        watchIntoJpegs(*vm, card.mountPoint(), outputs.path());
        return *vm;
    }

    QTemporaryDir root, outputs;
    FatCard card;
    std::unique_ptr<ConverterViewModel> vm;
};

// A photo copied just before its card was pulled, before the watcher read it: the record owes it by its name alone.
// The record is made off the window's thread, a moment after the card is seen going.
void waitUntilOwedByItsNameAlone(const OwnWatchSetup& setup) {
    std::optional<QByteArray> owed;
    ASSERT_TRUE(test::waitUntil([&] {
        owed = setup.storedRecord();
        return owed && owed->contains("\"named\"");
    })) << "not owed by its name alone: " << owed.value_or("").toStdString();
}

// A start that reads the folder's owed record first comes later than it was asked for, a restore's look for its folder
// too. Each round holds that read until a photo is written at once after the ask (on a card, within FAT's two-second
// step of it: early in a step, FAT keeping the step's start as its time): that photo is taken, one there before the
// ask is not. A round's start is a new one, a record of another card's photo stored for it to read.
enum class StartWay { chosen, restored };
void aPhotoWrittenAtOnceAfterTheAskIsTaken(OwnWatchSetup& setup, const QString& folder, StartWay way, int rounds) {
    setup.env.convertFile = [](const ConversionJob&) -> std::int64_t { return 7; };
    for (int n = 1; n <= rounds; ++n) {
        SCOPED_TRACE(n);
        test::Gate read;
        setup.env.owedRecord.decode = [&read](const QByteArray& record, const QString& f, bool* unreadable, qsizetype* leftOut, qsizetype* unread) {
            read.wait();
            return decodeOwedPhotos(record, f, unreadable, leftOut, unread);
        };
        setup.storeRecord(encodeOwedPhotos(folder, {{"uuid:0B0B-0B0B", {{.name = "elsewhere.jpg"}}}}));
        if (way == StartWay::restored) setup.defaults.setData("watchFolderBookmark", *SecurityScopedBookmark::create(folder));
        const QString round = QString::number(int(way)) + QString::number(n);
        const QString before = folder + "/before-" + round + ".jpg", photo = folder + "/IMG_" + round + ".JPG";
        test::writeBytes(before, 100);
        // The ask in a later step than that photo's.
        const qint64 beforeStep = QDateTime::currentMSecsSinceEpoch() / 2000;
        ASSERT_TRUE(test::waitUntil([&] {
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            return now / 2000 > beforeStep && now % 2000 >= 100 && now % 2000 < 500;
        }, 5000));
        ConverterViewModel vm(setup.env);
        const auto release = qScopeGuard([&] { read.open(); });
        if (way == StartWay::chosen) vm.startWatching(folder, false);
        else vm.restoreWatchFolder();
        test::writeBytes(photo, 100);
        ASSERT_TRUE(test::waitUntil([&] { return read.arrived() == 1; }));
        read.open();
        ASSERT_TRUE(test::waitUntil([&] { return vm.watchedFolderURL() == folder; }));
        ASSERT_TRUE(test::waitUntil([&] { return vm.completedCount() >= 1; }, 10000)) << "the photo written at once wasn't taken";
        test::pumpFor(1500);
        EXPECT_EQ(taskNames(vm), QStringList{QFileInfo(photo).fileName()});
        vm.stopWatching();
    }
}

TEST(ConverterWatchStart, APhotoWrittenAtOnceAfterTheAskIsTakenWhenTheStartComesLater) {
    for (const StartWay way : {StartWay::chosen, StartWay::restored}) {
        SCOPED_TRACE(int(way));
        OwnWatchSetup setup;
        ASSERT_NO_FATAL_FAILURE(aPhotoWrittenAtOnceAfterTheAskIsTaken(setup, absolutePathOf(setup.watched.path()), way, 3));
    }
}

TEST(ConverterWatchCard, APhotoWrittenAtOnceAfterTheAskIsTakenWhenTheStartComesLater) {
    CardWatch setup;
    if (const auto why = setup.card.make()) GTEST_SKIP() << why->toStdString();
    for (const StartWay way : {StartWay::chosen, StartWay::restored}) {
        SCOPED_TRACE(int(way));
        ASSERT_NO_FATAL_FAILURE(aPhotoWrittenAtOnceAfterTheAskIsTaken(setup, setup.card.mountPoint(), way, 3));
    }
}

// Photos copied onto a card at the end of an odd second (FAT keeps their time as the even second before, older
// than the last moment the card was seen whole), and the card taken out 0.3 s later, before they settled: every
// one is taken when the card is back, one copied with its times kept too. A photo the card held before it was
// watched is not.
TEST(ConverterWatchCard, PhotosCopiedJustBeforeTheCardIsTakenOutAreTakenWhenItIsBack) {
    CardWatch setup;
    if (const auto why = setup.watchACardWithAnOldPhoto()) GTEST_SKIP() << why->toStdString();
    const QStringList photos{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG", "IMG_0004.JPG"};
    ASSERT_NO_FATAL_FAILURE(setup.copyAtTheEndOfAnOddSecond(photos));
    test::pumpFor(300);
    ASSERT_NO_FATAL_FAILURE(setup.takeOutBeforeTheCopySettled());
    ASSERT_NO_FATAL_FAILURE(setup.putInAndExpectTaken(photos));
}

// The same photos, and another card put in its place meanwhile, one from another camera with photos of the
// same names: the other card's photos are not taken; photos copied onto it then under the first card's names (of
// the same sizes) are; and the first card's are when it is back, beside those of their names.
// A card put back is listed for what it holds once, beside the watch's own look into its folders: what is kept as
// held then is that listing. Each listing asks the card's driver for every file of a folder, which fusefat finds by
// reading the folder through: a third one costs a card of 2,000 photos some 1 % of what it holds.
// Watches the card, made beforehand, whose photos are "converted" at once; returns once it is watched and what it
// holds is kept as held.
void watchTheCard(CardWatch& setup) {
    setup.env.convertFile = [](const ConversionJob&) -> std::int64_t { return 7; };
    setup.watchIntoOutputs();
    const QString place = setup.card.mountPoint();
    ASSERT_TRUE(test::waitUntil([&] { return setup.vm->watchedFolderURL() == place && !setup.vm->awaitedWatchFolder(); }));
    ASSERT_TRUE(test::waitUntil([&] { return fileStampAt(setup.settingsDir.filePath("watched-held")).has_value(); }));
}

// Waits until the kept listing holds each of `names` on the watched card as it is (a photo converted is held once its
// record is written, off the window's thread): a card taken out before that is read again when it is back.
void untilHeld(CardWatch& setup, const QStringList& names) {
    const QString place = setup.card.mountPoint();
    ASSERT_TRUE(test::waitUntil([&] {
        const auto listing = HeldListing::decode(test::fileBytes(setup.settingsDir.filePath("watched-held")));
        return listing && std::all_of(names.cbegin(), names.cend(), [&](const QString& name) {
            const auto stamp = fileStampAt(place + "/" + name);
            return stamp && listing->holds(HeldListing::printOf(name, *stamp, false));
        });
    })) << "not held: " << names.join(' ').toStdString();
}

// The watched card taken out and put back; `log`: what its driver logged of that mount, once the return is done with
// the card (what it holds is kept as held anew, after it was listed and what it brings was taken).
void returnTheCard(CardWatch& setup, QByteArray& log) {
    ASSERT_NO_FATAL_FAILURE(setup.takeOutAndPutBackUntilHeldAnew());
    log = setup.card.takeOutForTheDriversLog();
}

TEST(ConverterWatchCard, ACardPutBackHasEachFolderListedOnce) {
    CardWatch setup;
    if (const auto why = setup.card.make()) GTEST_SKIP() << why->toStdString();
    const QString place = setup.card.mountPoint();
    ASSERT_TRUE(QDir(place).mkpath("DCIM/100MORV"));
    test::writeBytes(place + "/DCIM/100MORV/IMG_0001.JPG", 20000);
    ASSERT_NO_FATAL_FAILURE(watchTheCard(setup));
    QByteArray log;
    ASSERT_NO_FATAL_FAILURE(returnTheCard(setup, log));
    for (const QByteArray folder : {"/", "/DCIM", "/DCIM/100MORV"}) {
        SCOPED_TRACE(folder.toStdString());
        EXPECT_EQ(log.count("readdir(" + folder + ")"), 1);
    }
}

// A card put back has each of its files looked up by name once, as it is listed, also a photo handed over from it
// whose size and times are as they were, whose first blocks are opened through what that lookup found: the watch's
// own look into its folders learns which entries are folders from their listing. fusefat finds a name by reading its
// folder through, so each further lookup of every file costs a card of 2,000 photos some seconds before its new
// photos are taken, and on a driver that keeps no lookup, a second pass over the folder for each photo it reads.
TEST(ConverterWatchCard, ACardPutBackHasEachFileLookedUpOnceAsItIsListed) {
    CardWatch setup;
    setup.card.lookUpEveryName();
    if (const auto why = setup.card.make()) GTEST_SKIP() << why->toStdString();
    const QString place = setup.card.mountPoint();
    ASSERT_TRUE(QDir(place).mkpath("DCIM/100MORV"));
    test::writeBytes(place + "/DCIM/100MORV/IMG_0001.JPG", 20000);
    ASSERT_NO_FATAL_FAILURE(watchTheCard(setup));
    const QStringList taken{"DCIM/100MORV/IMG_0002.JPG", "DCIM/101MORV/IMG_0500.JPG", "IMG_0003.JPG"};
    for (const QString& name : taken) {
        ASSERT_TRUE(QFileInfo(place + "/" + name).dir().mkpath("."));
        test::writeBytes(place + "/" + name, 20000);
    }
    ASSERT_TRUE(test::waitUntil([&] { return setup.vm->completedCount() == taken.size(); }, 10000))
        << "taken: " << taskNames(*setup.vm).join(' ').toStdString();
    ASSERT_NO_FATAL_FAILURE(untilHeld(setup, taken));
    QByteArray log;
    ASSERT_NO_FATAL_FAILURE(returnTheCard(setup, log));
    struct Case {
        QByteArray file;
        qsizetype lookups, opens;
    };
    const Case cases[] = {
        {"/DCIM/100MORV/IMG_0001.JPG", 1, 0},  // there before the watch: never handed over
        {"/DCIM/100MORV/IMG_0002.JPG", 1, 1},
        {"/DCIM/101MORV/IMG_0500.JPG", 1, 1},
        {"/IMG_0003.JPG", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // Each request on a line of its own ("fat_open(<path>)" is its own search's).
        EXPECT_EQ(log.count("\ngetattr(" + c.file + ")"), c.lookups);
        EXPECT_EQ(log.count("\nopen(" + c.file + ")"), c.opens);
    }
    // A photo's first blocks are read as it is listed: no other file is asked for between its lookup and its open,
    // where a driver that keeps a lookup a while still has it.
    QList<QByteArray> asked;
    for (const QByteArray& line : log.split('\n')) {
        for (const Case& c : cases) {
            if (line == "getattr(" + c.file + ")" || line == "open(" + c.file + ")") asked.append(c.file);
        }
    }
    for (const Case& c : cases) {
        const qsizetype first = asked.indexOf(c.file), last = asked.lastIndexOf(c.file);
        EXPECT_EQ(last - first + 1, c.lookups + c.opens) << c.file.toStdString() << " asked apart: " << asked.join(' ').toStdString();
    }
    // Nothing was taken again.
    EXPECT_EQ(setup.vm->completedCount(), taken.size());
}

// A card put back with a new photo hands it over before the first blocks of the photos it held as they were are read:
// here those reads wait until the new photo is converted. Then they are read all the same: a photo rewritten while
// the card was out, of its size and times (a copy that kept them), is taken again; the other one is not.
TEST(ConverterWatchCard, ACardPutBackWithANewPhotoHandsItOverBeforeReadingTheOthersFirstBlocks) {
    CardWatch setup;
    if (const auto why = setup.card.make()) GTEST_SKIP() << why->toStdString();
    const QString place = setup.card.mountPoint(), held = place + "/DCIM/100MORV";
    ASSERT_NO_FATAL_FAILURE(watchTheCard(setup));
    ASSERT_TRUE(QDir().mkpath(held));
    const QStringList photos{"IMG_0001.JPG", "IMG_0002.JPG"};
    for (int i = 0; i < photos.size(); ++i) test::writeBytes(held + "/" + photos[i], QByteArray(20000, char('a' + i)));
    ASSERT_TRUE(test::waitUntil([&] { return setup.vm->completedCount() == photos.size(); }, 10000))
        << "taken: " << taskNames(*setup.vm).join(' ').toStdString();
    const auto before = fileStampAt(held + "/IMG_0002.JPG");
    ASSERT_TRUE(before.has_value());
    ASSERT_TRUE(test::waitUntil([&] { return fileStampAt(setup.settingsDir.filePath("watched-held")).has_value(); }));
    setup.card.takeOut();
    ASSERT_TRUE(test::waitUntil([&] { return setup.vm->awaitedWatchFolder() == place; }));

    // In a camera: a new photo, and the second one rewritten, its times kept.
    const QString camera = setup.root.filePath("camera");
    ASSERT_TRUE(setup.card.putInAt(camera));
    ASSERT_TRUE(QDir().mkpath(camera + "/DCIM/101MORV"));
    test::writeBytes(camera + "/DCIM/101MORV/IMG_0500.JPG", QByteArray(30000, 'n'));
    test::writeBytes(camera + "/DCIM/100MORV/IMG_0002.JPG", QByteArray(20000, 'z'));
    const timespec times[2] = {{before->modifiedNs / 1'000'000'000, before->modifiedNs % 1'000'000'000},
                               {before->modifiedNs / 1'000'000'000, before->modifiedNs % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(camera + "/DCIM/100MORV/IMG_0002.JPG").constData(), times, 0), 0);
    const auto rewritten = fileStampAt(camera + "/DCIM/100MORV/IMG_0002.JPG");
    ASSERT_TRUE(rewritten && rewritten->sameContent(*before)) << "the card keeps no times set back";
    setup.card.takeOut();

    drive_error_tries::PacedReads paced(held);
    const auto release = qScopeGuard([&] { paced.letAll(); });
    ASSERT_TRUE(setup.card.putInAt(place));
    EXPECT_TRUE(test::waitUntil([&] { return setup.vm->completedCount() == 3; }, 10000))
        << "taken while the photos held wait for their first reads: " << taskNames(*setup.vm).join(' ').toStdString();
    EXPECT_TRUE(taskNames(*setup.vm).contains("IMG_0500.JPG"));
    paced.letAll();
    EXPECT_TRUE(test::waitUntil([&] { return setup.vm->completedCount() == 4; }, 10000)) << "the rewritten photo was not taken";
    test::pumpFor(1500);
    EXPECT_EQ(taskNames(*setup.vm), (QStringList{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0002.JPG", "IMG_0500.JPG"}));
}

// A run cut while a card put back with a new photo still reads the first blocks of the photos it held, once the new
// one is converted and owed no more: the next start takes none of them again (a second output), the new one included.
TEST(ConverterWatchCard, ARunCutWhileACardPutBackReadsItsOldPhotosFirstBlocksTakesNothingAgainAtTheNextStart) {
    CardWatch setup;
    if (const auto why = setup.card.make()) GTEST_SKIP() << why->toStdString();
    const QString place = setup.card.mountPoint(), held = place + "/DCIM/100MORV";
    const QString listing = setup.settingsDir.filePath("watched-held"), aside = setup.settingsDir.filePath("held-aside");
    ASSERT_NO_FATAL_FAILURE(watchTheCard(setup));
    ASSERT_TRUE(QDir().mkpath(held));
    for (const QString name : {"IMG_0001.JPG", "IMG_0002.JPG"}) test::writeBytes(held + "/" + name, 20000);
    ASSERT_TRUE(test::waitUntil([&] { return setup.vm->completedCount() == 2; }, 10000))
        << "taken: " << taskNames(*setup.vm).join(' ').toStdString();
    ASSERT_NO_FATAL_FAILURE(untilHeld(setup, {"DCIM/100MORV/IMG_0001.JPG", "DCIM/100MORV/IMG_0002.JPG"}));
    setup.card.takeOut();
    ASSERT_TRUE(test::waitUntil([&] { return setup.vm->awaitedWatchFolder() == place; }));
    const QString camera = setup.root.filePath("camera");
    ASSERT_TRUE(setup.card.putInAt(camera));
    ASSERT_TRUE(QDir().mkpath(camera + "/DCIM/101MORV"));
    test::writeBytes(camera + "/DCIM/101MORV/IMG_0500.JPG", 30000);
    setup.card.takeOut();

    drive_error_tries::PacedReads paced(held);
    const auto release = qScopeGuard([&] { paced.letAll(); });
    ASSERT_TRUE(setup.card.putInAt(place));
    ASSERT_TRUE(test::waitUntil([&] {
        return setup.vm->completedCount() == 3 && setup.vm->owedRecordSettled() && !setup.storedRecord().value_or(QByteArray()).contains("IMG_0500");
    }, 10000)) << "taken: " << taskNames(*setup.vm).join(' ').toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return paced.arrived() >= 1; })) << "no first block was read";
    // The cut: the listing as a kill leaves it then (the process's own end would remove it).
    ASSERT_TRUE(QFile::copy(listing, aside));
    paced.letAll();
    setup.vm.reset();
    QFile::remove(listing);
    ASSERT_TRUE(QFile::rename(aside, listing));

    setup.vm = std::make_unique<ConverterViewModel>(setup.env);
    setup.vm->startWatching(place, false);
    ASSERT_TRUE(test::waitUntil([&] { return setup.vm->watchedFolderURL() == place && setup.vm->owedRecordSettled(); }));
    test::pumpFor(1500);
    EXPECT_EQ(taskNames(*setup.vm), QStringList{});
}

TEST(ConverterWatchCard, PhotosLeftUnsettledOnACardAreTakenWhenItIsBackAfterAnotherCardWasInItsPlace) {
    CardWatch setup;
    FatCard other(setup.root.path(), "other", "0B0B0B0B");
    if (const auto why = other.make()) GTEST_SKIP() << why->toStdString();
    const QStringList photosOfTheOther{"IMG_0001.JPG", "IMG_0100.JPG"};
    for (const QString& name : photosOfTheOther) {
        test::writeBytes(other.mountPoint() + "/" + name, 30000);
        ASSERT_NO_FATAL_FAILURE(keepOldTimes(other.mountPoint() + "/" + name));
    }
    other.takeOut();
    if (const auto why = setup.watchACardWithAnOldPhoto()) GTEST_SKIP() << why->toStdString();
    const QStringList photos{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG", "IMG_0004.JPG"};
    ASSERT_NO_FATAL_FAILURE(setup.copyAtTheEndOfAnOddSecond(photos));
    test::pumpFor(300);
    ASSERT_NO_FATAL_FAILURE(setup.takeOutBeforeTheCopySettled());

    test::pumpFor(400);
    ASSERT_TRUE(other.putIn());
    ASSERT_TRUE(test::waitUntil([&] { return setup.vm->watchedFolderURL() == other.mountPoint(); }));
    // Long enough for anything taken from it to be handed over.
    test::pumpFor(2000);
    EXPECT_TRUE(setup.vm->tasks().isEmpty()) << "taken from the other card: " << taskNames(*setup.vm).join(' ').toStdString();
    const QStringList ofItsOwn{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"};
    for (const QString& name : ofItsOwn) test::writeBytes(other.mountPoint() + "/" + name, 20000);
    ASSERT_TRUE(test::waitUntil([&] { return setup.vm->completedCount() == ofItsOwn.size(); }, 10000))
        << "taken: " << taskNames(*setup.vm).join(' ').toStdString();
    other.takeOut();
    ASSERT_TRUE(test::waitUntil([&] { return setup.vm->awaitedWatchFolder() == other.mountPoint(); }));
    QStringList all = photos + ofItsOwn;
    all.sort();
    ASSERT_NO_FATAL_FAILURE(setup.putInAndExpectTaken(all));
}

// Cards mounted without naming their source (a camera through MTP, a FAT card as a user mounts it) have no
// identity of their own, and the next one gets the same device number: the photos left unsettled on one are
// still owed to it while another one of that kind is in its place (whose photo of the same name is not taken
// for it), and are taken when it is back, also at another device number (a mount elsewhere took its own).
TEST(ConverterWatchCard, PhotosLeftOnACardWithoutAnIdentityAreTakenWhenItIsBackNotForAnotherOfItsKind) {
    for (const bool itsNumberTaken : {false, true}) {
        SCOPED_TRACE(itsNumberTaken ? "back at another device number" : "back at its device number");
        CardWatch setup(FatCard::Source::unnamed);
        FatCard other(setup.root.path(), "other", "0B0B0B0B", FatCard::Source::unnamed);
        QTemporaryDir elsewhere;
        FatCard holder(elsewhere.path(), "holder", {}, FatCard::Source::unnamed);
        if (const auto why = other.make()) GTEST_SKIP() << why->toStdString();
        ASSERT_TRUE(fileSystemIdentity(other.mountPoint()).startsWith("mount:")) << fileSystemIdentity(other.mountPoint()).toStdString();
        for (const QString name : {"IMG_0001.JPG", "IMG_0100.JPG"}) {
            test::writeBytes(other.mountPoint() + "/" + name, 30000);
            ASSERT_NO_FATAL_FAILURE(keepOldTimes(other.mountPoint() + "/" + name));
        }
        other.takeOut();
        if (itsNumberTaken) {
            if (const auto why = holder.make()) GTEST_SKIP() << why->toStdString();
            holder.takeOut();
        }
        if (const auto why = setup.watchACardWithAnOldPhoto()) GTEST_SKIP() << why->toStdString();
        const QStringList photos{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG", "IMG_0004.JPG"};
        ASSERT_NO_FATAL_FAILURE(setup.copyAtTheEndOfAnOddSecond(photos));
        test::pumpFor(300);
        ASSERT_NO_FATAL_FAILURE(setup.takeOutBeforeTheCopySettled());

        test::pumpFor(400);
        ASSERT_TRUE(other.putIn());
        ASSERT_TRUE(test::waitUntil([&] { return setup.vm->watchedFolderURL() == other.mountPoint() && !setup.vm->awaitedWatchFolder(); }));
        test::pumpFor(2000);
        EXPECT_TRUE(setup.vm->tasks().isEmpty()) << "taken from the other card: " << taskNames(*setup.vm).join(' ').toStdString();
        const std::optional<QByteArray> owed = setup.storedRecord();
        ASSERT_TRUE(owed.has_value()) << "the first card's photos given up";
        for (const QString& name : photos) EXPECT_TRUE(owed->contains(name.toUtf8())) << name.toStdString();

        other.takeOut();
        ASSERT_TRUE(test::waitUntil([&] { return setup.vm->awaitedWatchFolder() == other.mountPoint(); }));
        // A card put in elsewhere takes the lowest free device number: the one the first card, then the other, had.
        if (itsNumberTaken) {
            ASSERT_TRUE(holder.putIn());
        }
        ASSERT_NO_FATAL_FAILURE(setup.putInAndExpectTaken(photos));
        ASSERT_TRUE(test::waitUntil([&] { return !setup.storedRecord(); })) << "still owed when taken";
    }
}

// ---- Photos told by what they are ---------------------------------------------------------------------------

// Photos each of a colour of its own, so that every output is matched to its source by its pixels.
struct ColouredPhotos {
    static cv::Vec3b colour(int index) {
        return {uchar(20 + index % 5 * 50), uchar(20 + index / 5 % 5 * 50), uchar(20 + index / 25 * 50)};
    }
    // A JPEG of colour `index`, of `size` bytes (a decoder reads no further than the end of its image): photos of
    // one size, which their sizes can't tell apart.
    static QByteArray bytes(int index, qsizetype size = 4096) {
        QTemporaryDir staging;
        DecodedImage image;
        const cv::Vec3b c = colour(index);
        image.pixels = cv::Mat(24, 24, CV_8UC4, cv::Scalar(c[0], c[1], c[2], 255));
        encodeImage(image, ImageFileType::jpeg, staging.filePath("photo.jpg"), {});
        QByteArray bytes = test::fileBytes(staging.filePath("photo.jpg"));
        if (bytes.isEmpty() || bytes.size() > size) return {};
        return bytes + QByteArray(size - bytes.size(), '\0');
    }
    // Written at `path` as a copy tool writes it.
    static void write(const QString& path, const QByteArray& bytes) {
        ASSERT_FALSE(bytes.isEmpty());
        test::writeBytes(path, bytes);
        ASSERT_EQ(QFileInfo(path).size(), bytes.size());
    }
    static void write(const QString& path, int index) { write(path, bytes(index)); }
    // Photos `from` … `from + count - 1`, made first, then copied as one copy.
    static void copy(const QString& folder, int from, int count) {
        QList<QByteArray> made;
        for (int i = 0; i < count; ++i) made.append(bytes(from + i));
        for (int i = 0; i < count; ++i) ASSERT_NO_FATAL_FAILURE(write(folder + QStringLiteral("/IMG_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0')), made[i]));
    }
    // The colour index of the output at `path`; -1 for one that matches none.
    static int colourOf(const QString& path) {
        try {
            const DecodedImage image = ImageSource::open(path).decode();
            const cv::Vec4b p = image.pixels.at<cv::Vec4b>(image.height() / 2, image.width() / 2);
            for (int i = 0; i < 125; ++i) {
                const cv::Vec3b c = colour(i);
                if (std::abs(p[0] - c[0]) <= 12 && std::abs(p[1] - c[1]) <= 12 && std::abs(p[2] - c[2]) <= 12) return i;
            }
        } catch (const std::exception&) {
        }
        return -1;
    }
    // The colour index of each output in `folder`, sorted.
    static QList<int> convertedIn(const QString& folder) {
        QList<int> found;
        for (const QString& name : QDir(folder).entryList(QDir::Files)) found.append(colourOf(folder + "/" + name));
        std::sort(found.begin(), found.end());
        return found;
    }
    // Each output in `folder` as "name=colour", for a failure to say which went where.
    static std::string outputsIn(const QString& folder) {
        QStringList said;
        for (const QString& name : QDir(folder).entryList(QDir::Files)) said.append(name + u'=' + QString::number(colourOf(folder + "/" + name)));
        return said.join(u' ').toStdString();
    }
};

void CardWatch::putInAndExpectConverted(const QList<int>& colours, const QString& at) {
    ASSERT_TRUE(at.isEmpty() ? card.putIn() : card.putInAt(at));
    ASSERT_TRUE(test::waitUntil([&] { return vm->watchedFolderURL() == card.mountPoint() && !vm->awaitedWatchFolder(); }));
    EXPECT_TRUE(test::waitUntil([&] { return vm->completedCount() == colours.size() && !vm->isConverting(); }, 15000))
        << vm->completedCount() << " converted; " << vm->watchWarning().value_or("").toStdString();
    test::pumpFor(1500);
    EXPECT_EQ(ColouredPhotos::convertedIn(outputs.path()), colours);
    // Written on the record's thread: a moment after the last photo is done, however busy the machine.
    EXPECT_TRUE(test::waitUntil([&] { return !storedRecord().has_value(); })) << "still owed when taken";
}

void CardWatch::takeOutAndPutBackUntilHeldAnew() {
    const QString held = settingsDir.filePath("watched-held"), place = card.mountPoint();
    std::optional<FileStamp> writtenBefore;
    ASSERT_TRUE(test::waitUntil([&] { return (writtenBefore = fileStampAt(held)).has_value(); }))
        << "nothing was kept as held before the card was taken out";
    card.takeOut();
    ASSERT_TRUE(test::waitUntil([&] { return vm->awaitedWatchFolder() == place; }));
    ASSERT_TRUE(card.putIn());
    ASSERT_TRUE(test::waitUntil([&] { return vm->watchedFolderURL() == place && !vm->awaitedWatchFolder(); }));
    ASSERT_TRUE(test::waitUntil([&] {
        const auto now = fileStampAt(held);
        return now && now->inode != writtenBefore->inode;
    })) << "what the card holds was not kept anew";
}

QList<int> range(int from, int count) {
    QList<int> r;
    for (int i = from; i < from + count; ++i) r.append(i);
    return r;
}

// A card filled earlier by another camera: photos `from` … `from + count - 1` under the names every camera gives,
// older than anything; then taken out. Says why no card can be had here, if none can.
std::optional<QString> makeFilledByAnotherCamera(FatCard& card, int from, int count) {
    if (auto why = card.make()) return why;
    const QString at = card.mountPoint();
    ColouredPhotos::copy(at, from, count);
    for (const QString& name : QDir(at).entryList(QDir::Files)) keepOldTimes(at + "/" + name);
    card.takeOut();
    return std::nullopt;
}

// Round 1: card A gets twenty photos and is pulled before they settle; card B, filled earlier by another camera
// of its model with twenty other photos of the same names and size, is put in; then A again. Round 2: a folder is
// made on A, twenty photos copied into it, and A pulled at once, before the watcher has looked at them; card D is
// put in, gets ten photos (their names those of the new folder's first ten), and is taken out; then A again.
// Every output matched to its source by its colour: A's twenty, not one of B's, the new folder's twenty and D's
// ten, each once; nothing is owed at the end. So for cards with an identity of their own and cards with none.
TEST(ConverterWatchCard, OwedPhotosAreKnownByWhatTheyAreWhicheverCardIsIn) {
    enum Set { a = 0, b = 20, c = 40, d = 60 };
    for (const FatCard::Source source : {FatCard::Source::named, FatCard::Source::unnamed}) {
        SCOPED_TRACE(source == FatCard::Source::named ? "cards with a serial" : "cards with none");
        OwnWatchSetup setup;
        setup.env.watcherOptions = {};
        QTemporaryDir root, outputs;
        FatCard cardA(root.path(), "a", "0A0A0A0A", source), cardB(root.path(), "b", "0B0B0B0B", source),
            cardD(root.path(), "d", "0D0D0D0D", source);
        if (const auto why = makeFilledByAnotherCamera(cardB, b, 20)) GTEST_SKIP() << why->toStdString();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const QString card = cardB.mountPoint();
        if (const auto why = cardD.make()) GTEST_SKIP() << why->toStdString();
        cardD.takeOut();
        if (const auto why = cardA.make()) GTEST_SKIP() << why->toStdString();
        ASSERT_EQ(fileSystemIdentity(card).startsWith("mount:"), source == FatCard::Source::unnamed) << fileSystemIdentity(card).toStdString();

        ConverterViewModel vm(setup.env);
        watchIntoJpegs(vm, card, outputs.path());
        const auto out = [&] { return vm.awaitedWatchFolder() == card; };
        const auto in = [&] { return vm.watchedFolderURL() == card && !vm.awaitedWatchFolder(); };
        const auto putIn = [&](FatCard& c) {
            ASSERT_TRUE(c.putIn());
            ASSERT_TRUE(test::waitUntil(in));
        };
        const auto converted = [&](int count) {
            return test::waitUntil([&] { return vm.completedCount() == count && !vm.isConverting(); }, 20000);
        };
        test::pumpFor(500);

        // Round 1.
        ASSERT_NO_FATAL_FAILURE(ColouredPhotos::copy(card, a, 20));
        test::pumpFor(300);
        cardA.pull();
        ASSERT_TRUE(test::waitUntil(out));
        EXPECT_TRUE(vm.tasks().isEmpty()) << "handed over before the card was pulled";
        ASSERT_NO_FATAL_FAILURE(putIn(cardB));
        test::pumpFor(2500);
        EXPECT_TRUE(vm.tasks().isEmpty()) << "taken from the other card: " << taskNames(vm).join(' ').toStdString();
        cardB.takeOut();
        ASSERT_TRUE(test::waitUntil(out));
        ASSERT_NO_FATAL_FAILURE(putIn(cardA));
        EXPECT_TRUE(converted(20)) << vm.completedCount() << " converted";

        // Round 2.
        ASSERT_TRUE(QDir(card).mkpath("DCIM/100NEW"));
        ASSERT_NO_FATAL_FAILURE(ColouredPhotos::copy(card + "/DCIM/100NEW", c, 20));
        cardA.pull();
        ASSERT_TRUE(test::waitUntil(out));
        ASSERT_NO_FATAL_FAILURE(putIn(cardD));
        ASSERT_TRUE(QDir(card).mkpath("DCIM/100NEW"));
        ASSERT_NO_FATAL_FAILURE(ColouredPhotos::copy(card + "/DCIM/100NEW", d, 10));
        EXPECT_TRUE(converted(30)) << vm.completedCount() << " converted";
        cardD.takeOut();
        ASSERT_TRUE(test::waitUntil(out));
        ASSERT_NO_FATAL_FAILURE(putIn(cardA));
        EXPECT_TRUE(converted(50)) << vm.completedCount() << " converted";
        test::pumpFor(2000);

        EXPECT_EQ(ColouredPhotos::convertedIn(outputs.path()), range(a, 20) + range(c, 20) + range(d, 10));
        EXPECT_FALSE(setup.storedRecord().has_value()) << "still owed when taken";
        vm.stopWatching();
    }
}

// Card A owes a photo by what it held (an earlier run's record); card B, in its place, holds another photo of that
// name and size, which the watch reads only to tell whether it is A's. B is pulled while that read is held at its
// start: B's photo is never recorded, owed or converted (not when B is back either), and A's is once A is back.
// So for cards with a serial and cards with none (which B then takes the key of, by what A owes).
TEST(ConverterWatchCard, APhotoReadOnlyToCompareIsNeverOwedNorConvertedThoughItsCardIsPulledDuringTheRead) {
    const QString name = "IMG_0001.JPG";
    enum Set { a = 3, b = 7 };
    for (const FatCard::Source source : {FatCard::Source::named, FatCard::Source::unnamed}) {
        SCOPED_TRACE(source == FatCard::Source::named ? "cards with a serial" : "cards with none");
        OwnWatchSetup setup;
        setup.env.watcherOptions = {};
        QTemporaryDir root, outputs;
        FatCard cardA(root.path(), "a", "0A0A0A0A", source), cardB(root.path(), "b", "0B0B0B0B", source);
        if (const auto why = cardA.make()) GTEST_SKIP() << why->toStdString();
        const QString card = cardA.mountPoint();
        ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(card + "/" + name, a));
        const auto stamp = fileStampAt(card + "/" + name);
        ASSERT_TRUE(stamp.has_value());
        const OwedPhoto ofA{.name = name, .size = stamp->size, .modifiedNs = stamp->modifiedNs, .changedNs = stamp->changedNs,
                            .digest = fileContentDigest(card + "/" + name), .owedMs = QDateTime::currentMSecsSinceEpoch()};
        // As the record keeps it.
        const OwedPhotos owed = decodeOwedPhotos(encodeOwedPhotos(card, {{fileSystemIdentity(card), {ofA}}}), card);
        cardA.takeOut();
        if (const auto why = cardB.make()) GTEST_SKIP() << why->toStdString();
        ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(card + "/" + name, b));
        ASSERT_EQ(QFileInfo(card + "/" + name).size(), ofA.size);
        setup.storeRecord(encodeOwedPhotos(card, owed));

        drive_error_tries::PacedReads paced(card);
        ConverterViewModel vm(setup.env);
        watchIntoJpegs(vm, card, outputs.path());
        const QString watch = absolutePathOf(card);
        const auto out = [&] { return vm.awaitedWatchFolder() == card; };
        const auto in = [&] { return vm.watchedFolderURL() == card && !vm.awaitedWatchFolder(); };
        // The photo A owes, waiting for it, and nothing else: the one read only to compare is no photo.
        const auto onlyAsPhotoWaits = [&] {
            const QList<PhotoRecord> photos = vm.watchedPhotos().photosAt(watch);
            return photos.size() == 1 && photos[0].state == PhotoRecord::State::waitingForCard && photos[0].known.digest == ofA.digest;
        };
        const auto photosThere = [&] {
            std::string text;
            for (const PhotoRecord& p : vm.watchedPhotos().photosAt(watch))
                text += " " + p.card.toStdString() + ":" + p.known.name.toStdString() + "=" + std::to_string(int(p.state));
            return text;
        };
        ASSERT_TRUE(test::waitUntil([&] { return paced.arrived() >= 1; }, 10000)) << "B's photo was never read";
        EXPECT_TRUE(onlyAsPhotoWaits()) << "while it is compared:" << photosThere();
        // Nor does the record owe it: a cut now would not make it owed.
        test::pumpFor(300);
        EXPECT_EQ(decodeOwedPhotos(setup.storedRecord().value_or(QByteArray()), card), owed);
        // Pulled in the middle of the read, which then fails.
        cardB.pull();
        paced.letAll();
        ASSERT_TRUE(test::waitUntil(out));
        test::pumpFor(1000);
        EXPECT_TRUE(onlyAsPhotoWaits()) << "once B was pulled:" << photosThere();
        EXPECT_TRUE(test::waitUntil([&] { return decodeOwedPhotos(setup.storedRecord().value_or(QByteArray()), card) == owed; }))
            << setup.storedRecord().value_or("").toStdString();

        // B back takes nothing of its own; A back converts its photo.
        ASSERT_TRUE(cardB.putIn());
        ASSERT_TRUE(test::waitUntil(in));
        test::pumpFor(2500);
        EXPECT_TRUE(vm.tasks().isEmpty()) << "taken from B: " << taskNames(vm).join(' ').toStdString();
        cardB.takeOut();
        ASSERT_TRUE(test::waitUntil(out));
        ASSERT_TRUE(cardA.putIn());
        ASSERT_TRUE(test::waitUntil(in));
        EXPECT_TRUE(test::waitUntil([&] { return vm.completedCount() == 1 && !vm.isConverting(); }, 15000)) << photosThere();
        test::pumpFor(1500);
        EXPECT_EQ(ColouredPhotos::convertedIn(outputs.path()), QList<int>{a});
        EXPECT_TRUE(test::waitUntil([&] { return !setup.storedRecord().has_value(); })) << "still owed when converted";
        vm.stopWatching();
    }
}

// Cards without a serial, empty when first watched: on card C a folder is made, twenty photos copied into it at the
// end of an odd second and C pulled at once, before the watcher has looked at them; card D (empty too, so nothing told it from C) is put in,
// gets ten photos in a folder of that name, and is taken out; then C again. C's twenty are taken as the photos
// it brought while it was away, whatever card was in its place since; D's ten are taken as they come. Several
// rounds in one run, every output matched to its source by its colour; nothing is owed at the end.
TEST(ConverterWatchCard, PhotosOfACardWithoutASerialPulledAtOnceAreTakenWhenItIsBackAfterAnotherWasIn) {
    OwnWatchSetup setup;
    setup.env.watcherOptions = {};
    QTemporaryDir root, outputs;
    FatCard cardC(root.path(), "c", "0C0C0C0C", FatCard::Source::unnamed), cardD(root.path(), "d", "0D0D0D0D", FatCard::Source::unnamed);
    if (const auto why = cardD.make()) GTEST_SKIP() << why->toStdString();
    cardD.takeOut();
    if (const auto why = cardC.make()) GTEST_SKIP() << why->toStdString();
    const QString card = cardC.mountPoint();
    ASSERT_TRUE(anonymousCard(fileSystemIdentity(card))) << fileSystemIdentity(card).toStdString();

    ConverterViewModel vm(setup.env);
    watchIntoJpegs(vm, card, outputs.path());
    const auto out = [&] { return vm.awaitedWatchFolder() == card; };
    const auto in = [&] { return vm.watchedFolderURL() == card && !vm.awaitedWatchFolder(); };
    const auto putIn = [&](FatCard& c) {
        ASSERT_TRUE(c.putIn());
        ASSERT_TRUE(test::waitUntil(in));
    };
    const auto converted = [&](int count) {
        return test::waitUntil([&] { return vm.completedCount() == count && !vm.isConverting(); }, 20000);
    };
    ASSERT_TRUE(test::waitUntil(in));
    test::pumpFor(500);
    QList<int> expected;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const QString folder = QStringLiteral("DCIM/%1NEW").arg(101 + round);
        const int c = round * 30, d = c + 20;
        ASSERT_TRUE(QDir(card).mkpath(folder));
        // Copied in the last moments of an odd second: FAT keeps their times as the even second before, older
        // than the last moment the card was seen whole.
        QList<QByteArray> photos;
        for (int i = 0; i < 20; ++i) photos.append(ColouredPhotos::bytes(c + i));
        ASSERT_TRUE(test::waitUntil([] {
            const qint64 ms = QDateTime::currentMSecsSinceEpoch();
            return (ms / 1000) % 2 == 1 && ms % 1000 >= 850;
        }, 3000));
        for (int i = 0; i < 20; ++i)
            ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(card + "/" + folder + QStringLiteral("/IMG_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0')), photos[i]));
        cardC.pull();
        ASSERT_TRUE(test::waitUntil(out));
        ASSERT_NO_FATAL_FAILURE(putIn(cardD));
        ASSERT_TRUE(QDir(card).mkpath(folder));
        ASSERT_NO_FATAL_FAILURE(ColouredPhotos::copy(card + "/" + folder, d, 10));
        expected += range(d, 10);
        EXPECT_TRUE(converted(int(expected.size()))) << vm.completedCount() << " converted";
        cardD.takeOut();
        ASSERT_TRUE(test::waitUntil(out));
        ASSERT_NO_FATAL_FAILURE(putIn(cardC));
        expected += range(c, 20);
        EXPECT_TRUE(converted(int(expected.size()))) << vm.completedCount() << " converted";
    }
    test::pumpFor(2000);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ColouredPhotos::convertedIn(outputs.path()), expected) << ColouredPhotos::outputsIn(outputs.path());
    EXPECT_FALSE(setup.storedRecord().has_value()) << "still owed when taken: " << setup.storedRecord().value_or("").toStdString();
    vm.stopWatching();
}

// Photos handed over that wait for their conversion behind another one, held at a gate. Case 1: card A's thirty
// wait, A is pulled, card B (filled earlier by another camera: thirty other photos of the same names and size) is
// put in, the gate opens, B is taken out and A put in again. Case 2: card C's thirty wait, C is pulled and the
// application quits; after a start, C is put in again. Every output matched to its source by its colour: A's
// thirty and its first photo, C's thirty and its first, not one of B's. So for cards with a serial and without.
TEST(ConverterWatchCard, APhotoWaitingForItsConversionIsConvertedFromItsOwnCardOnlyAlsoAfterAQuit) {
    enum Set { a = 0, b = 30, c = 60, firstOfA = 100, firstOfC = 101 };
    for (const FatCard::Source source : {FatCard::Source::named, FatCard::Source::unnamed}) {
        SCOPED_TRACE(source == FatCard::Source::named ? "cards with a serial" : "cards with none");
        OwnWatchSetup setup;
        setup.env.watcherOptions = {};
        QTemporaryDir root, outputsAB, outputsC;
        FatCard cardA(root.path(), "a", "0A0A0A0A", source), cardB(root.path(), "b", "0B0B0B0B", source),
            cardC(root.path(), "c", "0C0C0C0C", source);
        if (const auto why = makeFilledByAnotherCamera(cardB, b, 30)) GTEST_SKIP() << why->toStdString();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const QString card = cardB.mountPoint();
        if (const auto why = cardC.make()) GTEST_SKIP() << why->toStdString();
        cardC.takeOut();
        if (const auto why = cardA.make()) GTEST_SKIP() << why->toStdString();

        auto gate = std::make_shared<test::Gate>();
        setup.env.convertFile = [&gate](const ConversionJob& job) {
            gate->wait();
            return convertFileWithImageWriter(job);
        };
        const auto makeViewModel = [&](const QString& outputs) {
            auto vm = std::make_unique<ConverterViewModel>(setup.env);
            vm->outputSettings().outputFormat.set(OutputFormat::jpeg);
            vm->outputSettings().outputMode.set(OutputMode::custom(outputs));
            return vm;
        };
        auto vm = makeViewModel(outputsAB.path());
        const auto release = qScopeGuard([&] { gate->open(); });
        const auto out = [&] { return vm->awaitedWatchFolder() == card; };
        const auto in = [&] { return vm->watchedFolderURL() == card && !vm->awaitedWatchFolder(); };
        const auto converted = [&](int count) {
            return test::waitUntil([&] { return vm->completedCount() == count && !vm->isConverting(); }, 30000);
        };
        // A first photo held at the gate, then thirty handed over behind it.
        const auto waitBehindAHeldConversion = [&](FatCard& onto, int first, int from) {
            const qsizetype before = vm->tasks().size();
            ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(card + "/FIRST.JPG", first));
            ASSERT_TRUE(test::waitUntil([&] { return gate->arrived() == 1; }, 10000));
            ASSERT_NO_FATAL_FAILURE(ColouredPhotos::copy(card, from, 30));
            ASSERT_TRUE(test::waitUntil([&] { return vm->tasks().size() == before + 31; }, 10000))
                << vm->tasks().size() - before << " handed over";
            onto.pull();
            ASSERT_TRUE(test::waitUntil(out));
        };
        vm->startWatching(card, true);
        test::pumpFor(500);

        // Case 1.
        ASSERT_NO_FATAL_FAILURE(waitBehindAHeldConversion(cardA, firstOfA, a));
        ASSERT_TRUE(cardB.putIn());
        ASSERT_TRUE(test::waitUntil(in));
        gate->open();
        test::pumpFor(3000);
        cardB.takeOut();
        ASSERT_TRUE(test::waitUntil(out));
        ASSERT_TRUE(cardA.putIn());
        ASSERT_TRUE(test::waitUntil(in));
        EXPECT_TRUE(converted(31)) << vm->completedCount() << " converted";
        test::pumpFor(1500);
        EXPECT_EQ(ColouredPhotos::convertedIn(outputsAB.path()), range(a, 30) + QList<int>{firstOfA});

        // Case 2.
        cardA.takeOut();
        ASSERT_TRUE(test::waitUntil(out));
        ASSERT_TRUE(cardC.putIn());
        ASSERT_TRUE(test::waitUntil(in));
        test::pumpFor(500);
        gate = std::make_shared<test::Gate>();
        vm->outputSettings().outputMode.set(OutputMode::custom(outputsC.path()));
        ASSERT_NO_FATAL_FAILURE(waitBehindAHeldConversion(cardC, firstOfC, c));
        gate->open();
        ASSERT_TRUE(test::waitUntil([&] { return !vm->isConverting(); }, 10000));
        vm.reset();
        UserDefaults reread(setup.defaults.filePath());
        setup.env.defaults = &reread;
        vm = makeViewModel(outputsC.path());
        vm->restoreWatchFolder();
        ASSERT_TRUE(test::waitUntil(out));
        ASSERT_TRUE(cardC.putIn());
        ASSERT_TRUE(test::waitUntil(in));
        EXPECT_TRUE(converted(31)) << vm->completedCount() << " converted";
        test::pumpFor(1500);
        EXPECT_EQ(ColouredPhotos::convertedIn(outputsC.path()), range(c, 30) + QList<int>{firstOfC});
        EXPECT_FALSE(setup.storedRecord().has_value()) << "still owed when converted: " << setup.storedRecord().value_or("").toStdString();
        vm->stopWatching();
        vm.reset();
        setup.env.defaults = &setup.defaults;
    }
}

// What the window says waits for its card counts every photo that does: those the watched folder is owed (here
// from an earlier run, of a card never put in), and a listed one whose conversion found another card's photo of
// its name at its place. Its card back, that one is converted, and the count follows.
TEST(ConverterWatchCard, TheWindowCountsEveryPhotoThatWaitsForItsCard) {
    OwnWatchSetup setup;
    setup.env.watcherOptions = {};
    QTemporaryDir root, outputs;
    FatCard cardA(root.path(), "a", "0A0A0A0A"), cardB(root.path(), "b", "0B0B0B0B");
    if (const auto why = cardB.make()) GTEST_SKIP() << why->toStdString();
    ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(cardB.mountPoint() + "/IMG_0001.JPG", 50));
    ASSERT_NO_FATAL_FAILURE(keepOldTimes(cardB.mountPoint() + "/IMG_0001.JPG"));
    cardB.takeOut();
    if (const auto why = cardA.make()) GTEST_SKIP() << why->toStdString();
    const QString card = cardA.mountPoint();
    setup.storeRecord(encodeOwedPhotos(card, {{"uuid:0C0C-0C0C", namedOnly({"IMG_0101.JPG", "IMG_0102.JPG", "IMG_0103.JPG"})}}));
    auto gate = std::make_shared<test::Gate>();
    setup.env.convertFile = [gate](const ConversionJob& job) {
        gate->wait();
        return convertFileWithImageWriter(job);
    };
    ConverterViewModel vm(setup.env);
    const auto release = qScopeGuard([&] { gate->open(); });
    watchIntoJpegs(vm, card, outputs.path());
    const auto in = [&] { return vm.watchedFolderURL() == card && !vm.awaitedWatchFolder(); };
    const auto saying = [&](int count) {
        return test::waitUntil([&] {
            return vm.watchWarning() == QString("%1 photo(s) wait for their card: they are converted once it is put in again").arg(count);
        }, 10000);
    };
    // What waits, for a failed count: each photo's name, card, and whether it is listed.
    const auto waiting = [&] {
        std::string out = vm.watchWarning().value_or("no warning").toStdString();
        for (const PhotoRecord& p : vm.watchedPhotos().waitingForTheirCard(card))
            out += "\n  " + p.known.name.toStdString() + " of " + p.card.toStdString() + (p.listed ? ", listed" : "");
        return out;
    };
    EXPECT_TRUE(saying(3)) << waiting();

    ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(card + "/IMG_0001.JPG", 1));
    ASSERT_TRUE(test::waitUntil([&] { return gate->arrived() == 1; }, 10000));
    cardA.pull();
    ASSERT_TRUE(test::waitUntil([&] { return vm.awaitedWatchFolder() == card; }));
    ASSERT_TRUE(cardB.putIn());
    ASSERT_TRUE(test::waitUntil(in));
    gate->open();
    EXPECT_TRUE(saying(4)) << waiting();
    ASSERT_EQ(vm.tasks().size(), 1);
    EXPECT_EQ(vm.waitNote(vm.tasks()[0]), "Waits for its card: another file of that name is there now");

    cardB.takeOut();
    ASSERT_TRUE(test::waitUntil([&] { return vm.awaitedWatchFolder() == card; }));
    ASSERT_TRUE(cardA.putIn());
    ASSERT_TRUE(test::waitUntil(in));
    EXPECT_TRUE(test::waitUntil([&] { return vm.completedCount() == 1 && !vm.isConverting(); }, 15000));
    EXPECT_TRUE(saying(3)) << waiting();
    EXPECT_EQ(ColouredPhotos::convertedIn(outputs.path()), QList<int>{1});
    vm.stopWatching();
}

// A photo copied onto card A, which is pulled at once, before the watcher has read it: owed by its name alone.
// Card B, given a photo of that name after A was pulled (and long enough before it is put in that it is no new
// photo of B's), is put in, then A again. B's photo is never taken for A's; A's own is taken from A alone, with
// serials or without (A told by the files it held when it left), whatever its time says.
TEST(ConverterWatchCard, APhotoOwedByItsNameAloneIsTakenOnlyWhereTheEvidenceSaysItIsThatPhoto) {
    struct Case {
        FatCard::Source source;
        bool keepsItsTimes;
    };
    const Case cases[] = {
        {FatCard::Source::named, false},
        {FatCard::Source::named, true},
        {FatCard::Source::unnamed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source == FatCard::Source::named ? "cards with a serial" : "cards with none") +
                     (c.keepsItsTimes ? ", its times kept" : ", its times new"));
        OwnWatchSetup setup;
        setup.env.watcherOptions = {};
        setup.env.watcherOptions.latency = 1500ms;
        setup.env.watcherOptions.folderCheckInterval = 50ms;
        QTemporaryDir root, elsewhere, outputs;
        FatCard cardA(root.path(), "a", "0A0A0A0A", c.source), cardB(elsewhere.path(), "b", "0B0B0B0B", c.source);
        if (const auto why = cardB.make()) GTEST_SKIP() << why->toStdString();
        if (const auto why = cardA.make()) GTEST_SKIP() << why->toStdString();
        const QString card = cardA.mountPoint();
        test::writeBytes(card + "/before.jpg", 100);
        ASSERT_NO_FATAL_FAILURE(keepOldTimes(card + "/before.jpg"));
        ConverterViewModel vm(setup.env);
        watchIntoJpegs(vm, card, outputs.path());
        const auto out = [&] { return vm.awaitedWatchFolder() == card; };
        const auto in = [&] { return vm.watchedFolderURL() == card && !vm.awaitedWatchFolder(); };
        test::pumpFor(500);

        // The stream's first event after a quiet spell is handed over at once; the photo's is gathered.
        test::writeBytes(card + "/notes.txt", 10);
        test::pumpFor(200);
        ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(card + "/IMG_0001.JPG", 0));
        if (c.keepsItsTimes) { ASSERT_NO_FATAL_FAILURE(keepOldTimes(card + "/IMG_0001.JPG")); }
        cardA.pull();
        ASSERT_TRUE(test::waitUntil(out));
        ASSERT_NO_FATAL_FAILURE(waitUntilOwedByItsNameAlone(setup));

        ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(cardB.mountPoint() + "/IMG_0001.JPG", 1));
        test::pumpFor(3500);
        cardB.takeOut();
        ASSERT_TRUE(cardB.putInAt(card));
        ASSERT_TRUE(test::waitUntil(in));
        test::pumpFor(2500);
        EXPECT_TRUE(vm.tasks().isEmpty()) << "taken from the other card: " << taskNames(vm).join(' ').toStdString();
        cardB.takeOut();
        ASSERT_TRUE(test::waitUntil(out));
        ASSERT_TRUE(cardA.putIn());
        ASSERT_TRUE(test::waitUntil(in));
        EXPECT_TRUE(test::waitUntil([&] { return vm.completedCount() == 1 && !vm.isConverting(); }, 10000));
        test::pumpFor(2500);
        EXPECT_EQ(ColouredPhotos::convertedIn(outputs.path()), QList<int>{0});
        EXPECT_TRUE(test::waitUntil([&] { return !setup.storedRecord().has_value(); })) << "still owed when taken";
        vm.stopWatching();
    }
}

// A card without a serial, formatted with a volume label (which fusefat lists as a file dated a month ahead), with
// photos on it before the watch began: one copied just before the card is pulled, before the watcher has read it,
// is owed by its name alone, its card's clock unknown. Back, the photo is no older than the card's other files (the
// label is none of them): it is taken and converted.
TEST(ConverterWatchCard, ACardsVolumeLabelIsNoneOfItsFiles) {
    CardWatch setup(FatCard::Source::unnamed);
    setup.env.watcherOptions.latency = 1500ms;
    setup.env.watcherOptions.folderCheckInterval = 50ms;
    setup.card.setLabel("CAMERA");
    if (const auto why = setup.card.make()) GTEST_SKIP() << why->toStdString();
    const QString at = setup.card.mountPoint();
    // Copied with their times kept (as `cp -p` copies them): the photo copied last is the newest, and older than
    // the moment its card leaves, so that only the card's other files can tell it is new.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const auto copy = [&](int index, qint64 ago) {
        const QString photo = at + QStringLiteral("/IMG_%1.JPG").arg(index + 1, 4, 10, QLatin1Char('0'));
        ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(photo, index));
        const timespec time{now - ago, 0};
        const timespec times[2] = {time, time};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(photo).constData(), times, 0), 0) << std::strerror(errno);
    };
    ASSERT_NO_FATAL_FAILURE(copy(0, 120));
    ASSERT_NO_FATAL_FAILURE(copy(1, 118));
    test::writeBytes(at + "/notes.txt", 10);
    const timespec old{now - 200, 0};
    const timespec olds[2] = {old, old};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(at + "/notes.txt").constData(), olds, 0), 0);
    ConverterViewModel& vm = setup.watchIntoOutputs();
    ASSERT_TRUE(vm.watchedFolderURL());
    test::pumpFor(500);
    // The stream's first event after a quiet spell is handed over at once (a file that is no photo, its times set
    // again as they were: no write to tell the card's clock by); the photo's, just after, is gathered: the card is
    // pulled meanwhile.
    struct stat notes {};
    ASSERT_EQ(::stat(QFile::encodeName(at + "/notes.txt").constData(), &notes), 0);
    const timespec keep[2] = {notes.st_atim, notes.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(at + "/notes.txt").constData(), keep, 0), 0);
    test::pumpFor(200);
    ASSERT_NO_FATAL_FAILURE(copy(2, 60));
    setup.card.pull();
    ASSERT_TRUE(test::waitUntil([&] { return vm.awaitedWatchFolder() == at; }));
    ASSERT_NO_FATAL_FAILURE(waitUntilOwedByItsNameAlone(setup));

    ASSERT_NO_FATAL_FAILURE(setup.putInAndExpectConverted({2}));
    vm.stopWatching();
}

// A card without a serial written by a camera whose clock is not this computer's (an hour behind; nine hours
// ahead, another time zone): its photos are copied onto it with their times kept (as `cp -p` copies them), the
// last one just before the card is pulled, before the watcher has read it, so that it is owed by its name alone.
// Back, the card is its own by what it holds, and the photo is judged by the card's own times: no older than its
// other files, it is taken and converted.
TEST(ConverterWatchCard, APhotoOwedByItsNameAloneIsJudgedByItsCardsOwnClock) {
    for (const auto& [name, hours] : {std::pair{"an hour behind", -1}, std::pair{"nine hours ahead", 9}}) {
        SCOPED_TRACE(name);
        CardWatch setup(FatCard::Source::unnamed);
        setup.env.watcherOptions.latency = 1500ms;
        setup.env.watcherOptions.folderCheckInterval = 50ms;
        if (const auto why = setup.card.make()) GTEST_SKIP() << why->toStdString();
        const QString at = setup.card.mountPoint();
        ConverterViewModel& vm = setup.watchIntoOutputs();
        const auto out = [&] { return vm.awaitedWatchFolder() == at; };
        test::pumpFor(500);
        // The camera's clock: 2 s between its photos, FAT's step.
        const qint64 camera = QDateTime::currentSecsSinceEpoch() + hours * 3600;
        const auto copy = [&](int index) {
            const QString photo = QStringLiteral("IMG_%1.JPG").arg(index + 1, 4, 10, QLatin1Char('0'));
            ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(at + "/" + photo, index));
            const timespec time{camera + 2 * index, 0};
            const timespec times[2] = {time, time};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(at + "/" + photo).constData(), times, 0), 0) << std::strerror(errno);
        };
        for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(copy(i));
        ASSERT_TRUE(test::waitUntil([&] { return vm.completedCount() == 3 && !vm.isConverting(); }, 20000));
        test::pumpFor(2000);

        // The stream's first event after a quiet spell is handed over at once (a photo's times set again, as they
        // were); the last photo's, just after, is gathered: the card is pulled meanwhile.
        const timespec first[2] = {{camera, 0}, {camera, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(at + "/IMG_0001.JPG").constData(), first, 0), 0);
        test::pumpFor(200);
        ASSERT_NO_FATAL_FAILURE(copy(3));
        setup.card.pull();
        ASSERT_TRUE(test::waitUntil(out));
        ASSERT_NO_FATAL_FAILURE(waitUntilOwedByItsNameAlone(setup));

        ASSERT_NO_FATAL_FAILURE(setup.putInAndExpectConverted(range(0, 4)));
        vm.stopWatching();
    }
}

// A card without a serial, holding a photo from before, is pulled while eight photos copied onto it settle. Mounted
// elsewhere meanwhile, two of them are rewritten in place (the same size, their times put back) and one is copied
// over by a copy that keeps its source's times (older than anything). Back, every photo is converted once, those
// three as what they hold now, and nothing is said to wait for the card: what they held before is no photo owed.
TEST(ConverterWatchCard, PhotosRewrittenWhileACardWithoutASerialWasOutAreItsNewPhotosAndNoneIsSaidToWait) {
    QTemporaryDir elsewhere;
    CardWatch setup(FatCard::Source::unnamed);
    if (const auto why = setup.card.make()) GTEST_SKIP() << why->toStdString();
    const QString place = setup.card.mountPoint();
    ASSERT_TRUE(anonymousCard(fileSystemIdentity(place))) << fileSystemIdentity(place).toStdString();
    test::writeBytes(place + "/before.jpg", 100);
    ASSERT_NO_FATAL_FAILURE(keepOldTimes(place + "/before.jpg"));
    ConverterViewModel& vm = setup.watchIntoOutputs();
    const auto in = [&] { return vm.watchedFolderURL() == place && !vm.awaitedWatchFolder(); };
    ASSERT_TRUE(test::waitUntil(in));
    test::pumpFor(500);

    ASSERT_NO_FATAL_FAILURE(ColouredPhotos::copy(place, 0, 8));
    test::pumpFor(300);
    setup.card.takeOut();
    ASSERT_TRUE(test::waitUntil([&] { return vm.awaitedWatchFolder() == place; }));
    ASSERT_TRUE(vm.tasks().isEmpty()) << "taken before the card was out: " << taskNames(vm).join(' ').toStdString();
    ASSERT_TRUE(setup.card.putInAt(elsewhere.filePath("card")));
    const auto photo = [&](int index) { return setup.card.mountPoint() + QStringLiteral("/IMG_%1.JPG").arg(index + 1, 4, 10, QLatin1Char('0')); };
    for (const auto& [index, colour] : {std::pair{1, 11}, std::pair{2, 12}}) {
        struct stat before {};
        ASSERT_EQ(::stat(QFile::encodeName(photo(index)).constData(), &before), 0);
        ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(photo(index), colour));
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(photo(index)).constData(), times, 0), 0);
    }
    ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(photo(3), 13));
    ASSERT_NO_FATAL_FAILURE(keepOldTimes(photo(3)));
    setup.card.takeOut();
    ASSERT_TRUE(setup.card.putInAt(place));
    ASSERT_TRUE(test::waitUntil(in));

    EXPECT_TRUE(test::waitUntil([&] { return vm.completedCount() == 8 && !vm.isConverting(); }, 20000))
        << vm.completedCount() << " converted: " << taskNames(vm).join(' ').toStdString();
    test::pumpFor(2000);
    EXPECT_EQ(ColouredPhotos::convertedIn(setup.outputs.path()), (QList<int>{0, 4, 5, 6, 7, 11, 12, 13}));
    EXPECT_EQ(vm.tasks().size(), 8);
    std::string waiting;
    for (const PhotoRecord& p : vm.watchedPhotos().waitingForTheirCard(place))
        waiting += " " + p.known.name.toStdString() + (p.listed ? " (listed)" : "");
    EXPECT_EQ(waiting, "") << vm.watchWarning().value_or("").toStdString();
    EXPECT_FALSE(vm.watchWarning().has_value()) << vm.watchWarning().value_or("").toStdString();
    EXPECT_FALSE(setup.storedRecord().has_value()) << "still owed when taken";
    vm.stopWatching();
}

// Cards whose camera's clock runs nine hours ahead of this computer's, their photos dated by it. Card A holds three
// from before the watch began; one photo is copied onto it while it is watched (converted); it is taken out, its
// camera takes a photo meanwhile, and it is put in again: only that photo is converted, not the three from before
// (dated past the moment A left) nor the one converted already. Card B, never seen before, is put in in its place:
// its photos, all from before, are not taken. So for cards with a serial and without.
TEST(ConverterWatchCard, ACardWhoseCameraClockIsAheadBringsOnlyWhatItsCameraTookMeanwhile) {
    for (const FatCard::Source source : {FatCard::Source::named, FatCard::Source::unnamed}) {
        SCOPED_TRACE(source == FatCard::Source::named ? "cards with a serial" : "cards with none");
        OwnWatchSetup setup;
        setup.env.watcherOptions = {};
        QTemporaryDir root, elsewhere, outputs;
        FatCard cardA(root.path(), "a", "0A0A0A0A", source), cardB(root.path(), "b", "0B0B0B0B", source);
        const qint64 camera = QDateTime::currentSecsSinceEpoch() + 9 * 3600;
        const auto takeAt = [&](const QString& photo, int colour, qint64 time) {
            ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(photo, colour));
            const timespec times[2] = {{time, 0}, {time, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(photo).constData(), times, 0), 0) << std::strerror(errno);
        };
        if (const auto why = cardB.make()) GTEST_SKIP() << why->toStdString();
        for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(takeAt(cardB.mountPoint() + QStringLiteral("/IMG_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0')), 20 + i, camera - 60 + 2 * i));
        cardB.takeOut();
        if (const auto why = cardA.make()) GTEST_SKIP() << why->toStdString();
        const QString place = cardA.mountPoint();
        for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(takeAt(place + QStringLiteral("/IMG_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0')), i, camera - 120 + 2 * i));

        ConverterViewModel vm(setup.env);
        watchIntoJpegs(vm, place, outputs.path());
        const auto in = [&] { return vm.watchedFolderURL() == place && !vm.awaitedWatchFolder(); };
        const auto out = [&] { return vm.awaitedWatchFolder() == place; };
        ASSERT_TRUE(test::waitUntil(in));
        test::pumpFor(500);
        ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(place + "/IMG_0004.JPG", 3));
        ASSERT_TRUE(test::waitUntil([&] { return vm.completedCount() == 1 && !vm.isConverting(); }, 10000));

        cardA.takeOut();
        ASSERT_TRUE(test::waitUntil(out));
        ASSERT_TRUE(cardA.putInAt(elsewhere.filePath("card")));
        ASSERT_NO_FATAL_FAILURE(takeAt(cardA.mountPoint() + "/IMG_0005.JPG", 4, camera + 60));
        cardA.takeOut();
        ASSERT_TRUE(cardA.putInAt(place));
        ASSERT_TRUE(test::waitUntil(in));
        EXPECT_TRUE(test::waitUntil([&] { return vm.completedCount() == 2 && !vm.isConverting(); }, 10000)) << vm.completedCount() << " converted";
        test::pumpFor(2500);
        EXPECT_EQ(ColouredPhotos::convertedIn(outputs.path()), (QList<int>{3, 4})) << taskNames(vm).join(' ').toStdString();

        cardA.takeOut();
        ASSERT_TRUE(test::waitUntil(out));
        ASSERT_TRUE(cardB.putIn());
        ASSERT_TRUE(test::waitUntil(in));
        test::pumpFor(2500);
        EXPECT_EQ(ColouredPhotos::convertedIn(outputs.path()), (QList<int>{3, 4})) << taskNames(vm).join(' ').toStdString();
        vm.stopWatching();
    }
}

// A card seen before is taken out and given photos elsewhere by cameras whose clocks are not this computer's:
// dated one minute, ten minutes and five hours before the moment it left (a clock behind), and two hours after it
// (ahead); and a photo it held, converted, is rewritten there by a copy that keeps its old times (`cp -p`), which
// leaves its stamp as it was on FAT. Back, each of those is converted, the rewritten one as what it holds now, and
// nothing else: not the photo from before the watch, nor the one converted and back unchanged. So for cards with
// a serial and without.
TEST(ConverterWatchCard, WhatACardBringsBackIsWhatDiffersFromWhatItHeldWhateverItsTimes) {
    for (const FatCard::Source source : {FatCard::Source::named, FatCard::Source::unnamed}) {
        SCOPED_TRACE(source == FatCard::Source::named ? "cards with a serial" : "cards with none");
        QTemporaryDir elsewhere;
        CardWatch setup(source);
        if (const auto why = setup.card.make()) GTEST_SKIP() << why->toStdString();
        const QString place = setup.card.mountPoint();
        const auto photo = [&](int number) { return setup.card.mountPoint() + QStringLiteral("/IMG_%1.JPG").arg(number, 4, 10, QLatin1Char('0')); };
        ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(place + "/BEFORE.JPG", 90));
        ASSERT_NO_FATAL_FAILURE(keepOldTimes(place + "/BEFORE.JPG"));
        ConverterViewModel& vm = setup.watchIntoOutputs();
        const auto in = [&] { return vm.watchedFolderURL() == place && !vm.awaitedWatchFolder(); };
        ASSERT_TRUE(test::waitUntil(in));
        test::pumpFor(500);
        for (const int i : {1, 2}) ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(photo(i), i));
        ASSERT_TRUE(test::waitUntil([&] { return vm.completedCount() == 2 && !vm.isConverting(); }, 10000));

        const qint64 left = QDateTime::currentSecsSinceEpoch();
        setup.card.takeOut();
        ASSERT_TRUE(test::waitUntil([&] { return vm.awaitedWatchFolder() == place; }));
        ASSERT_TRUE(setup.card.putInAt(elsewhere.filePath("card")));
        const auto takeAt = [&](int number, qint64 time) {
            ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(photo(number), number));
            const timespec times[2] = {{time, 0}, {time, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(photo(number)).constData(), times, 0), 0) << std::strerror(errno);
        };
        ASSERT_NO_FATAL_FAILURE(takeAt(3, left - 60));
        ASSERT_NO_FATAL_FAILURE(takeAt(4, left - 600));
        ASSERT_NO_FATAL_FAILURE(takeAt(5, left - 5 * 3600));
        ASSERT_NO_FATAL_FAILURE(takeAt(6, left + 2 * 3600));
        struct stat was {};
        ASSERT_EQ(::stat(QFile::encodeName(photo(1)).constData(), &was), 0);
        ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(photo(1), 11));
        const timespec kept[2] = {was.st_atim, was.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(photo(1)).constData(), kept, 0), 0);
        const auto rewritten = fileStampAt(photo(1));
        ASSERT_TRUE(rewritten);
        ASSERT_EQ(rewritten->size, was.st_size);
        ASSERT_EQ(rewritten->changedNs / 1'000'000'000, was.st_ctime) << "the card keeps a change time of its own";
        setup.card.takeOut();
        ASSERT_TRUE(setup.card.putInAt(place));
        ASSERT_TRUE(test::waitUntil(in));

        EXPECT_TRUE(test::waitUntil([&] { return vm.completedCount() == 7 && !vm.isConverting(); }, 20000))
            << vm.completedCount() << " converted: " << taskNames(vm).join(' ').toStdString();
        test::pumpFor(2500);
        EXPECT_EQ(ColouredPhotos::convertedIn(setup.outputs.path()), (QList<int>{1, 2, 3, 4, 5, 6, 11}));
        vm.stopWatching();
    }
}

// A card without a serial holding photos converted before gets a photo dated a year back (copied with its times
// kept, a camera's clock behind) and is pulled at once, before the watcher has looked at it: owed by its name alone.
// Put in again 3 s later, at its device number or at another (a card mounted elsewhere meanwhile took its number),
// it is the card that owes that photo, told by the files it held: the photo is converted, once.
TEST(ConverterWatchCard, APhotoDatedAYearBackOnACardPulledAtOnceIsConvertedWhenItIsBack) {
    for (const bool itsNumberTaken : {false, true}) {
        SCOPED_TRACE(itsNumberTaken ? "back at another device number" : "back at its device number");
        CardWatch setup(FatCard::Source::unnamed);
        QTemporaryDir elsewhere;
        FatCard holder(elsewhere.path(), "holder", {}, FatCard::Source::unnamed);
        if (const auto why = setup.card.make()) GTEST_SKIP() << why->toStdString();
        const QString place = setup.card.mountPoint();
        ConverterViewModel& vm = setup.watchIntoOutputs();
        const auto in = [&] { return vm.watchedFolderURL() == place && !vm.awaitedWatchFolder(); };
        ASSERT_TRUE(test::waitUntil(in));
        test::pumpFor(500);
        for (const int i : {1, 2}) ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(place + QStringLiteral("/IMG_000%1.JPG").arg(i), i));
        ASSERT_TRUE(test::waitUntil([&] { return vm.completedCount() == 2 && !vm.isConverting(); }, 10000));
        test::pumpFor(500);
        const QString photo = place + "/IMG_0003.JPG";
        ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(photo, 3));
        const timespec yearBack{QDateTime::currentSecsSinceEpoch() - 365 * 86400, 0};
        const timespec times[2] = {yearBack, yearBack};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(photo).constData(), times, 0), 0) << std::strerror(errno);
        setup.card.pull();
        ASSERT_TRUE(test::waitUntil([&] { return vm.awaitedWatchFolder() == place; }));
        if (itsNumberTaken) { ASSERT_FALSE(holder.make().has_value()); }
        test::pumpFor(3000);
        ASSERT_NO_FATAL_FAILURE(setup.putInAndExpectConverted({1, 2, 3}));
        vm.stopWatching();
    }
}

// A card without a serial holds two photos, converted, and is taken out; in the camera its photos are all deleted
// and two new ones taken, dated ten minutes and an hour back (its clock behind). Back, nothing tells it from a card
// never seen, whose photos from before are not taken: the window says how many photos on it were not taken and that
// Convert takes them, in the interface language; Convert converts them.
TEST(ConverterWatchCard, ACardWhoseOldPhotosWereAllDeletedSaysWhatItDidntTakeAndConvertTakesIt) {
    QTemporaryDir elsewhere;
    CardWatch setup(FatCard::Source::unnamed);
    if (const auto why = setup.card.make()) GTEST_SKIP() << why->toStdString();
    const QString place = setup.card.mountPoint();
    ConverterViewModel& vm = setup.watchIntoOutputs();
    const auto in = [&] { return vm.watchedFolderURL() == place && !vm.awaitedWatchFolder(); };
    ASSERT_TRUE(test::waitUntil(in));
    test::pumpFor(500);
    const auto photo = [&](int i) { return setup.card.mountPoint() + QStringLiteral("/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')); };
    for (const int i : {1, 2}) ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(photo(i), i));
    ASSERT_TRUE(test::waitUntil([&] { return vm.completedCount() == 2 && !vm.isConverting(); }, 10000));
    setup.card.takeOut();
    ASSERT_TRUE(test::waitUntil([&] { return vm.awaitedWatchFolder() == place; }));

    ASSERT_TRUE(setup.card.putInAt(elsewhere.filePath("card")));
    for (const int i : {1, 2}) ASSERT_TRUE(QFile::remove(photo(i)));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (const auto& [i, ago] : {std::pair{3, 600}, std::pair{4, 3600}}) {
        ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(photo(i), i));
        const timespec times[2] = {{now - ago, 0}, {now - ago, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(photo(i)).constData(), times, 0), 0) << std::strerror(errno);
    }
    setup.card.takeOut();
    ASSERT_TRUE(setup.card.putInAt(place));
    ASSERT_TRUE(test::waitUntil(in));
    const QString said = "2 photo(s) already on this card weren't taken, as it can't be told from a card never seen: Convert takes them";
    EXPECT_TRUE(test::waitUntil([&] { return vm.watchWarning().value_or("").startsWith(said); }, 10000)) << vm.watchWarning().value_or("").toStdString();
    EXPECT_EQ(vm.completedCount(), 2);
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::zh);
    EXPECT_TRUE(vm.watchWarning().value_or("").startsWith("这张存储卡上已有的 2 张照片没有处理")) << vm.watchWarning().value_or("").toStdString();
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);

    vm.startConversion();
    EXPECT_TRUE(test::waitUntil([&] { return vm.completedCount() == 4 && !vm.isConverting(); }, 15000)) << vm.completedCount() << " converted";
    EXPECT_EQ(ColouredPhotos::convertedIn(setup.outputs.path()), (QList<int>{1, 2, 3, 4}));
    EXPECT_FALSE(vm.watchWarning().value_or("").contains("weren't taken")) << vm.watchWarning().value_or("").toStdString();
    vm.stopWatching();
}

// A photo renamed or moved on its card is that photo, whatever the card's driver does to its times (fusefat dates a
// renamed file now) and whether the card was in or out: renamed to a longer name or one of the same length, moved
// into a folder, or renamed while the card was pulled, each is converted once, and its output keeps its name.
TEST(ConverterWatchCard, APhotoRenamedOrMovedOnItsCardIsConvertedOnce) {
    for (const FatCard::Source source : {FatCard::Source::named, FatCard::Source::unnamed}) {
        SCOPED_TRACE(source == FatCard::Source::named ? "cards with a serial" : "cards with none");
        QTemporaryDir elsewhere;
        CardWatch setup(source);
        if (const auto why = setup.card.make()) GTEST_SKIP() << why->toStdString();
        const QString place = setup.card.mountPoint();
        ASSERT_TRUE(QDir().mkpath(place + "/SUB"));
        ConverterViewModel& vm = setup.watchIntoOutputs();
        const auto in = [&] { return vm.watchedFolderURL() == place && !vm.awaitedWatchFolder(); };
        ASSERT_TRUE(test::waitUntil(in));
        test::pumpFor(500);
        const QStringList names{"A.JPG", "C.JPG", "G.JPG", "H.JPG"};
        for (qsizetype i = 0; i < names.size(); ++i) ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(place + "/" + names[i], int(i) + 1));
        ASSERT_TRUE(test::waitUntil([&] { return vm.completedCount() == 4 && !vm.isConverting(); }, 10000));
        const auto renamedOn = [](const QString& card, const QString& from, const QString& to) {
            const auto before = fileStampAt(card + "/" + from);
            ASSERT_TRUE(QFile::rename(card + "/" + from, card + "/" + to));
            const auto after = fileStampAt(card + "/" + to);
            ASSERT_TRUE(before && after);
            EXPECT_EQ(after->size, before->size);
        };
        ASSERT_NO_FATAL_FAILURE(renamedOn(place, "A.JPG", "A_RENAMED.JPG"));
        ASSERT_NO_FATAL_FAILURE(renamedOn(place, "C.JPG", "D.JPG"));
        ASSERT_NO_FATAL_FAILURE(renamedOn(place, "G.JPG", "SUB/G.JPG"));
        test::pumpFor(3000);

        setup.card.takeOut();
        ASSERT_TRUE(test::waitUntil([&] { return vm.awaitedWatchFolder() == place; }));
        ASSERT_TRUE(setup.card.putInAt(elsewhere.filePath("card")));
        ASSERT_NO_FATAL_FAILURE(renamedOn(setup.card.mountPoint(), "H.JPG", "H_2.JPG"));
        setup.card.takeOut();
        ASSERT_TRUE(setup.card.putInAt(place));
        ASSERT_TRUE(test::waitUntil(in));
        test::pumpFor(3000);

        EXPECT_EQ(vm.completedCount(), 4) << taskNames(vm).join(' ').toStdString();
        EXPECT_EQ(ColouredPhotos::convertedIn(setup.outputs.path()), (QList<int>{1, 2, 3, 4}));
        QStringList outputs = QDir(setup.outputs.path()).entryList(QDir::Files);
        outputs.sort();
        EXPECT_EQ(outputs, (QStringList{"A.jpg", "C.jpg", "G.jpg", "H.jpg"}));
        vm.stopWatching();
    }
}

// A photo converted from a card is known there by what it holds, not by its name and times alone: renamed on the
// card while the run was cut (fusefat dates a renamed file now, as FAT drivers do), it is not converted again at the
// next start; a photo copied meanwhile is. On cards with a serial and without one (told by a photo from before), and
// after the card was taken out and put in again before the cut (the listing is then written anew).
TEST(ConverterWatchCard, APhotoRenamedOnItsCardWhileTheRunWasCutIsNotConvertedAgain) {
    const struct {
        const char* what;
        FatCard::Source source;
        bool outAndIn;
    } cases[] = {{"a card with a serial", FatCard::Source::named, false},
                 {"a card with none", FatCard::Source::unnamed, false},
                 {"a card with a serial, out and in again", FatCard::Source::named, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CardWatch setup(c.source);
        if (const auto why = setup.card.make()) GTEST_SKIP() << why->toStdString();
        const QString place = setup.card.mountPoint();
        test::writeBytes(place + "/before.jpg", 100);
        const auto in = [&] { return setup.vm->watchedFolderURL() == place && !setup.vm->awaitedWatchFolder(); };
        setup.watchIntoOutputs();
        ASSERT_TRUE(test::waitUntil(in));
        test::pumpFor(500);
        ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(place + "/A.JPG", 1));
        ASSERT_TRUE(test::waitUntil([&] { return setup.vm->completedCount() == 1 && !setup.vm->isConverting(); }, 10000));
        // Once done with, the folder's listing holds it by what it holds.
        const QString held = setup.settingsDir.filePath("watched-held");
        const auto stamp = fileStampAt(place + "/A.JPG");
        ASSERT_TRUE(stamp);
        const HeldListing::Print print = HeldListing::contentPrintOf(stamp->size, headDigest(place + "/A.JPG"));
        ASSERT_TRUE(test::waitUntil([&] {
            const auto listing = HeldListing::decode(test::fileBytes(held));
            return listing && listing->holds(print);
        }));
        if (c.outAndIn) {
            ASSERT_NO_FATAL_FAILURE(setup.takeOutAndPutBackUntilHeldAnew());
        }
        // What a kill leaves: the listing and the record as they are now.
        QTemporaryDir aside;
        ASSERT_TRUE(QFile::copy(held, aside.filePath("held")));
        setup.vm.reset();
        QFile::remove(held);
        ASSERT_TRUE(QFile::copy(aside.filePath("held"), held));

        // Past FAT's two-second step, so that the rename dates it anew.
        test::pumpFor(2100);
        ASSERT_TRUE(QFile::rename(place + "/A.JPG", place + "/B.JPG"));
        const auto renamed = fileStampAt(place + "/B.JPG");
        ASSERT_TRUE(renamed);
        ASSERT_NE(renamed->modifiedNs, stamp->modifiedNs) << "the card's driver kept a renamed file's time";
        ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(place + "/C.JPG", 2));

        setup.watchIntoOutputs();
        ASSERT_TRUE(test::waitUntil(in));
        EXPECT_TRUE(test::waitUntil([&] { return setup.vm->completedCount() == 1 && !setup.vm->isConverting(); }, 10000));
        test::pumpFor(1500);
        EXPECT_EQ(taskNames(*setup.vm), QStringList{"C.JPG"});
        EXPECT_EQ(ColouredPhotos::convertedIn(setup.outputs.path()), (QList<int>{1, 2}));
        setup.vm->stopWatching();
    }
}

namespace {

// A card watched in its place converts two photos; a large third is copied onto it (its source's times kept or not)
// and the card pulled at once, before the watcher has read it: owed by its name alone.
void pullWithAPhotoOwedByItsNameAlone(CardWatch& setup, ConverterViewModel& vm, bool keepsItsTimes) {
    const QString place = setup.card.mountPoint();
    ASSERT_TRUE(test::waitUntil([&] { return vm.watchedFolderURL() == place && !vm.awaitedWatchFolder(); }));
    test::pumpFor(500);
    for (const int i : {1, 2}) ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(place + QStringLiteral("/IMG_000%1.JPG").arg(i), i));
    ASSERT_TRUE(test::waitUntil([&] { return vm.completedCount() == 2 && !vm.isConverting(); }, 10000));
    test::pumpFor(2000);

    // The stream's first event after a quiet spell is handed over at once (a photo's times set again, as they
    // were); the large photo's, just after, is gathered: the card is pulled meanwhile.
    struct stat first {};
    ASSERT_EQ(::stat(QFile::encodeName(place + "/IMG_0001.JPG").constData(), &first), 0);
    const timespec keep[2] = {first.st_atim, first.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(place + "/IMG_0001.JPG").constData(), keep, 0), 0);
    test::pumpFor(200);
    ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(place + "/IMG_0003.JPG", ColouredPhotos::bytes(3, 7 << 20)));
    if (keepsItsTimes) { ASSERT_NO_FATAL_FAILURE(keepOldTimes(place + "/IMG_0003.JPG")); }
    setup.card.pull();
    ASSERT_TRUE(test::waitUntil([&] { return vm.awaitedWatchFolder() == place; }));
    ASSERT_NO_FATAL_FAILURE(waitUntilOwedByItsNameAlone(setup));
}

} // namespace

// A card without a serial holds two photos, converted; a large photo is copied onto it and the card pulled at
// once, before the watcher has read it: owed by its name alone, copied after the last check that found the card
// whole. One of its other photos is deleted while it is out. Back, the photo is converted.
TEST(ConverterWatchCard, APhotoCopiedJustBeforeACardIsPulledIsConvertedThoughAnotherWasDeletedWhileItWasOut) {
    QTemporaryDir elsewhere;
    CardWatch setup(FatCard::Source::unnamed);
    setup.env.watcherOptions.latency = 1500ms;
    if (const auto why = setup.card.make()) GTEST_SKIP() << why->toStdString();
    const QString place = setup.card.mountPoint();
    ConverterViewModel& vm = setup.watchIntoOutputs();
    const auto in = [&] { return vm.watchedFolderURL() == place && !vm.awaitedWatchFolder(); };
    ASSERT_NO_FATAL_FAILURE(pullWithAPhotoOwedByItsNameAlone(setup, vm, false));

    ASSERT_TRUE(setup.card.putInAt(elsewhere.filePath("card")));
    ASSERT_TRUE(QFile::remove(setup.card.mountPoint() + "/IMG_0002.JPG"));
    setup.card.takeOut();
    ASSERT_TRUE(setup.card.putInAt(place));
    ASSERT_TRUE(test::waitUntil(in));
    EXPECT_TRUE(test::waitUntil([&] { return vm.completedCount() == 3 && !vm.isConverting(); }, 15000))
        << vm.completedCount() << " converted; " << vm.watchWarning().value_or("").toStdString();
    test::pumpFor(1000);
    EXPECT_EQ(ColouredPhotos::convertedIn(setup.outputs.path()), (QList<int>{1, 2, 3}));
    EXPECT_TRUE(test::waitUntil([&] { return !setup.storedRecord().has_value(); })) << "still owed when taken: " << setup.storedRecord().value_or("").toStdString();
    vm.stopWatching();
}

// The same, both of its other photos deleted while it is out, so that nothing tells it from a card never seen; the
// photo copied last kept its source's times or not. Back, the photo is converted, as the card's new photo or by
// Convert where the window says it was not taken, and is then owed no more: nothing waits for a card that was back.
TEST(ConverterWatchCard, APhotoOwedByItsNameAloneOnACardWhoseOtherPhotosWereAllDeletedIsOwedNoMoreOnceConverted) {
    for (const bool keepsItsTimes : {false, true}) {
        SCOPED_TRACE(keepsItsTimes ? "its times kept" : "its times new");
        QTemporaryDir elsewhere;
        CardWatch setup(FatCard::Source::unnamed);
        setup.env.watcherOptions.latency = 1500ms;
        if (const auto why = setup.card.make()) GTEST_SKIP() << why->toStdString();
        const QString place = setup.card.mountPoint();
        ConverterViewModel& vm = setup.watchIntoOutputs();
        const auto in = [&] { return vm.watchedFolderURL() == place && !vm.awaitedWatchFolder(); };
        ASSERT_NO_FATAL_FAILURE(pullWithAPhotoOwedByItsNameAlone(setup, vm, keepsItsTimes));

        ASSERT_TRUE(setup.card.putInAt(elsewhere.filePath("card")));
        for (const int i : {1, 2}) ASSERT_TRUE(QFile::remove(setup.card.mountPoint() + QStringLiteral("/IMG_000%1.JPG").arg(i)));
        setup.card.takeOut();
        ASSERT_TRUE(setup.card.putInAt(place));
        ASSERT_TRUE(test::waitUntil(in));
        test::pumpFor(3000);
        vm.startConversion();
        EXPECT_TRUE(test::waitUntil([&] { return vm.completedCount() == 3 && !vm.isConverting(); }, 15000))
            << vm.completedCount() << " converted; " << vm.watchWarning().value_or("").toStdString();
        EXPECT_EQ(ColouredPhotos::convertedIn(setup.outputs.path()), (QList<int>{1, 2, 3}));
        EXPECT_TRUE(test::waitUntil([&] { return !setup.storedRecord().has_value(); }))
            << "still owed when taken: " << setup.storedRecord().value_or("").toStdString();
        EXPECT_TRUE(vm.watchedPhotos().waitingForTheirCard(place).isEmpty());
        vm.stopWatching();
    }
}

// A card pulled while one of its photos (IMG_0003) is being converted: the photo waits for its card. While the card
// is out, its other photos are deleted, or it only ever held that one, or new photos are taken besides (dated back).
// Back, the photo at its place as it was handed over (size, times and content) says it is that card, serial or
// none: it is converted, and so are the new photos, whatever their times; nothing is owed after.
TEST(ConverterWatchCard, ACardBackHoldingOnlyItsOwedPhotoOfThoseItHeldIsThatCard) {
    struct Case {
        const char* what;
        bool heldOthers;
        bool newOnes;
    };
    const Case cases[] = {
        {"its other photos deleted", true, false},
        {"it only ever held that photo", false, false},
        {"its other photos deleted, new ones taken", true, true},
    };
    for (const FatCard::Source source : {FatCard::Source::named, FatCard::Source::unnamed}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(source == FatCard::Source::named ? "a serial, " : "no serial, ") + c.what);
            QTemporaryDir elsewhere;
            CardWatch setup(source);
            if (const auto why = setup.card.make()) GTEST_SKIP() << why->toStdString();
            const QString place = setup.card.mountPoint();
            const auto photo = [&](int i) { return setup.card.mountPoint() + QStringLiteral("/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')); };
            auto gate = std::make_shared<test::Gate>();
            setup.env.convertFile = [gate](const ConversionJob& job) {
                if (job.sourceURL.endsWith("/IMG_0003.JPG")) gate->wait();
                return convertFileWithImageWriter(job);
            };
            const auto release = qScopeGuard([&] { gate->open(); });
            ConverterViewModel& vm = setup.watchIntoOutputs();
            ASSERT_TRUE(test::waitUntil([&] { return vm.watchedFolderURL() == place && !vm.awaitedWatchFolder(); }));
            test::pumpFor(500);
            QList<int> converted;
            if (c.heldOthers) {
                for (const int i : {1, 2}) ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(photo(i), i));
                ASSERT_TRUE(test::waitUntil([&] { return vm.completedCount() == 2 && !vm.isConverting(); }, 10000));
                converted = {1, 2};
            }
            ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(photo(3), 3));
            ASSERT_TRUE(test::waitUntil([&] { return gate->arrived() == 1; }, 10000));
            setup.card.pull();
            ASSERT_TRUE(test::waitUntil([&] { return vm.awaitedWatchFolder() == place; }));
            gate->open();
            ASSERT_TRUE(test::waitUntil([&] {
                const QList<PhotoRecord> waiting = vm.watchedPhotos().waitingForTheirCard(place);
                return waiting.size() == 1 && waiting[0].known.name == "IMG_0003.JPG" && waiting[0].known.seen();
            }, 10000)) << "the photo doesn't wait for its card as it was handed over";

            ASSERT_TRUE(setup.card.putInAt(elsewhere.filePath("card")));
            if (c.heldOthers) {
                for (const int i : {1, 2}) ASSERT_TRUE(QFile::remove(photo(i)));
            }
            // Taken by a camera whose clock is behind: their times say nothing of when they came.
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            for (const auto& [i, ago] : {std::pair{4, 600}, std::pair{5, 3600}}) {
                if (!c.newOnes) break;
                ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(photo(i), i));
                const timespec times[2] = {{now - ago, 0}, {now - ago, 0}};
                ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(photo(i)).constData(), times, 0), 0) << std::strerror(errno);
            }
            setup.card.takeOut();
            converted += 3;
            if (c.newOnes) converted += QList<int>{4, 5};
            ASSERT_NO_FATAL_FAILURE(setup.putInAndExpectConverted(converted, place));
            vm.stopWatching();
        }
    }
}

// A photo handed over on FAT, then another photo of the same size at its path, of a time in the same 2-s step
// (the card reused in place, or the other one moved over it; its time kept from its source, of the same second as
// the first, so that no load on the machine moves it out of the step): their stamps are equal, size and times,
// FAT's change time being its modification time; their content tells them apart, and both are converted. The
// same file then announced again (opened for writing and closed, unchanged) is not taken again.
TEST(ConverterWatchCard, APhotoOfTheSameSizeAtAPathJustHandedOverWithinOneTimeStepIsANewPhoto) {
    enum class Change { copiedAgain, movedOver };
    for (const auto& [name, change] : {std::pair{"removed and copied again", Change::copiedAgain}, std::pair{"moved over it", Change::movedOver}}) {
        SCOPED_TRACE(name);
        OwnWatchSetup setup;
        setup.env.watcherOptions.settleInterval = 150ms;
        QTemporaryDir root, outputs;
        FatCard fat(root.path(), "card", {}, FatCard::Source::unnamed);
        if (const auto why = fat.make()) GTEST_SKIP() << why->toStdString();
        const QString photo = fat.mountPoint() + "/IMG_0001.JPG";
        ConverterViewModel vm(setup.env);
        watchIntoJpegs(vm, fat.mountPoint(), outputs.path());
        const QByteArray first = ColouredPhotos::bytes(80), second = ColouredPhotos::bytes(81);
        test::pumpFor(300);
        ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(photo, first));
        ASSERT_TRUE(test::waitUntil([&] { return vm.completedCount() == 1; }, 10000));
        const auto handedOver = fileStampAt(photo);
        ASSERT_TRUE(handedOver);
        // Its time the first one's: two photos of one second of a burst.
        const timespec time{handedOver->modifiedNs / 1'000'000'000, 0};
        const timespec times[2] = {time, time};
        const QString copy = change == Change::copiedAgain ? photo : fat.mountPoint() + "/copying.tmp";
        if (change == Change::copiedAgain) { ASSERT_TRUE(QFile::remove(photo)); }
        ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(copy, second));
        if (copy != photo) { ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(photo).constData()), 0); }
        // The card's driver stamps a file it moves, and one it lets go of, which may come after the close: the time
        // is set until it stays.
        const auto timeKept = [&] {
            EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(photo).constData(), times, 0), 0) << std::strerror(errno);
            test::pumpFor(200);
            const auto now = fileStampAt(photo);
            return now && now->modifiedNs == handedOver->modifiedNs;
        };
        ASSERT_TRUE(test::waitUntil(timeKept, 5000));
        const auto replaced = fileStampAt(photo);
        ASSERT_TRUE(replaced);
        ASSERT_TRUE(replaced->sameContent(*handedOver)) << "not one step: " << handedOver->modifiedNs << " then " << replaced->modifiedNs;
        EXPECT_TRUE(test::waitUntil([&] { return vm.completedCount() == 2; }, 10000))
            << "converted " << vm.completedCount() << " of 2";

        QFile again(photo);
        ASSERT_TRUE(again.open(QIODevice::Append));
        again.close();
        test::pumpFor(1500);
        EXPECT_EQ(vm.tasks().size(), 2);
        EXPECT_EQ(ColouredPhotos::convertedIn(outputs.path()), (QList<int>{80, 81}));
        vm.stopWatching();
    }
}

// Two photos handed over, then two other photos at their paths 1–5 s later, inside the de-duplication window:
// copied over them in a plain folder, on a card reused (its photos deleted, others of the same names copied), or
// on another card of the same kind put in its place. All four are converted; the same file announced again
// (opened for writing and closed, unchanged) is still taken once.
TEST(ConverterWatchCard, OtherPhotosAtThePathsOfPhotosJustHandedOverAreConverted) {
    enum class Change { copiedOver, cardReused, cardSwapped };
    const std::pair<const char*, Change> cases[] = {
        {"a plain folder, photos copied over", Change::copiedOver},
        {"a card reused", Change::cardReused},
        {"a card swapped", Change::cardSwapped},
    };
    const QStringList photos{"IMG_0001.JPG", "IMG_0002.JPG"};
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        OwnWatchSetup setup;
        setup.env.watcherOptions = {};
        setup.env.convertFile = [](const ConversionJob&) -> std::int64_t { return 7; };
        QTemporaryDir root;
        FatCard first(root.path(), "first", {}, FatCard::Source::unnamed);
        FatCard second(root.path(), "second", {}, FatCard::Source::unnamed);
        QString folder = setup.watched.path();
        if (change == Change::cardSwapped) {
            if (const auto why = second.make()) GTEST_SKIP() << why->toStdString();
            second.takeOut();
        }
        if (change != Change::copiedOver) {
            if (const auto why = first.make()) GTEST_SKIP() << why->toStdString();
            folder = first.mountPoint();
        }
        ConverterViewModel vm(setup.env);
        vm.startWatching(folder, false);
        test::pumpFor(800);
        for (const QString& photo : photos) test::writeBytes(folder + "/" + photo, 20000);
        ASSERT_TRUE(test::waitUntil([&] { return vm.completedCount() == 2; }, 10000));
        QElapsedTimer sinceHandOver;
        sinceHandOver.start();

        test::pumpFor(1000);
        if (change == Change::cardReused) {
            for (const QString& photo : photos) ASSERT_TRUE(QFile::remove(folder + "/" + photo));
            test::pumpFor(2000);
        } else if (change == Change::cardSwapped) {
            first.takeOut();
            ASSERT_TRUE(test::waitUntil([&] { return vm.awaitedWatchFolder() == folder; }));
            ASSERT_TRUE(second.putIn());
            ASSERT_TRUE(test::waitUntil([&] { return !vm.awaitedWatchFolder(); }));
        }
        for (const QString& photo : photos) test::writeBytes(folder + "/" + photo, 30000);
        EXPECT_LT(sinceHandOver.elapsed(), 6000) << "the point is inside the window";
        const bool allFour = test::waitUntil([&] { return vm.completedCount() == 4; }, 10000);
        EXPECT_TRUE(allFour) << "converted " << vm.completedCount() << " of 4: " << taskNames(vm).join(' ').toStdString();
        if (!allFour) continue;

        QFile again(folder + "/" + photos[0]);
        ASSERT_TRUE(again.open(QIODevice::Append));
        again.close();
        test::pumpFor(2500);
        EXPECT_EQ(vm.tasks().size(), 4);
        vm.stopWatching();
    }
}

// The same photos, and the application quit and started again while the card was out: taken when it is back.
TEST(ConverterWatchCard, PhotosLeftUnsettledOnACardAreTakenWhenItIsBackAfterAQuitAndStart) {
    CardWatch setup;
    if (const auto why = setup.watchACardWithAnOldPhoto(true)) GTEST_SKIP() << why->toStdString();
    const QStringList photos{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"};
    ASSERT_NO_FATAL_FAILURE(setup.copyAtTheEndOfAnOddSecond(photos));
    test::pumpFor(300);
    ASSERT_NO_FATAL_FAILURE(setup.takeOutBeforeTheCopySettled());

    setup.vm.reset();
    // What the next start reads is on disk.
    UserDefaults reread(setup.defaults.filePath());
    setup.env.defaults = &reread;
    setup.vm = std::make_unique<ConverterViewModel>(setup.env);
    setup.vm->restoreWatchFolder();
    ASSERT_TRUE(test::waitUntil([&] { return setup.vm->awaitedWatchFolder() == setup.card.mountPoint(); }));
    ASSERT_NO_FATAL_FAILURE(setup.putInAndExpectTaken(photos));
}

// A card taken out while a file on it is open (a photo being read) leaves the path with no word from the file
// system: the check of the path finds it gone, while the stream still gathers the names of the last photos
// copied. Those are taken when the card is back, though their times (kept from their source) say nothing. The
// stream gathers for longer than the path's check takes, so that the check is first.
TEST(ConverterWatchCard, PhotosNamedWhenABusyCardIsFoundGoneAreTakenWhenItIsBack) {
    CardWatch setup;
    setup.env.watcherOptions.latency = 1500ms;
    setup.env.watcherOptions.folderCheckInterval = 50ms;
    if (const auto why = setup.watchACardWithAnOldPhoto()) GTEST_SKIP() << why->toStdString();
    QFile busy(setup.card.mountPoint() + "/before.jpg");
    ASSERT_TRUE(busy.open(QIODevice::ReadOnly));
    const QStringList photos{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"};
    // The stream's first event after a quiet spell, handed over at once; the others are gathered.
    ASSERT_NO_FATAL_FAILURE(setup.copy(photos[0], true));
    test::pumpFor(200);
    for (const QString& name : photos.mid(1)) ASSERT_NO_FATAL_FAILURE(setup.copy(name, true));
    ASSERT_NO_FATAL_FAILURE(setup.takeOutBeforeTheCopySettled());
    busy.close();
    ASSERT_NO_FATAL_FAILURE(setup.putInAndExpectTaken(photos));
}

// A card taken out while a run converts its photos: what the run could not read meanwhile waits for its card, and
// says so (no failure: its card coming back mends it), and is converted once the card is back, with nobody at the
// window. A photo that then fails for a reason of its own stays failed. Under load the watcher may hand the photos
// over in more than one batch; those behind the run wait for the card.
TEST(ConverterWatchCard, PhotosARunCouldNotReadWhileTheCardWasOutAreConvertedWhenItIsBack) {
    CardWatch setup;
    if (const auto why = setup.card.make()) GTEST_SKIP() << why->toStdString();
    const QString card = setup.card.mountPoint();
    QTemporaryDir outputs, staging;
    test::Gate gate;
    std::mutex mutex;
    std::map<QString, int> attempts;
    setup.env.convertFile = [&](const ConversionJob& job) {
        {
            std::lock_guard lock(mutex);
            ++attempts[QFileInfo(job.sourceURL).fileName()];
        }
        gate.wait();
        return convertFileWithImageWriter(job);
    };
    ConverterViewModel vm(setup.env);
    const auto release = qScopeGuard([&] { gate.open(); });
    vm.outputSettings().outputMode.set(OutputMode::custom(outputs.path()));
    vm.startWatching(card, false);
    const QStringList photos{"a.jpg", "b.jpg", "c.jpg"};
    for (const QString& name : photos) encodeImage(test::gradient8(32, 24), ImageFileType::jpeg, staging.filePath(name), {});
    test::writeBytes(staging.filePath("broken.jpg"), QByteArray("not a photo at all"));
    // An event just before opens the stream's gathering spell, so the photos are mostly handed over in one batch.
    test::writeBytes(card + "/notes.txt", 10);
    for (const QString& name : photos + QStringList{"broken.jpg"})
        test::writeBytes(card + "/" + name, test::fileBytes(staging.filePath(name)));
    const auto countOf = [&](ConversionTask::Status status) {
        return int(std::count_if(vm.tasks().cbegin(), vm.tasks().cend(), [&](const ConversionTask& t) { return t.status == status; }));
    };
    const auto states = [&] {
        std::string text = vm.isConverting() ? "converting:" : "idle:";
        for (const ConversionTask& t : vm.tasks())
            text += " " + QFileInfo(t.sourceURL).fileName().toStdString() + "=" + std::to_string(int(t.status)) + " " +
                    t.errorMessage.value_or(QString()).toStdString();
        return text;
    };
    // All listed, and every photo the run has taken up held at the gate.
    ASSERT_TRUE(test::waitUntil(
        [&] { return vm.tasks().size() == 4 && gate.arrived() >= 1 && countOf(ConversionTask::Status::converting) == gate.arrived(); }, 10000))
        << gate.arrived() << " at the gate; " << states();
    QStringList readWhileOut;
    for (const ConversionTask& t : vm.tasks())
        if (t.status == ConversionTask::Status::converting) readWhileOut << QFileInfo(t.sourceURL).fileName();

    setup.card.takeOut();
    ASSERT_TRUE(test::waitUntil([&] { return vm.awaitedWatchFolder() == card; }));
    gate.open();
    // The run goes on without the card: what it takes up waits for the card, and so does what came behind it.
    ASSERT_TRUE(test::waitUntil([&] {
        return !vm.isConverting() && countOf(ConversionTask::Status::pending) == 4 &&
               std::all_of(readWhileOut.cbegin(), readWhileOut.cend(), [&](const QString& name) {
                   std::lock_guard lock(mutex);
                   return attempts[name] == 1;
               });
    })) << states();
    for (const ConversionTask& t : vm.tasks()) {
        const QString name = QFileInfo(t.sourceURL).fileName();
        bool tried = false;
        {
            std::lock_guard lock(mutex);
            tried = attempts[name] > 0;
        }
        if (!tried) continue;
        readWhileOut << name;
        EXPECT_EQ(vm.waitNote(t), "Waits for its card: it is converted once the card is back") << states();
    }
    readWhileOut.removeDuplicates();

    ASSERT_TRUE(setup.card.putIn());
    ASSERT_TRUE(test::waitUntil([&] { return vm.completedCount() == 3 && !vm.isConverting(); }, 15000))
        << "converted " << vm.completedCount() << " of 3; " << states();
    test::pumpFor(1500);
    ASSERT_EQ(taskNames(vm), (QStringList{"a.jpg", "b.jpg", "broken.jpg", "c.jpg"}));
    for (const ConversionTask& t : vm.tasks()) {
        const QString name = QFileInfo(t.sourceURL).fileName();
        SCOPED_TRACE(name.toStdString());
        std::lock_guard lock(mutex);
        if (readWhileOut.contains(name)) EXPECT_EQ(attempts[name], 2) << "once while the card was out, once when it was back";
        else EXPECT_EQ(attempts[name], 1) << "waited for the card";
        if (name == "broken.jpg") {
            EXPECT_EQ(t.status, ConversionTask::Status::failed);
            EXPECT_NE(t.errorMessage, "Cannot read source file");
            continue;
        }
        EXPECT_EQ(t.status, ConversionTask::Status::completed);
        EXPECT_EQ(ImageSource::open(t.outputURL).decode().pixels.rows, 24);
    }
}

// A writer that stalls mid-photo with the file still open: what had landed settles, is taken and fails to decode
// (its size unchanged, so the failure is its own). The rest landing, and the file closed, make it another photo:
// converted, not left failed. On a card as in a local folder: a write through the card's driver is heard the same.
TEST(ConverterWatchRetake, APhotoTakenHalfWrittenIsConvertedOnceItsWriterFinishesIt) {
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    QTemporaryDir scratch;
    encodeImage(test::gradient8(64, 48), ImageFileType::jpeg, scratch.filePath("whole.jpg"), {});
    QFile whole(scratch.filePath("whole.jpg"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray jpeg = whole.readAll();
    ASSERT_GT(jpeg.size(), 200);
    for (const bool onACard : {false, true}) {
        SCOPED_TRACE(onACard ? "on a card" : "in a local folder");
        CardWatch setup;
        QString folder = setup.watched.path();
        if (onACard) {
            if (const auto why = setup.card.make()) GTEST_SKIP() << why->toStdString();
            folder = setup.card.mountPoint();
        }
        setup.env.watcherOptions.settleInterval = 60ms;
        setup.env.convertFile = [](const ConversionJob& job) { return convertFileWithImageWriter(job); };
        QTemporaryDir outputs;
        ConverterViewModel vm(setup.env);
        vm.outputSettings().outputMode.set(OutputMode::custom(outputs.path()));
        vm.startWatching(folder, false);
        ASSERT_TRUE(test::waitUntil([&] { return vm.watchedFolderURL() == folder; }));
        const auto state = [&] {
            if (vm.tasks().size() != 1) return std::string("tasks: ") + std::to_string(vm.tasks().size());
            const ConversionTask& t = vm.tasks().front();
            return std::to_string(int(t.status)) + " " + t.errorMessage.value_or(QString()).toStdString();
        };

        QFile photo(folder + "/IMG_0175.JPG");
        ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
        ASSERT_EQ(photo.write(jpeg.left(jpeg.size() / 2)), jpeg.size() / 2);
        ASSERT_TRUE(photo.flush());
        ASSERT_TRUE(test::waitUntil([&] {
            return vm.tasks().size() == 1 && vm.tasks().front().status == ConversionTask::Status::failed && !vm.isConverting();
        }, 10000)) << state();
        EXPECT_EQ(vm.tasks().front().errorMessage, "Cannot decode image data");
        // The failure told to the watch before the rest lands: then only the writer's events can bring it back.
        test::pumpFor(300);

        ASSERT_EQ(photo.write(jpeg.mid(jpeg.size() / 2)), jpeg.size() - jpeg.size() / 2);
        photo.close();
        EXPECT_TRUE(test::waitUntil([&] { return vm.completedCount() == 1 && !vm.isConverting(); }, 10000)) << state();
        EXPECT_EQ(QDir(outputs.path()).entryList(QDir::Files).size(), 1);
    }
}

// A photo whose decode fails as its card is taken out (what the decoder got of the card was cut short) waits for
// its card, and is converted once it is back; the same failure with the card in is the photo's own, for good.
TEST(ConverterWatchCard, APhotoThatFailsToDecodeAsItsCardGoesWaitsForItAndOneWithItsCardInFails) {
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    for (const bool cardTakenOut : {true, false}) {
        SCOPED_TRACE(cardTakenOut ? "card taken out during the decode" : "card in");
        CardWatch setup;
        if (const auto why = setup.card.make()) GTEST_SKIP() << why->toStdString();
        const QString card = setup.card.mountPoint();
        QTemporaryDir outputs;
        std::atomic<int> attempts{0};
        setup.env.convertFile = [&](const ConversionJob& job) {
            if (++attempts == 1) {
                if (cardTakenOut) setup.card.takeOut();
                throw HEICConverter::ConversionError::cannotReadImage();
            }
            return convertFileWithImageWriter(job);
        };
        ConverterViewModel vm(setup.env);
        vm.outputSettings().outputMode.set(OutputMode::custom(outputs.path()));
        vm.startWatching(card, false);
        encodeImage(test::gradient8(32, 24), ImageFileType::jpeg, card + "/a.jpg", {});
        const auto state = [&] {
            if (vm.tasks().size() != 1) return std::string("tasks: ") + std::to_string(vm.tasks().size());
            const ConversionTask& t = vm.tasks().front();
            return std::to_string(int(t.status)) + " " + t.errorMessage.value_or(QString()).toStdString() + " / " +
                   vm.waitNote(t).value_or(QString()).toStdString();
        };
        ASSERT_TRUE(test::waitUntil([&] { return attempts >= 1 && !vm.isConverting() && vm.tasks().size() == 1; }, 10000)) << state();
        if (!cardTakenOut) {
            test::pumpFor(500);
            EXPECT_EQ(vm.tasks().front().status, ConversionTask::Status::failed) << state();
            EXPECT_EQ(vm.tasks().front().errorMessage, "Cannot decode image data");
            EXPECT_EQ(attempts, 1);
            continue;
        }
        ASSERT_TRUE(test::waitUntil([&] { return vm.awaitedWatchFolder() == card; })) << state();
        EXPECT_EQ(vm.tasks().front().status, ConversionTask::Status::pending) << state();
        EXPECT_EQ(vm.waitNote(vm.tasks().front()), "Waits for its card: it is converted once the card is back");
        ASSERT_TRUE(setup.card.putIn());
        ASSERT_TRUE(test::waitUntil([&] { return vm.completedCount() == 1 && !vm.isConverting(); }, 15000)) << state();
        EXPECT_EQ(attempts, 2);
        EXPECT_EQ(ImageSource::open(vm.tasks().front().outputURL).decode().pixels.rows, 24);
    }
}

// A photo whose card is pulled while it is read failed because the file went, and says so as the next one
// does, not as a photo whose data is bad; a corrupt photo on a card that stays says that.
TEST(ConverterWatchCard, APhotoWhoseCardIsPulledWhileItIsReadCouldNotBeReadRatherThanDecoded) {
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    QTemporaryDir root, outputs;
    FatCard card(root.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    // Larger than what opening it reads ahead, so that reading it needs the card.
    const QString scan = card.mountPoint() + "/scan.tif";
    encodeImage(test::gradient16(1200, 900), ImageFileType::tiff, scan, {});
    const QByteArray bytes = test::fileBytes(scan);
    ASSERT_GT(bytes.size(), 1 << 20);
    test::writeBytes(card.mountPoint() + "/next.tif", bytes);
    test::writeBytes(card.mountPoint() + "/broken.tif", bytes.left(bytes.size() / 2));
    const auto job = [&](const QString& name) {
        ConversionJob j{card.mountPoint() + "/" + name, false, {}};
        j.request.encode.format = OutputFormat::jpeg;
        j.request.store.to = outputs.filePath(QFileInfo(name).completeBaseName() + ".jpg");
        return j;
    };
    const auto failure = [](const std::function<void()>& convert) -> QString {
        try {
            convert();
        } catch (const HEICConverter::ConversionError& e) {
            return e.errorDescription();
        }
        return "converted";
    };
    EXPECT_EQ(failure([&] { convertFileWithImageWriter(job("broken.tif")); }), "Cannot decode image data");

    const ImageSource open = ImageSource::open(scan);
    card.pull();
    EXPECT_EQ(failure([&] { convertSourceWithImageWriter(open, job("scan.tif"), nullptr); }), "Cannot read source file");
    EXPECT_EQ(failure([&] { convertFileWithImageWriter(job("next.tif")); }), "Cannot read source file");
}

// A watched photo's conversion converts only that photo, by what it reads: the file as it was handed over is
// converted, also under other times (touched since: the same photo); another one at its path is not, and nothing
// is written for it: of another size, on another card where the photo's card has an identity of its own, or of
// the same stamp (one FAT time step, the same size) with other content.
TEST(ConverterWatchCard, AWatchedPhotosConversionConvertsThatPhotoOnly) {
    QTemporaryDir root, outputs;
    FatCard card(root.path(), "card", {}, FatCard::Source::unnamed);
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const QString photo = card.mountPoint() + "/IMG_0001.JPG";
    ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(photo, 10));
    const auto stamp = fileStampAt(photo);
    ASSERT_TRUE(stamp);
    const PhotoRecord handedOver{.card = fileSystemIdentity(card.mountPoint()), .root = card.mountPoint(),
                                  .known = {.name = "IMG_0001.JPG", .size = stamp->size, .modifiedNs = stamp->modifiedNs,
                                            .changedNs = stamp->changedNs, .digest = fileContentDigest(photo)}};
    const auto convert = [&](const PhotoRecord& watched) -> std::string {
        ConversionJob job{photo, false, {}};
        job.request.encode.format = OutputFormat::jpeg;
        job.request.store.to = outputs.filePath("IMG_0001.jpg");
        job.watched = watched;
        try {
            convertFileWithImageWriter(job, nullptr);
        } catch (const OtherFileAtItsPath&) {
            return "another file";
        }
        return "converted";
    };
    PhotoRecord otherSize = handedOver, otherCard = handedOver, otherTimes = handedOver;
    otherSize.known.size += 1;
    otherCard.card = "uuid:0B0B-0B0B";
    otherTimes.known.modifiedNs += 2'000'000'000;
    otherTimes.known.changedNs += 4'000'000'000;
    EXPECT_EQ(convert(otherSize), "another file");
    EXPECT_EQ(convert(otherCard), "another file");
    EXPECT_TRUE(QDir(outputs.path()).isEmpty());
    EXPECT_EQ(convert(otherTimes), "converted");
    EXPECT_EQ(convert(handedOver), "converted");

    // Another photo of its size copied over it, its time set to the first one's until the card's driver keeps it.
    ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(photo, 11));
    const timespec time{stamp->modifiedNs / 1'000'000'000, stamp->modifiedNs % 1'000'000'000};
    const timespec times[2] = {time, time};
    ASSERT_TRUE(test::waitUntil([&] {
        EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(photo).constData(), times, 0), 0) << std::strerror(errno);
        test::pumpFor(200);
        const auto now = fileStampAt(photo);
        return now && now->sameContent(*stamp);
    }, 5000));
    EXPECT_EQ(convert(handedOver), "another file");
    EXPECT_EQ(ColouredPhotos::convertedIn(outputs.path()), (QList<int>{10, 10}));
}

// A watched photo rewritten in place with one of its size, whatever its times, is another file: its earlier output,
// recorded as made from the photo at that place, is neither replaced nor joined by another, and nothing is left in
// the output folder, since what was copied is checked before anything is stored. Bytes that don't decode there are
// another file too, not a photo of bad data.
TEST(ConverterWatchChecks, APhotoRewrittenInPlaceIsNotStoredOverItsOutput) {
    QTemporaryDir card, outputs, data;
    const QString photo = card.filePath("IMG_0001.JPG");
    const QString output = outputs.filePath("IMG_0001.jpg");
    QByteArray garbage = ColouredPhotos::bytes(11);
    for (qsizetype i = 200; i < garbage.size(); ++i) garbage[i] = char(i * 37);
    const struct {
        const char* name;
        QByteArray bytes;
    } rows[] = {{"another photo", ColouredPhotos::bytes(11)}, {"bytes that don't decode", garbage}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(outputs.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(outputs.path()));
        const auto record = std::make_shared<OutputRecord>(data.filePath(QString("record-") + row.name));
        ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(photo, 10));
        const PhotoRecord handedOver = test::handedOver(photo);
        ConversionJob job{photo, false, {}};
        job.request.encode.format = OutputFormat::jpeg;
        job.request.store.to = output;
        job.watched = handedOver;
        ASSERT_EQ(convertFileWithImageWriter(job, record).writtenTo, output);
        const QByteArray first = test::fileBytes(output);

        ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(photo, row.bytes));
        EXPECT_THROW(convertFileWithImageWriter(job, record), OtherFileAtItsPath);
        EXPECT_EQ(QDir(outputs.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"IMG_0001.jpg"});
        EXPECT_TRUE(test::fileBytes(output) == first) << "its output was replaced";
        EXPECT_TRUE(record->wroteFrom(output, handedOver.known.digest, sourcePlace(job)));
    }
}

// Forty photos wait in the list behind conversions held at a gate, on a folder of a local disk; six of them are
// touched (new times) or given another mode (a new change time) while they wait. The same content under new times
// is the same photo: all forty are converted, each once, every output matched to its source by its colour.
TEST(ConverterWatchCard, ATouchedPhotoIsStillThatPhoto) {
    OwnWatchSetup setup;
    setup.env.watcherOptions = {};
    QTemporaryDir outputs, staging;
    auto gate = std::make_shared<test::Gate>();
    setup.env.convertFile = [gate](const ConversionJob& job) {
        gate->wait();
        return convertFileWithImageWriter(job);
    };
    ConverterViewModel vm(setup.env);
    const auto release = qScopeGuard([&] { gate->open(); });
    watchIntoJpegs(vm, setup.watched.path(), outputs.path());
    ASSERT_TRUE(vm.watchedFolderURL());
    // Made apart, then moved in as one copy.
    ASSERT_NO_FATAL_FAILURE(ColouredPhotos::copy(staging.path(), 0, 40));
    for (const QString& name : QDir(staging.path()).entryList(QDir::Files))
        ASSERT_TRUE(QFile::rename(staging.filePath(name), setup.watched.filePath(name)));
    ASSERT_TRUE(test::waitUntil([&] { return vm.tasks().size() == 40 && gate->arrived() >= 1; }, 20000))
        << vm.tasks().size() << " listed, " << gate->arrived() << " at the gate";

    // Three touched, three given another mode, among those held at the gate and those waiting behind them.
    int changed = 0;
    for (const ConversionTask& t : vm.tasks()) {
        const QByteArray path = QFile::encodeName(t.sourceURL);
        if (changed % 2 == 0) {
            const timespec later[2] = {{QDateTime::currentSecsSinceEpoch() + 3600, 0}, {QDateTime::currentSecsSinceEpoch() + 3600, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), later, 0), 0) << std::strerror(errno);
        } else {
            ASSERT_EQ(::chmod(path.constData(), 0600), 0) << std::strerror(errno);
        }
        if (++changed == 6) break;
    }
    // Long enough for the watcher to hand them over again.
    test::pumpFor(2500);
    EXPECT_EQ(vm.tasks().size(), 40) << "the same photo listed again";
    gate->open();
    EXPECT_TRUE(test::waitUntil([&] { return vm.completedCount() == 40 && !vm.isConverting(); }, 60000))
        << vm.completedCount() << " of 40 converted";
    EXPECT_EQ(ColouredPhotos::convertedIn(outputs.path()), range(0, 40));
    vm.stopWatching();
}

// The output folder is on a card that is out when photos land in the watched folder (a local one): they wait for
// the card, saying so, instead of failing. Each is written once the card is back: at its place; at another place,
// where its identity finds it; or after a quit and a start while it was out. Nothing is written elsewhere.
TEST(ConverterWatchCard, APhotoWaitsForItsOutputCard) {
    enum class Back { atItsPlace, elsewhere, afterAQuit };
    for (const auto& [name, back] : {std::pair{"back at its place", Back::atItsPlace}, std::pair{"back at another place", Back::elsewhere},
                                     std::pair{"back after a quit and a start", Back::afterAQuit}}) {
        SCOPED_TRACE(name);
        OwnWatchSetup setup;
        setup.env.watcherOptions = {};
        QTemporaryDir root;
        FatCard card(root.path(), "out", QString::number(0x0E0E0000 + int(back), 16));
        if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
        const QString out = card.mountPoint() + "/Converted", elsewhere = root.path() + "/media/OUT";
        ASSERT_TRUE(QDir().mkpath(out));
        auto vm = std::make_unique<ConverterViewModel>(setup.env);
        vm->outputSettings().outputFormat.set(OutputFormat::jpeg);
        vm->outputSettings().outputMode.set(OutputMode::custom(out));
        ASSERT_TRUE(test::waitUntil([&] {
            return vm->outputSettings().outputMode().driveNoted() && setup.defaults.contains("morv.export.outputBookmark");
        }, 10000));
        vm->startWatching(setup.watched.path(), true);
        ASSERT_TRUE(vm->watchedFolderURL());
        card.takeOut();

        ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(setup.watched.filePath("IMG_0001.JPG"), 1));
        ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(setup.watched.filePath("IMG_0002.JPG"), 2));
        const auto waiting = [&] {
            return vm->tasks().size() == 2 && !vm->isConverting() && std::all_of(vm->tasks().cbegin(), vm->tasks().cend(), [&](const ConversionTask& t) {
                       return t.status == ConversionTask::Status::pending &&
                              vm->waitNote(t) == "Waits for the output folder's drive: it is converted once the drive is back";
                   });
        };
        const auto states = [&] {
            std::string text;
            for (const ConversionTask& t : vm->tasks())
                text += QFileInfo(t.sourceURL).fileName().toStdString() + "=" + std::to_string(int(t.status)) + " " +
                        t.errorMessage.value_or(vm->waitNote(t).value_or("")).toStdString() + "; ";
            return text;
        };
        ASSERT_TRUE(test::waitUntil(waiting, 20000)) << states();
        EXPECT_TRUE(QDir(card.mountPoint()).isEmpty()) << "written under the bare mount point";

        // What the next start reads is on disk.
        std::optional<UserDefaults> reread;
        if (back == Back::afterAQuit) {
            vm.reset();
            reread.emplace(setup.defaults.filePath());
            setup.env.defaults = &*reread;
            vm = std::make_unique<ConverterViewModel>(setup.env);
            vm->restoreWatchFolder();
            ASSERT_TRUE(test::waitUntil(waiting, 20000)) << states();
        }
        const QString written = back == Back::elsewhere ? elsewhere + "/Converted" : out;
        ASSERT_TRUE(back == Back::elsewhere ? card.putInAt(elsewhere) : card.putIn());
        EXPECT_TRUE(test::waitUntil([&] { return vm->completedCount() == 2 && !vm->isConverting(); }, 30000)) << states();
        EXPECT_EQ(ColouredPhotos::convertedIn(written), (QList<int>{1, 2}));
        vm->stopWatching();
        vm->outputSettings().outputMode.set(OutputMode::downloads());
        vm.reset();
    }
}

// The output folder is on a card and kept by an earlier version's bookmark, which noted neither the card nor its
// place, and the card is out when the application starts (its mount point left empty, or removed): the folder stays
// chosen and its bookmark as it was, its row says where it is looked for, and the photos that land in the watched
// folder wait for it, written nowhere meanwhile (the default folder and the bare mount point included). With the card
// back, each is written onto it, and the bookmark then notes the card.
TEST(ConverterWatchCard, AnEarlierVersionsOutputBookmarkWhoseCardIsOutIsKeptAndWaitedFor) {
    const QString key = QStringLiteral("morv.export.outputBookmark");
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "its mount point removed" : "its mount point left empty");
        OwnWatchSetup setup;
        setup.env.watcherOptions = {};
        QTemporaryDir root;
        FatCard card(root.path());
        if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
        const QString out = card.mountPoint() + "/Converted";
        ASSERT_TRUE(QDir().mkpath(out));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(out).constData(), &st), 0);
        const QByteArray old = QJsonDocument(QJsonObject{{"format", "morv-bookmark-1"}, {"path", out},
                                                         {"device", QString::number(st.st_dev)}, {"inode", QString::number(st.st_ino)}})
                                   .toJson(QJsonDocument::Compact);
        setup.defaults.setData(key, old);
        card.takeOut();
        if (removed) {
            ASSERT_TRUE(QDir().rmdir(card.mountPoint()));
        }
        const QString downloads = OutputMode::downloads().directoryURL();
        const QStringList inDownloads = QDir(downloads).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

        ConverterViewModel vm(setup.env);
        OutputSettingsModel& output = vm.outputSettings();
        output.outputFormat.set(OutputFormat::jpeg);
        ASSERT_TRUE(test::waitUntil([&] { return output.outputDriveOut(); }, 5000)) << output.outputFolderRowText().toStdString();
        EXPECT_TRUE(output.outputMode() == OutputMode::custom(out));
        EXPECT_EQ(output.outputFolderRowText(), "card/Converted — Looked for at " + out + ": the folder isn't there");
        vm.startWatching(setup.watched.path(), true);
        ASSERT_TRUE(vm.watchedFolderURL());
        ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(setup.watched.filePath("IMG_0001.JPG"), 1));
        ASSERT_NO_FATAL_FAILURE(ColouredPhotos::write(setup.watched.filePath("IMG_0002.JPG"), 2));
        const auto states = [&] {
            std::string text;
            for (const ConversionTask& t : vm.tasks())
                text += QFileInfo(t.sourceURL).fileName().toStdString() + "=" + std::to_string(int(t.status)) + " " +
                        t.errorMessage.value_or(vm.waitNote(t).value_or("")).toStdString() + "; ";
            return text;
        };
        ASSERT_TRUE(test::waitUntil([&] {
            return vm.tasks().size() == 2 && !vm.isConverting() && std::all_of(vm.tasks().cbegin(), vm.tasks().cend(), [&](const ConversionTask& t) {
                       return t.status == ConversionTask::Status::pending &&
                              vm.waitNote(t) == "Waits for the output folder's drive: it is converted once the drive is back";
                   });
        }, 20000)) << states();
        EXPECT_EQ(setup.defaults.dataValue(key), old);
        EXPECT_EQ(QDir(downloads).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), inDownloads) << "written to the default folder";
        EXPECT_EQ(QDir(card.mountPoint()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList())
            << "written under the bare mount point";
        EXPECT_EQ(QFileInfo::exists(card.mountPoint()), !removed);

        ASSERT_TRUE(card.putInAt(card.mountPoint()));
        EXPECT_TRUE(test::waitUntil([&] { return vm.completedCount() == 2 && !vm.isConverting(); }, 30000)) << states();
        EXPECT_EQ(ColouredPhotos::convertedIn(out), (QList<int>{1, 2}));
        EXPECT_EQ(SecurityScopedBookmark::stored(*setup.defaults.dataValue(key))->drive, card.mountPoint());
        vm.stopWatching();
        output.outputMode.set(OutputMode::downloads());
    }
}

// A watched photo's conversion reads its bytes once: the copy it digests is decoded where it lies, not read again,
// and the output's digest for the record is taken from the bytes the encoder wrote, not from the file read back.
// A photo of noise, so that its output is large enough for a read of it to show.
TEST(ConverterWatchReads, AWatchedPhotosConversionReadsItsBytesOnce) {
    QTemporaryDir card, outputs;
    const QString photo = card.filePath("IMG_0001.JPG");
    DecodedImage noise;
    noise.pixels = cv::Mat(1200, 1600, CV_8UC4);
    cv::randu(noise.pixels, cv::Scalar::all(0), cv::Scalar::all(256));
    encodeImage(noise, ImageFileType::jpeg, photo, {});
    const auto stamp = fileStampAt(photo);
    ASSERT_TRUE(stamp);
    const QString digest = fileContentDigest(photo);
    const auto record = std::make_shared<OutputRecord>(outputs.filePath("record"));
    for (const OutputFormat format : {OutputFormat::jpeg, OutputFormat::heic}) {
        SCOPED_TRACE(format.fileExtension().toStdString());
        const QString output = outputs.filePath("IMG_0001." + format.fileExtension());
        ConversionJob job{photo, false, {}};
        job.request.encode.format = format;
        job.request.store.to = output;
        job.watched = test::handedOver(photo);

        const std::int64_t before = test::processBytesRead();
        ASSERT_GE(before, 0);
        const ConvertedFile converted = convertFileWithImageWriter(job, record);
        const std::int64_t read = test::processBytesRead() - before;

        ASSERT_EQ(converted.writtenTo, output);
        EXPECT_EQ(converted.size, QFileInfo(output).size());
        EXPECT_GT(converted.size, stamp->size / 4);
        EXPECT_GE(read, stamp->size);
        EXPECT_LT(read, stamp->size + stamp->size / 5) << "read " << double(read) / double(stamp->size) << " times the photo's bytes";
        // What the record holds is what the output holds.
        EXPECT_TRUE(record->wroteFrom(output, digest, sourcePlace(job)));
    }
}

// ---- A card that is slow to answer -------------------------------------------------------------------------

// A card whose every call waits (its driver stopped) while photos on it are listed and named, and while the
// outputs are named into a folder on it: the main thread never waits for it, and the card's work is done once
// it answers. Outputs go onto the FAT card beside a file of its that is kept, though FAT has no links and its
// driver no exclusive rename.
TEST(ConverterOnASlowCard, TheMainThreadNeverWaitsWhileTheCardIsListedAndNamed) {
    OwnWatchSetup setup;
    QTemporaryDir root, local;
    FatCard card{root.path()};
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    for (const char* name : {"a.jpg", "b.jpg"}) encodeImage(test::gradient8(32, 24), ImageFileType::jpeg, card.mountPoint() + "/" + name, {});
    ConverterViewModel vm(setup.env);
    vm.outputSettings().outputMode.set(OutputMode::custom(local.path()));
    const auto thawed = qScopeGuard([&] { card.thaw(); });

    // Listed: the photos themselves and the card's folder.
    EXPECT_TRUE(returnsWhileTheCardHangs(card, [&] { vm.addFiles({card.mountPoint() + "/a.jpg", card.mountPoint()}); }))
        << "the main thread waited for the card while its photos were listed";
    card.thaw();
    ASSERT_TRUE(test::waitUntil([&] { return !vm.isAddingFiles(); }, 10000));
    ASSERT_EQ(taskNames(vm), (QStringList{"a.jpg", "b.jpg"}));

    // Named and converted: the run starts at once and its reads wait for the card.
    EXPECT_TRUE(returnsWhileTheCardHangs(card, [&] { vm.startConversion(); }))
        << "the main thread waited for the card while the photos' outputs were named";
    EXPECT_TRUE(vm.isConverting());
    card.thaw();
    ASSERT_TRUE(test::waitUntil([&] { return !vm.isConverting(); }, 30000));
    EXPECT_EQ(vm.completedCount(), 2);

    // Named into a folder on the card that holds a file of the output's name.
    const QString converted = card.mountPoint() + "/converted";
    ASSERT_TRUE(QDir().mkpath(converted));
    test::writeBytes(converted + "/c.heic", QByteArray("a file of the card's"));
    encodeImage(test::gradient8(24, 32), ImageFileType::jpeg, local.filePath("c.jpg"), {});
    vm.outputSettings().outputMode.set(OutputMode::custom(converted));
    vm.addFiles({local.filePath("c.jpg")});
    ASSERT_TRUE(test::waitUntil([&] { return !vm.isAddingFiles(); }));
    EXPECT_TRUE(returnsWhileTheCardHangs(card, [&] { vm.startConversion(); }))
        << "the main thread waited for the card while outputs were named into it";
    card.thaw();
    ASSERT_TRUE(test::waitUntil([&] { return !vm.isConverting(); }, 30000));
    ASSERT_EQ(vm.completedCount(), 3);
    const ConversionTask& c = vm.tasks().last();
    EXPECT_EQ(c.outputURL, converted + "/c_2.heic");
    EXPECT_EQ(ImageSource::open(c.outputURL).decode().pixels.rows, 32);
    EXPECT_EQ(test::fileBytes(converted + "/c.heic"), QByteArray("a file of the card's"));
}

// A run whose output names wait for a card that hangs (its outputs were to go onto it) holds only that card's work:
// after Stop, a run into a local folder names and converts at once, and nothing of the stopped run lands on the card
// once it answers.
TEST(ConverterOnASlowCard, ARunIntoALocalFolderIsNotHeldByANamingThatWaitsForACard) {
    OwnWatchSetup setup;
    setup.env.convertFile = [](const ConversionJob& job) -> ConvertedFile {
        test::writeBytes(job.request.store.to, 7);
        return {7};
    };
    QTemporaryDir root, local, outputs;
    FatCard card{root.path()};
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const QString photo = local.filePath("a.jpg");
    test::writeBytes(photo, 100);
    ConverterViewModel vm(setup.env);
    vm.outputSettings().outputMode.set(OutputMode::custom(card.mountPoint()));
    vm.addFiles({photo});
    ASSERT_TRUE(test::waitUntil([&] { return !vm.isAddingFiles(); }));
    ASSERT_EQ(vm.tasks().size(), 1);
    const auto thawed = qScopeGuard([&] { card.thaw(); });

    card.freeze();
    // Past the second the kernel answers for the card's files itself.
    std::this_thread::sleep_for(1200ms);
    vm.startConversion();
    test::pumpFor(300);
    ASSERT_EQ(vm.completedCount(), 0) << "the card was asked nothing";
    vm.cancelConversion();
    vm.outputSettings().outputMode.set(OutputMode::custom(outputs.path()));
    vm.startConversion();
    EXPECT_TRUE(test::waitUntil([&] { return vm.completedCount() == 1 && !vm.isConverting(); }, 5000))
        << "the local run waited for the card's naming";
    EXPECT_EQ(vm.tasks().value(0).outputURL, outputs.filePath("a.heic"));

    card.thaw();
    test::pumpFor(1500);
    EXPECT_EQ(vm.completedCount(), 1);
    EXPECT_FALSE(vm.isConverting());
    EXPECT_EQ(test::filesOnTheCard(card.mountPoint(), QDir::Files | QDir::Hidden), QStringList{}) << "the stopped run wrote";
}

// An add that waits for a card that hangs holds only that card's adds: a local folder's photos are listed at once,
// and the card's once it answers.
TEST(ConverterOnASlowCard, AnAddFromALocalFolderIsNotHeldByAnAddThatWaitsForACard) {
    OwnWatchSetup setup;
    QTemporaryDir root, local, outputs;
    FatCard card{root.path()};
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    test::writeBytes(card.mountPoint() + "/c.jpg", 100);
    test::writeBytes(local.filePath("l.jpg"), 100);
    ConverterViewModel vm(setup.env);
    vm.outputSettings().outputMode.set(OutputMode::custom(outputs.path()));
    const auto thawed = qScopeGuard([&] { card.thaw(); });

    card.freeze();
    std::this_thread::sleep_for(1200ms);
    vm.addFiles({card.mountPoint()});
    test::pumpFor(300);
    ASSERT_TRUE(vm.tasks().isEmpty()) << "the card was asked nothing";
    vm.addFiles({local.path()});
    EXPECT_TRUE(test::waitUntil([&] { return taskNames(vm) == QStringList{"l.jpg"}; }, 5000))
        << "the local add waited for the card's";
    EXPECT_TRUE(vm.isAddingFiles()) << "the card's add is still under way";

    card.thaw();
    EXPECT_TRUE(test::waitUntil([&] { return !vm.isAddingFiles(); }, 10000));
    EXPECT_EQ(taskNames(vm), (QStringList{"c.jpg", "l.jpg"}));
}

// The card watched at the last quit has stopped answering when the application starts: the start looks for it
// off the main thread, and it is watched once the card answers. Stop Watching, clicked while the watcher's look at
// the card waits for it, answers at once.
TEST(ConverterOnASlowCard, TheStartAndStopWatchingNeverWaitForTheWatchedCard) {
    CardWatch setup;
    // The watcher looks at the card's folder often: it runs into the card soon after the driver stops.
    setup.env.watcherOptions.folderCheckInterval = 100ms;
    if (const auto why = setup.card.make()) GTEST_SKIP() << why->toStdString();
    const QString card = setup.card.mountPoint();
    setup.defaults.setData("watchFolderBookmark", *SecurityScopedBookmark::create(card));
    const auto thawed = qScopeGuard([&] { setup.card.thaw(); });
    ConverterViewModel vm(setup.env);
    EXPECT_TRUE(returnsWhileTheCardHangs(setup.card, [&] { vm.restoreWatchFolder(); }))
        << "the start waited for the card it watched";
    setup.card.thaw();
    ASSERT_TRUE(test::waitUntil([&] { return vm.watchedFolderURL() == card; }, 10000));

    setup.card.freeze();
    // Long enough for the driver's last answers (kept for a second) to run out under the watcher's looks.
    test::pumpFor(2000);
    EXPECT_TRUE(returnsWhileTheCardHangs(setup.card, [&] { vm.stopWatching(); })) << "Stop Watching waited for the card";
    EXPECT_FALSE(vm.watchedFolderURL());
}

// The card watched at the last quit hangs at the start: the folder is shown as looked for (its path), after about a
// second the user is told that its drive isn't answering, and Stop Watching ends the look at once; the card
// answering later starts no watch.
TEST(ConverterOnASlowCard, AWatchedCardThatHangsAtTheStartIsLookedForAndStopWatchingEndsTheLook) {
    CardWatch setup;
    if (const auto why = setup.card.make()) GTEST_SKIP() << why->toStdString();
    const QString card = setup.card.mountPoint();
    setup.defaults.setData("watchFolderBookmark", *SecurityScopedBookmark::create(card));
    const auto thawed = qScopeGuard([&] { setup.card.thaw(); });
    ConverterViewModel vm(setup.env);
    int changes = 0;
    QObject::connect(&vm, &ConverterViewModel::watchedFolderURLChanged, [&] { ++changes; });
    EXPECT_TRUE(returnsWhileTheCardHangs(setup.card, [&] {
        vm.restoreWatchFolder();
        EXPECT_EQ(vm.soughtWatchFolder(), card);
        EXPECT_FALSE(vm.watchedFolderURL());
        EXPECT_GE(changes, 1) << "the window wasn't told the folder is looked for";
        EXPECT_TRUE(test::waitUntil([&] { return vm.watchWarning().has_value(); }, 3000));
        EXPECT_EQ(vm.watchWarning().value_or(""),
                  "The drive of the watched folder " + card + " isn't answering; watching starts once it answers");
        vm.stopWatchingAndForget();
    })) << "the start or Stop Watching waited for the card";
    EXPECT_FALSE(vm.soughtWatchFolder());
    EXPECT_FALSE(vm.watchWarning());
    setup.card.thaw();
    test::pumpFor(1000);
    EXPECT_FALSE(vm.watchedFolderURL()) << "the look Stop Watching ended started a watch";
    EXPECT_FALSE(vm.soughtWatchFolder());
}

// The darkroom watch's intake looks at the card for each batch (a preview beside its RAW is left out), and again
// when the previews' hold for their RAW is over: with the card not answering, the main thread goes on, and the
// photos reach the darkroom once it answers, in the order they came.
TEST(ConverterOnASlowCard, TheDarkroomIntakeLeavesTheMainThreadFree) {
    CardWatch setup;
    setup.env.previewHold = 300ms;
    if (const auto why = setup.card.make()) GTEST_SKIP() << why->toStdString();
    const QString card = setup.card.mountPoint();
    QStringList previews;
    for (int i = 1; i <= 5; ++i) previews << card + QString("/IMG_%1.JPG").arg(i, 4, 10, QChar('0'));
    for (const QString& photo : previews + QStringList{card + "/neg.tif", card + "/IMG_0006.JPG"}) test::writeBytes(photo, 2000);
    ConverterViewModel vm(setup.env);
    vm.setWatchModeRaw("darkroom");
    QList<QStringList> intakes;
    vm.setDarkroomIntake([&](const QStringList& files, const std::optional<DarkroomExportSettings>&) { intakes << files; });
    vm.startWatching(card, false);
    ASSERT_EQ(vm.watchedFolderURL(), card);
    const auto thawed = qScopeGuard([&] { setup.card.thaw(); });

    vm.handleWatchedFiles(previews + QStringList{card + "/neg.tif"});
    ASSERT_TRUE(test::waitUntil([&] { return intakes.size() == 1; }, 10000));
    EXPECT_EQ(intakes[0], QStringList{card + "/neg.tif"});
    EXPECT_TRUE(returnsWhileTheCardHangs(setup.card, [&] {
        vm.handleWatchedFiles({card + "/IMG_0006.JPG"});
        // Past the previews' hold.
        test::pumpFor(1000);
    })) << "the intake waited for the card on the main thread";
    const auto taken = [&] {
        QStringList batches;
        for (const QStringList& batch : intakes) batches << batch.join(' ');
        return batches.join(" | ").toStdString();
    };
    EXPECT_EQ(intakes.size(), 1) << taken();
    setup.card.thaw();
    ASSERT_TRUE(test::waitUntil([&] { return intakes.size() == 3 && vm.heldPreviewCount() == 0; }, 10000));
    EXPECT_EQ(intakes[1], previews);
    EXPECT_EQ(intakes[2], QStringList{card + "/IMG_0006.JPG"});
}

// The outputs go to a second card, which is taken out once the watch's run has ended: nothing of ours keeps a file
// on it open, and it unmounts as the desktop unmounts it (fusermount refuses a busy one).
TEST(ConverterWatchCard, TheCardTheOutputsWentToUnmountsOnceTheRunHasEnded) {
    OwnWatchSetup setup;
    QTemporaryDir root;
    FatCard card(root.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const QString fusermount = QStandardPaths::findExecutable("fusermount");
    ASSERT_FALSE(fusermount.isEmpty()) << "fusermount comes with fusefat: scripts/setup installs it";
    const QString out = card.mountPoint() + "/converted";
    ASSERT_TRUE(QDir().mkpath(out));
    ConverterViewModel vm(setup.env);
    vm.outputSettings().outputFormat.set(OutputFormat::heic);
    vm.outputSettings().outputMode.set(OutputMode::custom(out));
    vm.startWatching(setup.watched.path(), false);
    ASSERT_TRUE(vm.watchedFolderURL());
    for (const char* name : {"O7.jpg", "O7_1.jpg", "O7_2.jpg"}) {
        const QString staged = root.filePath(name);
        encodeImage(test::gradient8(96, 64), ImageFileType::jpeg, staged, {});
        ASSERT_TRUE(QFile::rename(staged, setup.watched.filePath(name)));
    }
    ASSERT_TRUE(test::waitUntil([&] { return vm.completedCount() == 3 && !vm.isConverting(); }, 30000))
        << "converted " << vm.completedCount() << " of 3";
    EXPECT_EQ(test::filesOnTheCard(out, QDir::Files | QDir::Hidden), (QStringList{"O7.heic", "O7_1.heic", "O7_2.heic"}));
    EXPECT_EQ(test::descriptorsInto(out), QStringList());

    // A look at the card in flight (ours at a change of the table of mounts, which other tests' cards make, or
    // another program's) makes one unmount busy for that moment, as a desktop's eject would be: asked again a
    // few times, a card that something keeps open stays busy, one that nothing keeps goes.
    QString said;
    for (int attempt = 0; attempt < 5 && isMountRoot(card.mountPoint()); ++attempt) {
        if (attempt > 0) QThread::msleep(200);
        QProcess unmount;
        unmount.setProcessChannelMode(QProcess::MergedChannels);
        unmount.start(fusermount, {"-u", card.mountPoint()});
        ASSERT_TRUE(unmount.waitForFinished(10000));
        said = QString::fromLocal8Bit(unmount.readAll());
    }
    EXPECT_FALSE(isMountRoot(card.mountPoint())) << said.toStdString();
}

// A placement asks whether the file at the output's name is ours (reading it) before it is taken: a Stop, and the
// quit, that come while the card that file is on hangs return at once, not when the card answers (after 10 s here).
TEST(ConverterOnASlowCard, AStopAndTheQuitDoNotWaitForAnOutputCheckedOnACardThatHangs) {
    // Whether the end waited for the card (it returned only once the card was thawed); none without a card.
    const auto endingWhileTheCheckHangs = [](const std::function<void(std::stop_source&)>& end) -> std::optional<bool> {
        QTemporaryDir root, data;
        FatCard card(root.path());
        if (card.make()) return std::nullopt;
        // An earlier output of ours on the card, large enough that checking it is a real read.
        const QString to = card.mountPoint() + "/IMG_0001.jpg";
        cv::Mat noise(1024, 1024, CV_8UC4);
        cv::randu(noise, 0, 256);
        test::writeBytes(to, QByteArray(reinterpret_cast<const char*>(noise.data), qsizetype(noise.total() * noise.elemSize())));
        OutputRecord record(data.filePath("outputs.jsonl"));
        const QString source(32, 'b'), place = OutputRecord::placeOfFile(root.filePath("IMG_0001.JPG"));
        record.add(to, *OutputRecord::describe(to, source, place));

        std::stop_source work;
        std::promise<void> checking;
        std::once_flag once;
        std::thread writer([&] {
            WriteRequest::Storage storage{.to = to, .keepExisting = true, .stop = work.get_token()};
            storage.replaceable = [&](const QString& candidate) {
                std::call_once(once, [&] {
                    card.freeze();
                    checking.set_value();
                });
                return record.wroteFrom(candidate, source, place);
            };
            try {
                HEICConverter::store(storage, [](const QString& temporary) { test::writeBytes(temporary, "new"); });
            } catch (const WorkStopped&) {
            }
        });
        checking.get_future().wait();
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        std::atomic<bool> thawed{false};
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            ended.wait_for(lock, 10s, [&] { return done; });
            thawed = true;
            card.thaw();
        });
        end(work);
        const bool waited = thawed;
        {
            const std::lock_guard lock(mutex);
            done = true;
        }
        ended.notify_all();
        watchdog.join();
        writer.join();
        EXPECT_EQ(test::fileBytes(to).size(), qsizetype(noise.total() * noise.elemSize())) << "put in place after the stop";
        return waited;
    };
    const auto stop = endingWhileTheCheckHangs([](std::stop_source& work) { stopWrites(work); });
    if (!stop) GTEST_SKIP() << "no FAT card can be had here (mkfs.vfat, fusefat and /dev/fuse)";
    EXPECT_FALSE(*stop) << "the Stop waited for the card";
    // The quit is for good: in a process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const auto quit = endingWhileTheCheckHangs([](std::stop_source&) { closeWrites(); });
            std::_Exit(!quit ? 2 : *quit ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

// Whether a thread of this process is inside a call that puts a file in place (renames, links), as the system
// tells of each thread.
static bool aThreadIsPlacing() {
    static const QSet<long> placing{SYS_rename, SYS_renameat, SYS_renameat2, SYS_link, SYS_linkat};
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile call(tasks.filePath(id + "/syscall"));
        if (!call.open(QIODevice::ReadOnly)) continue;
        bool number = false;
        const long n = call.readAll().split(' ').value(0).trimmed().toLong(&number);
        if (number && placing.contains(n)) return true;
    }
    return false;
}

// Photos converted onto a card that stops answering once a writer is inside the placement (the renames FAT needs
// take several round trips): Stop returns at once, with the main thread free, and so does the quit after it. Once
// the card answers, a placement under way ends on its own thread and its entry says so (done, its file there);
// every other entry stays as the Stop left it, nothing of it on the card.
TEST(ConverterOnASlowCard, AStopAndTheQuitDuringAPlacementOnACardThatHangsReturnAtOnce) {
    // Whether each waited for the card: it returned only once the card was thawed.
    struct Ending {
        bool stopWaited = false, quitWaited = false;
    };
    const auto stopDuringAPlacement = [](bool quit) -> std::optional<Ending> {
        OwnWatchSetup setup;
        QTemporaryDir root, local;
        FatCard card(root.path());
        if (card.make()) return std::nullopt;
        std::atomic<int> started{0}, ended{0};
        std::once_flag frozen;
        std::atomic<bool> froze{false};
        setup.env.convertFile = [&](const ConversionJob& job) {
            ++started;
            const auto end = qScopeGuard([&] { ++ended; });
            ConversionJob held = job;
            held.request.store.placing = [&, placing = job.request.store.placing](const QString& name) {
                if (placing) placing(name);
                std::call_once(frozen, [&] {
                    card.freeze();
                    froze = true;
                });
            };
            return convertFileWithImageWriter(held);
        };
        ConverterViewModel vm(setup.env);
        vm.outputSettings().outputFormat.set(OutputFormat::jpeg);
        vm.outputSettings().outputMode.set(OutputMode::custom(card.mountPoint()));
        QStringList photos;
        for (const char* name : {"a", "b", "c", "d"}) {
            photos << local.filePath(QString(name) + ".png");
            encodeImage(test::gradient8(64, 48), ImageFileType::png, photos.last(), {});
        }
        vm.addFiles(photos);
        EXPECT_TRUE(test::waitUntil([&] { return !vm.isAddingFiles(); }));
        // The settings saved first: their save renames a file too, and must not pass for the placement.
        setup.defaults.sync();
        vm.startConversion();
        const bool placing = test::waitUntil([&] { return froze && aThreadIsPlacing(); }, 10000);
        EXPECT_TRUE(placing) << "no writer reached the placement";
        // Thawed 10 s after the card froze unless the stop and the quit have returned by then.
        std::mutex mutex;
        std::condition_variable returned;
        bool done = false;
        std::atomic<bool> thawed{false};
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            returned.wait_for(lock, 10s, [&] { return done; });
            thawed = true;
            card.thaw();
        });
        Ending ending;
        vm.cancelConversion();
        ending.stopWaited = thawed;
        if (quit) {
            closeWrites();
            ending.quitWaited = thawed;
        }
        {
            const std::lock_guard lock(mutex);
            done = true;
        }
        returned.notify_all();
        watchdog.join();
        if (!placing) return ending;

        // Every worker has ended, and the entries say what is on the card: the completed ones' files, nothing else.
        const auto placed = [&] {
            QStringList names;
            for (const ConversionTask& t : vm.tasks())
                if (t.status == ConversionTask::Status::completed) names << QFileInfo(t.outputURL).fileName();
            names.sort();
            return names;
        };
        const auto onTheCard = [&] { return test::filesOnTheCard(card.mountPoint(), QDir::Files | QDir::Hidden, QDir::Name); };
        EXPECT_TRUE(test::waitUntil([&] { return started == ended && onTheCard() == placed(); }, 20000))
            << "on the card: " << onTheCard().join(", ").toStdString() << "; completed: " << placed().join(", ").toStdString();
        EXPECT_FALSE(placed().isEmpty()) << "the placement under way was not completed";
        for (const ConversionTask& t : vm.tasks()) {
            SCOPED_TRACE(t.sourceURL.toStdString());
            if (t.status == ConversionTask::Status::completed) EXPECT_EQ(ImageSource::open(t.outputURL).decode().pixels.rows, 48);
            else EXPECT_EQ(t.status, ConversionTask::Status::pending) << t.errorMessage.value_or("").toStdString();
        }
        return ending;
    };
    const auto stop = stopDuringAPlacement(false);
    if (!stop) GTEST_SKIP() << "no FAT card can be had here (mkfs.vfat, fusefat and /dev/fuse)";
    EXPECT_FALSE(stop->stopWaited) << "the Stop waited for the card";
    // The quit is for good: in a process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const auto ending = stopDuringAPlacement(true);
            if (ending && ending->quitWaited) std::fprintf(stderr, "the quit waited for the card\n");
            std::_Exit(!ending ? 2 : !ending->stopWaited && !ending->quitWaited && !testing::Test::HasFailure() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The outputs go onto a card, into its own folder or a folder on it; the card is unmounted, and then its mount
// point removed as an automounter does: plain adds converted meanwhile wait for the card and say so, nothing
// lands on the disk below and no folder is made. With the card back, they are written, and its folder takes the
// next photo.
TEST(ConverterWatchCard, AnOutputCardThatIsOutIsNotWrittenIntoNorMadeAgain) {
    OwnWatchSetup setup;
    QTemporaryDir root, local;
    FatCard card(root.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const QString mountPoint = card.mountPoint();
    const auto inFolder = [](const QString& folder) {
        return test::filesOnTheCard(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    for (const char* folder : {"", "/converted"}) {
        SCOPED_TRACE(folder);
        const QString out = mountPoint + folder;
        ConverterViewModel vm(setup.env);
        vm.outputSettings().outputFormat.set(OutputFormat::jpeg);
        vm.outputSettings().outputMode.set(OutputMode::custom(out));
        // The folder's drive is learned off the main thread: until it is, no run knows which mount to wait for.
        ASSERT_TRUE(test::waitUntil([&] { return vm.outputSettings().outputMode().driveNoted(); }, 10000));
        ASSERT_EQ(vm.outputSettings().outputMode().drive(), mountPoint);
        const auto convert = [&](const QString& name) -> const ConversionTask& {
            const QString photo = local.filePath(name + ".png");
            encodeImage(test::gradient8(32, 24), ImageFileType::png, photo, {});
            vm.addFiles({photo});
            EXPECT_TRUE(test::waitUntil([&] { return !vm.isAddingFiles(); }));
            vm.startConversion();
            EXPECT_TRUE(test::waitUntil([&] { return !vm.isConverting(); }, 30000));
            return vm.tasks().last();
        };
        EXPECT_EQ(convert("a").status, ConversionTask::Status::completed);
        EXPECT_TRUE(QFileInfo::exists(out + "/a.jpg"));

        card.takeOut();
        ASSERT_FALSE(isMountRoot(mountPoint));
        const auto entry = [&](const QString& name) -> const ConversionTask& {
            return *std::find_if(vm.tasks().cbegin(), vm.tasks().cend(),
                                 [&](const ConversionTask& t) { return QFileInfo(t.sourceURL).baseName() == name; });
        };
        // A plain add waits for the card, says so, and is not failed: the card's absence is no fault of the photo's.
        // Known by its identity, the card is looked for wherever it is: not only where it was.
        const QString waits = "Can't write to " + out + ": the drive it is on isn't there — plug it in, or choose the folder where it is now";
        convert("b");
        EXPECT_EQ(entry("b").status, ConversionTask::Status::pending);
        EXPECT_EQ(vm.waitNote(entry("b")).value_or("no note"), waits);
        EXPECT_EQ(inFolder(mountPoint), QStringList()) << "written onto the disk below the card";

        ASSERT_TRUE(QDir().rmdir(mountPoint));
        convert("c");
        EXPECT_EQ(entry("c").status, ConversionTask::Status::pending);
        EXPECT_EQ(vm.waitNote(entry("c")).value_or("no note"), waits);
        EXPECT_FALSE(QFileInfo::exists(mountPoint)) << "the card's folder was made anew";

        // The card back, what waited for it is written without a Convert.
        ASSERT_TRUE(QDir().mkpath(mountPoint));
        ASSERT_TRUE(card.putIn());
        EXPECT_TRUE(test::waitUntil([&] {
            return !vm.isConverting() && entry("b").status == ConversionTask::Status::completed &&
                   entry("c").status == ConversionTask::Status::completed;
        }, 30000));
        for (const char* name : {"/b.jpg", "/c.jpg"}) EXPECT_EQ(ImageSource::open(out + name).decode().pixels.rows, 24);
        EXPECT_EQ(convert("d").status, ConversionTask::Status::completed);
        EXPECT_EQ(ImageSource::open(out + "/d.jpg").decode().pixels.rows, 24);
        EXPECT_TRUE(QFileInfo::exists(out + "/a.jpg"));
    }
}

} // namespace
