#pragma once
// Where the application keeps its files: the stand-ins for Application Support, Downloads, the temporary
// folder and the application's own resource folder.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

struct stat;

namespace morv::Paths {

// The application identifier, also the name of the per-application folders.
inline constexpr const char* kAppIdentifier = "com.tenvark.morv.heic-converter";

// XDG data folder of this user (the "Application Support" folder). Empty when there is none.
QString applicationSupport();
// XDG download folder (falls back to ~/Downloads).
QString downloads();
// The temporary folder.
QString temporary();
// Per-user configuration folder of the application.
QString configFolder();
// The resource folder: MORV_RESOURCE_DIR from the environment, else "resources" beside or above the
// executable, else the build's resource folder. Empty when none exists.
QString resourceFolder();

} // namespace morv::Paths

namespace morv {

// `name` inside `folder`, joined with one slash. QDir::filePath and QFileInfo(QDir, name) hand a name that
// starts with ':' back alone (a resource path), which the file system then takes from the working folder:
// every name that comes from a file, a listing or a user goes through here instead.
QString pathInFolder(const QString& folder, const QString& name);

// The cleaned absolute form of a path given from outside (a command line, a drop): a relative one is taken
// from the working folder, also when it starts with ':'. Empty stays empty.
QString absolutePathOf(const QString& path);

// The absolute, cleaned path with symbolic links resolved through the part of it that exists; a missing tail
// is kept as text.
QString resolvedPath(const QString& path);
// Whether a file system is mounted on the folder at `path` (a drive's mount point while the drive is in).
bool isMountRoot(const QString& path);
// The folder the drive that holds `path` (or would, for a path not made yet) is mounted on, its links followed
// (resolvedPath): that path itself or the nearest folder above it that is a mount point. Empty when that is the root
// of the file tree.
QString driveOf(const QString& path);

// The start of `stem` that leaves room for `tailBytes` more bytes in a file's name (NAME_MAX bytes): `stem`
// itself when it fits, else cut between two characters.
QString stemWithin(const QString& stem, qsizetype tailBytes);
// The name "<stem><tail>" within NAME_MAX bytes, `room` bytes to spare (for a longer name made from it): the
// stem is cut, the tail (a number, an extension) kept whole.
QString nameWithin(const QString& stem, const QString& tail, qsizetype room = 0);

// The part of a file's name that the names of its temporaries, staged files and journals carry: the whole name,
// or, where theirs would then be too long for a file's name (NAME_MAX bytes), its longest start that leaves
// them room.
QString nameInTemporaries(const QString& name);

// ".<name>.<32 hex digits>." beside `target`, in its folder, the name as nameInTemporaries gives it: the start of
// the name of a temporary, a staged file, a claim's record or a journal of `target`, whatever characters its name
// and its folder's hold. The first 16 digits are random; the last 16 mark the name as made by this application,
// under a key kept in its data folder (random too where there is none).
QString randomStemBeside(const QString& target);
// Whether the file name `name` (".<name>.<32 hex digits>.<suffix>") carries the mark randomStemBeside gives: made by
// this application, with this data folder. Nothing else does, whatever it is named, another program's temporary of
// the same look included. Reads the key once per data folder.
bool carriesOurMark(const QString& name);

// A new, empty, hidden file ".<name>.<32 hex digits>.<suffix>" beside `target`, created exclusively with the
// permissions a plain create would give. It stays locked (flock) while this process may use it: until its writer
// is done with it (removeTemporary), whether or not it was renamed into place; where the file system has no locks
// (ENOLCK) it is made without one. The folder's stale temporaries are swept first (at most once a minute per
// folder). Empty when none can be made; `error` then holds the errno.
QString createTemporaryBeside(const QString& target, const QString& suffix, int* error);

// Whether `name` is a temporary's as createTemporaryBeside makes them now: ".<name>.<32 hex digits>.<suffix>"
// with the suffix "part" or "export". Nothing a person names a file looks like that.
bool isOurTemporaryName(const QString& name);

// The writer is done with a temporary made above: it is removed while it still has its name (it was never put
// in place), and its lock goes at once either way, so that nothing of ours keeps the written file open (its
// drive can be ejected).
void removeTemporary(const QString& path);
// A temporary whose removal its drive answered with an error (EIO, a drive that went away or was pulled) stays known
// as ours, and recorded in our data folder for the next start's sweep should this process end first. It is removed
// once its drive answers: at the next temporary made in its folder, at the sweep of its folder (at its drive's
// return), and by the calls below, wherever its drive is mounted then where the drive has an identity of its own;
// only while it is still the very file made (on another mount of its drive, by what its record goes by). At most
// kTemporariesLeftKnown are known at once: the oldest past that is left to its record.
inline constexpr int kTemporariesLeftKnown = 64;
// Tries each again now, on this thread, which may wait for their drives; how many went.
int removeTemporariesLeft();
// The same on a thread for each drive they are on, returning at once (a mount changed): one that hangs holds only
// its own.
void removeTemporariesLeftInBackground();

// Puts `bytes` at `path` in one step: written to a temporary beside it (createTemporaryBeside), synced, checked to
// the last byte by its size and by reading it back, and only then renamed over whatever is at `path`, which stays
// as it was on any failure (a full disk). The file is this user's alone (0600). False with the errno in `error`.
bool replaceDataFile(const QString& path, const QByteArray& bytes, int* error);

// For a process that quits: waits up to `timeoutMs` for the writes under way here (the temporaries made above whose
// writers aren't done with them) to end; true when none is left. Asks no drive, so it returns in that time whatever
// drive hangs.
bool waitForWritesUnderWay(int timeoutMs);
// For a process that ends at once, its writes unfinished: the temporaries they write go, and so do the empty files
// renameNoReplace made at a final name for a rename that hasn't landed. From now on none of those is made (they fail
// with ECANCELED). A second name of a user's file (keepBeside) is left to the sweep, which knows when it is no
// longer needed, and so are the temporaries of a set whose journal is written: the next start finishes or undoes it.
// Each temporary is recorded in our data folder before its drive is asked: one whose drive doesn't answer is removed
// by a sweep of its folder once it does (sweepStaleTemporaries), however new and empty it is.
void removeTemporariesOfWritesUnderWay();
// For renameNoReplace: the empty file at `path` made to hold the name (false with errno when it can't be made), and
// its end, renamed over or removed. Each is recorded beside itself before it is made (".<name>.<32 hex
// digits>.claim", naming it, locked while its maker lives), and its record goes with it: one a process killed or cut
// couldn't remove (its drive didn't answer) is removed by the next sweep of its folder while it is still that empty
// file, by a copy of the application with the data folder that made it (its record carries that one's mark),
// wherever its card is mounted then.
bool claimForRename(const QByteArray& path);
void claimDone(const QByteArray& path);
// For ReplacementJournal: the temporaries the journal at `journal` names, kept by an end of the process from just
// before it has that name until it is gone (an empty list).
void journalUnderWay(const QByteArray& journal, std::vector<QByteArray> temporaries);

// A hidden second name for the existing file `path`, made and held like a temporary ("part"): a hard link,
// or a copy where the file system has none. Empty on failure; `error` then holds the errno.
QString keepBeside(const QString& path, int* error);

// Removes from `folder` the temporaries ("part" and "export") that a killed process of this user left, after
// finishing the sets of files it was putting in place (recoverReplacements): our naming with our mark
// (carriesOurMark), a regular file, last written before this process started, no process holding its lock, and
// named by no journal in the folder, whether it waits, is held by another process or was set aside; while a journal
// of ours there can't be read, none goes. A file without the mark is never ours, whatever its name. The
// staged journals and second names a writer killed before renaming them left (".<name>.<32 hex
// digits>.journal" and ".link") go by the same rules, once unchanged for a minute, a second name only while its
// file has another name (it may be the last copy of the user's file). A folder another process is sweeping is
// left to it, and one whose file system has no locks is never swept. First, the claims (claimForRename) an ended
// process left at its output's name in `folder` go while each is still that empty file, and so do the temporaries
// its end recorded and couldn't remove (removeTemporariesOfWritesUnderWay), and this process's own whose drive
// couldn't remove them (removeTemporary) are tried again. Returns how
// many temporaries were removed. `leftBefore` (seconds since the epoch), where given, counts in place of this
// process's start.
int sweepStaleTemporaries(const QString& folder, std::optional<std::int64_t> leftBefore = std::nullopt);

// Removes the file at `path` when it is still the file `seen` (lstat) and no process holds a lock (flock) on
// it: the lock is taken first, so a writer that holds one keeps its file. Follows no symbolic link.
bool removeUnlockedFile(const QByteArray& path, const struct stat& seen);

// Renames without ever replacing: fails with EEXIST in `error` when the target exists.
bool renameNoReplace(const QString& from, const QString& to, int* error);

} // namespace morv
