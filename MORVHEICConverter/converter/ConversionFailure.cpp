#include "converter/ConversionFailure.hpp"

#include "converter/ConversionQueue.hpp"
#include "converter/DriveWaits.hpp"
#include "converter/PhotoRecord.hpp"
#include "platform/FileStamp.hpp"
#include "platform/FileSystemIdentity.hpp"
#include "platform/LanguageManager.hpp"
#include "writer/HEICConverter.hpp"

#include "platform/FolderListing.hpp"
#include "platform/PathCodec.hpp"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <system_error>

#include <sys/stat.h>

namespace morv {

ErrorMeaning meaningOf(int error) {
    switch (error) {
    case ENOENT:    // a folder not there for a moment as the card comes back
    case EIO:       // a card pulled during a read, or a listing its driver can't finish
    case ENODEV:
    case ENXIO:
    case ENOTCONN:  // a user-space driver that has gone
    case ESTALE:
    case ETIMEDOUT:
        return {.drive = true};
    case ENOMEM:
    case ENOSPC:
    case EFBIG:     // past RLIMIT_FSIZE
        return {.copysOwn = true, .noRoom = true};
    case EDQUOT:
        return {.copysOwn = true};
    case EMFILE:
    case ENFILE:
        return {.noRoom = true};
    case EXDEV:
    case EINVAL:
    case EOPNOTSUPP:
    case ENOSYS:
        return {.copyWayMissing = true};
    default:
        return {};
    }
}

namespace {

FailureVerdict waitingVerdictOf(const FailureCause& cause) {
    using Kind = FailureCause::Kind;
    using Then = FailureVerdict::Then;
    switch (cause.kind) {
    case Kind::cannotDecode:
    case Kind::notAPhoto:
    case Kind::tooLarge:
    case Kind::goneFromItsCard:
        return {Then::fails};
    case Kind::otherFileThere:
        // An added file's own is looked for where its drive is: another card's there is never it.
        return {cause.watched ? Then::waitsForItsPhoto : Then::waitsForItsCard};
    case Kind::sourceUnreadable:
        // A watched photo unread with its card out waits for it; with its card in, it is gone from it only once
        // the watcher has read its folder whole without it, so an unread one whose drive answered a drive's error
        // waits too. An added file has no watcher: it is gone only where its folder was read without it then.
        if (cause.itsCardIsOut) return {Then::waitsForItsCard};
        if (isDriveError(cause.error)) return {Then::waitsForItsCard};
        return {Then::failsUntilConverted};
    case Kind::noRoomToCopy:
        return {Then::failsUntilConverted};
    case Kind::outputDriveOut:
        return {Then::waitsForOutputDrive};
    case Kind::outputUnwritable:
        if (cause.outputOnADrive && isDriveError(cause.error)) return {Then::waitsForOutputDrive};
        return {Then::failsUntilConverted};
    case Kind::other:
        break;
    }
    return {Then::fails};
}

} // namespace

FailureVerdict whatBecomesOf(const FailureCause& cause) {
    using Kind = FailureCause::Kind;
    using Then = FailureVerdict::Then;
    FailureVerdict verdict = waitingVerdictOf(cause);
    // Waits for a drive that is in, and answers its error every time, would never end.
    const bool driveIn = cause.kind == Kind::outputUnwritable || (cause.kind == Kind::sourceUnreadable && !cause.itsCardIsOut);
    if (driveIn && isDriveError(cause.error) && (verdict.then == Then::waitsForItsCard || verdict.then == Then::waitsForOutputDrive)) {
        if (cause.driveErrorsBefore + 1 >= kDriveErrorTries) return {.then = Then::failsUntilConverted, .triesSpent = true};
        verdict.countsATry = true;
    }
    return verdict;
}

QString goneFromWhereItWasAdded() {
    return localized("它已不在添加时的位置", "It is no longer where it was when it was added", "它已不在加入時的位置",
                     "追加したときの場所にもうありません");
}

Absence absenceBelow(const QString& root, const QString& name) {
    QString folder = root;
    const QStringList parts = name.split(u'/', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        const QByteArray sought = encodePath(part);
        bool found = false;
        // Read to its end even once found: a listing broken off later proves nothing either way.
        const int error = listFolder(folder, kMaxFolderEntries, [&](const char* entry, int) {
            found = found || sought == entry;
            return true;
        });
        if (error != 0) return {false, error};
        if (!found) return {true, 0};
        folder += u'/' + part;
    }
    return {};
}

namespace {

// Whether an added file that could not be read is proven gone: the nearest folder above it that is there, on its
// drive, read whole without the next name on its way. Else the error its drive answered (0: it is there).
Absence lookFor(const QString& path, const QString& drive) {
    QString at = path, below;
    struct stat st {};
    while (::stat(encodePath(at).constData(), &st) != 0) {
        if (errno != ENOENT || at == drive || at == u"/") return {false, errno};
        below = at;
        at = QFileInfo(at).path();
    }
    if (below.isEmpty()) return {};
    Absence absence = absenceBelow(at, QFileInfo(below).fileName());
    // Listed though it wasn't there a moment ago: its drive answers as it comes or goes.
    if (absence.proven || absence.error == 0) absence.error = ENOENT;
    return absence;
}

// An added file's drive: out when no drive is mounted where it was, or another file system is there.
bool itsDriveIsOut(const ConversionJob::AddedFrom& from) {
    const AddedFile& file = from.file;
    if (file.drive.isEmpty()) return false;
    if (driveHolding(from.path) != file.drive) return true;
    return !file.identity.fileSystem.isEmpty() && fileSystemIdentity(file.drive) != file.identity.fileSystem;
}

// A decode that failed on a file no longer there as it was read (its drive out or another there, the file gone,
// its size or an added file's time changed) decoded whatever the drive gave as it went: the drive's doing, not the
// photo's. A file still there unchanged failed on its own. Only for a watched or added photo: their identity is known.
void blameADriveThatChangedUnderTheDecode(FailureCause& cause, const ConversionJob& job) {
    using Kind = FailureCause::Kind;
    if (cause.kind != Kind::cannotDecode || (!job.watched && !job.addedFrom)) return;
    if (job.watched ? itsCardIsOut(*job.watched) : itsDriveIsOut(*job.addedFrom)) {
        cause.kind = Kind::sourceUnreadable;
        cause.itsCardIsOut = true;
        return;
    }
    struct stat st {};
    if (::stat(encodePath(job.sourceURL).constData(), &st) != 0) {
        cause.kind = Kind::sourceUnreadable;
        cause.error = errno;
        return;
    }
    const FileStamp known = job.watched ? identityOf(*job.watched).stamp : job.addedFrom->file.identity.stamp;
    const FileStamp now = FileStamp::of(st);
    if (known.size < 0) return;
    // A watched photo's times are as its record last had them, which may be older than its content: its size tells.
    const bool timesChanged = job.addedFrom && known.modifiedNs != 0 && now.modifiedNs != known.modifiedNs;
    if (now.size != known.size || timesChanged) cause.kind = Kind::otherFileThere;
}

} // namespace

// What a conversion's error was, as the rule for failing (whatBecomesOf) takes it; asks the watched photo's card,
// or an added file's drive, where it could not be read. Runs on the worker, which may wait on the drives.
FailureCause causeOf(const std::exception_ptr& error, const ConversionJob& job) {
    using Kind = FailureCause::Kind;
    using ErrorKind = HEICConverter::ConversionError::Kind;
    FailureCause cause;
    cause.watched = job.watched.has_value();
    cause.outputOnADrive = !job.request.store.drive.isEmpty();
    try {
        std::rethrow_exception(error);
    } catch (const OtherFileAtItsPath&) {
        cause.kind = Kind::otherFileThere;
    } catch (const HEICConverter::ConversionError& e) {
        cause.error = e.systemError();
        switch (e.kind()) {
        case ErrorKind::outputDirectoryUnwritable: cause.kind = Kind::outputUnwritable; break;
        case ErrorKind::driveGone: cause.kind = Kind::outputDriveOut; break;
        case ErrorKind::cannotCreateSource: cause.kind = Kind::sourceUnreadable; break;
        case ErrorKind::cannotReadImage:
        case ErrorKind::cannotFinalize: cause.kind = Kind::cannotDecode; break;
        case ErrorKind::unsupportedFormat: cause.kind = Kind::notAPhoto; break;
        case ErrorKind::outOfMemory:
        case ErrorKind::tooLargeToEncode: cause.kind = Kind::tooLarge; break;
        case ErrorKind::noRoomToCopy: cause.kind = Kind::noRoomToCopy; break;
        }
    } catch (const std::system_error& e) {
        // A file-system call of the writer's (a listing, a size read back) that its drive refused.
        cause.error = e.code().category() == std::generic_category() || e.code().category() == std::system_category() ? e.code().value() : 0;
        if (isDriveError(cause.error)) cause.kind = job.watched && itsCardIsOut(*job.watched) ? Kind::sourceUnreadable : Kind::outputUnwritable;
    } catch (...) {
    }
    if (cause.kind == Kind::sourceUnreadable && job.watched) cause.itsCardIsOut = itsCardIsOut(*job.watched);
    blameADriveThatChangedUnderTheDecode(cause, job);
    if (cause.kind == Kind::sourceUnreadable && job.addedFrom) {
        if (cause.itsCardIsOut || itsDriveIsOut(*job.addedFrom)) {
            cause.kind = Kind::sourceUnreadable;
            cause.itsCardIsOut = true;
        } else {
            const Absence absence = lookFor(job.addedFrom->path, job.addedFrom->file.drive);
            if (absence.proven) cause.kind = Kind::goneFromItsCard;
            if (absence.error != 0) cause.error = absence.error;
        }
    }
    return cause;
}

} // namespace morv
