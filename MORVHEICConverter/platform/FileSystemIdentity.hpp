#pragma once
// Which file system a folder lies on, told by what stays with the file system itself: the same card mounted
// again has the same identity, another card mounted at the same place (in the same reader, by the same driver)
// another one. A device number, a mount's id or its source alone can't tell that: they belong to the reader or
// the driver and are given again to the next card.
#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/types.h>

namespace morv {

// "uuid:<UUID>" (a FAT volume serial is one) from the system's device links (/dev/disk/by-uuid, readable by every
// user) or from the file system's own first blocks, when its device or image can be read; else "fsid:<id>" when
// the kernel gives the file system an id of its own (statfs); else its type, source and device number. Empty
// when nothing can be read at `path`.
QString fileSystemIdentity(const QString& path);

// Whether the file system of `identity` can be looked for wherever it is mounted (mountPointsOf): it has a UUID of
// its own, which stays with it from one mount point to another.
bool canBeFoundElsewhere(const QString& identity);
// The mount points at which the file system of `identity` (fileSystemIdentity, with a UUID) is mounted now. Only
// the table of mounts, the system's device links and the mounts' sources (a card's image or device) are read: no
// mounted file system is asked, so a drive that hangs holds up no look for another.
QStringList mountPointsOf(const QString& identity);
// Whether the drive mounted at `mountPoint` now is the file system of `identity`: by the table of mounts, as
// mountPointsOf, for one with a UUID (another card at the same place is not it); for any other, whether anything
// is mounted there (isMountRoot, which asks that drive).
bool isMountedAt(const QString& identity, const QString& mountPoint);

// Where `path` (canonical) lies on the file system of device `device` when that file system has a UUID to be known
// by wherever it is mounted (canBeFoundElsewhere): its identity and the path from its root ("/" for the root). Only
// the table of mounts, the system's device links and an image named as the mount's source are read, never the file
// system itself, so this answers while its drive hangs. Nothing for a file system without a UUID.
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

// The mount point of the drive that holds `path` (absolute, cleaned) as the table of mounts says, of any device:
// the longest whole-component start of the path; "/" where the table names none. The drive itself is not asked,
// so this answers while it hangs (links in the path are not followed).
QString driveHolding(const QByteArray& mountTable, const QString& path);
// The same by this process's table of mounts.
QString driveHolding(const QString& path);
// The drive that holds every one of `paths` (absolute, cleaned), or where they lie on several, those drives one per
// line in order: a question about them all waits behind questions about the same drives only, never behind another
// drive's. "" for no path.
QString driveHoldingAll(const QByteArray& mountTable, const QStringList& paths);
QString driveHoldingAll(const QStringList& paths);

// Where `path` (absolute, cleaned) leads: its symbolic links followed for as long as it lies on the drive that holds
// it as written, the rest as written once it leads onto another drive (nothing there is touched: that drive, which
// may not answer, is the one to ask about it). Cleaned; the path itself where it can't be read.
QString whereItLeads(const QByteArray& mountTable, const QString& path);
QStringList whereTheyLead(const QStringList& paths);

} // namespace morv
