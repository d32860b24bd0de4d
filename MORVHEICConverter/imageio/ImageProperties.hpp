#pragma once
// The metadata of an image file, in the five groups the writer can carry over: Exif, IPTC, GPS, the
// descriptive TIFF tags of the main image, and the camera maker's note. Entries are keyed by their Exiv2
// key ("Exif.Image.Make", "Exif.GPSInfo.GPSLatitude", "Iptc.Application2.Caption").
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <string>

namespace morv {

// One metadata value: its Exiv2 type and its bytes, little-endian, exactly as read.
struct PropertyValue {
    std::int32_t typeId = 0;
    QByteArray data;

    static PropertyValue ascii(const QString& text);
    static PropertyValue unsignedShort(std::uint16_t value);
    static PropertyValue unsignedLong(std::uint32_t value);
    // An unsigned rational close to the value (six decimal places at most).
    static PropertyValue rational(double value);
    // An EXIF user comment in Unicode.
    static PropertyValue comment(const QString& text);

    // The value as Exiv2 prints it ("Canon", "1/125", "6").
    QString toString() const;
    bool operator==(const PropertyValue&) const = default;
};

using PropertyDictionary = std::map<std::string, PropertyValue>;
// IPTC datasets may repeat (one "Iptc.Application2.Keywords" per keyword).
using PropertyEntries = std::multimap<std::string, PropertyValue>;

struct ImageProperties {
    PropertyDictionary exif;       // Exif.Photo.*
    PropertyEntries iptc;          // Iptc.*
    PropertyDictionary gps;        // Exif.GPSInfo.*
    PropertyDictionary tiff;       // descriptive Exif.Image.* tags (make, model, orientation, resolution…)
    PropertyDictionary makerNote;  // the maker note and its decoded vendor entries

    bool empty() const { return exif.empty() && iptc.empty() && gps.empty() && tiff.empty() && makerNote.empty(); }
    bool operator==(const ImageProperties&) const = default;

    // The EXIF orientation held in the TIFF group (1 when absent or out of range).
    int orientation() const;
};

} // namespace morv
