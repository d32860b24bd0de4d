#include "platform/DriveQuestion.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace morv {

// What the asker shares with the threads asked on: which question counts, its answer once it has come, and the way
// to the asker's thread, closed when the asker goes.
class DriveQuestion::Link {
public:
    explicit Link(QObject* receiver) : receiver_(receiver) {}

    // A new question, which the earlier ones' answers no longer count against. Returns its number.
    quint64 next() {
        std::lock_guard lock(mutex_);
        answer_ = {};
        awaiting_ = true;
        return ++asked_;
    }
    void forget() {
        std::lock_guard lock(mutex_);
        ++asked_;
        answer_ = {};
        awaiting_ = false;
    }
    void close() {
        forget();
        std::lock_guard lock(mutex_);
        receiver_ = nullptr;
    }

    // On the thread asked on: the answer of question `number`, kept and posted to the asker if it still counts.
    void answered(const std::shared_ptr<Link>& self, quint64 number, Answer answer) {
        std::lock_guard lock(mutex_);
        if (!receiver_ || number != asked_) return;
        answer_ = std::move(answer);
        arrived_.notify_all();
        QMetaObject::invokeMethod(receiver_, [self] { self->hear(); }, Qt::QueuedConnection);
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
    QObject* receiver_;
    quint64 asked_ = 0;
    bool awaiting_ = false;
    Answer answer_;
};

DriveQuestion::DriveQuestion() : link_(std::make_shared<Link>(&receiver_)) {}

DriveQuestion::~DriveQuestion() { link_->close(); }

void DriveQuestion::ask(Question question) {
    const quint64 number = link_->next();
    try {
        std::thread([link = link_, number, question = std::move(question)] {
            link->answered(link, number, question());
        }).detach();
    } catch (const std::system_error&) {
        link_->forget();
    }
}

void DriveQuestion::forget() { link_->forget(); }

bool DriveQuestion::hearWithin(std::chrono::milliseconds patience) {
    if (!link_->waitFor(patience)) return false;
    link_->hear();
    return true;
}

} // namespace morv
