/*
 * Keeps one record of owed photos in a file and, in memory, the newest record and what the file is
 * known to hold. Writes, removals and reads take the same mutex, and the private helpers run with
 * it already held. A writer calls store with growing serials; a reader calls read, then
 * setAsideUnusable with those bytes if it can't use them. Where `owed` is set and differs from
 * `onDisk`, a write or removal didn't reach the file, and the one in memory wins.
 */
#include "converter/OwedRecordFile.hpp"

#include "converter/PhotoRecords.hpp"

#include "platform/DataFile.hpp"
#include "platform/PathCodec.hpp"
#include "platform/Paths.hpp"
#include "platform/SetAsideNotice.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <unistd.h>

namespace morv {

QString owedRecordFileOf(const QString& chosen) {
    if (!chosen.isEmpty()) return chosen;
    const QString data = Paths::applicationSupport();
    if (data.isEmpty()) return {};
    return data + u'/' + QLatin1String(Paths::kAppIdentifier) + QStringLiteral("/watched-owed.json");
}

QString heldFileBeside(const QString& record) {
    if (record.isEmpty()) return {};
    return pathInFolder(folderOf(record), QStringLiteral("watched-held"));
}

bool OwedRecordFile::store(quint64 serial, const QByteArray& record, int* error) {
    std::lock_guard lock(mutex);
    // Serials must start above 0, where `landed` begins: once 5 has landed, a late 4 is dropped
    // and reported as kept.
    if (serial <= landed) return true;
    // The serial counts as landed before the outcome is known, so another try after a failure
    // needs a higher one.
    landed = serial;
    owed = record;
    if (path.isEmpty()) return false;
    if (record.isEmpty()) {
        if (::unlink(encodePath(path).constData()) != 0 && errno != ENOENT) {
            qWarning("cannot remove the owed record %s: %s", qPrintable(path), std::strerror(errno));
            // What the file holds is unknown from here: unset equals no record, so the next store
            // can't skip its write.
            onDisk.reset();
            return false;
        }
        onDisk = QByteArray();
        return true;
    }
    if (onDisk == record) return true;
    return write(record, error);
}

void OwedRecordFile::setAsideUnusable(const QByteArray& bytes) {
    std::lock_guard lock(mutex);
    // Bytes other than those last read or written, or a newer record still unwritten, mean a store
    // came in between: the file stays.
    if (path.isEmpty() || onDisk != bytes || (owed && owed != onDisk)) return;
    onDisk.reset();
    setAside("its content can't be used");
}

OwedRecordFile::Read OwedRecordFile::read(const std::optional<QByteArray>& earlier) {
    std::lock_guard lock(mutex);
    // A record that couldn't be written is newer than the file.
    if (owed && owed != onDisk) return {owed->isEmpty() ? std::nullopt : owed, false};
    if (path.isEmpty()) return {earlier, false};
    // Another user's file at our record's name is none of ours: it is neither read nor written over.
    if (SetAsideNotice::setAsideIfAnotherUsers(path, "the owed record")) {
        owed.reset();
        onDisk.reset();
        return {QByteArray(), true};
    }
    try {
        const std::string bytes = readWholeFile(path, kMaxOwedRecordFileBytes);
        onDisk = QByteArray::fromStdString(bytes);
        owed.reset();
        return {onDisk, true};
    } catch (const std::filesystem::filesystem_error& e) {
        owed.reset();
        if (e.code() == std::errc::no_such_file_or_directory || e.code() == std::errc::not_a_directory) {
            // Empty rather than unset: the file is known to be absent.
            onDisk = QByteArray();
            if (!earlier) return {};
            // If this write fails, the earlier record is still returned, with inFile false; `owed`
            // stays unset, so the next read tries the file again.
            return {earlier, write(*earlier)};
        }
        onDisk.reset();
        if (isUnusableDataFile(e.code())) return setAside(e.what());
        // Not readable for now (a permission, an error of the disk): read again at the next start, and an earlier
        // version's record meanwhile.
        qWarning("cannot read the owed record %s: %s", qPrintable(path), e.what());
        return {earlier, false};
    }
}

OwedRecordFile::Read OwedRecordFile::setAside(const char* why) {
    SetAsideNotice::setAside(path, "the owed record", why);
    return {QByteArray(), true};
}

bool OwedRecordFile::write(const QByteArray& record, int* failedWith) {
    makeFolders(folderOf(path));
    int error = 0;
    if (!replaceDataFile(path, record, &error)) {
        qWarning("cannot write the owed record %s: %s", qPrintable(path), std::strerror(error));
        // Zero would tell the caller that no owing record failed to be written, so an unknown
        // cause becomes EIO.
        if (failedWith) *failedWith = error != 0 ? error : EIO;
        onDisk.reset();
        return false;
    }
    onDisk = record;
    return true;
}

} // namespace morv
