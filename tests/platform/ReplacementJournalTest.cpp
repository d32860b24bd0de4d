// The journal of a set of files put in place together, as the folder's next sweep reads it back: a journal a
// killed writer left is finished, one still held is left to its writer, and one that doesn't read (cut short,
// hostile) goes without a file renamed.
#include "platform/Paths.hpp"
#include "platform/ReplacementJournal.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

namespace morv {
namespace {

const QString kTemp = QStringLiteral(".a.jpg.0123456789abcdef0123456789abcdef.part");

std::map<QString, QByteArray> filesIn(const QString& path) {
    std::map<QString, QByteArray> out;
    const QDir dir(path);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
        QFile f(dir.filePath(name));
        out[name] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    return out;
}

void putFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST(ReplacementJournal, AHeldJournalWaitsAndALeftOneIsCompleted) {
    QTemporaryDir dir;
    putFile(dir.filePath("a.jpg"), "old a");
    putFile(dir.filePath("b.jpg"), "old b");
    putFile(dir.filePath(kTemp), "new a");
    const QString tempB = QStringLiteral(".b.jpg.fedcba9876543210fedcba9876543210.part");
    putFile(dir.filePath(tempB), "new b");
    int error = 0;
    auto journal = ReplacementJournal::begin({{dir.filePath(kTemp), dir.filePath("a.jpg"), {}}, {dir.filePath(tempB), dir.filePath("b.jpg"), {}}}, &error);
    ASSERT_TRUE(journal) << error;
    const auto before = filesIn(dir.path());
    EXPECT_EQ(recoverReplacements(dir.path()), 0);
    EXPECT_EQ(filesIn(dir.path()), before) << "a journal its writer holds is its writer's";
    ASSERT_EQ(std::rename(QFile::encodeName(dir.filePath(kTemp)).constData(), QFile::encodeName(dir.filePath("a.jpg")).constData()), 0);
    journal.reset();  // the writer dies after its first rename: the lock goes, the journal stays
    EXPECT_EQ(recoverReplacements(dir.path()), 1);
    EXPECT_EQ(filesIn(dir.path()), (std::map<QString, QByteArray>{{"a.jpg", "new a"}, {"b.jpg", "new b"}}));
}

// Journals a writer cut short or someone else wrote: each goes, and no file is renamed or removed.
TEST(ReplacementJournal, AJournalThatDoesNotReadMovesNothing) {
    const QString name = QStringLiteral(".a.jpg.00112233445566778899aabbccddeeff.replace");
    const QString undo = QStringLiteral(".a.jpg.00112233445566778899aabbccddeeff.restore");
    const QByteArray entry = "{\"from\":\"" + kTemp.toUtf8() + "\",\"to\":\"a.jpg\",\"ino\":1}";
    struct Case {
        const char* what;
        QString journal;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"cut short", name, "{\"entries\":[" + entry.left(entry.size() - 4)},
        {"empty", name, ""},
        {"binary", name, QByteArray::fromHex("89504e470d0a1a0a0000000d49484452")},
        {"no list", name, "{\"entries\":7}"},
        {"a number for a name", name, "{\"entries\":[{\"from\":1,\"to\":\"a.jpg\",\"ino\":1}]}"},
        {"a text for the file number", name, "{\"entries\":[{\"from\":\"" + kTemp.toUtf8() + "\",\"to\":\"a.jpg\",\"ino\":\"1\"}]}"},
        {"a user's file to move", name, "{\"entries\":[{\"from\":\"notes.txt\",\"to\":\"a.jpg\",\"ino\":1}]}"},
        {"a target outside the folder", name, "{\"entries\":[{\"from\":\"" + kTemp.toUtf8() + "\",\"to\":\"../a.jpg\",\"ino\":1}]}"},
        {"a user's file to put back", undo, "{\"entries\":[{\"from\":\"" + kTemp.toUtf8() + "\",\"to\":\"a.jpg\",\"earlier\":\"notes.txt\",\"ino\":1}]}"},
        {"nested past the limit", name, QByteArray(5000, '[') + QByteArray(5000, ']')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir parent;
        ASSERT_TRUE(QDir(parent.path()).mkdir("roll"));
        const QString dir = parent.filePath("roll");
        putFile(parent.filePath("a.jpg"), "outside");
        putFile(dir + "/a.jpg", "old a");
        putFile(dir + "/notes.txt", "the user's");
        putFile(dir + "/" + kTemp, "new a");
        const auto before = filesIn(dir);
        putFile(dir + "/" + c.journal, c.bytes);
        EXPECT_EQ(recoverReplacements(dir), 1);
        EXPECT_EQ(filesIn(dir), before);
        EXPECT_EQ(filesIn(parent.path()), (std::map<QString, QByteArray>{{"a.jpg", "outside"}}));
    }
}

} // namespace
} // namespace morv
