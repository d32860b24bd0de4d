#include "platform/SingleInstance.hpp"

#include "platform/Paths.hpp"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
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

QByteArray encodeMessage(const QStringList& paths) {
    QByteArray body;
    for (const QString& path : paths) {
        const QByteArray bytes = path.toUtf8();
        if (bytes.isEmpty() || bytes.contains('\0')) continue;
        body += bytes;
        body += '\0';
    }
    QByteArray message(4, Qt::Uninitialized);
    qToBigEndian(quint32(body.size()), message.data());
    return message + body;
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
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolder(runtime)) return runtime + QLatin1Char('/') + QLatin1String(Paths::kAppIdentifier);
    return Paths::temporary() + QStringLiteral("/%1-%2").arg(QLatin1String(Paths::kAppIdentifier)).arg(::geteuid());
}

bool SingleInstance::takeLock() {
    const QByteArray path = QFile::encodeName(folder_ + QStringLiteral("/instance.lock"));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    lockFd_ = fd;
    return true;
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

bool SingleInstance::handOver(const QStringList& paths, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(folder_ + QStringLiteral("/instance.socket"));
    if (!socket.waitForConnected(std::max(1, timeoutMs))) return false;
    const QByteArray message = encodeMessage(paths);
    if (message.size() - 4 > kMaxMessageBytes) return false;
    if (socket.write(message) != message.size()) return false;
    const QDeadlineTimer deadline(timeoutMs);
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(int(std::max<qint64>(1, deadline.remainingTime())))) return false;
    while (socket.bytesAvailable() < 1)
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())))) return false;
    char answer = 0;
    return socket.read(&answer, 1) == 1 && answer == kTaken;
}

SingleInstance::Role SingleInstance::start(const QStringList& paths, int timeoutMs) {
    if (!QDir().exists(folder_)) ::mkdir(QFile::encodeName(folder_).constData(), 0700);
    if (!isPrivateFolder(folder_)) return Role::unavailable;
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (takeLock()) return listen() ? Role::primary : Role::unavailable;
        // Held: the running copy takes the paths, unless it is still starting or just ending.
        if (handOver(paths, int(std::min<qint64>(1000, std::max<qint64>(1, deadline.remainingTime()))))) return Role::handedOver;
        if (deadline.hasExpired()) return Role::unavailable;
        QThread::msleep(50);
    }
}

} // namespace morv

#include "moc_SingleInstance.cpp"
