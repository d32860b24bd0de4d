#include "platform/DriveQuestion.hpp"

#include "platform/FileSystemIdentity.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/OwnerPost.hpp"
#include "platform/WorkPools.hpp"

#include <QDir>
#include <QHash>
#include <QScopeGuard>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <utility>

namespace morv {

// What the asker shares with the threads asked on: which question counts, its answer once it has come, and the way
// to the asker's thread, closed when the asker goes.
class DriveQuestion::Link {
public:
    // `answersAgain`: run on the asker's thread when a question said slow has its drive answer a step again.
    Link(QObject& receiver, std::function<void()> answersAgain) : owner_(receiver), answersAgain_(std::move(answersAgain)) {}

    // A new question to `drive`, which the earlier ones' answers no longer count against. Returns its number.
    quint64 next(const QString& drive) {
        std::lock_guard lock(mutex_);
        answer_ = {};
        awaiting_ = true;
        saidSlow_ = false;
        steps_ = stepsLooked_ = 0;
        drive_ = drive;
        return ++asked_;
    }
    // Question `number`, its paths followed, now waits for `drive`.
    void movedTo(quint64 number, const QString& drive) {
        std::lock_guard lock(mutex_);
        if (number == asked_) drive_ = drive;
    }
    QString drive() {
        std::lock_guard lock(mutex_);
        return drive_;
    }
    void forget() {
        std::lock_guard lock(mutex_);
        ++asked_;
        answer_ = {};
        awaiting_ = false;
        saidSlow_ = false;
    }
    void close() {
        forget();
        owner_.close();
    }
    // Whether question `number` still counts: its answer is awaited.
    bool counts(quint64 number) {
        std::lock_guard lock(mutex_);
        return awaiting_ && number == asked_;
    }
    bool awaiting() {
        std::lock_guard lock(mutex_);
        return awaiting_;
    }

    // On the thread asked on: the drive answered a step of question `number` (a file of a long listing). One said
    // slow is not any more, and its asker hears so.
    void stepAnswered(const std::shared_ptr<Link>& self, quint64 number) {
        std::lock_guard lock(mutex_);
        if (!awaiting_ || number != asked_) return;
        ++steps_;
        if (!std::exchange(saidSlow_, false)) return;
        owner_.post([self, number] {
            if (self->counts(number)) self->answersAgain_();
        });
    }
    // On the asker's thread, a patience after the question or the last look: whether the drive answered a step
    // meanwhile. Where it answered nothing, the question is slow from now until it does.
    enum class Look { notAwaited, answering, silent };
    Look look() {
        std::lock_guard lock(mutex_);
        if (!awaiting_) return Look::notAwaited;
        if (steps_ != stepsLooked_) {
            stepsLooked_ = steps_;
            return Look::answering;
        }
        saidSlow_ = true;
        return Look::silent;
    }
    bool slow() {
        std::lock_guard lock(mutex_);
        return awaiting_ && saidSlow_;
    }

    // On the thread asked on: the answer of question `number`, kept and posted to the asker if it still counts.
    void answered(const std::shared_ptr<Link>& self, quint64 number, Answer answer) {
        std::lock_guard lock(mutex_);
        if (number != asked_) return;
        answer_ = std::move(answer);
        arrived_.notify_all();
        owner_.post([self] { self->hear(); });
    }

    // On the asker's thread: the answer that came, heard once (here or where it was posted, whichever is first).
    void hear() {
        Answer answer;
        {
            std::lock_guard lock(mutex_);
            if (!answer_) return;
            answer = std::exchange(answer_, {});
            awaiting_ = false;
        }
        answer();
    }
    // Whether the last question's answer has come within `patience`, or none is awaited.
    bool waitFor(std::chrono::milliseconds patience) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, patience, [&] { return answer_ || !awaiting_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    OwnerPost owner_;
    const std::function<void()> answersAgain_;
    quint64 asked_ = 0;
    bool awaiting_ = false;
    bool saidSlow_ = false;
    // The steps the drive answered of the last question, and as many as the asker's last look saw.
    quint64 steps_ = 0;
    quint64 stepsLooked_ = 0;
    Answer answer_;
    QString drive_;
};

namespace {

struct Asked {
    std::shared_ptr<DriveQuestion::Link> link;
    quint64 number = 0;
    DriveQuestion::Question question;
    QString lane;
    QStringList paths{};  // askAbout's, followed on each drive's thread before the question is put to it
    int moves = 0;      // drives it was handed on to: links that lead back and forth end somewhere
};

// The questions waiting for each drive (in each lane) that is being asked one; a drive with none being asked has no
// entry. A drive's thread takes its questions one after another, each asker's last only, and ends when none is left.
std::mutex drivesMutex;
QHash<QString, std::deque<Asked>>& drivesAsked() {
    static auto* asked = new QHash<QString, std::deque<Asked>>;  // never destroyed: its threads may outlive main
    return *asked;
}
// The key of `drive`'s questions in `lane`: no drive's name holds a NUL.
QString queueOf(const QString& drive, const QString& lane) { return lane.isEmpty() ? drive : lane + QChar(u'\0') + drive; }

bool askDrive(const QString& drive, Asked& asked);

// Whether `asked`, its paths followed here, was handed on to the thread of another drive they lead to. Where no
// thread can be had for that drive it is not: it is then asked from here, and its asker still gets its answer.
bool handedOn(const QString& drive, Asked& asked) {
    constexpr int kMostMoves = 8;
    if (asked.paths.isEmpty() || asked.moves >= kMostMoves) return false;
    asked.paths = whereTheyLead(asked.paths);
    const QString to = driveHoldingAll(asked.paths);
    if (to == drive) return false;
    ++asked.moves;
    asked.link->movedTo(asked.number, to);
    return askDrive(to, asked);
}

// The question this thread is putting to its drive, whose steps DriveQuestion::driveAnswered tells of.
thread_local const Asked* beingAsked = nullptr;

// The answer of `asked`, put to the drive from this thread.
DriveQuestion::Answer put(const Asked& asked) {
    beingAsked = &asked;
    const auto done = qScopeGuard([] { beingAsked = nullptr; });
    return asked.question();
}

// The thread of one drive's questions in one lane: it takes them one after another and ends when none is left.
// The queue it serves is the one it was started for, whatever the questions it takes become.
void askOnThisThread(const QString& drive, Asked asked) {
    const QString queue = queueOf(drive, asked.lane);
    for (;;) {
        // A question that no longer counts (asked again, forgotten, its asker gone) isn't put to the drive.
        if (asked.link->counts(asked.number) && !handedOn(drive, asked))
            asked.link->answered(asked.link, asked.number, put(asked));
        std::lock_guard lock(drivesMutex);
        auto it = drivesAsked().find(queue);
        if (it == drivesAsked().end() || it->empty()) {
            if (it != drivesAsked().end()) drivesAsked().erase(it);
            return;
        }
        asked = std::move(it->front());
        it->pop_front();
    }
}

// Puts `asked` to `drive` in its lane, on the lane's thread for the drive, started when the drive is being asked
// nothing there; `asked` is taken. False, and `asked` left as it was, when no thread can be started.
bool askDrive(const QString& drive, Asked& asked) {
    const QString queue = queueOf(drive, asked.lane);
    // Held while the thread starts (no file system is asked meanwhile): nothing joins a queue whose thread may not
    // be had.
    std::lock_guard lock(drivesMutex);
    if (auto it = drivesAsked().find(queue); it != drivesAsked().end()) {
        std::erase_if(*it, [&](const Asked& waiting) { return waiting.link == asked.link; });
        it->push_back(std::move(asked));
        return true;
    }
    auto held = std::make_shared<Asked>(std::move(asked));
    try {
        startDetachedThread([drive, held] { askOnThisThread(drive, std::move(*held)); });
    } catch (const std::system_error&) {
        asked = std::move(*held);
        return false;
    }
    drivesAsked().insert(queue, {});
    return true;
}

} // namespace

QString driveNotAnsweringText(const QString& drive) {
    return localized("它所在的磁盘(%1)没有响应 —— 磁盘响应后会打开", "The drive it is on (%1) isn't answering — it opens once the drive answers",
                     "它所在的磁碟(%1)沒有回應 —— 磁碟回應後會打開", "そのドライブ(%1)が応答しません —— 応答があり次第開きます")
        .arg(QDir::toNativeSeparators(drive));
}

DriveQuestion::DriveQuestion(QString lane)
    : lane_(std::move(lane)), link_(std::make_shared<Link>(receiver_, [this] {
          slowTimer_.start();
          if (slow_) slow_();
      })) {
    slowTimer_.setSingleShot(true);
    QObject::connect(&slowTimer_, &QTimer::timeout, &receiver_, [this] {
        switch (link_->look()) {
        case Link::Look::notAwaited: return;
        // Its drive keeps answering (a long listing): looked at again a patience from now.
        case Link::Look::answering: slowTimer_.start(); return;
        case Link::Look::silent:
            if (slow_) slow_();
            return;
        }
    });
}

void DriveQuestion::driveAnswered() {
    if (const Asked* asked = beingAsked) asked->link->stepAnswered(asked->link, asked->number);
}

DriveQuestion::~DriveQuestion() { link_->close(); }

void DriveQuestion::ask(const QString& drive, Question question) {
    const quint64 number = link_->next(drive);
    if (slow_) slowTimer_.start();
    Asked asked{link_, number, std::move(question), lane_};
    if (!askDrive(drive, asked)) forget();
}

void DriveQuestion::askAbout(const QStringList& paths, Question question) { askAbout(driveHoldingAll(paths), paths, std::move(question)); }

void DriveQuestion::askAbout(const QString& drive, const QStringList& paths, Question question) {
    const quint64 number = link_->next(drive);
    if (slow_) slowTimer_.start();
    Asked asked{link_, number, std::move(question), lane_, paths};
    if (!askDrive(drive, asked)) forget();
}

QString DriveQuestion::drive() const { return link_->drive(); }

void DriveQuestion::forget() {
    link_->forget();
    slowTimer_.stop();
}

bool DriveQuestion::hearWithin(std::chrono::milliseconds patience) {
    if (!link_->waitFor(patience)) return false;
    link_->hear();
    return true;
}

bool DriveQuestion::isOpen() const { return link_->awaiting(); }

void DriveQuestion::setOnSlow(std::chrono::milliseconds patience, std::function<void()> slow) {
    slowTimer_.setInterval(patience);
    slow_ = std::move(slow);
}

bool DriveQuestion::isSlow() const { return link_->slow(); }

} // namespace morv
