#pragma once
// Camera RAW recognition by file extension, and the filter that drops a camera's JPEG or HEIC preview when its
// RAW (or DNG) twin lies in the same folder.
#include <QSet>
#include <QString>
#include <QStringList>

namespace morv::NegativeFramePipeline {

// True when the extension names a specific camera RAW type that the image reader decodes (DNG included).
// Looks at the name only; the file need not exist. Safe on any thread.
bool isRaw(const QString& path);
// Those RAW types' extensions, lower case, without the dot.
const QSet<QString>& rawExtensions();
// Camera RAW by name, or a DNG in any letter case whatever isRaw says.
bool isRawOrDng(const QString& path);

// The added files, in order, without each JPEG/HEIC/HEIF file that shares folder and base name (ignoring case,
// symbolic links resolved) with a RAW-or-DNG file among the added or the existing ones.
QStringList dropRawCompanions(const QStringList& added, const QStringList& existing);

// True when the name ends in a camera preview's extension (JPEG, HEIC or HEIF), the kind a RAW may shadow.
bool isRawCompanionPreview(const QString& path);

// The files, in order, without each JPEG/HEIC/HEIF file whose own folder holds a RAW-or-DNG file of the same
// base name (compared ignoring case). A folder that cannot be listed drops nothing.
QStringList dropRawCompanionsOnDisk(const QStringList& files);

} // namespace morv::NegativeFramePipeline
