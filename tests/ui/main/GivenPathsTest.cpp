// The real program given a photo or a folder whose name isn't text, as a file manager's "Open With" gives it: on
// its command line, or handed over to the copy already running. Beside it lies the name's U+FFFD spelling, holding
// another picture: the photo given is the one converted, once, and the other is left alone.
#include "platform/PathCodec.hpp"
#include "support/ColourTwins.hpp"
#include "support/TestSupport.hpp"
#include "support/WatchingHome.hpp"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

using namespace morv;

namespace {

// One start of the program without a screen, given `argument` by its bytes (QProcess would pass its text, which
// can't hold them); killed if it is still running when the case ends.
struct GivenStart {
    QProcess process;
    GivenStart(const test::WatchingHome& home, const QByteArray& argument) {
        QStringList arguments;
        if (!argument.isEmpty()) {
            const QString file = home.root.filePath("argument");
            QFile bytes(file);
            if (bytes.open(QIODevice::WriteOnly)) bytes.write(argument);
            bytes.close();
            arguments = {"-c", "exec \"$0\" \"$(cat \"$1\")\"", QStringLiteral(MORV_APP_PATH), file};
        }
        home.startOffscreen(process, arguments.isEmpty() ? QStringLiteral(MORV_APP_PATH) : QStringLiteral("/bin/sh"), arguments);
    }
    ~GivenStart() {
        if (process.state() == QProcess::NotRunning) return;
        process.kill();
        process.waitForFinished();
    }
};

// Lands photos in the watched folder until `done`: each converted run takes every entry that waits, the given ones
// too.
bool landUntil(const test::WatchingHome& home, const std::function<bool()>& done) {
    int tries = 0;
    return test::waitUntil([&] {
        test::writePlain(encodePath(home.watch) + "/landed-" + QByteArray::number(++tries) + ".png", false, ImageFileType::png);
        return test::waitUntil(done, 3000);
    }, 90000);
}

} // namespace

TEST(GivenPaths, APhotoWhoseNameIsntTextOpenedWithTheAppIsConvertedAndNotItsNeighbour) {
    struct Case {
        const char* what;
        bool handedOver;  // given to a later start, which hands it to the running copy
        bool folder;      // a folder whose name isn't text, holding p.jpg
        const char* output;
    };
    const Case cases[] = {
        {"a photo on the command line", false, false, "caf_.heic"},
        {"a folder on the command line", false, true, "p.heic"},
        {"a photo handed over", true, false, "caf_.heic"},
        {"a folder handed over", true, true, "p.heic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::WatchingHome home;
        test::BytesFolder given;
        QByteArray argument;
        if (c.folder) {
            for (const QByteArray& name : {test::rawName("roll ", ""), test::twinName("roll ", "")})
                ASSERT_EQ(::mkdir((given.path() + '/' + name).constData(), 0700), 0);
            test::writePlain(given.path() + '/' + test::rawName("roll ", "") + "/p.jpg", true, ImageFileType::jpeg);
            test::writePlain(given.path() + '/' + test::twinName("roll ", "") + "/p.jpg", false, ImageFileType::jpeg);
            argument = given.path() + '/' + test::rawName("roll ", "");
        } else {
            test::writeTwins(given.path(), "caf", ".jpg", ImageFileType::jpeg);
            argument = given.path() + '/' + test::rawName("caf", ".jpg");
        }
        const QString output = home.out + '/' + c.output;
        const auto converted = [&] { return QFile::exists(output); };
        {
            GivenStart first(home, c.handedOver ? QByteArray() : argument);
            ASSERT_TRUE(first.process.waitForStarted(10000));
            if (c.handedOver) {
                // Running and watching: what a later start gives is this copy's.
                ASSERT_TRUE(landUntil(home, [&] { return !QDir(home.out).entryList({"landed-*"}, QDir::Files).isEmpty(); }));
                GivenStart later(home, argument);
                ASSERT_TRUE(later.process.waitForFinished(20000));
                EXPECT_EQ(later.process.exitCode(), 0) << "the later start didn't hand over";
            }
            ASSERT_TRUE(landUntil(home, converted)) << "not converted: " << home.leftInOut().join(' ').toStdString();
            ::kill(pid_t(first.process.processId()), SIGTERM);
            ASSERT_TRUE(first.process.waitForFinished(20000));
        }
        QStringList outputs = home.leftInOut().filter(QRegularExpression("^(caf|p)"));
        EXPECT_EQ(outputs, QStringList{c.output}) << "one output, of the photo given";
        EXPECT_EQ(test::shownAt(output), test::Shown::red) << test::nameOf(test::shownAt(output));
    }
}
