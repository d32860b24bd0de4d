#pragma once
// Which file system a folder lies on, told by what stays with the file system itself: the same card mounted
// again has the same identity, another card mounted at the same place (in the same reader, by the same driver)
// another one. A device number, a mount's id or its source alone can't tell that: they belong to the reader or
// the driver and are given again to the next card.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

#include <sys/types.h>

namespace morv {

// "uuid:<UUID>" (a FAT volume serial is one) from the system's device links (/dev/disk/by-uuid, readable by every
// user), of the mount's device or of the device named as its source (a drive mounted through FUSE), or from the
// file system's own first blocks, when its device or image can be read; else "fsid:<id>" when the kernel gives
// the file system an id of its own (statfs); else its type, source and device number. Empty when nothing can be
// read at `path`. What is read of a mount's source is read once per mount (see whereIsDrive).
QString fileSystemIdentity(const QString& path);

// The identity by which an output folder notes the drive mounted at `mountPoint`: fileSystemIdentity, and for
// one with a UUID, the medium it is read from where the table of mounts names one: "uuid:<UUID>@image:<id>" for
// a card mounted from an image file (its file system's id and the file's inode). A card copied block by block
// (dd) keeps its UUID and every name, time and cluster on it, so nothing on the file system tells the copy from
// the card: only the medium does. A drive read from a device has no medium noted (the card's own serial is not
// given through a card reader), and a copy of it is told apart only while both are in (whereIsDrive).
QString driveIdentity(const QString& mountPoint);

// Whether the file system of `identity` can be looked for wherever it is mounted (whereIsDrive): it has a UUID of
// its own, which stays with it from one mount point to another.
bool canBeFoundElsewhere(const QString& identity);

// Where the drive of `identity` (fileSystemIdentity or driveIdentity) is mounted now, for a folder chosen on it
// while it was mounted at `itsPlace`. A drive of an identity with a UUID is a mount of that UUID (and of its
// medium, where noted); several mounts of one source are one drive. Only the table of mounts, the system's device
// links and the mounts' sources (a card's image, or a device those links name nothing of) are read, never a mounted
// file system. What a mount's source tells is read once for as long as the table of mounts stays as it was (a change
// drops all of it: another card can take a mount's place, its device number and its source's name). A drive without
// an identity of its own is at its place while anything is mounted there (isMountRoot, which asks that drive), and
// otherwise nowhere.
enum class DriveSeen {
    atItsPlace,  // the mount on top at its place is it, and no other drive has its identity
    elsewhere,   // not at its place, and mounted at `mountPoints` (all of one drive)
    nowhere,
    several,     // more than one drive has its identity: the first mount point of each in `mountPoints`
};
struct DriveWhereabouts {
    DriveSeen seen = DriveSeen::nowhere;
    QStringList mountPoints;
};
DriveWhereabouts whereIsDrive(const QString& identity, const QString& itsPlace);
// Whether the drive mounted at `mountPoint` now is the drive of `identity`: whereIsDrive says it is at its place.
bool isMountedAt(const QString& identity, const QString& mountPoint);

// Where `path` (canonical) lies on the file system of device `device` when that file system has a UUID to be known
// by wherever it is mounted (canBeFoundElsewhere): its identity and the path from its root ("/" for the root). Only
// the table of mounts, the system's device links and an image named as the mount's source are read (once per
// mount, as whereIsDrive), never the file system itself, so this answers while its drive hangs. Nothing for a file
// system without a UUID.
struct PlaceOnDrive {
    QString identity;
    QString path;
    bool operator==(const PlaceOnDrive&) const = default;
};
std::optional<PlaceOnDrive> placeOnDrive(dev_t device, const QString& path);

// The mount that holds `path` (canonical), on device `device`, in a table written as /proc/self/mountinfo: of
// the mounts of that device, the one whose mount point is the longest whole-component start of the path, and of
// those mounted at one place the last (the one on top). Octal escapes (\040) are undone.
struct MountEntry {
    QString mountPoint;
    QString type;
    QString source;
};
std::optional<MountEntry> mountHolding(const QByteArray& mountTable, dev_t device, const QString& path);

// This process's table of mounts (/proc/self/mountinfo, which answers whatever a drive does), and the mount points
// a table names, octal escapes undone.
QByteArray ownMountTable();
QStringList mountPointsOf(const QByteArray& mountTable);

// The mount point of the drive that holds `path` (absolute, cleaned) as the table of mounts says, of any device:
// the longest whole-component start of the path; "/" where the table names none. The drive itself is not asked,
// so this answers while it hangs (links in the path are not followed).
QString driveHolding(const QByteArray& mountTable, const QString& path);
// The same by this process's table of mounts.
QString driveHolding(const QString& path);
// The same by the mount points of a table (mountPointsOf), read once for many paths.
QString driveHolding(const QStringList& mountPoints, const QString& path);
// The drive that holds every one of `paths` (absolute, cleaned), or where they lie on several, those drives one per
// line in order: a question about them all waits behind questions about the same drives only, never behind another
// drive's. "" for no path.
QString driveHoldingAll(const QByteArray& mountTable, const QStringList& paths);
QString driveHoldingAll(const QStringList& paths);

// Where `path` (absolute, cleaned) leads: its symbolic links followed for as long as it lies on the drive that holds
// it as written, the rest as written once it leads onto another drive (nothing there is touched: that drive, which
// may not answer, is the one to ask about it). Cleaned; the path itself where it can't be read.
QString whereItLeads(const QByteArray& mountTable, const QString& path);
QString whereItLeads(const QStringList& mountPoints, const QString& path);
QStringList whereTheyLead(const QStringList& paths);
// Where each of `paths` leads (whereItLeads) and the drive that holds it there (driveHolding), by `mountTable`.
struct LedTo {
    QString path;
    QString drive;
};
QList<LedTo> whereEachLeads(const QByteArray& mountTable, const QStringList& paths);

} // namespace morv
