#pragma once
// ISO base media file format (HEIF, MP4, MOV) boxes: a parsed tree that can be searched, edited and written
// back, big-endian byte readers and writers, and the item location box (`iloc`) as a table. Nothing here
// knows about pictures or codecs.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace morv::isobmff {

using Bytes = std::vector<std::uint8_t>;

class ParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A four-character code as the 32-bit big-endian number it is stored as.
constexpr std::uint32_t fourcc(const char (&s)[5]) {
    return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
           (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}
std::string fourccString(std::uint32_t code);

// Bounds-checked big-endian reading over borrowed bytes; every overrun throws ParseError.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}
    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return data_.size() - pos_; }
    void seek(std::size_t position);
    void skip(std::size_t count);
    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u24();
    std::uint32_t u32();
    std::uint64_t u64();
    std::int32_t s32() { return std::int32_t(u32()); }
    // An unsigned number of 0, 2, 4 or 8 bytes (the variable-width fields of iloc).
    std::uint64_t uint(int bytes);
    std::span<const std::uint8_t> bytes(std::size_t count);
    // A NUL-terminated string (the terminator is consumed; a missing one ends the string at the end of data).
    std::string cstring();

private:
    void need(std::size_t count) const;
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

// Big-endian writing into a growing buffer, with placeholders that are filled in later (sizes, offsets).
class Writer {
public:
    Bytes& bytes() { return out_; }
    const Bytes& bytes() const { return out_; }
    std::size_t size() const { return out_.size(); }
    void u8(std::uint8_t v) { out_.push_back(v); }
    void u16(std::uint16_t v);
    void u24(std::uint32_t v);
    void u32(std::uint32_t v);
    void u64(std::uint64_t v);
    void s32(std::int32_t v) { u32(std::uint32_t(v)); }
    void uint(std::uint64_t v, int bytes);  // 0, 2, 4 or 8 bytes; throws std::out_of_range when it doesn't fit
    void append(std::span<const std::uint8_t> data) { out_.insert(out_.end(), data.begin(), data.end()); }
    void cstring(const std::string& s);
    // Writes a zero of `bytes` bytes and returns where it is, for patch().
    std::size_t placeholder(int bytes);
    void patch(std::size_t at, std::uint64_t value, int bytes);

private:
    Bytes out_;
};

// Writes a big-endian number into existing bytes (offset fix-ups in a finished buffer).
void patchUint(Bytes& data, std::size_t at, std::uint64_t value, int bytes);

// One box. A container keeps the bytes that precede its children (a full box's version and flags, an entry
// count) in `payload` and its child boxes in `children`; any other box keeps its whole body in `payload`.
struct Box {
    std::uint32_t type = 0;
    Bytes userType;  // 16 bytes for a `uuid` box, else empty
    Bytes payload;
    std::vector<Box> children;
    bool container = false;

    static Box leaf(std::uint32_t type, Bytes payload = {});
    static Box parent(std::uint32_t type, Bytes prefix = {}, std::vector<Box> children = {});

    // A full box's version and flags (the first four payload bytes); throws ParseError when too short.
    std::uint8_t version() const;
    std::uint32_t flags() const;

    // The first direct child of a type, or nothing.
    Box* child(std::uint32_t type);
    const Box* child(std::uint32_t type) const;
    // A descendant reached through the types in order, e.g. {meta, iinf}.
    Box* find(std::initializer_list<std::uint32_t> path);
    const Box* find(std::initializer_list<std::uint32_t> path) const;
    // Every descendant of a type, depth first.
    std::vector<const Box*> findAll(std::uint32_t type) const;

    // Encoded size, header included.
    std::uint64_t size() const;
};

// How many payload bytes a container box has before its children, or nothing when the box is a leaf. The
// default knows the containers of HEIF images and of QuickTime/MP4 movies; `payload` is the box's body, for
// containers whose prefix depends on their version (iinf).
using ContainerRule = std::function<std::optional<std::size_t>(std::uint32_t type, std::span<const std::uint8_t> payload)>;
std::optional<std::size_t> defaultContainerRule(std::uint32_t type, std::span<const std::uint8_t> payload);

// Parses a sequence of boxes filling `data` (a whole file, or a container's children). Truncated, oversized
// or too deeply nested boxes throw ParseError.
std::vector<Box> parse(std::span<const std::uint8_t> data, const ContainerRule& rule = defaultContainerRule);

// Where each top-level box of a file starts and how long it is, without copying any payload (for `mdat`).
struct BoxExtent {
    std::uint32_t type;
    std::uint64_t offset;  // of the box header in the file
    std::uint64_t size;    // header included
    std::uint64_t headerSize;
};
std::vector<BoxExtent> scanTopLevel(std::span<const std::uint8_t> data);

void write(Writer& out, const Box& box);
Bytes serialize(const Box& box);
Bytes serialize(const std::vector<Box>& boxes);

// --- Items (HEIF) ---

// One entry of an item location box. Extents are absolute file offsets (construction method 0) or offsets
// into the `idat` box (method 1).
struct ItemLocation {
    std::uint32_t itemId = 0;
    std::uint8_t constructionMethod = 0;
    std::uint16_t dataReferenceIndex = 0;
    std::uint64_t baseOffset = 0;
    struct Extent {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };
    std::vector<Extent> extents;
};

std::vector<ItemLocation> parseItemLocations(const Box& iloc);
// An `iloc` box of version 1 with 4-byte offsets and lengths and no base offsets. `offsetFields`, when
// given, receives the position of each extent's offset field inside the serialized box (entry by entry),
// so a writer can patch them once the file layout is known.
Box buildItemLocations(const std::vector<ItemLocation>& items, std::vector<std::vector<std::size_t>>* offsetFields = nullptr);

// The item information entry (`infe`, versions 2 and 3) fields readers need.
struct ItemInfo {
    std::uint32_t itemId = 0;
    std::uint32_t itemType = 0;
    bool hidden = false;
    std::string name;
};
std::vector<ItemInfo> parseItemInfos(const Box& iinf);
Box buildItemInfoEntry(const ItemInfo& info);

// One reference of an item reference box: from one item to several of a kind (`dimg`, `thmb`, `auxl`, …).
struct ItemReference {
    std::uint32_t type = 0;
    std::uint32_t from = 0;
    std::vector<std::uint32_t> to;
};
std::vector<ItemReference> parseItemReferences(const Box& iref);
Box buildItemReferences(const std::vector<ItemReference>& references);

// Property associations (`ipma`): item → 1-based indices into `ipco`, with the essential bit.
struct PropertyAssociation {
    std::uint32_t itemId = 0;
    struct Entry {
        std::uint16_t index = 0;
        bool essential = false;
    };
    std::vector<Entry> entries;
};
std::vector<PropertyAssociation> parsePropertyAssociations(const Box& ipma);
Box buildPropertyAssociations(const std::vector<PropertyAssociation>& associations);

// An entity group (`altr`, `ster`, … inside `grpl`).
struct EntityGroup {
    std::uint32_t type = 0;
    std::uint32_t groupId = 0;
    std::vector<std::uint32_t> entities;
};
std::vector<EntityGroup> parseEntityGroups(const Box& grpl);
Box buildEntityGroup(const EntityGroup& group);

// The bytes of an item, gathered from its extents in `file` (method 0) or in the `idat` payload (method 1).
// Throws ParseError for extents outside the data or other construction methods.
Bytes itemData(const ItemLocation& location, std::span<const std::uint8_t> file, std::span<const std::uint8_t> idat);

} // namespace morv::isobmff
