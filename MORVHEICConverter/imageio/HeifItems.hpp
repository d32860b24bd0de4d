#pragma once
// A HEIF's items read from its meta box (types, locations, properties, references), and one item written
// out as a HEIF of its own.
#include "imageio/Isobmff.hpp"

#include <span>
#include <vector>

namespace morv::heif {

struct HeifFile {
    isobmff::Box ftyp;
    isobmff::Box meta;
    std::span<const std::uint8_t> bytes;
    std::uint32_t primary = 0;
    std::vector<isobmff::ItemInfo> infos;
    std::vector<isobmff::ItemLocation> locations;
    std::vector<isobmff::PropertyAssociation> associations;
    std::vector<isobmff::ItemReference> references;

    const isobmff::Box& properties() const;
    // The item's bytes; throws isobmff::ParseError when it has no location or its extents lie outside.
    isobmff::Bytes data(std::uint32_t id) const;
    std::vector<isobmff::PropertyAssociation::Entry> propertiesOf(std::uint32_t id) const;
    const isobmff::Box* property(const isobmff::PropertyAssociation::Entry& e) const;
    // The item's type, or 0 when it has no information entry.
    std::uint32_t typeOf(std::uint32_t id) const;
};

// Reads ftyp and meta; `bytes` must outlive the result. Throws isobmff::ParseError.
HeifFile readHeif(std::span<const std::uint8_t> bytes);

// Item `id` of a HEIF as a file of its own: the same properties, the item primary and visible. Properties
// of a type found in `replacing` are left out and those of `replacing` added instead.
isobmff::Bytes extractItem(const HeifFile& f, std::uint32_t id, const std::vector<isobmff::Box>& replacing = {});

// The boxes of a one-image file, for writers.
isobmff::Box ftypBox(std::uint32_t major, std::vector<std::uint32_t> brands);
isobmff::Box pitmBox(std::uint32_t id);
isobmff::Box iinfBox(std::vector<isobmff::Box> entries);

struct ItemPayload {
    std::uint32_t id;
    isobmff::Bytes data;
};
// Writes ftyp, meta (with a new iloc for `items`, placed before `iinf`) and one mdat holding every item's
// data; the iloc offsets are patched once the size of meta is known.
isobmff::Bytes layOutHeif(const isobmff::Box& ftyp, std::vector<isobmff::Box> metaChildren, const std::vector<ItemPayload>& items);

} // namespace morv::heif
