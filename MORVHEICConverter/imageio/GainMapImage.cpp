/*
 * Writes and reads pictures that carry an HDR gain map, as JPEG and as HEIF. On the way out,
 * encodeGainMap turns linear gains into 8-bit map pixels, and encodeJpeg or encodeHeic encodes
 * primary and map on two threads, then joins both finished files with the bytes from
 * encodeMetadata. On the way in, findGainMap chooses a finder by file type and returns the map as
 * a file of its own, which decodeGainMap decodes and whose values gainFactor turns back into
 * gains. Each writer's layout has to stay in step with the finder for its format.
 */
#include "imageio/GainMapImage.hpp"

#include "imageio/CheckedFile.hpp"
#include "imageio/ImageCodecs.hpp"
#include "imageio/ImageEncoder.hpp"
#include "imageio/HeifItems.hpp"
#include "imageio/Isobmff.hpp"
#include "platform/PathCodec.hpp"

#include <QFile>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>

namespace morv::gainmap {

using isobmff::Box;
using isobmff::Bytes;
using isobmff::fourcc;
using isobmff::ParseError;
using isobmff::Reader;
using isobmff::Writer;
using heif::HeifFile;
using heif::ItemPayload;
using heif::extractItem;
using heif::ftypBox;
using heif::iinfBox;
using heif::layOutHeif;
using heif::pitmBox;
using heif::readHeif;

namespace {

// --- ISO 21496-1 metadata ---

constexpr std::uint8_t kMultiChannel = 0x80;
constexpr std::uint8_t kUseBaseColorSpace = 0x40;
// Only decodeMetadata looks at this flag; encodeMetadata gives each fraction its own denominator.
constexpr std::uint8_t kCommonDenominator = 0x08;  // written by some encoders: one denominator for every fraction
constexpr std::uint8_t kBackwardDirection = 0x04;

// A fraction with a fixed denominator as fine as the numerator's range allows.
std::pair<std::int64_t, std::uint32_t> fraction(double v) {
    // Rounding NaN or infinity to an integer has no defined value, so both are refused before the
    // search for a denominator.
    if (!std::isfinite(v)) throw std::invalid_argument("gain-map metadata value is not finite");
    // The denominator drops by tens until the numerator fits 32 signed bits: 2.5 becomes
    // 2500000/1000000, while 3000 would need 3000000000 and so becomes 300000000/100000.
    std::uint32_t d = 1'000'000;
    while (d > 1 && std::abs(v) * d > double(std::numeric_limits<std::int32_t>::max())) d /= 10;
    return {std::llround(v * d), d};
}

void writeSigned(Writer& w, double v) {
    const auto [n, d] = fraction(v);
    // With the denominator already down to 1 a huge value can still exceed 32 bits, and the cast
    // below would silently change it.
    if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
        throw std::invalid_argument("gain-map metadata value out of range");
    w.s32(std::int32_t(n));
    w.u32(d);
}

void writeUnsigned(Writer& w, double v) {
    // The sign has to be tested here, since fraction accepts negative values and the unsigned cast
    // would turn them into large positive ones.
    if (v < 0) throw std::invalid_argument("gain-map metadata value must not be negative");
    const auto [n, d] = fraction(v);
    w.u32(std::uint32_t(n));
    w.u32(d);
}

double ratio(double n, std::uint32_t d) {
    // The denominator comes straight from the file; refusing zero keeps infinities and NaN out of
    // the metadata.
    if (d == 0) throw ParseError("gain-map metadata has a zero denominator");
    return n / d;
}

// --- JPEG segments ---

constexpr std::string_view kIsoNamespace{"urn:iso:std:iso:ts:21496:-1\0", 28};
// The explicit lengths here keep the closing NUL in the view, which a plain C string constructor
// would drop. The NUL is part of the signature, both when segments are written and when they are
// compared.
constexpr std::string_view kXmpNamespace{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kMpfSignature{"MPF\0", 4};

struct Segment {
    std::uint8_t marker;
    std::size_t start;   // of the 0xFF marker byte
    std::size_t length;  // marker, length field and data
    // The four bytes skipped are the marker and the length field. jpegSegments accepts no length
    // field below 2, so length is at least 4 and the subtraction cannot wrap.
    std::span<const std::uint8_t> data(std::span<const std::uint8_t> file) const { return file.subspan(start + 4, length - 4); }
};

// The marker segments from SOI up to (not including) the first scan; throws ParseError when malformed.
std::vector<Segment> jpegSegments(std::span<const std::uint8_t> file) {
    if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8) throw ParseError("not a JPEG");
    std::vector<Segment> out;
    std::size_t pos = 2;
    while (true) {
        // Four bytes are needed for marker and length field. The loop ends only at a scan or
        // end-of-image marker, so a file that runs out before either is malformed.
        if (pos + 4 > file.size() || file[pos] != 0xFF) throw ParseError("JPEG marker expected");
        const std::uint8_t marker = file[pos + 1];
        if (marker == 0xDA || marker == 0xD9) break;
        // The length field counts its own two bytes but not the marker. A field of 16 right after
        // SOI gives a segment of 18 bytes at position 2, with 14 bytes of data, and the next
        // marker is expected at position 20.
        const std::size_t length = (std::size_t(file[pos + 2]) << 8) | file[pos + 3];
        // A length below 2 could not even cover the field itself. With both tests passed, each
        // recorded segment lies wholly inside the file, which callers rely on when they cut spans
        // from it.
        if (length < 2 || pos + 2 + length > file.size()) throw ParseError("JPEG segment overruns the file");
        out.push_back({marker, pos, length + 2});
        pos += length + 2;
    }
    return out;
}

bool startsWith(std::span<const std::uint8_t> data, std::string_view prefix) {
    return data.size() >= prefix.size() && std::memcmp(data.data(), prefix.data(), prefix.size()) == 0;
}

Bytes segment(std::uint8_t marker, std::string_view signature, std::span<const std::uint8_t> body) {
    // The field holds 16 bits and includes itself: the 4-byte MPF signature with its 82-byte body
    // gives 88, and the whole segment takes 90 bytes. Anything above 65535 is refused, as nothing
    // here splits data over several segments.
    const std::size_t length = 2 + signature.size() + body.size();
    if (length > 0xFFFF) throw ImageEncodeError("JPEG segment too large");
    Writer w;
    w.u8(0xFF);
    w.u8(marker);
    w.u16(std::uint16_t(length));
    w.append({reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size()});
    w.append(body);
    return std::move(w.bytes());
}

Bytes asBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// The Adobe gain-map XMP of the map itself; all channels share one set of values.
std::string gainMapXmp(const Metadata& m) {
    // Only element 0 of each per-channel array is used here; differing channel values are carried
    // by the ISO segment that encodeJpeg puts right behind this one.
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:hdrgm=\"http://ns.adobe.com/hdr-gain-map/1.0/\" hdrgm:Version=\"1.0\""
           " hdrgm:GainMapMin=\"" + number(m.gainMapMin[0]) + "\" hdrgm:GainMapMax=\"" + number(m.gainMapMax[0]) +
           "\" hdrgm:Gamma=\"" + number(m.gamma[0]) + "\" hdrgm:OffsetSDR=\"" + number(m.baseOffset[0]) +
           "\" hdrgm:OffsetHDR=\"" + number(m.alternateOffset[0]) + "\" hdrgm:HDRCapacityMin=\"" + number(m.baseHdrHeadroom) +
           "\" hdrgm:HDRCapacityMax=\"" + number(m.alternateHdrHeadroom) + "\" hdrgm:BaseRenditionIsHDR=\"False\"/>"
           "</rdf:RDF></x:xmpmeta>";
}

// The primary's XMP: it announces the gain map and lists both images of the file.
std::string primaryXmp(std::size_t gainMapLength) {
    // The length must be that of the finished map file, its own added segments included, which is
    // why encodeJpeg builds the map's segments before it asks for this text.
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:hdrgm=\"http://ns.adobe.com/hdr-gain-map/1.0/\""
           " xmlns:Container=\"http://ns.google.com/photos/1.0/container/\""
           " xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\" hdrgm:Version=\"1.0\">"
           "<Container:Directory><rdf:Seq>"
           "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Semantic=\"Primary\" Item:Mime=\"image/jpeg\"/></rdf:li>"
           "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Semantic=\"GainMap\" Item:Mime=\"image/jpeg\" Item:Length=\"" +
           std::to_string(gainMapLength) + "\"/></rdf:li>"
           "</rdf:Seq></Container:Directory></rdf:Description></rdf:RDF></x:xmpmeta>";
}

// Where added segments go: after SOI and any leading JFIF/Exif segments.
std::size_t insertionPoint(std::span<const std::uint8_t> jpeg) {
    // Position 2 is directly behind SOI and is the answer when the first segment is neither APP0
    // nor APP1. Only an unbroken leading run counts: an APP1 that follows some other segment does
    // not move the point.
    std::size_t at = 2;
    for (const Segment& s : jpegSegments(jpeg)) {
        if (s.marker != 0xE0 && s.marker != 0xE1) break;
        at = s.start + s.length;
    }
    return at;
}

void append(Bytes& out, std::span<const std::uint8_t> part) { out.insert(out.end(), part.begin(), part.end()); }

// The MPF index of two images. Offsets count from the TIFF header that follows the "MPF\0" signature.
constexpr std::size_t kMpfEntriesOffset = 8 + 2 + 3 * 12 + 4;
// The body is 82 bytes whatever the arguments: 50 up to the entries and two entries of 16. The
// primary's offset stays 0 because it begins the file; secondaryOffset counts from the first byte
// written here.
Bytes mpfBody(std::uint32_t primarySize, std::uint32_t secondarySize, std::uint32_t secondaryOffset) {
    Writer w;
    w.u32(0x4D4D002A);  // "MM", 42: big-endian
    w.u32(8);           // first IFD
    w.u16(3);
    w.u16(0xB000); w.u16(7); w.u32(4); w.u32(0x30313030);  // MPFVersion "0100"
    w.u16(0xB001); w.u16(4); w.u32(1); w.u32(2);           // NumberOfImages
    w.u16(0xB002); w.u16(7); w.u32(32); w.u32(std::uint32_t(kMpfEntriesOffset));  // MPEntry
    w.u32(0);  // no next IFD
    w.u32(0x20030000);  // representative, baseline MP primary image
    w.u32(primarySize);
    w.u32(0);
    w.u32(0);
    w.u32(0x00000000);  // a plain JPEG image, dependent on none
    w.u32(secondarySize);
    w.u32(secondaryOffset);
    w.u32(0);
    return std::move(w.bytes());
}

struct MpEntry {
    std::uint32_t attribute, size, offset;
};

// The MP entries of an MPF segment body (after the signature), in either byte order.
std::vector<MpEntry> parseMpf(std::span<const std::uint8_t> tiff) {
    if (tiff.size() < 8) throw ParseError("MPF too short");
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) throw ParseError("MPF byte order");
    Reader r(tiff);
    // Reader delivers big-endian values, so for a little-endian index each one is swapped after
    // reading: the bytes 03 00 arrive as 0x0300 and become 3.
    auto u16 = [&] { const std::uint16_t v = r.u16(); return little ? std::uint16_t((v >> 8) | (v << 8)) : v; };
    auto u32 = [&] { const std::uint32_t v = r.u32(); return little ? __builtin_bswap32(v) : v; };
    r.skip(4);
    // The four bytes skipped are the byte order mark and the magic number; the next value is the
    // offset of the first directory, counted from the start of this span.
    r.seek(u32());
    const std::uint16_t count = u16();
    std::uint32_t entriesOffset = 0, entriesSize = 0;
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint16_t tag = u16();
        // The field type is read only to move on. For the MP entry tag the count is a number of
        // bytes and the value an offset, as the list is too long to fit in the field itself.
        u16();
        const std::uint32_t n = u32();
        const std::uint32_t value = u32();
        if (tag == 0xB002) {
            entriesSize = n;
            entriesOffset = value;
        }
    }
    // An entry takes 16 bytes, so a count of 32 means two images. A remainder would leave the last
    // entry cut short.
    if (entriesSize == 0 || entriesSize % 16 != 0) throw ParseError("MPF without entries");
    r.seek(entriesOffset);
    std::vector<MpEntry> out;
    for (std::uint32_t i = 0; i < entriesSize / 16; ++i) {
        // Braces fix the order of evaluation from left to right, so the three reads fill
        // attribute, size and offset in file order. With parentheses around the arguments the
        // order would be up to the compiler.
        MpEntry e{u32(), u32(), u32()};
        // Steps over the last four bytes of the entry, the numbers of dependent images, to reach
        // the next one.
        u32();
        out.push_back(e);
    }
    return out;
}

std::optional<Found> findJpegGainMap(std::span<const std::uint8_t> file) {
    for (const Segment& s : jpegSegments(file)) {
        if (s.marker != 0xE2 || !startsWith(s.data(file), kMpfSignature)) continue;
        // MPF offsets count from the byte order mark behind the signature, the same origin that
        // encodeJpeg calls mpfHeader.
        const std::size_t base = s.start + 4 + kMpfSignature.size();
        const auto entries = parseMpf(file.subspan(base));
        // Entry 0 is the primary itself, so the search begins with the second image.
        for (std::size_t i = 1; i < entries.size(); ++i) {
            const std::uint64_t start = base + std::uint64_t(entries[i].offset);
            // The sum is formed in 64 bits so that a large offset cannot wrap. Since start is
            // known to be below the file size by the time the last test runs, its subtraction
            // cannot wrap either. An entry that fails is passed over and the next one tried.
            if (entries[i].offset == 0 || start >= file.size() || entries[i].size > file.size() - start) continue;
            const auto image = file.subspan(std::size_t(start), entries[i].size);
            for (const Segment& g : jpegSegments(image)) {
                const auto data = g.data(image);
                // A segment with just four bytes behind the namespace holds only the version
                // numbers, as encodeVersion writes them for a primary, and there is no metadata in
                // it to decode.
                if (g.marker != 0xE2 || !startsWith(data, kIsoNamespace) || data.size() <= kIsoNamespace.size() + 4) continue;
                Found found;
                found.metadata = decodeMetadata(data.subspan(kIsoNamespace.size()));
                // The map is copied out of the input, so the result stays valid after the caller's
                // buffer is gone.
                found.mapFile.assign(image.begin(), image.end());
                return found;
            }
        }
    }
    return std::nullopt;
}

constexpr std::string_view kPlatformGainMapUrn = "urn:com:apple:photo:2020:aux:hdrgainmap";

std::optional<Found> findHeifGainMap(std::span<const std::uint8_t> bytes) {
    const HeifFile f = readHeif(bytes);
    for (const auto& info : f.infos) {
        if (info.itemType != fourcc("tmap")) continue;
        for (const auto& ref : f.references) {
            // A tone-map item is derived from exactly two images, the base first and the gain map
            // second, the order in which assembleHeic writes them.
            if (ref.type != fourcc("dimg") || ref.from != info.itemId || ref.to.size() != 2) continue;
            const Bytes data = f.data(info.itemId);
            if (data.empty() || data[0] != 0) throw ParseError("unknown tmap version");
            Found found;
            // The first byte is the version of the item, tested above and put there by encodeHeic;
            // the rest has the same form as the JPEG's ISO metadata.
            found.metadata = decodeMetadata(std::span<const std::uint8_t>(data).subspan(1));
            found.mapFile = extractItem(f, ref.to[1]);
            return found;
        }
    }
    // The older auxiliary form: an image whose auxC names the gain map, referenced to the primary.
    for (const auto& ref : f.references) {
        // Only auxiliary images of the primary count, not those attached to some other item such
        // as a thumbnail.
        if (ref.type != fourcc("auxl") || std::find(ref.to.begin(), ref.to.end(), f.primary) == ref.to.end()) continue;
        for (const auto& e : f.propertiesOf(ref.from)) {
            const Box* p = f.property(e);
            if (!p || p->type != fourcc("auxC") || p->payload.size() < 4) continue;
            // The text starts behind four bytes of version and flags and runs to its NUL, or to
            // the end of the payload if there is none. The size test above keeps the starting
            // iterator in range.
            const std::string urn(p->payload.begin() + 4, std::find(p->payload.begin() + 4, p->payload.end(), 0));
            if (urn != kPlatformGainMapUrn) continue;
            Found found;
            // This form brings no ISO metadata along, so the kind tells the caller that the
            // metadata field was not filled from the file.
            found.kind = Found::Kind::platformHDR;
            found.mapFile = extractItem(f, ref.from);
            return found;
        }
    }
    return std::nullopt;
}

Bytes assembleHeic(std::span<const std::uint8_t> primaryFile, std::span<const std::uint8_t> gainFile, const Bytes& tmapPayload) {
    const HeifFile p = readHeif(primaryFile);
    const HeifFile g = readHeif(gainFile);

    std::uint32_t maxId = 0;
    for (const auto& info : p.infos) maxId = std::max(maxId, info.itemId);
    // New ids start above the highest one in use, so no existing item needs renumbering: with a
    // highest id of 5 the map gets 6, the tone-map item 7 and the group 8.
    const std::uint32_t gainId = maxId + 1, tmapId = maxId + 2, groupId = maxId + 3;
    // The map must be one coded picture (an odd-sized one comes back as a grid of padded tiles).
    const auto gainInfo = std::find_if(g.infos.begin(), g.infos.end(), [&](const auto& i) { return i.itemId == g.primary; });
    if (gainInfo == g.infos.end() || gainInfo->itemType != fourcc("hvc1")) throw ParseError("gain map is not a single coded image");

    // Properties: the primary's, then the gain map's, then the tone-map item's colour when it needs its own.
    Box ipco = p.properties();
    // The primary's associations refer to properties by position. New properties are only ever
    // added at the end, so those positions stay right.
    std::vector<isobmff::PropertyAssociation> associations = p.associations;
    isobmff::PropertyAssociation gainAssoc{gainId, {}};
    for (const auto& e : g.propertiesOf(g.primary)) {
        const Box* prop = g.property(e);
        if (!prop) throw ParseError("gain map property index out of range");
        ipco.children.push_back(*prop);
        // Property positions count from 1, so the size after the push is the index of the property
        // just added: behind four of the primary's, the map's first property becomes number 5.
        gainAssoc.entries.push_back({std::uint16_t(ipco.children.size()), e.essential});
    }
    isobmff::PropertyAssociation tmapAssoc{tmapId, {}};
    std::optional<std::uint16_t> ispe, colr;
    // The tone-map item shares the primary's size property and, if present, its first colour
    // property by index, without copying either.
    for (const auto& e : p.propertiesOf(p.primary)) {
        const Box* prop = p.property(e);
        if (prop && prop->type == fourcc("ispe") && !ispe) ispe = e.index;
        if (prop && prop->type == fourcc("colr") && !colr) colr = e.index;
    }
    if (!ispe) throw ParseError("primary image without ispe");
    tmapAssoc.entries.push_back({*ispe, false});
    if (!colr) {
        // An untagged primary: describe the HDR rendition as sRGB primaries, full range.
        Writer w;
        w.u32(fourcc("nclx"));
        w.u16(1);
        w.u16(13);
        w.u16(0);
        w.u8(0x80);
        ipco.children.push_back(Box::leaf(fourcc("colr"), std::move(w.bytes())));
        colr = std::uint16_t(ipco.children.size());
    }
    tmapAssoc.entries.push_back({*colr, false});
    associations.push_back(gainAssoc);
    associations.push_back(tmapAssoc);

    std::vector<Box> infes;
    for (const Box& e : p.meta.child(fourcc("iinf"))->children) infes.push_back(e);
    infes.push_back(isobmff::buildItemInfoEntry({gainId, fourcc("hvc1"), true, ""}));
    infes.push_back(isobmff::buildItemInfoEntry({tmapId, fourcc("tmap"), false, ""}));

    std::vector<isobmff::ItemReference> references = p.references;
    // The order carries meaning: base image first, then gain map. findHeifGainMap takes the second
    // entry as the map.
    references.push_back({fourcc("dimg"), tmapId, {p.primary, gainId}});

    std::vector<Box> children;
    for (const Box& b : p.meta.children) {
        switch (b.type) {
        // These boxes are rebuilt or replaced, not copied. Item positions change with the new
        // layout, so the data goes to layOutHeif as payloads; references are written next to the
        // item list, properties and groups after the loop.
        case fourcc("iloc"): case fourcc("idat"): case fourcc("iref"): case fourcc("iprp"): case fourcc("grpl"): break;
        case fourcc("iinf"):
            children.push_back(iinfBox(infes));
            children.push_back(isobmff::buildItemReferences(references));
            break;
        default: children.push_back(b);
        }
    }
    // ipco is moved from here, so every property has to be in place and every index taken before
    // this line.
    children.push_back(Box::parent(fourcc("iprp"), {}, {std::move(ipco), isobmff::buildPropertyAssociations(associations)}));
    // The group offers the tone-mapped item and the primary as alternatives, the tone-mapped one
    // listed first as the preferred choice.
    children.push_back(Box::parent(fourcc("grpl"), {}, {isobmff::buildEntityGroup({fourcc("altr"), groupId, {tmapId, p.primary}})}));

    std::vector<ItemPayload> items;
    // The bytes of each item are fetched through the old locations, so the old file offsets play
    // no part in the new file.
    for (const auto& loc : p.locations) items.push_back({loc.itemId, p.data(loc.itemId)});
    items.push_back({gainId, g.data(g.primary)});
    items.push_back({tmapId, tmapPayload});

    // The brands say that the file holds a tone-mapped derivation.
    Box ftyp = p.ftyp;
    bool hasBrand = false;
    // The compatible brands begin behind the major brand and the minor version, four bytes each;
    // four more bytes per brand, so the loop moves in steps of four. The new brand is added only
    // if absent.
    for (std::size_t i = 8; i + 4 <= ftyp.payload.size(); i += 4) {
        hasBrand = hasBrand || Reader(std::span(ftyp.payload).subspan(i)).u32() == fourcc("tmap");
    }
    if (!hasBrand) {
        Writer w;
        w.u32(fourcc("tmap"));
        ftyp.payload.insert(ftyp.payload.end(), w.bytes().begin(), w.bytes().end());
    }
    return layOutHeif(ftyp, std::move(children), items);
}

DecodedImage mapImage(const cv::Mat& gainMap) {
    // encodeGainMap delivers exactly this type. The assignment below shares the pixel buffer and
    // does not copy it.
    if (gainMap.empty() || gainMap.type() != CV_8UC4) throw ImageEncodeError("gain map must be 8-bit RGBA");
    DecodedImage image;
    image.pixels = gainMap;
    return image;
}

} // namespace

// --- Metadata ---

std::vector<std::uint8_t> encodeVersion() { return {0, 0, 0, 0}; }

std::vector<std::uint8_t> encodeMetadata(const Metadata& m) {
    if (m.channelCount != 1 && m.channelCount != 3) throw std::invalid_argument("gain map needs 1 or 3 channels");
    Writer w;
    w.u16(0);  // minimum_version
    w.u16(0);  // writer_version
    // The common-denominator flag stays clear, so the layout has a fixed size: 5 bytes of header,
    // 16 for the two headrooms and 40 per channel, which makes 61 bytes for one channel and 141
    // for three.
    w.u8(std::uint8_t((m.channelCount == 3 ? kMultiChannel : 0) | (m.useBaseColorSpace ? kUseBaseColorSpace : 0) |
                      (m.backwardDirection ? kBackwardDirection : 0)));
    writeUnsigned(w, m.baseHdrHeadroom);
    writeUnsigned(w, m.alternateHdrHeadroom);
    for (int c = 0; c < m.channelCount; ++c) {
        // The order of the five values per channel is the file format and must match the reads in
        // decodeMetadata.
        writeSigned(w, m.gainMapMin[std::size_t(c)]);
        writeSigned(w, m.gainMapMax[std::size_t(c)]);
        writeUnsigned(w, m.gamma[std::size_t(c)]);
        writeSigned(w, m.baseOffset[std::size_t(c)]);
        writeSigned(w, m.alternateOffset[std::size_t(c)]);
    }
    return std::move(w.bytes());
}

Metadata decodeMetadata(std::span<const std::uint8_t> data) {
    Reader r(data);
    const std::uint16_t minimumVersion = r.u16();
    r.u16();  // writer_version: newer writers stay readable as long as the minimum version is ours
    if (minimumVersion != 0) throw ParseError("unsupported gain-map metadata version");
    const std::uint8_t flags = r.u8();
    Metadata m;
    m.channelCount = (flags & kMultiChannel) ? 3 : 1;
    m.useBaseColorSpace = (flags & kUseBaseColorSpace) != 0;
    m.backwardDirection = (flags & kBackwardDirection) != 0;
    std::uint32_t common = 0;
    const bool shared = (flags & kCommonDenominator) != 0;
    if (shared) common = r.u32();
    auto u = [&] {
        // The numerator is read in a statement of its own, because it precedes its denominator in
        // the data. With a shared denominator only numerators follow: 2500000 over a common
        // 1000000 gives 2.5.
        const std::uint32_t n = r.u32();
        return ratio(double(n), shared ? common : r.u32());
    };
    auto s = [&] {
        const std::int32_t n = r.s32();
        return ratio(double(n), shared ? common : r.u32());
    };
    m.baseHdrHeadroom = u();
    m.alternateHdrHeadroom = u();
    for (int c = 0; c < m.channelCount; ++c) {
        const auto i = std::size_t(c);
        m.gainMapMin[i] = s();
        m.gainMapMax[i] = s();
        m.gamma[i] = u();
        m.baseOffset[i] = s();
        m.alternateOffset[i] = s();
        // gainFactor divides by gamma, so zero must not get through; written as a negation, the
        // test would refuse NaN too.
        if (!(m.gamma[i] > 0)) throw ParseError("gain-map gamma must be positive");
    }
    // A single-channel map has its values repeated for the other two, so users can index all three
    // channels without looking at channelCount.
    for (int c = m.channelCount; c < 3; ++c) {
        const auto i = std::size_t(c);
        m.gainMapMin[i] = m.gainMapMin[0];
        m.gainMapMax[i] = m.gainMapMax[0];
        m.gamma[i] = m.gamma[0];
        m.baseOffset[i] = m.baseOffset[0];
        m.alternateOffset[i] = m.alternateOffset[0];
    }
    return m;
}

cv::Mat encodeGainMap(const cv::Mat& linearGain, const Metadata& m) {
    if (linearGain.depth() != CV_32F || (linearGain.channels() != 3 && linearGain.channels() != 4))
        throw std::invalid_argument("gain image must be float RGB or RGBA");
    const int channels = linearGain.channels();
    std::array<float, 3> lo{}, scale{}, gamma{};
    for (std::size_t c = 0; c < 3; ++c) {
        lo[c] = float(m.gainMapMin[c]);
        // An empty range gets a scale of 0 instead of a division by zero; the table code below
        // leaves out such channels.
        scale[c] = m.gainMapMax[c] > m.gainMapMin[c] ? float(1.0 / (m.gainMapMax[c] - m.gainMapMin[c])) : 0.0f;
        gamma[c] = float(m.gamma[c]);
    }
    const auto stored = [&](float g, std::size_t c) {
        // The floor of 1e-6 keeps the logarithm finite for gains of zero or below. For a range of
        // 0 to 2 and a gamma of 1, a gain of 2 has the logarithm 1, is scaled to 0.5 and is stored
        // as 128.
        float v = std::clamp((std::log2(std::max(g, 1e-6f)) - lo[c]) * scale[c], 0.0f, 1.0f);
        if (gamma[c] != 1.0f) v = std::pow(v, gamma[c]);
        return std::uint8_t(v * 255.0f + 0.5f);
    };
    // Most of a photograph keeps its brightness (a gain of exactly 1): its value is worked out once.
    const std::array<std::uint8_t, 3> unity{stored(1.0f, 0), stored(1.0f, 1), stored(1.0f, 2)};
    // The stored value never falls as the gain rises, and positive floats order as their bits do. So over the
    // gains the map spans, runs of 2^13 neighbouring floats that store the same value at both ends store it
    // throughout: one table look-up each, in place of the logarithm. Runs with a step inside are worked out.
    constexpr int kRunBits = 13;
    // Real stored values end at 255, so this marker cannot be taken for one.
    constexpr std::uint16_t kStep = 0xFFFF;
    struct Runs {
        std::uint32_t first = 0;           // run index of the smallest gain covered
        std::vector<std::uint16_t> value;  // per run: the stored value, or kStep
    };
    const auto bitsOf = [](float g) {
        std::uint32_t b;
        std::memcpy(&b, &g, sizeof b);
        return b;
    };
    const auto floatOf = [](std::uint32_t b) {
        float g;
        std::memcpy(&g, &b, sizeof g);
        return g;
    };
    std::array<Runs, 3> runs;
    for (std::size_t c = 0; c < 3; ++c) {
        // The limit of 32 stops bounds the table, which needs 1024 runs for each doubling of the
        // gain. The negated comparisons send NaN the same way as a range too wide: no table, and
        // each gain is worked out.
        if (!(scale[c] > 0) || !(m.gainMapMax[c] - m.gainMapMin[c] <= 32)) continue;
        // Channels with the same coding share one table.
        const auto same = [&](std::size_t d) { return lo[d] == lo[c] && scale[d] == scale[c] && gamma[d] == gamma[c] && !runs[d].value.empty(); };
        if (c > 0 && same(0)) {
            runs[c] = runs[0];
            continue;
        }
        // The table reaches one doubling beyond the range at both ends. For a range of 0 to 2 it
        // covers gains from 0.5 to 8, four doublings, hence 4097 runs.
        const std::uint32_t from = bitsOf(std::exp2(float(m.gainMapMin[c])) * 0.5f) >> kRunBits;
        const std::uint32_t to = bitsOf(std::exp2(float(m.gainMapMax[c])) * 2.0f) >> kRunBits;
        if (!(to > from)) continue;
        runs[c].first = from;
        runs[c].value.resize(to - from + 1);
        for (std::uint32_t r = from; r <= to; ++r) {
            // Compares the first and the last float of the run. Equal results settle all 8192
            // values, as the stored value cannot fall in between.
            const std::uint8_t a = stored(floatOf(r << kRunBits), c), b = stored(floatOf(((r + 1) << kRunBits) - 1), c);
            runs[c].value[r - from] = a == b ? a : kStep;
        }
    }
    const auto quantise = [&](float g, std::size_t c) {
        if (g == 1.0f) return unity[c];
        const Runs& table = runs[c];
        if (g > 0 && !table.value.empty()) {
            // For a gain below the table the unsigned subtraction wraps to a huge number, so the
            // single size test below catches gains on both sides.
            const std::uint32_t r = (bitsOf(g) >> kRunBits) - table.first;
            if (r < table.value.size() && table.value[r] != kStep) return std::uint8_t(table.value[r]);
        }
        return stored(g, c);
    };
    cv::Mat out(linearGain.size(), CV_8UC4);
    // Each row is written by one task only, and the tables are complete and merely read from here
    // on, so no locking is needed.
    cv::parallel_for_(cv::Range(0, linearGain.rows), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y) {
            const float* src = linearGain.ptr<float>(y);
            std::uint8_t* dst = out.ptr<std::uint8_t>(y);
            for (int x = 0; x < linearGain.cols; ++x) {
                // The step through the source follows its own channel count, so a fourth channel
                // is passed over, while the output always has four.
                for (std::size_t c = 0; c < 3; ++c) dst[4 * x + int(c)] = quantise(src[x * channels + int(c)], c);
                dst[4 * x + 3] = 255;
            }
        }
    });
    return out;
}

// The inverse of what encodeGainMap stores: gamma is undone first, then the value is blended
// between minimum and maximum in log2 space. With a range of 0 to 2 and a gamma of 1, a map value
// of 0.5 gives 2 to the power 1, a gain of 2.
double gainFactor(double mapValue, const Metadata& m, int c) {
    const auto i = std::size_t(c);
    const double v = std::pow(std::clamp(mapValue, 0.0, 1.0), 1.0 / m.gamma[i]);
    return std::exp2(m.gainMapMin[i] * (1 - v) + m.gainMapMax[i] * v);
}

// --- Writers ---

Bytes encodeJpeg(const DecodedImage& primary, const GainMapSource& makeGainMap, const Metadata& metadata, const WriteOptions& options) {
    EncodeOptions mapOptions;
    mapOptions.quality = options.quality;
    // makeGainMap runs on the second thread, alongside the primary's encoding. The task refers to
    // locals of this function; should the primary's encoding throw, the future's destructor waits
    // for the task before they go away. An exception in the task comes out of get().
    auto secondaryJob = std::async(std::launch::async, [&] { return encodeToMemory(mapImage(makeGainMap()), ImageFileType::jpeg, mapOptions); });
    EncodeOptions primaryOptions;
    primaryOptions.quality = options.quality;
    primaryOptions.metadata = options.properties;
    primaryOptions.jpegCopy = options.primaryCopy;
    const Bytes first = encodeToMemory(primary, ImageFileType::jpeg, primaryOptions);
    const Bytes second = secondaryJob.get();

    // The file is laid out once, in a buffer of its final size: the encoded pictures are copied only there.
    try {
        // The map's side is finished first, because the primary's XMP and MPF segments both state
        // its final size.
        Bytes mapSegments = segment(0xE1, kXmpNamespace, asBytes(gainMapXmp(metadata)));
        append(mapSegments, segment(0xE2, kIsoNamespace, encodeMetadata(metadata)));
        const std::size_t secondAt = insertionPoint(second);
        const std::size_t secondSize = second.size() + mapSegments.size();

        Bytes primarySegments = segment(0xE1, kXmpNamespace, asBytes(primaryXmp(secondSize)));
        append(primarySegments, segment(0xE2, kIsoNamespace, encodeVersion()));
        const std::size_t firstAt = insertionPoint(first);
        // The size of the MPF segment must be known before its contents, which include the
        // primary's total size. A body built with zeros has the same length as the real one.
        const std::size_t mpfSegmentSize = 4 + kMpfSignature.size() + mpfBody(0, 0, 0).size();
        const std::size_t firstSize = first.size() + primarySegments.size() + mpfSegmentSize;
        // MPF holds sizes and offsets in 32 bits, so this test has to come before the casts below.
        if (firstSize + secondSize > 0xFFFFFFFFull) throw ImageEncodeError("JPEG too large for MPF");
        // The MPF segment follows the other added ones; its offsets count from its TIFF header.
        const std::size_t mpfHeader = firstAt + primarySegments.size() + 4 + kMpfSignature.size();
        const Bytes mpf = segment(0xE2, kMpfSignature, mpfBody(std::uint32_t(firstSize), std::uint32_t(secondSize),
                                                                std::uint32_t(firstSize - mpfHeader)));

        Bytes out;
        out.reserve(firstSize + secondSize);
        const std::span<const std::uint8_t> a(first), b(second);
        // The pieces must come in the order the sizes above assume; anything put between them
        // would make the MPF offset and both stated lengths wrong.
        append(out, a.first(firstAt));
        append(out, primarySegments);
        append(out, mpf);
        append(out, a.subspan(firstAt));
        append(out, b.first(secondAt));
        append(out, mapSegments);
        append(out, b.subspan(secondAt));
        return out;
    } catch (const ParseError& e) {
        throw ImageEncodeError(std::string("gain-map JPEG: ") + e.what());
    }
}

Bytes encodeHeic(const DecodedImage& primary, const GainMapSource& makeGainMap, const Metadata& metadata, const WriteOptions& options) {
    EncodeOptions mapOptions;
    mapOptions.quality = options.quality;
    mapOptions.heifBitDepth = 8;
    mapOptions.threads = 1;
    // As in encodeJpeg, the map is made and encoded on a thread of its own while the primary is
    // encoded here, and the references stay valid because the future is waited for.
    auto gainJob = std::async(std::launch::async, [&] {
        DecodedImage map = mapImage(makeGainMap());
        // The map must be one coded picture: x265 wants at least 64 pixels a side, and libheif wraps a padded
        // (odd-sized) picture in a grid. Viewers stretch the map over the picture, so its size is free.
        const cv::Size codable(std::max(64, (map.width() + 1) & ~1), std::max(64, (map.height() + 1) & ~1));
        if (codable != map.pixels.size()) cv::resize(map.pixels, map.pixels, codable, 0, 0, cv::INTER_LINEAR);
        return encodeToMemory(map, ImageFileType::heif, mapOptions);
    });
    EncodeOptions primaryOptions;
    primaryOptions.quality = options.quality;
    primaryOptions.heifBitDepth = 8;
    primaryOptions.threads = options.threads;
    primaryOptions.metadata = options.properties;
    const Bytes first = encodeToMemory(primary, ImageFileType::heif, primaryOptions);
    const Bytes second = gainJob.get();

    // The version byte belongs to the HEIF item alone; the JPEG segment carries the same metadata
    // without it.
    Bytes tmap{0};  // tmap item version
    append(tmap, encodeMetadata(metadata));
    try {
        return assembleHeic(first, second, tmap);
    } catch (const ParseError& e) {
        throw ImageEncodeError(std::string("gain-map HEIC: ") + e.what());
    }
}

void writeFile(const QString& path, std::span<const std::uint8_t> bytes) {
    CheckedFile file(path);
    file.write(bytes.data(), bytes.size());
    // Without this call a failed flush or a file of the wrong size would go unnoticed.
    file.commit();
}

// --- Readers ---

std::optional<Found> findGainMap(std::span<const std::uint8_t> file) {
    try {
        switch (sniffImageType(file.data(), file.size())) {
        case ImageFileType::jpeg: return findJpegGainMap(file);
        case ImageFileType::heif: return findHeifGainMap(file);
        default: return std::nullopt;
        }
    } catch (const std::exception&) {
        // Anything a damaged file can make the readers throw means: no usable map.
        return std::nullopt;
    }
}

std::optional<Found> findGainMap(const QString& path) {
    QFile file;
    if (!openForReading(file, path)) return std::nullopt;
    // The span passed on borrows from this buffer, which lives until the search has returned its
    // own copy of the map.
    const QByteArray bytes = file.readAll();
    return findGainMap(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())));
}

namespace {

// A decode whose failures of any kind reach the caller as ImageReadError.
template <class Decode>
DecodedImage readOrFail(Decode&& decode) {
    try {
        return decode();
    } catch (const ImageReadError&) {
        throw;
    } catch (const std::exception& e) {
        codec::failRead(e.what());
    }
}

} // namespace

DecodedImage decodePrimary(std::span<const std::uint8_t> file, const DecodeOptions& options) {
    // Read in place: the bytes outlive the decode.
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(file.data()), qsizetype(file.size()));
    return readOrFail([&] {
        switch (sniffImageType(file.data(), file.size())) {
        case ImageFileType::jpeg: return codec::decodeJpeg(data, options);
        case ImageFileType::heif: return codec::decodeHeif(data);
        default: codec::failRead("not a JPEG or HEIF file");
        }
    });
}

DecodedImage decodePrimary(BytePipe& jpeg, const DecodeOptions& options) {
    // The data arrives through a pipe and its type is not examined, so the caller has to know that
    // it is a JPEG.
    return readOrFail([&] { return codec::decodeJpeg(jpeg, options); });
}

// Tells whether file begins with the same coded picture as picture, whatever metadata either
// carries. The segments that affect decoding must match in order and byte for byte, and then the
// scan data up to the picture's end marker. The file may go on after that, as it does when a gain
// map follows.
bool samePicture(std::span<const std::uint8_t> file, std::span<const std::uint8_t> picture) {
    // APP0 (JFIF) and APP14 (Adobe) decide how the colours are decoded; the other application segments
    // and comments are metadata.
    const auto coding = [](std::span<const std::uint8_t> bytes, const std::vector<Segment>& segments) {
        std::vector<std::span<const std::uint8_t>> out;
        for (const Segment& s : segments) {
            // Covers APP1 to APP15 except APP14, and comments. All other segments, such as tables
            // and frame headers, take part in the comparison.
            const bool metadata = (s.marker >= 0xE1 && s.marker <= 0xEF && s.marker != 0xEE) || s.marker == 0xFE;
            if (!metadata) out.push_back(bytes.subspan(s.start, s.length));
        }
        return out;
    };
    const auto equal = [](std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    };
    // The picture has to end in its end-of-image marker, so that the scan comparison covers the
    // whole of it. The size test comes first to keep the index from wrapping.
    if (picture.size() < 2 || picture[picture.size() - 2] != 0xFF || picture.back() != 0xD9) return false;
    try {
        const std::vector<Segment> fileSegments = jpegSegments(file), pictureSegments = jpegSegments(picture);
        const auto a = coding(file, fileSegments), b = coding(picture, pictureSegments);
        if (!std::equal(a.begin(), a.end(), b.begin(), b.end(), equal)) return false;
        // From the first scan to the picture's end.
        const auto scanStart = [](const std::vector<Segment>& segments) {
            // jpegSegments stops right before the first scan, so its last segment ends where the
            // scan begins; without any segments that is directly behind SOI.
            return segments.empty() ? std::size_t(2) : segments.back().start + segments.back().length;
        };
        const auto scans = picture.subspan(scanStart(pictureSegments));
        const std::size_t fileScans = scanStart(fileSegments);
        // The length is tested first, since cutting a span longer than what remains of the file
        // would be undefined. The subtraction cannot wrap, as the segments lie inside the file.
        return file.size() - fileScans >= scans.size() && equal(file.subspan(fileScans, scans.size()), scans);
    } catch (const ParseError&) {
        return false;
    }
}

DecodedImage decodeGainMap(const Found& found) {
    const QByteArray data(reinterpret_cast<const char*>(found.mapFile.data()), qsizetype(found.mapFile.size()));
    // The map's own bytes decide the decoder, not the kind of file it was found in.
    const auto type = sniffImageType(found.mapFile.data(), found.mapFile.size());
    if (type == ImageFileType::jpeg) return codec::decodeJpeg(data, {});
    if (type == ImageFileType::heif) return codec::decodeHeif(data);
    codec::failRead("gain map of unknown type");
}

} // namespace morv::gainmap
