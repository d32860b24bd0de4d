/*
 * Gathers the TIFF and EXIF fields of one exported frame from its film type, stock and camera
 * details. exportMetadataProperties trims each camera text before it tests and caps it, so a blank
 * text leaves its field out just as an absent one does. Camera and lens texts are cut by UTF-8
 * bytes, the user comment by UTF-16 units. The functions share no state.
 */
#include "export/ExportMetadata.hpp"

#include <charconv>
#include <string>

namespace morv {
namespace {

// Spaces and tabs only: line breaks are kept.
QString trimSpacesAndTabs(const QString& text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t')) ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
    return text.mid(begin, end - begin);
}

QString trimmedOptional(const std::optional<std::string>& text) {
    return text ? QString::fromStdString(*text).trimmed() : QString();
}

// At most `limit` UTF-16 units, without splitting a surrogate pair.
QString capUtf16(const QString& text) {
    if (text.size() <= kExportFreeTextLimit) return text;
    qsizetype n = kExportFreeTextLimit;
    // A high surrogate at index 1023 has its partner at 1024, beyond the cut, so only 1023 units
    // are kept.
    if (text[n - 1].isHighSurrogate()) --n;
    return text.left(n);
}

} // namespace

QString capExifText(const QString& text) {
    if (text.toUtf8().size() <= kExportFreeTextLimit) return text;
    QString out;
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size();) {
        // A surrogate pair is measured and copied as one step, because its halves can't be encoded
        // to UTF-8 separately.
        const qsizetype len = (text[i].isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        const qsizetype add = text.mid(i, len).toUtf8().size();
        // With 1022 bytes used, a three-byte character would make 1025, so the text ends at 1022.
        if (bytes + add > kExportFreeTextLimit) break;
        out += text.mid(i, len);
        bytes += add;
        i += len;
    }
    return out;
}

std::optional<double> parseFocalLength(const QString& text) {
    // The second trim takes the space left before the unit: " 35.5 MM " becomes "35.5 mm", then
    // "35.5 ", then "35.5".
    QString t = trimSpacesAndTabs(text.trimmed().toLower().remove(QStringLiteral("mm")));
    if (t.isEmpty()) return std::nullopt;
    const std::string s = t.toStdString();
    const char* first = s.data();
    const char* last = s.data() + s.size();
    // from_chars takes no plus sign; one leading plus is allowed before the digits.
    if (*first == '+') {
        ++first;
        if (first == last || *first == '-') return std::nullopt;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    // The whole text must be the number: "50-70" and "35,5" stop the parse early and give nothing.
    if (ec != std::errc() || end != last) return std::nullopt;
    // from_chars also accepts "nan" and "inf"; written this way, the test rejects both, since NaN
    // fails every comparison.
    if (!(value > 0 && value < 10000)) return std::nullopt;
    return value;
}

QString exifDateString(const QDateTime& date, const QTimeZone& zone) {
    // Format strings are not localized: Gregorian calendar, ASCII digits, 24-hour clock.
    return date.toTimeZone(zone).toString(QStringLiteral("yyyy:MM:dd HH:mm:ss"));
}

QString exportCameraLabel(FilmType filmType, const FilmStock& stock) {
    const QString label = QString::fromStdString(exportLabel(filmType));
    if (stock.id == "unknown") return label;
    const QString name = QString::fromStdString(stock.displayName);
    if (trimSpacesAndTabs(name).isEmpty()) return label;
    return name + QStringLiteral(" · ") + label;
}

ImageProperties exportMetadataProperties(FilmType filmType, const FilmStock& stock, const NegativeSidecar::ExifDTO& exif,
                                         const QDateTime& date) {
    ImageProperties p;
    const QString body = trimmedOptional(exif.body);
    if (!body.isEmpty()) {
        // Split at the first space: "Acme F 100" gives Make "Acme" and Model "F 100". A single
        // word becomes the Model alone. The trimmed body neither starts nor ends with a space, so
        // both parts hold text.
        const qsizetype space = body.indexOf(u' ');
        if (space < 0) {
            p.tiff["Exif.Image.Model"] = PropertyValue::ascii(capExifText(body));
        } else {
            p.tiff["Exif.Image.Make"] = PropertyValue::ascii(capExifText(body.left(space)));
            p.tiff["Exif.Image.Model"] = PropertyValue::ascii(capExifText(body.mid(space + 1)));
        }
    }
    const QString lens = trimmedOptional(exif.lens);
    if (!lens.isEmpty()) p.exif["Exif.Photo.LensModel"] = PropertyValue::ascii(capExifText(lens));
    if (exif.focalLength) {
        if (const auto mm = parseFocalLength(QString::fromStdString(*exif.focalLength)))
            p.exif["Exif.Photo.FocalLength"] = PropertyValue::rational(*mm);
    }
    p.exif["Exif.Photo.DateTimeDigitized"] = PropertyValue::ascii(exifDateString(date, QTimeZone::systemTimeZone()));
    p.exif["Exif.Photo.UserComment"] = PropertyValue::comment(capUtf16(exportCameraLabel(filmType, stock)));
    p.tiff["Exif.Image.Software"] = PropertyValue::ascii(QStringLiteral("Quorine Lab"));
    return p;
}

} // namespace morv
