#include "negative/RegionSampling.hpp"

#include "negative/AnalysisBitmap.hpp"

#include <algorithm>
#include <cmath>

namespace morv {

namespace {
double luminance(const Vec3& s) { return 0.2126 * s[0] + 0.7152 * s[1] + 0.0722 * s[2]; }

std::vector<double> luminances(const std::vector<Vec3>& samples) {
    std::vector<double> out;
    out.reserve(samples.size());
    for (const auto& s : samples) out.push_back(luminance(s));
    return out;
}
} // namespace

std::optional<RegionSamples> sampleRegions(const Image& image) {
    const RectD& e = image.extent;
    const double longer = std::max(e.width, e.height);
    const double s = longer > 128 ? 128 / longer : 1.0;
    const double wd = std::round(e.width * s), hd = std::round(e.height * s);
    if (!(wd > 8) || !(hd > 8) || image.pixels.empty()) return std::nullopt;
    const int w = int(wd), h = int(hd);
    const cv::Mat px = renderRGBA8(image, {w, h});
    const int m = std::max(2, int(std::round(0.035 * std::min(w, h))));
    const int cx0 = w * 20 / 100, cx1 = w * 80 / 100, cy0 = h * 20 / 100, cy1 = h * 80 / 100;
    RegionSamples out;
    for (int y = 0; y < h; ++y) {
        const auto* row = px.ptr<cv::Vec4b>(y);
        for (int x = 0; x < w; ++x) {
            const Vec3 sample{row[x][0] / 255.0, row[x][1] / 255.0, row[x][2] / 255.0};
            if (x < m || y < m || x >= w - m || y >= h - m)
                out.border.push_back(sample);
            else if (x >= cx0 && x < cx1 && y >= cy0 && y < cy1)
                out.centre.push_back(sample);
        }
    }
    return out;
}

double percentile(double percent, std::vector<double> v) {
    if (v.empty()) return 0;
    if (v.size() == 1) return v[0];
    std::sort(v.begin(), v.end());
    const double q = std::isnan(percent) ? 0.0 : std::clamp(percent / 100, 0.0, 1.0);
    const double pos = double(v.size() - 1) * q;
    const auto i = std::size_t(std::floor(pos)), j = std::size_t(std::ceil(pos));
    const double f = pos - double(i);
    return (1 - f) * v[i] + f * v[j];
}

Vec3 channelMedians(const std::vector<Vec3>& samples) {
    if (samples.empty()) return {0, 0, 0};
    Vec3 out{};
    std::vector<double> channel(samples.size());
    for (int c = 0; c < 3; ++c) {
        for (std::size_t i = 0; i < samples.size(); ++i) channel[i] = samples[i][c];
        out[c] = percentile(50, channel);
    }
    return out;
}

std::optional<Vec3> borderFilmBase(const std::vector<Vec3>& border, const std::vector<Vec3>& centre, bool enabled) {
    if (!enabled || border.size() < 64 || centre.size() < 64) return std::nullopt;
    const Vec3 base = channelMedians(border);
    const double n = double(border.size());
    for (int c = 0; c < 3; ++c) {
        double mean = 0;
        for (const auto& s : border) mean += s[c];
        mean /= n;
        double squares = 0;
        for (const auto& s : border) squares += (s[c] - mean) * (s[c] - mean);
        if (std::sqrt(squares / (n - 1)) > 0.045) return std::nullopt;
    }
    const double yb = luminance(base);
    const double pc = percentile(95, luminances(centre));
    const bool orange = base[1] + 0.015 <= base[0] && base[2] + 0.015 <= base[1];
    if (yb <= 0.98 && yb >= 0.2 && yb >= pc + 0.02 && orange) return base;
    return std::nullopt;
}

bool looksLikeSlide(const std::vector<Vec3>& border, const std::vector<Vec3>& centre) {
    if (border.size() < 64 || centre.size() < 64) return false;
    const double b = percentile(50, luminances(border));
    if (b > 0.08) return false;
    if (percentile(5, luminances(centre)) < b) return false;
    const Vec3 m = channelMedians(centre);
    return m[0] - m[2] < 0.15;
}

} // namespace morv
