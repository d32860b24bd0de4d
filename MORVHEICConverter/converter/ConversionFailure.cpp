#include "converter/ConversionFailure.hpp"

#include "converter/DriveErrorTries.hpp"

#include "platform/FolderListing.hpp"

#include <QFile>
#include <QStringList>

#include <cerrno>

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
        if (isDriveError(cause.error) && (cause.watched || !cause.itsFolderReadWithoutIt)) return {Then::waitsForItsCard};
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

Absence absenceBelow(const QString& root, const QString& name) {
    QString folder = root;
    const QStringList parts = name.split(u'/', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        const QByteArray sought = QFile::encodeName(part);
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

} // namespace morv
