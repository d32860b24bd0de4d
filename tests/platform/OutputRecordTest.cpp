// The record of the files we wrote: what it vouches for (only the very file, from the same source), what it
// makes of a record it can't take as ours, two processes writing it at once, and its bound.
#include "platform/FileDigest.hpp"
#include "platform/OutputRecord.hpp"
#include "platform/PathCodec.hpp"
#include "platform/SetAsideNotice.hpp"

#include <QDir>
#include <QScopeGuard>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace morv {
namespace outputRecordTest {

const QString kSource = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kOtherSource = QStringLiteral("fedcba9876543210fedcba9876543210");
const QString kPlace = QStringLiteral("file:/media/card/DCIM/IMG_0001.JPG");

void putBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A file written as an output, recorded from kSource at kPlace.
QString output(OutputRecord& record, const QString& path, const QByteArray& bytes = "an output") {
    putBytes(path, bytes);
    record.add(path, *OutputRecord::describe(path, kSource, kPlace));
    return path;
}

struct OutputRecordTest : ::testing::Test {
    QTemporaryDir data, out;
    QString file = data.filePath("outputs.jsonl");
};

// Vouched for by any reading of the record (a later start) while it is the very file written there from that
// source, reached through a link of its folder too; not for another source, another place of the same bytes, once
// changed (same size), moved away, or with a link or a folder in its place.
TEST_F(OutputRecordTest, VouchesOnlyForTheVeryFileFromTheSameSource) {
    OutputRecord first(file);
    const QString path = output(first, out.filePath("photo.heic"));
    OutputRecord later(file);
    EXPECT_TRUE(later.wroteFrom(path, kSource, kPlace));
    EXPECT_FALSE(later.wroteFrom(path, kOtherSource, kPlace));
    EXPECT_FALSE(later.wroteFrom(path, kSource, kPlace + "x")) << "another photo of the same bytes";
    EXPECT_FALSE(later.wroteFrom(path, kSource, "")) << "a source of no known place";
    EXPECT_EQ(later.pathsFrom(kSource, kPlace), QStringList{path});
    EXPECT_EQ(later.pathsFrom(kSource, "file:/media/card/DCIM/IMG_0002.JPG"), QStringList());
    ASSERT_TRUE(QFile::link(out.path(), data.filePath("link")));
    EXPECT_TRUE(later.wroteFrom(data.filePath("link/photo.heic"), kSource, kPlace));
    EXPECT_FALSE(later.wroteFrom(out.filePath("other.heic"), kSource, kPlace));

    putBytes(path, "an outpuT");
    EXPECT_FALSE(later.wroteFrom(path, kSource, kPlace)) << "changed since";
    putBytes(path, "an output");
    EXPECT_TRUE(later.wroteFrom(path, kSource, kPlace));
    ASSERT_TRUE(QFile::rename(path, out.filePath("kept.heic")));
    ASSERT_TRUE(QFile::link(out.filePath("kept.heic"), path));
    EXPECT_FALSE(later.wroteFrom(path, kSource, kPlace)) << "a link in its place";
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir(out.path()).mkdir("photo.heic"));
    EXPECT_FALSE(later.wroteFrom(path, kSource, kPlace)) << "a folder in its place";

    // The latest line of a path counts.
    const QString again = output(later, out.filePath("again.heic"));
    putBytes(again, "written again");
    later.add(again, *OutputRecord::describe(again, kOtherSource, kPlace));
    EXPECT_FALSE(OutputRecord(file).wroteFrom(again, kSource, kPlace));
    EXPECT_TRUE(OutputRecord(file).wroteFrom(again, kOtherSource, kPlace));
}

// A photo whose name has bytes that aren't UTF-8 is known by those bytes at any later reading: not by another name
// that differs only there.
TEST_F(OutputRecordTest, APlaceWhoseNameIsntUtf8IsKnownByItsBytes) {
    const QString place = "file:" + decodePath("/media/card/bad\xff\xfename.jpg");
    OutputRecord first(file);
    const QString path = out.filePath("bad__name.heic");
    putBytes(path, "an output");
    first.add(path, *OutputRecord::describe(path, kSource, place));
    OutputRecord later(file);
    EXPECT_TRUE(later.wroteFrom(path, kSource, place));
    EXPECT_EQ(later.pathsFrom(kSource, place), QStringList{path});
    EXPECT_FALSE(later.wroteFrom(path, kSource, "file:" + decodePath("/media/card/bad\xfe\xffname.jpg")));
    EXPECT_FALSE(later.wroteFrom(path, kSource, "file:/media/card/bad??name.jpg"));
}

// An output in a folder whose path isn't text, beside the folder its U+FFFD spelling names: known by its bytes at
// any later reading, and the twin's file of the same name and bytes is not it.
TEST_F(OutputRecordTest, AnOutputInAFolderWhosePathIsntUtf8IsKnownByItsBytes) {
    const QByteArray raw = out.path().toUtf8() + "/out \xe9", twin = out.path().toUtf8() + "/out \xef\xbf\xbd";
    for (const QByteArray& folder : {raw, twin}) ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    const auto cleanup = qScopeGuard([&] { ::unlink(raw + "/p.heic"); ::rmdir(raw.constData()); });
    const QString path = decodePath(raw + "/p.heic"), twinPath = decodePath(twin + "/p.heic");
    for (const QByteArray& at : {raw + "/p.heic", twin + "/p.heic"}) {
        const int fd = ::open(at.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "an output", 9), 9);
        ::close(fd);
    }
    OutputRecord first(file);
    first.add(path, *OutputRecord::describe(path, kSource, kPlace));
    OutputRecord later(file);
    EXPECT_TRUE(later.wroteFrom(path, kSource, kPlace));
    EXPECT_FALSE(later.wroteFrom(twinPath, kSource, kPlace));
    const QStringList from = later.pathsFrom(kSource, kPlace);
    ASSERT_EQ(from.size(), 1);
    EXPECT_EQ(encodePath(from[0]), raw + "/p.heic");
}

// What the record holds is outside input: a line that isn't ours is skipped and the lines around it still count;
// a record that can't be ours as a whole is set aside (a link's target untouched), and a new one is begun.
TEST_F(OutputRecordTest, TakesOnlyWhatReadsAsOurs) {
    const QString good = out.filePath("good.heic");
    putBytes(good, "an output");
    const std::string goodLine = R"({"path":")" + good.toStdString() + R"(","place":")" + kPlace.toStdString() + R"(","size":9,"source":")" +
                                 kSource.toStdString() + R"(","xxh128":")" + fileContentDigest(good).toStdString() + "\"}";
    // Each bad line names the good file as made from another source: taken, it would be the good file's latest.
    const std::string path = "\"path\":\"" + good.toStdString() + "\"";
    const std::string digests = "\"source\":\"" + kOtherSource.toStdString() + "\",\"xxh128\":\"" + fileContentDigest(good).toStdString() +
                                "\",\"place\":\"" + kPlace.toStdString() + "\"";
    const std::string otherPlace = "\"source\":\"" + kSource.toStdString() + "\",\"xxh128\":\"" + fileContentDigest(good).toStdString() + "\"";
    struct Line {
        const char* name;
        std::string text;
    };
    const Line lines[] = {
        {"binary", std::string("\x00\xff\xfe garbage \x01", 14)},
        {"not an object", "[1,2,3]"},
        {"size as text", "{" + path + ",\"size\":\"9\"," + digests + "}"},
        {"size negative", "{" + path + ",\"size\":-9," + digests + "}"},
        {"size fractional", "{" + path + ",\"size\":9.5," + digests + "}"},
        {"size past 64 bits", "{" + path + ",\"size\":18446744073709551615," + digests + "}"},
        {"no size", "{" + path + "," + digests + "}"},
        {"relative path", "{\"path\":\"" + QDir::current().relativeFilePath(good).toStdString() + "\",\"size\":9," + digests + "}"},
        {"path with ..", "{\"path\":\"" + out.path().toStdString() + "/x/../good.heic\",\"size\":9," + digests + "}"},
        {"path with a NUL", "{\"path\":\"" + good.toStdString() + "\\u0000\",\"size\":9," + digests + "}"},
        {"path in bytes and as text", "{" + path + ",\"pathBytes\":\"" + good.toUtf8().toBase64().toStdString() + "\",\"size\":9," + digests + "}"},
        {"path in bytes with a NUL", "{\"pathBytes\":\"" + (good.toUtf8() + QByteArray(1, '\0')).toBase64().toStdString() + "\",\"size\":9," + digests + "}"},
        {"path in bytes not base64", "{\"pathBytes\":\"*" + good.toUtf8().toBase64().toStdString() + "\",\"size\":9," + digests + "}"},
        {"digest upper case", "{" + path + R"(,"size":9,"source":")" + kOtherSource.toUpper().toStdString() + R"(","xxh128":")" +
                                  fileContentDigest(good).toStdString() + "\"}"},
        {"digest short", "{" + path + R"(,"size":9,"source":"0123","xxh128":")" + fileContentDigest(good).toStdString() + "\"}"},
        {"nested deep", "{\"path\":" + std::string(40, '[') + std::string(40, ']') + "}"},
        {"a line of 1 MB", "{" + path + ",\"size\":9," + digests + ",\"pad\":\"" + std::string(1 << 20, 'x') + "\"}"},
        // Each names the good file as made from kSource at a place that isn't kPlace.
        {"place as a number", "{" + path + ",\"size\":9," + otherPlace + ",\"place\":7}"},
        {"place empty", "{" + path + ",\"size\":9," + otherPlace + ",\"place\":\"\"}"},
        {"place with a NUL", "{" + path + ",\"size\":9," + otherPlace + ",\"place\":\"" + kPlace.toStdString() + "\\u0000x\"}"},
        {"place past its bound",
         "{" + path + ",\"size\":9," + otherPlace + ",\"place\":\"" + std::string(OutputRecord::kMaxPlaceBytes + 1, 'p') + "\"}"},
        {"place in bytes as a number", "{" + path + ",\"size\":9," + otherPlace + ",\"placeBytes\":7}"},
        {"place in bytes not base64", "{" + path + ",\"size\":9," + otherPlace + ",\"placeBytes\":\"ZmlsZTov*\"}"},
        {"place in bytes with a NUL", "{" + path + ",\"size\":9," + otherPlace + ",\"placeBytes\":\"ZmlsZTovAA==\"}"},
        {"place in bytes past its bound", "{" + path + ",\"size\":9," + otherPlace + ",\"placeBytes\":\"" +
                                              QByteArray(OutputRecord::kMaxPlaceBytes + 1, 'p').toBase64().toStdString() + "\"}"},
        {"place twice", "{" + path + ",\"size\":9," + otherPlace + ",\"place\":\"file:/x\",\"placeBytes\":\"" +
                            kPlace.toUtf8().toBase64().toStdString() + "\"}"},
    };
    for (const Line& l : lines) {
        SCOPED_TRACE(l.name);
        QFile::remove(file);
        putBytes(file, QByteArray::fromStdString(l.text + "\n" + goodLine + "\n" + l.text + "\n"));
        OutputRecord record(file);
        EXPECT_TRUE(record.wroteFrom(good, kSource, kPlace));
        EXPECT_FALSE(record.wroteFrom(good, kOtherSource, kPlace));
    }

    // A line a killed writer left unended: the next one is a line of its own.
    QFile::remove(file);
    putBytes(file, QByteArray::fromStdString(goodLine.substr(0, 40)));
    {
        OutputRecord record(file);
        const QString added = output(record, out.filePath("added.heic"));
        EXPECT_TRUE(OutputRecord(file).wroteFrom(added, kSource, kPlace));
    }

    struct Whole {
        const char* name;
        std::function<void(const QString& record, const QString& someonesFile)> make;
    };
    const Whole wholes[] = {
        {"a FIFO", [](const QString& record, const QString&) { ASSERT_EQ(::mkfifo(QFile::encodeName(record).constData(), 0600), 0); }},
        {"a link", [&](const QString& record, const QString& someonesFile) {
             putBytes(someonesFile, QByteArray::fromStdString(goodLine + "\n"));
             ASSERT_TRUE(QFile::link(someonesFile, record));
         }},
        {"a folder", [](const QString& record, const QString&) { ASSERT_TRUE(QDir().mkdir(record)); }},
        {"past the bound", [&](const QString& record, const QString&) {
             putBytes(record, QByteArray::fromStdString(goodLine + "\n"));
             ASSERT_EQ(::truncate(QFile::encodeName(record).constData(), OutputRecord::kMaxBytes + 1), 0);
         }},
    };
    // What went aside is told to the user, once, not only logged.
    SetAsideNotice::setReporter([](const QString&) {});
    QStringList told;
    SetAsideNotice::setReporter([&](const QString& message) { told << message; });
    const auto stopTelling = qScopeGuard([] { SetAsideNotice::setReporter({}); });
    for (const Whole& w : wholes) {
        SCOPED_TRACE(w.name);
        told.clear();
        QTemporaryDir folder;
        const QString at = folder.filePath("outputs.jsonl"), someonesFile = folder.filePath("someone's file");
        w.make(at, someonesFile);
        OutputRecord record(at);
        EXPECT_FALSE(record.wroteFrom(good, kSource, kPlace));
        const QString added = output(record, out.filePath("after.heic"));
        EXPECT_TRUE(OutputRecord(at).wroteFrom(added, kSource, kPlace)) << "no record begun afresh";
        const QStringList aside = QDir(folder.path()).entryList({"outputs.corrupt-*.jsonl"}, QDir::AllEntries | QDir::System);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(told, QStringList{SetAsideNotice::text(at, folder.filePath(aside[0]))});
        if (std::string(w.name) == "a link") {
            EXPECT_EQ(bytesOf(someonesFile), QByteArray::fromStdString(goodLine + "\n"));
        }
    }
}

// An earlier version's line names no place: the file is still ours (no file of the user's), and it is claimed once,
// by the first photo whose content is what the line recorded of its source and whose name is the file's, plain or
// cut to fit the longest name (never numbered: that is another photo's plain name too); that photo's line then names
// its place, and no other photo of the same name and bytes takes the file.
TEST_F(OutputRecordTest, AnEarlierVersionsLineIsClaimedOnceByItsOwnPhoto) {
    const auto earlierLine = [&](const QString& path) {
        putBytes(path, "an output");
        return R"({"path":")" + path.toStdString() + R"(","size":9,"source":")" + kSource.toStdString() + R"(","xxh128":")" +
               fileContentDigest(path).toStdString() + "\"}\n";
    };
    const QString plain = out.filePath("IMG_0001.heic"), numbered = out.filePath("IMG_0001_2.heic");
    const QString notNumbered = out.filePath("IMG_0001_02.heic"), otherNumbered = out.filePath("IMG_0002_2.heic");
    // A source whose stem takes all but ".jpg" of the longest name: its output's stem is cut to fit.
    const QString longStem(NAME_MAX - 4, u'a');
    const QString longPlace = "file:/media/card/DCIM/" + longStem + ".JPG";
    const QString cut = out.filePath(longStem.left(NAME_MAX - 5) + ".heic"), cutNumbered = out.filePath(longStem.left(NAME_MAX - 7) + "_2.heic");
    const QString shortPrefix = out.filePath(longStem.left(40) + ".heic");
    std::string lines;
    for (const QString& path : {plain, numbered, notNumbered, otherNumbered, cut, cutNumbered, shortPrefix}) lines += earlierLine(path);
    putBytes(file, QByteArray::fromStdString(lines));
    const struct {
        const char* name;
        QString path, source, place;
        bool claims;
    } rows[] = {
        {"another photo's content", plain, kOtherSource, kPlace, false},
        {"another name", plain, kSource, "file:/media/card/DCIM/IMG_0002.JPG", false},
        {"a numbered name (another photo's plain one too)", numbered, kSource, kPlace, false},
        {"its name numbered, another photo's content", numbered, kOtherSource, kPlace, false},
        {"its name and a number no run gives", notNumbered, kSource, kPlace, false},
        {"another name numbered", otherNumbered, kSource, kPlace, false},
        {"its long name cut to fit", cut, kSource, longPlace, true},
        {"its long name cut to fit and numbered", cutNumbered, kSource, longPlace, false},
        {"the start of its name, not cut to fit", shortPrefix, kSource, longPlace, false},
        {"an added file of the name and content", plain, kSource, kPlace, true},
        {"a watched photo of the name and content", plain, kSource, OutputRecord::placeOnCard("uuid:0A0A-0A0A", "DCIM/IMG_0001.JPG"), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        OutputRecord record(file);
        EXPECT_TRUE(record.wroteAny(row.path));
        EXPECT_EQ(record.wroteFrom(row.path, row.source, row.place), row.claims);
        EXPECT_EQ(record.pathsFrom(row.source, row.place).contains(row.path), row.claims);
    }

    OutputRecord record(file);
    record.add(plain, *OutputRecord::describe(plain, kSource, kPlace));
    OutputRecord later(file);
    EXPECT_TRUE(later.wroteFrom(plain, kSource, kPlace));
    EXPECT_FALSE(later.wroteFrom(plain, kSource, "file:/media/other/IMG_0001.JPG")) << "claimed twice";
    EXPECT_FALSE(later.pathsFrom(kSource, "file:/media/other/IMG_0001.JPG").contains(plain));
}

// A watched photo is known by its card and its name below the watched folder, wherever the card is mounted and
// whatever the folder is called; a line an earlier version wrote, whose place names the watched folder's path, is
// the photo's where it names the same card and ends in its name.
TEST_F(OutputRecordTest, AWatchedPhotoIsKnownByItsCardAndItsNameOnIt) {
    const QString card = "uuid:0A0A-0A0A", path = out.filePath("IMG_0001.heic");
    const QString asked = OutputRecord::placeOnCard(card, "DCIM/IMG_0001.JPG");
    const struct {
        const char* name;
        QString recorded;
        bool its;
    } rows[] = {
        {"its card and name", OutputRecord::placeOnCard(card, "DCIM/./IMG_0001.JPG"), true},
        {"an earlier version's, the folder's path before the name", "card:" + card + "\n/media/u/CARD/DCIM/IMG_0001.JPG", true},
        {"an earlier version's, the card's root watched", "card:" + card + "\n/DCIM/IMG_0001.JPG", true},
        {"another card met again", OutputRecord::placeOnCard(card + "#2", "DCIM/IMG_0001.JPG"), false},
        {"another name on its card", OutputRecord::placeOnCard(card, "DCIM/IMG_0002.JPG"), false},
        {"another folder on its card", OutputRecord::placeOnCard(card, "OTHER/IMG_0001.JPG"), false},
        {"an earlier version's, another card", "card:uuid:0B0B-0B0B\n/media/u/CARD/DCIM/IMG_0001.JPG", false},
        {"an earlier version's, a name ending in its name", "card:" + card + "\n/media/u/CARD/XDCIM/IMG_0001.JPG", false},
        {"an added file of its path", "file:/media/u/CARD/DCIM/IMG_0001.JPG", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(file);
        OutputRecord record(file);
        output(record, path);
        record.add(path, *OutputRecord::describe(path, kSource, row.recorded));
        OutputRecord later(file);
        EXPECT_EQ(later.wroteFrom(path, kSource, asked), row.its);
        EXPECT_EQ(later.pathsFrom(kSource, asked), row.its ? QStringList{path} : QStringList());
    }
}

// Two processes recording at once (the application and the command-line writer) lose no line.
TEST_F(OutputRecordTest, TwoProcessesRecordingAtOnceLoseNothing) {
    constexpr int kEach = 150;
    for (int i = 0; i < 2 * kEach; ++i) putBytes(out.filePath(QString("%1.heic").arg(i)), QByteArray::number(i));
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        if (children[c] == 0) {
            OutputRecord record(file);
            for (int i = c; i < 2 * kEach; i += 2) {
                const QString path = out.filePath(QString("%1.heic").arg(i));
                record.add(path, *OutputRecord::describe(path, kSource, kPlace));
            }
            ::_exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    OutputRecord record(file);
    int known = 0;
    for (int i = 0; i < 2 * kEach; ++i) known += record.wroteFrom(out.filePath(QString("%1.heic").arg(i)), kSource, kPlace);
    EXPECT_EQ(known, 2 * kEach);
}

// Past its bound the record is written afresh with the newest entries: it stays within the bound, the newest
// are still known and the oldest no longer (their files then look like anyone's, and are kept).
TEST_F(OutputRecordTest, StaysWithinItsBoundKeepingTheNewest) {
    OutputRecord record(file);
    const QString oldest = output(record, out.filePath("oldest.heic"));
    // Long names, so that the bound is met in a few thousand lines.
    const QString longFolder = out.path() + "/" + QString(200, u'f') + "/" + QString(200, u'g');
    const OutputRecord::Written filler = *OutputRecord::describe(oldest, kSource, kPlace);
    const int lines = int(OutputRecord::kRewriteAtBytes / 3000) + 200;
    for (int i = 0; i < lines; ++i) record.add(longFolder + "/" + QString(2500, u'n') + QString::number(i), filler);
    const QString newest = output(record, out.filePath("newest.heic"));
    EXPECT_LE(QFileInfo(file).size(), OutputRecord::kRewriteAtBytes);
    OutputRecord later(file);
    EXPECT_TRUE(later.wroteFrom(newest, kSource, kPlace));
    EXPECT_FALSE(later.wroteFrom(oldest, kSource, kPlace));
    EXPECT_EQ(QDir(data.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"outputs.jsonl"});
}

} // namespace outputRecordTest
} // namespace morv
