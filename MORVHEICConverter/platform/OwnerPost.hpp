#pragma once
// The way from threads of its own back to an owner's thread, for as long as the owner lives: a call posted runs on
// the receiver's thread, and none is posted once the owner has closed the way as it goes (what was posted before
// goes with the receiver, unrun). Shared with the threads that post; the receiver lives on the owner's thread and
// goes with it.
#include <QObject>

#include <functional>
#include <mutex>
#include <utility>

namespace morv {

class OwnerPost {
public:
    explicit OwnerPost(QObject& receiver) : receiver_(&receiver) {}
    OwnerPost(const OwnerPost&) = delete;
    OwnerPost& operator=(const OwnerPost&) = delete;

    // Has `call` run on the receiver's thread; false, and nothing posted, once closed.
    bool post(std::function<void()> call) {
        std::lock_guard lock(mutex_);
        if (!receiver_) return false;
        QMetaObject::invokeMethod(receiver_, std::move(call), Qt::QueuedConnection);
        return true;
    }
    // The owner goes: nothing more is posted. Returns once no post is under way.
    void close() {
        std::lock_guard lock(mutex_);
        receiver_ = nullptr;
    }

private:
    std::mutex mutex_;
    QObject* receiver_;
};

} // namespace morv
