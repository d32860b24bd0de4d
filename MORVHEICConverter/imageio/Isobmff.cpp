/*
 * Reads and writes the nested box structure of ISO base media files, along with the item tables
 * that HEIF keeps in such boxes. Parsing goes down level by level: the headers of a level are
 * scanned and checked first, then a rule decides which boxes are split into children and which
 * keep their bytes as an opaque payload. The item functions turn single boxes into plain structs
 * and build boxes back from them, picking field widths from the values. Malformed input is
 * reported as ParseError, and values that don't fit their field when writing as std::out_of_range.
 * Box sizes are worked out while writing, but entry counts and file offsets held in payloads are
 * not updated.
 */
#include "imageio/Isobmff.hpp"

#include <algorithm>
#include <limits>

namespace morv::isobmff {
namespace {

// Deeper nesting than any real file has; a hostile file can't recurse without bound.
constexpr int kMaxDepth = 32;

// Boxes of this type carry a 16-byte user type at the end of their header, so reading and
// splitting both treat them specially.
constexpr std::uint32_t kUuid = fourcc("uuid");

// Sizes in the file can be 64 bits wide; where std::size_t is narrower, a plain cast would cut
// them down to a small value that looks valid.
std::size_t checkedSize(std::uint64_t v) {
    if (v > std::numeric_limits<std::size_t>::max()) throw ParseError("box too large");
    return std::size_t(v);
}

struct Header {
    std::uint32_t type;
    std::uint64_t size;        // whole box
    std::size_t headerSize;    // size, type, large size and user type
    Bytes userType;
};

// `available` counts from the first header byte to the end of the parent, because a box's size
// field includes its own header. The header is 8 bytes, plus 8 with a large size, plus 16 with a
// user type: a uuid box with a large size has 32.
Header readHeader(Reader& r, std::size_t available) {
    const std::size_t start = r.position();
    Header h{};
    std::uint64_t size = r.u32();
    h.type = r.u32();
    if (size == 1) size = r.u64();
    else if (size == 0) size = available;  // the box runs to the end of its parent
    if (h.type == kUuid) {
        const auto u = r.bytes(16);
        h.userType.assign(u.begin(), u.end());
    }
    h.headerSize = r.position() - start;
    // Callers rely on both bounds: a size of at least the header makes a scan move forward with
    // each box and keeps the body length from going negative, and the upper bound keeps the box
    // inside its parent.
    if (size < h.headerSize || size > available) throw ParseError("box '" + fourccString(h.type) + "' has a bad size");
    h.size = size;
    return h;
}

std::vector<Box> parseLevel(std::span<const std::uint8_t> data, const ContainerRule& rule, int depth) {
    if (depth > kMaxDepth) throw ParseError("boxes nested too deeply");
    std::vector<Box> boxes;
    // The scan has already checked that each box lies within `data`, so the subspans below can't
    // reach past it.
    for (const BoxExtent& e : scanTopLevel(data)) {
        const std::size_t start = checkedSize(e.offset), headerSize = checkedSize(e.headerSize);
        const auto body = data.subspan(start + headerSize, checkedSize(e.size) - headerSize);
        Box box;
        box.type = e.type;
        if (e.type == kUuid) {
            // The user type is the last 16 bytes of the header whether or not a large size comes
            // before it, so it is found by counting back from the body.
            const auto user = data.subspan(start + headerSize - 16, 16);
            box.userType.assign(user.begin(), user.end());
        }
        // The rule's answer is tested for presence, not value: 0 means a container whose children
        // start at once, nothing means a leaf. A container's payload then holds only the bytes
        // before its first child, such as the version, flags and entry count.
        if (const auto prefix = rule(e.type, body)) {
            if (*prefix > body.size()) throw ParseError("container '" + fourccString(e.type) + "' too short");
            box.container = true;
            box.payload.assign(body.begin(), body.begin() + std::ptrdiff_t(*prefix));
            box.children = parseLevel(body.subspan(*prefix), rule, depth + 1);
        } else {
            box.payload.assign(body.begin(), body.end());
        }
        boxes.push_back(std::move(box));
    }
    return boxes;
}

template <typename B>
B* childOf(B& box, std::uint32_t type) {
    for (auto& c : box.children) {
        if (c.type == type) return &c;
    }
    return nullptr;
}

// Goes depth first and lists a box before its descendants, so the results are in file order. The
// pointers refer into the tree and go stale when the vectors holding those boxes change.
void collect(const Box& box, std::uint32_t type, std::vector<const Box*>& out) {
    for (const Box& c : box.children) {
        if (c.type == type) out.push_back(&c);
        collect(c, type, out);
    }
}

// A full box's body after its version and flags.
Reader fullBoxBody(const Box& box, std::uint8_t* version, std::uint32_t* flags = nullptr) {
    // The reader looks into the box's own payload, so the box must outlive it and stay unchanged
    // while it is used.
    Reader r(box.payload);
    const std::uint32_t vf = r.u32();
    *version = std::uint8_t(vf >> 24);
    if (flags) *flags = vf & 0xFFFFFF;
    return r;
}

void versionAndFlags(Writer& w, std::uint8_t version, std::uint32_t flags) { w.u32((std::uint32_t(version) << 24) | (flags & 0xFFFFFF)); }

} // namespace

// Meant for messages, not for comparing: bytes outside printable ASCII become '?', so different
// codes can give the same text.
std::string fourccString(std::uint32_t code) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const char c = char((code >> (24 - 8 * i)) & 0xFF);
        s[std::size_t(i)] = (c >= 32 && c < 127) ? c : '?';
    }
    return s;
}

// --- Reader ---

void Reader::need(std::size_t count) const {
    // Compares with what is left instead of adding to the position, so a huge count from the file
    // can't wrap around and pass.
    if (count > remaining()) throw ParseError("unexpected end of data");
}
void Reader::seek(std::size_t position) {
    // The position just after the last byte is allowed; a scan lands there after the last box.
    if (position > data_.size()) throw ParseError("seek past the end of data");
    pos_ = position;
}
void Reader::skip(std::size_t count) {
    need(count);
    pos_ += count;
}
std::uint8_t Reader::u8() {
    need(1);
    return data_[pos_++];
}
std::uint16_t Reader::u16() {
    need(2);
    // Multi-byte values are stored most significant byte first: 0x12 0x34 reads as 0x1234.
    const std::uint16_t v = std::uint16_t((data_[pos_] << 8) | data_[pos_ + 1]);
    pos_ += 2;
    return v;
}
std::uint32_t Reader::u24() {
    need(3);
    const std::uint32_t v = (std::uint32_t(data_[pos_]) << 16) | (std::uint32_t(data_[pos_ + 1]) << 8) | data_[pos_ + 2];
    pos_ += 3;
    return v;
}
std::uint32_t Reader::u32() {
    need(4);
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | data_[pos_ + std::size_t(i)];
    pos_ += 4;
    return v;
}
std::uint64_t Reader::u64() {
    // The high half is read in a statement of its own, because C++ doesn't fix the order in which
    // the two sides of `|` are evaluated and each read moves the position.
    const std::uint64_t hi = u32();
    return (hi << 32) | u32();
}
// Reads a field whose width the file itself declares. Width 0 means the field is absent: it counts
// as zero and consumes nothing.
std::uint64_t Reader::uint(int bytes) {
    switch (bytes) {
    case 0: return 0;
    case 2: return u16();
    case 4: return u32();
    case 8: return u64();
    default: throw ParseError("bad field width");
    }
}
std::span<const std::uint8_t> Reader::bytes(std::size_t count) {
    need(count);
    const auto s = data_.subspan(pos_, count);
    pos_ += count;
    return s;
}
// Stops at the terminating zero or at the end of the data, so an unterminated string is accepted
// as it stands instead of throwing.
std::string Reader::cstring() {
    std::string s;
    while (remaining() > 0) {
        const char c = char(data_[pos_++]);
        if (c == '\0') break;
        s.push_back(c);
    }
    return s;
}

// --- Writer ---

void Writer::u16(std::uint16_t v) {
    out_.push_back(std::uint8_t(v >> 8));
    out_.push_back(std::uint8_t(v));
}
void Writer::u24(std::uint32_t v) {
    out_.push_back(std::uint8_t(v >> 16));
    u16(std::uint16_t(v));
}
void Writer::u32(std::uint32_t v) {
    u16(std::uint16_t(v >> 16));
    u16(std::uint16_t(v));
}
void Writer::u64(std::uint64_t v) {
    u32(std::uint32_t(v >> 32));
    u32(std::uint32_t(v));
}
void Writer::uint(std::uint64_t v, int bytes) {
    // Refuses to cut a value short: 0x10000 in 2 bytes leaves 1 after the shift and throws. Width
    // 8 is left out because shifting a 64-bit value by 64 bits is undefined. With width 0 only the
    // value 0 passes.
    if (bytes < 8 && bytes >= 0 && (v >> (8 * bytes)) != 0) throw std::out_of_range("value does not fit its field");
    switch (bytes) {
    case 0: return;
    case 2: u16(std::uint16_t(v)); return;
    case 4: u32(std::uint32_t(v)); return;
    case 8: u64(v); return;
    default: throw std::out_of_range("bad field width");
    }
}
void Writer::cstring(const std::string& s) {
    out_.insert(out_.end(), s.begin(), s.end());
    out_.push_back(0);
}
// Returns an offset, not a pointer, so it stays valid when later writes make the buffer grow. Pass
// it to patch with the same width once the value is known.
std::size_t Writer::placeholder(int bytes) {
    const std::size_t at = out_.size();
    out_.insert(out_.end(), std::size_t(bytes), 0);
    return at;
}
void Writer::patch(std::size_t at, std::uint64_t value, int bytes) { patchUint(out_, at, value, bytes); }

// Overwrites a big-endian field in place, filling it from its last byte backwards: 0x0102 in 4
// bytes becomes 00 00 01 02. Both checks come before the first write, so a throw leaves the data
// as it was.
void patchUint(Bytes& data, std::size_t at, std::uint64_t value, int bytes) {
    if (bytes < 0 || bytes > 8 || at + std::size_t(bytes) > data.size()) throw std::out_of_range("patch outside the data");
    if (bytes < 8 && (value >> (8 * bytes)) != 0) throw std::out_of_range("value does not fit its field");
    for (int i = bytes - 1; i >= 0; --i) {
        data[at + std::size_t(i)] = std::uint8_t(value);
        value >>= 8;
    }
}

// --- Box ---

Box Box::leaf(std::uint32_t type, Bytes payload) {
    Box b;
    b.type = type;
    b.payload = std::move(payload);
    return b;
}

Box Box::parent(std::uint32_t type, Bytes prefix, std::vector<Box> children) {
    Box b;
    b.type = type;
    b.payload = std::move(prefix);
    b.children = std::move(children);
    b.container = true;
    return b;
}

// Works for containers too, as long as their prefix was kept in the payload with the version and
// flags in its first four bytes.
std::uint8_t Box::version() const {
    if (payload.size() < 4) throw ParseError("full box '" + fourccString(type) + "' too short");
    return payload[0];
}
std::uint32_t Box::flags() const {
    if (payload.size() < 4) throw ParseError("full box '" + fourccString(type) + "' too short");
    return (std::uint32_t(payload[1]) << 16) | (std::uint32_t(payload[2]) << 8) | payload[3];
}

Box* Box::child(std::uint32_t t) { return childOf(*this, t); }
const Box* Box::child(std::uint32_t t) const { return childOf(*this, t); }

// Follows the first child of the wanted type at each step and doesn't go back to try a later
// sibling. An empty path gives the box itself.
Box* Box::find(std::initializer_list<std::uint32_t> path) {
    Box* b = this;
    for (std::uint32_t t : path) {
        if (!(b = b->child(t))) return nullptr;
    }
    return b;
}
// The other overload only reads the tree, so casting const away changes nothing, and the result is
// const again on return.
const Box* Box::find(std::initializer_list<std::uint32_t> path) const { return const_cast<Box*>(this)->find(path); }

// Searches all levels below this box; the box itself is not among the results.
std::vector<const Box*> Box::findAll(std::uint32_t t) const {
    std::vector<const Box*> out;
    collect(*this, t, out);
    return out;
}

// The size as it will be written, not as it was read. A box past 32 bits needs 8 more bytes for
// the large size, while one that was read with a large size it didn't need comes out shorter,
// which moves whatever follows it.
std::uint64_t Box::size() const {
    std::uint64_t body = payload.size();
    for (const Box& c : children) body += c.size();
    const std::uint64_t header = 8 + userType.size();
    return body + header > 0xFFFFFFFFull ? body + header + 8 : body + header;
}

std::optional<std::size_t> defaultContainerRule(std::uint32_t type, std::span<const std::uint8_t> payload) {
    switch (type) {
    // Plain containers.
    case fourcc("moov"): case fourcc("trak"): case fourcc("mdia"): case fourcc("minf"): case fourcc("stbl"):
    case fourcc("dinf"): case fourcc("edts"): case fourcc("udta"): case fourcc("mvex"): case fourcc("moof"):
    case fourcc("traf"): case fourcc("iprp"): case fourcc("ipco"): case fourcc("grpl"): case fourcc("tref"):
    case fourcc("ilst"):
        return 0;
    // ISO `meta` is a full box; QuickTime's movie-level `meta` is a plain box that starts with its `hdlr`.
    case fourcc("meta"):
        // Bytes 4 to 7 are where the type of a first child would stand if no version and flags
        // came before it, so finding `hdlr` there identifies the plain form.
        if (payload.size() >= 8 && payload[4] == 'h' && payload[5] == 'd' && payload[6] == 'l' && payload[7] == 'r') return 0;
        return 4;
    // Full boxes whose children follow the version and flags.
    case fourcc("iref"):
        return 4;
    // Full box with an entry count: 16 bits in version 0, 32 bits after.
    case fourcc("iinf"):
        // Without a version byte the width of the count is unknown, so an empty box stays a leaf.
        // Otherwise the prefix is 4 + 2 = 6 or 4 + 4 = 8 bytes.
        if (payload.empty()) return std::nullopt;
        return payload[0] == 0 ? 6 : 8;
    // Sample descriptions and data references: version, flags and a 32-bit entry count.
    case fourcc("stsd"): case fourcc("dref"):
        return 8;
    // Types not listed keep their body as raw bytes and are written back unchanged, so a box needs
    // no entry here to survive a round trip.
    default: return std::nullopt;
    }
}

std::vector<Box> parse(std::span<const std::uint8_t> data, const ContainerRule& rule) { return parseLevel(data, rule, 0); }

// Reads headers only and jumps over the bodies, so nothing is copied. Also used by parseLevel for
// the inside of each container.
std::vector<BoxExtent> scanTopLevel(std::span<const std::uint8_t> data) {
    std::vector<BoxExtent> out;
    Reader r(data);
    while (r.remaining() > 0) {
        const std::size_t start = r.position();
        // One to seven stray bytes after the last box reject the whole level.
        if (r.remaining() < 8) throw ParseError("truncated box header");
        const Header h = readHeader(r, r.remaining());
        out.push_back({h.type, start, h.size, h.headerSize});
        r.seek(start + checkedSize(h.size));
    }
    return out;
}

// The order must mirror readHeader: size, type, large size, user type. A size field of 1 announces
// the large size.
void write(Writer& out, const Box& box) {
    const std::uint64_t size = box.size();
    const bool large = size > 0xFFFFFFFFull;
    out.u32(large ? 1 : std::uint32_t(size));
    out.u32(box.type);
    if (large) out.u64(size);
    out.append(box.userType);
    // For a container this is the prefix, written as it stands. After adding or removing children,
    // the caller must correct an entry count in it, such as that of `iinf`.
    out.append(box.payload);
    for (const Box& c : box.children) write(out, c);
}

Bytes serialize(const Box& box) {
    Writer w;
    write(w, box);
    return std::move(w.bytes());
}

Bytes serialize(const std::vector<Box>& boxes) {
    Writer w;
    for (const Box& b : boxes) write(w, b);
    return std::move(w.bytes());
}

// --- Items ---

std::vector<ItemLocation> parseItemLocations(const Box& iloc) {
    std::uint8_t version = 0;
    Reader r = fullBoxBody(iloc, &version);
    if (version > 2) throw ParseError("unknown iloc version");
    const std::uint8_t sizes = r.u8();
    // Each byte packs two field widths of four bits: 0x44 means 4-byte offsets and 4-byte lengths.
    // A width that Reader::uint doesn't know throws when such a field is read.
    const int offsetSize = sizes >> 4, lengthSize = sizes & 0xF;
    const std::uint8_t more = r.u8();
    const int baseOffsetSize = more >> 4;
    // Version 0 has no extent index, so these four bits are ignored there.
    const int indexSize = version >= 1 ? (more & 0xF) : 0;
    const std::uint32_t count = version < 2 ? r.u16() : r.u32();
    std::vector<ItemLocation> items;
    for (std::uint32_t i = 0; i < count; ++i) {
        ItemLocation loc;
        loc.itemId = version < 2 ? r.u16() : r.u32();
        if (version >= 1) loc.constructionMethod = std::uint8_t(r.u16() & 0xF);
        loc.dataReferenceIndex = r.u16();
        loc.baseOffset = r.uint(baseOffsetSize);
        const std::uint16_t extents = r.u16();
        // Checks the declared count against the remaining bytes before any extent is stored: 1000
        // extents of 4 + 4 bytes need 8000 bytes left.
        if (std::size_t(extents) * std::size_t(offsetSize + lengthSize + indexSize) > r.remaining()) throw ParseError("iloc extents truncated");
        for (std::uint16_t e = 0; e < extents; ++e) {
            // The index is read only to move past it; its value is not kept.
            if (indexSize > 0) r.uint(indexSize);
            ItemLocation::Extent ext;
            ext.offset = r.uint(offsetSize);
            ext.length = r.uint(lengthSize);
            loc.extents.push_back(ext);
        }
        items.push_back(std::move(loc));
    }
    return items;
}

// `offsetFields` receives, for each item in order, the position of each extent's offset field
// counted from the start of the serialized box. A caller can fill in the final offsets with
// patchUint once the layout is known.
Box buildItemLocations(const std::vector<ItemLocation>& items, std::vector<std::vector<std::size_t>>* offsetFields) {
    // Item IDs above 16 bits need version 2.
    const bool wide = std::any_of(items.begin(), items.end(), [](const ItemLocation& l) { return l.itemId > 0xFFFF; });
    const std::uint8_t version = wide ? 2 : 1;
    Writer w;
    versionAndFlags(w, version, 0);
    w.u8(0x44);  // 4-byte offsets and lengths
    w.u8(0x00);  // no base offset, no extent index
    if (wide) w.u32(std::uint32_t(items.size()));
    else w.u16(std::uint16_t(items.size()));
    if (offsetFields) offsetFields->clear();
    for (const ItemLocation& loc : items) {
        if (wide) w.u32(loc.itemId);
        else w.u16(std::uint16_t(loc.itemId));
        w.u16(loc.constructionMethod & 0xF);
        w.u16(loc.dataReferenceIndex);
        w.u16(std::uint16_t(loc.extents.size()));
        std::vector<std::size_t> fields;
        // In version 1 the first offset field follows 16 payload bytes: 4 version and flags, 2
        // widths, 2 item count, and 2 each for ID, method, data reference and extent count. Its
        // recorded position is therefore 24.
        for (const auto& e : loc.extents) {
            // The header (8 bytes) comes before the payload in the serialized box.
            fields.push_back(8 + w.size());
            // The base offset is folded into each extent, since the widths above declare none. A
            // sum that doesn't fit 4 bytes throws.
            w.uint(e.offset + loc.baseOffset, 4);
            w.uint(e.length, 4);
        }
        if (offsetFields) offsetFields->push_back(std::move(fields));
    }
    return Box::leaf(fourcc("iloc"), std::move(w.bytes()));
}

// Needs an `iinf` that was parsed as a container, since it reads the children. Anything in an
// entry after the name is ignored and the protection index is dropped, so rebuilding an entry with
// buildItemInfoEntry does not bring them back.
std::vector<ItemInfo> parseItemInfos(const Box& iinf) {
    std::vector<ItemInfo> out;
    for (const Box& e : iinf.children) {
        if (e.type != fourcc("infe")) continue;
        std::uint8_t version = 0;
        std::uint32_t flags = 0;
        Reader r = fullBoxBody(e, &version, &flags);
        if (version < 2) continue;  // versions 0 and 1 carry no item type
        ItemInfo info;
        info.itemId = version == 2 ? r.u16() : r.u32();
        r.u16();  // protection index
        info.itemType = r.u32();
        info.hidden = (flags & 1) != 0;
        info.name = r.cstring();
        out.push_back(std::move(info));
    }
    return out;
}

Box buildItemInfoEntry(const ItemInfo& info) {
    Writer w;
    const bool wide = info.itemId > 0xFFFF;
    // The version sets the width of the ID: 70000 needs version 3, while IDs up to 65535 use
    // version 2. Bit 0 of the flags marks a hidden item.
    versionAndFlags(w, wide ? 3 : 2, info.hidden ? 1 : 0);
    if (wide) w.u32(info.itemId);
    else w.u16(std::uint16_t(info.itemId));
    w.u16(0);
    w.u32(info.itemType);
    w.cstring(info.name);
    return Box::leaf(fourcc("infe"), std::move(w.bytes()));
}

// Each child box is one reference from one item to several: its box type is the kind of reference,
// and the width of its IDs comes from the version of the parent.
std::vector<ItemReference> parseItemReferences(const Box& iref) {
    std::uint8_t version = 0;
    fullBoxBody(iref, &version);
    std::vector<ItemReference> out;
    for (const Box& c : iref.children) {
        Reader r(c.payload);
        ItemReference ref;
        ref.type = c.type;
        ref.from = version == 0 ? r.u16() : r.u32();
        const std::uint16_t count = r.u16();
        for (std::uint16_t i = 0; i < count; ++i) ref.to.push_back(version == 0 ? r.u16() : r.u32());
        out.push_back(std::move(ref));
    }
    return out;
}

Box buildItemReferences(const std::vector<ItemReference>& references) {
    bool wide = false;
    for (const auto& ref : references) {
        // The version belongs to the parent box, so a single ID above 16 bits widens them all: a
        // reference from 1 to 70000 writes both IDs in 4 bytes.
        wide = wide || ref.from > 0xFFFF || std::any_of(ref.to.begin(), ref.to.end(), [](std::uint32_t id) { return id > 0xFFFF; });
    }
    Writer prefix;
    versionAndFlags(prefix, wide ? 1 : 0, 0);
    Box iref = Box::parent(fourcc("iref"), std::move(prefix.bytes()));
    for (const auto& ref : references) {
        Writer w;
        w.uint(ref.from, wide ? 4 : 2);
        w.u16(std::uint16_t(ref.to.size()));
        for (std::uint32_t id : ref.to) w.uint(id, wide ? 4 : 2);
        iref.children.push_back(Box::leaf(ref.type, std::move(w.bytes())));
    }
    return iref;
}

std::vector<PropertyAssociation> parsePropertyAssociations(const Box& ipma) {
    std::uint8_t version = 0;
    std::uint32_t flags = 0;
    Reader r = fullBoxBody(ipma, &version, &flags);
    const std::uint32_t count = r.u32();
    std::vector<PropertyAssociation> out;
    for (std::uint32_t i = 0; i < count; ++i) {
        PropertyAssociation a;
        a.itemId = version < 1 ? r.u16() : r.u32();
        const std::uint8_t n = r.u8();
        for (std::uint8_t k = 0; k < n; ++k) {
            // Bit 0 of the flags sets the entry width for the whole box, and the top bit of an
            // entry marks the property as essential. So 0x83 is index 3, essential, and in the
            // wide form 0x8083 is index 131, essential.
            if (flags & 1) {
                const std::uint16_t v = r.u16();
                a.entries.push_back({std::uint16_t(v & 0x7FFF), (v & 0x8000) != 0});
            } else {
                const std::uint8_t v = r.u8();
                a.entries.push_back({std::uint16_t(v & 0x7F), (v & 0x80) != 0});
            }
        }
        out.push_back(std::move(a));
    }
    return out;
}

Box buildPropertyAssociations(const std::vector<PropertyAssociation>& associations) {
    bool wideIds = false, wideIndices = false;
    for (const auto& a : associations) {
        wideIds = wideIds || a.itemId > 0xFFFF;
        // One index above 127 doesn't fit beside the essential bit in a byte, so all entries of
        // the box then take two bytes.
        for (const auto& e : a.entries) wideIndices = wideIndices || e.index > 0x7F;
    }
    Writer w;
    versionAndFlags(w, wideIds ? 1 : 0, wideIndices ? 1 : 0);
    w.u32(std::uint32_t(associations.size()));
    for (const auto& a : associations) {
        w.uint(a.itemId, wideIds ? 4 : 2);
        w.u8(std::uint8_t(a.entries.size()));
        for (const auto& e : a.entries) {
            if (wideIndices) w.u16(std::uint16_t((e.essential ? 0x8000 : 0) | (e.index & 0x7FFF)));
            else w.u8(std::uint8_t((e.essential ? 0x80 : 0) | (e.index & 0x7F)));
        }
    }
    return Box::leaf(fourcc("ipma"), std::move(w.bytes()));
}

std::vector<EntityGroup> parseEntityGroups(const Box& grpl) {
    std::vector<EntityGroup> out;
    for (const Box& g : grpl.children) {
        std::uint8_t version = 0;
        Reader r = fullBoxBody(g, &version);
        EntityGroup group;
        group.type = g.type;
        group.groupId = r.u32();
        const std::uint32_t n = r.u32();
        // Each entity ID takes 4 bytes, so a count the box can't hold is refused before the loop
        // starts filling the list.
        if (std::size_t(n) * 4 > r.remaining()) throw ParseError("entity group truncated");
        for (std::uint32_t i = 0; i < n; ++i) group.entities.push_back(r.u32());
        out.push_back(std::move(group));
    }
    return out;
}

// The kind of group is stored as the type of the box itself, which is where parseEntityGroups
// takes it from.
Box buildEntityGroup(const EntityGroup& group) {
    Writer w;
    versionAndFlags(w, 0, 0);
    w.u32(group.groupId);
    w.u32(std::uint32_t(group.entities.size()));
    for (std::uint32_t id : group.entities) w.u32(id);
    return Box::leaf(group.type, std::move(w.bytes()));
}

// Joins an item's extents in their listed order into one copy. Offsets count from the start of
// `file` for method 0 and from the start of `idat` for method 1, so `idat` must be the payload
// without its box header.
Bytes itemData(const ItemLocation& location, std::span<const std::uint8_t> file, std::span<const std::uint8_t> idat) {
    std::span<const std::uint8_t> source;
    if (location.constructionMethod == 0) source = file;
    else if (location.constructionMethod == 1) source = idat;
    else throw ParseError("unsupported item construction method");
    if (location.dataReferenceIndex != 0) throw ParseError("item data in another file");
    Bytes out;
    for (const auto& e : location.extents) {
        const std::uint64_t start = location.baseOffset + e.offset;
        // A zero length means "to the end of the data".
        const std::uint64_t length = e.length == 0 && start <= source.size() ? source.size() - start : e.length;
        // Subtracting only after the start has been checked keeps this comparison from wrapping.
        // With 100 bytes of data, start 40 and length 0 give 60 bytes, start 100 and length 0 give
        // none, and start 120 throws.
        if (start > source.size() || length > source.size() - start) throw ParseError("item extent outside the data");
        out.insert(out.end(), source.begin() + std::ptrdiff_t(start), source.begin() + std::ptrdiff_t(start + length));
    }
    return out;
}

} // namespace morv::isobmff
