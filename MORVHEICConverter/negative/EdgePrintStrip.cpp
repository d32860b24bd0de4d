/*
 * Cuts the margins around a frame into separate 16-bit grey bitmaps. extractEdgePrintStrips asks
 * edgePrintStripRects for the rectangles, renders each one and drops those that come back
 * empty-handed. Strips from the left and right are turned by rotateGreyClockwise, so that text
 * along any edge runs along the bitmap's rows.
 */
#include "negative/EdgePrintStrip.hpp"

#include "platform/Rec709.hpp"

#include <algorithm>
#include <cmath>

namespace morv {

std::vector<EdgePrintStrip> extractEdgePrintStrips(const Image& image, const NegativeCrop& margins) {
    const RectD& e = image.extent;
    // Infinite or NaN extents are refused here, before any rectangle is derived from them.
    if (!std::isfinite(e.width) || !std::isfinite(e.height) || e.width < 16 || e.height < 16) return {};
    std::vector<EdgePrintStrip> strips;
    for (const EdgePrintStripRect& rect : edgePrintStripRects(e, margins))
        if (auto strip = renderEdgePrintStrip(rect, e, image)) strips.push_back(std::move(*strip));
    return strips;
}

std::vector<EdgePrintStripRect> edgePrintStripRects(const RectD& extent, const NegativeCrop& m) {
    using Side = EdgePrintStrip::Side;
    constexpr double minimum = 0.02;
    const double W = extent.width, H = extent.height;
    std::vector<EdgePrintStripRect> rects;
    // The space is y-up, so the top strip hangs from maxY: height 800 with a margin of 0.1 gives y
    // = 720 and height 80. Each strip spans its full side, so neighbouring strips share their
    // corner.
    if (m.top >= minimum) rects.push_back({Side::top, {extent.minX(), extent.maxY() - m.top * H, W, m.top * H}});
    if (m.bottom >= minimum) rects.push_back({Side::bottom, {extent.minX(), extent.minY(), W, m.bottom * H}});
    if (m.left >= minimum) rects.push_back({Side::left, {extent.minX(), extent.minY(), m.left * W, H}});
    if (m.right >= minimum) rects.push_back({Side::right, {extent.maxX() - m.right * W, extent.minY(), m.right * W, H}});
    return rects;
}

std::optional<EdgePrintStrip> renderEdgePrintStrip(const EdgePrintStripRect& rect, const RectD& extent,
                                                   const Image& image) {
    // The size test that follows applies before any turning, so for a left or right strip the 8
    // pixels are counted across the rebate.
    const RectD cut = rect.second.integral().intersected(extent.integral());
    // Bounded first so that the integer conversion below cannot overflow on absurd extents.
    if (!(cut.width >= 8 && cut.height >= 4) || cut.width > 1e6 || cut.height > 1e6) return std::nullopt;
    const int w = int(cut.width), h = int(cut.height);

    // One pixel per extent unit; outside the picture stays zero.
    const Image rendered = image.transformed(Affine{}, cut, cv::Size(w, h), Image::Edges::transparent);
    // If the render has no pixels, the strip is still returned, filled with zeros.
    std::vector<std::uint16_t> grey(std::size_t(w) * std::size_t(h), 0);
    if (!rendered.pixels.empty()) {
        cv::Mat rgba16;
        // Dividing by the depth's unit value brings every input depth to the same 0…65535 scale.
        rendered.pixels.convertTo(rgba16, CV_16U, 65535.0 / Image::unitValue(rendered.pixels.depth()));
        const int channels = rgba16.channels();
        for (int r = 0; r < h; ++r) {
            const std::uint16_t* p = rgba16.ptr<std::uint16_t>(r);
            std::uint16_t* out = grey.data() + std::size_t(r) * std::size_t(w);
            for (int c = 0; c < w; ++c, p += channels) {
                // With fewer than three channels the first one is taken as the grey value.
                const double v = channels >= 3 ? Rec709::luma(p[0], p[1], p[2]) : double(p[0]);
                out[c] = std::uint16_t(std::clamp(std::round(v), 0.0, 65535.0));
            }
        }
    }

    EdgePrintStrip strip;
    strip.side = rect.first;
    if (rect.first == EdgePrintStrip::Side::left || rect.first == EdgePrintStrip::Side::right) {
        strip.pixels = rotateGreyClockwise(grey, w, h);
        // The quarter turn swaps the sides, so width takes h and height takes w.
        strip.width = h;
        strip.height = w;
    } else {
        strip.pixels = std::move(grey);
        strip.width = w;
        strip.height = h;
    }
    return strip;
}

std::vector<std::uint16_t> rotateGreyClockwise(const std::vector<std::uint16_t>& values, int width, int height) {
    // A size that does not match the buffer gives an empty result, which keeps the indexing below
    // in bounds. For example, the rows 1 2 / 3 4 become 3 1 / 4 2.
    if (width < 1 || height < 1 || values.size() != std::size_t(width) * std::size_t(height)) return {};
    std::vector<std::uint16_t> out(values.size());
    // Row x of the result is column x of the source read from the bottom row up.
    for (int x = 0; x < width; ++x)
        for (int j = 0; j < height; ++j)
            out[std::size_t(x) * std::size_t(height) + std::size_t(j)] =
                values[std::size_t(height - 1 - j) * std::size_t(width) + std::size_t(x)];
    return out;
}

} // namespace morv
