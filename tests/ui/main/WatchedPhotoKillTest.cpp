// The real program killed (SIGKILL) just after a photo lands in its watched folder, before that photo has settled:
// the next start converts it, once. What it is owed is written as it is seen, not once it has settled.
#include "imageio/ImageEncoder.hpp"
#include "platform/Paths.hpp"
#include "support/FatCard.hpp"
#include "support/TestSupport.hpp"
#include "support/WatchingHome.hpp"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <csignal>
#include <optional>
#include <thread>

using namespace morv;
using namespace std::chrono_literals;

namespace {



// One start of the program without a screen; killed if it is still running when the case ends.
struct WatchStart {
    QProcess process;
    explicit WatchStart(const test::WatchingHome& home) { home.startOffscreen(process, QStringLiteral(MORV_APP_PATH)); }
    ~WatchStart() {
        if (process.state() == QProcess::NotRunning) return;
        process.kill();
        process.waitForFinished();
    }
};

// A JPEG of noise of `rows` × `cols`, written beside the home's folders: what lands is put in whole from there.
QString stagedNoise(const test::WatchingHome& home, const QString& name, int rows, int cols) {
    DecodedImage photo;
    cv::Mat noise(rows, cols, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::cvtColor(noise, photo.pixels, cv::COLOR_BGR2BGRA);
    const QString staged = home.root.filePath("staged-" + name);
    encodeImage(photo, ImageFileType::jpeg, staged, {});
    return staged;
}

// A small photo of noise, put into `folder` whole, as a copy tool finishes a file.
void landWhole(const test::WatchingHome& home, const QString& folder, const QString& name) {
    ASSERT_TRUE(QFile::copy(stagedNoise(home, name, 240, 320), folder + "/" + name));
}

// Whether the owed record the program keeps in its data folder names `name` as a photo seen and not read yet.
bool recordNamesUnread(const test::WatchingHome& home, const QString& name) {
    QDirIterator it(home.root.filePath("data"), {"watched-owed.json"}, QDir::Files, QDirIterator::Subdirectories);
    if (!it.hasNext()) return false;
    QFile file(it.next());
    if (!file.open(QIODevice::ReadOnly)) return false;
    const nlohmann::json record = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    if (!record.is_object() || !record.contains("cards") || !record["cards"].is_array()) return false;
    for (const nlohmann::json& card : record["cards"]) {
        if (!card.is_object() || !card.contains("photos") || !card["photos"].is_array()) continue;
        for (const nlohmann::json& photo : card["photos"])
            if (photo.is_object() && photo.value("name", "") == name.toStdString() && !photo.contains("digest")) return true;
    }
    return false;
}

// Killed at the moment the record first names the photo, and later while it still settles: each time the next start
// converts it, and a quit after that leaves its one output. `folder`: the watched folder, where it is not the home's.
void killedAsAPhotoLandsItIsConvertedAtTheNextStart(const std::optional<QString>& folder) {
    for (const auto after : {0ms, 300ms, 800ms}) {
        SCOPED_TRACE(after.count());
        const QString row = QString::number(after.count());
        test::WatchingHome home;
        if (folder) home.watchAt(*folder);
        const QString watched = folder.value_or(home.watch), landed = "landed-" + row;
        {
            WatchStart first(home);
            ASSERT_TRUE(first.process.waitForStarted(10000));
            // Watching once a photo that comes is converted: one there before the watch began is not new to it.
            int tries = 0;
            const auto converted = [&] { return !QDir(home.out).entryList({"first-*.heic"}, QDir::Files).isEmpty(); };
            ASSERT_TRUE(test::waitUntil([&] {
                landWhole(home, watched, QString("first-%1-%2.jpg").arg(row).arg(++tries));
                return test::waitUntil(converted, 3000);
            }, 60000)) << "the watch never took a photo";
            ASSERT_NO_FATAL_FAILURE(landWhole(home, watched, landed + ".jpg"));
            ASSERT_TRUE(test::waitUntil([&] { return recordNamesUnread(home, landed + ".jpg"); }, 10000))
                << "the photo was never owed before it was read";
            std::this_thread::sleep_for(after);
            ASSERT_EQ(::kill(pid_t(first.process.processId()), SIGKILL), 0);
            ASSERT_TRUE(first.process.waitForFinished(10000));
        }
        WatchStart next(home);
        ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(home.out + "/" + landed + ".heic"); }, 60000))
            << "not converted at the next start: " << home.leftInOut().join(' ').toStdString();
        ::kill(pid_t(next.process.processId()), SIGTERM);
        ASSERT_TRUE(next.process.waitForFinished(10000));
        EXPECT_EQ(QDir(home.out).entryList({landed + "*"}, QDir::Files | QDir::Hidden), QStringList{landed + ".heic"});
    }
}

// Lands photos until one is converted: the watch of `start` is on.
void watchIsOn(const test::WatchingHome& home, const QString& watched, const QString& prefix) {
    int tries = 0;
    const auto converted = [&] { return !QDir(home.out).entryList({prefix + "-*.heic"}, QDir::Files).isEmpty(); };
    ASSERT_TRUE(test::waitUntil([&] {
        landWhole(home, watched, QString("%1-%2.jpg").arg(prefix).arg(++tries));
        return test::waitUntil(converted, 3000);
    }, 60000)) << "the watch never took a photo";
}

// Killed before its watcher could hear of the photo (the program stopped, the photo written, then the kill): no
// record names it, and the next start converts it all the same, once. A quit after that is a clean end: a photo
// put in while the program is closed is one present when the next watch starts, and is not taken.
void killedBeforeAPhotoIsHeardItIsConvertedAtTheNextStart(const std::optional<QString>& folder) {
    test::WatchingHome home;
    if (folder) home.watchAt(*folder);
    const QString watched = folder.value_or(home.watch);
    {
        WatchStart first(home);
        ASSERT_TRUE(first.process.waitForStarted(10000));
        ASSERT_NO_FATAL_FAILURE(watchIsOn(home, watched, "first"));
        const pid_t pid = pid_t(first.process.processId());
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        ASSERT_NO_FATAL_FAILURE(landWhole(home, watched, "unheard.jpg"));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        ASSERT_TRUE(first.process.waitForFinished(10000));
    }
    ASSERT_FALSE(recordNamesUnread(home, "unheard.jpg"));
    // Steps of a card's 2-s times older than the next start: its time alone makes it no newcomer.
    std::this_thread::sleep_for(4500ms);
    {
        WatchStart next(home);
        ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(home.out + "/unheard.heic"); }, 60000))
            << "not converted at the next start: " << home.leftInOut().join(' ').toStdString();
        ::kill(pid_t(next.process.processId()), SIGTERM);
        ASSERT_TRUE(next.process.waitForFinished(10000));
    }
    EXPECT_EQ(QDir(home.out).entryList({"unheard*"}, QDir::Files | QDir::Hidden), QStringList{"unheard.heic"});
    ASSERT_NO_FATAL_FAILURE(landWhole(home, watched, "while-closed.jpg"));
    std::this_thread::sleep_for(4500ms);
    WatchStart third(home);
    ASSERT_NO_FATAL_FAILURE(watchIsOn(home, watched, "third"));
    ::kill(pid_t(third.process.processId()), SIGTERM);
    ASSERT_TRUE(third.process.waitForFinished(10000));
    EXPECT_EQ(QDir(home.out).entryList({"while-closed*"}, QDir::Files | QDir::Hidden), QStringList{})
        << "a photo present when the watch started after a clean quit was taken";
}

// Whether a run left its kept listing in the data folder, as a run that was cut does.
bool keptListingLeft(const test::WatchingHome& home) {
    return QDirIterator(home.root.filePath("data"), {"watched-held"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories).hasNext();
}

// A photo of 6 MP of noise, whose encode takes long enough for a quit to come while it is written.
void landLarge(const test::WatchingHome& home, const QString& folder, const QString& name) {
    ASSERT_TRUE(QFile::rename(stagedNoise(home, name, 2000, 3000), folder + "/" + name));
}

} // namespace

// A quit (SIGTERM) while a photo is being written cuts its conversion once the quit's wait runs out, and leaves what a
// clean quit leaves: no kept listing, so that a photo put in while the program is closed is one present when the next
// watch starts and is not taken; and the photo cut still owed by its record, so the next start converts it.
TEST(WatchedPhotoKill, AQuitDuringAConversionLeavesWhatACleanQuitLeaves) {
    test::WatchingHome home;
    {
        WatchStart first(home);
        ASSERT_TRUE(first.process.waitForStarted(10000));
        ASSERT_NO_FATAL_FAILURE(watchIsOn(home, home.watch, "first"));
        ASSERT_NO_FATAL_FAILURE(landLarge(home, home.watch, "large.jpg"));
        const auto writing = [&] {
            const QStringList left = home.leftInOut();
            return std::any_of(left.begin(), left.end(), [](const QString& name) { return name.startsWith(".large"); });
        };
        ASSERT_TRUE(test::waitUntil(writing, 60000)) << "never written: " << home.leftInOut().join(' ').toStdString();
        ASSERT_EQ(::kill(pid_t(first.process.processId()), SIGTERM), 0);
        ASSERT_TRUE(first.process.waitForFinished(10000));
        ASSERT_FALSE(QFile::exists(home.out + "/large.heic")) << "written before the quit: the quit cut nothing";
    }
    EXPECT_FALSE(keptListingLeft(home)) << "the quit left the kept listing";
    ASSERT_NO_FATAL_FAILURE(landWhole(home, home.watch, "while-closed.jpg"));
    WatchStart next(home);
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(home.out + "/large.heic"); }, 120000))
        << "the photo the quit cut was not converted at the next start: " << home.leftInOut().join(' ').toStdString();
    ASSERT_NO_FATAL_FAILURE(watchIsOn(home, home.watch, "next"));
    ::kill(pid_t(next.process.processId()), SIGTERM);
    ASSERT_TRUE(next.process.waitForFinished(10000));
    EXPECT_EQ(QDir(home.out).entryList({"while-closed*"}, QDir::Files | QDir::Hidden), QStringList{})
        << "a photo present when the watch started after the quit was taken";
}

TEST(WatchedPhotoKill, APhotoLandingBeforeTheWatcherHearsOfItIsConvertedAtTheNextStart) {
    killedBeforeAPhotoIsHeardItIsConvertedAtTheNextStart(std::nullopt);
}

TEST(WatchedPhotoKillOnACard, APhotoLandingBeforeTheWatcherHearsOfItIsConvertedAtTheNextStart) {
    for (const auto source : {test::FatCard::Source::named, test::FatCard::Source::unnamed}) {
        SCOPED_TRACE(source == test::FatCard::Source::named ? "with a serial" : "without one");
        QTemporaryDir place;
        test::FatCard card(place.path(), "card", {}, source);
        if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
        ASSERT_NO_FATAL_FAILURE(killedBeforeAPhotoIsHeardItIsConvertedAtTheNextStart(card.mountPoint()));
    }
}

TEST(WatchedPhotoKill, APhotoLandingAsTheProgramIsKilledIsConvertedAtTheNextStart) {
    killedAsAPhotoLandsItIsConvertedAtTheNextStart(std::nullopt);
}

// The same on a FAT card (fusefat) that stays in, with a serial and without one.
TEST(WatchedPhotoKillOnACard, APhotoLandingAsTheProgramIsKilledIsConvertedAtTheNextStart) {
    for (const auto source : {test::FatCard::Source::named, test::FatCard::Source::unnamed}) {
        SCOPED_TRACE(source == test::FatCard::Source::named ? "with a serial" : "without one");
        QTemporaryDir place;
        test::FatCard card(place.path(), "card", {}, source);
        if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
        ASSERT_NO_FATAL_FAILURE(killedAsAPhotoLandsItIsConvertedAtTheNextStart(card.mountPoint()));
    }
}
