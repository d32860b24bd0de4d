#pragma once
// The per-user folder that holds every file the darkroom keeps between runs ("session.json", "presets", ...),
// and the file operations all of those files go through.
#include "platform/DataFile.hpp"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morv {

inline constexpr const char* kDarkroomFolderName = "Quorine Darkroom";

// The user's data folder plus "Quorine Darkroom". When the user has no data folder, a private per-user
// folder under the temporary folder takes its place (see privateTemporaryFolder). Creates nothing in the
// usual case, and gives the same path on every call within a run.
QString darkroomSupportDirectory();
// The same rule over given folders: `applicationSupport` empty means there is none.
QString darkroomSupportDirectory(const QString& applicationSupport, const QString& temporaryRoot);

// A folder under `temporaryRoot` that only this user can reach: "MORVHEICConverter-<uid>", created with mode
// 0700 when missing. When that name is taken by something that is not our own private folder (another owner,
// looser permissions, a symbolic link), a fresh private folder with a random suffix is made instead, so a
// shared temporary folder never hands our files to someone else.
QString privateTemporaryFolder(const QString& temporaryRoot);

// Creates the folder and every missing parent; an existing folder is success. Throws
// std::filesystem::filesystem_error (for example when the path is an existing regular file).
void ensureDirectory(const QString& path);

// Replaces the file's content whole: the bytes go to a temporary file beside it, which is then renamed over the
// target, so a reader sees the old file or the new one and a failed write leaves the old file as it was.
// Throws std::filesystem::filesystem_error. The temporary is one of createTemporaryBeside's, ".<name>.<32 hex
// digits>.part", locked (flock) while written. The new file keeps the permissions of the one it replaces, or is
// readable like any other document; with `ownerOnly` it is 0600 whatever was there.
void writeFileAtomically(const QString& path, std::string_view bytes, bool ownerOnly = false);

// Removes the temporaries of writeFileAtomically that a killed process left in `folder` and its sub-folders
// (two levels, no symbolic link followed): exactly our temporary naming (isOurTemporaryName; never a name a
// person might give, such as ".session.json.backup"), a regular file of this user, last changed before
// `startedAtMs` (milliseconds since the epoch: when this running copy took its single-instance lock; a run killed
// in the same second as this start left its temporary before it) and not locked.
// Ends once the quit has begun (writesClosed), leaving the rest to the next start. Returns how many were removed.
int sweepAtomicWriteLeftovers(const QString& folder, std::int64_t startedAtMs);

// The most a settings file may hold: far more than the app writes (a preset is a few kilobytes; a session of
// 120 frames with long dust strokes on every frame stays within a few tens of megabytes), little enough that
// reading it can't exhaust memory.
inline constexpr std::size_t kMaxPresetFileBytes = std::size_t(1) << 20;
inline constexpr std::size_t kMaxSessionFileBytes = kMaxDataFileBytes;

} // namespace morv
