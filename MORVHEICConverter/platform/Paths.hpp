#pragma once
// Where the application keeps its files: the stand-ins for Application Support, Downloads, the temporary
// folder and the application's own resource folder.
#include <QString>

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

// The absolute, cleaned path with symbolic links resolved through the part of it that exists; a missing tail
// is kept as text.
QString resolvedPath(const QString& path);

// A new, empty, hidden file ".<name>.<random>.<suffix>" beside `target`, created exclusively with the
// permissions a plain create would give. Empty when none can be made; `error` then holds the errno.
QString createTemporaryBeside(const QString& target, const QString& suffix, int* error);

} // namespace morv
