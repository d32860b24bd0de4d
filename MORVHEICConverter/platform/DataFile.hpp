#pragma once
// The one open every file of our data folders is read through (settings documents, caches, queues, journals,
// queued images): it never waits, and takes nothing but a regular file of bounded size, so a FIFO, a device or a
// runaway file put under one of our names is refused at once instead of blocking or filling memory.
#include <QString>

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace morv {

// The most any of our data files may hold unless its reader asks for less.
inline constexpr std::size_t kMaxDataFileBytes = std::size_t(64) << 20;

// The whole file, opened without blocking and without becoming a controlling terminal. Throws
// std::filesystem::filesystem_error when it cannot be opened, is not a regular file (after following symbolic
// links), or holds more than `maxBytes`.
std::string readWholeFile(const QString& path, std::size_t maxBytes = kMaxDataFileBytes);

// Whether readWholeFile's error says the file is there but can never be taken (not a regular file, too large, a
// loop of symbolic links), so a reader sets it aside instead of leaving it in the way of every later start.
bool isUnusableDataFile(const std::error_code& error);

// What readWholeFile would say of the file, without reading it: nothing for a regular file within `maxBytes` or
// for no file at all, else the error readWholeFile would throw. For a reader that opens the file itself (a
// library that would block on a FIFO) and checks first.
std::error_code dataFileError(const QString& path, std::size_t maxBytes = kMaxDataFileBytes);

// Renames a file that can never be read out of the way, beside itself as "<name>.corrupt-<unix seconds>.<ext>"
// ("-2", "-3" … after the seconds when that is taken), without opening it. The new path, or nothing when it
// could not be moved.
QString setDataFileAside(const QString& path);

// A folder for one user's private files (the account's caches and journals): made with its missing parents, and
// closed to others (0700) where it is ours (our uid, a real folder, not a link), never someone else's. Throws
// std::filesystem::filesystem_error when it can't be made or isn't a folder.
void ensurePrivateFolder(const QString& path);

// Writes all of `bytes` at `fd`'s offset, through short writes and interruptions: 0, or the errno of the write that
// failed (ENOSPC for one that took nothing).
int writeWhole(int fd, std::string_view bytes);

} // namespace morv
