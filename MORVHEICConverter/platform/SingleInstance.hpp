#pragma once
// One running copy per user. The first start takes a lock (a flock, which the kernel lets go when its holder
// dies, so a crashed copy's lock is simply taken over) and listens on a local socket beside it; a later start
// finds the lock held, hands its files and folders to the running copy over the socket and ends. Both live in
// a folder only this user can enter, and the running copy serves only peers of its own user. A start never
// runs beside a copy that holds the lock: when the hand-over fails, it tells the user and ends.
#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

class QLocalServer;

namespace morv {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        primary,     // this is the running copy: it listens and tells pathsReceived
        handedOver,    // another copy runs and has the paths: this start ends
        notAnswering,  // another copy holds the lock but took no hand-over in time: this start ends, saying so
        unavailable    // neither could be had (the folder is not private, the lock can't be made): run on without
    };

    // `folder` holds the lock and the socket; it is made (0700) when missing and must be this user's alone.
    explicit SingleInstance(QString folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR/<application identifier>; without it a folder in the temporary folder, used only when it
    // is this user's, private and no symbolic link (another user may have made it first), else a private
    // folder in the user's cache folder.
    static QString defaultFolder();

    // Takes the lock and listens, or hands `paths` over. A copy that holds the lock but does not answer yet
    // (starting, or ending) is waited for up to `timeoutMs`; a copy that died meanwhile leaves its lock.
    // Something other than a regular file of ours in the lock's place is set aside and replaced.
    Role start(const QStringList& paths, int timeoutMs = 5000);

    // What a start that ended with notAnswering tells the user, in the interface language.
    static QString notAnsweringText();

    // The largest message accepted, in bytes of UTF-8; a longer hand-over is sent in several.
    static constexpr qint64 kMaxMessageBytes = qint64(1) << 20;

signals:
    // The running copy: the absolute paths a later start handed over (possibly none: it only asks to be seen).
    void pathsReceived(const QStringList& paths);

private:
    enum class Lock { taken, held, failed };
    Lock takeLock();
    bool listen();
    // Sends the messages from `sent_` on; false when one is not taken within `timeoutMs`.
    bool handOver(const std::vector<QByteArray>& messages, int timeoutMs);
    void serve();

    QString folder_;
    int lockFd_ = -1;
    std::size_t sent_ = 0;
    QLocalServer* server_ = nullptr;
};

} // namespace morv
