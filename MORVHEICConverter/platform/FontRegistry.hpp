#pragma once
// Registers font files for the process (the application registers its own at start-up) and finds a
// registered face by its PostScript name ("DMMono-Light"), which is how the application names faces.
#include <QFont>
#include <QRawFont>
#include <QString>
#include <QStringList>

#include <optional>

namespace morv::FontRegistry {

// Font files lying directly in `folder` whose lower-cased extension is "ttf" or "otf"; sub-folders are
// not entered. An unreadable or missing folder lists nothing.
QStringList fontFilesIn(const QString& folder);

// The handwriting faces bundled for typed signatures. They are kept apart from the font database: one there is a
// candidate for Qt's fallback, and on a machine without a Chinese or Japanese face the interface's every label in
// those scripts would be drawn in handwriting.
inline const QStringList kHandwritingFaces{QStringLiteral("Sacramento-Regular"), QStringLiteral("GreatVibes-Regular"),
                                           QStringLiteral("LongCang-Regular")};

// Registers the font files of the resource folder itself, then of its "Fonts" sub-folder, ignoring every
// failure; the handwriting faces among them are only noted (handwritingFace). Returns the files taken.
QStringList registerFonts(const QString& resourceFolder);

// Removes every registered face from the process (Qt's application fonts too): the state before start-up.
void unregisterAll();

// Registers one file; false when Qt refused it.
bool registerFontFile(const QString& path);

// The registered face with this PostScript name at `pixelSize`, or absent when no such face is registered.
std::optional<QFont> face(const QString& postScriptName, double pixelSize);
// Whether a face of the name is registered or, for a handwriting face, noted.
bool hasFace(const QString& postScriptName);

// A handwriting face that registerFonts noted, at `pixelSize`, read from its file; absent when none of the name was.
std::optional<QRawFont> handwritingFace(const QString& postScriptName, double pixelSize);

// The PostScript name a font actually resolves to (read from its name table), for checks.
QString resolvedPostScriptName(const QFont& font);

} // namespace morv::FontRegistry
