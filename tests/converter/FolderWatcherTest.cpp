#include "converter/CardReturn.hpp"
#include "converter/FolderWatcher.hpp"
#include "ConverterTestSupport.hpp"
#include "PacedReads.hpp"

#include "platform/FileDigest.hpp"
#include "platform/FileStamp.hpp"
#include "platform/FileSystemIdentity.hpp"

#include "support/FatCard.hpp"
#include "support/Gate.hpp"
#include "support/QtMessageLog.hpp"
#include "support/TestSupport.hpp"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

using namespace morv;
using namespace std::chrono_literals;

namespace {

void writeFile(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly) {
    QFile f(path);
    ASSERT_TRUE(f.open(mode)) << path.toStdString();
    f.write(bytes);
}

// Pumps the event loop for a while, so that deliveries that should not come get their chance.
void settle(int ms) {
    test::pumpFor(ms);
}

struct Delivery {
    QStringList files;
    QHash<QString, qint64> sizes;  // size of each file when it was handed over
};

class FolderWatcherTest : public ::testing::Test {
protected:
    FolderWatcher::Options timing() const {
        FolderWatcher::Options t;
        t.latency = 30ms;
        t.settleInterval = 120ms;
        t.settleChecks = 4;
        t.dedupeWindow = 1500ms;
        return t;
    }

    std::unique_ptr<FolderWatcher> makeWatcher(FolderWatcher::Options t) {
        return std::make_unique<FolderWatcher>(
            photos, [](const QString& p) { return p.endsWith(QStringLiteral(".jpg")) || p.endsWith(QStringLiteral(".tif")); },
            [this](const QList<FolderWatcher::Handed>& files) {
                Delivery d;
                for (const FolderWatcher::Handed& f : files) {
                    d.files << f.path;
                    d.sizes.insert(f.path, QFileInfo(f.path).size());
                }
                deliveries.append(d);
            },
            [this](FileSystemEventStream::Failure f) { failures.append(f); }, t);
    }

    // The photos that wait for their card at `folder`, by card, each card's by name.
    OwedPhotos waitingAt(const QString& folder) const {
        OwedPhotos owed;
        for (const PhotoRecord& p : photos->waitingForTheirCard(absolutePathOf(folder))) owed[p.card].append(p.known);
        for (QList<OwedPhoto>& list : owed)
            std::sort(list.begin(), list.end(), [](const OwedPhoto& a, const OwedPhoto& b) { return a.name < b.name; });
        return owed;
    }

    QStringList deliveredFiles() const {
        QStringList all;
        for (const Delivery& d : deliveries) all += d.files;
        return all;
    }

    QTemporaryDir dir;
    std::shared_ptr<PhotoRecords> photos = std::make_shared<PhotoRecords>();
    QList<Delivery> deliveries;
    QList<FileSystemEventStream::Failure> failures;
};

TEST_F(FolderWatcherTest, FileWrittenSlowlyIsDeliveredOnceAfterItStopsGrowing) {
    // A writer that stalls for a whole interval looks finished, rightly: the interval here is sixteen times the
    // writer's pace, so that a loaded machine's scheduling gaps don't pass for the end of the file.
    FolderWatcher::Options t = timing();
    t.settleInterval = 400ms;
    t.settleChecks = 2;
    auto watcher = makeWatcher(t);
    ASSERT_FALSE(watcher->start(dir.path()));
    const QString path = dir.filePath(QStringLiteral("slow.jpg"));
    // Growing for longer than the check limit (2 checks × 400 ms): the file must keep being checked, not be
    // handed over half written.
    const QByteArray piece(4096, 'x');
    constexpr int pieces = 60;  // about 1.5 s of writing
    for (int i = 0; i < pieces; ++i) {
        writeFile(path, piece, QIODevice::Append);
        QCoreApplication::processEvents();
        QThread::msleep(25);
        EXPECT_TRUE(deliveries.isEmpty()) << "handed over while still growing, after piece " << i;
    }
    ASSERT_TRUE(test::waitUntil([&] { return !deliveries.isEmpty(); }));
    settle(700);
    ASSERT_EQ(deliveries.size(), 1);
    EXPECT_EQ(deliveries[0].files, QStringList{path});
    EXPECT_EQ(deliveries[0].sizes.value(path), pieces * 4096);
}

TEST_F(FolderWatcherTest, FilesInNewSubFoldersAreSeenAndRejectedOnesAreNot) {
    auto watcher = makeWatcher(timing());
    ASSERT_FALSE(watcher->start(dir.path()));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("a/b/c")));
    const QString deep = dir.filePath(QStringLiteral("a/b/c/deep.tif"));
    writeFile(deep, QByteArray(100, 'x'));
    writeFile(dir.filePath(QStringLiteral("a/notes.txt")), QByteArray(100, 'x'));
    // A folder created and filled before its watch can take hold is still seen.
    QDir(dir.path()).mkpath(QStringLiteral("quick"));
    const QString quick = dir.filePath(QStringLiteral("quick/q.jpg"));
    writeFile(quick, QByteArray(100, 'x'));
    ASSERT_TRUE(test::waitUntil([&] { return deliveredFiles().size() >= 2; }));
    settle(400);
    QStringList got = deliveredFiles();
    got.sort();
    QStringList want{deep, quick};
    want.sort();
    EXPECT_EQ(got, want);
}

// The window keeps the same file announced again (opened for writing and closed unchanged) from being batched
// twice, until it expires; a file changed at that path is another one, batched at once.
TEST_F(FolderWatcherTest, DeduplicationWindowHoldsTheSameFileThenExpires) {
    FolderWatcher::Options t = timing();
    t.dedupeWindow = 3000ms;
    auto watcher = makeWatcher(t);
    ASSERT_FALSE(watcher->start(dir.path()));
    const QString path = dir.filePath(QStringLiteral("a.jpg"));
    writeFile(path, "first");
    ASSERT_TRUE(test::waitUntil([&] { return deliveries.size() == 1; }));

    writeFile(path, "", QIODevice::Append);
    settle(600);
    EXPECT_EQ(deliveries.size(), 1) << "the same file batched again inside the de-duplication window";

    writeFile(path, "second write inside the window", QIODevice::Append);
    ASSERT_TRUE(test::waitUntil([&] { return deliveries.size() == 2; }, 1500)) << "a changed file kept out by the window";
    EXPECT_EQ(deliveries[1].sizes.value(path), 35);

    settle(3100);  // the window (3 s from the last delivery) has passed
    writeFile(path, "", QIODevice::Append);
    ASSERT_TRUE(test::waitUntil([&] { return deliveries.size() == 3; }));
    EXPECT_EQ(deliveries[2].files, QStringList{path});
}

TEST_F(FolderWatcherTest, VanishedFileIsDroppedFromItsBatch) {
    auto watcher = makeWatcher(timing());
    ASSERT_FALSE(watcher->start(dir.path()));
    const QString keep = dir.filePath(QStringLiteral("keep.jpg"));
    const QString gone = dir.filePath(QStringLiteral("gone.jpg"));
    writeFile(keep, "k");
    writeFile(gone, "g");
    QThread::msleep(60);
    QFile::remove(gone);
    ASSERT_TRUE(test::waitUntil([&] { return !deliveries.isEmpty(); }));
    settle(300);
    EXPECT_EQ(deliveredFiles(), QStringList{keep});
}

TEST_F(FolderWatcherTest, EmptyFileIsNeverHandedOverAndIsReported) {
    auto watcher = makeWatcher(timing());
    QStringList dropped;
    watcher->setOnDropped([&](const QStringList& files) { dropped += files; });
    ASSERT_FALSE(watcher->start(dir.path()));
    writeFile(dir.filePath(QStringLiteral("empty.jpg")), {});
    settle(4 * 120 + 400);
    EXPECT_TRUE(deliveries.isEmpty());
    EXPECT_EQ(dropped, QStringList{dir.filePath(QStringLiteral("empty.jpg"))});
}

TEST_F(FolderWatcherTest, StopDropsFilesStillSettlingAndNamesThem) {
    auto watcher = makeWatcher(timing());
    ASSERT_FALSE(watcher->start(dir.path()));
    // Still being written, so that it can't settle before the stop, and being settled: its record begun.
    const QString held = dir.filePath(QStringLiteral("held.jpg"));
    ASSERT_TRUE(test::waitUntil([&] {
        writeFile(held, "data", QIODevice::Append);
        test::pumpFor(10);
        const QList<PhotoRecord> photos = this->photos->photosAt(absolutePathOf(dir.path()));
        return !photos.isEmpty() && photos.front().state == PhotoRecord::State::settling;
    }));
    EXPECT_EQ(watcher->stop(), QStringList{held});
    EXPECT_FALSE(watcher->isWatching());
    settle(600);
    EXPECT_TRUE(deliveries.isEmpty());
}

// A start that finds its folder late (its drive slow to answer, the machine loaded) takes the files that came to it
// after the start was asked for, as a watch takes new files; those there before stay untaken.
TEST_F(FolderWatcherTest, AStartThatFindsItsFolderLateTakesWhatCameWhileItLooked) {
    const QString before = dir.filePath(QStringLiteral("before.jpg")), after = dir.filePath(QStringLiteral("after.jpg"));
    writeFile(before, "b");
    const std::int64_t written = fileStampAt(before)->changedNs / 1'000'000;
    ASSERT_TRUE(test::waitUntil([&] { return QDateTime::currentMSecsSinceEpoch() > written; }));
    auto watcher = makeWatcher(timing());
    test::Gate found;
    const auto open = qScopeGuard([&] { found.open(); });
    bool started = false;
    watcher->startWhenFound(
        [&] {
            found.wait();
            return FolderWatcher::Target{dir.path()};
        },
        [&](const FolderWatcher::Target&, std::optional<FileSystemEventStream::Failure> failure) { started = !failure; });
    ASSERT_TRUE(test::waitUntil([&] { return found.arrived() == 1; }));
    writeFile(after, "a");
    found.open();
    ASSERT_TRUE(test::waitUntil([&] { return started && !deliveries.isEmpty(); }));
    settle(400);
    EXPECT_EQ(deliveredFiles(), QStringList{after});
}

TEST_F(FolderWatcherTest, StartingOnAnotherFolderWatchesOnlyThatOne) {
    QTemporaryDir second;
    auto watcher = makeWatcher(timing());
    ASSERT_FALSE(watcher->start(dir.path()));
    ASSERT_FALSE(watcher->start(second.path()));
    writeFile(dir.filePath(QStringLiteral("old.jpg")), "o");
    const QString fresh = second.filePath(QStringLiteral("new.jpg"));
    writeFile(fresh, "n");
    ASSERT_TRUE(test::waitUntil([&] { return !deliveries.isEmpty(); }));
    settle(400);
    EXPECT_EQ(deliveredFiles(), QStringList{fresh});
}

TEST_F(FolderWatcherTest, FailedStartIsReportedAndLeavesTheWatcherStopped) {
    auto watcher = makeWatcher(timing());
    EXPECT_EQ(watcher->start(dir.filePath(QStringLiteral("missing"))), FileSystemEventStream::Failure::notAFolder);
    EXPECT_FALSE(watcher->isWatching());
    const QString file = dir.filePath(QStringLiteral("plain.jpg"));
    writeFile(file, "x");
    EXPECT_EQ(watcher->start(file), FileSystemEventStream::Failure::notAFolder);
    EXPECT_FALSE(watcher->isWatching());
}

TEST_F(FolderWatcherTest, WatchLimitIsAFailureAtStartAndAReportWhileWatching) {
    FolderWatcher::Options t = timing();
    t.folderLimit = 2;
    QDir(dir.path()).mkpath(QStringLiteral("one/two"));
    auto watcher = makeWatcher(t);
    EXPECT_EQ(watcher->start(dir.path()), FileSystemEventStream::Failure::watchLimit);
    EXPECT_FALSE(watcher->isWatching());

    QTemporaryDir flat;
    QDir(flat.path()).mkpath(QStringLiteral("a"));
    ASSERT_FALSE(watcher->start(flat.path()));
    QDir(flat.path()).mkpath(QStringLiteral("b"));
    QDir(flat.path()).mkpath(QStringLiteral("c"));
    ASSERT_TRUE(test::waitUntil([&] { return !failures.isEmpty(); }));
    settle(200);
    EXPECT_EQ(failures, QList{FileSystemEventStream::Failure::watchLimit}) << "reported once, not per folder";
    EXPECT_TRUE(watcher->isWatching());
    // What is watched still works.
    const QString seen = flat.filePath(QStringLiteral("a/seen.jpg"));
    writeFile(seen, "x");
    ASSERT_TRUE(test::waitUntil([&] { return deliveredFiles().contains(seen); }));
}

// Taken away right after its files were handed over, and back past the de-duplication window: what changed
// meanwhile comes again, what was handed over and came back as it was does not.
TEST_F(FolderWatcherTest, FolderBackAtItsPathBringsOnlyWhatChangedWhileAway) {
    FolderWatcher::Options t = timing();
    t.dedupeWindow = 300ms;
    t.folderCheckInterval = 100ms;
    const QString folder = dir.filePath(QStringLiteral("w"));
    ASSERT_TRUE(QDir().mkpath(folder));
    auto watcher = makeWatcher(t);
    int resumed = 0;
    watcher->setOnResumed([&] { ++resumed; });
    ASSERT_FALSE(watcher->start(folder));
    writeFile(folder + "/done.jpg", "d");
    writeFile(folder + "/edited.jpg", "e");
    ASSERT_TRUE(test::waitUntil([&] { return deliveredFiles().size() == 2; }));

    ASSERT_TRUE(QDir().rename(folder, folder + "-away"));
    ASSERT_TRUE(test::waitUntil([&] { return failures.contains(FileSystemEventStream::Failure::folderGone); }));
    writeFile(folder + "-away/edited.jpg", " and edited", QIODevice::Append);
    settle(400);
    ASSERT_TRUE(QDir().rename(folder + "-away", folder));
    ASSERT_TRUE(test::waitUntil([&] { return resumed == 1 && deliveredFiles().size() == 3; }));
    settle(400);
    EXPECT_EQ(deliveredFiles().mid(2), QStringList{folder + "/edited.jpg"});
}

// A photo of a card put in again that then failed for a reason of its own: the card's return (another device for
// its files) is no change, so it is not handed over again; a change of its own is.
TEST_F(FolderWatcherTest, AFailedPhotoOfACardPutInAgainIsTakenAgainOnlyWhenItChanges) {
    test::FatCard card(dir.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    FolderWatcher::Options t = timing();
    t.dedupeWindow = 300ms;
    t.folderCheckInterval = 100ms;
    auto watcher = makeWatcher(t);
    int resumed = 0;
    watcher->setOnResumed([&] { ++resumed; });
    ASSERT_FALSE(watcher->start(card.mountPoint()));
    const QString photo = card.mountPoint() + "/broken.jpg";
    writeFile(photo, "not a photo");
    ASSERT_TRUE(test::waitUntil([&] { return deliveredFiles().size() == 1; }));

    card.takeOut();
    ASSERT_TRUE(test::waitUntil([&] { return failures.contains(FileSystemEventStream::Failure::folderGone); }));
    // Another card in meanwhile takes the device this one had.
    QTemporaryDir elsewhere;
    test::FatCard other(elsewhere.path());
    if (const auto why = other.make()) FAIL() << why->toStdString();
    ASSERT_TRUE(card.putIn());
    ASSERT_TRUE(test::waitUntil([&] { return resumed == 1; }));
    watcher->retakeOnChange({photo});
    settle(600);
    EXPECT_EQ(deliveredFiles(), QStringList{photo}) << "handed over again though it didn't change";
    writeFile(photo, " and more", QIODevice::Append);
    EXPECT_TRUE(test::waitUntil([&] { return deliveredFiles().size() == 2; })) << "its change wasn't taken";
}

// Photos owed by an earlier run are known by what they are, whatever card they were owed to: one whose place on
// the card at the path holds what it held is taken; another photo at its place, or none, leaves it owed. One
// named alone (its card left before it was seen) is taken where the file at its place is no older than its naming.
TEST_F(FolderWatcherTest, PhotosOwedFromAnEarlierRunAreTakenWhereTheirPlaceHoldsWhatTheyHeld) {
    test::FatCard card(dir.path(), "card", {}, test::FatCard::Source::unnamed);
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const QString identity = fileSystemIdentity(card.mountPoint());
    ASSERT_TRUE(identity.startsWith("mount:")) << identity.toStdString();
    const QString at = card.mountPoint() + "/";
    QDir(card.mountPoint()).mkpath("DCIM/100NEW");
    writeFile(at + "DCIM/100NEW/IMG_0001.jpg", "a photo");
    writeFile(at + "IMG_0002.jpg", "b photo");
    writeFile(at + "IMG_0003.jpg", "a third one");
    writeFile(at + "IMG_0004.jpg", "a fourth");
    // What they held, as the earlier run saw it: the first as it is, the second another photo of its size.
    writeFile(dir.filePath("held"), "a photo");
    writeFile(dir.filePath("other"), "c photo");
    const auto held = [&](const QString& name, const QString& like) {
        const auto s = fileStampAt(dir.filePath(like));
        return OwedPhoto{.name = name, .size = s->size, .modifiedNs = s->modifiedNs, .changedNs = s->changedNs,
                                        .digest = fileContentDigest(dir.filePath(like))};
    };
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const OwedPhoto
        first = held("DCIM/100NEW/IMG_0001.jpg", "held"), second = held("IMG_0002.jpg", "other"),
        third{.name = "IMG_0003.jpg", .namedMs = now}, fourth{.name = "IMG_0004.jpg", .namedMs = now + 60000},
        gone{.name = "IMG_0009.jpg", .namedMs = now};
    auto watcher = makeWatcher(timing());
    photos->load(absolutePathOf(card.mountPoint()), {{"uuid:0B0B-0B0B", {first, second}}, {identity + "#3", {third, fourth, gone}}});
    ASSERT_FALSE(watcher->start(card.mountPoint()));
    ASSERT_TRUE(test::waitUntil([&] { return deliveredFiles().size() == 2; }));
    settle(600);
    EXPECT_EQ(deliveredFiles(), (QStringList{at + "DCIM/100NEW/IMG_0001.jpg", at + "IMG_0003.jpg"}));
    EXPECT_EQ(waitingAt(card.mountPoint()), (OwedPhotos{{"uuid:0B0B-0B0B", {second}}, {identity + "#3", {fourth, gone}}}));
}

// Photos of a card that has an identity of its own begin to wait for it and are looked for as it leaves, before
// the watch has seen it go (a file still open on it keeps its unmount from being heard): finding nothing at their
// places is no proof that they are gone from it, since the card is not there to be read. They wait for it, and are
// taken when it is back. With the watcher's own timing, several rounds.
TEST_F(FolderWatcherTest, PhotosLookedForAsTheirCardLeavesWaitForItRatherThanFail) {
    test::FatCard card(dir.path(), "card", "0C0C0C0C");
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const QString identity = fileSystemIdentity(card.mountPoint());
    ASSERT_FALSE(anonymousCard(identity)) << identity.toStdString();
    auto watcher = makeWatcher(FolderWatcher::Options{});
    int resumed = 0;
    watcher->setOnResumed([&] { ++resumed; });
    ASSERT_FALSE(watcher->start(card.mountPoint()));
    const QString watch = absolutePathOf(card.mountPoint());
    const QString root = QFileInfo(card.mountPoint()).canonicalFilePath();
    QList<PhotoRecord::Id> ids;
    for (const QString name : {"a.jpg", "b.jpg", "c.jpg"}) {
        const QString path = root + "/" + name;
        writeFile(path, name.toUtf8() + " a photo");
        const auto stamp = fileStampAt(path);
        ASSERT_TRUE(stamp);
        const PhotoRecord::Id id = photos->settle(watch, identity, root, {.name = name});
        photos->handOver(id, identity, root, *stamp, fileContentDigest(path), QDateTime::currentMSecsSinceEpoch());
        photos->setListed(id);
        ids.append(id);
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        deliveries.clear();
        failures.clear();
        const int resumedBefore = resumed;
        // Their conversions found the card out: they wait for it, and the watcher is asked to look for them.
        for (const PhotoRecord::Id id : ids) photos->set(id, PhotoRecord::State::waitingForCard);
        const int held = ::open(QFile::encodeName(root + "/held.txt").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(held, 0);
        card.takeOut();
        watcher->lookForWaitingPhotos();
        ASSERT_TRUE(test::waitUntil([&] { return failures.contains(FileSystemEventStream::Failure::folderGone); }));
        for (const PhotoRecord::Id id : ids) {
            const auto photo = photos->photo(id);
            ASSERT_TRUE(photo);
            EXPECT_EQ(photo->state, PhotoRecord::State::waitingForCard) << photo->known.name.toStdString() << ": " << photo->failure.toStdString();
        }
        ::close(held);
        ASSERT_TRUE(card.putIn());
        ASSERT_TRUE(test::waitUntil([&] { return resumed > resumedBefore; }));
        EXPECT_TRUE(test::waitUntil([&] { return deliveredFiles().size() == ids.size(); }, 10000)) << deliveredFiles().join(", ").toStdString();
    }
}

// A card B at the path holds a file at the place of a photo another card owes, of its size: it is read only to tell
// whether it is that photo. Held at the start of that read, it is no photo of B's: none is recorded for it, a stop
// then names it among no files left untaken, and B pulled then (its photos looked for again meanwhile) owes it
// nowhere; nor does B taken out once the read has found it is not that photo, unheard (a file open on it) until
// after the file's settle check finds it gone. Only the owed photo waits, and nothing is handed over.
TEST_F(FolderWatcherTest, AFileReadOnlyToCompareIsNoPhotoOfItsCardWhateverEndsTheRead) {
    enum class End { stop, pull, outAfterTheRead };
    for (const End end : {End::stop, End::pull, End::outAfterTheRead}) {
        SCOPED_TRACE(end == End::stop ? "the watch stopped" : end == End::pull ? "the card pulled" : "the card out after the read");
        QTemporaryDir place;
        test::FatCard card(place.path(), "b", "0B0B0B0B");
        if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
        const QString watch = absolutePathOf(card.mountPoint());
        writeFile(card.mountPoint() + "/IMG_0001.jpg", "b photo");
        writeFile(place.filePath("held"), "a photo");
        const auto s = fileStampAt(place.filePath("held"));
        ASSERT_TRUE(s);
        const OwedPhoto ofA{.name = "IMG_0001.jpg", .size = s->size, .modifiedNs = s->modifiedNs, .changedNs = s->changedNs,
                            .digest = fileContentDigest(place.filePath("held"))};
        photos = std::make_shared<PhotoRecords>();
        deliveries.clear();
        failures.clear();
        photos->load(watch, {{"uuid:0A0A-0A0A", {ofA}}});
        const auto onlyItWaits = [&] {
            const QList<PhotoRecord> all = photos->photosAt(watch);
            return all.size() == 1 && all[0].state == PhotoRecord::State::waitingForCard && all[0].known == ofA;
        };
        drive_error_tries::PacedReads paced(card.mountPoint());
        FolderWatcher::Options options;
        if (end == End::outAfterTheRead) {
            // The file's settle check well after the read, and the path not looked at meanwhile.
            options.settleInterval = 3s;
            options.folderCheckInterval = 60s;
        }
        const int held = ::open(QFile::encodeName(card.mountPoint() + "/held.txt").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(held, 0);
        const auto closed = qScopeGuard([&] { ::close(held); });
        auto watcher = makeWatcher(options);
        ASSERT_FALSE(watcher->start(card.mountPoint()));
        ASSERT_TRUE(paced.waitForReads(1)) << "the file was never read";
        EXPECT_TRUE(onlyItWaits()) << photos->photosAt(watch).size() << " photos";
        if (end == End::stop) {
            EXPECT_EQ(watcher->stop(), QStringList{});
            paced.letAll();
        } else if (end == End::outAfterTheRead) {
            paced.letAll();
            settle(500);
            card.takeOut();
            // Past the settle check, the watch not told of the card's leaving.
            settle(3500);
            EXPECT_TRUE(failures.isEmpty());
        } else {
            watcher->lookForWaitingPhotos();
            card.pull();
            paced.letAll();
            ASSERT_TRUE(test::waitUntil([&] { return failures.contains(FileSystemEventStream::Failure::folderGone); }));
        }
        settle(500);
        EXPECT_TRUE(onlyItWaits()) << photos->photosAt(watch).size() << " photos";
        EXPECT_EQ(deliveredFiles(), QStringList{});
    }
}

// Photos of a card with an identity of its own wait for it; while it is out it is mounted elsewhere and two of them
// are rewritten in place, of the same size, their times put back. Back at its place, those two are the card's new
// photos: handed over as what they hold now, not given up; the one left as it was is handed over as it was.
TEST_F(FolderWatcherTest, PhotosRewrittenWhileTheirCardWasAwayAreItsNewPhotos) {
    test::FatCard card(dir.path(), "card", "0E0E0E0E");
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const QString place = card.mountPoint();
    const QString identity = fileSystemIdentity(place);
    ASSERT_FALSE(anonymousCard(identity)) << identity.toStdString();
    auto watcher = makeWatcher(timing());
    int resumed = 0;
    watcher->setOnResumed([&] { ++resumed; });
    ASSERT_FALSE(watcher->start(place));
    const QString watch = absolutePathOf(place), root = QFileInfo(place).canonicalFilePath();
    // The watcher's own record of a.jpg, begun before the listed one and left waiting as the card went with it
    // still settling: the same photo waited for twice, which must not take the card's new photo from the listed one.
    const PhotoRecord::Id settledFirst = photos->settle(watch, identity, root, {.name = "a.jpg"});
    QHash<QString, PhotoRecord::Id> ids;
    for (const QString name : {"a.jpg", "b.jpg", "c.jpg"}) {
        writeFile(root + "/" + name, name.toUtf8() + " held this");
        const auto stamp = fileStampAt(root + "/" + name);
        ASSERT_TRUE(stamp);
        const QString digest = fileContentDigest(root + "/" + name);
        const PhotoRecord::Id id = photos->settle(watch, identity, root, {.name = name});
        photos->handOver(id, identity, root, *stamp, digest, QDateTime::currentMSecsSinceEpoch());
        photos->setListed(id);
        photos->set(id, PhotoRecord::State::waitingForCard);
        ids.insert(name, id);
        if (name == "a.jpg") photos->owe(settledFirst, OwedPhoto{name, stamp->size, stamp->modifiedNs, stamp->changedNs, digest});
    }
    card.takeOut();
    ASSERT_TRUE(test::waitUntil([&] { return failures.contains(FileSystemEventStream::Failure::folderGone); }));
    QTemporaryDir elsewhere;
    ASSERT_TRUE(card.putInAt(elsewhere.filePath("card")));
    QHash<QString, QString> now;
    for (const QString name : {"a.jpg", "b.jpg"}) {
        const QString path = card.mountPoint() + "/" + name;
        struct stat before {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
        writeFile(path, name.toUtf8() + " holds new");
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        now.insert(name, fileContentDigest(path));
    }
    card.takeOut();
    ASSERT_TRUE(card.putInAt(place));
    ASSERT_TRUE(test::waitUntil([&] { return resumed == 1; }));
    EXPECT_TRUE(test::waitUntil([&] { return deliveredFiles().size() == 3; }, 10000)) << deliveredFiles().join(", ").toStdString();
    settle(300);
    for (auto it = ids.cbegin(); it != ids.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        const auto photo = photos->photo(it.value());
        ASSERT_TRUE(photo);
        EXPECT_NE(photo->state, PhotoRecord::State::failed) << photo->failure.toStdString();
        EXPECT_EQ(photo->known.digest, now.value(it.key(), fileContentDigest(root + "/" + it.key())));
    }
    EXPECT_FALSE(photos->photo(settledFirst));
}

// A card without a serial, mounted as a user types it, hands over two photos; while it is out one of them is
// re-dated (its content as it was) and its camera, whose clock is behind, takes three. Back, it is the card met
// before, known by what it holds: the three are handed over, and neither photo it held again.
TEST_F(FolderWatcherTest, AnAnonymousCardWithAPhotoReDatedWhileOutIsTheCardMetBefore) {
    test::FatCard card(dir.path(), "card", {}, test::FatCard::Source::unnamed);
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const QString place = card.mountPoint();
    ASSERT_TRUE(anonymousCard(fileSystemIdentity(place))) << fileSystemIdentity(place).toStdString();
    FolderWatcher::Options t = timing();
    t.folderCheckInterval = 100ms;
    auto watcher = makeWatcher(t);
    int resumed = 0;
    watcher->setOnResumed([&] { ++resumed; });
    ASSERT_FALSE(watcher->start(place));
    const QString root = QFileInfo(place).canonicalFilePath();
    writeFile(root + "/IMG_0001.jpg", "the first photo");
    writeFile(root + "/IMG_0002.jpg", "the second photo");
    ASSERT_TRUE(test::waitUntil([&] { return deliveredFiles().size() == 2; }, 10000));
    settle(300);

    const qint64 left = QDateTime::currentSecsSinceEpoch();
    card.takeOut();
    ASSERT_TRUE(test::waitUntil([&] { return failures.contains(FileSystemEventStream::Failure::folderGone); }));
    QTemporaryDir elsewhere;
    ASSERT_TRUE(card.putInAt(elsewhere.filePath("card")));
    const auto dateAt = [&](const QString& name, qint64 time) {
        const timespec times[2] = {{time, 0}, {time, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(card.mountPoint() + "/" + name).constData(), times, 0), 0) << std::strerror(errno);
    };
    ASSERT_NO_FATAL_FAILURE(dateAt("IMG_0001.jpg", left - 7200));
    for (const auto& [name, time] : {std::pair{"IMG_0003.jpg", left - 60}, std::pair{"IMG_0004.jpg", left - 600}, std::pair{"IMG_0005.jpg", left - 5 * 3600}}) {
        writeFile(card.mountPoint() + "/" + name, QByteArray("taken while out: ") + name);
        ASSERT_NO_FATAL_FAILURE(dateAt(name, time));
    }
    card.takeOut();
    ASSERT_TRUE(card.putInAt(place));
    ASSERT_TRUE(test::waitUntil([&] { return resumed == 1; }));
    EXPECT_TRUE(test::waitUntil([&] { return deliveredFiles().size() == 5; }, 10000)) << deliveredFiles().join(", ").toStdString();
    settle(600);
    QStringList brought = deliveredFiles().mid(2);
    brought.sort();
    EXPECT_EQ(brought, (QStringList{root + "/IMG_0003.jpg", root + "/IMG_0004.jpg", root + "/IMG_0005.jpg"}));
}

// After a restart, the record owes a photo to a card without a serial, by the key the earlier run gave it. Another
// card without one is in first: it is not that card, so its new photo is its own, not owed under that key. The card
// itself comes back next: its photo is taken under the key it had.
TEST_F(FolderWatcherTest, AnEarlierRunsCardWithoutASerialKeepsItsKeyWhenAnotherComesFirst) {
    test::FatCard card(dir.path(), "card", {}, test::FatCard::Source::unnamed), other(dir.path(), "other", {}, test::FatCard::Source::unnamed);
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const QString place = card.mountPoint();
    const QString identity = fileSystemIdentity(place);
    ASSERT_TRUE(anonymousCard(identity)) << identity.toStdString();
    writeFile(place + "/IMG_0002.jpg", "the photo owed");
    const auto stamp = fileStampAt(place + "/IMG_0002.jpg");
    ASSERT_TRUE(stamp);
    const OwedPhoto owedPhoto{.name = "IMG_0002.jpg", .size = stamp->size, .modifiedNs = stamp->modifiedNs, .changedNs = stamp->changedNs,
                              .digest = fileContentDigest(place + "/IMG_0002.jpg")};
    card.takeOut();
    if (const auto why = other.make()) GTEST_SKIP() << why->toStdString();
    writeFile(place + "/OTHER.jpg", "another card's photo");
    const QString key = identity + "#4";
    photos->load(absolutePathOf(place), {{key, {owedPhoto}}});
    FolderWatcher::Options t = timing();
    t.folderCheckInterval = 100ms;
    auto watcher = makeWatcher(t);
    int resumed = 0;
    watcher->setOnResumed([&] { ++resumed; });
    ASSERT_FALSE(watcher->start(place));
    const QString root = QFileInfo(place).canonicalFilePath();
    writeFile(root + "/NEW.jpg", "the other card's new photo");
    ASSERT_TRUE(test::waitUntil([&] { return deliveredFiles().size() == 1; }, 10000));
    const auto cardOf = [&](const QString& name) {
        for (const PhotoRecord& p : photos->photosAt(absolutePathOf(place)))
            if (p.known.name == name) return p.card;
        return QString();
    };
    EXPECT_NE(cardOf("NEW.jpg"), key) << "the other card was taken for the earlier run's";
    EXPECT_EQ(waitingAt(place).keys(), QStringList{key});

    other.takeOut();
    ASSERT_TRUE(test::waitUntil([&] { return failures.contains(FileSystemEventStream::Failure::folderGone); }));
    ASSERT_TRUE(card.putIn());
    ASSERT_TRUE(test::waitUntil([&] { return resumed == 1; }));
    EXPECT_TRUE(test::waitUntil([&] { return deliveredFiles().size() == 2; }, 10000)) << deliveredFiles().join(", ").toStdString();
    settle(300);
    EXPECT_EQ(deliveredFiles().value(1), root + "/IMG_0002.jpg");
    EXPECT_EQ(cardOf("IMG_0002.jpg"), key);
}

// What the watcher keeps is bounded by what is on the cards now: files removed from a card while it is in, or while
// it is away (found gone when it is back), leave nothing of theirs behind; of the cards that left and owe nothing,
// only the last met are remembered, as many as the budget holds.
TEST_F(FolderWatcherTest, WhatIsKeptOfFilesAndCardsFallsBackAsTheyGo) {
    test::FatCard card(dir.path(), "card", "0E0E0E0E"), second(dir.path(), "second", "0F0F0F0F"), third(dir.path(), "third", "0D0D0D0D");
    for (test::FatCard* other : {&second, &third}) {
        if (const auto why = other->make()) GTEST_SKIP() << why->toStdString();
        other->takeOut();
    }
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const QString place = card.mountPoint();
    FolderWatcher::Options t = timing();
    t.folderCheckInterval = 50ms;
    t.cardEntriesRemembered = 2;  // two cards that hold nothing
    auto watcher = makeWatcher(t);
    int resumed = 0;
    watcher->setOnResumed([&] { ++resumed; });
    ASSERT_FALSE(watcher->start(place));
    const auto remembered = [&] {
        std::optional<FolderWatcher::Remembered> told;
        watcher->askRemembered([&](FolderWatcher::Remembered r) { told = r; });
        EXPECT_TRUE(test::waitUntil([&] { return told.has_value(); }));
        return told.value_or(FolderWatcher::Remembered{});
    };
    // Past the de-duplication window, with nothing more heard: what is kept of them is what stays on the card.
    const auto handedOver = [&](int count) {
        ASSERT_TRUE(test::waitUntil([&] { return deliveredFiles().size() == count; }, 10000)) << deliveredFiles().join(", ").toStdString();
        settle(int(t.dedupeWindow.count()) + 300);
    };
    const auto photo = [&](int i) { return card.mountPoint() + QStringLiteral("/IMG_%1.jpg").arg(i); };
    for (int i = 0; i < 10; ++i) writeFile(photo(i), QByteArray(1000 + i, 'p'));
    ASSERT_NO_FATAL_FAILURE(handedOver(10));
    const FolderWatcher::Remembered ofTen = remembered();
    EXPECT_GE(ofTen.files, 10);
    for (int i = 10; i < 30; ++i) writeFile(photo(i), QByteArray(1000 + i, 'p'));
    ASSERT_NO_FATAL_FAILURE(handedOver(30));
    EXPECT_GT(remembered().files, ofTen.files);

    for (int i = 10; i < 30; ++i) ASSERT_TRUE(QFile::remove(photo(i)));
    EXPECT_TRUE(test::waitUntil([&] { return remembered().files <= ofTen.files; }, 5000)) << remembered().files << " against " << ofTen.files;

    card.takeOut();
    ASSERT_TRUE(test::waitUntil([&] { return failures.contains(FileSystemEventStream::Failure::folderGone); }));
    QTemporaryDir elsewhere;
    ASSERT_TRUE(card.putInAt(elsewhere.filePath("card")));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(QFile::remove(photo(i)));
    card.takeOut();
    ASSERT_TRUE(card.putInAt(place));
    ASSERT_TRUE(test::waitUntil([&] { return resumed == 1; }));
    settle(300);
    EXPECT_LT(remembered().files, ofTen.files);
    EXPECT_EQ(deliveredFiles().size(), 30) << "taken again: " << deliveredFiles().join(", ").toStdString();

    // Three cards met, the first of them forgotten once the second is in (its photos converted: it owes nothing, and
    // its files are past the budget); the first back, the second is.
    for (const PhotoRecord& p : photos->photosAt(absolutePathOf(place))) photos->set(p.id, PhotoRecord::State::done);
    for (test::FatCard* next : {&second, &third, &card}) {
        card.takeOut();
        second.takeOut();
        third.takeOut();
        const int before = resumed;
        ASSERT_TRUE(test::waitUntil([&] { return !isMountRoot(place); }));
        ASSERT_TRUE(next->putIn());
        ASSERT_TRUE(test::waitUntil([&] { return resumed > before; }));
        EXPECT_LE(remembered().cards, 2);
    }
}

// A card's camera takes a photo while the card is away: the card is put in elsewhere, given the photo `name`, and
// taken out. kTakenLongAgo later, the photo is older than the path's last look by more than FAT's time step: only the
// watcher's memory of when the card left says it came after it.
constexpr auto kTakenLongAgo = 5000ms;

void takeWhileAway(test::FatCard& card, const QString& elsewhere, const QString& name) {
    ASSERT_TRUE(card.putInAt(elsewhere));
    writeFile(elsewhere + "/" + name, name.toUtf8().repeated(40));
    card.takeOut();
}

// A photographer rotates many cards, each holding little: one back after twenty others came and went is still
// remembered, and brings what its camera took while it was away.
TEST_F(FolderWatcherTest, ACardBackAfterManySmallOnesBringsWhatItsCameraTookMeanwhile) {
    std::vector<std::unique_ptr<test::FatCard>> others;
    for (int i = 0; i < 20; ++i) {
        auto& other = others.emplace_back(std::make_unique<test::FatCard>(dir.path(), QStringLiteral("other%1").arg(i), QStringLiteral("1000%1").arg(i, 4, 16, QLatin1Char('0'))));
        if (const auto why = other->make()) GTEST_SKIP() << why->toStdString();
        // What the filter doesn't take, but the card's listing holds.
        writeFile(other->mountPoint() + "/IMG_0001.CR3", QByteArray(500 + i, 'o'));
        other->takeOut();
    }
    test::FatCard card(dir.path(), "card", "0A0A0A0A");
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const QString place = card.mountPoint();
    FolderWatcher::Options t = timing();
    t.folderCheckInterval = 50ms;
    auto watcher = makeWatcher(t);
    int resumed = 0;
    watcher->setOnResumed([&] { ++resumed; });
    ASSERT_FALSE(watcher->start(place));
    writeFile(place + "/IMG_0001.jpg", QByteArray(1000, 'a'));
    ASSERT_TRUE(test::waitUntil([&] { return deliveredFiles().size() == 1; }, 10000));
    // Converted: nothing keeps its card in memory but the watcher's bound.
    for (const PhotoRecord& p : photos->photosAt(absolutePathOf(place))) photos->set(p.id, PhotoRecord::State::done);
    card.takeOut();
    ASSERT_TRUE(test::waitUntil([&] { return failures.contains(FileSystemEventStream::Failure::folderGone); }));
    QTemporaryDir elsewhere;
    QElapsedTimer taken;
    taken.start();
    ASSERT_NO_FATAL_FAILURE(takeWhileAway(card, elsewhere.filePath("card"), "IMG_0002.jpg"));
    for (const auto& other : others) {
        const int before = resumed;
        ASSERT_TRUE(other->putIn());
        ASSERT_TRUE(test::waitUntil([&] { return resumed > before; }));
        other->takeOut();
        ASSERT_TRUE(test::waitUntil([&] { return !isMountRoot(place); }));
    }
    while (taken.elapsed() < kTakenLongAgo.count()) settle(100);
    const int before = resumed;
    ASSERT_TRUE(card.putInAt(place));
    ASSERT_TRUE(test::waitUntil([&] { return resumed > before; }));
    EXPECT_TRUE(test::waitUntil([&] { return deliveredFiles().size() > 1; }, 5000));
    settle(500);
    EXPECT_EQ(deliveredFiles(), (QStringList{place + "/IMG_0001.jpg", place + "/IMG_0002.jpg"}));
}

// Past the budget, the card met longest ago goes first, and one whose photo is still to be converted stays whatever
// it holds: back, a card remembered brings what its camera took while it was away, one forgotten is a stranger.
TEST_F(FolderWatcherTest, PastTheBudgetTheCardMetLongestAgoIsForgottenButNotOnePhotosWaitFor) {
    // Met in this order; each is given one photo while it is in (a card that holds it and handed it over: three
    // entries).
    test::FatCard owing(dir.path(), "owing", "0B0B0B0B"), first(dir.path(), "first", "0C0C0C0C"), second(dir.path(), "second", "0D0D0D0D"),
        third(dir.path(), "third", "0E0E0E0E");
    for (test::FatCard* card : {&third, &second, &first, &owing}) {
        if (const auto why = card->make()) GTEST_SKIP() << why->toStdString();
        if (card != &owing) card->takeOut();
    }
    const QString place = owing.mountPoint();
    const QString owingCard = fileSystemIdentity(place);
    FolderWatcher::Options t = timing();
    t.folderCheckInterval = 50ms;
    // Room for three such cards and the fourth as it comes in: its photo tips the budget over.
    t.cardEntriesRemembered = 10;
    auto watcher = makeWatcher(t);
    int resumed = 0;
    watcher->setOnResumed([&] { ++resumed; });
    ASSERT_FALSE(watcher->start(place));
    const auto comes = [&](test::FatCard& card) {
        const int before = resumed;
        ASSERT_TRUE(card.putInAt(place));
        ASSERT_TRUE(test::waitUntil([&] { return resumed > before; }));
    };
    const auto leaves = [&](test::FatCard& card) {
        card.takeOut();
        ASSERT_TRUE(test::waitUntil([&] { return !isMountRoot(place); }));
    };
    QTemporaryDir elsewhere;
    QElapsedTimer taken;
    for (auto [card, prefix] : {std::pair{&owing, "O"}, {&first, "F"}, {&second, "S"}, {&third, "T"}}) {
        if (card != &owing) {
            ASSERT_NO_FATAL_FAILURE(comes(*card));
        }
        const qsizetype before = deliveredFiles().size();
        writeFile(place + "/" + prefix + "_0001.jpg", QByteArray(1000, *prefix));
        ASSERT_TRUE(test::waitUntil([&] { return deliveredFiles().size() > before; }, 10000));
        // Converted, but the owing card's.
        for (const PhotoRecord& p : photos->photosAt(absolutePathOf(place))) {
            if (p.card != owingCard) photos->set(p.id, PhotoRecord::State::done);
        }
        ASSERT_NO_FATAL_FAILURE(leaves(*card));
        if (card == &third) continue;
        taken.start();
        ASSERT_NO_FATAL_FAILURE(takeWhileAway(*card, elsewhere.filePath(prefix), prefix + QStringLiteral("_0002.jpg")));
    }
    while (taken.elapsed() < kTakenLongAgo.count()) settle(100);
    for (auto [card, prefix, remembered] : {std::tuple{&second, "S", true}, {&owing, "O", true}, {&first, "F", false}}) {
        SCOPED_TRACE(prefix);
        ASSERT_NO_FATAL_FAILURE(comes(*card));
        const QString meanwhile = place + "/" + prefix + "_0002.jpg";
        EXPECT_EQ(test::waitUntil([&] { return deliveredFiles().contains(meanwhile); }, remembered ? 5000 : 1500), remembered);
        ASSERT_NO_FATAL_FAILURE(leaves(*card));
    }
}

// What the filter takes but can't be read as a file (a folder of a photo's name) is handed over as it is, once,
// for its taking to say what it is: not settled again and again for a read that can't come.
TEST_F(FolderWatcherTest, WhatCantBeReadIsHandedOverAsItIsOnce) {
    auto watcher = makeWatcher(timing());
    ASSERT_FALSE(watcher->start(dir.path()));
    const QString odd = dir.filePath("odd.jpg");
    ASSERT_TRUE(QDir().mkpath(odd));
    ASSERT_TRUE(test::waitUntil([&] { return !deliveries.isEmpty(); })) << "never handed over";
    settle(1000);
    EXPECT_EQ(deliveredFiles(), QStringList{odd});
}

// A photo rewritten in place with the same size within one tick of the card's clock keeps its stamp: once it is
// written and closed again, the watcher reads it again, so that, its card pulled before it was handed over, it is
// owed as what it holds now, not as what it held when first read.
TEST_F(FolderWatcherTest, APhotoRewrittenWithinOneTickIsReadAgainBeforeItIsOwed) {
    test::FatCard card(dir.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    FolderWatcher::Options t = timing();
    t.settleInterval = 3000ms;  // still settling when the card is pulled
    auto watcher = makeWatcher(t);
    ASSERT_FALSE(watcher->start(card.mountPoint()));
    const QString photo = card.mountPoint() + "/IMG_0001.jpg";
    const QByteArray first(40000, 'a'), second = QByteArray(20000, 'b') + QByteArray(20000, 'a');
    writeFile(dir.filePath("second"), second);
    // At the start of a tick of the card's two-second clock, so that the rewrite falls in the same tick.
    ASSERT_TRUE(test::waitUntil([] {
        const qint64 ms = QDateTime::currentMSecsSinceEpoch();
        return (ms / 1000) % 2 == 0 && ms % 1000 < 150;
    }, 3000));
    writeFile(photo, first);
    settle(400);  // heard and read
    const auto before = fileStampAt(photo);
    writeFile(photo, second.left(20000), QIODevice::ReadWrite);  // over its start, in place
    ASSERT_TRUE(test::waitUntil([&] { return fileContentDigest(photo) == fileContentDigest(dir.filePath("second")); }));
    settle(200);
    const auto after = fileStampAt(photo);
    ASSERT_TRUE(before && after);
    ASSERT_TRUE(after->sameContent(*before)) << "not one tick: " << before->modifiedNs << " then " << after->modifiedNs;

    const QString identity = fileSystemIdentity(card.mountPoint());
    card.takeOut();
    ASSERT_TRUE(test::waitUntil([&] { return failures.contains(FileSystemEventStream::Failure::folderGone); }));
    ASSERT_TRUE(test::waitUntil([&] { return waitingAt(card.mountPoint()).contains(identity); }));
    EXPECT_TRUE(deliveries.isEmpty());
    const QList<OwedPhoto> owed = waitingAt(card.mountPoint()).value(identity);
    ASSERT_EQ(owed.size(), 1);
    EXPECT_EQ(owed[0].name, "IMG_0001.jpg");
    EXPECT_EQ(owed[0].size, 40000);
    EXPECT_EQ(owed[0].digest, fileContentDigest(dir.filePath("second"))) << "owed as it was first read";
}

// A folder put in the place of the watched one at once (renamed over it) is never seen gone, yet whoever was
// told earlier that it went (and found nothing at the path when it looked) must hear that one is watched again.
TEST_F(FolderWatcherTest, AFolderPutInThePlaceOfTheWatchedOneIsReportedAsWatchedAgain) {
    FolderWatcher::Options t = timing();
    t.folderCheckInterval = 100ms;
    const QString folder = dir.filePath(QStringLiteral("w")), other = dir.filePath(QStringLiteral("other"));
    ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(other));
    auto watcher = makeWatcher(t);
    int resumed = 0;
    watcher->setOnResumed([&] { ++resumed; });
    ASSERT_FALSE(watcher->start(folder));
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(folder).constData()), 0);
    ASSERT_TRUE(test::waitUntil([&] { return resumed == 1; })) << "resumed " << resumed;
    writeFile(folder + "/new.jpg", "n");
    ASSERT_TRUE(test::waitUntil([&] { return deliveredFiles() == QStringList{folder + "/new.jpg"}; }));
    EXPECT_FALSE(failures.contains(FileSystemEventStream::Failure::folderGone));
}

// ---- With the watcher's own timing: 0.5 s latency, 0.6 s between checks, a 30-second window ----

// A file removed before it settled and written again at once (a copy that was started over) is taken: it was
// never handed over, so the window has nothing to keep apart.
TEST_F(FolderWatcherTest, FileGoneBeforeItSettledAndWrittenAgainIsTaken) {
    auto watcher = makeWatcher(FolderWatcher::Options{});
    ASSERT_FALSE(watcher->start(dir.path()));
    settle(800);
    const QString path = dir.filePath(QStringLiteral("again.jpg"));
    writeFile(path, "first try");
    settle(300);
    ASSERT_TRUE(QFile::remove(path));
    settle(900);  // past the settle check, which finds it gone
    writeFile(path, "second try");
    ASSERT_TRUE(test::waitUntil([&] { return !deliveries.isEmpty(); }, 8000)) << "never taken";
    settle(800);
    EXPECT_EQ(deliveredFiles(), QStringList{path});
}

// The system's queue of events for a watch (fs.inotify.max_queued_events) overflows while the watch's reader is held
// from reading it: what came last is dropped, the making of a folder included. Every photo that came is taken once,
// that folder's later photos are heard, and nothing there before the watch is taken.
class FolderWatcherOverflowTest : public FolderWatcherTest {
protected:
    // How many events the system queues for a watch; nothing where it can't be read or is too many to make here.
    static std::optional<qsizetype> queuedEvents() {
        QFile f(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        bool number = false;
        const qsizetype n = f.readAll().trimmed().toLongLong(&number);
        if (!number || n <= 0 || n > 1'000'000) return std::nullopt;
        return n;
    }

    // Makes `count` empty files that aren't photos in `folder`, from `first` on: two events each (made, closed after
    // writing).
    static void makeEmptyFiles(const QString& folder, qsizetype first, qsizetype count) {
        for (qsizetype i = first; i < first + count; ++i) {
            const int fd = ::open(QFile::encodeName(folder + QStringLiteral("/f%1.txt").arg(i)).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0) << std::strerror(errno);
            ::close(fd);
        }
    }

    // `filesBefore` files that aren't photos there before the watch; then, while the reader is held, half as many as
    // the queue holds and one more, which overflow it. `aged`: what was there before is older than the watch by
    // more than a drive's clock may lag.
    void overflow(qsizetype filesBefore, std::shared_ptr<HeldListing> held, bool aged = false) {
        const auto queued = queuedEvents();
        if (!queued) GTEST_SKIP() << "fs.inotify.max_queued_events unreadable or above a million";
        const QString root = dir.filePath(QStringLiteral("w"));
        ASSERT_TRUE(QDir().mkpath(root + "/many"));
        const QStringList before{root + "/old.jpg", root + "/many/old.jpg"};
        for (const QString& f : before) writeFile(f, "there before the watch");
        ASSERT_NO_FATAL_FAILURE(makeEmptyFiles(root + "/many", 0, filesBefore));
        if (aged) QThread::msleep(1100);
        FolderWatcher::Options t = timing();
        t.dedupeWindow = 300ms;
        t.held = std::move(held);
        auto gate = std::make_shared<test::Gate>();
        auto holding = std::make_shared<std::atomic<bool>>(false);
        t.beforeEventsRead = [gate, holding] {
            if (*holding) gate->wait();
        };
        test::QtMessageLog log;
        auto watcher = makeWatcher(t);
        const auto released = qScopeGuard([&] { gate->open(); });
        ASSERT_FALSE(watcher->start(root));

        // Handed over before, and past the window when the queue overflows: not taken again.
        const QString handed = root + "/handed.jpg";
        writeFile(handed, "handed over");
        ASSERT_TRUE(test::waitUntil([&] { return deliveredFiles().contains(handed); }));
        settle(400);
        // The reader waits in its poll: the next event wakes it, and it is held before it reads.
        *holding = true;
        // Its events are the first queued: heard, and taken once whatever the look after the overflow finds.
        const QString heard = root + "/heard.jpg";
        writeFile(heard, "heard");
        ASSERT_TRUE(test::waitUntil([&] { return gate->arrived() > 0; })) << "the reader never woke";
        ASSERT_NO_FATAL_FAILURE(makeEmptyFiles(root + "/many", filesBefore, *queued / 2 + 1));
        // Made after the queue is full: their events are dropped, the new folder's with them.
        ASSERT_TRUE(QDir().mkpath(root + "/later"));
        const QStringList unheard{root + "/new.jpg", root + "/many/new.jpg", root + "/later/new.jpg"};
        for (const QString& f : unheard) writeFile(f, f.toUtf8());
        gate->open();

        const QStringList came = QStringList{handed, heard} + unheard;
        ASSERT_TRUE(test::waitUntil([&] {
            const QStringList got = deliveredFiles();
            return std::all_of(came.cbegin(), came.cend(), [&](const QString& f) { return got.contains(f); });
        }, 60000)) << "taken: " << deliveredFiles().join(u' ').toStdString();
        const QString afterwards = root + "/later/afterwards.jpg";
        writeFile(afterwards, "heard in the folder made while the queue overflowed");
        ASSERT_TRUE(test::waitUntil([&] { return deliveredFiles().contains(afterwards); })) << "the folder made meanwhile isn't watched";
        settle(600);

        const QStringList lines = log.lines();
        EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [](const QString& l) { return l.contains(QLatin1String("overflowed")); }))
            << "the queue never overflowed";
        QStringList got = deliveredFiles();
        got.sort();
        QStringList want = came + QStringList{afterwards};
        want.sort();
        EXPECT_EQ(got, want);
    }
};

// What the watch listed as it began, kept as the files came, tells what is new.
TEST_F(FolderWatcherOverflowTest, PhotosThatCameWhileTheEventQueueOverflowedAreTakenOnce) {
    if (const auto queued = queuedEvents(); queued && *queued / 2 + 16 > kMaxListedFiles)
        GTEST_SKIP() << "fs.inotify.max_queued_events: the files that overflow it are more than a listing holds";
    overflow(0, nullptr);
}

// A folder of more files than a listing holds: the held listing (what it held as the watch began) tells; without
// one, the files' change times since the queue was last found empty.
TEST_F(FolderWatcherOverflowTest, PastWhatAListingHoldsTheHeldListingOrTheFilesTimesTell) {
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "held listing" : "change times");
        deliveries.clear();
        overflow(kMaxListedFiles + 1, held ? std::make_shared<HeldListing>(dir.filePath(QStringLiteral("held"))) : nullptr, !held);
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_TRUE(QDir(dir.filePath(QStringLiteral("w"))).removeRecursively());
    }
}

// The watched folder `w` below `dir`, watched with the real timing, and moved away and back.
class FolderWatcherAwayTest : public FolderWatcherTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(folder));
        watcher = makeWatcher(FolderWatcher::Options{});
        watcher->setOnResumed([this] { ++resumed; });
        ASSERT_FALSE(watcher->start(folder));
    }
    void goAway() {
        ASSERT_TRUE(QDir().rename(folder, away));
        ASSERT_TRUE(test::waitUntil([&] { return failures.contains(FileSystemEventStream::Failure::folderGone); }));
    }
    void comeBack() {
        ASSERT_TRUE(QDir().rename(away, folder));
        ASSERT_TRUE(test::waitUntil([&] { return resumed == 1; }));
    }

    const QString folder = dir.filePath(QStringLiteral("w"));
    const QString away = dir.filePath(QStringLiteral("w-away"));
    std::unique_ptr<FolderWatcher> watcher;
    int resumed = 0;
};

// A card pulled out right after a copy: the file was batched, then found gone at its settle check. The window
// that keeps one write's events together must not keep it out once the folder is back.
TEST_F(FolderWatcherAwayTest, FileLandingJustBeforeTheFolderLeavesIsTakenWhenItIsBack) {
    settle(800);  // a quiet spell: the file's first event is handled at once
    const QString path = folder + QStringLiteral("/late.jpg");
    writeFile(path, "the last photo of the card");
    settle(300);
    ASSERT_NO_FATAL_FAILURE(goAway());
    settle(900);  // past the settle check, which finds the file gone
    EXPECT_TRUE(deliveries.isEmpty());
    ASSERT_NO_FATAL_FAILURE(comeBack());
    ASSERT_TRUE(test::waitUntil([&] { return !deliveries.isEmpty(); }, 8000)) << "never taken";
    settle(800);
    EXPECT_EQ(deliveredFiles(), QStringList{path});
}

// Handed over, then changed while the folder was away (another card with photos of the same names), and back
// well inside the 30 seconds since: each change of size, modification or change time brings the file again;
// a file back as it was handed over does not come again.
TEST_F(FolderWatcherAwayTest, FileChangedWhileTheFolderWasAwayIsTakenOnItsReturnInsideTheWindow) {
    struct Case {
        const char* name;
        bool changes;
    };
    const Case cases[] = {{"grown.jpg", true}, {"rewritten.jpg", true}, {"copied.jpg", true}, {"untouched.jpg", false}};
    QStringList all;
    for (const Case& c : cases) {
        all << folder + u'/' + QLatin1String(c.name);
        writeFile(all.last(), "photo 1");
    }
    ASSERT_TRUE(test::waitUntil([&] { return deliveredFiles().size() == 4; }));
    QElapsedTimer sinceDelivery;
    sinceDelivery.start();
    ASSERT_NO_FATAL_FAILURE(goAway());

    const auto inAway = [&](const char* name) { return away + u'/' + QLatin1String(name); };
    writeFile(inAway("grown.jpg"), " and more", QIODevice::Append);  // another size
    QThread::msleep(20);
    writeFile(inAway("rewritten.jpg"), "photo 2");  // the same size, a new modification time
    // The same size and modification time, copied over it with its times kept: only the change time is new.
    struct stat was {};
    ASSERT_EQ(::stat(QFile::encodeName(inAway("copied.jpg")).constData(), &was), 0);
    const QString copy = dir.filePath(QStringLiteral("copy.jpg"));
    writeFile(copy, "photo 3");
    const timespec times[2] = {was.st_atim, was.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(copy).constData(), times, 0), 0);
    ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(inAway("copied.jpg")).constData()), 0);

    ASSERT_NO_FATAL_FAILURE(comeBack());
    ASSERT_TRUE(test::waitUntil([&] { return deliveredFiles().size() >= 7; }, 8000))
        << "taken again: " << deliveredFiles().mid(4).join(u' ').toStdString();
    settle(800);
    EXPECT_LT(sinceDelivery.elapsed(), 30000) << "the point is inside the window";
    QStringList again = deliveredFiles().mid(4);
    again.sort();
    QStringList changed;
    for (qsizetype i = 0; i < all.size(); ++i)
        if (cases[i].changes) changed << all[i];
    changed.sort();
    EXPECT_EQ(again, changed);
}

TEST(IsURLInside, ComparesWholeComponentsIgnoringCase) {
    struct Case {
        const char* candidate;
        const char* folder;
        bool inside;
    };
    const Case cases[] = {
        {"/Volumes/Scans/Out", "/volumes/scans", true},
        {"/Volumes/Scans", "/Volumes/Scans", true},
        {"/Volumes/ScansOut", "/Volumes/Scans", false},
        {"/photos/out", "/photos/o", false},
        {"/photos", "/photos/out", false},
        {"/photos/./a/../out", "/photos", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isURLInside(QString::fromUtf8(c.candidate), QString::fromUtf8(c.folder)), c.inside)
            << c.candidate << " in " << c.folder;
    }
}

TEST(IsURLInside, FollowsSymbolicLinks) {
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("real/out")));
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("real")), root.filePath(QStringLiteral("link"))));
    EXPECT_TRUE(isURLInside(root.filePath(QStringLiteral("link/out")), root.filePath(QStringLiteral("real"))));
    EXPECT_TRUE(isURLInside(root.filePath(QStringLiteral("real/out/not-yet")), root.filePath(QStringLiteral("link"))));
    EXPECT_FALSE(isURLInside(root.filePath(QStringLiteral("link")), root.filePath(QStringLiteral("real/out"))));
}

} // namespace
