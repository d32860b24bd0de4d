#include "converter/HeldListing.hpp"
#include "platform/PathCodec.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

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

const HeldListing::Held kHeld{"/home/user/Watched", "uuid:0A0A-0A0A", {7, 3, 5}};

} // namespace

// A file is known by its name, size and times: another at the name, or the same name rewritten, is not it.
TEST(HeldListing, AFileIsKnownByItsNameSizeAndTimes) {
    const FileStamp stamp{1, 2, 100, 10'000'000'000, 10'000'000'000};
    const HeldPrint print = HeldListing::printOf("DCIM/a.jpg", stamp);
    EXPECT_EQ(print, HeldListing::printOf("DCIM/a.jpg", FileStamp{9, 8, 100, 10'000'000'000, 10'000'000'000}))
        << "a card put in again gives its files another device and inode";
    const struct {
        const char* what;
        HeldPrint other;
    } others[] = {
        {"another name", HeldListing::printOf("DCIM/b.jpg", stamp)},
        {"another size", HeldListing::printOf("DCIM/a.jpg", FileStamp{1, 2, 101, 10'000'000'000, 10'000'000'000})},
        {"a copy that kept its times", HeldListing::printOf("DCIM/a.jpg", FileStamp{1, 2, 100, 10'000'000'000, 11'000'000'000})},
        {"rewritten", HeldListing::printOf("DCIM/a.jpg", FileStamp{1, 2, 100, 12'000'000'000, 12'000'000'000})},
    };
    for (const auto& o : others) EXPECT_NE(o.other, print) << o.what;
}

// A name or a folder whose bytes aren't text is kept by its bytes: two such names are two files, neither is the
// name its U+FFFD spelling makes, and the folder reads back as itself.
TEST(HeldListing, NamesAndFoldersThatArentTextAreKeptByTheirBytes) {
    const FileStamp stamp{1, 2, 100, 10'000'000'000, 10'000'000'000};
    const HeldPrint print = HeldListing::printOf(decodePath("DCIM/caf\xe9.jpg"), stamp);
    EXPECT_NE(print, HeldListing::printOf(decodePath("DCIM/caf\xe8.jpg"), stamp));
    EXPECT_NE(print, HeldListing::printOf(QString::fromUtf8("DCIM/caf\xef\xbf\xbd.jpg"), stamp));
    const auto read = HeldListing::decode(HeldListing::encode({decodePath("/media/caf\xe9"), kHeld.card, {1}}));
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

    QByteArray tooMany = HeldListing::encode({kHeld.folder, kHeld.card, {}});
    const std::uint64_t huge = std::uint64_t(HeldListing::kMaxFiles) + 1;
    std::memcpy(tooMany.data() + tooMany.size() - 8, &huge, 8);
    QByteArray pastTheFile = HeldListing::encode({kHeld.folder, kHeld.card, {}}).chopped(8);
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
        {"no folder", HeldListing::encode({"", kHeld.card, {1}})},
    };
    for (const auto& c : corrupt) EXPECT_FALSE(HeldListing::decode(c.bytes)) << c.what;
}

// A run's listing is written whole as its watch begins and grows as photos are recorded; a file being taken is held
// no more. What an earlier run left is read once, before this one writes; a clean end removes the file, and nothing
// an earlier watch asks after it (a late add, a card's listing) is written.
TEST(HeldListing, ARunWritesItsListingAndACleanEndRemovesIt) {
    QTemporaryDir dir;
    const QString file = dir.filePath("watched-held");
    ASSERT_NO_FATAL_FAILURE(writeBytes(file, HeldListing::encode(kHeld)));
    HeldListing held(file);
    const auto left = held.left();
    ASSERT_TRUE(left);
    EXPECT_EQ(left->prints, (std::vector<HeldPrint>{3, 5, 7}));

    const std::uint64_t session = held.open();
    held.begin(session, HeldListing::Held{kHeld.folder, kHeld.card, {1, 2}});
    EXPECT_FALSE(held.left()) << "this run's own listing is no cut run's";
    held.add(kHeld.folder, {2, 4});
    held.add("/home/user/Other", {9});
    held.remove(session, 1);
    held.remove(session, 8);  // not held: nothing to say
    held.add(kHeld.folder, {4});
    const QByteArray stored = bytesOf(file);
    EXPECT_EQ(stored, HeldListing::encode({kHeld.folder, kHeld.card, {1, 2}}) + appended('+', 4) + appended('-', 1));
    const auto reread = HeldListing::decode(stored);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->prints, (std::vector<HeldPrint>{2, 4}));

    held.end();
    EXPECT_FALSE(QFile::exists(file));
    held.add(kHeld.folder, {6});
    held.remove(session, 2);
    held.begin(session, HeldListing::Held{kHeld.folder, kHeld.card, {1}});
    EXPECT_FALSE(QFile::exists(file)) << "an ended watch wrote after the clean end";
    held.begin(held.open(), std::nullopt);
    EXPECT_FALSE(QFile::exists(file)) << "a folder past the bound is kept";
}

// A file at its name that doesn't read as one (torn, another program's) is set aside before a run writes over it.
TEST(HeldListing, AFileThatDoesNotReadIsSetAsideUnread) {
    QTemporaryDir dir;
    const QString file = dir.filePath("watched-held");
    const QByteArray torn = HeldListing::encode(kHeld).left(30);
    ASSERT_NO_FATAL_FAILURE(writeBytes(file, torn));
    HeldListing held(file);
    EXPECT_FALSE(held.left());
    EXPECT_FALSE(QFile::exists(file));
    const QStringList aside = QDir(dir.path()).entryList({"watched-held.corrupt-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(bytesOf(dir.filePath(aside.front())), torn);
}
