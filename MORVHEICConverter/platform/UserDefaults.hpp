#pragma once
// Key-value settings store with the semantics the application relies on: a missing key reads as absent,
// values keep their kind (bool, double, integer, string, data) across restarts, and NaN and infinities survive.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class QSettings;

namespace morv {
class QuitDuty;
class WorkPool;
}

namespace morv {

class UserDefaults {
public:
    enum class Kind { absent, boolean, real, integer, string, data };

    // A store over an INI file at the given path. A file there that can never be read (a FIFO, a device, a
    // runaway size, bytes that are not UTF-8 text), or such a thing in the way of its lock file, is set aside
    // first (see setAsidePath): the store then starts empty instead of blocking, failing for good or writing
    // over it. A file with lines that do not parse goes aside as it was, and the store keeps the keys that read
    // (none: it starts empty). A folder in the file's place stays: the writes fail and are told.
    explicit UserDefaults(const QString& filePath);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The process-wide store: MORV_SETTINGS_FILE when set, else the user's config folder.
    static UserDefaults& standard();

    QString filePath() const;
    bool contains(const QString& key) const;
    Kind kind(const QString& key) const;
    QStringList keys() const;

    // Typed readers. Numbers convert between each other and from numeric text, as the platform does;
    // anything that cannot be read as the asked kind is absent.
    std::optional<bool> boolValue(const QString& key) const;
    std::optional<double> doubleValue(const QString& key) const;
    std::optional<qint64> integerValue(const QString& key) const;
    std::optional<QString> stringValue(const QString& key) const;
    std::optional<QByteArray> dataValue(const QString& key) const;

    // A change lands in memory at once (every read sees it) and reaches the disk on the store's own thread: the
    // settings' drive may hang, and the window's thread sets them. Changes made while a save is under way go in
    // the next one together.
    void setBool(const QString& key, bool value);
    void setDouble(const QString& key, double value);
    void setInteger(const QString& key, qint64 value);
    void setString(const QString& key, const QString& value);
    void setData(const QString& key, const QByteArray& value);
    void remove(const QString& key);

    // Saves every change made so far, on the caller's thread, and returns once the file took it or refused it (a
    // lock that held changes back is looked at again without a wait). Waits on the settings' drive: never for the
    // window's thread.
    void sync();

    // Whether a write could not be kept on disk (a full or read-only disk, a file in the way, a lock left
    // beside the file that can't be cleared), as far as the saves so far found (sync() to know of every change).
    // Such writes still read back for the rest of the run.
    bool writeFailed() const;
    // Told once, with writeFailureText() (heldByAnotherCopyText() when another running copy holds the file's lock),
    // the first time a write can't be kept; it is called on the store's own thread, or the one that syncs or sets
    // it. Without one the failure is logged, and told to the reporter when one is set.
    void setWriteFailureReporter(std::function<void(const QString& message)> reporter);
    // "Settings couldn't be saved …" in the interface language.
    static QString writeFailureText();
    // "Settings couldn't be saved: another running copy …" in the interface language.
    static QString heldByAnotherCopyText();

    // Where the settings file (or what stood in its place) was moved at construction, if it was.
    std::optional<QString> setAsidePath() const { return setAside_; }
    // What the user is told of that, in the interface language: setAsideText or, when keys of the file were
    // kept, partlyReadText. Empty when nothing was set aside.
    QString setAsideMessage() const;
    // "The settings file couldn't be read …", naming where it went, in the interface language.
    static QString setAsideText(const QString& asidePath);
    // "Some lines of the settings file couldn't be read …", naming where the file as it was went.
    static QString partlyReadText(const QString& asidePath);

private:
    // An invalid value removes the key.
    void write(const QString& key, const QVariant& value);
    // Has the store's thread save the unsaved changes; a save queued and not begun takes this change too. The last
    // save (the quit's) always goes, waits for the lock as long as a first try does, and tells nothing.
    void queueSave(bool last);
    // Hands the unsaved changes to the file once its lock is free, and tries again a write the file didn't take;
    // diskMutex_ is held. Waits at most lockWaitMs for another copy of ours to let the lock go. With `reread`, also
    // reads back a file that has nothing to save (another copy may have changed it).
    void save(int lockWaitMs, bool reread = false);
    // A change was made that no save has taken yet.
    bool untried() const;
    // How long a save waits for the lock: not at all while the lock holds changes back, or each change would wait.
    int lockWait() const;
    // What reads see: the file as QSettings holds it, with the changes it doesn't have yet; diskMutex_ is held.
    void refreshView();
    bool lockIsFree(int waitMs) const;
    void checkWritten();
    // What the user is told of a write that wasn't kept: the lock's holder, when it is another live process.
    QString failureMessage() const;
    std::optional<QString> raw(const QString& key) const;
    std::optional<QString> setAside_;
    bool keptReadableKeys_ = false;
    QString filePath_;
    // The file, used by one save at a time (the store's thread, sync, the end) under diskMutex_. A save on a hung
    // drive holds it, and QSettings' own lock on what it holds of the file: no read goes near it.
    std::mutex diskMutex_;
    std::unique_ptr<QSettings> settings_;
    // What reads see, and the changes not on the file yet (newest per key; the file's lock may hold them back until
    // a later save finds it free).
    mutable std::mutex memoryMutex_;
    std::map<QString, QVariant> values_;
    std::map<QString, QVariant> unsaved_;
    // The last save found the lock held with changes to save; the file refused the last save (QSettings keeps what
    // it refused and writes it again at its next sync).
    bool heldBack_ = false;
    bool refused_ = false;
    bool untried_ = false;
    std::mutex reporterMutex_;
    std::function<void(const QString&)> reporter_;
    std::atomic<bool> reported_{false};
    // The last look at the file's lock found it held by another process that is running.
    mutable std::atomic<bool> heldByAnotherCopy_{false};
    // The store's thread: every save after the start, and the quit's last save, so that a settings drive that
    // doesn't answer holds neither the window's thread nor the quit (which waits for it within its bound).
    std::unique_ptr<WorkPool> savePool_;
    // The saves handed to that thread: begun there, or taken back by the store's end (the thread may never come).
    // Shared with the saves, which may outlive the store when they never began.
    struct Saves {
        std::mutex mutex;
        bool saveQueued = false;
        int queued = 0;
        bool running = false;
        bool takenBack = false;
    };
    std::shared_ptr<Saves> saves_;
    // The quit handed the last save to the store's thread; the store's end saves on its own thread.
    bool lastSaveHanded_ = false;
    bool savingHere_ = false;
    std::unique_ptr<QuitDuty> lastSave_;
};

} // namespace morv
