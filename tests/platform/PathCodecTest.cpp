#include "platform/FolderListing.hpp"
#include "platform/PathCodec.hpp"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace morv;

TEST(PathCodec, KeepsEveryByteOfANameAndValidUtf8AsItIs) {
    struct Case {
        const char* what;
        QByteArray bytes;
        QString shown;  // with U+FFFD where a byte isn't UTF-8
        bool raw;       // holds a byte that isn't UTF-8
    };
    const QString r(QChar::ReplacementCharacter);
    const Case cases[] = {
        {"plain", "/photos/IMG_0042.jpg", "/photos/IMG_0042.jpg", false},
        {"UTF-8 of every length", "/写真/café 😀.heic", QString::fromUtf8("/写真/café 😀.heic"), false},
        {"a real U+FFFD stays text", "\xef\xbf\xbd.jpg", r + ".jpg", false},
        {"Latin-1 bytes", "bad\xff\xfename.jpg", "bad" + r + r + "name.jpg", true},
        {"a lone continuation byte", "a\x80z", "a" + r + "z", true},
        {"an overlong slash", "a\xc0\xafz", "a" + r + r + "z", true},
        {"an encoded surrogate", "\xed\xa0\x80", r + r + r, true},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r, true},
        {"a sequence cut short at the end", "IMG\xe6\x97", "IMG" + r + r, true},
        {"a sequence cut short by ASCII", "\xe6\x97x", r + r + "x", true},
        {"a character above U+FFFF before a stray byte", "\xf0\x90\x82\x80\x80", QString::fromUtf8("\xf0\x90\x82\x80") + r, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString decoded = decodePath(c.bytes);
        EXPECT_EQ(encodePath(decoded), c.bytes);
        EXPECT_EQ(withRawBytesAs(decoded), c.shown);
        EXPECT_EQ(hasRawBytes(decoded), c.raw);
        if (!c.raw) {
            EXPECT_EQ(decoded, QString::fromUtf8(c.bytes)) << "valid UTF-8 changed";
        }
        EXPECT_EQ(decodePath(c.bytes.constData()), decoded);
    }
    // What the user types (no raw bytes) goes to the system as UTF-8.
    EXPECT_EQ(encodePath(QStringLiteral("/tmp/x é.jpg")), QByteArray("/tmp/x \xc3\xa9.jpg"));
    // Two names that differ only in their invalid bytes stay two names.
    EXPECT_NE(decodePath("a\xfe"), decodePath("a\xff"));
}

// A portal's answer and a drop name files by URL: the bytes of its %XX are the name's.
TEST(PathCodec, AFileUrlGivesTheBytesItNames) {
    const std::pair<const char*, QByteArray> cases[] = {
        {"file:///tmp/bad%FF%FEname.jpg", "/tmp/bad\xff\xfename.jpg"},
        {"file:///tmp/caf%C3%A9%20roll/%E5%86%99.heic", "/tmp/caf\xc3\xa9 roll/\xe5\x86\x99.heic"},
        {"file:///tmp/100%25.png", "/tmp/100%.png"},
        {"file:///tmp/a%23b%3Fc.tif", "/tmp/a#b?c.tif"},
    };
    for (const auto& [url, bytes] : cases) {
        EXPECT_EQ(encodePath(localPathOf(QUrl(url))), bytes) << url;
        // And the URL made of those bytes names them again, through a hand-over's text form too.
        const QUrl made = localFileUrl(decodePath(bytes));
        EXPECT_TRUE(made.isLocalFile()) << url;
        EXPECT_EQ(encodePath(localPathOf(made)), bytes) << url;
        EXPECT_EQ(encodePath(localPathOf(QUrl(made.toString(QUrl::FullyEncoded)))), bytes) << url;
    }
}

TEST(PathCodec, ArbitraryBytesComeBackExactly) {
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        QByteArray bytes(1 + int(random() % 24), '\0');
        for (char& b : bytes) b = char(1 + random() % 255);
        ASSERT_EQ(encodePath(decodePath(bytes)), bytes) << bytes.toHex().toStdString();
    }
    for (int b = 1; b < 256; ++b) ASSERT_EQ(encodePath(decodePath(QByteArray(1, char(b)))), QByteArray(1, char(b))) << b;
}

// A file whose name isn't UTF-8 is reached again by the path its listing gave, and the questions asked of it by
// path answer for it.
TEST(PathCodec, AFileListedByItsBytesIsTheFileThere) {
    QTemporaryDir dir;
    const QByteArray root = dir.path().toUtf8();
    const QByteArray sub = root + "/roll \xe9";
    ASSERT_EQ(::mkdir(sub.constData(), 0700), 0);
    // QTemporaryDir removes by Qt's names, which can't reach these.
    const auto cleanup = qScopeGuard([&] { std::filesystem::remove_all(sub.toStdString()); });
    const QByteArray file = sub + "/bad\xff" "name.jpg";
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    ::close(fd);

    QStringList found;
    forEachFileBelow(dir.path(), [&](const QString& path) {
        found << path;
        return true;
    });
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(encodePath(found[0]), file);
    EXPECT_TRUE(pathExists(found[0]));
    EXPECT_TRUE(isFileAt(found[0]));
    EXPECT_TRUE(isFolderAt(decodePath(sub)));
    char resolved[PATH_MAX];
    ASSERT_NE(::realpath(file.constData(), resolved), nullptr);
    EXPECT_EQ(encodePath(canonicalPathOf(found[0])), QByteArray(resolved));
    QFile opened;
    ASSERT_TRUE(openForReading(opened, found[0]));
    EXPECT_EQ(opened.readAll(), "abc");
}
