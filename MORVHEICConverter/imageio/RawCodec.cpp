// DNG and camera RAW through LibRaw, rendered the way an image viewer shows them: camera white balance,
// sRGB primaries and tone curve, the file's own exposure, 16 bits per channel, upright.
#include "imageio/ImageCodecs.hpp"
#include "platform/PathCodec.hpp"

#include <QFile>

#include <libraw/libraw.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace morv::codec {

bool isRawFile(const QString& path) {
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    return raw->open_file(encodePath(path).constData()) == LIBRAW_SUCCESS && raw->imgdata.idata.raw_count > 0 &&
           raw->imgdata.sizes.raw_width > 0;
}

DecodedImage decodeRaw(const QString& path, const DecodeOptions& options) {
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    int rc = raw->open_file(encodePath(path).constData());
    if (rc != LIBRAW_SUCCESS) failRead(std::string("RAW: ") + libraw_strerror(rc));
    const auto& sizes = raw->imgdata.sizes;
    checkDimensions(sizes.width, sizes.height);
    auto& params = raw->imgdata.params;
    params.output_color = 1;  // sRGB
    params.output_bps = 16;
    params.gamm[0] = 1 / 2.4;  // the sRGB tone curve
    params.gamm[1] = 12.92;
    params.use_camera_wb = 1;
    params.use_camera_matrix = 1;
    // A picture's brightness is the file's, not a guess from its histogram: no automatic brightening, and
    // the DNG's own baseline exposure (the camera's statement of how much to lift its data) when it has one.
    params.no_auto_bright = 1;
    const float baseline = raw->imgdata.color.dng_levels.baseline_exposure;
    if (std::isfinite(baseline) && baseline != 0 && std::abs(baseline) <= 8) {
        params.exp_correc = 1;
        params.exp_shift = std::clamp(std::exp2(baseline), 0.25f, 8.0f);  // LibRaw's range
        params.exp_preser = 0;
    }
    const int longEdge = std::max<int>(sizes.width, sizes.height);
    if (options.minimumLongEdge && *options.minimumLongEdge > 0 && longEdge / 2 >= *options.minimumLongEdge) params.half_size = 1;
    if ((rc = raw->unpack()) != LIBRAW_SUCCESS) failRead(std::string("RAW: ") + libraw_strerror(rc));
    if ((rc = raw->dcraw_process()) != LIBRAW_SUCCESS) failRead(std::string("RAW: ") + libraw_strerror(rc));
    int err = 0;
    libraw_processed_image_t* processed = raw->dcraw_make_mem_image(&err);
    if (!processed) failRead(std::string("RAW: ") + libraw_strerror(err));
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> guard(processed, LibRaw::dcraw_clear_mem);
    if (processed->type != LIBRAW_IMAGE_BITMAP || processed->bits != 16 || (processed->colors != 3 && processed->colors != 1))
        failRead("RAW: unexpected render");

    DecodedImage out;
    out.pixels.create(processed->height, processed->width, CV_16UC4);
    const auto* src = reinterpret_cast<const std::uint16_t*>(processed->data);
    const int colors = processed->colors;
    cv::parallel_for_(cv::Range(0, processed->height), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y) {
            const std::uint16_t* s = src + std::size_t(y) * processed->width * colors;
            auto* d = out.pixels.ptr<std::uint16_t>(y);
            for (int x = 0; x < processed->width; ++x, s += colors, d += 4) {
                d[0] = s[0], d[1] = s[colors == 3 ? 1 : 0], d[2] = s[colors == 3 ? 2 : 0], d[3] = 0xFFFF;
            }
        }
    });
    out.bitDepth = 16;
    out.iccProfile = sRGBProfileBytes();
    out.orientation = 1;  // the render is already upright
    return out;
}

} // namespace morv::codec
