#pragma once
// Stand-in for security-scoped bookmarks. A bookmark names a file or folder by its absolute path together with the
// identity (device and inode) the item had when the bookmark was made; a path that now names another item resolves
// as stale. There is no sandbox here: access is "granted" while the item exists and can be read, and every grant is
// counted so that starts and stops stay paired.
#include <QByteArray>
#include <QString>

#include <optional>

namespace morv {

class SecurityScopedBookmark {
public:
    struct Resolved {
        QString path;        // absolute, cleaned
        bool isStale = false;
        bool wasMountRoot = false;  // a file system was mounted on it when the bookmark was made
        // The folder the drive that held it was mounted on then (driveOf; empty: the root's); absent when the
        // bookmark does not say.
        std::optional<QString> drive;
    };

    // What a bookmark notes of the drive that holds its item: the folder it is mounted on, and also, where asked, its
    // identity (driveIdentity), by which the item is found on that drive when it is mounted at another place.
    enum class DriveNote { mountPoint, identity };
    // The bookmark data of the item at `path`; absent when nothing exists there.
    static std::optional<QByteArray> create(const QString& path, DriveNote note = DriveNote::mountPoint);
    // The item the data name; absent when the data are no bookmark or nothing exists at the stored path. A bookmark
    // that noted its drive's identity, whose drive is no longer mounted at its place but at another, resolves to the
    // item at the same place on it there (stale, its drive that mount point); while it is mounted nowhere, or more
    // than one drive has its identity (whereIsDrive), another drive at its place holds nothing the bookmark names.
    static std::optional<Resolved> resolve(const QByteArray& data);
    // An item that has no bookmark, as it isn't made yet, found as resolve() finds a bookmark's: `path`, chosen on the
    // drive that was mounted at `drive` (driveOf), of identity `identity` (driveIdentity), is at the same place on
    // that drive wherever it is mounted now, whether made there or not (stale, its drive that mount point). Absent
    // where resolve() would find nothing for that reason; the path as given where its drive is at its place or can't
    // be told elsewhere.
    static std::optional<Resolved> follow(const QString& path, const QString& drive, const QString& identity);
    // What the data say, whether or not anything is there now (no drive is asked): the path (absolute, cleaned)
    // and the drive, as resolve() gives them. Absent when the data are no bookmark.
    struct Stored {
        QString path;
        std::optional<QString> drive;
        bool driveFindable = false;  // its drive's identity is noted, and is one it can be found by elsewhere
        QString driveIdentity;       // as noted; empty when it wasn't
    };
    static std::optional<Stored> stored(const QByteArray& data);
    // The path the data name (absolute, cleaned), whether or not anything is there now; absent when the data
    // are no bookmark.
    static std::optional<QString> storedPath(const QByteArray& data);

    // Granted while the item exists and is readable; each grant must be ended by one stopAccessing().
    static bool startAccessing(const QString& path);
    // A grant for an item the caller has just found there and readable (elsewhere, on a thread that may wait for
    // its drive): its drive is not asked again.
    static void startAccessingFound(const QString& path);
    static void stopAccessing(const QString& path);
    // Grants currently held for the path (started and not yet stopped).
    static int accessCount(const QString& path);
};

} // namespace morv
