#include "ConverterTestSupport.hpp"
#include "PacedReads.hpp"

#include "platform/FileStamp.hpp"
#include "platform/FileSystemIdentity.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/WorkPools.hpp"
#include "support/FakeNotificationService.hpp"
#include "support/Gate.hpp"
#include "support/ProcessReads.hpp"
#include "support/TestSupport.hpp"
#include "writer/HEICConverter.hpp"
#include "converter/PhotosInFlight.hpp"

#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

using namespace morv;
using Status = ConversionTask::Status;

namespace {

class ConverterQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
        ConverterEnvironment env;
        env.defaults = &defaults;
        env.notifications = &center;
        env.convertFile = writer.converter();
        vm = std::make_unique<ConverterViewModel>(env);
        vm->outputSettings().outputMode.set(OutputMode::custom(out()));
    }
    void TearDown() override {
        writer.releaseAll();
        vm.reset();
    }

    // Adds and waits for the add's worker: the entries are listed when this returns.
    void add(const QStringList& urls) {
        vm->addFiles(urls);
        ASSERT_TRUE(test::waitUntil([&] { return !vm->isAddingFiles(); }));
    }
    QString in(const QString& name) const { return sources.filePath(name); }
    QString out() const { return outputs.path(); }
    QString file(const QString& name, qint64 size) {
        const QString path = in(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        test::writeBytes(path, size);
        return path;
    }
    const ConversionTask& task(const QString& name) const {
        for (const ConversionTask& t : vm->tasks()) {
            if (QFileInfo(t.sourceURL).fileName() == name) return t;
        }
        throw std::runtime_error("no entry " + name.toStdString());
    }
    QStringList queuedNames() const {
        QStringList names;
        for (const ConversionTask& t : vm->tasks()) names << QDir(sources.path()).relativeFilePath(t.sourceURL);
        return names;
    }
    bool waitInFlight(const QStringList& names) {
        return test::waitUntil([&] { return writer.inFlightNames() == names; });
    }
    QStringList bodies() const {
        QStringList b;
        for (const NotificationRequest& r : center.added) b << r.title + " / " + r.body;
        return b;
    }

    QTemporaryDir sources, outputs, settingsDir;
    UserDefaults defaults{settingsDir.filePath("defaults.conf")};
    test::RecordingCenter center;
    test::LatchedWriter writer;
    std::unique_ptr<ConverterViewModel> vm;
};

TEST_F(ConverterQueueTest, AddingFilesAndFoldersQueuesEachImageOnce) {
    const QString a = file("a.JPG", 10);
    file("album/b.tiff", 20);
    file("album/deep/er/c.heic", 30);
    file("album/.hidden.png", 40);
    file("album/notes.txt", 50);
    file("album/raw.CR2", 60);
    file("album/.secret/d.png", 70);
    const QString hiddenGiven = file(".e.png", 80);

    // Files and folders are looked at on a worker; the entries of an add arrive together.
    vm->addFiles({a, in("album"), a, in("./album/../a.JPG"), hiddenGiven, in("missing.png"), in("readme.md")});
    EXPECT_TRUE(vm->tasks().isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return !vm->isAddingFiles(); }));
    EXPECT_EQ(queuedNames(), (QStringList{"a.JPG", "album/b.tiff", "album/deep/er/c.heic", ".e.png", "missing.png"}));
    EXPECT_EQ(task("b.tiff").originalSize, 20);
    EXPECT_EQ(task("missing.png").originalSize, 0);
    EXPECT_EQ(task("a.JPG").outputURL, out() + "/a.heic");
    EXPECT_EQ(task("a.JPG").status, Status::pending);

    // Two spellings of one file through a link are one entry.
    ASSERT_TRUE(QFile::link(in("album"), in("link")));
    add({in("link/b.tiff"), in("link")});
    EXPECT_EQ(vm->tasks().size(), 5);
    // Names that differ only in letter case are two files here.
    add({file("A.jpg", 1)});
    EXPECT_EQ(vm->tasks().size(), 6);
    // A batch that meets a listed file before a new one named twice lists the new one once.
    add({a, file("fresh.png", 1), in("album/../fresh.png")});
    EXPECT_EQ(vm->tasks().size(), 7);

    // A removed entry can be added again; a folder of many files is one change for the list, not one per file.
    vm->removeTask(task("b.tiff").id);
    EXPECT_EQ(vm->tasks().size(), 6);
    add({in("link/b.tiff")});
    EXPECT_EQ(vm->tasks().size(), 7);
    for (int i = 0; i < 50; ++i) file(QString("many/%1.png").arg(i), 1);
    int changes = 0;
    QObject::connect(vm.get(), &ConverterViewModel::tasksChanged, [&] { ++changes; });
    add({in("many"), in("album")});
    EXPECT_EQ(vm->tasks().size(), 57);
    EXPECT_EQ(changes, 1);
}

// An add of a folder whose drive answers each photo's first blocks only when the case lets it: however long the add
// takes, while its drive answers it is never said to wait for the drive. Held, it is, naming the drive; answering
// again, it is not any more. The drive answers a photo between any two looks of the window's thread (the case runs
// the event loop only once the next photo's read has come), whatever the machine's load.
TEST_F(ConverterQueueTest, ALongAddIsSaidToWaitForItsDriveOnlyWhileTheDriveDoesntAnswer) {
    constexpr int kPhotos = 400;
    for (int i = 0; i < kPhotos; ++i) file(QString("roll/IMG_%1.jpg").arg(i, 4, 10, QChar(u'0')), 1);
    drive_error_tries::PacedReads paced(in("roll"));
    const auto addEnds = qScopeGuard([&] {
        paced.letAll();
        test::waitUntil([&] { return !vm->isAddingFiles(); });
    });
    QStringList saidOnTheWay;
    QObject::connect(vm.get(), &ConverterViewModel::isAddingFilesChanged, vm.get(), [&] {
        if (saidOnTheWay.isEmpty()) saidOnTheWay = vm->addsWaitFor();
    });
    vm->addFiles({in("roll")});
    QElapsedTimer going;
    going.start();
    // Two looks and more (one each kDriveNotAnswering), each after a photo answered since the last.
    int read = 0;
    for (; going.elapsed() < 2 * kDriveNotAnswering.count() + 500; ++read) {
        ASSERT_LT(read + 2, kPhotos) << "the photos ran out before the add had taken long";
        ASSERT_TRUE(paced.waitForReads(read + 1)) << "the add read no more photos";
        test::pumpFor(10);
        paced.let(read + 1);
    }
    EXPECT_TRUE(saidOnTheWay.isEmpty()) << "said to wait for " << saidOnTheWay.join(' ').toStdString();
    EXPECT_EQ(vm->addingText(), "Adding files…");

    // Held at a photo: after a moment it waits for the drive the folder is on.
    ASSERT_TRUE(paced.waitForReads(read + 1));
    ASSERT_TRUE(test::waitUntil([&] { return !vm->addsWaitFor().isEmpty(); }, 10000)) << "a drive that doesn't answer is not said";
    EXPECT_EQ(vm->addsWaitFor(), QStringList{driveHolding(QFileInfo(in("roll")).canonicalFilePath())});
    // The drive answers that photo, and is held at the next: it answers, so the add doesn't wait for it.
    paced.let(read + 1);
    ASSERT_TRUE(paced.waitForReads(read + 2));
    EXPECT_TRUE(test::waitUntil([&] { return vm->addsWaitFor().isEmpty(); }, 10000)) << "still said after the drive answered";
    EXPECT_TRUE(vm->isAddingFiles());
    paced.letAll();
    ASSERT_TRUE(test::waitUntil([&] { return !vm->isAddingFiles(); }));
    EXPECT_EQ(vm->tasks().size(), kPhotos);
}

// An add tells a photo by its first blocks beside its size and times: a large one is not read whole to be listed
// (its conversion reads it).
TEST_F(ConverterQueueTest, AnAddReadsAPhotosFirstBlocksNotTheWholeOfIt) {
    const qint64 size = 32 << 20;
    const QString photo = file("large.jpg", size);
    const std::int64_t before = test::processBytesRead();
    ASSERT_GE(before, 0);
    ASSERT_NO_FATAL_FAILURE(add({photo}));
    const std::int64_t read = test::processBytesRead() - before;
    EXPECT_EQ(queuedNames(), QStringList{"large.jpg"});
    EXPECT_LT(read, size / 8) << "read " << read << " bytes to list a photo of " << size;
}

// Which photos are in flight follows the size of the one about to start, as its header says: small ones one per core
// (two at least), never more than two large ones whatever the cores, and a large one beside half the cores' small
// ones; a file whose header can't tell counts as large. Files start in queue order.
TEST_F(ConverterQueueTest, ThePhotosInFlightFollowTheSizeOfTheOneAboutToStart) {
    const int perCore = photosInFlight(QThread::idealThreadCount());
    const auto photo = [&](const QString& name, std::uint32_t width, std::uint32_t height) {
        QFile f(in(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(test::pngHead(width, height));
        return f.fileName();
    };
    const auto named = [](char group, int count) {
        QStringList names;
        for (int i = 0; i < count; ++i) names << QString("%1%2.png").arg(group).arg(i, 2, 10, QLatin1Char('0'));
        return names;
    };
    // Small ones, two large ones and one of unknown size, then small ones again; in queue order by name.
    QStringList files;
    for (const QString& name : named('a', perCore)) files << photo(name, 1200, 800);
    files << photo("b00.png", 6000, 4000) << photo("b01.png", 6000, 4000) << file("b02.png", 1000);
    for (const QString& name : named('c', perCore)) files << photo(name, 1200, 800);
    add(files);
    vm->startConversion();
    const auto holds = [&](const QStringList& names) {
        if (!waitInFlight(names)) return false;
        test::pumpFor(50);
        return writer.inFlightNames() == names;
    };
    const auto finish = [&](const QStringList& names) {
        for (const QString& name : names) writer.release(name, {100, false});
    };

    ASSERT_TRUE(holds(named('a', perCore))) << writer.inFlightNames().join(' ').toStdString();
    finish(named('a', perCore));
    ASSERT_TRUE(holds({"b00.png", "b01.png"})) << writer.inFlightNames().join(' ').toStdString();
    finish({"b00.png"});
    ASSERT_TRUE(holds({"b01.png", "b02.png"})) << "unknown is large: " << writer.inFlightNames().join(' ').toStdString();
    finish({"b01.png"});
    QStringList beside = named('c', perCore / 2);
    beside.prepend("b02.png");
    ASSERT_TRUE(holds(beside)) << writer.inFlightNames().join(' ').toStdString();
    finish({"b02.png"});
    ASSERT_TRUE(holds(named('c', perCore))) << writer.inFlightNames().join(' ').toStdString();
    finish(named('c', perCore));
    ASSERT_TRUE(test::waitUntil([&] { return !vm->isConverting(); }));
    for (const ConversionTask& t : vm->tasks()) EXPECT_EQ(t.status, Status::completed) << t.shownFileName().toStdString();
    EXPECT_EQ(writer.maxInFlight(), perCore);
}

TEST_F(ConverterQueueTest, AtMostTwoInFlightAndOutcomesLandInTheirEntries) {
    vm->outputSettings().outputFormat.set(OutputFormat::jpeg);
    add({file("1.png", 1000), file("2.png", 2000), file("3.png", 3000), file("4.png", 4000)});
    vm->outputSettings().outputFormat.set(OutputFormat::png);  // taken when the run starts
    vm->startConversion();
    EXPECT_TRUE(vm->isConverting());
    ASSERT_TRUE(waitInFlight({"1.png", "2.png"}));
    EXPECT_EQ(task("1.png").status, Status::converting);
    EXPECT_EQ(task("1.png").progress, 0.1);
    EXPECT_EQ(task("3.png").status, Status::pending);
    EXPECT_EQ(writer.inFlightJobs()[0].request.encode.format, OutputFormat::png);

    // Removing an entry behind the running ones must not shift where outcomes land.
    vm->removeTask(task("3.png").id);
    writer.release("2.png", {500, false});
    ASSERT_TRUE(waitInFlight({"1.png", "4.png"}));
    EXPECT_EQ(task("2.png").status, Status::completed);
    EXPECT_EQ(task("2.png").convertedSize, 500);
    EXPECT_EQ(task("2.png").progress, 1.0);
    EXPECT_EQ(task("2.png").outputURL, out() + "/2.png");

    writer.release("4.png", {0, true});
    writer.release("1.png", {100, false});
    ASSERT_TRUE(test::waitUntil([&] { return !vm->isConverting(); }));
    EXPECT_EQ(task("1.png").status, Status::completed);
    EXPECT_EQ(task("4.png").status, Status::failed);
    EXPECT_EQ(task("4.png").errorMessage, "encoder refused the file");
    EXPECT_EQ(task("4.png").progress, 0);
    EXPECT_EQ(writer.maxInFlight(), 2);
    EXPECT_EQ(writer.startedCount("3.png"), 0);

    // Saved counts completed entries only: (1000 − 100) + (2000 − 500); the failed 4000 bytes are no saving.
    EXPECT_EQ(vm->savedBytes(), 2400);
    EXPECT_EQ(bodies(), QStringList{"Conversion complete / 2 ok · 1 failed · saved 2 KB"});

    // Finished entries never run again; a queue with nothing pending starts and ends at once, silently.
    vm->startConversion();
    EXPECT_FALSE(vm->isConverting());
    EXPECT_EQ(center.added.size(), 1u);
}

TEST_F(ConverterQueueTest, NoticeCountsTheWholeQueueAndNeverGoesNegative) {
    add({file("a.png", 10'000'000), file("b.png", 5'000'000)});
    vm->startConversion();
    writer.release("a.png", {4'000'000, false});
    writer.release("b.png", {1'000, false});
    ASSERT_TRUE(test::waitUntil([&] { return !vm->isConverting(); }));
    add({file("c.png", 100), file("d.png", 100)});
    vm->startConversion();
    writer.release("c.png", {20'000'000, false});
    writer.release("d.png", {100, false});
    ASSERT_TRUE(test::waitUntil([&] { return !vm->isConverting(); }));
    EXPECT_EQ(bodies(), (QStringList{"Conversion complete / 2 files · saved 11 MB",
                                     "Conversion complete / 4 files · saved Zero KB"}));

    LanguageManager::shared().setLocale(LanguageManager::AppLocale::zh);
    add({file("e.png", 10), file("f.png", 10)});
    vm->startConversion();
    writer.release("e.png", {5, false});
    writer.release("f.png", {5, true});
    ASSERT_TRUE(test::waitUntil([&] { return !vm->isConverting(); }));
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    EXPECT_EQ(bodies().last(), "转换完成 / 成功 5 · 失败 1 · 节省 零 KB");
}

TEST_F(ConverterQueueTest, SingleFileRunAnnouncesNothing) {
    add({file("only.png", 10)});
    vm->startConversion();
    vm->startConversion();  // already running: nothing
    writer.release("only.png", {5, false});
    ASSERT_TRUE(test::waitUntil([&] { return !vm->isConverting(); }));
    EXPECT_EQ(writer.startedCount("only.png"), 1);
    EXPECT_TRUE(center.added.empty());
}

// The workers of a cancelled run end on their own: one that wrote its file (it was in place before the Stop)
// completes its entry; one that ends without a file (it gave up, or its file was thrown away) leaves its entry
// pending, with no failure reported.
TEST_F(ConverterQueueTest, CancelReturnsRunningEntriesAndStartsNothingNew) {
    add({file("1.png", 10), file("2.png", 10), file("3.png", 10)});
    vm->startConversion();
    ASSERT_TRUE(waitInFlight({"1.png", "2.png"}));
    vm->cancelConversion();
    EXPECT_FALSE(vm->isConverting());
    EXPECT_EQ(task("1.png").status, Status::pending);
    EXPECT_EQ(task("1.png").progress, 0);
    EXPECT_TRUE(writer.inFlightJobs()[0].request.store.stop.stop_requested()) << "the workers were not told";

    writer.release("1.png", {5, false});
    ASSERT_TRUE(test::waitUntil([&] { return task("1.png").status == Status::completed; }));
    EXPECT_EQ(writer.startedCount("3.png"), 0) << "a cancelled run started another file";
    EXPECT_TRUE(center.added.empty());
    writer.release("2.png", {0, true});
    ASSERT_TRUE(test::waitUntil([&] { return !center.added.empty(); }));
    EXPECT_EQ(bodies(), QStringList{"Conversion complete / 1 files · saved 5 bytes"});
    EXPECT_EQ(task("2.png").status, Status::pending);
    EXPECT_FALSE(task("2.png").errorMessage.has_value());
    EXPECT_EQ(task("3.png").status, Status::pending);
}

TEST_F(ConverterQueueTest, NewRunAfterCancelNeverOverlapsTheCancelledRunsWrites) {
    add({file("1.png", 10), file("2.png", 10), file("3.png", 10)});
    vm->startConversion();
    ASSERT_TRUE(waitInFlight({"1.png", "2.png"}));
    vm->cancelConversion();
    vm->startConversion();
    EXPECT_TRUE(vm->isConverting());
    // 1 and 2 are still being written by the cancelled run: the new run waits for them.
    ASSERT_TRUE(waitInFlight({"1.png", "2.png"}));
    writer.release("1.png", {5, false});
    // 1 finished for the old run and is not written again; 2 is still busy, and files start in queue order.
    ASSERT_TRUE(test::waitUntil([&] { return task("1.png").status == Status::completed; }));
    test::pumpFor(100);
    EXPECT_EQ(writer.inFlightNames(), QStringList{"2.png"});
    EXPECT_EQ(writer.startedCount("3.png"), 0);
    writer.release("2.png", {5, false});
    ASSERT_TRUE(waitInFlight({"3.png"}));
    writer.release("3.png", {5, false});
    ASSERT_TRUE(test::waitUntil([&] { return !vm->isConverting(); }));
    EXPECT_EQ(writer.startedCount("1.png"), 1);
    EXPECT_EQ(writer.startedCount("2.png"), 1);
    // Only the newer run announces its end; the cancelled run's late end left its state alone.
    EXPECT_EQ(center.added.size(), 1u);
}

TEST_F(ConverterQueueTest, CancelledRunsLateEndKeepsTheNewerRunGoing) {
    add({file("1.png", 10), file("2.png", 10)});
    vm->startConversion();
    ASSERT_TRUE(waitInFlight({"1.png", "2.png"}));
    vm->cancelConversion();
    add({file("3.png", 10), file("4.png", 10)});
    vm->startConversion();
    writer.release("1.png", {5, false});
    writer.release("2.png", {5, false});
    ASSERT_TRUE(waitInFlight({"3.png", "4.png"}));
    EXPECT_TRUE(vm->isConverting()) << "the cancelled run's end cleared the newer run's state";
    writer.release("3.png", {5, false});
    writer.release("4.png", {5, false});
    ASSERT_TRUE(test::waitUntil([&] { return !vm->isConverting(); }));
}

TEST_F(ConverterQueueTest, SourcesOfOneRunSharingAnOutputNameGetNumberedNames) {
    // x.png, x.tif and sub/x.jpg all become x.heic in the source folder; within one run the later ones take
    // the next free numbered names, skipping x_2.heic, which is a source of the run itself. All are written
    // side by side, none lost. A name holding "%1" keeps it.
    vm->outputSettings().outputMode.set(OutputMode::custom(sources.path()));
    add({file("x.png", 10), file("x.tif", 10), file("sub/x.jpg", 10), file("x_2.heic", 10), file("y%1.png", 10), file("y%1.tif", 10)});
    EXPECT_EQ(task("x.png").outputURL, task("x.tif").outputURL);
    vm->startConversion();
    ASSERT_TRUE(waitInFlight({"x.png", "x.tif"}));
    EXPECT_EQ(task("x.png").outputURL, in("x.heic"));
    EXPECT_EQ(task("x.tif").outputURL, in("x_3.heic"));
    EXPECT_EQ(task("x.jpg").outputURL, in("x_4.heic"));
    EXPECT_EQ(task("x_2.heic").outputURL, in("x_2_converted.heic"));
    EXPECT_EQ(task("y%1.png").outputURL, in("y%1.heic"));
    EXPECT_EQ(task("y%1.tif").outputURL, in("y%1_2.heic"));
    const QStringList names{"x.png", "x.tif", "x.jpg", "x_2.heic", "y%1.png", "y%1.tif"};
    for (const QString& name : names) writer.release(name, {5, false});
    ASSERT_TRUE(test::waitUntil([&] { return !vm->isConverting(); }));
    for (const QString& name : names) EXPECT_EQ(task(name).status, Status::completed) << name.toStdString();
}

TEST_F(ConverterQueueTest, EndOfRunNoticeCrossesTheSessionBus) {
    if (!QDBusConnection::sessionBus().isConnected()) {
        GTEST_SKIP() << "no D-Bus session bus: run through scripts/test, which starts one";
    }
    test::FakeNotificationService service;
    ASSERT_TRUE(service.registered());
    ConverterEnvironment env;
    env.defaults = &defaults;
    env.convertFile = writer.converter();
    ConverterViewModel real(env);  // the desktop notification centre
    real.outputSettings().outputMode.set(OutputMode::custom(out()));
    real.addFiles({file("p.png", 3000), file("q.png", 3000)});
    ASSERT_TRUE(test::waitUntil([&] { return !real.isAddingFiles(); }));
    real.startConversion();
    writer.release("p.png", {1000, false});
    writer.release("q.png", {1000, false});
    ASSERT_TRUE(test::waitUntil([&] { return !service.posted().empty(); }));
    EXPECT_EQ(service.posted()[0].summary, "Conversion complete");
    EXPECT_EQ(service.posted()[0].body, "2 files · saved 4 KB");
}

} // namespace

// Watched photos listed as their records: each conversion is given its photo as its record has it; one that found
// another file at its path, or could not be read with its card out, is pending again and waits for its card (and
// says why), and one whose output folder's drive is out waits for the drive: neither failed, both still owed. One
// that failed for a reason of its own (its file unreadable on a card that is in, its data bad) or was converted is
// owed no more. Found again, the one that waited is converted by the next run once the watcher has handed it back:
// no run takes it while it waits for its card or is read again on it; an entry removed takes its photo along.
TEST(ConversionQueueWatched, AWatchedPhotoTravelsToItsConversionAndWaitsForWhatItNeeds) {
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    QTemporaryDir card, outputs;
    test::RecordingCenter center;
    std::mutex mutex;
    QHash<QString, std::optional<PhotoRecord>> given;
    QHash<QString, int> tries;
    std::atomic<bool> otherFileThere{true};
    const auto convert = [&](const ConversionJob& job) -> ConvertedFile {
        const QString name = QFileInfo(job.sourceURL).fileName();
        {
            std::lock_guard lock(mutex);
            given.insert(name, job.watched);
            ++tries[name];
            if (name == "a.jpg" && otherFileThere) throw OtherFileAtItsPath();
        }
        if (name == "b.jpg" || name == "e.jpg") throw HEICConverter::ConversionError::cannotCreateSource();
        if (name == "c.jpg") throw HEICConverter::ConversionError::cannotReadImage();
        if (name == "f.jpg") throw HEICConverter::ConversionError::driveGone(outputs.path(), "/media/out");
        return {7};
    };
    auto photos = std::make_shared<PhotoRecords>();
    ConversionQueue queue([&] { return ConversionQueue::Settings{OutputMode::custom(outputs.path()), {}}; }, center, convert, photos);
    const QString watch = card.path(), identity = fileSystemIdentity(card.path());
    ASSERT_FALSE(identity.isEmpty());
    QList<ConversionQueue::Incoming> files;
    QHash<QString, PhotoRecord::Id> ids;
    for (const QString name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"}) {
        const QString path = card.filePath(name);
        test::writeBytes(path, 100);
        const auto stamp = fileStampAt(path);
        ASSERT_TRUE(stamp);
        // b.jpg was seen on a card that has left: the folder it lay in is gone.
        const QString root = name == "b.jpg" ? card.filePath("gone") : card.path();
        const PhotoRecord::Id id = photos->settle(watch, identity, root, {.name = name});
        const QString digest(32, QChar(char16_t(u'a' + ids.size())));
        ASSERT_EQ(photos->handOver(id, identity, root, *stamp, digest, 1).photo.state, PhotoRecord::State::read);
        ids.insert(name, id);
        files.append({path, id});
    }
    bool added = false;
    queue.add(files, {}, [&](const QList<QUuid>&) { added = true; });
    ASSERT_TRUE(test::waitUntil([&] { return added; }));
    const auto entry = [&](const QString& name) -> const ConversionTask& {
        return *std::find_if(queue.tasks().cbegin(), queue.tasks().cend(),
                             [&](const ConversionTask& t) { return QFileInfo(t.sourceURL).fileName() == name; });
    };
    const auto note = [&](const QString& name) {
        const auto photo = queue.watchedPhoto(entry(name).id);
        return photo ? waitNote(*photo).value_or("no note") : QString("no photo");
    };
    for (const PhotoRecord::Id id : ids) EXPECT_TRUE(photos->photo(id)->listed);
    queue.startConversion();
    ASSERT_TRUE(test::waitUntil([&] { return !queue.isConverting(); }));
    for (auto it = ids.cbegin(); it != ids.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        const std::optional<PhotoRecord> job = given.value(it.key());
        ASSERT_TRUE(job);
        EXPECT_EQ(job->id, it.value());
        EXPECT_EQ(job->known, photos->photo(it.value())->known);
        EXPECT_EQ(job->state, PhotoRecord::State::converting);
    }
    EXPECT_EQ(entry("a.jpg").status, Status::pending);
    EXPECT_EQ(note("a.jpg"), "Waits for its card: another file of that name is there now");
    EXPECT_EQ(entry("b.jpg").status, Status::pending);
    EXPECT_EQ(note("b.jpg"), "Waits for its card: it is converted once the card is back");
    EXPECT_EQ(entry("c.jpg").status, Status::failed);
    EXPECT_EQ(entry("d.jpg").status, Status::completed);
    EXPECT_EQ(entry("e.jpg").status, Status::failed);
    EXPECT_EQ(entry("e.jpg").errorMessage, "Cannot read source file");
    EXPECT_EQ(entry("f.jpg").status, Status::pending);
    EXPECT_EQ(note("f.jpg"), "Waits for the output folder's drive: it is converted once the drive is back");
    // Each waits to be tried again by whoever can tell it is back: the watcher's look on its card, or the queue at
    // the output folder's drive.
    const auto lane = [&](const QString& name) {
        const auto wait = queue.driveWaits().wait(entry(name).id);
        return wait ? int(wait->lane) : -1;
    };
    EXPECT_EQ(lane("a.jpg"), int(DriveWaits::Lane::itsCard));
    EXPECT_EQ(lane("b.jpg"), int(DriveWaits::Lane::itsCard));
    EXPECT_EQ(lane("f.jpg"), int(DriveWaits::Lane::outputDrive));
    for (const QString name : {"c.jpg", "d.jpg", "e.jpg"}) EXPECT_EQ(lane(name), -1) << name.toStdString();
    QStringList owed;
    for (const OwedPhoto& photo : photos->owed(watch).value(identity)) owed << photo.name;
    EXPECT_EQ(owed, (QStringList{"a.jpg", "b.jpg", "f.jpg"}));

    // The watcher finds a.jpg on its card again, and reads it there: a run meanwhile leaves it to the watcher, and
    // b.jpg, still waiting for its card, too.
    otherFileThere = false;
    const auto stamp = fileStampAt(card.filePath("a.jpg"));
    ASSERT_TRUE(photos->claim(ids["a.jpg"], identity));
    const auto triesOf = [&](const QString& name) {
        std::lock_guard lock(mutex);
        return tries.value(name);
    };
    queue.startConversion();
    ASSERT_TRUE(test::waitUntil([&] { return !queue.isConverting(); }));
    EXPECT_EQ(triesOf("a.jpg"), 1);
    EXPECT_EQ(triesOf("b.jpg"), 1);
    EXPECT_EQ(photos->photo(ids["a.jpg"])->state, PhotoRecord::State::settling);
    EXPECT_EQ(note("b.jpg"), "Waits for its card: it is converted once the card is back");
    const PhotoRecords::HandedOver back = photos->handOver(ids["a.jpg"], identity, card.path(), *stamp, given["a.jpg"]->known.digest, 2);
    EXPECT_TRUE(back.again && back.back);
    queue.startConversion();
    ASSERT_TRUE(test::waitUntil([&] { return !queue.isConverting(); }));
    EXPECT_EQ(entry("a.jpg").status, Status::completed);
    EXPECT_EQ(note("a.jpg"), "no note");
    EXPECT_EQ(photos->photo(ids["a.jpg"])->state, PhotoRecord::State::done);
    EXPECT_EQ(triesOf("a.jpg"), 2);
    EXPECT_EQ(triesOf("b.jpg"), 1);
    queue.removeTask(entry("c.jpg").id);
    EXPECT_FALSE(photos->photo(ids["c.jpg"]));
}

// Added photos alike: one whose output folder's drive is out, or answers ENOENT as it comes back, waits for it,
// says so and is written by the next run; one the folder refused for a reason that may mend (a full or read-only
// folder) failed but Convert takes it again; one that can't be decoded failed for good and is left.
TEST(ConversionQueueFailing, AnAddedPhotoWaitsForWhatItsOutputDriveCausesAndFailsOnlyForItsOwnFault) {
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    QTemporaryDir sources, outputs;
    test::RecordingCenter center;
    const QString drive = driveHolding(outputs.path());
    ASSERT_FALSE(drive.isEmpty());
    const QString identity = driveIdentity(drive);
    std::mutex mutex;
    QHash<QString, int> tries;
    const auto convert = [&](const ConversionJob& job) -> ConvertedFile {
        const QString name = QFileInfo(job.sourceURL).fileName();
        std::lock_guard lock(mutex);
        const int n = ++tries[name];
        const QString folder = QFileInfo(job.request.store.to).path();
        if (name == "a.jpg" && n == 1) throw HEICConverter::ConversionError::outputDirectoryUnwritable(folder, "No such file or directory", ENOENT);
        if (name == "b.jpg" && n == 1) throw HEICConverter::ConversionError::driveGone(folder, drive);
        if (name == "c.jpg" && n == 1) throw HEICConverter::ConversionError::outputDirectoryUnwritable(folder, "No space left on device", ENOSPC);
        if (name == "d.jpg") throw HEICConverter::ConversionError::cannotReadImage();
        return {7};
    };
    ConversionQueue queue([&] { return ConversionQueue::Settings{OutputMode::custom(outputs.path()).onDrive(drive, identity), {}}; },
                          center, convert);
    QStringList files;
    for (const QString name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) {
        test::writeBytes(sources.filePath(name), 100);
        files << sources.filePath(name);
    }
    bool added = false;
    queue.addFiles(files, {}, [&](const QList<QUuid>&) { added = true; });
    ASSERT_TRUE(test::waitUntil([&] { return added; }));
    const auto entry = [&](const QString& name) -> const ConversionTask& {
        return *std::find_if(queue.tasks().cbegin(), queue.tasks().cend(),
                             [&](const ConversionTask& t) { return QFileInfo(t.sourceURL).fileName() == name; });
    };
    queue.startConversion();
    ASSERT_TRUE(test::waitUntil([&] { return !queue.isConverting(); }));
    // Each says what it waits for: the drive's own account where it was found out.
    const QHash<QString, QString> waits{
        {"a.jpg", "Waits for the output folder's drive: it is converted once the drive is back"},
        {"b.jpg", "Can't write to " + outputs.path() + ": no drive is mounted at " + drive +
                      ", where it was looked for — plug it in there, or choose the folder where it is now"}};
    for (const QString name : {"a.jpg", "b.jpg"}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(entry(name).status, Status::pending);
        EXPECT_EQ(queue.waitNote(entry(name)).value_or("no note"), waits[name]);
        EXPECT_FALSE(entry(name).errorMessage);
    }
    EXPECT_EQ(queue.waitingForOutputDrive(), 2);
    EXPECT_EQ(queue.driveWaits().waiting(DriveWaits::Lane::outputDrive), 2);
    EXPECT_EQ(entry("c.jpg").status, Status::failed);
    EXPECT_TRUE(entry("c.jpg").convertible());
    EXPECT_EQ(entry("d.jpg").status, Status::failed);
    EXPECT_FALSE(entry("d.jpg").convertible());

    queue.startConversion();
    ASSERT_TRUE(test::waitUntil([&] { return !queue.isConverting(); }));
    for (const QString name : {"a.jpg", "b.jpg", "c.jpg"}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(entry(name).status, Status::completed);
        EXPECT_EQ(queue.waitNote(entry(name)).value_or("no note"), "no note");
    }
    EXPECT_EQ(entry("d.jpg").status, Status::failed);
    EXPECT_EQ(tries.value("d.jpg"), 1);
    EXPECT_EQ(queue.waitingForOutputDrive(), 0);
}

// The quit ends the event loop while conversions run: a watched photo whose conversion its wait lets finish is owed no
// more once the finished work is delivered, though its lane never hears of it; one whose conversion failed stays
// owed, to be tried at the next start.
TEST(ConversionQueueWatched, APhotoWrittenDuringTheQuitsWaitIsOwedNoMore) {
    QTemporaryDir card, outputs;
    test::RecordingCenter center;
    test::Gate gate;
    const auto convert = [&](const ConversionJob& job) -> ConvertedFile {
        gate.wait();
        if (QFileInfo(job.sourceURL).fileName() == "broken.jpg") throw HEICConverter::ConversionError::cannotReadImage();
        return {7};
    };
    auto photos = std::make_shared<PhotoRecords>();
    ConversionQueue queue([&] { return ConversionQueue::Settings{OutputMode::custom(outputs.path()), {}}; }, center, convert, photos);
    const auto open = qScopeGuard([&] { gate.open(); });
    const QString watch = card.path(), identity = fileSystemIdentity(card.path());
    QList<ConversionQueue::Incoming> files;
    QHash<QString, PhotoRecord::Id> ids;
    for (const QString name : {"written.jpg", "broken.jpg"}) {
        const QString path = card.filePath(name);
        test::writeBytes(path, 100);
        const PhotoRecord::Id id = photos->settle(watch, identity, card.path(), {.name = name});
        photos->handOver(id, identity, card.path(), *fileStampAt(path), QString(32, QChar(char16_t(u'a' + ids.size()))), 1);
        ids.insert(name, id);
        files.append({path, id});
    }
    bool added = false;
    queue.add(files, {}, [&](const QList<QUuid>&) { added = true; });
    ASSERT_TRUE(test::waitUntil([&] { return added; }));
    queue.startConversion();
    ASSERT_TRUE(test::waitUntil([&] { return gate.arrived() == 2; }));

    // From here on the event loop runs no more, as after the quit's end of it.
    gate.open();
    const auto owed = [&] {
        QStringList names;
        for (const OwedPhoto& photo : photos->owed(watch).value(identity)) names << photo.name;
        names.sort();
        return names;
    };
    for (int waited = 0; owed().size() == 2 && waited < 10000; waited += 10) {
        deliverFinishedWork();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(owed(), QStringList{"broken.jpg"});
    EXPECT_EQ(photos->photo(ids["written.jpg"])->state, PhotoRecord::State::done);
    ASSERT_TRUE(test::waitUntil([&] { return !queue.isConverting(); }));
}

// A watched entry shows its photo's record, whoever changed it last. A photo whose failure may mend (a full output
// folder) is read again, its card leaves with it, and the card comes back without it: it has failed for good, says
// why, and Convert no longer takes it, whether the window heard of the watcher's steps one by one, at once, or not
// yet when Convert is pressed.
TEST(ConversionQueueWatched, AnEntryShowsWhatTheWatcherMadeOfItsRecord) {
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    enum class Heard { eachStep, once, notYet };
    for (const Heard heard : {Heard::eachStep, Heard::once, Heard::notYet}) {
        SCOPED_TRACE(heard == Heard::eachStep ? "each step heard" : heard == Heard::once ? "heard at once" : "not heard yet");
        QTemporaryDir card, outputs;
        test::RecordingCenter center;
        std::atomic<int> tries{0};
        const auto convert = [&](const ConversionJob& job) -> ConvertedFile {
            ++tries;
            throw HEICConverter::ConversionError::outputDirectoryUnwritable(QFileInfo(job.request.store.to).path(),
                                                                          "No space left on device", ENOSPC);
        };
        auto photos = std::make_shared<PhotoRecords>();
        ConversionQueue queue([&] { return ConversionQueue::Settings{OutputMode::custom(outputs.path()), {}}; }, center, convert, photos);
        int changes = 0;
        QObject::connect(&queue, &ConversionQueue::tasksChanged, [&] { ++changes; });
        const QString watch = card.path(), identity = fileSystemIdentity(card.path()), path = card.filePath("a.jpg");
        test::writeBytes(path, 100);
        const auto stamp = fileStampAt(path);
        ASSERT_TRUE(stamp);
        const QString digest(32, u'a');
        const PhotoRecord::Id id = photos->settle(watch, identity, card.path(), {.name = "a.jpg"});
        photos->handOver(id, identity, card.path(), *stamp, digest, 1);
        bool added = false;
        queue.add({{path, id}}, {}, [&](const QList<QUuid>&) { added = true; });
        ASSERT_TRUE(test::waitUntil([&] { return added; }));
        const auto entry = [&] { return queue.tasks().at(0); };
        queue.startConversion();
        ASSERT_TRUE(test::waitUntil([&] { return !queue.isConverting(); }));
        ASSERT_EQ(entry().status, Status::failed);
        ASSERT_TRUE(entry().convertible());

        const std::function<void()> watcher[] = {
            [&] { photos->handOver(id, identity, card.path(), *stamp, digest, 2); },
            [&] { photos->oweHandedOver(watch, identity, photos->photo(id)->known); },
            [&] { photos->goneFromItsCard(id); },
        };
        int seen = changes;
        for (const auto& step : watcher) {
            step();
            if (heard != Heard::eachStep) continue;
            ASSERT_TRUE(test::waitUntil([&] { return changes > seen; }));
            seen = changes;
        }
        if (heard == Heard::once) {
            EXPECT_TRUE(test::waitUntil([&] { return changes > seen; }));
        }
        ASSERT_EQ(photos->photo(id)->state, PhotoRecord::State::failed);
        const QString gone = "It is no longer where it was in the watched folder";
        if (heard != Heard::notYet) {
            EXPECT_EQ(entry().status, Status::failed);
            EXPECT_EQ(entry().errorMessage, gone);
            EXPECT_FALSE(entry().convertible());
        }

        queue.startConversion();
        ASSERT_TRUE(test::waitUntil([&] { return !queue.isConverting(); }));
        EXPECT_EQ(tries, 1);
        EXPECT_EQ(photos->photo(id)->failure, gone);
        EXPECT_EQ(entry().status, Status::failed);
        EXPECT_EQ(entry().errorMessage, gone);
    }
}
