/*
 * Does the geometry and pixel work for images whose extent is y-up while their rows run from the
 * top. pixelsWithin picks the pixels that cropped, areaAverage and areaMaximum work on. Crops and
 * translations share the source's buffer; mirrors, real turns and transformed write a new one. An
 * image without pixels passes through as an empty result, or as zero from the statistics.
 */
#include "platform/Image.hpp"

#include "platform/ClampedWarp.hpp"

#include <opencv2/imgproc.hpp>

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <numbers>
#include <vector>

namespace morv {

Affine Affine::rotation(double radians) {
    // Exact values for quarter turns, so turned extents stay whole numbers.
    const double turns = radians / (std::numbers::pi / 2);
    double cs = std::cos(radians), sn = std::sin(radians);
    // std::cos(pi / 2) gives about 6e-17, not 0, which would push a turned extent off whole
    // numbers. The double modulo brings negative turns into 0…3: -1 becomes 3, with cosine 0 and
    // sine -1.
    if (std::abs(turns - std::round(turns)) < 1e-12) {
        const int q = ((int(std::lround(turns)) % 4) + 4) % 4;
        constexpr double cosQ[4] = {1, 0, -1, 0}, sinQ[4] = {0, 1, 0, -1};
        cs = cosQ[q];
        sn = sinQ[q];
    }
    return {cs, sn, -sn, cs, 0, 0};
}

// This map acts first, so its translation goes through `n` as well: translation(10,
// 0).then(scale(2, 2)) takes x = 1 to 22.
Affine Affine::then(const Affine& n) const {
    return {n.a * a + n.c * b,         n.b * a + n.d * b,         n.a * c + n.c * d,
            n.b * c + n.d * d,         n.a * tx + n.c * ty + n.tx, n.b * tx + n.d * ty + n.ty};
}

// The determinant must not be zero, as it is divided by. The translation is undone through the
// inverted matrix: scale 2 with tx 10 gives scale 0.5 with tx -5.
Affine Affine::inverted() const {
    const double det = a * d - b * c;
    const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    return {ia, ib, ic, id, -(ia * tx + ic * ty), -(ib * tx + id * ty)};
}

// A turn can swap which corner is lowest, so all four are mapped and bounded: {0, 0, 4, 2} turned
// by 90° becomes {-2, 0, 2, 4}.
RectD Affine::apply(const RectD& r) const {
    const PointD corners[4] = {apply(PointD{r.minX(), r.minY()}), apply(PointD{r.maxX(), r.minY()}),
                               apply(PointD{r.minX(), r.maxY()}), apply(PointD{r.maxX(), r.maxY()})};
    double x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
    for (const auto& p : corners) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

cv::Rect Image::pixelsWithin(const RectD& r) const {
    const RectD inside = r.intersected(extent);
    if (pixels.empty() || inside.isEmpty()) return {};
    // Pixel-space bounds; a centre c + 0.5 is kept when it lies in [u0, u1).
    constexpr double eps = 1e-9;
    const double u0 = (inside.minX() - extent.x) / scaleX(), u1 = (inside.maxX() - extent.x) / scaleX();
    const double v0 = (extent.maxY() - inside.maxY()) / scaleY(), v1 = (extent.maxY() - inside.minY()) / scaleY();
    // Columns from 0.5 to 2.5 give c0 = 0 and c1 = 2: centres 0.5 and 1.5 are in, 2.5 is out. The
    // eps keeps rounding noise in the division from moving a centre that lies on an edge.
    int c0 = int(std::ceil(u0 - 0.5 - eps)), c1 = int(std::ceil(u1 - 0.5 - eps));
    int r0 = int(std::ceil(v0 - 0.5 - eps)), r1 = int(std::ceil(v1 - 0.5 - eps));
    c0 = std::clamp(c0, 0, pixels.cols);
    c1 = std::clamp(c1, 0, pixels.cols);
    r0 = std::clamp(r0, 0, pixels.rows);
    r1 = std::clamp(r1, 0, pixels.rows);
    // A sliver between two centres, say 1.6 to 1.9, gives c0 = c1 = 2; its middle 1.75 then picks
    // column 1. A non-empty overlap thus yields at least one pixel.
    if (c1 <= c0) {
        c0 = std::clamp(int(std::floor((u0 + u1) / 2)), 0, pixels.cols - 1);
        c1 = c0 + 1;
    }
    if (r1 <= r0) {
        r0 = std::clamp(int(std::floor((v0 + v1) / 2)), 0, pixels.rows - 1);
        r1 = r0 + 1;
    }
    return {c0, r0, c1 - c0, r1 - r0};
}

Image Image::cropped(const RectD& rect) const {
    const RectD inside = rect.intersected(extent);
    const cv::Rect px = pixelsWithin(inside);
    if (px.empty()) return {};
    // The extent keeps the exact rectangle while the pixels are whole, so the scale may shift: 0
    // to 2.5 of a unit-scale image keeps 2 columns of 1.25 each.
    return Image(pixels(px), inside);
}

Image Image::translated(double dx, double dy) const {
    return Image(pixels, {extent.x + dx, extent.y + dy, extent.width, extent.height});
}

Image Image::flippedVertically() const {
    cv::Mat out;
    if (!pixels.empty()) cv::flip(pixels, out, 0);
    return Image(out, extent);
}

Image Image::mirroredHorizontally() const {
    cv::Mat out;
    if (!pixels.empty()) cv::flip(pixels, out, 1);
    return Image(out, extent);
}

Image Image::rotatedQuarterTurns(int counterClockwise) const {
    const int q = ((counterClockwise % 4) + 4) % 4;
    // The turn is about the coordinate origin, not the picture's middle, so the extent moves as
    // well as swapping its sides.
    const RectD turned = Affine::rotation(q * std::numbers::pi / 2).apply(extent);
    if (q == 0) return *this;
    cv::Mat out;
    if (!pixels.empty()) {
        // A counter-clockwise turn in y-up space is counter-clockwise on screen too.
        const int code = q == 1 ? cv::ROTATE_90_COUNTERCLOCKWISE : q == 2 ? cv::ROTATE_180 : cv::ROTATE_90_CLOCKWISE;
        cv::rotate(pixels, out, code);
    }
    return Image(out, turned);
}

void preferHugePages(const cv::Mat& m) {
    constexpr std::uintptr_t page = 4096;
    // madvise needs a page-aligned start, so the range shrinks inwards to whole pages and never
    // touches a neighbour's memory.
    const auto begin = (reinterpret_cast<std::uintptr_t>(m.data) + page - 1) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(m.data + m.total() * m.elemSize()) & ~(page - 1);
    // Written as a sum because `end - begin` could wrap round for a tiny buffer. The result is
    // ignored: the advice only affects speed.
    if (end > begin + (std::uintptr_t(2) << 20)) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

Image Image::transformed(const Affine& transform, const RectD& outputExtent, cv::Size outputPixels,
                         Edges edges) const {
    if (outputPixels.width <= 0 || outputPixels.height <= 0 || outputExtent.isEmpty()) return {};
    if (pixels.empty()) return {};
    const cv::Matx23d map = outputToSourcePixels(*this, transform, outputExtent, outputPixels);
    cv::Mat out;
    if (edges == Edges::clamp && pixels.type() == CV_32FC4) {
        out.create(outputPixels, CV_32FC4);
        // Comes before the first write, while the pages are still to be faulted in.
        preferHugePages(out);
        // Rows in parallel; cv::warpAffine's own loop treats one channel at a time.
        const ClampedWarp warp(map, pixels.size(), out.cols);
        // `out` is allocated beforehand and each stripe writes its own rows, so the threads need
        // no lock.
        cv::parallel_for_(cv::Range(0, out.rows), [&](const cv::Range& rows) {
            warp.run(pixels, {0, 0}, cv::Rect(0, rows.start, out.cols, rows.end - rows.start), out);
        });
        return Image(out, outputExtent);
    }
    // `map` already leads from output to source; without WARP_INVERSE_MAP OpenCV would invert it
    // again.
    cv::warpAffine(pixels, out, map, outputPixels, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   edges == Edges::clamp ? cv::BORDER_REPLICATE : cv::BORDER_CONSTANT, cv::Scalar::all(0));
    return Image(out, outputExtent);
}

double Image::unitValue(int depth) {
    switch (depth) {
    case CV_8U: return 255.0;
    case CV_16U: return 65535.0;
    default: return 1.0;
    }
}

cv::Scalar Image::areaAverage(const RectD& rect) const {
    const cv::Rect px = pixelsWithin(rect);
    if (px.empty()) return cv::Scalar::all(0);
    return cv::mean(pixels(px)) / unitValue(pixels.depth());
}

cv::Scalar Image::areaMaximum(const RectD& rect) const {
    const cv::Rect px = pixelsWithin(rect);
    if (px.empty()) return cv::Scalar::all(0);
    // Starts at zero, so channels the image lacks read as 0. A Scalar holds four values, hence the
    // bound in the loop.
    cv::Scalar result;
    std::vector<cv::Mat> planes;
    // minMaxLoc gives a maximum only for single-channel data, so the channels are split first. An
    // 8-bit maximum of 51 comes out as 0.2.
    cv::split(pixels(px), planes);
    for (std::size_t c = 0; c < planes.size() && c < 4; ++c) {
        double mx = 0;
        cv::minMaxLoc(planes[c], nullptr, &mx);
        result[int(c)] = mx / unitValue(pixels.depth());
    }
    return result;
}

} // namespace morv
