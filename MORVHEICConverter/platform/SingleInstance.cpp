#include "platform/SingleInstance.hpp"

#include "platform/DataFile.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/Paths.hpp"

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

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morv {

namespace {

// A message: its length (4 bytes, big-endian), then the paths in UTF-8, each ended by a NUL. The answer is
// one byte once the paths are taken.
constexpr char kTaken = 'k';
constexpr int kPeerWaitMs = 5000;

bool isPrivateFolder(const QString& folder) {
    struct stat st {};
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool peerIsThisUser(qintptr descriptor) {
    struct ucred peer {};
    socklen_t size = sizeof peer;
    return ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

bool isOurRegularFile(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == ::geteuid(); }

// The paths in as few messages as the size limit allows, none split; at least one message (an empty one only
// asks the running copy to be seen).
std::vector<QByteArray> encodeMessages(const QStringList& paths) {
    std::vector<QByteArray> bodies(1);
    for (const QString& path : paths) {
        const QByteArray bytes = path.toUtf8();
        if (bytes.isEmpty() || bytes.contains('\0') || bytes.size() + 1 > SingleInstance::kMaxMessageBytes) continue;
        if (bodies.back().size() + bytes.size() + 1 > SingleInstance::kMaxMessageBytes) bodies.emplace_back();
        bodies.back() += bytes;
        bodies.back() += '\0';
    }
    std::vector<QByteArray> messages;
    for (const QByteArray& body : bodies) {
        QByteArray message(4, Qt::Uninitialized);
        qToBigEndian(quint32(body.size()), message.data());
        messages.push_back(message + body);
    }
    return messages;
}

// Moves what stands in the lock's place aside when it is not a regular file of ours (a symbolic link, a
// folder), and puts an empty lock file there. Starts doing the same at once take turns on the folder, so
// none of them can move aside the lock file another has just made.
bool replaceStrangeLock(const QString& folder, const QString& lockPath) {
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (folderFd < 0) return false;
    ::flock(folderFd, LOCK_EX);
    const QByteArray path = QFile::encodeName(lockPath);
    struct stat st {};
    bool replaced = true;
    if (::lstat(path.constData(), &st) == 0 && !isOurRegularFile(st)) {
        replaced = !setDataFileAside(lockPath).isEmpty();
        if (replaced) {
            const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd >= 0) ::close(fd);
        }
    }
    ::close(folderFd);
    return replaced;
}

QStringList decodeBody(const QByteArray& body) {
    QStringList paths;
    qsizetype start = 0;
    for (qsizetype i = 0; i < body.size(); ++i) {
        if (body[i] != '\0') continue;
        const QString path = QString::fromUtf8(body.constData() + start, i - start);
        // Only absolute paths: the running copy's working folder is not the one the other start had.
        if (QDir::isAbsolutePath(path)) paths << QDir::cleanPath(path);
        start = i + 1;
    }
    return paths;
}

} // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent) : QObject(parent), folder_(std::move(folder)) {}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
    if (lockFd_ >= 0) ::close(lockFd_);
}

QString SingleInstance::defaultFolder() {
    const QString identifier = QLatin1String(Paths::kAppIdentifier);
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolder(runtime)) return runtime + QLatin1Char('/') + identifier;
    // The temporary folder is everyone's: a folder another user made there first is not ours to trust.
    const QString temporary = Paths::temporary() + QStringLiteral("/%1-%2").arg(identifier).arg(::geteuid());
    ::mkdir(QFile::encodeName(temporary).constData(), 0700);
    if (isPrivateFolder(temporary)) return temporary;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QLatin1Char('/') + identifier;
    QDir().mkpath(cache);
    return cache + QStringLiteral("/instance");
}

QString SingleInstance::notAnsweringText() {
    return localized("MORV HEIC Converter 已在运行,但没有响应 —— 请先关掉它,再重新打开",
                     "MORV HEIC Converter is already running but isn't answering — close it, then open it again",
                     "MORV HEIC Converter 已在執行,但沒有回應 —— 請先關掉它,再重新開啟",
                     "MORV HEIC Converter はすでに起動していますが、応答がありません。終了してから、もう一度開いてください");
}

SingleInstance::Lock SingleInstance::takeLock() {
    const QString lockPath = folder_ + QStringLiteral("/instance.lock");
    const QByteArray path = QFile::encodeName(lockPath);
    for (int attempt = 0;; ++attempt) {
        // No link is followed, and a FIFO put there does not hold the open.
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && isOurRegularFile(st)) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                lockFd_ = fd;
                return Lock::taken;
            }
            const int error = errno;
            ::close(fd);
            return error == EWOULDBLOCK ? Lock::held : Lock::failed;
        }
        if (fd >= 0) ::close(fd);
        if (attempt > 0 || !replaceStrangeLock(folder_, lockPath)) return Lock::failed;
    }
}

bool SingleInstance::listen() {
    const QString name = folder_ + QStringLiteral("/instance.socket");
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
        // A peer that sends too much, or not all of it in time, is dropped; nothing it sent is used.
        auto* deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, socket, [socket] { socket->abort(); });
        deadline->start(kPeerWaitMs);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::errorOccurred, socket, [socket] { socket->deleteLater(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, deadline] {
            if (socket->bytesAvailable() < 4) return;
            uchar header[4];
            socket->peek(reinterpret_cast<char*>(header), 4);
            const qint64 size = qFromBigEndian<quint32>(header);
            if (size > kMaxMessageBytes) {
                socket->abort();
                return;
            }
            if (socket->bytesAvailable() < 4 + size) return;
            socket->read(4);
            const QStringList paths = decodeBody(socket->read(size));
            deadline->stop();
            socket->write(&kTaken, 1);
            socket->flush();
            socket->disconnectFromServer();
            emit pathsReceived(paths);
        });
    }
}

bool SingleInstance::handOver(const std::vector<QByteArray>& messages, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    const auto remaining = [&] { return int(std::max<qint64>(1, deadline.remainingTime())); };
    // One connection a message; a message taken is not sent again on a later attempt.
    for (; sent_ < messages.size(); ++sent_) {
        QLocalSocket socket;
        socket.connectToServer(folder_ + QStringLiteral("/instance.socket"));
        if (!socket.waitForConnected(remaining())) return false;
        const QByteArray& message = messages[sent_];
        if (socket.write(message) != message.size()) return false;
        while (socket.bytesToWrite() > 0)
            if (!socket.waitForBytesWritten(remaining())) return false;
        while (socket.bytesAvailable() < 1)
            if (deadline.hasExpired() || !socket.waitForReadyRead(remaining())) return false;
        char answer = 0;
        if (socket.read(&answer, 1) != 1 || answer != kTaken) return false;
    }
    return true;
}

SingleInstance::Role SingleInstance::start(const QStringList& paths, int timeoutMs) {
    if (!QDir().exists(folder_)) ::mkdir(QFile::encodeName(folder_).constData(), 0700);
    if (!isPrivateFolder(folder_)) return Role::unavailable;
    const std::vector<QByteArray> messages = encodeMessages(paths);
    sent_ = 0;
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        switch (takeLock()) {
        case Lock::taken: return listen() ? Role::primary : Role::unavailable;
        case Lock::failed: return Role::unavailable;
        case Lock::held: break;
        }
        // Held: the running copy takes the paths, unless it is still starting or just ending.
        if (handOver(messages, int(std::min<qint64>(1000, std::max<qint64>(1, deadline.remainingTime()))))) return Role::handedOver;
        // Stopped or hung: running beside it would make two writers of the same files.
        if (deadline.hasExpired()) return Role::notAnswering;
        QThread::msleep(50);
    }
}

} // namespace morv

#include "moc_SingleInstance.cpp"
