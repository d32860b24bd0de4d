#include "platform/SingleInstance.hpp"

#include "platform/ByteCountFormatter.hpp"
#include "platform/DataFile.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/PathCodec.hpp"
#include "platform/Paths.hpp"
#include "platform/QuitClock.hpp"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <memory>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morv {

namespace {

// A message: a header (4 bytes, big-endian) of its length, with the top bit set when more messages of the same
// hand-over follow, then the paths by their bytes (PathCodec), each ended by a NUL. The answer is one byte once a message is taken,
// or once the message that goes over a hand-over's limits is read: then the hand-over is refused. The running
// copy uses a hand-over's paths only once its last message is in, so its work on them never falls between two
// messages of one hand-over. Once its quit is asked it takes nothing more: it says it is ending and closes the
// connection, and the start, which had nothing taken, tries again until the lock is let go.
constexpr char kTaken = 'k';
constexpr char kRefused = 'r';
constexpr char kEnding = 'e';
constexpr quint32 kMoreFollows = 0x80000000u;
constexpr int kPeerWaitMs = 5000;
// How often a start waiting for the running copy's answer tries the lock: an ending copy lets it go while a process
// that lingers on a drive may keep the copy's socket open, unanswered.
constexpr int kLockLookMs = 100;
// The bytes of a hand-over read and taken apart in one go: a few milliseconds of work, then the window's other
// events have their turn. A peer's bytes are held in memory at most this much ahead of that work.
constexpr qint64 kSliceBytes = 8 * 1024;
// No longer path names a file (PATH_MAX): one is counted and left out without being taken apart.
constexpr qsizetype kMaxPathBytes = 4096;

bool isPrivateFolder(const QString& folder) {
    struct stat st {};
    return ::lstat(encodePath(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

bool peerIsThisUser(qintptr descriptor) {
    struct ucred peer {};
    socklen_t size = sizeof peer;
    return ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// A file with a second name is someone's file too (a hard link to it): never ours to lock or to change.
bool isOurRegularFile(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1; }

// Whether `name` in the folder `dirFd` is a regular file of this user's that a process holds locked: a running
// copy's lock that was given a second name since (a backup made of hard links) is its lock still, never set aside.
bool lockedByAnother(int dirFd, const char* name) {
    struct stat seen {}, opened {};
    if (::fstatat(dirFd, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) || seen.st_uid != ::geteuid()) return false;
    const int fd = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    const bool held = ::fstat(fd, &opened) == 0 && opened.st_dev == seen.st_dev && opened.st_ino == seen.st_ino &&
                      ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// The paths in as few messages as the size limit allows, none split; at least one message (an empty one only
// asks the running copy to be seen).
std::vector<QByteArray> encodeMessages(const QStringList& paths) {
    std::vector<QByteArray> bodies(1);
    for (const QString& path : paths) {
        const QByteArray bytes = encodePath(path);
        if (bytes.isEmpty() || bytes.contains('\0') || bytes.size() + 1 > SingleInstance::kMaxMessageBytes) continue;
        if (bodies.back().size() + bytes.size() + 1 > SingleInstance::kMaxMessageBytes) bodies.emplace_back();
        bodies.back() += bytes;
        bodies.back() += '\0';
    }
    std::vector<QByteArray> messages;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        QByteArray message(4, Qt::Uninitialized);
        qToBigEndian(quint32(bodies[i].size()) | (i + 1 < bodies.size() ? kMoreFollows : 0u), message.data());
        messages.push_back(message + bodies[i]);
    }
    return messages;
}

// Whether the messages carry more paths than one hand-over may: what the running copy counts, every path ended by
// a NUL.
bool overPathLimit(const std::vector<QByteArray>& messages) {
    qint64 paths = 0;
    for (const QByteArray& message : messages) paths += message.sliced(4).count('\0');
    return paths > SingleInstance::kMaxHandOverPaths;
}

enum class Entry { ours, strange, missing };

// What stands at `name` in the folder `dirFd`, reached without following a link and without opening it: this
// user's regular file of one name or folder (`type`), something else, or nothing. One of this user's is made
// private again (`mode`) when others have any access to it or this user lacks the access in `needed`; a file
// system that keeps modes of its own refuses, and the caller judges what it finds.
Entry claim(int dirFd, const QByteArray& name, mode_t type, mode_t needed, mode_t mode) {
    const int fd = ::openat(dirFd, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? Entry::missing : Entry::strange;
    struct stat st {};
    Entry entry = Entry::strange;
    if (::fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == type && st.st_uid == ::geteuid() && (type != S_IFREG || st.st_nlink == 1)) {
        entry = Entry::ours;
        // A descriptor opened with O_PATH takes no fchmod: its /proc name reaches the same inode, never a link.
        if ((st.st_mode & 077) != 0 || (st.st_mode & needed) != needed)
            ::chmod(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), mode);
    }
    ::close(fd);
    return entry;
}

// Moves what stands at `name` in `folder` aside when it is not this user's (another user's, a symbolic link, a
// FIFO, a hard link), and puts an empty one of ours there: a file or a folder, as `type` says. Starts doing the
// same at once take turns on the folder, so none of them can move aside what another has just made; a folder
// others keep locked is given up after a while.
bool replaceStrange(const QString& folder, const QByteArray& name, mode_t type) {
    const int folderFd = ::open(encodePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (folderFd < 0) return false;
    const QDeadlineTimer patience(2000);
    while (::flock(folderFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK || patience.hasExpired()) {
            ::close(folderFd);
            return false;
        }
        QThread::msleep(10);
    }
    const mode_t mode = type == S_IFDIR ? 0700 : 0600;
    bool replaced = true;
    if (claim(folderFd, name, type, 0, mode) == Entry::strange) {
        replaced = !setDataFileAside(folder + QLatin1Char('/') + decodePath(name)).isEmpty();
        if (replaced && type == S_IFDIR) ::mkdirat(folderFd, name.constData(), mode);
        if (replaced && type == S_IFREG) {
            const int fd = ::openat(folderFd, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
            if (fd >= 0) ::close(fd);
        }
    }
    ::close(folderFd);
    return replaced;
}

// The folder opened, when it is this user's and others can't write in it: made when missing, made private again,
// or set aside and made afresh when it is not this user's folder. -1 when none can be had.
int openPrivateFolder(const QString& folder) {
    const QByteArray path = encodePath(folder), name = encodePath(fileNameOf(folder));
    for (int attempt = 0; attempt < 3; ++attempt) {
        switch (claim(AT_FDCWD, path, S_IFDIR, 0700, 0700)) {
        case Entry::missing: ::mkdir(path.constData(), 0700); continue;
        case Entry::strange:
            if (!replaceStrange(folderOf(folder), name, S_IFDIR)) return -1;
            continue;
        case Entry::ours: break;
        }
        // Opened once and checked as opened: the lock and the socket are reached through this descriptor.
        const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0) return fd;
        if (fd >= 0) ::close(fd);
    }
    return -1;
}

} // namespace

// One peer's hand-over as it comes in, taken apart a slice at a time: the paths so far, never more than the
// limits allow.
struct SingleInstance::Incoming {
    QStringList paths;
    qint64 entries = 0, bytes = 0;
    qint64 bodyLeft = -1;  // of the message being read; -1 before its header
    bool last = false;     // the message being read ends the hand-over
    bool refused = false;  // over a limit: the rest of the message is read and dropped, then the answer is no
    bool done = false;
    bool continuing = false;  // a slice is due after the window's other events
    QByteArray partial;       // the start of a path whose end is still to come
    bool tooLong = false;     // that path is longer than any file's
    QTimer* deadline = nullptr;

    void refuse() {
        refused = true;
        paths = {};
        partial = {};
    }
    void take(const char* data, qint64 size) {
        for (qint64 start = 0; start < size && !refused;) {
            const char* end = static_cast<const char*>(std::memchr(data + start, '\0', size_t(size - start)));
            const qint64 stop = end ? end - data : size;
            if (partial.size() + (stop - start) <= kMaxPathBytes) partial.append(data + start, stop - start);
            else tooLong = true;
            if (!end) return;
            start = stop + 1;
            if (++entries > SingleInstance::kMaxHandOverPaths) return refuse();
            // Only absolute paths: the running copy's working folder is not the one the other start had.
            if (!tooLong && partial.startsWith('/')) paths << QDir::cleanPath(decodePath(partial));
            partial.clear();
            tooLong = false;
        }
    }
};

SingleInstance::SingleInstance(QString folder, QObject* parent) : QObject(parent), folder_(std::move(folder)) {}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::stopServing() {
    // The peers it accepted are its children: their connections break, and their starts try again.
    delete std::exchange(server_, nullptr);
}

void SingleInstance::release() {
    // The server removes its socket through the folder's descriptor: closed after it.
    stopServing();
    releaseLock();
    if (folderFd_ >= 0) ::close(std::exchange(folderFd_, -1));
}

void SingleInstance::releaseLock() {
    if (const int fd = lockFd_.exchange(-1); fd >= 0) ::close(fd);
}

QString SingleInstance::defaultFolder() { return folderFor(Paths::applicationSupport()); }

QString SingleInstance::folderFor(const QString& dataFolder) {
    const QString identifier = QLatin1String(Paths::kAppIdentifier);
    if (!dataFolder.isEmpty()) {
        const QString parent = dataFolder + QLatin1Char('/') + identifier;
        makeFolders(parent);
        return parent + QStringLiteral("/instance");
    }
    // The temporary folder is everyone's: a folder another user made there first is not ours to trust.
    const QString temporary = Paths::temporary() + QStringLiteral("/%1-%2").arg(identifier).arg(::geteuid());
    ::mkdir(encodePath(temporary).constData(), 0700);
    if (isPrivateFolder(temporary)) return temporary;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QLatin1Char('/') + identifier;
    makeFolders(cache);
    return cache + QStringLiteral("/instance");
}

QString SingleInstance::notAnsweringText() {
    return localized("MORV HEIC Converter 已在运行,但没有响应 —— 请先关掉它,再重新打开",
                     "MORV HEIC Converter is already running but isn't answering — close it, then open it again",
                     "MORV HEIC Converter 已在執行,但沒有回應 —— 請先關掉它,再重新開啟",
                     "MORV HEIC Converter はすでに起動していますが、応答がありません。終了してから、もう一度開いてください");
}

QString SingleInstance::refusedText(Limit limit) {
    if (limit == Limit::bytes)
        return localized(QStringLiteral("MORV HEIC Converter 已在运行,但一次最多只能接收 %1 的文件和文件夹路径 —— 请分几次打开"),
                         QStringLiteral("MORV HEIC Converter is already running but takes at most %1 of file and folder paths at once — open them a few at a time"),
                         QStringLiteral("MORV HEIC Converter 已在執行,但一次最多只能接收 %1 的檔案和資料夾路徑 —— 請分幾次開啟"),
                         QStringLiteral("MORV HEIC Converter はすでに起動していますが、一度に受け取れるファイルとフォルダのパスは %1 までです。何回かに分けて開いてください"))
            .arg(ByteCountFormatter::fileString(kMaxHandOverBytes));
    return localized(QStringLiteral("MORV HEIC Converter 已在运行,但一次最多只能接收 %L1 个文件和文件夹 —— 请分几次打开"),
                     QStringLiteral("MORV HEIC Converter is already running but takes at most %L1 files and folders at once — open them a few at a time"),
                     QStringLiteral("MORV HEIC Converter 已在執行,但一次最多只能接收 %L1 個檔案和資料夾 —— 請分幾次開啟"),
                     QStringLiteral("MORV HEIC Converter はすでに起動していますが、一度に受け取れるファイルとフォルダは %L1 個までです。何回かに分けて開いてください"))
        .arg(kMaxHandOverPaths);
}

QString SingleInstance::runtimeFolderFor(const QString& folder) {
    const QString identifier = QLatin1String(Paths::kAppIdentifier);
    // Cleaned first: a trailing slash would have lstat follow a link. Only a leading slash makes it absolute.
    QString runtime = QDir::cleanPath(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    if (!runtime.startsWith(QLatin1Char('/')) || !isPrivateFolder(runtime)) {
        // Without it (su, cron, ssh) logind's folder of this user is still where a session's copy put its lock.
        runtime = QStringLiteral("/run/user/%1").arg(::geteuid());
        if (!isPrivateFolder(runtime)) {
            // A fixed place, not TMPDIR's: starts under different environments meet there. /tmp is everyone's,
            // so a folder another user made first is never used.
            runtime = QStringLiteral("/tmp/%1-runtime-%2").arg(identifier).arg(::geteuid());
            ::mkdir(encodePath(runtime).constData(), 0700);
            if (!isPrivateFolder(runtime)) return {};
        }
    }
    const QByteArray hash = QCryptographicHash::hash(encodePath(resolvedPath(folder)), QCryptographicHash::Sha256).toHex().left(32);
    return pathInFolder(runtime, identifier + QLatin1Char('-') + QString::fromLatin1(hash));
}

QString SingleInstance::rendezvous() const { return QStringLiteral("/proc/self/fd/%1/instance.socket").arg(folderFd_); }

void SingleInstance::setAsideStrangeSocket() const {
    struct stat st {};
    if (::fstatat(folderFd_, "instance.socket", &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid()) return;
    setDataFileAside(rendezvous());
}

SingleInstance::Lock SingleInstance::takeLock() {
    for (int attempt = 0;; ++attempt) {
        // A lock of ours this user can't even read is made 0600 again; one this user may only read is left so.
        const Entry entry = claim(folderFd_, "instance.lock", S_IFREG, 0400, 0600);
        // No link is followed, and a FIFO put there does not hold the open.
        int fd = entry == Entry::strange ? -1 : ::openat(folderFd_, "instance.lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        // A lock file this user may only read (mode 0400) locks all the same: flock needs no write access.
        if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::openat(folderFd_, "instance.lock", O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && isOurRegularFile(st)) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                lockFd_ = fd;
                return Lock::taken;
            }
            const int error = errno;
            ::close(fd);
            return error == EWOULDBLOCK ? Lock::held : error == ENOLCK ? Lock::unsupported : Lock::failed;
        }
        if (fd >= 0) ::close(fd);
        if (lockedByAnother(folderFd_, "instance.lock")) return Lock::held;
        if (attempt > 0 || !replaceStrange(folder_, "instance.lock", S_IFREG)) return Lock::failed;
    }
}

bool SingleInstance::listen() {
    const QString name = rendezvous();
    setAsideStrangeSocket();
    // Under the lock, a socket file left there is a dead copy's.
    QLocalServer::removeServer(name);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name)) {
        delete server_;
        server_ = nullptr;
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::serve);
    return true;
}

void SingleInstance::serve() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (!peerIsThisUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // What an ending copy took would end with it, and the start that handed it over would end with no window.
        if (QuitClock::askedAt()) {
            socket->write(&kEnding, 1);
            socket->flush();
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A peer that sends too much, or stays silent before its last message is in, is dropped; nothing it sent
        // is used.
        auto* deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, socket, [socket] { socket->abort(); });
        deadline->start(kPeerWaitMs);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::errorOccurred, socket, [socket] { socket->deleteLater(); });
        // What the peer sends waits in the kernel until a slice takes it, not in this copy's memory.
        socket->setReadBufferSize(kSliceBytes);
        auto incoming = std::make_shared<Incoming>();
        incoming->deadline = deadline;
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, incoming] { readSlice(socket, incoming); });
    }
}

void SingleInstance::readSlice(QLocalSocket* socket, const std::shared_ptr<Incoming>& incoming) {
    Incoming& in = *incoming;
    const auto answer = [&](char byte) {
        socket->write(&byte, 1);
        socket->flush();
    };
    const auto end = [&] {
        in.done = true;
        in.deadline->stop();
        socket->disconnectFromServer();
    };
    // The quit asked since the peer was accepted (on any thread: a signal's too): nothing more of its hand-over is
    // read or taken.
    const auto ending = [&] {
        if (!QuitClock::askedAt()) return false;
        in.paths = {};
        answer(kEnding);
        end();
        return true;
    };
    in.continuing = false;
    if (in.done || ending()) return;
    // The peer's silence counts from what was last read of it.
    in.deadline->start(kPeerWaitMs);
    qint64 budget = kSliceBytes;
    while (!in.done) {
        if (in.bodyLeft < 0) {
            if (socket->bytesAvailable() < 4) return;
            uchar header[4];
            socket->read(reinterpret_cast<char*>(header), 4);
            const quint32 word = qFromBigEndian<quint32>(header);
            in.bodyLeft = word & ~kMoreFollows;
            in.last = !(word & kMoreFollows);
            if (in.bodyLeft > kMaxMessageBytes) {
                in.done = true;
                socket->abort();
                return;
            }
            in.bytes += in.bodyLeft;
            if (in.bytes > kMaxHandOverBytes) in.refuse();
        }
        if (in.bodyLeft > 0) {
            if (budget == 0) break;
            char buffer[kSliceBytes];
            const qint64 got = socket->read(buffer, std::min({in.bodyLeft, budget, qint64(sizeof buffer)}));
            if (got <= 0) return;
            in.bodyLeft -= got;
            budget -= got;
            if (!in.refused) in.take(buffer, got);
            continue;
        }
        // The message is in; an unended last path is left out.
        in.bodyLeft = -1;
        in.partial.clear();
        in.tooLong = false;
        if (in.refused) {
            answer(kRefused);
            return end();
        }
        // Looked at again as the message is taken: the quit may have been asked while this slice read.
        if (ending()) return;
        answer(kTaken);
        if (!in.last) continue;
        end();
        emit pathsReceived(std::exchange(in.paths, {}));
        return;
    }
    // More is waiting than one slice takes: the rest after the window's other events, which no new bytes need.
    if (!in.done && !in.continuing && socket->bytesAvailable() > 0) {
        in.continuing = true;
        QTimer::singleShot(0, socket, [this, socket, incoming] { readSlice(socket, incoming); });
    }
}

SingleInstance::HandOver SingleInstance::handOver(const std::vector<QByteArray>& messages, QDeadlineTimer& silence, int silenceMs) {
    const auto remaining = [&] { return int(std::clamp<qint64>(silence.remainingTime(), 1, silenceMs)); };
    const auto step = [&] { return std::min(remaining(), kLockLookMs); };
    // A wait of one step that ended without news: the connection broke, or the copy went silent for too long
    // (failed), or it let its lock go (lockTaken), or it is still to be waited for (nothing).
    const auto noNews = [&](const QLocalSocket& socket) -> std::optional<HandOver> {
        if (socket.state() != QLocalSocket::ConnectedState) return HandOver::failed;
        if (takeLock() == Lock::taken) return HandOver::lockTaken;
        if (silence.hasExpired()) return HandOver::failed;
        return std::nullopt;
    };
    QLocalSocket socket;
    socket.connectToServer(rendezvous());
    // Only the running copy's socket is there: anything else refuses the connection, and the start tries again.
    if (!socket.waitForConnected(std::min(1000, remaining())) || !peerIsThisUser(socket.socketDescriptor())) return HandOver::failed;
    for (const QByteArray& message : messages) {
        if (socket.write(message) != message.size()) return HandOver::failed;
        // What the running copy reads and takes is a sign of life: only its silence counts.
        while (socket.bytesToWrite() > 0) {
            if (!socket.waitForBytesWritten(step())) {
                if (const auto ended = noNews(socket)) return *ended;
                continue;
            }
            silence.setRemainingTime(silenceMs);
        }
        while (socket.bytesAvailable() < 1) {
            if (silence.hasExpired()) return HandOver::failed;
            if (socket.waitForReadyRead(step())) continue;
            if (const auto ended = noNews(socket)) return *ended;
        }
        char answer = 0;
        if (socket.read(&answer, 1) != 1) return HandOver::failed;
        if (answer == kRefused) return HandOver::refused;
        if (answer != kTaken) return HandOver::failed;
        silence.setRemainingTime(silenceMs);
    }
    return HandOver::taken;
}

bool SingleInstance::useRuntimeFolder() {
    const QString runtime = inRuntimeFolder_ ? QString() : runtimeFolderFor(folder_);
    if (runtime.isEmpty()) return false;
    inRuntimeFolder_ = true;
    if (folderFd_ >= 0) ::close(folderFd_);
    folder_ = runtime;
    folderFd_ = openPrivateFolder(folder_);
    return folderFd_ >= 0;
}

SingleInstance::Role SingleInstance::start(const QStringList& paths, int timeoutMs) {
    folderFd_ = openPrivateFolder(folder_);
    // Every start of this user meets the same obstacle there, so all of them meet in the runtime folder instead.
    if (folderFd_ < 0 && !useRuntimeFolder()) return Role::unavailable;
    const std::vector<QByteArray> messages = encodeMessages(paths);
    QDeadlineTimer silence(timeoutMs);
    for (;;) {
        switch (takeLock()) {
        case Lock::taken: return listen() ? Role::primary : Role::unavailable;
        case Lock::failed: return Role::unavailable;
        case Lock::unsupported:
            if (!useRuntimeFolder()) return Role::unavailable;
            continue;
        case Lock::held: break;
        }
        // Held: the running copy takes the paths, unless it is still starting or just ending. A connection that
        // broke is started again from the first message: the running copy used none of it.
        switch (handOver(messages, silence, timeoutMs)) {
        case HandOver::taken: return Role::handedOver;
        case HandOver::lockTaken: return listen() ? Role::primary : Role::unavailable;
        case HandOver::refused:
            refusedLimit_ = overPathLimit(messages) ? Limit::paths : Limit::bytes;
            return Role::refused;
        case HandOver::failed: break;
        }
        // Stopped or hung: running beside it would make two writers of the same files.
        if (silence.hasExpired()) return Role::notAnswering;
        QThread::msleep(50);
    }
}

} // namespace morv

#include "moc_SingleInstance.cpp"
