#include "negative/NegativeFrameDetector.hpp"

#include "negative/AnalysisBitmap.hpp"
#include "platform/Image.hpp"
#include "platform/Rec709.hpp"

#include <algorithm>
#include <cmath>

namespace morv::NegativeFrameDetector {

namespace {

// One side of the luminance grid as depth from the edge × position along it.
struct View {
    std::int64_t n = 0, m = 0, j0 = 0, j1 = 0;
    const double* y = nullptr;
    std::int64_t w = 0, h = 0;
    int side = 0;  // 0 left, 1 right, 2 top, 3 bottom

    double at(std::int64_t i, std::int64_t j) const {
        switch (side) {
        case 0: return y[j * w + i];
        case 1: return y[j * w + (w - 1 - i)];
        case 2: return y[i * w + j];
        default: return y[(h - 1 - i) * w + j];
        }
    }
};

View viewOf(int side, const std::vector<double>& y, std::int64_t w, std::int64_t h) {
    View v;
    v.side = side;
    v.y = y.data();
    v.w = w;
    v.h = h;
    v.n = side < 2 ? w : h;
    v.m = side < 2 ? h : w;
    v.j0 = std::int64_t(std::floor(0.15 * double(v.m)));
    v.j1 = std::int64_t(std::ceil(0.85 * double(v.m)));
    return v;
}

// Depth of the innermost edge closing an unbroken series of flat bright or dark bands; −1 when none.
std::int64_t scan(const View& v, double bright, double dark) {
    const std::int64_t k = std::int64_t(std::floor(0.25 * double(v.n)));
    if (k < 2) return -1;
    const std::int64_t positions = v.j1 - v.j0;
    if (positions <= 0) return -1;
    // Share of the positions where the luminance steps by at least 0.06 from depth a to depth b, in the
    // given direction (+1 rising, −1 falling).
    const auto stepShare = [&](std::int64_t a, std::int64_t b, int direction) {
        std::int64_t count = 0;
        for (std::int64_t j = v.j0; j < v.j1; ++j) count += direction * (v.at(b, j) - v.at(a, j)) >= 0.06;
        return double(count) / double(positions);
    };
    std::int64_t result = -1, p = 0;
    for (std::int64_t i = 1; i + 1 < v.n; ++i) {
        const double rising = stepShare(i - 1, i + 1, 1), falling = stepShare(i - 1, i + 1, -1);
        const bool edge = std::max(rising, falling) >= 0.6 && i > p;
        if (edge) {
            const int direction = rising > falling ? 1 : -1;
            double sum = 0, squares = 0;
            for (std::int64_t d = p; d < i; ++d)
                for (std::int64_t j = v.j0; j < v.j1; ++j) {
                    const double a = v.at(d, j);
                    sum += a;
                    squares += a * a;
                }
            const double count = double((i - p) * positions);
            const double mean = sum / count;
            const double sigma = std::sqrt(std::max(0.0, squares / count - mean * mean));
            // A border edge inside a working pixel blends both sides into that pixel: the step spreads over
            // two depths and leaves a one-depth band of an in-between value, stepped into from the depth
            // before and out of to the depth after. That band is the middle of one step, not a picture
            // band: it is passed over, the cut staying where it was, instead of ending the scan inside the
            // border.
            const bool border = sigma <= 0.06 && (mean >= bright || mean <= dark);
            const bool middleOfStep = !border && i == p + 1 && p >= 1 && stepShare(p - 1, p, direction) >= 0.6 &&
                                      stepShare(p, p + 1, direction) >= 0.6;
            if (!border && !middleOfStep) break;
            if (border) result = i;
            p = i + 1;
        }
        if (i + 1 >= k) break;
    }
    return result;
}

} // namespace

double centralPercentile(const std::vector<double>& values, std::int64_t width, std::int64_t height, double fraction,
                         double fallback) {
    const auto r0 = std::int64_t(std::floor(0.2 * double(height))), r1 = std::int64_t(std::ceil(0.8 * double(height)));
    const auto c0 = std::int64_t(std::floor(0.2 * double(width))), c1 = std::int64_t(std::ceil(0.8 * double(width)));
    std::vector<double> region;
    for (std::int64_t r = r0; r < r1; ++r)
        for (std::int64_t c = c0; c < c1; ++c) region.push_back(values[std::size_t(r * width + c)]);
    if (region.empty()) return fallback;
    const auto index = std::size_t(std::clamp(std::floor(fraction * double(region.size() - 1)), 0.0, double(region.size() - 1)));
    std::nth_element(region.begin(), region.begin() + std::ptrdiff_t(index), region.end());  // bytes: no NaN
    return region[index];
}

NegativeCrop detect(const Image& image, bool positive) {
    constexpr NegativeCrop fallback = NegativeCrop::defaultInset();
    const double longer = std::max(image.extent.width, image.extent.height);
    if (!std::isfinite(longer) || longer <= 0) return fallback;
    const AnalysisBitmap bitmap = renderAnalysisBitmap(image, 256);
    const std::int64_t w = bitmap.width, h = bitmap.height();
    if (w < 8 || h < 8) return fallback;

    std::vector<double> y(std::size_t(w * h));
    for (std::size_t i = 0; i < y.size(); ++i) {
        const std::uint8_t* px = bitmap.rgba.data() + i * 4;
        y[i] = Rec709::luma(px[0], px[1], px[2]) / 255;
    }
    const double p95 = centralPercentile(y, w, h, 0.95, 1.0);
    double bright = p95 - 0.02, dark = 0.08;
    if (positive) {
        bright = p95 + 0.04;
        dark = std::max(centralPercentile(y, w, h, 0.05, 0.0) + 0.04, 0.08);
    }
    double cut[4];
    for (int side = 0; side < 4; ++side) {
        const View v = viewOf(side, y, w, h);
        const std::int64_t d = scan(v, bright, dark);
        cut[side] = d < 0 ? kDefaultFrameMargin : std::min(double(d + 1) / double(v.n) + 0.01, 0.26);
    }
    return {cut[0], cut[1], cut[2], cut[3]};
}

} // namespace morv::NegativeFrameDetector
