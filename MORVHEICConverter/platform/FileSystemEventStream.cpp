#include "platform/FileSystemEventStream.hpp"

#include "platform/FolderListing.hpp"
#include "platform/PathCodec.hpp"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <unordered_map>

namespace morv {
namespace {

constexpr uint32_t kEventMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

// Paths in first-seen order without repeats.
struct OrderedPaths {
    QStringList list;
    QSet<QString> seen;
    QSet<QString> written;  // closed after writing
    void add(const QString& p) {
        if (!seen.contains(p)) {
            seen.insert(p);
            list.append(p);
        }
    }
    bool empty() const { return list.isEmpty(); }
    QStringList take() {
        seen.clear();
        written.clear();
        return std::exchange(list, {});
    }
};

} // namespace

struct FileSystemEventStream::State {
    int inotifyFd = -1;
    int wakeFd = -1;
    std::unordered_map<int, QString> folders;  // watch descriptor → folder path
    int rootWatch = -1;
    QString root;
    std::int64_t startedMs = 0;  // before the first folder was watched (this computer's clock)
    int folderLimit = -1;
    bool limitReported = false;
    QStringList undelivered;  // what the thread gathered and did not hand over when it was stopped
    std::optional<MetFolders> met;  // while starting: what each folder listed held
    qsizetype metEntries = 0;

    ~State() {
        if (inotifyFd >= 0) ::close(inotifyFd);
        if (wakeFd >= 0) ::close(wakeFd);
    }

    // Watches `folder` and every folder below it. With `found`, also records every entry met on the way, so that
    // files created before the watch took hold are not missed.
    std::optional<Failure> addTree(const QString& folder, OrderedPaths* found) {
        if (folderLimit >= 0 && int(folders.size()) >= folderLimit) return Failure::watchLimit;
        const int wd = ::inotify_add_watch(inotifyFd, encodePath(folder).constData(), kEventMask);
        if (wd < 0) {
            if (errno == ENOSPC) return Failure::watchLimit;
            return std::nullopt;  // vanished or unreadable meanwhile: nothing to watch there
        }
        folders[wd] = folder;
        // By the names' bytes: a name that isn't UTF-8 is met as it is (PathCodec). In QDir's order, by name.
        QList<std::pair<QString, bool>> entries;
        QList<MetEntry> metHere;
        // What each entry is, as the listing says: a card's driver asked for each by name reads its folder through.
        const int error = listFolderEntries(folder, kMaxFolderEntries, [&](const FolderEntry& entry) {
            entries.append({decodePath(entry.name), entryIsFolder(entry)});
            if (met && ++metEntries > kMaxMetEntries) met.reset();
            if (met) metHere.append({QByteArray(entry.name), entries.last().second});
            return true;
        });
        if (met && error != 0) met.reset();
        if (met) met->insert(folder, std::move(metHere));
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            const int c = a.first.compare(b.first, Qt::CaseInsensitive);
            return c != 0 ? c < 0 : a.first < b.first;
        });
        for (const auto& [name, isFolder] : std::as_const(entries)) {
            const QString path = folder + u'/' + name;
            if (found) found->add(path);
            if (isFolder) {
                if (auto f = addTree(path, found)) return f;
            }
        }
        return std::nullopt;
    }

    // After the system's queue overflowed: a folder made meanwhile was never heard of, and one moved or removed
    // may still be watched at the path it left. Every folder below the root is watched again at its path now
    // (a folder watched already keeps its watch), and what is watched no longer below it is let go. Cut short by
    // the watch limit, nothing is let go: what was watched stays so.
    std::optional<Failure> rewatchTree() {
        std::unordered_map<int, QString> before = std::exchange(folders, {});
        const auto failure = addTree(root, nullptr);
        for (const auto& [wd, path] : before) {
            if (folders.contains(wd)) continue;
            if (failure) folders.emplace(wd, path);
            else ::inotify_rm_watch(inotifyFd, wd);
        }
        return failure;
    }

    void removeTree(const QString& folder) {
        const QString prefix = folder + u'/';
        for (auto it = folders.begin(); it != folders.end();) {
            if (it->second == folder || it->second.startsWith(prefix)) {
                ::inotify_rm_watch(inotifyFd, it->first);
                it = folders.erase(it);
            } else {
                ++it;
            }
        }
    }
};

FileSystemEventStream::FileSystemEventStream(std::chrono::milliseconds latency, QObject* receiver, Handler onEvents,
                                             FailureHandler onFailure, int folderLimit)
    : latency_(latency),
      receiver_(receiver),
      onEvents_(std::move(onEvents)),
      onFailure_(std::move(onFailure)),
      folderLimit_(folderLimit) {}

FileSystemEventStream::~FileSystemEventStream() { stop(); }

std::optional<FileSystemEventStream::Failure> FileSystemEventStream::start(const QString& folder) {
    stop();
    if (!isFolderAt(folder) || ::access(encodePath(folder).constData(), R_OK) != 0) return Failure::notAFolder;
    auto state = std::make_unique<State>();
    state->inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    state->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state->inotifyFd < 0 || state->wakeFd < 0) return Failure::cannotCreate;
    state->folderLimit = folderLimit_;
    const QString root = canonicalPathOf(folder);
    state->root = root;
    state->startedMs = QDateTime::currentMSecsSinceEpoch();
    state->met.emplace();
    if (auto failure = state->addTree(root, nullptr)) return failure;
    met_ = std::exchange(state->met, std::nullopt);
    if (state->folders.empty()) return Failure::notAFolder;
    for (const auto& [wd, path] : state->folders)
        if (path == root) state->rootWatch = wd;
    state_ = std::move(state);
    thread_ = WorkThread([this] { run(); });
    return std::nullopt;
}

QStringList FileSystemEventStream::stop() {
    met_.reset();
    if (!thread_.joinable()) return {};
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(state_->wakeFd, &one, sizeof one);
    thread_.join();
    QStringList undelivered = std::move(state_->undelivered);
    state_.reset();
    return undelivered;
}

void FileSystemEventStream::run() {
    using Clock = std::chrono::steady_clock;
    State& st = *state_;
    OrderedPaths pending;
    std::optional<Clock::time_point> lastDelivery;
    alignas(inotify_event) char buffer[64 * 1024];
    // When the system's queue was last found empty (this computer's clock): what it dropped came after. From before
    // the first folder was watched.
    std::int64_t quietSinceMs = st.startedMs;
    std::optional<std::int64_t> overflowedSinceMs;

    const auto deliver = [&] {
        QSet<QString> written = std::exchange(pending.written, {});
        QMetaObject::invokeMethod(
            receiver_, [handler = onEvents_, written = std::move(written), batch = pending.take()] { handler(batch, written); },
            Qt::QueuedConnection);
        lastDelivery = Clock::now();
    };

    const auto reportLimit = [&] {
        if (st.limitReported) return;
        st.limitReported = true;
        if (onFailure_) {
            QMetaObject::invokeMethod(receiver_, [handler = onFailure_] { handler(Failure::watchLimit); }, Qt::QueuedConnection);
        }
    };

    // Reads every event queued; false once the watched folder itself has gone from its path.
    const auto readEvents = [&] {
        for (;;) {
            // Asked before the read: an event queued after a read that finds the queue empty comes later.
            const std::int64_t beforeMs = QDateTime::currentMSecsSinceEpoch();
            const ssize_t len = ::read(st.inotifyFd, buffer, sizeof buffer);
            if (len <= 0) {
                quietSinceMs = beforeMs;
                return true;
            }
            for (ssize_t off = 0; off < len;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buffer + off);
                off += ssize_t(sizeof(inotify_event) + ev->len);
                if (ev->mask & IN_Q_OVERFLOW) {
                    // What came before it is read on; what was dropped is looked for once the queue is read.
                    if (!overflowedSinceMs) overflowedSinceMs = quietSinceMs;
                    continue;
                }
                // The folder itself is gone from its path: a moved folder keeps its watch, but what lies at the
                // path now is no longer watched.
                constexpr uint32_t kRootGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;
                if (ev->wd == st.rootWatch && (ev->mask & kRootGone)) return false;
                const auto folder = st.folders.find(ev->wd);
                if (folder == st.folders.end()) continue;
                if (ev->mask & IN_IGNORED) {
                    st.folders.erase(folder);
                    continue;
                }
                if (ev->len == 0 || ev->name[0] == '\0') continue;  // an event about the folder itself
                const QString path = folder->second + u'/' + decodePath(ev->name);
                pending.add(path);
                if (ev->mask & IN_CLOSE_WRITE) pending.written.insert(path);
                if (!(ev->mask & IN_ISDIR)) continue;
                if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
                    if (st.addTree(path, &pending) == Failure::watchLimit) reportLimit();
                } else if (ev->mask & IN_MOVED_FROM) {
                    st.removeTree(path);
                }
            }
        }
    };

    for (;;) {
        int timeoutMs = -1;
        if (!pending.empty() && lastDelivery) {
            const auto due = *lastDelivery + latency_;
            timeoutMs = int(std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count() + 1));
        }
        pollfd fds[2] = {{st.inotifyFd, POLLIN, 0}, {st.wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeoutMs);
        if (ready < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) {
            // Stopped, perhaps because the folder was found gone first: what was named until then is the
            // stopper's to know, its files may have gone with the folder.
            readEvents();
            st.undelivered = pending.take();
            return;
        }
        if (fds[0].revents & POLLIN) {
            if (beforeReading_) beforeReading_();
            if (!readEvents()) {
                // The stream ends and says so, after handing over what it gathered.
                if (!pending.empty()) deliver();
                if (onFailure_) {
                    QMetaObject::invokeMethod(
                        receiver_, [handler = onFailure_] { handler(Failure::folderGone); }, Qt::QueuedConnection);
                }
                return;
            }
        }
        if (overflowedSinceMs) {
            qWarning("file-system event stream: kernel event queue overflowed; looking for what changed unheard");
            // Watched again before the look is asked for: what changes in a folder made meanwhile is heard from
            // here on, what changed there before is in the look.
            if (st.rewatchTree() == Failure::watchLimit) reportLimit();
            // Handed over first: the look judges against what was heard.
            if (!pending.empty()) deliver();
            if (onOverflow_) {
                QMetaObject::invokeMethod(
                    receiver_, [handler = onOverflow_, since = *overflowedSinceMs] { handler(since); }, Qt::QueuedConnection);
            }
            overflowedSinceMs.reset();
        }
        if (!pending.empty() && (!lastDelivery || Clock::now() - *lastDelivery >= latency_)) deliver();
    }
}

} // namespace morv
