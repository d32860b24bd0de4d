/*
 * The size query and the downscale both start from one snapped rectangle, so they agree on the
 * pixel grid before any reduction. A non-finite extent becomes an empty rectangle there, which
 * ends as size (0, 0).
 */
#include "negative/ImageSizing.hpp"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace morv {
namespace {

double snapped(double v) {
    const double whole = std::round(v);
    // Without this, a right edge at 4000.0000004 would be rounded up to 4001, adding a column.
    return std::abs(v - whole) <= 1e-6 ? whole : v;
}

bool finiteExtent(const RectD& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

} // namespace

RectD integralPixelRect(const Image& image) {
    const RectD& e = image.extent;
    if (!finiteExtent(e)) return {};
    const double x0 = std::floor(snapped(e.minX())), y0 = std::floor(snapped(e.minY()));
    const double x1 = std::ceil(snapped(e.maxX())), y1 = std::ceil(snapped(e.maxY()));
    return {x0, y0, std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)};
}

std::pair<std::int64_t, std::int64_t> pixelSize(const Image& image) {
    const RectD r = integralPixelRect(image);
    constexpr double kLimit = 9.2e18;  // below 2^63
    // Written as a negation so that NaN fails too; the casts below then stay within range.
    if (!(r.width >= 0 && r.width < kLimit && r.height >= 0 && r.height < kLimit)) return {0, 0};
    return {std::int64_t(r.width), std::int64_t(r.height)};
}

Image lanczosDownscale(const Image& image) {
    const RectD r = integralPixelRect(image);
    if (r.isEmpty()) return {};
    const Image atOrigin = image.cropped(r).translated(-r.minX(), -r.minY());
    const double longSide = std::max(r.width, r.height);
    if (longSide <= 1024) return atOrigin;
    const double s = 1024 / longSide;
    // A 5000 × 2 strip gives 0.41 rows, floored to 0, so the minimum of 1 keeps the size valid.
    const cv::Size size(std::max(1, int(std::floor(r.width * s))), std::max(1, int(std::floor(r.height * s))));
    // Edge pixels repeat outward (OpenCV's resize replicates the border). Strong reductions average areas
    // first: Lanczos on its own would alias.
    cv::Mat scaled;
    // Area averaging starts once the longer side exceeds 2048; exactly 2048 gives 0.5 and still
    // uses Lanczos.
    cv::resize(atOrigin.pixels, scaled, size, 0, 0, s < 0.5 ? cv::INTER_AREA : cv::INTER_LANCZOS4);
    return Image(scaled, RectD{0, 0, double(size.width), double(size.height)});
}

} // namespace morv
