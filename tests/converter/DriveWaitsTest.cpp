// The scheduler of every wait on a drive, driven by a clock of the test's own: why a photo waits decides when it is
// next tried, and what wakes it.
#include "converter/DriveWaits.hpp"
#include "platform/LanguageManager.hpp"
#include "support/TestSupport.hpp"

#include <QScopeGuard>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace morv;
using namespace std::chrono_literals;

namespace {

using Lane = DriveWaits::Lane;
using Clock = DriveWaits::Clock;

// A scheduler whose clock the test moves, and a few photos.
struct Schedule {
    Clock::time_point t{};
    DriveWaits waits{[this] { return t; }};
    const QUuid photos[5] = {QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid()};

    // When the photo is next tried, after the start; none where nothing times it.
    std::optional<std::chrono::milliseconds> next(int photo) const {
        const auto wait = waits.wait(photos[photo]);
        if (!wait || !wait->next) return std::nullopt;
        return std::chrono::duration_cast<std::chrono::milliseconds>(*wait->next - Clock::time_point{});
    }
};

enum class Act {
    waits,     // a try of `photo`, begun `begun` before now, ended waiting in `lane`, counted or not
    cameOrWent,
    takeDue,   // `photo` is among what is due now, in its lane
    putOff,
    forget,
};

struct Step {
    const char* what;
    std::chrono::milliseconds at;  // the clock, from the start
    Act act;
    int photo = 0;
    Lane lane = Lane::itsDrive;
    bool counts = false;
    int counted = 0;                                  // the photo's counted tries after the step
    std::optional<std::chrono::milliseconds> next{};  // when it is next tried after the step
    std::chrono::milliseconds begun = 0ms;
};

void play(std::initializer_list<Step> steps) {
    Schedule s;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        s.t = Clock::time_point{} + step.at;
        switch (step.act) {
        case Act::waits:
            EXPECT_EQ(s.waits.waits(s.photos[step.photo], step.lane, step.counts, s.t - step.begun), step.counted);
            break;
        case Act::cameOrWent: s.waits.driveCameOrWent(); break;
        case Act::takeDue: {
            const auto due = s.waits.takeDue();
            EXPECT_TRUE(due.value(step.lane).contains(s.photos[step.photo]));
            break;
        }
        case Act::putOff: s.waits.putOff({s.photos[step.photo]}); break;
        case Act::forget: s.waits.forget(s.photos[step.photo]); break;
        }
        const auto wait = s.waits.wait(s.photos[step.photo]);
        EXPECT_EQ(wait ? wait->counted : -1, step.counted);
        EXPECT_EQ(s.next(step.photo), step.next);
    }
}

} // namespace

// A drive that is in and answers an error: the tries are counted, 1, 2 and 4 s apart; one that comes sooner than
// its wait (a mount, another photo's run brought it) is none of its own and leaves the count and the next try as
// they were. An added and a watched photo are counted alike.
TEST(DriveWaits, TriesOfADriveThatIsInAreCountedAndSpacedAlikeForAddedAndWatchedPhotos) {
    for (const Lane lane : {Lane::itsDrive, Lane::itsCard, Lane::outputDrive}) {
        SCOPED_TRACE(int(lane));
        play({
            {"first error", 0ms, Act::waits, 0, lane, true, 1, 1000ms},
            {"brought sooner than its wait", 500ms, Act::waits, 0, lane, true, 1, 1000ms},
            {"due", 1000ms, Act::takeDue, 0, lane, false, 1, std::nullopt},
            {"tried when due", 2000ms, Act::waits, 0, lane, true, 2, 4000ms},
            {"a drive coming leaves a counted wait be", 2100ms, Act::cameOrWent, 0, lane, false, 2, 4000ms},
            {"sooner than the doubled wait", 3000ms, Act::waits, 0, lane, true, 2, 4000ms},
            {"after the doubled wait", 4000ms, Act::waits, 0, lane, true, 3, 8000ms},
            {"a drive out starts the count again", 5000ms, Act::waits, 0, lane, false, 0,
             lane == Lane::itsCard ? std::optional(5000ms) : std::optional(6000ms)},
            {"written: no longer waits", 6000ms, Act::forget, 0, lane, false, -1, std::nullopt},
            {"a later error counts from one", 7000ms, Act::waits, 0, lane, true, 1, 8000ms},
        });
    }
}

// A drive that is out: a watched photo is looked for on its card at once, then only a drive coming wakes it; an
// added file (or what waits for the output folder's drive) is tried after a wait that doubles to 32 s. A drive that
// comes or goes brings every such wait to within a moment, never puts one off, and starts the doubling again.
TEST(DriveWaits, WaitsForADriveThatIsOutAreWokenByADriveComing) {
    play({
        {"card out: looked for at once", 0ms, Act::waits, 0, Lane::itsCard, false, 0, 0ms},
        {"looked for", 0ms, Act::takeDue, 0, Lane::itsCard, false, 0, std::nullopt},
        {"a drive came: looked for again in a moment", 5000ms, Act::cameOrWent, 0, Lane::itsCard, false, 0, 6000ms},
    });
    play({
        {"drive out", 0ms, Act::waits, 0, Lane::itsDrive, false, 0, 1000ms},
        {"due", 1000ms, Act::takeDue, 0, Lane::itsDrive, false, 0, std::nullopt},
        {"still out", 1000ms, Act::waits, 0, Lane::itsDrive, false, 0, 3000ms},
        {"run going on: put off", 3000ms, Act::putOff, 0, Lane::itsDrive, false, 0, 7000ms},
        {"still out", 7000ms, Act::waits, 0, Lane::itsDrive, false, 0, 15000ms},
        {"still out", 15000ms, Act::waits, 0, Lane::itsDrive, false, 0, 31000ms},
        {"still out", 31000ms, Act::waits, 0, Lane::itsDrive, false, 0, 63000ms},
        {"at most 32 s", 63000ms, Act::waits, 0, Lane::itsDrive, false, 0, 95000ms},
        {"a drive came: tried in a moment", 70000ms, Act::cameOrWent, 0, Lane::itsDrive, false, 0, 71000ms},
        {"the doubling starts again", 71000ms, Act::waits, 0, Lane::itsDrive, false, 0, 72000ms},
        {"a sooner try is not put off", 71500ms, Act::cameOrWent, 0, Lane::itsDrive, false, 0, 72000ms},
    });
}

// A drive that comes or goes while its photo's try is under way is not missed: the try that then ends finding it
// out (it began before) is tried again in a moment, however long its looks had grown; one begun after is timed
// by its looks.
TEST(DriveWaits, ADriveThatCameBackWhileItsPhotoWasTriedIsNotMissed) {
    play({
        {"out", 0ms, Act::waits, 0, Lane::itsDrive, false, 0, 1000ms},
        {"a run going on: put off", 1000ms, Act::putOff, 0, Lane::itsDrive, false, 0, 3000ms},
        {"put off again", 3000ms, Act::putOff, 0, Lane::itsDrive, false, 0, 7000ms},
        {"its drive in, answering an error", 7000ms, Act::waits, 0, Lane::itsDrive, true, 1, 8000ms},
        {"a drive came or went during the next try", 7500ms, Act::cameOrWent, 0, Lane::itsDrive, false, 1, 8000ms},
        {"that try ends finding its drive out", 9000ms, Act::waits, 0, Lane::itsDrive, false, 0, 10000ms, 1600ms},
        {"one begun after it is timed by its looks", 10000ms, Act::waits, 0, Lane::itsDrive, false, 0, 12000ms, 500ms},
    });
}

// Photos that went out or failed together are tried together, though their waits began apart: with a lane's due
// photo come the others of it that wait for a drive that is out, and those whose try would count now; one whose
// count isn't due keeps its own spacing, and another lane its own time.
TEST(DriveWaits, PhotosOfALaneThatWouldBeTriedAlikeAreTakenTogether) {
    Schedule s;
    const auto at = [&](std::chrono::milliseconds after) { s.t = Clock::time_point{} + after; };
    const struct {
        std::chrono::milliseconds at;
        Lane lane;
        bool counts;
    } waits[] = {{0ms, Lane::itsDrive, false}, {10ms, Lane::itsDrive, false}, {20ms, Lane::itsDrive, true},
                 {500ms, Lane::itsDrive, true}, {500ms, Lane::outputDrive, false}};
    for (int photo = 0; photo < 5; ++photo) {
        at(waits[photo].at);
        s.waits.waits(s.photos[photo], waits[photo].lane, waits[photo].counts, s.t);
    }
    at(999ms);
    EXPECT_TRUE(s.waits.takeDue().isEmpty());
    at(1000ms);
    const auto due = s.waits.takeDue();
    EXPECT_EQ(due.value(Lane::itsDrive), (QSet<QUuid>{s.photos[0], s.photos[1], s.photos[2]}));
    EXPECT_FALSE(due.contains(Lane::outputDrive));
    EXPECT_EQ(s.next(2), std::nullopt);
    EXPECT_EQ(s.next(3), 1500ms);
    EXPECT_EQ(s.next(4), 1500ms);
}

// The one timer wakes the lane of each photo whose time has come, with that photo, and is armed again for the next.
TEST(DriveWaits, TheTimerWakesEachLaneWithWhatIsDue) {
    DriveWaits waits;
    QHash<Lane, QSet<QUuid>> woken;
    QObject::connect(&waits, &DriveWaits::due, [&](Lane lane, const QSet<QUuid>& photos) { woken[lane] += photos; });
    const QUuid card = QUuid::createUuid(), added = QUuid::createUuid(), counted = QUuid::createUuid();
    waits.waits(card, Lane::itsCard, false, waits.now());
    waits.waits(added, Lane::itsDrive, false, waits.now());
    waits.waits(counted, Lane::itsCard, true, waits.now());
    ASSERT_TRUE(test::waitUntil([&] { return woken.value(Lane::itsDrive).contains(added) && woken.value(Lane::itsCard).contains(counted); }, 5000));
    EXPECT_EQ(woken.value(Lane::itsCard), (QSet<QUuid>{card, counted}));
    EXPECT_EQ(woken.value(Lane::itsDrive), QSet<QUuid>{added});
    EXPECT_FALSE(waits.nextTry());
    // Still waiting, for a drive to come or a try to time them anew.
    EXPECT_EQ(waits.waiting(Lane::itsCard), 2);
    EXPECT_EQ(waits.waiting(Lane::itsDrive), 1);
}

// What a waiting photo's row says of its drive, by the state of its wait: between counted tries its drive is in and
// answered with an error, and it is tried again (the next try's number of the total), in each lane; once its drive is
// out, or it waits no more, the wait says nothing more (the row says what the photo waits for).
TEST(DriveWaits, ARowSaysItsDriveAnsweredWithAnErrorOnlyBetweenCountedTries) {
    using L = LanguageManager::AppLocale;
    const auto english = qScopeGuard([] { LanguageManager::shared().setLocale(L::en); });
    LanguageManager::shared().setLocale(L::en);
    const QString source = "Its drive is in but answered with an error: it is tried again (try %1 of 4)";
    const QString output = "The output folder's drive is in but answered with an error: it is tried again (try %1 of 4)";
    for (const auto& [lane, said] : {std::pair{Lane::itsCard, source}, std::pair{Lane::itsDrive, source}, std::pair{Lane::outputDrive, output}}) {
        SCOPED_TRACE(int(lane));
        Schedule s;
        const QUuid photo = s.photos[0];
        const auto note = [&] { return driveTryNote(s.waits.wait(photo)).value_or("none"); };
        const struct {
            const char* what;
            std::chrono::milliseconds at;
            std::optional<bool> counts;  // a try ending waiting, counted or not; none: it waits no more
            QString says;
        } states[] = {
            {"not waiting", 0ms, std::nullopt, "none"},
            {"a first try met the error", 0ms, true, said.arg(2)},
            {"a second, after its wait", 1000ms, true, said.arg(3)},
            {"a third", 3000ms, true, said.arg(4)},
            {"then its drive was out", 4000ms, false, "none"},
            {"the error again, with the drive in", 5000ms, true, said.arg(2)},
            {"written", 6000ms, std::nullopt, "none"},
        };
        for (const auto& state : states) {
            SCOPED_TRACE(state.what);
            s.t = Clock::time_point{} + state.at;
            if (state.counts) s.waits.waits(photo, lane, *state.counts, s.t);
            else s.waits.forget(photo);
            EXPECT_EQ(note(), state.says);
        }
    }
    // Each of the four languages has its own words, with the try's number and the total.
    const struct {
        L locale;
        QString source, output;
    } languages[] = {
        {L::zh, "所在的磁盘已接上,但读取出错:会再试一次(第 3 次,共 4 次)", "输出文件夹所在的磁盘已接上,但出错了:会再试一次(第 3 次,共 4 次)"},
        {L::en, source.arg(3), output.arg(3)},
        {L::zhHant, "所在的磁碟已接上,但讀取出錯:會再試一次(第 3 次,共 4 次)", "輸出資料夾所在的磁碟已接上,但出錯了:會再試一次(第 3 次,共 4 次)"},
        {L::ja, "ドライブは接続されていますがエラーを返しました:もう一度試します(4 回中 3 回目)",
         "出力フォルダのドライブは接続されていますがエラーを返しました:もう一度試します(4 回中 3 回目)"},
    };
    for (const auto& language : languages) {
        LanguageManager::shared().setLocale(language.locale);
        SCOPED_TRACE(language.source.toStdString());
        EXPECT_EQ(driveTryNote(DriveWaits::Wait{Lane::itsCard, 2, std::nullopt}), language.source);
        EXPECT_EQ(driveTryNote(DriveWaits::Wait{Lane::outputDrive, 2, std::nullopt}), language.output);
    }
}
