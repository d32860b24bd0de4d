#include "platform/DriveQuestion.hpp"
#include "platform/FileSystemIdentity.hpp"

#include "support/AddressLimit.hpp"
#include "support/Gate.hpp"
#include "support/TestSupport.hpp"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace morv;
using namespace std::chrono_literals;

namespace {

// A drive that answers once its gate is opened. Shared with the threads asked on, which may pass it after the case.
using Drive = std::shared_ptr<test::Gate>;
Drive hungDrive() { return std::make_shared<test::Gate>(); }

// Questions and what was heard of them, in order.
struct HeardAnswers {
    QStringList heard;
    // A question that waits for `gate` (none: answers at once) and is heard as `name`.
    DriveQuestion::Question question(const QString& name, Drive gate = {}) {
        return [this, name, gate]() -> DriveQuestion::Answer {
            if (gate) gate->wait();
            return [this, name] { heard << name; };
        };
    }
};

// Long enough for an answer that was wrongly let through to be posted and heard.
void letAnswersArrive() { test::pumpFor(300); }

// A folder with links that lead onto another drive, the process's own folders (/proc, mounted wherever Linux
// runs), and through a folder held open there back to this drive.
struct LinksToAnotherDrive {
    LinksToAnotherDrive() {
        QDir().mkpath(back);
        held = ::open(QFile::encodeName(back).constData(), O_RDONLY | O_DIRECTORY);
        QFile::link(QStringLiteral("/proc"), folder.filePath("proc"));
        QFile::link(QStringLiteral("/proc/self/fd/%1").arg(held), folder.filePath("there-and-back"));
    }
    ~LinksToAnotherDrive() {
        if (held >= 0) ::close(held);
    }
    bool made() const { return held >= 0 && QFileInfo(folder.filePath("there-and-back")).isSymLink(); }
    QString here() const { return driveHolding(QFileInfo(back).canonicalFilePath()); }

    QTemporaryDir folder;
    QString back = folder.filePath("back");
    int held = -1;
};

} // namespace

// A drive that answers at once is heard within the asker's patience; one that doesn't, when it answers, unless a
// question asked later, or forgetting it, has taken its place.
TEST(DriveQuestion, OnlyTheLastQuestionsAnswerIsHeard) {
    HeardAnswers answers;
    DriveQuestion asker;
    EXPECT_TRUE(asker.hearWithin(0ms)) << "nothing is awaited";
    asker.ask("disk", answers.question("at once"));
    EXPECT_TRUE(asker.hearWithin(5s));
    EXPECT_EQ(answers.heard, QStringList{"at once"});

    const Drive late = hungDrive(), stale = hungDrive(), forgotten = hungDrive();
    asker.ask("card", answers.question("late", late));
    EXPECT_FALSE(asker.hearWithin(50ms));
    late->open();
    ASSERT_TRUE(test::waitUntil([&] { return answers.heard.size() == 2; }));
    EXPECT_EQ(answers.heard.last(), "late");

    asker.ask("card", answers.question("stale", stale));
    asker.ask("disk", answers.question("last"));
    EXPECT_TRUE(asker.hearWithin(5s)) << "a drive waited for another";
    asker.ask("share", answers.question("forgotten", forgotten));
    asker.forget();
    stale->open();
    forgotten->open();
    letAnswersArrive();
    EXPECT_EQ(answers.heard, (QStringList{"at once", "late", "last"}));
}

// The asker goes while its drive doesn't answer: it doesn't wait for the drive, and the answer that comes after it
// has gone reaches no one.
TEST(DriveQuestion, AnAskerThatGoesWaitsForNoDriveAndHearsNothingAfter) {
    HeardAnswers answers;
    const Drive drive = hungDrive();
    auto asker = std::make_unique<DriveQuestion>();
    asker->ask("card", answers.question("after the asker went", drive));
    ASSERT_TRUE(test::waitUntil([&] { return drive->arrived() == 1; })) << "the question never reached its drive";
    // The drive answers once the asker has gone, or after 10 s: an end that waited for it is seen as the latter.
    std::mutex mutex;
    std::condition_variable went;
    bool gone = false, answeredFirst = false;
    std::thread answersLater([&] {
        std::unique_lock lock(mutex);
        answeredFirst = !went.wait_for(lock, 10s, [&] { return gone; });
        drive->open();
    });
    asker.reset();
    {
        const std::lock_guard lock(mutex);
        gone = true;
    }
    went.notify_all();
    answersLater.join();
    EXPECT_FALSE(answeredFirst) << "the asker's end waited for its drive";
    letAnswersArrive();
    EXPECT_EQ(answers.heard, QStringList{});
}

// Clicks of several askers while a drive hangs: the drive is asked one question at a time, each asker's last one
// (an earlier one asked meanwhile is never put to it), and the answers that count are heard once it answers.
// Another drive answers meanwhile.
TEST(DriveQuestion, ADriveIsAskedOneQuestionAtATimeEachAskersLastOnly) {
    const Drive card = hungDrive();
    std::atomic<int> running{0}, mostAtOnce{0};
    QStringList put;  // to the card, in order; written by one thread at a time, read once they are done
    HeardAnswers answers;
    const auto toTheCard = [&](const QString& name) -> DriveQuestion::Question {
        return [&, name]() -> DriveQuestion::Answer {
            mostAtOnce = std::max(mostAtOnce.load(), ++running);
            put << name;
            card->wait();
            --running;
            return [&answers, name] { answers.heard << name; };
        };
    };
    DriveQuestion first, second, elsewhere;
    first.ask("card", toTheCard("first 1"));
    ASSERT_TRUE(test::waitUntil([&] { return card->arrived() == 1; }));
    for (const char* name : {"first 2", "first 3"}) first.ask("card", toTheCard(name));
    second.ask("card", toTheCard("second"));
    elsewhere.ask("disk", answers.question("elsewhere"));
    EXPECT_TRUE(elsewhere.hearWithin(5s)) << "the other drive waited for the card";
    letAnswersArrive();
    EXPECT_EQ(card->arrived(), 1) << "a question was put to the card while another was open";
    EXPECT_TRUE(first.isOpen());
    card->open();
    ASSERT_TRUE(test::waitUntil([&] { return !first.isOpen() && !second.isOpen(); }));
    letAnswersArrive();
    EXPECT_EQ(put, (QStringList{"first 1", "first 3", "second"}));
    EXPECT_EQ(mostAtOnce.load(), 1);
    EXPECT_EQ(answers.heard, (QStringList{"elsewhere", "first 3", "second"}));
}

// A question that goes unanswered for the asker's patience is said to be slow, once; one answered before is not.
TEST(DriveQuestion, AQuestionUnansweredForThePatienceIsToldOnce) {
    HeardAnswers answers;
    int told = 0;
    DriveQuestion asker;
    // A patience a loaded machine's disk answers well within; the card's question outlasts any.
    asker.setOnSlow(1s, [&] { ++told; });
    asker.ask("disk", answers.question("at once"));
    letAnswersArrive();
    EXPECT_EQ(told, 0);
    EXPECT_FALSE(asker.isSlow());

    const Drive card = hungDrive();
    asker.ask("card", answers.question("late", card));
    ASSERT_TRUE(test::waitUntil([&] { return told == 1; }, 5000));
    EXPECT_TRUE(asker.isSlow());
    letAnswersArrive();
    EXPECT_EQ(told, 1);
    card->open();
    ASSERT_TRUE(test::waitUntil([&] { return answers.heard.size() == 2; }));
    EXPECT_FALSE(asker.isSlow());
    EXPECT_EQ(told, 1);
}

// A long question whose drive answers a step at a time (a listing, a file each) is never slow while the steps come,
// however long it takes; once they stop for a patience it is, and a step answered after that ends it. The drive
// answers a step between any two looks of the asker (the case runs the event loop only once the step is answered),
// whatever the machine's load.
TEST(DriveQuestion, AQuestionIsSlowOnlyWhileItsDriveAnswersNoStep) {
    std::mutex mutex;
    std::condition_variable changed;
    int answered = 0, let = 0;
    bool done = false;
    const auto takeTurn = [&](int step) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return done || step < let; });
    };
    const auto waitForStep = [&](int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return answered >= count; });
    };
    const auto letStep = [&](int count, bool end = false) {
        std::lock_guard lock(mutex);
        let = count;
        done = done || end;
        changed.notify_all();
    };
    const auto ends = qScopeGuard([&] { letStep(0, true); });
    HeardAnswers answers;
    int told = 0;
    DriveQuestion asker;
    constexpr auto patience = 100ms;
    asker.setOnSlow(patience, [&] { ++told; });
    asker.ask("disk", [&]() -> DriveQuestion::Answer {
        for (int step = 0;; ++step) {
            DriveQuestion::driveAnswered();
            {
                std::lock_guard lock(mutex);
                ++answered;
                changed.notify_all();
            }
            takeTurn(step);
            if (std::lock_guard lock(mutex); done) break;
        }
        return [&answers] { answers.heard << "listed"; };
    });

    QElapsedTimer going;
    going.start();
    int step = 0;
    for (; going.elapsed() < 6 * patience.count(); ++step) {
        ASSERT_TRUE(waitForStep(step + 1));
        test::pumpFor(5);
        ASSERT_FALSE(asker.isSlow()) << "after " << going.elapsed() << " ms";
        letStep(step + 1);
    }
    EXPECT_EQ(told, 0);
    ASSERT_TRUE(waitForStep(step + 1));
    ASSERT_TRUE(test::waitUntil([&] { return told == 1; }, 5000)) << "a drive that answers no step is not slow";
    EXPECT_TRUE(asker.isSlow());
    letStep(step + 1);
    ASSERT_TRUE(test::waitUntil([&] { return told == 2; }, 5000)) << "a step answered is not heard";
    EXPECT_FALSE(asker.isSlow());
    letStep(0, true);
    ASSERT_TRUE(test::waitUntil([&] { return !answers.heard.isEmpty(); }));
    EXPECT_FALSE(asker.isSlow());
    EXPECT_EQ(told, 2);
}

// Questions about several drives each wait for their own: one about two drives that answer is heard while one
// about a card that hangs (and the disk beside it) waits, and a second question about the card's set waits behind
// the first, not beside it.
TEST(DriveQuestion, AQuestionAboutSeveralDrivesWaitsOnlyForItsOwn) {
    const QByteArray table = "25 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                             "40 25 8:17 / /media/card rw - vfat /dev/sdb1 rw\n"
                             "41 25 8:33 / /media/a rw - ext4 /dev/sdc1 rw\n"
                             "42 25 8:49 / /media/b rw - ext4 /dev/sdd1 rw\n";
    const Drive card = hungDrive();
    HeardAnswers answers;
    DriveQuestion roll, again, healthy;
    roll.ask(driveHoldingAll(table, {"/media/card/1.jpg", "/home/u/2.jpg"}), answers.question("roll", card));
    ASSERT_TRUE(test::waitUntil([&] { return card->arrived() == 1; }));
    again.ask(driveHoldingAll(table, {"/home/u/3.jpg", "/media/card/4.jpg"}), answers.question("again", card));
    healthy.ask(driveHoldingAll(table, {"/media/a/1.jpg", "/media/b/2.jpg"}), answers.question("healthy"));
    EXPECT_TRUE(healthy.hearWithin(2s)) << "a question about two drives that answer waited behind the card's";
    letAnswersArrive();
    EXPECT_EQ(card->arrived(), 1) << "two questions about the card were put to it at once";
    card->open();
    ASSERT_TRUE(test::waitUntil([&] { return !roll.isOpen() && !again.isOpen(); }));
    letAnswersArrive();
    EXPECT_EQ(answers.heard, (QStringList{"healthy", "roll", "again"}));
}

// An asker of a lane of its own waits only behind its lane's questions to a drive: a look at the card by another
// asker is put to it while the lane's question hangs there, and the lane's next question waits behind its first.
TEST(DriveQuestion, ALaneWaitsOnlyBehindItsOwnQuestions) {
    const Drive card = hungDrive();
    HeardAnswers answers;
    DriveQuestion walk("adds"), next("adds"), look;
    walk.ask("card", answers.question("walk", card));
    ASSERT_TRUE(test::waitUntil([&] { return card->arrived() == 1; }));
    next.ask("card", answers.question("next"));
    look.ask("card", answers.question("look"));
    EXPECT_TRUE(look.hearWithin(2s)) << "another asker's look waited behind the lane's question";
    letAnswersArrive();
    EXPECT_TRUE(next.isOpen()) << "the lane's next question was put to the card beside its first";
    card->open();
    ASSERT_TRUE(test::waitUntil([&] { return !walk.isOpen() && !next.isOpen(); }));
    letAnswersArrive();
    EXPECT_EQ(answers.heard, (QStringList{"look", "walk", "next"}));
}

// Questions of one lane whose paths lead through links onto another drive, or there and back again, asked one
// after another: each is handed on to the drive its paths lead to, in its lane, and every later question of the
// lane, about either drive, is still put to its drive.
TEST(DriveQuestion, AQuestionHandedOnToAnotherDriveLeavesItsLaneOpen) {
    const LinksToAnotherDrive links;
    ASSERT_TRUE(links.made());
    ASSERT_NE(links.here(), "/proc");
    struct Case {
        const char* name;
        QString path;
        QString drive;  // the one it waits for in the end
    };
    const Case cases[] = {
        {"onto another drive", links.folder.filePath("proc/version"), "/proc"},
        {"there and back", links.folder.filePath("there-and-back/a.jpg"), links.here()},
        {"on its own drive", links.back + "/a.jpg", links.here()},
    };
    HeardAnswers answers;
    QStringList expected;
    for (int round = 1; round <= 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            DriveQuestion asker("adds");
            asker.askAbout({c.path}, answers.question(c.name));
            expected << c.name;
            EXPECT_TRUE(asker.hearWithin(5s)) << "the lane's question was never put to its drive";
            EXPECT_EQ(asker.drive(), c.drive);
        }
    }
    DriveQuestion plain("adds");
    plain.ask(links.here(), answers.question("asked of the drive"));
    expected << "asked of the drive";
    EXPECT_TRUE(plain.hearWithin(5s));
    EXPECT_EQ(answers.heard, expected);
}

// A question handed on to a drive no thread can be had for (the address space too small for another thread's
// stack): it is asked from the thread it waited on, its asker hears its answer, and the lane's next question is put
// to its drive.
TEST(DriveQuestion, AQuestionHandedOnWhereNoThreadCanBeHadIsStillAnswered) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LinksToAnotherDrive links;
    ASSERT_TRUE(links.made());
    // Run in a child of its own (its address space capped), which ends with what it found.
    const auto child = [&] {
        HeardAnswers answers;
        const Drive first = hungDrive();
        DriveQuestion holding("adds"), handed("adds"), next("adds");
        holding.ask(links.here(), answers.question("holding", first));
        if (!test::waitUntil([&] { return first->arrived() == 1; })) std::_Exit(2);
        // Behind it in the lane, followed only once the address space is capped: one that leads onto another
        // drive, and one of this drive.
        handed.askAbout({links.folder.filePath("proc/version")}, answers.question("handed on"));
        next.askAbout({links.back + "/a.jpg"}, answers.question("next"));
        test::limitAddressSpace(std::uint64_t(1) << 20);
        first->open();
        holding.hearWithin(10s);
        const bool heard = handed.hearWithin(10s) && answers.heard.contains("handed on");
        const bool nextHeard = next.hearWithin(10s) && answers.heard == QStringList{"holding", "handed on", "next"};
        test::endChild(!heard ? 3 : !nextHeard ? 4 : 0, links.folder);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}
