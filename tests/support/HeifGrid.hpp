#pragma once
// HEIF files whose primary picture is a grid of tiles, built from one-picture HEIFs (our encoder cannot
// write grids). Header-only: the sanitizer program uses it too.
#include "imageio/HeifItems.hpp"

#include <QByteArray>
#include <opencv2/core.hpp>

#include <algorithm>

namespace morv::test {

enum class GridFault {
    none,
    missingTile,      // the grid references one tile fewer than rows × columns
    tileOutsideFile,  // the last tile's data lies past the end of the file
};

// `tiles` row by row, each a HEIF file of one picture; the grid is `size` (at most the tiles' extent).
// `gridColour` gives the grid the first tile's colour properties, as cameras write it.
inline QByteArray heifGrid(const std::vector<QByteArray>& tiles, int rows, int columns, cv::Size size,
                           GridFault fault = GridFault::none, bool gridColour = true) {
    using namespace isobmff;
    std::vector<heif::HeifFile> files;
    for (const QByteArray& t : tiles)
        files.push_back(heif::readHeif(std::span(reinterpret_cast<const std::uint8_t*>(t.constData()), std::size_t(t.size()))));
    Box ipco = Box::parent(fourcc("ipco"));
    // Same properties are stored once (x265 writes the same parameter sets for same-sized tiles).
    const auto propertyIndex = [&](const Box& p) {
        const Bytes bytes = serialize(p);
        for (std::size_t i = 0; i < ipco.children.size(); ++i) {
            if (serialize(ipco.children[i]) == bytes) return std::uint16_t(i + 1);
        }
        ipco.children.push_back(p);
        return std::uint16_t(ipco.children.size());
    };
    std::vector<PropertyAssociation> associations;
    std::vector<ItemInfo> infos;
    std::vector<heif::ItemPayload> payloads;
    Writer descriptor;
    descriptor.u8(0);
    descriptor.u8(0);
    descriptor.u8(std::uint8_t(rows - 1));
    descriptor.u8(std::uint8_t(columns - 1));
    descriptor.u16(std::uint16_t(size.width));
    descriptor.u16(std::uint16_t(size.height));
    Writer ispe;
    ispe.u32(0);
    ispe.u32(std::uint32_t(size.width));
    ispe.u32(std::uint32_t(size.height));
    PropertyAssociation grid{1, {{propertyIndex(Box::leaf(fourcc("ispe"), ispe.bytes())), false}}};
    infos.push_back({1, fourcc("grid"), false, ""});
    payloads.push_back({1, descriptor.bytes()});
    ItemReference dimg{fourcc("dimg"), 1, {}};
    for (std::size_t i = 0; i < files.size(); ++i) {
        const heif::HeifFile& f = files[i];
        const std::uint32_t id = std::uint32_t(i + 2);
        PropertyAssociation a{id, {}};
        for (const auto& e : f.propertiesOf(f.primary)) {
            const Box* p = f.property(e);
            a.entries.push_back({propertyIndex(*p), e.essential});
            if (i == 0 && gridColour && p->type == fourcc("colr")) grid.entries.push_back({propertyIndex(*p), false});
        }
        associations.push_back(a);
        infos.push_back({id, fourcc("hvc1"), true, ""});
        payloads.push_back({id, f.data(f.primary)});
        if (!(fault == GridFault::missingTile && i + 1 == files.size())) dimg.to.push_back(id);
    }
    associations.insert(associations.begin(), grid);
    std::vector<Box> entries;
    for (const auto& info : infos) entries.push_back(buildItemInfoEntry(info));
    std::vector<Box> meta{*files.front().meta.child(fourcc("hdlr")), heif::pitmBox(1), heif::iinfBox(std::move(entries)),
                          buildItemReferences({dimg}),
                          Box::parent(fourcc("iprp"), {}, {std::move(ipco), buildPropertyAssociations(associations)})};
    Bytes out = heif::layOutHeif(heif::ftypBox(fourcc("heic"), {fourcc("mif1"), fourcc("heic")}), std::move(meta), payloads);
    if (fault == GridFault::tileOutsideFile) {
        // Move the last tile's extent past the end: the iloc keeps its size, so nothing else shifts.
        const auto top = scanTopLevel(out);
        const auto metaAt = std::find_if(top.begin(), top.end(), [](const BoxExtent& e) { return e.type == fourcc("meta"); });
        std::vector<Box> parsed = parse(std::span(out).subspan(std::size_t(metaAt->offset), std::size_t(metaAt->size)));
        Box* iloc = parsed.front().child(fourcc("iloc"));
        std::vector<ItemLocation> locations = parseItemLocations(*iloc);
        locations.back().extents.front().offset = out.size() + 1000;
        *iloc = buildItemLocations(locations);
        const Bytes metaBytes = serialize(parsed.front());
        std::copy(metaBytes.begin(), metaBytes.end(), out.begin() + std::ptrdiff_t(metaAt->offset));
    }
    return QByteArray(reinterpret_cast<const char*>(out.data()), qsizetype(out.size()));
}

} // namespace morv::test
