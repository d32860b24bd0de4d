#pragma once
// One checked listing of a folder: read to its end, or the error that cut it short. A drive that breaks off a
// listing (a card pulled, a damaged FAT folder under fusefat) answers readdir's end with an error, and what came
// before it is never taken for all the folder holds.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>

namespace morv {

// More entries than any card's folder holds (FAT's limit is 65,536 a folder): a driver that gives entries without
// end is not read for ever.
inline constexpr qsizetype kMaxFolderEntries = qsizetype(1) << 20;

// Gives `each` every entry of `folder` but "." and "..": its name as the file system spells it, and the descriptor
// of the folder open for the listing (for the *at calls). `each` returns false to end the listing there.
// Returns 0 when the folder was read to its end or `each` ended it; else the error opening or reading it answered,
// or EOVERFLOW when it gave more than `maxEntries` entries.
int listFolder(const QString& folder, qsizetype maxEntries, const std::function<bool(const char* name, int folderFd)>& each);

// What an entry is as its folder's listing says (readdir's d_type), without asking the drive for it by name: on a
// driver that finds each name by reading its folder through (fusefat), that ask costs a pass over the folder.
enum class EntryKind { folder, file, link, other, unknown };
struct FolderEntry {
    const char* name;
    int folderFd;
    EntryKind kind;  // unknown where the drive doesn't say (entryIsFolder then asks it)
};
// listFolder, each entry with what the listing says it is.
int listFolderEntries(const QString& folder, qsizetype maxEntries, const std::function<bool(const FolderEntry& entry)>& each);
// Whether `entry` is a folder, not a link to one: as its listing says, or asked where it doesn't say.
bool entryIsFolder(const FolderEntry& entry);

// What a walk met in each folder it listed whole, by the folder's path: each entry's name as the file system spells
// it, and whether it is a folder (not a link to one). Another look at those folders may take it in place of a
// listing of its own: on a driver that reads a folder through for each listing, that is a pass saved a folder.
struct MetEntry {
    QByteArray name;
    bool folder = false;
};
using MetFolders = QHash<QString, QList<MetEntry>>;
// Past this many entries a walk keeps none: a card's listing bounds itself well below, and a folder of millions is not
// held in memory for it.
inline constexpr qsizetype kMaxMetEntries = qsizetype(1) << 16;

// Gives `each` the path of every entry below `root` that isn't a folder (files, links that don't lead to a
// folder, devices), in folders below it too, as QDirIterator with Files | Hidden | System and Subdirectories would,
// but by the names' bytes (PathCodec): a name that isn't UTF-8 is listed as it is. A link to a folder isn't
// followed. `each` returns false to end the walk.
void forEachFileBelow(const QString& root, const std::function<bool(const QString& path)>& each);

} // namespace morv
