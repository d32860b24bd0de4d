#pragma once
// The one rule for what becomes of a photo whose conversion did not write it: it fails for good only for what is
// wrong with the photo itself; whatever a drive causes (its card, the output folder's drive) waits for that drive,
// but a drive that is in and keeps answering an error is tried a counted few times, then the photo fails until the
// next Convert.
#include <QString>

#include <exception>

namespace morv {

struct ConversionJob;

// Why a conversion wrote nothing, with what its worker learned of the drives when it failed.
struct FailureCause {
    enum class Kind {
        cannotDecode,     // its bytes are read whole and can't be decoded (or encoded)
        notAPhoto,        // not a format the converter takes
        tooLarge,         // too large for memory, or for the format
        noRoomToCopy,     // the drive its copy is spooled to is full: room made there mends it
        goneFromItsCard,  // proven: its card (an added file's drive) in, its folder read whole, the file not there
        otherFileThere,   // another file is at its place (another card's, or one copied over it)
        sourceUnreadable, // it couldn't be opened or read whole
        outputUnwritable, // the output folder refused a write, a listing or a look-up (`error`)
        outputDriveOut,   // the output folder's drive is not at its place
        other,            // anything else
    };
    Kind kind = Kind::other;
    int error = 0;               // the system's error number, where one is known
    bool watched = false;        // a watched photo, whose card the watcher knows
    bool itsCardIsOut = false;   // its card (an added file's drive) has left its place, or doesn't answer
    bool outputOnADrive = false; // the output folder lies on a drive that comes and goes
    int driveErrorsBefore = 0;   // the photo's tries just before this one that met a drive's error with the drive in
    bool operator==(const FailureCause&) const = default;
};

struct FailureVerdict {
    enum class Then {
        fails,                // for good: nothing a drive does mends it
        failsUntilConverted,  // failed, and a later Convert may mend it (a full disk, a folder made read-only)
        waitsForItsCard,      // its card (an added file's drive) is out: converted once it is back
        waitsForItsPhoto,     // another file is at its place: its own photo is looked for
        waitsForOutputDrive,  // the output folder's drive is out or came and went: written once it answers
    };
    Then then = Then::fails;
    // Its drive is in and answered a drive's error: the wait counts as one of the photo's tries (DriveWaits),
    // and the last one fails it.
    bool countsATry = false;
    bool triesSpent = false;  // failed as its drive, though in, answered an error try after try
    bool operator==(const FailureVerdict&) const = default;
};

// What an error number says of whose fault it is: one table for the rule above and for the copy a watched photo is
// read into.
struct ErrorMeaning {
    bool drive = false;        // a drive's as it comes or goes, or as its driver is in trouble; never the photo's
    bool copysOwn = false;     // a copy's write side refused it: the copy's fault, not the card it is read from
    bool noRoom = false;       // no room for the copy (memory, the spool disk, the process's limits): it doesn't fit
    bool copyWayMissing = false;  // the kernel can't copy between those two files that way: another way may
    bool operator==(const ErrorMeaning&) const = default;
};
ErrorMeaning meaningOf(int error);
inline bool isDriveError(int error) { return meaningOf(error).drive; }

FailureVerdict whatBecomesOf(const FailureCause& cause);

// What an added file gone from its place (goneFromItsCard) failed with, in the interface language.
QString goneFromWhereItWasAdded();

// What a conversion's error was, as the rule takes it; asks the watched photo's card, or an added file's drive,
// where it could not be read. Runs on the worker, which may wait on the drives.
FailureCause causeOf(const std::exception_ptr& error, const ConversionJob& job);

// Whether `name` (relative, '/'-separated) is proven absent below `root`: each folder on its way read whole, without
// an error, and the next part of its name not among what it holds. A listing the drive breaks off proves nothing.
// Where not proven, the error a folder's opening or listing answered (0: the name is there).
struct Absence {
    bool proven = false;
    int error = 0;
};
Absence absenceBelow(const QString& root, const QString& name);

} // namespace morv
