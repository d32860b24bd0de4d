#include "converter/HeldListing.hpp"
#include "platform/PathCodec.hpp"
#include "platform/SetAsideNotice.hpp"
#include "platform/WorkPools.hpp"

#include "support/Gate.hpp"
#include "support/TestSupport.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace morv;
using HeldPrint = HeldListing::Print;

namespace {

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray appended(char op, HeldPrint print) {
    QByteArray bytes(1, op);
    bytes.append(reinterpret_cast<const char*>(&print), sizeof print);
    return bytes;
}

std::vector<HeldPrint> sorted(std::vector<HeldPrint> prints) {
    std::sort(prints.begin(), prints.end());
    return prints;
}

HeldListing::Held heldOf(const QString& folder, std::vector<HeldPrint> prints, bool byInode = true) {
    HeldListing::Held held;
    held.folder = folder;
    held.card = "uuid:0A0A-0A0A";
    held.prints = std::move(prints);
    held.byInode = byInode;
    return held;
}

const HeldListing::Held kHeld = heldOf("/home/user/Watched", {7, 3, 5});

} // namespace

// A file is known by what it is, never by its change time (a chmod, a link or a rename sets it): on a drive that
// keeps inodes by its inode, whatever its name; on a card by its name's bytes. Its size or modification time tells
// another file or a rewrite.
TEST(HeldListing, AFileIsKnownByWhatItIsNotByItsChangeTime) {
    const FileStamp stamp{1, 2, 100, 10'000'000'000, 10'000'000'000};
    const QString name = "DCIM/a.jpg";
    const QString raw = decodePath(QByteArray("DCIM/\xe9.jpg")), otherRaw = decodePath(QByteArray("DCIM/\xe8.jpg"));
    const struct {
        const char* what;
        QString name;
        FileStamp stamp;
        bool sameByInode, sameByName;
    } cases[] = {
        {"a chmod, or a hard link", name, {1, 2, 100, 10'000'000'000, 15'000'000'000}, true, true},
        {"renamed or moved", "DCIM/sub/b.jpg", {1, 2, 100, 10'000'000'000, 15'000'000'000}, true, false},
        {"a card put in again", name, {9, 8, 100, 10'000'000'000, 10'000'000'000}, false, true},
        {"another file at its name", name, {1, 3, 100, 10'000'000'000, 10'000'000'000}, false, true},
        {"another size", name, {1, 2, 101, 10'000'000'000, 10'000'000'000}, false, false},
        {"rewritten", name, {1, 2, 100, 12'000'000'000, 12'000'000'000}, false, false},
    };
    for (const bool byInode : {true, false}) {
        const HeldPrint print = HeldListing::printOf(name, stamp, byInode);
        for (const auto& c : cases) {
            EXPECT_EQ(HeldListing::printOf(c.name, c.stamp, byInode) == print, byInode ? c.sameByInode : c.sameByName)
                << c.what << (byInode ? " (by inode)" : " (by name)");
        }
    }
    EXPECT_NE(HeldListing::printOf(raw, stamp, false), HeldListing::printOf(otherRaw, stamp, false))
        << "names that differ only in bytes that aren't UTF-8";
}

// A name or a folder whose bytes aren't text is kept by its bytes: two such names are two files, neither is the
// name its U+FFFD spelling makes, and the folder reads back as itself.
TEST(HeldListing, NamesAndFoldersThatArentTextAreKeptByTheirBytes) {
    const FileStamp stamp{1, 2, 100, 10'000'000'000, 10'000'000'000};
    const HeldPrint print = HeldListing::printOf(decodePath("DCIM/caf\xe9.jpg"), stamp, false);
    EXPECT_NE(print, HeldListing::printOf(decodePath("DCIM/caf\xe8.jpg"), stamp, false));
    EXPECT_NE(print, HeldListing::printOf(QString::fromUtf8("DCIM/caf\xef\xbf\xbd.jpg"), stamp, false));
    const auto read = HeldListing::decode(HeldListing::encode({decodePath("/media/caf\xe9"), kHeld.card, {1}, false, std::nullopt}));
    ASSERT_TRUE(read);
    EXPECT_EQ(encodePath(read->folder), QByteArray("/media/caf\xe9"));
}

// What a cut run left is read back as it was written and grown; anything else, or a file of ours torn or written
// over, says nothing (the next start is then a clean one's), and a last append cut half-way counts for nothing.
TEST(HeldListing, ItsStoredFormReadsBackAndCorruptFilesSayNothing) {
    const QByteArray whole = HeldListing::encode(kHeld);
    const auto read = HeldListing::decode(whole + appended('+', 11) + appended('-', 5) + appended('+', 5) + appended('-', 3));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->folder, kHeld.folder);
    EXPECT_EQ(read->card, kHeld.card);
    EXPECT_EQ(read->prints, (std::vector<HeldPrint>{5, 7, 11}));
    const auto tornAppend = HeldListing::decode(whole + appended('+', 11).left(5));
    ASSERT_TRUE(tornAppend);
    EXPECT_EQ(tornAppend->prints, (std::vector<HeldPrint>{3, 5, 7}));

    QByteArray tooMany = HeldListing::encode(heldOf(kHeld.folder, {}));
    const std::uint64_t huge = std::uint64_t(HeldListing::kMaxFiles) + 1;
    std::memcpy(tooMany.data() + tooMany.size() - 8, &huge, 8);
    QByteArray pastTheFile = HeldListing::encode(heldOf(kHeld.folder, {})).chopped(8);
    const std::uint64_t two = 2;
    pastTheFile.append(reinterpret_cast<const char*>(&two), 8).append(QByteArray(8, '\1'));
    QByteArray otherMagic = whole;
    otherMagic[0] = 'X';
    const struct {
        const char* what;
        QByteArray bytes;
    } corrupt[] = {
        {"empty", {}},
        {"another file", "{\"folder\": \"/home/user/Watched\"}"},
        {"another magic", otherMagic},
        {"cut in its header", whole.left(20)},
        {"cut in its prints", whole.left(whole.size() - 3)},
        {"a count past the bound", tooMany},
        {"a count past the file", pastTheFile},
        {"an append of no kind", whole + appended('?', 11)},
        {"no folder", HeldListing::encode(heldOf("", {1}))},
        {"a kind of print of none", [] { QByteArray b = HeldListing::encode(kHeld); b[8 + 4 + kHeld.folder.size() + 4 + kHeld.card.size()] = 'x'; return b; }()},
    };
    for (const auto& c : corrupt) EXPECT_FALSE(HeldListing::decode(c.bytes)) << c.what;
}

// A run's listing is written whole as its watch begins and grows as photos are recorded, each printed as the
// listing prints its files; a file being taken is held no more. What an earlier run left is read once, before this
// one writes; a clean end removes the file, and nothing an earlier watch asks after it (a late add, a card's
// listing) is written.
TEST(HeldListing, ARunWritesItsListingAndACleanEndRemovesIt) {
    QTemporaryDir dir;
    const QString file = dir.filePath("watched-held");
    ASSERT_NO_FATAL_FAILURE(writeBytes(file, HeldListing::encode(kHeld)));
    HeldListing held(file);
    const auto left = held.left();
    ASSERT_TRUE(left);
    EXPECT_EQ(left->prints, (std::vector<HeldPrint>{3, 5, 7}));
    EXPECT_TRUE(left->byInode);

    // Photos as their records know them: no device (a card's changes with its mount), an inode where read.
    const auto photo = [](int n) { return HeldListing::File{QString("p%1.jpg").arg(n), FileStamp{0, std::uint64_t(n), 100, n, n}}; };
    for (const bool byInode : {true, false}) {
        SCOPED_TRACE(byInode ? "by inode" : "by name");
        const auto print = [&](int n) { return HeldListing::printOf(photo(n).name, photo(n).stamp, byInode); };
        const std::uint64_t session = held.open();
        held.begin(session, heldOf(kHeld.folder, {print(1), print(2)}, byInode));
        EXPECT_FALSE(held.left()) << "this run's own listing is no cut run's";
        held.add(kHeld.folder, {photo(2), photo(4)});
        held.add("/home/user/Other", {photo(9)});
        held.remove(session, photo(1));
        held.remove(session, photo(8));  // not held: nothing to say
        held.add(kHeld.folder, {photo(4)});
        held.settle();
        const QByteArray stored = bytesOf(file);
        // Written whole sorted, then appended to in order.
        EXPECT_EQ(stored, HeldListing::encode(heldOf(kHeld.folder, sorted({print(1), print(2)}), byInode)) +
                              appended('+', print(4)) +
                              appended('-', print(1)));
        const auto reread = HeldListing::decode(stored);
        ASSERT_TRUE(reread);
        EXPECT_EQ(reread->prints, sorted({print(2), print(4)}));
        EXPECT_EQ(reread->byInode, byInode);

        held.removeEnded(held.end());
        EXPECT_FALSE(QFile::exists(file));
        held.add(kHeld.folder, {photo(6)});
        held.remove(session, photo(2));
        held.begin(session, heldOf(kHeld.folder, {print(1)}, byInode));
        held.settle();
        EXPECT_FALSE(QFile::exists(file)) << "an ended watch wrote after the clean end";
        held.begin(held.open(), std::nullopt);
        held.settle();
        EXPECT_FALSE(QFile::exists(file)) << "a folder past the bound is kept";
    }
}

// A clean end (Stop Watching) asks nothing of the drive: its file goes later, on another thread. Meanwhile no start
// reads it as a cut run's listing, and a watch begun since keeps the listing it wrote, whichever of its begin and the
// late removal comes first.
TEST(HeldListing, AnEndsLateRemovalNeverTakesTheListingOfAWatchBegunSince) {
    const HeldListing::Held next = heldOf("/home/user/Next", {11, 12});
    for (const bool removalFirst : {true, false}) {
        SCOPED_TRACE(removalFirst ? "removed before the next begin" : "removed after the next begin");
        QTemporaryDir dir;
        const QString file = dir.filePath("watched-held");
        // What a cut run left, and a watch of this run that never began (its folder awaited) and stops.
        ASSERT_NO_FATAL_FAILURE(writeBytes(file, HeldListing::encode(kHeld)));
        HeldListing held(file);
        held.open();
        const std::uint64_t ended = held.end();
        EXPECT_EQ(bytesOf(file), HeldListing::encode(kHeld)) << "the end itself touched the drive";
        EXPECT_FALSE(held.left()) << "a start after a clean end read the listing the end removes";
        const std::uint64_t session = held.open();
        if (removalFirst) held.removeEnded(ended);
        EXPECT_FALSE(held.left());
        held.begin(session, next);
        if (!removalFirst) held.removeEnded(ended);
        const auto photo = HeldListing::File{"p.jpg", FileStamp{0, 13, 100, 13, 13}};
        held.add(next.folder, {photo});
        held.settle();
        EXPECT_EQ(bytesOf(file), HeldListing::encode(next) + appended('+', HeldListing::printOf(photo.name, photo.stamp, true)))
            << "the stop's removal took the listing of the watch begun since";
        held.removeEnded(held.end());
        EXPECT_FALSE(QFile::exists(file)) << "the next end's removal was taken for a late one";
    }
}

// The data folder's drive that doesn't answer holds the listing's writes and nothing else: the watcher's begin, add
// and remove return at once and what it holds is answered from memory. Once the drive answers, the file holds what a
// run that never waited would have written, and what a watch superseded by a newer begin still had to write is
// never written.
TEST(HeldListing, ADriveThatDoesntAnswerHoldsOnlyTheWrites) {
    QTemporaryDir dir;
    const QString file = dir.filePath("watched-held");
    ASSERT_NO_FATAL_FAILURE(writeBytes(file, HeldListing::encode(kHeld)));
    test::Gate drive;
    HeldListing held(file, [&] { drive.wait(); });
    ASSERT_TRUE(held.left()) << "what the earlier run left";

    const auto photo = [](int n) { return HeldListing::File{QString("p%1.jpg").arg(n), FileStamp{0, std::uint64_t(n), 100, n, n}}; };
    const auto print = [&](int n) { return HeldListing::printOf(photo(n).name, photo(n).stamp, true); };
    const HeldListing::Held first = heldOf("/home/user/First", {print(2), print(1)});
    const HeldListing::Held next = heldOf(kHeld.folder, {print(4), print(3), print(1)});
    // As the watcher's thread asks: a second watch begins while the first's writes still wait.
    std::vector<std::optional<bool>> answers;
    std::atomic<bool> answered{false};
    WorkThread watcher([&] {
        const std::uint64_t one = held.open();
        held.begin(one, first);
        // Its listing is being written as the drive stops answering.
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             drive.arrived() == 0 && std::chrono::steady_clock::now() < until;)
            std::this_thread::yield();
        held.add(first.folder, {photo(5)});
        held.remove(one, photo(1));
        answers.push_back(held.holdsNow(one, first.folder, photo(2).name, photo(2).stamp));
        answers.push_back(held.holdsNow(one, first.folder, photo(5).name, photo(5).stamp));
        answers.push_back(held.holdsNow(one, first.folder, photo(1).name, photo(1).stamp));
        // One begun and superseded while the drive still doesn't answer: none of it is written.
        const std::uint64_t mid = held.open();
        held.begin(mid, heldOf("/home/user/Mid", {print(7)}));
        held.add("/home/user/Mid", {photo(8)});
        const std::uint64_t two = held.open();
        held.begin(two, next);
        held.add(next.folder, {photo(6)});
        held.remove(two, photo(3));
        answers.push_back(held.holdsNow(one, first.folder, photo(2).name, photo(2).stamp));
        answers.push_back(held.holdsNow(two, next.folder, photo(6).name, photo(6).stamp));
        answers.push_back(held.holdsNow(two, next.folder, photo(3).name, photo(3).stamp));
        answers.push_back(held.holdsNow(two, next.folder, photo(4).name, photo(4).stamp));
        answered = true;
    });
    // Joined once the drive answers, whatever failed.
    const auto joined = qScopeGuard([&] { watcher.join(); });
    const auto driveAnswers = qScopeGuard([&] { drive.open(); });

    ASSERT_TRUE(test::waitUntil([&] { return answered.load(); }, 10000)) << "a call waited on the listing's drive";
    EXPECT_EQ(answers, (std::vector<std::optional<bool>>{true, true, false, std::nullopt, true, false, true}));
    ASSERT_TRUE(test::waitUntil([&] { return drive.arrived() == 1; }, 10000));
    EXPECT_EQ(bytesOf(file), HeldListing::encode(kHeld)) << "written while its drive didn't answer";
    EXPECT_FALSE(held.left()) << "this run's own listing is no cut run's";

    drive.open();
    held.settle();
    const QByteArray stored = bytesOf(file);
    EXPECT_EQ(stored, HeldListing::encode(heldOf(next.folder, sorted(next.prints))) + appended('+', print(6)) + appended('-', print(3)));
    const auto reread = HeldListing::decode(stored);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->prints, sorted({print(1), print(4), print(6)}));
    EXPECT_EQ(drive.arrived(), 4) << "a superseded watch's listing or appends were written after a newer begin";
}

// A listing that can't be written whole, or can't follow the photos recorded, would name too little: what it holds in
// memory goes with it (the watch asks the change times instead), and no later append makes a listing of the rest.
TEST(HeldListing, AListingThatCantBeWrittenHoldsNothing) {
    const auto photo = [](int n) { return HeldListing::File{QString("p%1.jpg").arg(n), FileStamp{0, std::uint64_t(n), 100, n, n}}; };
    const HeldListing::Held listing = heldOf(kHeld.folder, {HeldListing::printOf(photo(1).name, photo(1).stamp, true)});
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "written whole" : "appended to");
        QTemporaryDir dir;
        const QString file = dir.filePath("watched-held");
        // A folder in its place takes no rename; a pipe nobody reads takes no append.
        if (whole) {
            ASSERT_TRUE(QDir().mkpath(file + "/in-the-way"));
        }
        int writes = 0;
        HeldListing held(file, [&] {
            if (!whole && ++writes == 2) {
                ASSERT_TRUE(QFile::remove(file));
                ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0) << std::strerror(errno);
            }
        });
        const std::uint64_t session = held.open();
        held.begin(session, listing);
        held.add(listing.folder, {photo(2)});
        held.settle();
        EXPECT_FALSE(held.holdsNow(session, listing.folder, photo(1).name, photo(1).stamp)) << "it answers for a listing it lost";
        EXPECT_EQ(QFileInfo(file).isDir(), whole) << "what was in its place is not as it was";
        EXPECT_EQ(QFileInfo::exists(file), whole) << "a listing that can't follow is kept";
        held.add(listing.folder, {photo(3)});
        held.remove(session, photo(1));
        held.settle();
        EXPECT_EQ(QFileInfo::exists(file), whole) << "written after it was lost";
    }
}

// A file at its name that doesn't read as one (torn, another program's, an earlier version's that printed its files
// by their change times) is set aside before a run writes over it, and read as damaged since its last write: what
// changed since is all that can be told of what came while no one heard.
TEST(HeldListing, AFileThatDoesNotReadIsSetAsideAndToldDamagedSinceItsLastWrite) {
    QByteArray earlier = HeldListing::encode(kHeld);
    earlier[7] = '1';
    earlier.remove(8 + 4 + kHeld.folder.size() + 4 + kHeld.card.size(), 1);
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {{"torn", HeldListing::encode(kHeld).left(30)}, {"an earlier version's", earlier}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString file = dir.filePath("watched-held");
        ASSERT_NO_FATAL_FAILURE(writeBytes(file, c.bytes));
        const QDateTime written(QDate(2026, 3, 4), QTime(5, 6, 7, 800), Qt::UTC);
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.setFileTime(written, QFileDevice::FileModificationTime));
        }
        HeldListing held(file);
        const auto left = held.left();
        ASSERT_TRUE(left);
        EXPECT_EQ(left->damagedSinceMs, written.toMSecsSinceEpoch());
        EXPECT_TRUE(left->prints.empty());
        EXPECT_TRUE(left->folder.isEmpty());
        EXPECT_FALSE(QFile::exists(file));
        const QStringList aside = QDir(dir.path()).entryList({"watched-held.corrupt-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(bytesOf(dir.filePath(aside.front())), c.bytes);
    }
    QTemporaryDir none;
    EXPECT_FALSE(HeldListing(none.filePath("watched-held")).left()) << "no listing: a clean end's";
}

// Another user's file at the listing's name is none of ours, whatever it holds (a listing that reads well included):
// it goes aside as it is, unread, the user is told as of our own damaged files, and it tells nothing of a run of ours.
TEST(HeldListing, AListingOfAnotherUserIsSetAsideUnread) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's file needs a root test run";
    QTemporaryDir dir;
    const QString file = dir.filePath("watched-held");
    const QByteArray theirs = HeldListing::encode(kHeld);
    ASSERT_NO_FATAL_FAILURE(writeBytes(file, theirs));
    ASSERT_EQ(::chown(QFile::encodeName(file).constData(), 65534, 65534), 0) << std::strerror(errno);
    // What other cases noted before is told first, and goes.
    SetAsideNotice::setReporter([](const QString&) {});
    QStringList told;
    SetAsideNotice::setReporter([&](const QString& message) { told << message; });
    const auto stopTelling = qScopeGuard([] { SetAsideNotice::setReporter({}); });
    EXPECT_FALSE(HeldListing(file).left());
    EXPECT_FALSE(QFile::exists(file));
    const QStringList aside = QDir(dir.path()).entryList({"watched-held.corrupt-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    const QString asidePath = dir.filePath(aside.front());
    EXPECT_EQ(bytesOf(asidePath), theirs);
    EXPECT_EQ(QFileInfo(asidePath).ownerId(), 65534u);
    EXPECT_EQ(told, QStringList{SetAsideNotice::text(file, asidePath)});
}
