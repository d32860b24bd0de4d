#include "negative/RegionSampling.hpp"

#include "negative/AnalysisBitmap.hpp"
#include "platform/Rec709.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace morv {

namespace {
double luminance(const Vec3& s) { return Rec709::luma(s[0], s[1], s[2]); }

std::vector<double> luminances(const std::vector<Vec3>& samples) {
    std::vector<double> out;
    out.reserve(samples.size());
    for (const auto& s : samples) out.push_back(luminance(s));
    return out;
}

Vec3 sampleAt(const cv::Mat& grid, int x, int y) {
    const cv::Vec4b& p = grid.at<cv::Vec4b>(y, x);
    return {p[0] / 255.0, p[1] / 255.0, p[2] / 255.0};
}

// Every channel's sample standard deviation at most 0.045.
bool uniform(const std::vector<Vec3>& samples) {
    const double n = double(samples.size());
    for (int c = 0; c < 3; ++c) {
        double mean = 0;
        for (const auto& s : samples) mean += s[c];
        mean /= n;
        double squares = 0;
        for (const auto& s : samples) squares += (s[c] - mean) * (s[c] - mean);
        if (std::sqrt(squares / (n - 1)) > 0.045) return false;
    }
    return true;
}

bool orange(const Vec3& v) { return v[1] + 0.015 <= v[0] && v[2] + 0.015 <= v[1]; }

// One line of the border parallel to a side; a side's lines are listed from the edge inward.
struct EdgeLine {
    int side = 0;  // left, right, top, bottom
    std::vector<Vec3> samples;
    Vec3 median;
    bool uniform = false;
};

std::vector<EdgeLine> edgeLines(const cv::Mat& grid) {
    const int w = grid.cols, h = grid.rows;
    // Holder and rim together rarely pass 10 % of the short side.
    const int depths = std::max(3, int(std::ceil(0.12 * std::min(w, h))));
    std::vector<EdgeLine> lines;
    for (int side = 0; side < 4; ++side) {
        const int n = side < 2 ? w : h, m = side < 2 ? h : w;
        // The middle 70 % of the side: corners belong to two sides and to the holder's own corners.
        const int j0 = int(std::floor(0.15 * m)), j1 = int(std::ceil(0.85 * m));
        for (int i = 0; i < std::min(depths, n / 2); ++i) {
            EdgeLine line;
            line.side = side;
            line.samples.reserve(std::size_t(j1 - j0));
            for (int j = j0; j < j1; ++j) {
                switch (side) {
                case 0: line.samples.push_back(sampleAt(grid, i, j)); break;
                case 1: line.samples.push_back(sampleAt(grid, w - 1 - i, j)); break;
                case 2: line.samples.push_back(sampleAt(grid, j, i)); break;
                default: line.samples.push_back(sampleAt(grid, j, h - 1 - i)); break;
                }
            }
            // Only a uniform line can be rim or holder; the median is for those.
            line.uniform = line.samples.size() > 1 && uniform(line.samples);
            if (line.uniform) line.median = channelMedians(line.samples);
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

// The film-base test on a border already found uniform, against the centre's 95th luminance percentile
// (worked out once by the caller: sorting the centre is the costly part).
std::optional<Vec3> filmBaseAgainst(const std::vector<Vec3>& border, double centreP95) {
    const Vec3 base = channelMedians(border);
    const double yb = luminance(base);
    if (yb <= 0.98 && yb >= 0.2 && yb >= centreP95 + 0.02 && orange(base)) return base;
    return std::nullopt;
}

double largestChannelGap(const Vec3& a, const Vec3& b) {
    return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}
} // namespace

std::optional<SampledFrame> sampleFrame(const Image& image) {
    const RectD& e = image.extent;
    const double longer = std::max(e.width, e.height);
    const double s = longer > 128 ? 128 / longer : 1.0;
    const double wd = std::round(e.width * s), hd = std::round(e.height * s);
    if (!(wd > 8) || !(hd > 8) || image.pixels.empty()) return std::nullopt;
    const int w = int(wd), h = int(hd);
    SampledFrame out;
    out.grid = renderRGBA8(image, {w, h});
    const int m = std::max(2, int(std::round(0.035 * std::min(w, h))));
    const int cx0 = w * 20 / 100, cx1 = w * 80 / 100, cy0 = h * 20 / 100, cy1 = h * 80 / 100;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (x < m || y < m || x >= w - m || y >= h - m)
                out.regions.border.push_back(sampleAt(out.grid, x, y));
            else if (x >= cx0 && x < cx1 && y >= cy0 && y < cy1)
                out.regions.centre.push_back(sampleAt(out.grid, x, y));
        }
    return out;
}

std::optional<RegionSamples> sampleRegions(const Image& image) {
    auto frame = sampleFrame(image);
    if (!frame) return std::nullopt;
    return std::move(frame->regions);
}

double percentile(double percent, std::vector<double> v) {
    if (v.empty()) return 0;
    if (v.size() == 1) return v[0];
    const double q = std::isnan(percent) ? 0.0 : std::clamp(percent / 100, 0.0, 1.0);
    const double pos = double(v.size() - 1) * q;
    const auto i = std::size_t(std::floor(pos)), j = std::size_t(std::ceil(pos));
    const double f = pos - double(i);
    // Two order statistics, not a full sort: the same values in linear time.
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(i), v.end());
    const double vi = v[i];
    const double vj = j == i ? vi : *std::min_element(v.begin() + std::ptrdiff_t(i) + 1, v.end());
    return (1 - f) * vi + f * vj;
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
    if (!enabled || border.size() < 64 || centre.size() < 64 || !uniform(border)) return std::nullopt;
    return filmBaseAgainst(border, percentile(95, luminances(centre)));
}

bool looksLikeSlide(const std::vector<Vec3>& border, const std::vector<Vec3>& centre) {
    if (border.size() < 64 || centre.size() < 64) return false;
    const double b = percentile(50, luminances(border));
    if (b > 0.08) return false;
    if (percentile(5, luminances(centre)) < b) return false;
    const Vec3 m = channelMedians(centre);
    return m[0] - m[2] < 0.15;
}

FilmEdge findFilmEdge(const cv::Mat& grid, const std::vector<Vec3>& centre) {
    const std::vector<EdgeLine> lines = edgeLines(grid);
    FilmEdge out;

    // Rim: pure film base is one colour on every side that shows it. Lines that mix it with the holder
    // or with the picture differ from side to side (each side's edge falls elsewhere inside a pixel), and
    // a holder or light table is neither orange nor of film brightness. The picture's own outer lines may
    // agree too, so each group of agreeing lines, widest first, is held to the film-base test.
    std::vector<const EdgeLine*> film;
    for (const auto& l : lines) {
        const double y = luminance(l.median);
        // Orange-masked as the slide test reads it: a grey border mixed into a warm picture is not.
        if (l.uniform && y >= 0.2 && y <= 0.98 && orange(l.median) && l.median[0] - l.median[2] >= 0.15) film.push_back(&l);
    }
    struct Group {
        std::vector<const EdgeLine*> lines;
        int sides = 0;
        std::size_t samples = 0;
    };
    std::vector<Group> groups;
    // A group lies within 0.02 of its first line, so one dimmer than nearly all of the picture cannot
    // pass the test's "brighter than the picture by 0.02".
    const double pc = percentile(95, luminances(centre));
    for (const EdgeLine* k : film) {
        if (luminance(k->median) < pc) continue;
        Group g;
        unsigned sides = 0;
        for (const EdgeLine* l : film)
            if (largestChannelGap(k->median, l->median) <= 0.02) {
                g.lines.push_back(l);
                sides |= 1u << l->side;
                g.samples += l->samples.size();
            }
        g.sides = std::popcount(sides);
        if (g.sides >= 2) groups.push_back(std::move(g));
    }
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        return a.sides != b.sides ? a.sides > b.sides : a.samples > b.samples;
    });
    for (const Group& g : groups) {
        std::vector<Vec3> samples;
        samples.reserve(g.samples);
        for (const EdgeLine* l : g.lines) samples.insert(samples.end(), l->samples.begin(), l->samples.end());
        if (samples.size() >= 64 && centre.size() >= 64 && uniform(samples) &&
            (out.rimBase = filmBaseAgainst(samples, pc)))
            break;
    }

    // A film edge brighter than nearly all of the picture inside a side's dark lines (a black-and-white negative's
    // clear base in a black holder): the dark is what held the film, not the film's own edge.
    unsigned clearSides = 0;
    bool darkSeen[4] = {};
    for (const auto& l : lines) {
        const double y = luminance(l.median);
        if (l.uniform && y <= 0.08) darkSeen[l.side] = true;
        else if (darkSeen[l.side] && l.uniform && y >= 0.2 && y <= 0.98 && y >= pc + 0.02) clearSides |= 1u << l.side;
    }
    out.clearEdge = std::popcount(clearSides) >= 2;

    // Dark edge: lines run outward to inward, so the last dark one of a side is its innermost.
    const EdgeLine* innermostDark[4] = {};
    for (const auto& l : lines)
        if (l.uniform && luminance(l.median) <= 0.08) innermostDark[l.side] = &l;
    if (std::count_if(std::begin(innermostDark), std::end(innermostDark), [](auto* l) { return l != nullptr; }) >= 2)
        for (const EdgeLine* l : innermostDark)
            if (l) out.darkEdge.insert(out.darkEdge.end(), l->samples.begin(), l->samples.end());
    return out;
}

BorderReading readFilmBorder(const SampledFrame& frame) {
    const RegionSamples& r = frame.regions;
    if (const auto base = borderFilmBase(r.border, r.centre, true)) return {base, false};
    const FilmEdge edge = findFilmEdge(frame.grid, r.centre);
    if (edge.rimBase) return {edge.rimBase, false};
    if (edge.clearEdge) return {};
    if (looksLikeSlide(r.border, r.centre)) return {std::nullopt, true};
    return {std::nullopt, looksLikeSlide(edge.darkEdge, r.centre)};
}

BorderReading readFilmBorder(const Image& oriented) {
    const auto frame = sampleFrame(oriented);
    return frame ? readFilmBorder(*frame) : BorderReading{};
}

} // namespace morv
