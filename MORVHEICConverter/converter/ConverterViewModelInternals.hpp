#pragma once
// Working state of the converter view model shared by its source files; not part of its interface.
#include "converter/ConverterViewModel.hpp"

#include <mutex>

namespace morv {

// One conversion run: the entries that were pending when it started, in queue order, named by id so that a
// removal during the run cannot shift them.
struct ConverterViewModel::Run {
    QList<QUuid> entries;
    qsizetype next = 0;
    qsizetype fileCount = 0;
    int lanes = 0;
    bool cancelled = false;
    ConversionJob settings;  // the run settings; the URLs are filled per file
};

struct ConverterViewModel::Handout {
    QUuid id;
    QString outputKey;
    ConversionJob job;
};

// Suspends a lane until wakeLanes() resumes it, from the event loop rather than from inside the waker.
struct ConverterViewModel::LaneWait {
    ConverterViewModel* owner;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { owner->laneWaiters_.append(handle); }
    void await_resume() const noexcept {}
};

// The outputs this converter writes (by resolved path), read by the watched folder's filter on its thread.
class ConverterViewModel::OwnOutputs {
public:
    void insert(const QString& key) {
        std::lock_guard lock(mutex_);
        keys_.insert(key);
    }
    bool contains(const QString& key) const {
        std::lock_guard lock(mutex_);
        return keys_.contains(key);
    }

private:
    mutable std::mutex mutex_;
    QSet<QString> keys_;
};

// A path as one key for outputs in flight: links resolved, cleaned, letter case ignored (the writer's own
// clash test ignores case, so two outputs that differ only in case are kept apart too).
QString outputPathKey(const QString& path);

} // namespace morv
