/*
 * Averages a small square of the image around a relative point and returns the mean colour in
 * steps of 1/255.
 */
#include "negative/FrameColorSampling.hpp"

#include "negative/FrameError.hpp"
#include "platform/Image.hpp"

#include <algorithm>
#include <cmath>

namespace morv::NegativeFramePipeline {

Vec3 sampleColor(PointD point, const Image& image) {
    const RectD& e = image.extent;
    // Written as negations, these tests also reject a NaN extent.
    if (!(e.width > 0) || !(e.height > 0) || image.pixels.empty()) throw FrameError::renderFailed();
    const double side = std::max(0.02 * std::min(e.width, e.height), 4.0);
    const auto unit = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); };
    const double x = unit(point.x), y = unit(point.y);
    const RectD square{e.minX() + x * e.width - side / 2, e.minY() + y * e.height - side / 2, side, side};
    // At a corner only a quarter remains: a 1000 × 600 image has a side of 12, which leaves 6 × 6.
    const RectD clipped = square.intersected(e);
    if (!(clipped.width >= 1) || !(clipped.height >= 1)) throw FrameError::renderFailed();
    const cv::Scalar mean = image.areaAverage(clipped);
    const bool grey = image.pixels.channels() < 3;
    // The 8-bit render of the one averaged pixel.
    const auto byte = [](double v) { return std::round(std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 1.0) * 255) / 255; };
    // Grey images repeat their first channel three times.
    return {byte(mean[0]), byte(mean[grey ? 0 : 1]), byte(mean[grey ? 0 : 2])};
}

} // namespace morv::NegativeFramePipeline
