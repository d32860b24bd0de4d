#pragma once
// The fixed set of TIFF and EXIF fields every exported darkroom frame carries: camera, lens, focal length,
// time of export, film and software.
#include "imageio/ImageProperties.hpp"
#include "roll/FilmStock.hpp"
#include "roll/NegativeSidecar.hpp"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace morv {

// The longest a free-text field may be, in UTF-8 bytes (in UTF-16 units for the Unicode user comment), so
// that all of them together stay far inside one JPEG APP1 segment (65,533 bytes).
inline constexpr int kExportFreeTextLimit = 1024;

// The text cut to kExportFreeTextLimit UTF-8 bytes at a character boundary, as the camera and lens fields are
// written.
QString capExifText(const QString& text);

// TIFF Make/Model/Software and EXIF LensModel/FocalLength/DateTimeDigitized/UserComment of one frame;
// a field whose source is missing is left out.
ImageProperties exportMetadataProperties(FilmType filmType, const FilmStock& stock, const NegativeSidecar::ExifDTO& exif,
                                         const QDateTime& date);

// "yyyy:MM:dd HH:mm:ss" in the given zone, Gregorian, Western digits, 24-hour clock.
QString exifDateString(const QDateTime& date, const QTimeZone& zone);

// The film label written as the user comment: "<stock> · <film type label>", or the film type label alone.
QString exportCameraLabel(FilmType filmType, const FilmStock& stock);

// The focal length typed by the user ("50mm", " 35.5 MM "), in millimetres, when it is one above 0 and below 10000.
std::optional<double> parseFocalLength(const QString& text);

} // namespace morv
