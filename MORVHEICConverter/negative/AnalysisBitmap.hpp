#pragma once
// Small 8-bit renderings of a frame for measurements, the choice of pixels that stand for the film, and
// the order statistics read from them.
#include "negative/Vec3.hpp"
#include "platform/Image.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace morv {

struct AnalysisBitmap {
    std::vector<std::uint8_t> rgba;  // 4 bytes per pixel, rows without padding, top row first
    std::int64_t pixelCount = 0;
    std::int64_t width = 0;

    std::int64_t height() const { return width > 0 ? pixelCount / width : 0; }
};

// The image's pixels, without colour conversion, as RGBA 8-bit of the given size (area-averaged when
// shrinking). Values are scaled to 0…255 by the unit of the pixel type and clamped; no alpha → 255.
cv::Mat renderRGBA8(const Image& image, cv::Size size);

// The image scaled down (never up) so that its longer side is at most maxSide, rendered into bytes; the
// size is the scaled extent rounded (halves away from zero). No area, or less than one pixel: empty.
AnalysisBitmap renderAnalysisBitmap(const Image& image, double maxSide);

// The 99th percentile of the red values below 255 (1.0 when every red byte is 255).
double redCeiling(const AnalysisBitmap& bitmap);
// Indices of the pixels that are neither near white nor near black (all channels ≥ 0.97 / ≤ 0.03), and,
// with useMask, not set in the mask.
std::vector<std::int64_t> usableSampleIndices(const std::vector<bool>& mask, const AnalysisBitmap& bitmap, bool useMask);
// The pixels of a colour negative to measure: without bright blue-dominant pixels (and, when few, their
// neighbours), near-white and near-black pixels; every pixel when fewer than half would remain.
std::vector<std::int64_t> colorNegativeSampleIndices(const AnalysisBitmap& bitmap);
// The central part [start, end) of a length with 12 % cut from each end; the whole length when too short.
std::pair<std::int64_t, std::int64_t> centralSpan(std::int64_t n);

// Value ÷ 255 of one channel over the listed pixels, sorted, at position ⌊p × (n − 1) ÷ 100⌋.
// Indices must lie inside the bitmap and the list must not be empty.
double channelPercentile(int channel, const std::vector<std::int64_t>& indices, const std::vector<std::uint8_t>& bytes,
                         double percent);
// (red, green, blue) ÷ 255 of each listed pixel, in list order.
std::vector<Vec3> pixelColors(const std::vector<std::int64_t>& indices, const std::vector<std::uint8_t>& bytes);
// A row-major grid read with its columns mirrored.
double mirroredValue(std::int64_t column, std::int64_t row, const std::vector<double>& grid, std::int64_t width);
// Rows y0 ..< y1 and columns x0 ..< x1 of a row-major grid of row length `stride`, row by row.
std::vector<double> subgrid(const std::vector<double>& grid, std::int64_t x0, std::int64_t x1, std::int64_t y0,
                            std::int64_t y1, std::int64_t stride);

} // namespace morv
