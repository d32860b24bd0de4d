#include "platform/DriveQuestion.hpp"

#include "support/Gate.hpp"
#include "support/TestSupport.hpp"

#include <QElapsedTimer>
#include <QStringList>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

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

} // namespace

// A drive that answers at once is heard within the asker's patience; one that doesn't, when it answers, unless a
// question asked later, or forgetting it, has taken its place.
TEST(DriveQuestion, OnlyTheLastQuestionsAnswerIsHeard) {
    HeardAnswers answers;
    DriveQuestion asker;
    EXPECT_TRUE(asker.hearWithin(0ms)) << "nothing is awaited";
    asker.ask(answers.question("at once"));
    EXPECT_TRUE(asker.hearWithin(5s));
    EXPECT_EQ(answers.heard, QStringList{"at once"});

    const Drive late = hungDrive(), stale = hungDrive(), forgotten = hungDrive();
    asker.ask(answers.question("late", late));
    EXPECT_FALSE(asker.hearWithin(50ms));
    late->open();
    ASSERT_TRUE(test::waitUntil([&] { return answers.heard.size() == 2; }));
    EXPECT_EQ(answers.heard.last(), "late");

    asker.ask(answers.question("stale", stale));
    asker.ask(answers.question("last"));
    EXPECT_TRUE(asker.hearWithin(5s));
    asker.ask(answers.question("forgotten", forgotten));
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
    asker->ask(answers.question("after the asker went", drive));
    std::thread answersLater([drive] {
        std::this_thread::sleep_for(2s);
        drive->open();
    });
    QElapsedTimer going;
    going.start();
    asker.reset();
    EXPECT_LT(going.elapsed(), 1000) << "the asker's end waited for its drive";
    answersLater.join();
    letAnswersArrive();
    EXPECT_EQ(answers.heard, QStringList{});
}
