/*
 * Edits and reads the box trees and Exif blocks that tie a still photo to its movie. For writing,
 * addLivePhotoMetadata parses the movie's index box, adds a track and a metadata box made by the
 * helpers in the unnamed namespace, and appends the result to the file, while buildKeyPhotoExif
 * lays out the photo's block in memory. For checking, readMovieInfo, heifExifBlock and
 * readMakerNoteContentIdentifier walk the same structures back. The builders and readers share the
 * constants for keys, tags and the maker note header, so a change of layout must be made on both
 * sides. Damage makes the movie reader throw, while the two Exif readers return nothing.
 */
#include "export/LivePhotoMetadata.hpp"

#include "imageio/Isobmff.hpp"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace morv::LivePhotoMetadata {

using namespace morv::isobmff;

namespace {

// Well-known QuickTime metadata data types.
constexpr std::uint32_t kTypeUtf8 = 1;
// Declared as the key's data type, so it has to agree with the one value byte that
// addLivePhotoMetadata writes in the sample.
constexpr std::uint32_t kTypeSInt8 = 65;
// Links the sample to its key: the entry in `keys` and the item box in the sample both carry this
// number as their box type, and a reader matches the two.
constexpr std::uint32_t kLocalKeyId = 1;

// One version byte and 24 bits of flags, high byte first: version 0 with flags 1 gives 00 00 00
// 01.
Bytes fullBoxPrefix(std::uint8_t version = 0, std::uint32_t flags = 0) {
    return {version, std::uint8_t(flags >> 16), std::uint8_t(flags >> 8), std::uint8_t(flags)};
}

// Adds neither a length nor a terminator; a caller whose format needs one writes it itself, as the
// maker note does with its NUL.
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A handler box of the given handler type with an empty name.
Box handlerBox(std::uint32_t handler) {
    Writer w;
    w.append(fullBoxPrefix());
    w.u32(0);  // pre-defined (component type)
    w.u32(handler);
    w.u32(0), w.u32(0), w.u32(0);
    // A single zero reads as an empty name both as a counted string and as a NUL-terminated one.
    w.u8(0);  // empty name
    return Box::leaf(fourcc("hdlr"), w.bytes());
}

// The `keys` box of a `mebx` sample description: one key, with its namespace and its data type.
Box mebxKeys(const std::string& key, std::uint32_t dataType) {
    Writer keyd;
    keyd.u32(fourcc("mdta"));
    // The key has no length of its own: it runs to the end of the box, which is how
    // mebxIdentifiers reads it.
    keyd.append(bytesOf(key));
    Writer dtyp;
    dtyp.u32(0);  // well-known types
    dtyp.u32(dataType);
    // The entry's box type is the local id as a plain number, not a four-character code.
    Box entry = Box::parent(kLocalKeyId, {}, {Box::leaf(fourcc("keyd"), keyd.bytes()), Box::leaf(fourcc("dtyp"), dtyp.bytes())});
    return Box::parent(fourcc("keys"), {}, {std::move(entry)});
}

// The `mvhd` fields that the edit needs. The duration counts in units of 1/timescale second.
struct MovieHeader {
    std::uint32_t timescale = 0;
    std::uint64_t duration = 0;
    std::uint32_t nextTrackId = 0;
};

// Version 1 stores the two dates and the duration in 64 bits, other versions in 32, so the fields
// after them move. The next track id is the last field in both layouts and is taken from the end
// instead.
MovieHeader readMovieHeader(const Box& mvhd) {
    Reader r(mvhd.payload);
    MovieHeader h;
    const std::uint8_t version = r.u8();
    r.skip(3);
    if (version == 1) {
        r.skip(16);
        h.timescale = r.u32();
        h.duration = r.u64();
    } else {
        r.skip(8);
        h.timescale = r.u32();
        h.duration = r.u32();
    }
    // Keeps the subtraction below from wrapping around.
    if (mvhd.payload.size() < 4) throw ParseError("short mvhd");
    Reader tail(std::span(mvhd.payload).subspan(mvhd.payload.size() - 4));
    h.nextTrackId = tail.u32();
    // Without a time scale, seconds can't be turned into movie units.
    if (h.timescale == 0) throw ParseError("mvhd without a time scale");
    return h;
}

// Patches in place, so the box keeps its version and its size. The duration lies after the prefix,
// the two dates and the time scale: at byte 16 in version 0 (4 + 8 + 4) and at byte 24 in version
// 1 (4 + 16 + 4).
void writeMovieHeader(Box& mvhd, std::uint64_t duration, std::uint32_t nextTrackId) {
    const std::size_t durationAt = mvhd.version() == 1 ? 4 + 16 + 4 : 4 + 8 + 4;
    patchUint(mvhd.payload, durationAt, duration, mvhd.version() == 1 ? 8 : 4);
    patchUint(mvhd.payload, mvhd.payload.size() - 4, nextTrackId, 4);
}

// Builds a track with one sample in one chunk. Two clocks are in play: both edits count in the
// movie's time scale, `sampleDuration` in the track's own. `sampleOffset` is counted from the
// start of the file, so the caller must know where the sample will lie before it builds the track.
Box metadataTrack(std::uint32_t trackId, std::uint32_t movieTimescale, std::uint64_t emptyEdit, std::uint64_t sampleEdit,
                  std::uint32_t mediaTimescale, std::uint32_t sampleDuration, std::uint64_t sampleOffset,
                  std::uint32_t sampleSize) {
    Writer tkhd;
    tkhd.append(fullBoxPrefix(0, 0x1));  // enabled
    tkhd.u32(0), tkhd.u32(0);
    tkhd.u32(trackId);
    tkhd.u32(0);
    // The track lasts as long as its edits together, in movie units.
    tkhd.u32(std::uint32_t(emptyEdit + sampleEdit));
    tkhd.u32(0), tkhd.u32(0);
    tkhd.u16(0), tkhd.u16(0), tkhd.u16(0), tkhd.u16(0);
    // The identity matrix: 0x10000 is 1.0 in 16.16 fixed point, and the last column is 2.30, where
    // 1.0 is 0x40000000.
    for (std::uint32_t m : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) tkhd.u32(m);
    tkhd.u32(0), tkhd.u32(0);
    (void)movieTimescale;

    Writer elst;
    elst.append(fullBoxPrefix());
    // The count must match the entries that follow. A still at time 0 needs no empty edit, so only
    // the sample's own edit is written.
    elst.u32(emptyEdit > 0 ? 2 : 1);
    if (emptyEdit > 0) {
        elst.u32(std::uint32_t(emptyEdit));
        // Media time -1 marks an empty edit: the track shows nothing for this long, which pushes
        // the sample to the still's time.
        elst.s32(-1);
        elst.u32(0x10000);
    }
    elst.u32(std::uint32_t(sampleEdit));
    // Plays from the start of the media, at rate 1.0 in 16.16.
    elst.s32(0);
    elst.u32(0x10000);

    Writer mdhd;
    mdhd.append(fullBoxPrefix());
    mdhd.u32(0), mdhd.u32(0);
    mdhd.u32(mediaTimescale);
    mdhd.u32(sampleDuration);
    // Three letters of 5 bits, each less 0x60: 21, 14 and 4 give 21 × 1024 + 14 × 32 + 4 = 0x55C4.
    mdhd.u16(0x55C4);  // "und"
    mdhd.u16(0);

    Writer mebx;
    // Six reserved bytes and the index make the 8 bytes that mebxIdentifiers steps over before it
    // parses the boxes.
    for (int i = 0; i < 6; ++i) mebx.u8(0);
    mebx.u16(1);  // data reference index
    write(mebx, mebxKeys(kStillImageTimeKey, kTypeSInt8));

    Writer stsdPrefix;
    stsdPrefix.append(fullBoxPrefix());
    stsdPrefix.u32(1);
    Writer stts;
    stts.append(fullBoxPrefix());
    stts.u32(1), stts.u32(1), stts.u32(sampleDuration);
    Writer stsc;
    stsc.append(fullBoxPrefix());
    // One entry: from chunk 1 on, one sample per chunk, using sample description 1.
    stsc.u32(1), stsc.u32(1), stsc.u32(1), stsc.u32(1);
    Writer stsz;
    stsz.append(fullBoxPrefix());
    // A size other than zero holds for every sample, so no table of sizes follows.
    stsz.u32(sampleSize), stsz.u32(1);
    // `stco` holds 32-bit offsets. A sample beyond 4 GiB needs `co64`, and the box type chosen
    // below must agree with the width written here.
    const bool large = sampleOffset > 0xFFFFFFFFull;
    Writer stco;
    stco.append(fullBoxPrefix());
    stco.u32(1);
    large ? stco.u64(sampleOffset) : stco.u32(std::uint32_t(sampleOffset));

    Writer drefPrefix;
    drefPrefix.append(fullBoxPrefix());
    drefPrefix.u32(1);

    Box stbl = Box::parent(fourcc("stbl"), {},
                           {Box::parent(fourcc("stsd"), stsdPrefix.bytes(), {Box::leaf(fourcc("mebx"), mebx.bytes())}),
                            Box::leaf(fourcc("stts"), stts.bytes()), Box::leaf(fourcc("stsc"), stsc.bytes()),
                            Box::leaf(fourcc("stsz"), stsz.bytes()),
                            Box::leaf(large ? fourcc("co64") : fourcc("stco"), stco.bytes())});
    // Flag 1 on the `url ` entry says that the media is in this same file, so the entry carries no
    // location.
    Box minf = Box::parent(fourcc("minf"), {},
                           {Box::leaf(fourcc("nmhd"), fullBoxPrefix()),
                            Box::parent(fourcc("dinf"), {},
                                        {Box::parent(fourcc("dref"), drefPrefix.bytes(), {Box::leaf(fourcc("url "), fullBoxPrefix(0, 1))})}),
                            std::move(stbl)});
    Box mdia = Box::parent(fourcc("mdia"), {},
                           {Box::leaf(fourcc("mdhd"), mdhd.bytes()), handlerBox(fourcc("meta")), std::move(minf)});
    return Box::parent(fourcc("trak"), {},
                       {Box::leaf(fourcc("tkhd"), tkhd.bytes()),
                        Box::parent(fourcc("edts"), {}, {Box::leaf(fourcc("elst"), elst.bytes())}), std::move(mdia)});
}

// QuickTime movie metadata: a `meta` with an `mdta` handler, its keys and the values in `ilst`.
Box movieMetadata(const std::string& key, const std::string& value) {
    Writer keys;
    keys.append(fullBoxPrefix());
    keys.u32(1);
    // The size counts itself and the namespace: the 38 characters of the content identifier key
    // give 46.
    keys.u32(std::uint32_t(8 + key.size()));
    keys.u32(fourcc("mdta"));
    keys.append(bytesOf(key));
    Writer data;
    data.u32(kTypeUtf8);
    data.u32(0);  // locale
    data.append(bytesOf(value));
    // The item's type is the 1-based position of its key in `keys`, here the first and only one.
    Box item = Box::parent(1, {}, {Box::leaf(fourcc("data"), data.bytes())});
    // `meta` gets no version and flags here, as QuickTime has it; the ISO form of the box starts
    // with them.
    return Box::parent(fourcc("meta"), {},
                       {handlerBox(fourcc("mdta")), Box::leaf(fourcc("keys"), keys.bytes()),
                        Box::parent(fourcc("ilst"), {}, {std::move(item)})});
}

// Returns 0 for a track without a handler, which matches none of the types it is compared with.
std::uint32_t handlerOf(const Box& trak) {
    const Box* hdlr = trak.find({fourcc("mdia"), fourcc("hdlr")});
    if (!hdlr) return 0;
    Reader r(hdlr->payload);
    // Steps over version, flags and the pre-defined field, the order in which handlerBox writes
    // them.
    r.skip(8);
    return r.u32();
}

// "namespace/key" of every key in a `mebx` sample description.
void mebxIdentifiers(const Box& entry, std::vector<std::string>& out) {
    if (entry.payload.size() < 8) throw ParseError("short mebx");
    // Every level is parsed with this, so a box comes back with its payload whole and the next
    // loop parses that payload itself.
    const auto leaves = [](std::uint32_t, std::span<const std::uint8_t>) { return std::optional<std::size_t>(); };
    for (const Box& keys : parse(std::span(entry.payload).subspan(8), leaves)) {
        if (keys.type != fourcc("keys")) continue;
        for (const Box& key : parse(keys.payload, leaves)) {
            for (const Box& part : parse(key.payload, leaves)) {
                if (part.type != fourcc("keyd")) continue;
                Reader r(part.payload);
                const std::uint32_t ns = r.u32();
                const auto value = r.bytes(r.remaining());
                // For the key written by mebxKeys this gives exactly kStillImageTimeIdentifier,
                // which hasStillImageTime compares against.
                out.push_back(fourccString(ns) + "/" + std::string(value.begin(), value.end()));
            }
        }
    }
}

// Works in two passes: collects the key names in order, then looks for the `ilst` item whose
// number points at the wanted name. Returns the first UTF-8 value found there, or nothing when a
// box, the key or such a value is absent.
std::optional<std::string> contentIdentifier(const Box& moov) {
    const Box* meta = moov.child(fourcc("meta"));
    if (!meta) return std::nullopt;
    const Box* keys = meta->child(fourcc("keys"));
    const Box* ilst = meta->child(fourcc("ilst"));
    if (!keys || !ilst) return std::nullopt;
    std::vector<std::string> names;
    Reader r(keys->payload);
    r.skip(4);
    const std::uint32_t count = r.u32();
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t size = r.u32();
        r.u32();  // namespace
        // The size includes its own 8 bytes of size and namespace; a smaller one would make the
        // subtraction below wrap.
        if (size < 8) throw ParseError("bad key size");
        const auto name = r.bytes(size - 8);
        // Names of no interest are kept too, since items refer to keys by position.
        names.emplace_back(name.begin(), name.end());
    }
    for (const Box& item : ilst->children) {
        // Items count from 1, so 0 and numbers past the list are turned away before the name is
        // looked up.
        if (item.type == 0 || item.type > names.size() || names[item.type - 1] != kContentIdentifierKey) continue;
        for (const Box& value : parse(item.payload)) {
            if (value.type != fourcc("data")) continue;
            Reader v(value.payload);
            const std::uint32_t type = v.u32();
            v.u32();
            if (type != kTypeUtf8) continue;
            const auto text = v.bytes(v.remaining());
            return std::string(text.begin(), text.end());
        }
    }
    return std::nullopt;
}

// Endian-aware reads over an Exif block; every overrun throws ParseError.
struct TiffReader {
    // A view, not a copy: the block must outlive the reader.
    std::span<const std::uint8_t> data;
    bool bigEndian = true;
    std::uint16_t u16(std::size_t at) const {
        if (at + 2 > data.size()) throw ParseError("exif overrun");
        return bigEndian ? std::uint16_t(data[at] << 8 | data[at + 1]) : std::uint16_t(data[at + 1] << 8 | data[at]);
    }
    std::uint32_t u32(std::size_t at) const {
        if (at + 4 > data.size()) throw ParseError("exif overrun");
        const std::uint32_t a = data[at], b = data[at + 1], c = data[at + 2], d = data[at + 3];
        return bigEndian ? (a << 24 | b << 16 | c << 8 | d) : (d << 24 | c << 16 | b << 8 | a);
    }
    struct Entry {
        std::uint16_t type;
        std::uint32_t count;
        std::size_t valueAt;  // where the value starts (inline or at its offset), relative to `data`
    };
    // The entry of `tag` in the IFD at `ifd`; offsets are relative to `base` inside `data`.
    std::optional<Entry> find(std::size_t ifd, std::uint16_t tag, std::size_t base = 0) const {
        const std::uint16_t n = u16(ifd);
        for (std::uint16_t i = 0; i < n; ++i) {
            const std::size_t at = ifd + 2 + std::size_t(i) * 12;
            if (u16(at) != tag) continue;
            const std::uint16_t type = u16(at + 2);
            const std::uint32_t count = u32(at + 4);
            static constexpr int sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
            // Computed in 64 bits, since a 32-bit count times 8 doesn't fit in 32.
            const std::uint64_t bytes = std::uint64_t(type < 13 ? sizes[type] : 1) * count;
            // Values of up to 4 bytes sit in the entry itself, longer ones at an offset. An
            // orientation (type 3, count 1) takes 2 bytes and is read at `at + 8`; a text of 37
            // bytes is read where the offset points.
            const std::size_t valueAt = bytes <= 4 ? at + 8 : base + std::size_t(u32(at + 8));
            if (valueAt + bytes > data.size() || valueAt < base) throw ParseError("exif value outside the block");
            return Entry{type, count, valueAt};
        }
        // A tag that isn't there gives nothing, whereas a damaged entry throws.
        return std::nullopt;
    }
};

// Must run before any number is read from a block. When neither mark is found, it returns false
// and leaves the order as it was.
bool setByteOrder(TiffReader& r, std::size_t at) {
    if (at + 2 > r.data.size()) return false;
    if (r.data[at] == 'M' && r.data[at + 1] == 'M') r.bigEndian = true;
    else if (r.data[at] == 'I' && r.data[at + 1] == 'I') r.bigEndian = false;
    else return false;
    return true;
}

constexpr char kAppleMakerNoteHeader[] = "Apple iOS";  // with its NUL: 10 bytes

} // namespace

// Tells only that some metadata track declares the key; the sample's time and value aren't looked
// at.
bool MovieInfo::hasStillImageTime() const {
    return std::find(metadataTrackIdentifiers.begin(), metadataTrackIdentifiers.end(), kStillImageTimeIdentifier) !=
           metadataTrackIdentifiers.end();
}

// Every check of the movie's structure comes before the first write, so a movie refused by one of
// them is left as it was.
void addLivePhotoMetadata(const QString& path, const std::string& identifier, double stillTime, double stillDuration) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) throw std::runtime_error("cannot open the movie: " + file.errorString().toStdString());
    const qint64 fileSize = file.size();
    uchar* mapped = file.map(0, fileSize);
    if (!mapped) throw std::runtime_error("cannot map the movie");
    const std::span<const std::uint8_t> bytes(mapped, std::size_t(fileSize));
    const auto extents = scanTopLevel(bytes);
    const auto moovAt = std::find_if(extents.begin(), extents.end(), [](const BoxExtent& e) { return e.type == fourcc("moov"); });
    if (moovAt == extents.end()) throw ParseError("movie without moov");
    // Only one `moov` is retired below, so a second would stay in force beside the new one.
    if (std::count_if(extents.begin(), extents.end(), [](const BoxExtent& e) { return e.type == fourcc("moov"); }) != 1)
        throw ParseError("movie with several moov boxes");
    auto boxes = parse(bytes.subspan(moovAt->offset, moovAt->size));
    // `bytes` must not be read after this. The steps below use the parsed boxes and the offsets
    // kept in `moovAt`.
    file.unmap(mapped);
    Box& moov = boxes.at(0);
    // This also stops a second run on the same file, because the first one adds this box.
    if (moov.child(fourcc("meta"))) throw std::runtime_error("the movie already has movie metadata");
    Box* mvhd = moov.child(fourcc("mvhd"));
    if (!mvhd) throw ParseError("moov without mvhd");
    const MovieHeader header = readMovieHeader(*mvhd);

    const std::uint32_t mediaTimescale = 600;
    // Lengths are rounded to whole units but never below one, so the sample can't vanish. A still
    // of 1/30 s at 1.5 s, in a movie with time scale 1000, gives a sample duration of 20, an empty
    // edit of 1500 and a sample edit of 33.
    const auto sampleDuration = std::uint32_t(std::max(1.0, std::round(stillDuration * mediaTimescale)));
    const auto emptyEdit = std::uint64_t(std::max(0.0, std::round(stillTime * header.timescale)));
    const auto sampleEdit = std::uint64_t(std::max(1.0, std::round(stillDuration * header.timescale)));

    // The sample: one item box whose type is the key's local id, holding the value 0.
    Writer sample;
    // Size 9: four bytes of size, four of type and one of value.
    sample.u32(9);
    sample.u32(kLocalKeyId);
    sample.u8(0);
    // The new `mdat` goes before the new `moov`, so the sample's place follows from the old file
    // size alone and doesn't depend on how large the `moov` becomes.
    const std::uint64_t mdatAt = std::uint64_t(fileSize);
    const std::uint64_t sampleAt = mdatAt + 8;

    // The header's next id is only a starting point: it is raised above every track's id. If it
    // says 2 while a track 2 exists, the new track becomes 3 and the header then says 4.
    std::uint32_t trackId = header.nextTrackId;
    for (const Box& t : moov.children) {
        if (t.type != fourcc("trak")) continue;
        if (const Box* tkhd = t.child(fourcc("tkhd"))) {
            Reader r(tkhd->payload);
            const std::uint8_t v = r.u8();
            // The id comes after version, flags and the two dates, which take 8 bytes each in
            // version 1 and 4 each otherwise.
            r.skip(3 + (v == 1 ? 16 : 8));
            trackId = std::max(trackId, r.u32() + 1);
        }
    }
    // Has to come before the boxes are added: `mvhd` points into `moov.children`, and push_back
    // may move the elements. The movie is lengthened only if the still ends after it.
    writeMovieHeader(*mvhd, std::max(header.duration, emptyEdit + sampleEdit), trackId + 1);
    moov.children.push_back(metadataTrack(trackId, header.timescale, emptyEdit, sampleEdit, mediaTimescale, sampleDuration,
                                          sampleAt, std::uint32_t(sample.size())));
    moov.children.push_back(movieMetadata(kContentIdentifierKey, identifier));

    Writer tail;
    tail.u32(std::uint32_t(8 + sample.size()));
    tail.u32(fourcc("mdat"));
    tail.append(sample.bytes());
    write(tail, moov);
    // Append first, then retire the old moov: until then the file still plays as it was.
    if (!file.seek(fileSize) || file.write(reinterpret_cast<const char*>(tail.bytes().data()), qint64(tail.size())) != qint64(tail.size()))
        throw std::runtime_error("cannot append to the movie: " + file.errorString().toStdString());
    const char freeType[4] = {'f', 'r', 'e', 'e'};
    // Overwrites just the four type bytes behind the size. The old box keeps its length, so
    // everything after it stays where the chunk offsets expect it.
    if (!file.seek(qint64(moovAt->offset + 4)) || file.write(freeType, 4) != 4 || !file.flush())
        throw std::runtime_error("cannot update the movie: " + file.errorString().toStdString());
}

// If there are several `moov` boxes, the first content identifier found is kept, while the track
// keys of all of them are gathered.
MovieInfo readMovieInfo(std::span<const std::uint8_t> file) {
    MovieInfo info;
    for (const BoxExtent& e : scanTopLevel(file)) {
        if (e.type != fourcc("moov")) continue;
        const auto boxes = parse(file.subspan(e.offset, e.size));
        const Box& moov = boxes.at(0);
        if (!info.contentIdentifier) info.contentIdentifier = contentIdentifier(moov);
        for (const Box& trak : moov.children) {
            if (trak.type != fourcc("trak") || handlerOf(trak) != fourcc("meta")) continue;
            const Box* stsd = trak.find({fourcc("mdia"), fourcc("minf"), fourcc("stbl"), fourcc("stsd")});
            if (!stsd) continue;
            for (const Box& entry : stsd->children)
                if (entry.type == fourcc("mebx")) mebxIdentifiers(entry, info.metadataTrackIdentifiers);
        }
    }
    return info;
}

std::vector<std::uint8_t> buildKeyPhotoExif(const std::string& identifier, int orientation) {
    Writer w;
    // The TIFF header: byte order mark, the number 42 and the offset of IFD0, which follows
    // directly at byte 8.
    w.u8('M'), w.u8('M'), w.u16(42), w.u32(8);
    // IFD0: orientation and the Exif IFD pointer.
    const std::size_t ifd0Size = 2 + 2 * 12 + 4;
    // With two entries IFD0 takes 30 bytes, so the Exif IFD starts at 38 and, being 18 bytes long,
    // puts the maker note at 56. Adding an entry means changing both the size and the count
    // written.
    const std::size_t exifIfdAt = 8 + ifd0Size;
    const std::size_t exifIfdSize = 2 + 12 + 4;
    const std::size_t makerNoteAt = exifIfdAt + exifIfdSize;
    w.u16(2);
    // A 2-byte value stands at the front of the 4-byte value field; the zero fills the rest.
    w.u16(0x0112), w.u16(3), w.u32(1), w.u16(std::uint16_t(orientation)), w.u16(0);
    w.u16(0x8769), w.u16(4), w.u32(1), w.u32(std::uint32_t(exifIfdAt));
    w.u32(0);

    // The maker note: its header, then an IFD whose offsets count from the note's first byte.
    Writer note;
    note.append(std::span(reinterpret_cast<const std::uint8_t*>(kAppleMakerNoteHeader), sizeof kAppleMakerNoteHeader));
    note.u16(1);
    note.u8('M'), note.u8('M');
    // At this point the note holds 14 bytes (header 10, version 2, byte order 2). Its IFD adds 18,
    // so the text starts at 32.
    const std::size_t valueAt = note.size() + 2 + 12 + 4;
    note.u16(1);
    note.u16(kMakerNoteContentIdentifierTag), note.u16(2), note.u32(std::uint32_t(identifier.size() + 1)),
        note.u32(std::uint32_t(valueAt));
    note.u32(0);
    note.append(bytesOf(identifier));
    note.u8(0);
    // Pads to an even length. With 36 characters the text ends at 69 and the note becomes 70
    // bytes; the entry's own count stays 37, the text with its NUL.
    if (note.size() % 2) note.u8(0);

    w.u16(1);
    w.u16(0x927C), w.u16(7), w.u32(std::uint32_t(note.size())), w.u32(std::uint32_t(makerNoteAt));
    w.u32(0);
    w.append(note.bytes());
    return w.bytes();
}

// Follows the chain from IFD0 to the Exif IFD, the maker note and its entry. A missing link, an
// unexpected type or a ParseError on the way gives nothing.
std::optional<std::string> readMakerNoteContentIdentifier(std::span<const std::uint8_t> exif) {
    try {
        TiffReader tiff{exif};
        if (!setByteOrder(tiff, 0) || tiff.u16(2) != 42) return std::nullopt;
        const auto exifPointer = tiff.find(tiff.u32(4), 0x8769);
        if (!exifPointer || exifPointer->type != 4) return std::nullopt;
        const auto note = tiff.find(tiff.u32(exifPointer->valueAt), 0x927C);
        if (!note || note->count < 16) return std::nullopt;
        const std::size_t start = note->valueAt;
        // The comparison takes in the NUL, so a longer name that merely begins the same way
        // doesn't match.
        if (std::memcmp(exif.data() + start, kAppleMakerNoteHeader, sizeof kAppleMakerNoteHeader) != 0) return std::nullopt;
        // Offsets in the note count from its first byte, so a reader over the note alone resolves
        // them with base 0. It sets its own byte order, which may differ from the outer block's.
        TiffReader inner{exif.subspan(start, note->count)};
        if (!setByteOrder(inner, 12)) return std::nullopt;
        // The IFD follows the 10-byte header, the 2-byte version and the 2-byte order mark that
        // was read at 12.
        const auto entry = inner.find(14, kMakerNoteContentIdentifierTag);
        if (!entry || entry->type != 2) return std::nullopt;
        const auto text = inner.data.subspan(entry->valueAt, entry->count);
        // Cuts at the first NUL; text without one is taken whole.
        const auto end = std::find(text.begin(), text.end(), std::uint8_t(0));
        return std::string(text.begin(), end);
    } catch (const ParseError&) {
        return std::nullopt;
    }
}

std::optional<std::vector<std::uint8_t>> heifExifBlock(std::span<const std::uint8_t> file) {
    try {
        const auto boxes = parse(file);
        const auto meta = std::find_if(boxes.begin(), boxes.end(), [](const Box& b) { return b.type == fourcc("meta"); });
        if (meta == boxes.end()) return std::nullopt;
        const Box* iinf = meta->child(fourcc("iinf"));
        const Box* iloc = meta->child(fourcc("iloc"));
        if (!iinf || !iloc) return std::nullopt;
        // Optional, as item data may lie elsewhere in the file; when absent, an empty span is
        // passed.
        const Box* idat = meta->child(fourcc("idat"));
        for (const ItemInfo& info : parseItemInfos(*iinf)) {
            if (info.itemType != fourcc("Exif")) continue;
            for (const ItemLocation& loc : parseItemLocations(*iloc)) {
                if (loc.itemId != info.itemId) continue;
                const Bytes data = itemData(loc, file, idat ? std::span<const std::uint8_t>(idat->payload) : std::span<const std::uint8_t>());
                Reader r(data);
                // The item starts with a 4-byte offset to the TIFF header, counted from the end of
                // that field. With an offset of 6, the block returned starts at byte 10 of the
                // item.
                const std::uint32_t offset = r.u32();
                // An offset past the data would put the start of the copy below beyond its end.
                if (offset > r.remaining()) return std::nullopt;
                return std::vector<std::uint8_t>(data.begin() + 4 + offset, data.end());
            }
        }
    } catch (const ParseError&) {
    } catch (const std::out_of_range&) {
    }
    // Reached both when no Exif item with a location was found and when the file was damaged;
    // callers can't tell the two apart.
    return std::nullopt;
}

} // namespace morv::LivePhotoMetadata
