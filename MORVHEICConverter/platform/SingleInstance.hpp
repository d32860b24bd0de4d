#pragma once
// One running copy per user. The first start takes a lock (a flock, which the kernel lets go when its holder
// dies, so a crashed copy's lock is simply taken over) and listens on a local socket beside it; a later start
// finds the lock held, hands its files and folders to the running copy over the socket and ends. Both live in
// a folder only this user can enter, and the running copy serves only peers of its own user.
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace morv {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        primary,     // this is the running copy: it listens and tells pathsReceived
        handedOver,  // another copy runs and has the paths: this start ends
        unavailable  // neither could be had (the folder is not private, no socket): run on without
    };

    // `folder` holds the lock and the socket; it is made (0700) when missing and must be this user's alone.
    explicit SingleInstance(QString folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR/<application identifier>, or a private folder in the temporary folder.
    static QString defaultFolder();

    // Takes the lock and listens, or hands `paths` over. A copy that holds the lock but does not answer yet
    // (starting, or ending) is waited for up to `timeoutMs`; a copy that died meanwhile leaves its lock.
    Role start(const QStringList& paths, int timeoutMs = 5000);

    // The largest hand-over accepted, in bytes of UTF-8.
    static constexpr qint64 kMaxMessageBytes = qint64(1) << 20;

signals:
    // The running copy: the absolute paths a later start handed over (possibly none: it only asks to be seen).
    void pathsReceived(const QStringList& paths);

private:
    bool takeLock();
    bool listen();
    bool handOver(const QStringList& paths, int timeoutMs);
    void serve();

    QString folder_;
    int lockFd_ = -1;
    QLocalServer* server_ = nullptr;
};

} // namespace morv
