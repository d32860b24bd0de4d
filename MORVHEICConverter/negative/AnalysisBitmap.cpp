/*
 * Shrinks a frame to a small byte bitmap, picks the pixels worth measuring and reads statistics
 * from them. renderAnalysisBitmap sizes the bitmap and renderRGBA8 fills it;
 * colorNegativeSampleIndices turns it into a list of pixel indices, which channelPercentile and
 * pixelColors read against a byte array of the same layout. Indices count pixels, so a byte offset
 * is the index times 4. No state is kept between calls, and the grid helpers at the end work on
 * plain row-major arrays of doubles.
 */
#include "negative/AnalysisBitmap.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace morv {

cv::Mat renderRGBA8(const Image& image, cv::Size size) {
    const cv::Mat& src = image.pixels;
    if (src.empty() || size.width < 1 || size.height < 1) return {};
    cv::Mat scaled;
    if (src.size() == size)
        scaled = src;
    else
        cv::resize(src, scaled, size, 0, 0,
                   size.width <= src.cols && size.height <= src.rows ? cv::INTER_AREA : cv::INTER_LINEAR);
    cv::Mat bytes;
    scaled.convertTo(bytes, CV_8U, 255.0 / Image::unitValue(src.depth()));
    if (bytes.channels() == 4) return bytes;
    cv::Mat rgba;
    cv::cvtColor(bytes, rgba, bytes.channels() == 3 ? cv::COLOR_RGB2RGBA : cv::COLOR_GRAY2RGBA);
    return rgba;
}

AnalysisBitmap renderAnalysisBitmap(const Image& image, double maxSide) {
    const RectD& e = image.extent;
    // The negated comparisons also reject a NaN side.
    if (!(e.width > 0) || !(e.height > 0) || image.pixels.empty()) return {};
    // A 6000 × 4000 extent with maxSide 600 gives s = 0.1 and a 600 × 400 bitmap.
    const double s = std::min(maxSide / std::max(e.width, e.height), 1.0);
    const double w = std::round(e.width * s), h = std::round(e.height * s);
    // A long, thin image can round its short side to 0; the upper limit keeps the int casts below
    // in range.
    if (!(w >= 1) || !(h >= 1) || w > 1e6 || h > 1e6) return {};
    const cv::Mat px = renderRGBA8(image, cv::Size(int(w), int(h)));
    AnalysisBitmap out;
    out.width = std::int64_t(w);
    out.pixelCount = std::int64_t(w) * std::int64_t(h);
    out.rgba.resize(std::size_t(out.pixelCount) * 4);
    // Copied row by row because cv::Mat rows may be padded, while the bitmap's rows must not be.
    for (int r = 0; r < px.rows; ++r)
        std::copy_n(px.ptr<std::uint8_t>(r), std::size_t(px.cols) * 4, out.rgba.data() + std::size_t(r) * px.cols * 4);
    return out;
}

namespace {

// The byte at sorted position `index` of a histogram of byte values.
int byteAt(const std::int64_t (&histogram)[256], std::int64_t index) {
    // Uses up the index bucket by bucket: with three 10s and two 20s, index 2 drops to −1 at 10
    // and index 3 to −2 at 20.
    for (int b = 0; b < 256; ++b) {
        index -= histogram[b];
        if (index < 0) return b;
    }
    return 255;
}

} // namespace

double redCeiling(const AnalysisBitmap& bitmap) {
    std::int64_t histogram[256] = {};
    std::int64_t n = 0;
    for (std::int64_t i = 0; i < bitmap.pixelCount; ++i) {
        const auto r = bitmap.rgba[std::size_t(i) * 4];
        if (r < 255) {
            ++histogram[r];
            ++n;
        }
    }
    if (n == 0) return 1.0;
    // The rank is zero-based and rounded down: 200 counted pixels give position 197.
    return byteAt(histogram, (n - 1) * 99 / 100) / 255.0;
}

std::vector<std::int64_t> usableSampleIndices(const std::vector<bool>& mask, const AnalysisBitmap& bitmap, bool useMask) {
    std::vector<std::int64_t> kept;
    kept.reserve(std::size_t(bitmap.pixelCount));
    for (std::int64_t i = 0; i < bitmap.pixelCount; ++i) {
        const std::uint8_t* p = bitmap.rgba.data() + std::size_t(i) * 4;
        const double r = p[0] / 255.0, g = p[1] / 255.0, b = p[2] / 255.0;
        // In bytes the limits are 248 and up, or 7 and down, in all three channels; a pixel with
        // one clipped channel stays.
        if (r >= 0.97 && g >= 0.97 && b >= 0.97) continue;
        if (r <= 0.03 && g <= 0.03 && b <= 0.03) continue;
        if (useMask && mask[std::size_t(i)]) continue;
        kept.push_back(i);
    }
    return kept;
}

std::vector<std::int64_t> colorNegativeSampleIndices(const AnalysisBitmap& bitmap) {
    const std::int64_t n = bitmap.pixelCount;
    if (n <= 0) return {};
    const double t = redCeiling(bitmap);
    std::vector<bool> mask(std::size_t(n), false);
    std::int64_t count = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::uint8_t* p = bitmap.rgba.data() + std::size_t(i) * 4;
        const double r = p[0] / 255.0, g = p[1] / 255.0, b = p[2] / 255.0;
        if (b > r && b > g && b > t) {
            mask[std::size_t(i)] = true;
            ++count;
        }
    }
    // Masking more than a quarter would remove picture content, so the mask is then ignored: of
    // 1000 pixels, 250 marked still count, 251 do not.
    const bool useMask = double(count) <= 0.25 * double(n);
    // Growth reads mask and writes working, so a new mark cannot spread further and the ungrown
    // mask remains for the retry.
    std::vector<bool> working = mask;
    if (useMask && count > 0) {
        const std::int64_t w = bitmap.width, h = bitmap.height();
        for (std::int64_t y = 0; y < h; ++y)
            for (std::int64_t x = 0; x < w; ++x) {
                if (!mask[std::size_t(y * w + x)]) continue;
                for (std::int64_t dy = -1; dy <= 1; ++dy)
                    for (std::int64_t dx = -1; dx <= 1; ++dx) {
                        const std::int64_t yy = y + dy, xx = x + dx;
                        if (yy >= 0 && yy < h && xx >= 0 && xx < w) working[std::size_t(yy * w + xx)] = true;
                    }
            }
    }
    auto kept = usableSampleIndices(working, bitmap, useMask);
    // If the grown mask leaves too few pixels, retry without the neighbours; equal masks would
    // only repeat the same result.
    if (double(kept.size()) < 0.5 * double(n) && working != mask) kept = usableSampleIndices(mask, bitmap, useMask);
    if (double(kept.size()) >= 0.5 * double(n)) return kept;
    std::vector<std::int64_t> all(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) all[std::size_t(i)] = i;
    return all;
}

std::pair<std::int64_t, std::int64_t> centralSpan(std::int64_t n) {
    const auto f = std::int64_t(std::floor(0.12 * double(n)));
    // A length of 100 gives {12, 88}; lengths 1 to 8 round the cut down to 0 and stay whole.
    if (n - f > f) return {f, n - f};
    return {0, std::max<std::int64_t>(n, 0)};
}

double channelPercentile(int channel, const std::vector<std::int64_t>& indices, const std::vector<std::uint8_t>& bytes,
                         double percent) {
    if (indices.empty()) return 0;
    // Byte values: a histogram gives the sorted position without sorting.
    std::int64_t histogram[256] = {};
    for (auto i : indices) ++histogram[bytes[std::size_t(i) * 4 + std::size_t(channel)]];
    const auto n = std::int64_t(indices.size());
    const auto pos = std::int64_t(percent * double(n - 1) / 100);
    // The clamp keeps a percentage outside 0 to 100 on the first or last sample.
    return byteAt(histogram, std::clamp<std::int64_t>(pos, 0, n - 1)) / 255.0;
}

std::vector<Vec3> pixelColors(const std::vector<std::int64_t>& indices, const std::vector<std::uint8_t>& bytes) {
    std::vector<Vec3> out;
    out.reserve(indices.size());
    for (auto i : indices) {
        const std::uint8_t* p = bytes.data() + std::size_t(i) * 4;
        out.push_back({p[0] / 255.0, p[1] / 255.0, p[2] / 255.0});
    }
    return out;
}

double mirroredValue(std::int64_t column, std::int64_t row, const std::vector<double>& grid, std::int64_t width) {
    return grid[std::size_t(row * width + (width - 1 - column))];
}

std::vector<double> subgrid(const std::vector<double>& grid, std::int64_t x0, std::int64_t x1, std::int64_t y0,
                            std::int64_t y1, std::int64_t stride) {
    std::vector<double> out;
    // Must precede the reserve, where a negative span would turn into a huge size.
    if (x1 <= x0 || y1 <= y0) return out;
    out.reserve(std::size_t((x1 - x0) * (y1 - y0)));
    for (std::int64_t y = y0; y < y1; ++y)
        for (std::int64_t x = x0; x < x1; ++x) out.push_back(grid[std::size_t(y * stride + x)]);
    return out;
}

} // namespace morv
