// JPEG through libjpeg-turbo. libjpeg reports errors by longjmp, so every call into it sits in a small
// function whose frame holds nothing that needs destroying.
#include "imageio/ImageCodecs.hpp"

#include "imageio/BytePipe.hpp"
#include "imageio/WorkStop.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <lcms2.h>
#include <jpeglib.h>
#include <jerror.h>

namespace morv::codec {
namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool damaged;  // the data ended early or its entropy-coded part is broken
    char message[JMSG_LENGTH_MAX];
};

void onError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void onMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace messages
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    // A file cut short decodes as grey to its end, and broken entropy data as noise: both are failures here.
    // Stray bytes between markers are common in camera files and harmless.
    const int code = cinfo->err->msg_code;
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_HUFF_BAD_CODE || code == JWRN_BOGUS_PROGRESSION) {
        if (!err->damaged) (*cinfo->err->format_message)(cinfo, err->message);
        err->damaged = true;
    }
}

// Bounds for hostile headers: the whole-image coefficient buffer of a progressive file is held in memory
// (there is no backing store), and each scan is a full pass over it.
constexpr long kMemoryLimit = 1L << 30;
constexpr int kMaxScans = 500;

struct Decoder {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_progress_mgr progress;
    bool created = false;
};

void onProgress(j_common_ptr cinfo) {
    auto* d = reinterpret_cast<jpeg_decompress_struct*>(cinfo);
    if (d->input_scan_number > kMaxScans) {
        auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
        std::snprintf(err->message, sizeof err->message, "more than %d scans", kMaxScans);
        std::longjmp(err->jump, 1);
    }
}

// A source that reads a pipe as its producer fills it; a pipe that ends early reads as a file cut short.
struct PipeSource {
    jpeg_source_mgr pub;
    BytePipe* pipe;
    std::size_t offset;
};

void pipeInit(j_decompress_ptr) {}
void pipeTerm(j_decompress_ptr) {}

boolean pipeFill(j_decompress_ptr cinfo) {
    static const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
    auto* src = reinterpret_cast<PipeSource*>(cinfo->src);
    const std::span<const std::uint8_t> next = src->pipe->read(src->offset);
    if (next.empty()) {
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->pub.next_input_byte = kEndOfImage;
        src->pub.bytes_in_buffer = 2;
        return TRUE;
    }
    src->offset += next.size();
    src->pub.next_input_byte = next.data();
    src->pub.bytes_in_buffer = next.size();
    return TRUE;
}

void pipeSkip(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<PipeSource*>(cinfo->src);
    if (count <= 0) return;
    while (std::size_t(count) > src->pub.bytes_in_buffer) {
        count -= long(src->pub.bytes_in_buffer);
        pipeFill(cinfo);
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= std::size_t(count);
}

// Reads from `pipe` when given, else from the bytes.
bool readHeader(Decoder* d, PipeSource* pipe, const unsigned char* data, unsigned long size) {
    if (setjmp(d->err.jump)) return false;
    jpeg_create_decompress(&d->cinfo);
    d->created = true;
    d->cinfo.mem->max_memory_to_use = kMemoryLimit;
    d->progress.progress_monitor = onProgress;
    d->cinfo.progress = &d->progress;
    if (pipe) {
        pipe->pub.init_source = pipeInit;
        pipe->pub.fill_input_buffer = pipeFill;
        pipe->pub.skip_input_data = pipeSkip;
        pipe->pub.resync_to_restart = jpeg_resync_to_restart;
        pipe->pub.term_source = pipeTerm;
        pipe->pub.bytes_in_buffer = 0;
        pipe->pub.next_input_byte = nullptr;
        d->cinfo.src = &pipe->pub;
    } else {
        jpeg_mem_src(&d->cinfo, data, size);
    }
    jpeg_save_markers(&d->cinfo, JPEG_APP0 + 2, 0xFFFF);
    return jpeg_read_header(&d->cinfo, TRUE) == JPEG_HEADER_OK;
}

bool readIcc(Decoder* d, JOCTET** icc, unsigned int* length) {
    if (setjmp(d->err.jump)) return false;
    return jpeg_read_icc_profile(&d->cinfo, icc, length);
}

bool startDecode(Decoder* d) {
    if (setjmp(d->err.jump)) return false;
    return jpeg_start_decompress(&d->cinfo);
}

bool readRows(Decoder* d, RowSink* sink, unsigned char* scratch, cmsHTRANSFORM cmykToRgb) {
    if (setjmp(d->err.jump)) return false;
    while (d->cinfo.output_scanline < d->cinfo.output_height) {
        unsigned char* out = sink->nextRow();
        unsigned char* row = scratch ? scratch : out;
        if (jpeg_read_scanlines(&d->cinfo, &row, 1) != 1) return false;
        if (cmykToRgb) {
            cmsDoTransform(cmykToRgb, scratch, out, d->cinfo.output_width);
            for (unsigned int x = 0; x < d->cinfo.output_width; ++x) out[4 * x + 3] = 255;
        } else if (scratch) {
            // CMYK written by Adobe software is stored inverted (each byte is the ink's complement).
            const unsigned flip = d->cinfo.saw_Adobe_marker ? 0 : 255;
            for (unsigned int x = 0; x < d->cinfo.output_width; ++x) {
                const unsigned k = scratch[4 * x + 3] ^ flip;
                for (int c = 0; c < 3; ++c) out[4 * x + c] = (unsigned char)(((scratch[4 * x + c] ^ flip) * k + 127) / 255);
                out[4 * x + 3] = 255;
            }
        }
        if (d->err.damaged) return false;
    }
    jpeg_finish_decompress(&d->cinfo);
    return !d->err.damaged;
}

struct TransformDeleter {
    void operator()(void* t) const { cmsDeleteTransform(t); }
};
using CmykTransform = std::unique_ptr<void, TransformDeleter>;

// A transform from the file's CMYK (as libjpeg hands it out: inverted when written by Adobe software) to
// 8-bit sRGBA, or none when the profile is missing, not CMYK or unusable.
CmykTransform cmykTransform(const QByteArray& icc, bool inverted) {
    if (icc.size() < 128 || std::memcmp(icc.constData() + 16, "CMYK", 4) != 0) return {};
    cmsHPROFILE cmykProfile = cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size()));
    if (!cmykProfile) return {};
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = srgb ? cmsCreateTransform(cmykProfile, inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, srgb, TYPE_RGBA_8,
                                                        INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_BLACKPOINTCOMPENSATION)
                                   : nullptr;
    if (srgb) cmsCloseProfile(srgb);
    cmsCloseProfile(cmykProfile);
    return CmykTransform(transform);
}

void destroy(Decoder* d) {
    if (d->created) jpeg_destroy_decompress(&d->cinfo);
}

} // namespace

unsigned jpegScaleDenominator(unsigned longEdge, const DecodeOptions& options) {
    unsigned denom = 1;
    if (!options.minimumLongEdge || *options.minimumLongEdge <= 0) return denom;
    while (denom < 8 && (longEdge + 2 * denom - 1) / (2 * denom) >= unsigned(*options.minimumLongEdge)) denom *= 2;
    return denom;
}

namespace {

DecodedImage decodeJpeg(PipeSource* pipe, const QByteArray& data, const DecodeOptions& options) {
    Decoder d{};
    d.cinfo.err = jpeg_std_error(&d.err.pub);
    d.err.pub.error_exit = onError;
    d.err.pub.emit_message = onMessage;
    struct Guard {
        Decoder* d;
        ~Guard() { destroy(d); }
    } guard{&d};

    if (!readHeader(&d, pipe, reinterpret_cast<const unsigned char*>(data.constData()), (unsigned long)data.size()))
        failRead(std::string("JPEG header: ") + d.err.message);
    checkDimensions(d.cinfo.image_width, d.cinfo.image_height);

    DecodedImage out;
    JOCTET* icc = nullptr;
    unsigned int iccLength = 0;
    const bool cmyk = d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK;
    if (readIcc(&d, &icc, &iccLength) && icc) {
        out.iccProfile = QByteArray(reinterpret_cast<const char*>(icc), int(iccLength));
        std::free(icc);
    }
    // CMYK with its own profile is converted through it to sRGB; without one, the plain ink formula below.
    CmykTransform cmykToRgb;
    if (cmyk) {
        cmykToRgb = cmykTransform(out.iccProfile, d.cinfo.saw_Adobe_marker);
        out.iccProfile = cmykToRgb ? sRGBProfileBytes() : QByteArray();
    }

    d.cinfo.scale_num = 1;
    d.cinfo.scale_denom = jpegScaleDenominator(std::max(d.cinfo.image_width, d.cinfo.image_height), options);
    d.cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    d.cinfo.dct_method = JDCT_ISLOW;
    if (!startDecode(&d)) failRead(std::string("JPEG start: ") + d.err.message);

    RowSink sink(cv::Size(int(d.cinfo.output_width), int(d.cinfo.output_height)), CV_8UC4, options);
    std::vector<unsigned char> scratch(cmyk ? std::size_t(d.cinfo.output_width) * 4 : 0);
    if (!readRows(&d, &sink, cmyk ? scratch.data() : nullptr, cmykToRgb.get())) failRead(std::string("JPEG data: ") + d.err.message);
    out.pixels = sink.finish();
    out.bitDepth = 8;
    return out;
}

} // namespace

DecodedImage decodeJpeg(const QByteArray& data, const DecodeOptions& options) { return decodeJpeg(nullptr, data, options); }

DecodedImage decodeJpeg(BytePipe& pipe, const DecodeOptions& options) {
    PipeSource source{{}, &pipe, 0};
    return decodeJpeg(&source, {}, options);
}

namespace {

// The encoded bytes go straight into a growing vector, and each finished piece also into the pipe when
// there is one, so a reader can start on them before the encode ends.
struct Destination {
    jpeg_destination_mgr pub;
    std::vector<unsigned char>* out;
    BytePipe* pipe;
    std::size_t published;
};

constexpr std::size_t kDestinationPiece = 64 * 1024;

void publish(Destination* dest, std::size_t end) {
    if (dest->pipe && end > dest->published)
        dest->pipe->write(std::span<const std::uint8_t>(dest->out->data() + dest->published, end - dest->published));
    dest->published = end;
}

// No exception may cross libjpeg's frames: a failed allocation is reported by its own error exit.
bool grow(std::vector<unsigned char>* out, std::size_t size) {
    try {
        out->resize(size);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void destinationInit(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    if (!grow(dest->out, kDestinationPiece)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    dest->pub.next_output_byte = dest->out->data();
    dest->pub.free_in_buffer = dest->out->size();
}

boolean destinationEmpty(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    const std::size_t used = dest->out->size();
    publish(dest, used);
    if (!grow(dest->out, used + kDestinationPiece)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
    dest->pub.next_output_byte = dest->out->data() + used;
    dest->pub.free_in_buffer = kDestinationPiece;
    return TRUE;
}

void destinationTerm(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    const std::size_t used = dest->out->size() - dest->pub.free_in_buffer;
    dest->out->resize(used);
    publish(dest, used);
}

struct JpegEncoder {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    Destination dest;
    bool created = false;
    bool stopped = false;
};

// Rows for the compressor: opaque 8-bit pixels as they are; 16-bit or transparent ones converted a band
// at a time into one reused buffer, so no 8-bit copy of the whole picture is ever made. JPEG has no alpha:
// transparency is flattened onto white, the paper a photo's viewer shows it on, so a transparent pixel becomes white
// whatever colour it stored.
struct RowSource {
    const cv::Mat* rgba;
    bool flatten;
    cv::Mat band;
    int bandStart = -1;
};

void flattenOntoWhite(cv::Mat& rgba) {
    cv::parallel_for_(cv::Range(0, rgba.rows), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y) {
            std::uint8_t* p = rgba.ptr<std::uint8_t>(y);
            for (int x = 0; x < rgba.cols; ++x, p += 4) {
                const unsigned a = p[3];
                for (int c = 0; c < 3; ++c) p[c] = std::uint8_t((p[c] * a + 255 * (255 - a) + 127) / 255);
            }
        }
    });
}

const unsigned char* rowAt(RowSource* s, int y) {
    if (s->rgba->depth() == CV_8U && !s->flatten) return s->rgba->ptr(y);
    if (s->bandStart < 0 || y >= s->bandStart + s->band.rows) {
        const int end = std::min(s->rgba->rows, y + 64);
        cv::Mat target = s->band.rows == end - y ? s->band : cv::Mat();
        toEightBit(s->rgba->rowRange(y, end), target, true);
        if (s->flatten) flattenOntoWhite(target);
        s->band = target;
        s->bandStart = y;
    }
    return s->band.ptr(y - s->bandStart);
}

bool compress(JpegEncoder* e, RowSource* rows, int quality, bool fullChroma, const unsigned char* icc, unsigned int iccLength) {
    if (setjmp(e->err.jump)) return false;
    jpeg_create_compress(&e->cinfo);
    e->created = true;
    e->dest.pub.init_destination = destinationInit;
    e->dest.pub.empty_output_buffer = destinationEmpty;
    e->dest.pub.term_destination = destinationTerm;
    e->cinfo.dest = &e->dest.pub;
    e->cinfo.image_width = JDIMENSION(rows->rgba->cols);
    e->cinfo.image_height = JDIMENSION(rows->rgba->rows);
    e->cinfo.input_components = 4;
    e->cinfo.in_color_space = JCS_EXT_RGBX;  // the fourth byte (alpha) is skipped
    jpeg_set_defaults(&e->cinfo);
    jpeg_set_quality(&e->cinfo, quality, TRUE);
    if (fullChroma) {
        for (int c = 0; c < 3; ++c) e->cinfo.comp_info[c].h_samp_factor = e->cinfo.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&e->cinfo, TRUE);
    if (icc && iccLength) jpeg_write_icc_profile(&e->cinfo, icc, iccLength);
    const std::stop_token& stop = workStopToken();
    while (e->cinfo.next_scanline < e->cinfo.image_height) {
        // Given up: the caller destroys the compressor and throws.
        if (e->cinfo.next_scanline % 64 == 0 && stop.stop_requested()) {
            e->stopped = true;
            return false;
        }
        JSAMPROW row = const_cast<unsigned char*>(rowAt(rows, int(e->cinfo.next_scanline)));
        jpeg_write_scanlines(&e->cinfo, &row, 1);
    }
    jpeg_finish_compress(&e->cinfo);
    return true;
}

} // namespace

std::vector<unsigned char> encodeJpeg(const DecodedImage& image, double quality, BytePipe* copy) {
    const int q = std::clamp(int(std::lround(quality * 100)), 1, 100);
    RowSource rows{&image.pixels, image.hasAlpha, {}, -1};
    std::vector<unsigned char> out;
    JpegEncoder e{};
    e.dest = {{}, &out, copy, 0};
    e.cinfo.err = jpeg_std_error(&e.err.pub);
    e.err.pub.error_exit = onError;
    e.err.pub.emit_message = onMessage;
    // Chroma keeps full resolution at high qualities, where halving it would be the largest loss.
    const bool ok = compress(&e, &rows, q, q >= 90, reinterpret_cast<const unsigned char*>(image.iccProfile.constData()),
                             unsigned(image.iccProfile.size()));
    if (e.created) jpeg_destroy_compress(&e.cinfo);
    if (e.stopped) throw WorkStopped();
    // Its output buffer could not grow: out of memory, said as such by the caller, never in libjpeg's words.
    if (!ok && e.err.pub.msg_code == JERR_OUT_OF_MEMORY) throw std::bad_alloc();
    if (!ok) failEncode(std::string("JPEG: ") + e.err.message);
    return out;
}

} // namespace morv::codec
