// HEIC/HEIF through libheif, encoding with x265.
#include "imageio/ExivSupport.hpp"
#include "imageio/CheckedFile.hpp"
#include "imageio/HeifItems.hpp"
#include "imageio/ImageCodecs.hpp"
#include "imageio/MemoryHeadroom.hpp"
#include "imageio/StageTimes.hpp"

#include <QFile>
#include <QThread>

#include <libheif/heif.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

namespace morv::codec {

void readyLibheif() {
    // Until 1.17, libheif fills its table of colour conversions on first use without a lock; heif_init
    // fills it under one. Two first decodes or encodes at once could otherwise both fill it.
    static const bool ready = [] {
        heif_init(nullptr);
        return true;
    }();
    (void)ready;
}

namespace {

struct ContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct EncoderDeleter {
    void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
using Context = std::unique_ptr<heif_context, ContextDeleter>;
using Handle = std::unique_ptr<heif_image_handle, HandleDeleter>;
using HeifImage = std::unique_ptr<heif_image, ImageDeleter>;
using Encoder = std::unique_ptr<heif_encoder, EncoderDeleter>;

std::string describe(const heif_error& e) { return e.message ? e.message : "unknown error"; }

[[noreturn]] void failDecode(const heif_error& e) {
    // libheif files a size past its limits (no picture is that large) under memory: it is the file's fault.
    if (e.code == heif_error_Memory_allocation_error && e.subcode != heif_suberror_Security_limit_exceeded)
        failOutOfMemory("HEIF: " + describe(e));
    failRead("HEIF: " + describe(e));
}

[[noreturn]] void failEncoding(const heif_error& e) {
    if (e.code == heif_error_Memory_allocation_error) throw ImageEncodeError::fromSystem(ENOMEM);
    failEncode("HEIF: " + describe(e));
}

// What decoding a picture of `pixels` costs libheif beyond its output: the coded planes (one and a half
// samples a pixel), the interleaved RGBA picture and some slack, at one or two bytes a sample.
std::uint64_t libheifDecodeBytes(std::uint64_t pixels, bool deep) { return pixels * (deep ? 2 : 1) * 6; }

Handle primaryHandle(heif_context* ctx, const QByteArray& data) {
    heif_error err = heif_context_read_from_memory_without_copy(ctx, data.constData(), std::size_t(data.size()), nullptr);
    if (err.code != heif_error_Ok) failDecode(err);
    heif_image_handle* handle = nullptr;
    err = heif_context_get_primary_image_handle(ctx, &handle);
    if (err.code != heif_error_Ok) failDecode(err);
    return Handle(handle);
}

// A metadata block of the given item type ("Exif", "iptc"), or nothing.
QByteArray metadataBlock(heif_image_handle* handle, const char* type) {
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, type, &id, 1) < 1) return {};
    const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
    if (size == 0 || size > (64u << 20)) return {};
    QByteArray block(int(size), Qt::Uninitialized);
    if (heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok) return {};
    return block;
}

// Rows of libheif's interleaved RGBA plane into `dst` (rows × columns of CV_8UC4 or CV_16UC4): 8-bit
// copied, 10 or 12 significant bits stretched over the whole 16-bit range.
void copyPlane(const uint8_t* plane, int stride, int bits, cv::Mat dst) {
    const int shift = 16 - std::clamp(bits, 9, 16);
    const int back = std::max(0, bits - shift);
    const bool deep = dst.depth() == CV_16U;
    cv::parallel_for_(cv::Range(0, dst.rows), [&](const cv::Range& range) {
        for (int r = range.start; r < range.end; ++r) {
            const uint8_t* row = plane + std::size_t(r) * std::size_t(stride);
            if (!deep) {
                std::memcpy(dst.ptr(r), row, std::size_t(dst.cols) * 4);
                continue;
            }
            const auto* src = reinterpret_cast<const std::uint16_t*>(row);
            auto* out = dst.ptr<std::uint16_t>(r);
            for (int i = 0; i < 4 * dst.cols; ++i) out[i] = std::uint16_t((src[i] << shift) | (src[i] >> back));
        }
    });
}

HeifImage decodeToRgba(heif_image_handle* handle, bool deep) {
    heif_decoding_options* options = heif_decoding_options_alloc();
    options->strict_decoding = 1;
    heif_image* raw = nullptr;
    const heif_error err = heif_decode_image(handle, &raw, heif_colorspace_RGB,
                                             deep ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RGBA, options);
    heif_decoding_options_free(options);
    if (err.code != heif_error_Ok) failDecode(err);
    return HeifImage(raw);
}

using isobmff::fourcc;

// A primary picture made of a grid of HEVC tiles, decodable tile by tile.
struct TileGrid {
    heif::HeifFile file;
    int rows = 0, columns = 0;
    cv::Size size, tile;
    std::vector<std::uint32_t> tiles;  // row by row
    std::vector<isobmff::Box> colour;  // the grid's colour properties, which the tiles take on
};

bool onlyProperties(const heif::HeifFile& f, std::uint32_t id, std::initializer_list<std::uint32_t> allowed) {
    for (const auto& e : f.propertiesOf(id)) {
        const isobmff::Box* p = f.property(e);
        if (!p || std::find(allowed.begin(), allowed.end(), p->type) == allowed.end()) return false;
    }
    return true;
}

std::optional<cv::Size> spatialExtent(const heif::HeifFile& f, std::uint32_t id) {
    for (const auto& e : f.propertiesOf(id)) {
        const isobmff::Box* p = f.property(e);
        if (!p || p->type != fourcc("ispe")) continue;
        isobmff::Reader r(p->payload);
        r.u32();
        const std::uint32_t w = r.u32(), h = r.u32();
        if (w == 0 || h == 0 || w > 65535 || h > 65535) return std::nullopt;
        return cv::Size(int(w), int(h));
    }
    return std::nullopt;
}

// The primary grid when the tile-by-tile path can reproduce libheif's picture: no rotation, mirroring or
// cropping (those act on the whole picture), every tile an hvc1 picture of the same size. Nothing
// otherwise; the whole picture is then left to libheif. A grid whose tiles don't fill it throws.
std::optional<TileGrid> tileGrid(const QByteArray& data) {
    TileGrid g;
    try {
        g.file = heif::readHeif(std::span(reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size())));
    } catch (const isobmff::ParseError&) {
        return std::nullopt;
    }
    const heif::HeifFile& f = g.file;
    if (f.typeOf(f.primary) != fourcc("grid")) return std::nullopt;
    try {
        if (!onlyProperties(f, f.primary, {fourcc("ispe"), fourcc("colr"), fourcc("pixi")})) return std::nullopt;
        for (const auto& ref : f.references) {
            // An alpha or depth picture belongs to the grid: libheif combines them.
            if (ref.type == fourcc("auxl") && std::find(ref.to.begin(), ref.to.end(), f.primary) != ref.to.end()) return std::nullopt;
            if (ref.type == fourcc("dimg") && ref.from == f.primary) g.tiles = ref.to;
        }
        for (const auto& e : f.propertiesOf(f.primary)) {
            const isobmff::Box* p = f.property(e);
            if (p->type == fourcc("colr")) g.colour.push_back(*p);
        }
        const isobmff::Bytes descriptor = f.data(f.primary);
        isobmff::Reader r(descriptor);
        if (r.u8() != 0) return std::nullopt;
        const bool wide = r.u8() & 1;
        g.rows = r.u8() + 1;
        g.columns = r.u8() + 1;
        const std::uint32_t w = wide ? r.u32() : r.u16(), h = wide ? r.u32() : r.u16();
        if (w == 0 || h == 0 || w > 1u << 20 || h > 1u << 20) failRead("HEIF: grid without a size");
        g.size = cv::Size(int(w), int(h));
        if (g.tiles.size() != std::size_t(g.rows) * std::size_t(g.columns))
            failRead("HEIF: grid of " + std::to_string(g.rows) + "×" + std::to_string(g.columns) + " with " + std::to_string(g.tiles.size()) + " tiles");
        for (std::uint32_t id : g.tiles) {
            if (f.typeOf(id) != fourcc("hvc1")) return std::nullopt;
            if (!onlyProperties(f, id, {fourcc("hvcC"), fourcc("ispe"), fourcc("colr"), fourcc("pixi")})) return std::nullopt;
            const std::optional<cv::Size> extent = spatialExtent(f, id);
            if (!extent) failRead("HEIF: grid tile without a size");
            if (g.tile.empty()) g.tile = *extent;
            if (*extent != g.tile) return std::nullopt;
        }
        if (std::int64_t(g.tile.width) * g.columns < g.size.width || std::int64_t(g.tile.height) * g.rows < g.size.height)
            failRead("HEIF: grid tiles smaller than the picture");
    } catch (const isobmff::ParseError& e) {
        failRead(std::string("HEIF: ") + e.what());
    }
    return g;
}

// The grid at `target` (its full size, or reduced), decoding one row of tiles at a time: memory holds one
// row of tiles and the output, where libheif would hold the whole picture twice more (coded colours and
// RGBA). At full size the tiles are decoded straight into the output.
cv::Mat decodeGrid(const TileGrid& g, cv::Size target, int bits) {
    const bool deep = bits > 8;
    const int type = deep ? CV_16UC4 : CV_8UC4;
    std::optional<AreaReducer> reducer;
    cv::Mat full;
    if (target == g.size) full.create(g.size, type);
    else reducer.emplace(g.size, target, type);
    cv::Mat band;
    // Each tile in flight has libde265 start a worker thread, whose failed start it never notices: it would
    // wait for that worker for ever. As many tiles decode at once as the memory for them and their threads
    // allows; none at all is an out-of-memory failure.
    const std::uint64_t perTile = libheifDecodeBytes(std::uint64_t(g.tile.area()), deep) + kThreadAddressSpace;
    for (int row = 0; row < g.rows && row * g.tile.height < g.size.height; ++row) {
        const int y0 = row * g.tile.height;
        const int rows = std::min(g.tile.height, g.size.height - y0);
        if (reducer) band.create(rows, g.size.width, type);
        else band = full.rowRange(y0, y0 + rows);
        std::vector<std::string> errors(std::size_t(g.columns));
        std::vector<char> outOfMemory(std::size_t(g.columns), 0);
        // When memory is short, one tile at a time, each checked just before it starts: tiles started side by
        // side could each pass the check and together not fit.
        const int wanted = std::min(g.columns, cv::getNumThreads());
        int inFlight = threadsThatFit(wanted, 0, 2 * perTile);
        if (inFlight < wanted) inFlight = 1;
        cv::parallel_for_(cv::Range(0, g.columns), [&](const cv::Range& range) {
            for (int column = range.start; column < range.end; ++column) {
                const int x0 = column * g.tile.width;
                if (x0 >= g.size.width) continue;
                try {
                    if (inFlight == 1 && !haveAddressSpace(perTile)) failOutOfMemory("HEIF: no memory to decode a grid tile");
                    const isobmff::Bytes file = heif::extractItem(g.file, g.tiles[std::size_t(row * g.columns + column)], g.colour);
                    Context ctx(heif_context_alloc());
                    if (!ctx) failOutOfMemory("HEIF: out of memory");
                    heif_context_set_max_decoding_threads(ctx.get(), 1);
                    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(file.data()), qsizetype(file.size()));
                    Handle handle = primaryHandle(ctx.get(), bytes);
                    HeifImage image = decodeToRgba(handle.get(), deep);
                    int stride = 0;
                    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
                    if (!plane || heif_image_get_width(image.get(), heif_channel_interleaved) != g.tile.width ||
                        heif_image_get_height(image.get(), heif_channel_interleaved) != g.tile.height)
                        failRead("HEIF: grid tile of the wrong size");
                    copyPlane(plane, stride, bits, band(cv::Rect(x0, 0, std::min(g.tile.width, g.size.width - x0), band.rows)));
                } catch (const isobmff::ParseError& e) {
                    errors[std::size_t(column)] = std::string("HEIF: ") + e.what();
                } catch (const std::exception& e) {
                    errors[std::size_t(column)] = e.what();
                    outOfMemory[std::size_t(column)] = isOutOfMemory(e);
                }
            }
        }, inFlight);
        for (std::size_t i = 0; i < errors.size(); ++i) {
            if (outOfMemory[i]) failOutOfMemory(errors[i]);
        }
        for (const std::string& error : errors) {
            if (!error.empty()) failRead(error);
        }
        if (reducer) reducer->push(band);
    }
    return reducer ? reducer->result() : full;
}

} // namespace

DecodedImage decodeHeif(const QByteArray& data, const DecodeOptions& decodeOptions) {
    readyLibheif();
    Context ctx(heif_context_alloc());
    if (!ctx) failOutOfMemory("HEIF: out of memory");
    Handle handle = primaryHandle(ctx.get(), data);
    const int width = heif_image_handle_get_width(handle.get()), height = heif_image_handle_get_height(handle.get());
    checkDimensions(width, height);
    const int bits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
    const bool deep = bits > 8;
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get());
    DecodedImage out;
    out.bitDepth = deep ? bits : 8;
    out.hasAlpha = alpha;

    const cv::Size fullSize(width, height);
    const cv::Size gridTarget = decodeOptions.minimumLongEdge ? fitLongEdge(fullSize, *decodeOptions.minimumLongEdge) : fullSize;
    std::optional<TileGrid> grid;
    if (!alpha) grid = tileGrid(data);
    if (grid && grid->size == fullSize) {
        out.pixels = decodeGrid(*grid, gridTarget, bits);
    } else {
        grid.reset();
        // libheif's picture and our copy of it, with a thread per tile in flight and a libde265 worker for
        // each (see decodeGrid): as many as fit, none an out-of-memory failure.
        const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
        const int threads = threadsThatFit(std::max(1, QThread::idealThreadCount()),
                                           libheifDecodeBytes(pixels, deep) + pixels * 4 * (deep ? 2 : 1), 2 * kThreadAddressSpace);
        if (threads == 0) failOutOfMemory("HEIF: no memory to decode the picture");
        heif_context_set_max_decoding_threads(ctx.get(), threads);
        HeifImage image = decodeToRgba(handle.get(), deep);
        int stride = 0;
        const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
        const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
        const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
        if (!plane || w <= 0 || h <= 0) failRead("HEIF: no pixels");
        const cv::Size size(w, h);
        const cv::Size target = decodeOptions.minimumLongEdge ? fitLongEdge(size, *decodeOptions.minimumLongEdge) : size;
        if (target != size) {
            // Reduced straight from libheif's picture, band by band: no second full-size copy.
            AreaReducer reducer(size, target, deep ? CV_16UC4 : CV_8UC4);
            cv::Mat band;
            for (int y = 0; y < h; y += 256) {
                const int n = std::min(256, h - y);
                const uint8_t* rows = plane + std::size_t(y) * std::size_t(stride);
                if (deep) {
                    band.create(n, w, CV_16UC4);
                    copyPlane(rows, stride, bits, band);
                    reducer.push(band);
                } else {
                    reducer.push(cv::Mat(n, w, CV_8UC4, const_cast<uint8_t*>(rows), std::size_t(stride)));
                }
            }
            out.pixels = reducer.result();
        } else {
            out.pixels.create(h, w, deep ? CV_16UC4 : CV_8UC4);
            copyPlane(plane, stride, bits, out.pixels);
        }
    }
    // libheif has already applied the file's rotation and mirroring.
    out.orientation = 1;
    const std::size_t iccSize = heif_image_handle_get_raw_color_profile_size(handle.get());
    if (iccSize > 0 && iccSize < (16u << 20)) {
        QByteArray icc(int(iccSize), Qt::Uninitialized);
        if (heif_image_handle_get_raw_color_profile(handle.get(), icc.data()).code == heif_error_Ok) out.iccProfile = icc;
    }
    return out;
}

ImageProperties heifProperties(const QByteArray& data) {
    exiv::initialize();
    readyLibheif();
    Context ctx(heif_context_alloc());
    if (!ctx) return {};
    try {
        Handle handle = primaryHandle(ctx.get(), data);
        Exiv2::ExifData exif;
        Exiv2::IptcData iptc;
        const QByteArray exifBlock = metadataBlock(handle.get(), "Exif");
        if (exifBlock.size() > 4) {
            // The block starts with the offset of the TIFF header within it.
            const auto* b = reinterpret_cast<const unsigned char*>(exifBlock.constData());
            const std::uint32_t offset = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
            if (offset < std::uint32_t(exifBlock.size() - 4))
                Exiv2::ExifParser::decode(exif, b + 4 + offset, long(exifBlock.size() - 4 - int(offset)));
        }
        const QByteArray iptcBlock = metadataBlock(handle.get(), "iptc");
        if (!iptcBlock.isEmpty())
            Exiv2::IptcParser::decode(iptc, reinterpret_cast<const Exiv2::byte*>(iptcBlock.constData()), std::uint32_t(iptcBlock.size()));
        return exiv::collect(exif, iptc);
    } catch (const std::exception&) {
        return {};
    }
}

namespace {

void writePlanes(heif_image* image, const cv::Mat& rgba, bool alpha, int bitDepth) {
    const stages::Scope timed(stages::Stage::colour);
    const int width = rgba.cols, height = rgba.rows;
    const int channels = alpha ? 4 : 3;
    heif_error err = heif_image_add_plane(image, heif_channel_interleaved, width, height, bitDepth);
    if (err.code != heif_error_Ok) failEncoding(err);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    if (!plane) failEncode("HEIF: no plane");
    const bool sixteen = rgba.depth() == CV_16U;
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y) {
            uint8_t* row = plane + std::size_t(y) * std::size_t(stride);
            if (bitDepth == 8) {
                for (int x = 0; x < width; ++x) {
                    for (int c = 0; c < channels; ++c) {
                        row[x * channels + c] = sixteen ? uint8_t((rgba.ptr<std::uint16_t>(y)[4 * x + c] * 255u + 32767u) / 65535u)
                                                        : rgba.ptr<uint8_t>(y)[4 * x + c];
                    }
                }
            } else {
                auto* out = reinterpret_cast<std::uint16_t*>(row);
                const unsigned maxOut = (1u << bitDepth) - 1;
                for (int x = 0; x < width; ++x) {
                    for (int c = 0; c < channels; ++c) {
                        const unsigned v = sixteen ? rgba.ptr<std::uint16_t>(y)[4 * x + c] : rgba.ptr<uint8_t>(y)[4 * x + c] * 257u;
                        out[x * channels + c] = std::uint16_t((v * maxOut + 32767u) / 65535u);
                    }
                }
            }
        }
    });
}

// libheif has x265 write 10-bit pictures in its "Main 10 Intra" profile, one of the Range Extensions
// profiles, which many hardware decoders refuse. x265 codes 4:2:0 with the Main 10 tools only, so such a
// stream is Main 10 in all but its label: the label (profile number and compatibility flag) is rewritten
// in each 4:2:0 configuration box and its parameter sets. Both are nonzero bytes replaced by nonzero
// bytes, so no emulation-prevention byte and no length changes. The flags that followed the old profile
// number are reserved bits under Main 10, which decoders ignore.
constexpr std::uint8_t kRangeExtensions = 4, kMain10 = 2;

bool relabelProfile(std::uint8_t* profile, std::uint8_t* compatibility) {
    if ((*profile & 0x1F) != kRangeExtensions || *compatibility != (0x80 >> kRangeExtensions)) return false;
    *profile = std::uint8_t((*profile & 0xE0) | kMain10);
    *compatibility = 0x80 >> kMain10;
    return true;
}

bool relabelHvcC(std::uint8_t* box, std::size_t size) {
    // Configuration record: profile at 1, compatibility flags from 2, chroma format at 16, luma and chroma
    // depths at 17 and 18, the parameter-set arrays from 22. Only 10-bit 4:2:0 is relabelled.
    if (size < 23 || (box[16] & 3) != 1 || (box[17] & 7) != 2 || (box[18] & 7) != 2 || !relabelProfile(box + 1, box + 2))
        return false;
    std::size_t p = 23;
    for (int array = 0, arrays = box[22]; array < arrays && p + 3 <= size; ++array) {
        const int type = box[p] & 0x3F, count = (box[p + 1] << 8) | box[p + 2];
        p += 3;
        for (int i = 0; i < count && p + 2 <= size; ++i) {
            const std::size_t length = std::size_t((box[p] << 8) | box[p + 1]);
            std::uint8_t* nal = box + p + 2;
            if (p + 2 + length > size) return true;
            // The profile sits at byte 6 of a VPS and byte 3 of an SPS (after the NAL header and the fields
            // before the profile-tier-level structure).
            if (type == 32 && length > 7) relabelProfile(nal + 6, nal + 7);
            if (type == 33 && length > 4) relabelProfile(nal + 3, nal + 4);
            p += 2 + length;
        }
    }
    return true;
}

// Walks the boxes down to the item properties (meta / iprp / ipco) and relabels every hvcC there.
// Whether anything was changed.
bool relabelMain10(std::uint8_t* data, std::size_t size) {
    bool changed = false;
    std::size_t p = 0;
    while (p + 8 <= size) {
        std::size_t boxSize = (std::size_t(data[p]) << 24) | (data[p + 1] << 16) | (data[p + 2] << 8) | data[p + 3];
        if (boxSize == 0) boxSize = size - p;
        if (boxSize < 8 || boxSize > size - p) break;
        const char* type = reinterpret_cast<const char*>(data + p + 4);
        if (std::memcmp(type, "meta", 4) == 0 && boxSize > 12) changed |= relabelMain10(data + p + 12, boxSize - 12);
        else if (std::memcmp(type, "iprp", 4) == 0 || std::memcmp(type, "ipco", 4) == 0) changed |= relabelMain10(data + p + 8, boxSize - 8);
        else if (std::memcmp(type, "hvcC", 4) == 0) changed |= relabelHvcC(data + p + 8, boxSize - 8);
        p += boxSize;
    }
    return changed;
}

void setParameter(heif_encoder* encoder, const char* name, const std::string& value) {
    const heif_error err = heif_encoder_set_parameter_string(encoder, name, value.c_str());
    if (err.code != heif_error_Ok) failEncode(std::string("HEIF parameter ") + name + ": " + describe(err));
}

} // namespace

namespace {

heif_error writeToVector(heif_context*, const void* data, size_t size, void* userdata) {
    auto* out = static_cast<std::vector<unsigned char>*>(userdata);
    const auto* bytes = static_cast<const unsigned char*>(data);
    out->insert(out->end(), bytes, bytes + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// Encodes into a context and hands it to `finish`, which writes it out.
template <typename Finish>
void encodeHeifContext(const DecodedImage& source, const EncodeOptions& options, Finish finish);
template <typename Finish>
void encodeHeifContextReady(const DecodedImage& source, const EncodeOptions& options, Finish finish);

} // namespace

void encodeHeif(const DecodedImage& source, const QString& path, const EncodeOptions& options) {
    encodeHeifContext(source, options, [&](heif_context* ctx) {
        // Through our own checked file: libheif's file writer doesn't report failed writes.
        CheckedFile file(path);
        struct Sink {
            CheckedFile* file;
            std::exception_ptr error;
            std::vector<std::uint8_t> whole;  // what was written, while it came in one call
            int calls = 0;
        } sink{&file, nullptr, {}, 0};
        heif_writer writer{};
        writer.writer_api_version = 1;
        writer.write = [](heif_context*, const void* data, size_t size, void* user) -> heif_error {
            auto* s = static_cast<Sink*>(user);
            try {
                // libheif hands over the whole file in one call: relabelled here, before it reaches the disk.
                std::vector<std::uint8_t> bytes(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
                relabelMain10(bytes.data(), bytes.size());
                s->file->write(bytes.data(), bytes.size());
                if (++s->calls == 1) s->whole = std::move(bytes);
            } catch (...) {
                s->error = std::current_exception();
                return {heif_error_Encoding_error, heif_suberror_Cannot_write_output_data, "write failed"};
            }
            return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
        };
        const heif_error err = heif_context_write(ctx, &writer, &sink);
        if (sink.error) std::rethrow_exception(sink.error);
        if (err.code != heif_error_Ok) failEncoding(err);
        file.commit();
        if (options.written && sink.calls == 1) options.written(sink.whole.data(), sink.whole.size());
    });
}

std::vector<unsigned char> encodeHeifBytes(const DecodedImage& source, const EncodeOptions& options) {
    std::vector<unsigned char> out;
    encodeHeifContext(source, options, [&](heif_context* ctx) {
        heif_writer writer{};
        writer.writer_api_version = 1;
        writer.write = writeToVector;
        const heif_error err = heif_context_write(ctx, &writer, &out);
        if (err.code != heif_error_Ok) failEncoding(err);
    });
    relabelMain10(out.data(), out.size());
    return out;
}

namespace {

int heifBitDepth(const EncodeOptions& options) { return options.heifBitDepth > 8 ? 10 : 8; }

template <typename Finish>
void encodeHeifContext(const DecodedImage& source, const EncodeOptions& options, Finish finish) {
    prepareHevcEncoder(heifBitDepth(options));
    encodeHeifContextReady(source, options, finish);
}

template <typename Finish>
void encodeHeifContextReady(const DecodedImage& source, const EncodeOptions& options, Finish finish) {
    exiv::initialize();
    readyLibheif();
    const int bitDepth = heifBitDepth(options);
    const bool alpha = source.hasAlpha;
    Context ctx(heif_context_alloc());
    if (!ctx) failEncode("HEIF: out of memory");

    heif_image* raw = nullptr;
    const heif_chroma chroma = bitDepth > 8 ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                            : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_error err = heif_image_create(source.width(), source.height(), heif_colorspace_RGB, chroma, &raw);
    if (err.code != heif_error_Ok) failEncoding(err);
    HeifImage image(raw);
    writePlanes(image.get(), source.pixels, alpha, bitDepth);
    if (!source.iccProfile.isEmpty()) {
        err = heif_image_set_raw_color_profile(image.get(), "prof", source.iccProfile.constData(), std::size_t(source.iccProfile.size()));
        if (err.code != heif_error_Ok) failEncoding(err);
    }

    heif_encoder* rawEncoder = nullptr;
    err = heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &rawEncoder);
    if (err.code != heif_error_Ok) failEncode("HEIF: no HEVC encoder: " + describe(err));
    Encoder encoder(rawEncoder);
    const int quality = std::clamp(int(std::lround(options.quality * 100)), 0, 100);
    heif_encoder_set_lossy_quality(encoder.get(), quality);
    // Encoder settings, chosen against libvips's HEIC output (x265 "slow") on a 24-megapixel 16-bit photo
    // reduced to 4K at quality 0.9:
    // - preset "fast": a still picture is one intra-coded frame, so the presets differ only in intra
    //   search depth. "medium" gave the same PSNR at 1.3 times the time; "slow" took 1.4 times as long for
    //   a 15 % smaller file 0.5 dB lower; the faster presets only drop inter-frame work and give the same
    //   file; "ultrafast" loses 0.2 dB and grows the file.
    // - tune "psnr": without the psycho-visual and adaptive-quantisation extras the bits go into fidelity;
    //   the result is both smaller and higher in PSNR than libvips's file.
    // - chroma 4:2:0, as cameras write it: 10-bit 4:2:0 is the Main 10 profile that phones, TVs and
    //   hardware decoders play, where 4:4:4 needs the Range Extensions profile that many do not. Only the
    //   lossless setting (quality 1) keeps full-resolution chroma.
    setParameter(encoder.get(), "preset", options.fastHeif ? "ultrafast" : "fast");
    setParameter(encoder.get(), "tune", "psnr");
    setParameter(encoder.get(), "chroma", options.quality >= 1.0 && !options.fastHeif ? "444" : "420");
    // x265 neither reports a failed allocation nor a thread that did not start: it hangs or crashes. What it
    // will need is checked first, with fewer threads when that is what fits.
    const int wanted = options.threads > 0 ? options.threads : std::max(1, QThread::idealThreadCount());
    const int threads = encoderThreadsThatFit(wanted, source.width(), source.height());
    if (threads == 0) throw ImageEncodeError::fromSystem(ENOMEM);
    setParameter(encoder.get(), "x265:pools", std::to_string(threads));

    heif_encoding_options* encoding = heif_encoding_options_alloc();
    encoding->save_alpha_channel = alpha ? 1 : 0;
    heif_image_handle* rawHandle = nullptr;
    err = heif_context_encode_image(ctx.get(), image.get(), encoder.get(), encoding, &rawHandle);
    heif_encoding_options_free(encoding);
    if (err.code != heif_error_Ok) failEncoding(err);
    Handle handle(rawHandle);

    if (options.exifBlock && !options.exifBlock->empty()) {
        err = heif_context_add_exif_metadata(ctx.get(), handle.get(), options.exifBlock->data(), int(options.exifBlock->size()));
        if (err.code != heif_error_Ok) failEncode("HEIF Exif: " + describe(err));
    }
    if (options.metadata && !options.metadata->empty()) {
        const stages::Scope timed(stages::Stage::metadata);
        Exiv2::ExifData exif;
        Exiv2::IptcData iptc;
        exiv::fill(*options.metadata, exif, iptc);
        if (!exif.empty() && !(options.exifBlock && !options.exifBlock->empty())) {
            Exiv2::Blob blob;
            Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
            if (!blob.empty()) {
                err = heif_context_add_exif_metadata(ctx.get(), handle.get(), blob.data(), int(blob.size()));
                if (err.code != heif_error_Ok) failEncode("HEIF Exif: " + describe(err));
            }
        }
        if (!iptc.empty()) {
            const Exiv2::DataBuf buf = Exiv2::IptcParser::encode(iptc);
            if (buf.size_ > 0) {
                err = heif_context_add_generic_metadata(ctx.get(), handle.get(), buf.pData_, int(buf.size_), "iptc", nullptr);
                if (err.code != heif_error_Ok) failEncode("HEIF IPTC: " + describe(err));
            }
        }
    }
    finish(ctx.get());
}

} // namespace

} // namespace morv::codec

namespace morv {

void prepareHevcEncoder(int bitDepth) {
    // x265 fills its process-wide tables (the primitive functions above all) when the first encoder at a
    // bit depth opens, with no lock and behind a check of their first entry: an encoder opened meanwhile
    // can find them half filled and call a null function. The first encode at each depth is a tiny one,
    // made while every other caller waits; the tables are only read after it.
    static std::once_flag eightBit, tenBit;
    std::call_once(bitDepth > 8 ? tenBit : eightBit, [bitDepth] {
        DecodedImage tiny;
        tiny.pixels = cv::Mat(64, 64, CV_8UC4, cv::Scalar(128, 128, 128, 255));
        EncodeOptions options;
        options.heifBitDepth = bitDepth;
        options.threads = 1;
        codec::encodeHeifContextReady(tiny, options, [](heif_context*) {});
    });
}

} // namespace morv
