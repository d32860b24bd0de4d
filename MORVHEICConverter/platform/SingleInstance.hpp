#pragma once
// One running copy per data folder. The first start takes a lock (a flock, which the kernel lets go when its
// holder dies, so a crashed copy's lock is simply taken over) and listens on a local socket beside it; a later
// start finds the lock held, hands its files and folders to the running copy over the socket and ends. Both live
// in a folder of the data folder that only this user can enter, so every start that would write the same data
// meets there, whatever its environment says; the running copy serves only peers of its own user. From the moment
// its quit is asked (QuitClock, on any thread) the running copy takes no hand-over, not even one half taken: the
// start waits for the lock instead, and becomes the running copy once the ending copy lets it go. A folder or a
// lock of this user's that others could reach or this user couldn't (restored from a backup, copied) is made
// private again; one that is not this user's is set aside and made afresh. Where that can't be done (a data folder
// another user owns, left by a run with raised rights that kept HOME), or its file system has no locks (NFS
// without its lock service), the lock and the socket go to a private folder of this user's in the runtime folder,
// named after the data folder. A start never runs beside a copy that holds the lock: when the hand-over fails,
// it tells the user and ends.
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace morv {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        primary,     // this is the running copy: it listens and tells pathsReceived
        handedOver,    // another copy runs and has the paths: this start ends
        notAnswering,  // another copy holds the lock but took no hand-over in time: this start ends, saying so
        refused,       // another copy runs but refused the hand-over as over its limits: this start ends, saying so
        unavailable    // neither could be had (no private folder, here or in the runtime folder; no lock): run on alone
    };
    // The limit a refused hand-over went over.
    enum class Limit { paths, bytes };

    // `folder` holds the lock and the socket; it is made (0700) when missing, made private again when it is this
    // user's, and set aside when it is not (another user's, a link, a file). Where the file system keeps modes of
    // its own, a folder of this user's that others can't write in is used as it is.
    explicit SingleInstance(QString folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The folder for the data folder `dataFolder`: "<dataFolder>/<application identifier>/instance", its parent
    // made when missing. Without a data folder the data goes to the temporary folder, and so does the lock: a
    // folder there used only when it is this user's, private and no symbolic link (another user may have made it
    // first), else a private folder in the user's cache folder.
    static QString folderFor(const QString& dataFolder);
    // The folder for this user's data folder (Paths::applicationSupport).
    static QString defaultFolder();
    // Where the lock and the socket of `folder` go when this user can't have it private: a folder named after it
    // (a hash of its path, links resolved) in this user's runtime folder. That is $XDG_RUNTIME_DIR where it is set
    // and a folder of this user's only this user may enter (checked without following a link); else logind's
    // /run/user/<uid> checked alike, which a start outside the desktop session meets too; else
    // /tmp/<application identifier>-runtime-<uid>, made 0700 and used only when it is such a folder. Empty when
    // none is.
    static QString runtimeFolderFor(const QString& folder);

    // Takes the lock and listens, or hands `paths` over. A copy that holds the lock but is silent (starting,
    // ending, or taking no message) is waited for up to `timeoutMs`; every message it takes starts that wait
    // again. A copy that died meanwhile leaves its lock; one that let its lock go while this start waited for its
    // answer is ending (it may linger, its socket still open, on a thread stuck on a drive), and the lock is this
    // start's at once. Something other than a regular file of ours in the lock's place, or a lock with more than
    // one name (a hard link to a file of the user's), is set aside as it is and replaced, unless a process holds
    // it (a running copy's lock given a second name since); a lock this user may only read still locks. Where
    // `folder` can't be had private, or its file system has no locks, the runtime folder's (runtimeFolderFor) is
    // used.
    Role start(const QStringList& paths, int timeoutMs = 5000);
    // Lets the lock and the socket go, as the end of this object does: a start from now on becomes the running
    // copy. For a process that ends without running its destructors.
    void release();
    // The running copy is ending: it stops listening (it has taken no hand-over since its quit was asked), and a
    // start becomes the running copy once the lock, kept until then, is let go.
    void stopServing();
    // Lets the lock go, from any thread, as a process ends that may linger on a thread stuck on a drive: a start
    // from now on becomes the running copy.
    void releaseLock();

    // After a start that ended with refused: the limit its hand-over went over (the paths when it went over both).
    // The running copy only says no; this start knows what it sent.
    Limit refusedLimit() const { return refusedLimit_; }

    // What a start that ended with notAnswering or refused tells the user, in the interface language.
    static QString notAnsweringText();
    static QString refusedText(Limit limit);

    // The largest message accepted, in bytes of UTF-8; a longer hand-over is sent in several, on one connection.
    static constexpr qint64 kMaxMessageBytes = qint64(1) << 20;
    // The most one hand-over may bring: paths, and bytes of UTF-8 in all. A command line (a file manager's "Open
    // With" passes one) holds about 2 MB (ARG_MAX), some 100,000 absolute paths; relative ones grow when made
    // absolute, hence four times the bytes. A hand-over over either is refused whole, and the start that sent it
    // is told which. Paths longer than a file's (PATH_MAX) are left out.
    static constexpr qint64 kMaxHandOverPaths = 100000;
    static constexpr qint64 kMaxHandOverBytes = qint64(8) << 20;

signals:
    // The running copy: the absolute paths a later start handed over, all of them at once once the last message
    // is in (possibly none: it only asks to be seen).
    void pathsReceived(const QStringList& paths);

private:
    enum class Lock { taken, held, failed, unsupported };  // unsupported: the folder's file system has no locks
    // lockTaken: the running copy let its lock go while it was waited for, and this start took it.
    enum class HandOver { taken, refused, failed, lockTaken };
    struct Incoming;
    Lock takeLock();
    // Moves to the runtime folder's folder for this one (runtimeFolderFor), once; false when it can't be had.
    bool useRuntimeFolder();
    bool listen();
    // Sends every message on one connection; failed when the connection can't be had or breaks, or the running
    // copy stays silent until `silence` expires. Each message taken, and each part of one read, restarts it at
    // `silenceMs`. While it waits, the lock is tried every little while: lockTaken once it is had.
    HandOver handOver(const std::vector<QByteArray>& messages, QDeadlineTimer& silence, int silenceMs);
    void serve();
    // Takes in what one slice allows of a peer's hand-over, and has the rest taken after the window's other events.
    void readSlice(QLocalSocket* socket, const std::shared_ptr<Incoming>& incoming);
    // The socket beside the lock, named through the open folder: a Unix socket's path may not be longer than
    // 107 bytes, and the data folder's may well be.
    QString rendezvous() const;
    // Under the lock, before listening: what stands at the socket's name and is not a socket of this user's (a
    // folder, a file, a link) is set aside; a socket of ours there is a dead copy's, and the server replaces it.
    void setAsideStrangeSocket() const;

    QString folder_;
    int folderFd_ = -1;
    bool inRuntimeFolder_ = false;
    std::atomic<int> lockFd_{-1};  // let go of from the quit's bound too, on its own thread
    QLocalServer* server_ = nullptr;
    Limit refusedLimit_ = Limit::paths;
};

} // namespace morv
