#pragma once
// The owed record's file (watched-owed.json), and the kept listing's beside it: where they are, and every write,
// removal and read of the record, under one lock.
#include <QByteArray>
#include <QString>

#include <mutex>
#include <optional>

namespace morv {

// `chosen`, else "<data folder>/<application identifier>/watched-owed.json" (empty without a data folder).
QString owedRecordFileOf(const QString& chosen);
// The kept listing's file, beside the record's (empty where the record has none).
QString heldFileBeside(const QString& record);

// The record's thread writes and reads it, and a restore's look reads it on the watcher's thread. The window's
// thread never takes the lock.
struct OwedRecordFile {
    std::mutex mutex;
    const QString path;  // empty: there is no data folder, and nothing is kept
    quint64 landed = 0;  // the serial of the last record written or removed: an older one never lands after it
    std::optional<QByteArray> owed;    // the newest record made or removed here (empty: nothing owed)
    std::optional<QByteArray> onDisk;  // what the file holds as last written or read here (empty: no file)

    explicit OwedRecordFile(QString file) : path(std::move(file)) {}

    // Keeps `record` (empty: nothing owed, the file goes), unless one asked later has landed. False when the file
    // couldn't take it: it then keeps the record before, whole, and the next change writes again; `error` then says
    // why a record that owes photos couldn't be written (0: no data folder, or only the removal failed).
    bool store(quint64 serial, const QByteArray& record, int* error);

    // A record read from the file whose content can't be used (truncated, malformed) goes aside, and the user is
    // told, unless the file has changed since `bytes` were read from it.
    void setAsideUnusable(const QByteArray& bytes);

    struct Read {
        std::optional<QByteArray> record;  // none: nothing is owed
        bool inFile = false;  // the file holds it
    };
    // The record as it stands. Where there is no file, an earlier version's record from the settings (`earlier`)
    // is put in one first. A file that can never be read (not a regular file, past the bound, another user's) goes
    // aside and reads as unreadable, as an empty one does.
    Read read(const std::optional<QByteArray>& earlier);

private:
    // Under the lock: the file that can't be ours goes aside, and reads as unreadable.
    Read setAside(const char* why);
    // Under the lock. The file takes `record` whole, or keeps what it held.
    bool write(const QByteArray& record, int* failedWith = nullptr);
};

} // namespace morv
