/*
 * Reads the item tables of a HEIF's meta box and builds a new HEIF around a single item.
 * `readHeif` parses the boxes into a `HeifFile`, whose lookups then join the tables by item id:
 * type, location, property associations. `extractItem` uses those lookups to gather one item's
 * properties and bytes, renumbers them for a file with one item, and hands the boxes to
 * `layOutHeif`, which fixes the byte positions. Malformed input surfaces as `ParseError`, while
 * oversized output is an `ImageEncodeError`.
 */
#include "imageio/HeifItems.hpp"

#include "imageio/ImageEncoder.hpp"

#include <algorithm>

namespace morv::heif {

using isobmff::Box;
using isobmff::Bytes;
using isobmff::fourcc;
using isobmff::ParseError;
using isobmff::Reader;
using isobmff::Writer;

const Box& HeifFile::properties() const {
    const Box* ipco = meta.find({fourcc("iprp"), fourcc("ipco")});
    if (!ipco) throw ParseError("HEIF without item properties");
    return *ipco;
}

Bytes HeifFile::data(std::uint32_t id) const {
    const Box* idat = meta.child(fourcc("idat"));
    for (const auto& loc : locations) {
        // Extents may point into the file or into `idat`, so both are passed; without an `idat`
        // box its span is empty.
        if (loc.itemId == id) return isobmff::itemData(loc, bytes, idat ? std::span<const std::uint8_t>(idat->payload) : std::span<const std::uint8_t>());
    }
    throw ParseError("item without location");
}

std::vector<isobmff::PropertyAssociation::Entry> HeifFile::propertiesOf(std::uint32_t id) const {
    for (const auto& a : associations) {
        if (a.itemId == id) return a.entries;
    }
    // An item without associations is valid here and simply has no properties, unlike a missing
    // location, which throws.
    return {};
}

const Box* HeifFile::property(const isobmff::PropertyAssociation::Entry& e) const {
    const Box& ipco = properties();
    // Indices count from 1 and 0 means no property: with three children, index 3 gives
    // `children[2]`, while 0 and 4 give null.
    if (e.index == 0 || e.index > ipco.children.size()) return nullptr;
    return &ipco.children[e.index - 1];
}

std::uint32_t HeifFile::typeOf(std::uint32_t id) const {
    for (const auto& info : infos) {
        if (info.itemId == id) return info.itemType;
    }
    return 0;
}

HeifFile readHeif(std::span<const std::uint8_t> bytes) {
    HeifFile f;
    f.bytes = bytes;
    bool haveFtyp = false, haveMeta = false;
    for (const auto& ext : isobmff::scanTopLevel(bytes)) {
        if (ext.type != fourcc("ftyp") && ext.type != fourcc("meta")) continue;
        // Only these two boxes are parsed in full, so the pixel data in `mdat` is passed over. The
        // first box of each type wins.
        auto boxes = isobmff::parse(bytes.subspan(std::size_t(ext.offset), std::size_t(ext.size)));
        if (ext.type == fourcc("ftyp") && !haveFtyp) f.ftyp = std::move(boxes.front()), haveFtyp = true;
        else if (ext.type == fourcc("meta") && !haveMeta) f.meta = std::move(boxes.front()), haveMeta = true;
    }
    if (!haveFtyp || !haveMeta) throw ParseError("HEIF without ftyp or meta");
    const Box* pitm = f.meta.child(fourcc("pitm"));
    const Box* iinf = f.meta.child(fourcc("iinf"));
    const Box* iloc = f.meta.child(fourcc("iloc"));
    const Box* ipma = f.meta.find({fourcc("iprp"), fourcc("ipma")});
    if (!pitm || !iinf || !iloc || !ipma) throw ParseError("HEIF meta incomplete");
    Reader r(pitm->payload);
    // The payload opens with a 32-bit word holding the version in its top byte: 0x01000000 gives
    // 1, so the id that follows is read as 32 bits instead of 16.
    const std::uint8_t version = std::uint8_t(r.u32() >> 24);
    f.primary = version == 0 ? r.u16() : r.u32();
    f.infos = isobmff::parseItemInfos(*iinf);
    f.locations = isobmff::parseItemLocations(*iloc);
    f.associations = isobmff::parsePropertyAssociations(*ipma);
    // `iref` is optional, and without it `references` stays empty.
    if (const Box* iref = f.meta.child(fourcc("iref"))) f.references = isobmff::parseItemReferences(*iref);
    return f;
}

Box ftypBox(std::uint32_t major, std::vector<std::uint32_t> brands) {
    Writer w;
    w.u32(major);
    w.u32(0);
    for (std::uint32_t b : brands) w.u32(b);
    return Box::leaf(fourcc("ftyp"), std::move(w.bytes()));
}

Box pitmBox(std::uint32_t id) {
    Writer w;
    // Version 0 with no flags, which makes the id that follows 16 bits wide, as `readHeif`
    // expects.
    w.u32(0);
    w.u16(std::uint16_t(id));
    return Box::leaf(fourcc("pitm"), std::move(w.bytes()));
}

Box iinfBox(std::vector<Box> entries) {
    Writer w;
    w.u32(0);
    w.u16(std::uint16_t(entries.size()));
    return Box::parent(fourcc("iinf"), std::move(w.bytes()), std::move(entries));
}

// Writes ftyp, meta (with a new iloc for `items`, placed before `iinf`) and one mdat holding every item's
// data; the iloc offsets are patched once the size of meta is known.
Bytes layOutHeif(const Box& ftyp, std::vector<Box> metaChildren, const std::vector<ItemPayload>& items) {
    std::vector<isobmff::ItemLocation> locations;
    for (const auto& item : items) {
        isobmff::ItemLocation loc;
        loc.itemId = item.id;
        // Offset 0 is a placeholder until the data is written below; the length is already final.
        loc.extents.push_back({0, item.data.size()});
        locations.push_back(std::move(loc));
    }
    std::vector<std::vector<std::size_t>> fields;
    Box iloc = isobmff::buildItemLocations(locations, &fields);
    auto where = std::find_if(metaChildren.begin(), metaChildren.end(), [](const Box& b) { return b.type == fourcc("iinf"); });
    // Taken before the insertion, which invalidates `where`. Afterwards it is the index of `iloc`
    // itself; with no `iinf`, `iloc` goes last.
    const std::size_t ilocIndex = std::size_t(where - metaChildren.begin());
    metaChildren.insert(where, std::move(iloc));
    Box meta = Box::parent(fourcc("meta"), Bytes{0, 0, 0, 0}, std::move(metaChildren));

    Writer out;
    isobmff::write(out, ftyp);
    const std::size_t metaStart = out.size();
    isobmff::write(out, meta);
    // Skips the 8-byte box header and meta's own 4-byte payload, then the children ahead of
    // `iloc`. With a 24-byte `ftyp`, a `hdlr` of H bytes and a 14-byte `pitm`, `iloc` starts at 24
    // + 8 + 4 + H + 14 = 50 + H.
    std::size_t ilocStart = metaStart + 8 + meta.payload.size();
    for (std::size_t i = 0; i < ilocIndex; ++i) ilocStart += std::size_t(meta.children[i].size());

    std::uint64_t dataSize = 0;
    for (const auto& item : items) dataSize += item.data.size();
    // The `mdat` size field has 32 bits and counts its own 8-byte header, so the sum must fit
    // before it is narrowed.
    if (dataSize + 8 > 0xFFFFFFFFull) throw ImageEncodeError("HEIF item data too large");
    out.u32(std::uint32_t(dataSize + 8));
    out.u32(fourcc("mdat"));
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Must precede the append: `out.size()` is then the file position where this item's bytes
        // will begin.
        out.patch(ilocStart + fields[i][0], out.size(), 4);
        out.append(items[i].data);
    }
    return std::move(out.bytes());
}

Bytes extractItem(const HeifFile& f, std::uint32_t id, const std::vector<Box>& replacing) {
    Box ipco = Box::parent(fourcc("ipco"));
    isobmff::PropertyAssociation assoc{1, {}};
    const auto replaced = [&](std::uint32_t type) {
        return std::any_of(replacing.begin(), replacing.end(), [&](const Box& b) { return b.type == type; });
    };
    for (const auto& e : f.propertiesOf(id)) {
        const Box* p = f.property(e);
        if (!p) throw ParseError("property index out of range");
        if (replaced(p->type)) continue;
        ipco.children.push_back(*p);
        // The size after the push is the new one-based index. If the source entries are 2, 5 and 7
        // and 5 is replaced, 2 and 7 become 1 and 2, and the first replacement becomes 3.
        assoc.entries.push_back({std::uint16_t(ipco.children.size()), e.essential});
    }
    for (const Box& p : replacing) {
        ipco.children.push_back(p);
        assoc.entries.push_back({std::uint16_t(ipco.children.size()), false});
    }
    const std::uint32_t type = f.typeOf(id);
    const Box* hdlr = f.meta.child(fourcc("hdlr"));
    if (!hdlr || type == 0) throw ParseError("HEIF item without handler or type");
    // The item is renumbered to 1, and `pitm`, `iinf`, `ipma` and the payload must all agree on
    // that id.
    std::vector<Box> children{*hdlr, pitmBox(1), iinfBox({isobmff::buildItemInfoEntry({1, type, false, ""})}),
                              Box::parent(fourcc("iprp"), {}, {std::move(ipco), isobmff::buildPropertyAssociations({assoc})})};
    return layOutHeif(ftypBox(fourcc("heic"), {fourcc("mif1"), fourcc("heic")}), std::move(children), {{1, f.data(id)}});
}

} // namespace morv::heif
