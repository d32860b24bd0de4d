#pragma once
// A question for a drive that may not answer (a card whose reader hangs, a share whose server is gone), asked on a
// thread of its own so that the asker's thread waits for it no longer than it chooses to. The answer is heard on
// the asker's thread; only the last question's counts. Neither the asker, nor its going, nor the program's end
// waits for the drive: a thread still waiting when its question no longer counts is left to end when it can.
// Created, used and destroyed on one thread (with an event loop), which hears the answers.
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace morv {

class DriveQuestion {
public:
    // What the question found, applied on the asker's thread.
    using Answer = std::function<void()>;
    // Runs on a thread of its own, where it may wait for the drive.
    using Question = std::function<Answer()>;

    DriveQuestion();
    ~DriveQuestion();
    DriveQuestion(const DriveQuestion&) = delete;
    DriveQuestion& operator=(const DriveQuestion&) = delete;

    // Asks `question`. Its answer is heard once it comes, unless another question is asked, or the last one
    // forgotten, before that. Where no thread can be started the question goes unanswered.
    void ask(Question question);
    // The last question's answer, still to come, is not heard.
    void forget();
    // Waits up to `patience` for the last question's answer and has it heard now. False when it didn't come in
    // that time: it is heard when it comes. True at once when no answer is awaited.
    bool hearWithin(std::chrono::milliseconds patience);

    class Link;

private:
    std::shared_ptr<Link> link_;  // shared with the threads asked on, which reach the asker only through it
    QObject receiver_;            // on the asker's thread; the answers are posted to it
};

} // namespace morv
