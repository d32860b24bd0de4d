/*
 * Converts image metadata between Exiv2's containers and the plain property groups, in both
 * directions. Reading goes through collect, which sorts Exif entries into groups and stores each
 * value as a type id and little-endian bytes. Writing goes through fill, which rebuilds Exiv2
 * values with makeValue and sets them under the same keys. The factory functions build single
 * values through the same conversion, so made and read properties look alike.
 */
#include "imageio/ImageProperties.hpp"

#include "imageio/ExivSupport.hpp"

#include <cmath>
#include <numeric>

namespace morv {
namespace {

PropertyValue fromExiv(const Exiv2::Value& value) {
    PropertyValue out;
    // A comment reports itself as undefined bytes; its own type keeps the character-set header readable.
    out.typeId = dynamic_cast<const Exiv2::CommentValue*>(&value) ? Exiv2::comment : value.typeId();
    out.data.resize(int(value.size()));
    // The byte order is fixed whatever the source file used, because makeValue reads the bytes
    // back as little-endian; changing one side alone would swap every multi-byte number.
    if (!out.data.isEmpty()) value.copy(reinterpret_cast<Exiv2::byte*>(out.data.data()), Exiv2::littleEndian);
    return out;
}

} // namespace

PropertyValue PropertyValue::ascii(const QString& text) {
    Exiv2::AsciiValue v;
    v.read(text.toStdString());
    return fromExiv(v);
}

PropertyValue PropertyValue::unsignedShort(std::uint16_t value) {
    Exiv2::UShortValue v;
    v.value_.push_back(value);
    return fromExiv(v);
}

PropertyValue PropertyValue::unsignedLong(std::uint32_t value) {
    Exiv2::ULongValue v;
    v.value_.push_back(value);
    return fromExiv(v);
}

PropertyValue PropertyValue::rational(double value) {
    // Written as !(value >= 0) so that NaN is caught along with negatives; these and infinity
    // become 0/1.
    if (!(value >= 0) || !std::isfinite(value)) value = 0;
    // Tries denominators 1, 10, 100… until the scaled value is a whole number within tolerance,
    // stopping at a million. 0.008 stops at 1000, giving 8/1000, which the gcd reduces to 1/125;
    // one third runs to the end and gives 333333/1000000.
    std::uint64_t den = 1;
    while (den < 1000000 && std::abs(value * double(den) - std::round(value * double(den))) > 1e-9 * double(den)) den *= 10;
    std::uint64_t num = std::uint64_t(std::llround(value * double(den)));
    const std::uint64_t g = std::gcd(num, den);
    if (g > 1) num /= g, den /= g;
    while (num > 0xFFFFFFFFull) num /= 10, den = std::max<std::uint64_t>(den / 10, 1);
    Exiv2::URationalValue v;
    // Both halves fit 32 bits by now: 12345.678901 needs 12345678901/1000000, so the loop above
    // trades a decimal place for range and leaves 1234567890/100000.
    v.value_.push_back({std::uint32_t(num), std::uint32_t(den)});
    return fromExiv(v);
}

PropertyValue PropertyValue::comment(const QString& text) {
    bool plain = true;
    for (const QChar c : text) plain = plain && c.unicode() < 0x80;
    Exiv2::CommentValue v;
    // Exiv2 turns the charset prefix into the comment's character-code header. One character from
    // 0x80 up, such as é, makes the whole text Unicode.
    v.read((plain ? "charset=Ascii " : "charset=Unicode ") + text.toStdString());
    return fromExiv(v);
}

QString PropertyValue::toString() const {
    try {
        auto value = exiv::makeValue(*this);
        if (!value) return {};
        // comment() gives the text without its charset prefix, which toString() would print.
        if (typeId == Exiv2::comment) return QString::fromStdString(static_cast<const Exiv2::CommentValue&>(*value).comment());
        return QString::fromStdString(value->toString());
    } catch (const std::exception&) {
        return {};
    }
}

int ImageProperties::orientation() const {
    const auto it = tiff.find("Exif.Image.Orientation");
    if (it == tiff.end()) return 1;
    try {
        auto value = exiv::makeValue(it->second);
        if (!value || value->count() == 0) return 1;
        const long o = value->toLong(0);
        // Only 1 to 8 are defined, so a stored 0 or 9 counts as upright.
        return o >= 1 && o <= 8 ? int(o) : 1;
    } catch (const std::exception&) {
        return 1;
    }
}

namespace exiv {

// Returns null for a type Exiv2 can't create or bytes it can't parse, so callers must test the
// result.
std::unique_ptr<Exiv2::Value> makeValue(const PropertyValue& p) {
    auto value = Exiv2::Value::create(Exiv2::TypeId(p.typeId));
    if (!value.get()) return {};
    if (value->read(reinterpret_cast<const Exiv2::byte*>(p.data.constData()), long(p.data.size()), Exiv2::littleEndian) != 0)
        return {};
    return std::unique_ptr<Exiv2::Value>(value.release());
}

PropertyValue toProperty(const Exiv2::Value& value) { return fromExiv(value); }

namespace {

// Descriptive tags of the main image; structure tags (size, strips, compression…) belong to the file.
bool isDescriptiveImageTag(const std::string& tag) {
    static const char* const names[] = {"DocumentName", "ImageDescription", "Make", "Model", "Orientation",
                                        "XResolution", "YResolution", "ResolutionUnit", "Software", "DateTime",
                                        "Artist", "HostComputer", "Copyright", "PageName"};
    for (const char* n : names) {
        if (tag == n) return true;
    }
    return false;
}

} // namespace

ImageProperties collect(const Exiv2::ExifData& exif, const Exiv2::IptcData& iptc) {
    ImageProperties out;
    for (const Exiv2::Exifdatum& d : exif) {
        const std::string group = d.groupName();
        const std::string tag = d.tagName();
        PropertyDictionary* target = nullptr;
        if (group == "GPSInfo") {
            target = &out.gps;
        } else if (group == "Photo") {
            // The interoperability tag is an offset into the source file's own layout and would
            // mean nothing in another file.
            if (tag == "MakerNote") target = &out.makerNote;
            else if (tag != "InteroperabilityTag") target = &out.exif;
        } else if (group == "Image") {
            if (isDescriptiveImageTag(tag)) target = &out.tiff;
        } else if (group == "MakerNote" || Exiv2::ExifTags::isMakerGroup(group)) {
            target = &out.makerNote;
        }
        // Entries that matched no group are dropped. A repeated Exif key keeps its last value,
        // whereas IPTC repeats all stay in the multimap.
        if (target) (*target)[d.key()] = toProperty(d.value());
    }
    for (const Exiv2::Iptcdatum& d : iptc) out.iptc.emplace(d.key(), toProperty(d.value()));
    return out;
}

void fill(const ImageProperties& properties, Exiv2::ExifData& exif, Exiv2::IptcData& iptc) {
    for (const PropertyDictionary* group : {&properties.tiff, &properties.exif, &properties.gps, &properties.makerNote}) {
        for (const auto& [key, value] : *group) {
            auto v = makeValue(value);
            if (!v) continue;
            try {
                // Replaces a value already under this key, while the IPTC loop below adds entries
                // so that repeated keywords survive.
                exif[key].setValue(v.get());
            } catch (const std::exception&) {
                // A key this Exiv2 doesn't know is left out rather than failing the write.
            }
        }
    }
    for (const auto& [key, value] : properties.iptc) {
        auto v = makeValue(value);
        if (!v) continue;
        try {
            iptc.add(Exiv2::IptcKey(key), v.get());
        } catch (const std::exception&) {
        }
    }
}

void initialize() {
    // The static's initializer runs once even when threads arrive together; the others wait until
    // Exiv2 is ready.
    static const bool done = [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
        return true;
    }();
    (void)done;
}

} // namespace exiv
} // namespace morv
