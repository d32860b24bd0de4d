#pragma once
// A question for a drive that may not answer (a card whose reader hangs, a share whose server is gone), asked on a
// thread of its own so that the asker's thread waits for it no longer than it chooses to. The answer is heard on
// the asker's thread; only the last question's counts. Neither the asker nor its going waits for the drive, and the
// program's end only within its bound (the threads start through WorkPools): a thread still waiting when its
// question no longer counts is left to end when it can.
// A drive is asked one question at a time, whoever asks: one asked while another is open to that drive waits for
// it, on that drive's one thread, so that clicks while a drive hangs leave one thread waiting on it, not one each.
// A question about several drives waits only behind questions about the same ones. An asker may keep to a lane of
// its own: its questions then wait behind its lane's questions to the same drives only, on a thread of the lane.
// Created, used and destroyed on one thread (with an event loop), which hears the answers.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace morv {

// How long an asker waits for a drive before the user is told that it isn't answering.
inline constexpr std::chrono::milliseconds kDriveNotAnswering{1000};
// "The drive it is on (<drive>) isn't answering", in the interface language.
QString driveNotAnsweringText(const QString& drive);

class DriveQuestion {
public:
    // What the question found, applied on the asker's thread.
    using Answer = std::function<void()>;
    // Runs on the drive's thread, where it may wait for the drive.
    using Question = std::function<Answer()>;

    // `lane`: work that may take long whatever the drive (a folder walked for an add) keeps to a lane of its own,
    // so that it holds no other asker's look at the same drive. Empty: the lane every other asker shares.
    explicit DriveQuestion(QString lane = {});
    ~DriveQuestion();
    DriveQuestion(const DriveQuestion&) = delete;
    DriveQuestion& operator=(const DriveQuestion&) = delete;

    // Asks `question` of `drive` (driveHolding, or driveHoldingAll for several). Its answer is heard once it comes,
    // unless another question is asked, or the last one forgotten, before that. Where no thread can be started the
    // question is not open when this returns (isOpen): it goes unanswered, and the asker knows it at once.
    void ask(const QString& drive, Question question);
    // Asks `question` about the files at `paths` (absolute, cleaned) of the drives they lead to: a path through a
    // symbolic link is followed on the thread of the drive the link is on (whereTheyLead), and the question then
    // waits for the drive it leads to, not behind the questions about the link's, in its asker's lane however often
    // it is handed on. Where no thread can be had for the drive it leads to, it is asked from the thread it is on:
    // once it is open, its answer comes.
    void askAbout(const QStringList& paths, Question question);
    // The same where the asker knows already the drive that holds them (driveHoldingAll), read off its thread.
    void askAbout(const QString& drive, const QStringList& paths, Question question);
    // The last question's answer, still to come, is not heard.
    void forget();
    // Waits up to `patience` for the last question's answer and has it heard now. False when it didn't come in
    // that time: it is heard when it comes. True at once when no answer is awaited.
    bool hearWithin(std::chrono::milliseconds patience);
    // Whether the last question's answer is still awaited.
    bool isOpen() const;
    // The drive the last question waits for (once a link in its paths was followed, the one it leads to).
    QString drive() const;
    // `slow` is told, on the asker's thread, when isSlow() changes while the last question still counts: once a
    // patience has passed without its answer in which its drive answered no step of it (driveAnswered; looked at a
    // patience apart), and again when its drive answers a step after that. A question that tells of no steps is
    // told once, `patience` after it was asked.
    void setOnSlow(std::chrono::milliseconds patience, std::function<void()> slow);
    // Whether the last question is slow: awaited still, its drive answered nothing of it for a patience.
    bool isSlow() const;
    // On a drive's thread, from inside a question: its drive has answered a step of it (a file of a long listing
    // read). A question whose drive keeps answering is not slow, however long it takes. Does nothing elsewhere.
    static void driveAnswered();

    class Link;

private:
    QString lane_;
    std::shared_ptr<Link> link_;  // shared with the threads asked on, which reach the asker only through it
    QObject receiver_;            // on the asker's thread; the answers are posted to it
    QTimer slowTimer_;
    std::function<void()> slow_;
};

} // namespace morv
