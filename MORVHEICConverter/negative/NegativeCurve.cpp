/*
 * Evaluates a tone curve through user points as a smooth cubic that does not overshoot between
 * them. Raw points are first cleaned by sanitizedPoints; segmentTangents then derives a pair of
 * slopes per segment, and evaluate blends them. The same slopes feed the exact curve's argument
 * block, while toneCurvePoints samples the curve down to five points.
 */
#include "negative/NegativeCurve.hpp"

#include <algorithm>
#include <cmath>

namespace morv {

namespace {
// std::clamp would let NaN through, and NaN in x would break the sort below.
double clampUnit(double v) { return std::isnan(v) ? 1.0 : std::clamp(v, 0.0, 1.0); }
} // namespace

const NegativeCurve& NegativeCurve::identity() {
    static const NegativeCurve curve{{{0, 0}, {1, 1}}};
    return curve;
}

std::vector<PointD> NegativeCurve::sanitizedPoints() const {
    std::vector<PointD> sorted;
    sorted.reserve(points.size());
    for (const auto& p : points) sorted.push_back({clampUnit(p.x), clampUnit(p.y)});
    // Stability matters for equal x: the point given first stays first and is the one kept.
    std::stable_sort(sorted.begin(), sorted.end(), [](const PointD& a, const PointD& b) { return a.x < b.x; });
    std::vector<PointD> kept;
    // The distance is measured from the last point kept, so in a tight cluster the first survives.
    for (const auto& p : sorted)
        if (kept.empty() || p.x - kept.back().x > 0.0001) kept.push_back(p);
    if (kept.empty()) return identity().points;
    if (kept.size() == 1) return {{0, kept[0].y}, {1, kept[0].y}};
    // Drops the points with the largest x; evaluate then holds the last remaining y up to 1.
    if (kept.size() > 16) kept.resize(16);
    return kept;
}

bool NegativeCurve::isIdentity() const {
    const auto p = sanitizedPoints();
    return p.size() == 2 && std::abs(p[0].x) < 1e-6 && std::abs(p[0].y) < 1e-6 && std::abs(p[1].x - 1) < 1e-6 &&
           std::abs(p[1].y - 1) < 1e-6;
}

std::vector<std::pair<double, double>> NegativeCurve::segmentTangents(const std::vector<PointD>& p) {
    const std::size_t n = p.size();
    if (n < 2) return {};
    auto slope = [&](std::size_t k) { return (p[k + 1].y - p[k].y) / std::max(p[k + 1].x - p[k].x, 1e-9); };
    auto pointSlope = [&](std::size_t i) {
        if (i == 0) return slope(0);
        if (i == n - 1) return slope(n - 2);
        const double d0 = slope(i - 1), d1 = slope(i);
        // Slopes of opposite sign mark a peak or dip, where a zero tangent prevents overshoot.
        return d0 * d1 <= 0 ? 0.0 : (d0 + d1) / 2;
    };
    std::vector<std::pair<double, double>> out;
    out.reserve(n - 1);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        const double delta = slope(k);
        if (std::abs(delta) < 1e-9) {
            out.emplace_back(0.0, 0.0);
            continue;
        }
        double m0 = pointSlope(k), m1 = pointSlope(k + 1);
        const double a = m0 / delta, b = m1 / delta;
        // Keeps the slope pair within a circle of radius 3 around zero, relative to the segment's
        // own slope, so the cubic stays monotone. Ratios 3 and 4 have length 5 and become 1.8 and
        // 2.4.
        if (a * a + b * b > 9) {
            const double r = std::sqrt(a * a + b * b);
            m0 = 3 * a * delta / r;
            m1 = 3 * b * delta / r;
        }
        out.emplace_back(m0, m1);
    }
    return out;
}

double NegativeCurve::evaluate(const std::vector<PointD>& p, const std::vector<std::pair<double, double>>& tangents,
                               double x) {
    // Needs at least one point, sorted by x, and one tangent pair per segment.
    const std::size_t n = p.size();
    x = clampUnit(x);
    if (x <= p[0].x) return p[0].y;
    if (x >= p[n - 1].x) return p[n - 1].y;
    // Starts at the last segment, which the loop leaves out, so x beyond the other segments needs
    // no further test.
    std::size_t i = n - 2;
    for (std::size_t k = 0; k + 2 < n; ++k)
        if (x <= p[k + 1].x) {
            i = k;
            break;
        }
    const double h = p[i + 1].x - p[i].x;
    if (!(h > 1e-9)) return p[i].y;
    const auto [m0, m1] = tangents[i];
    const double t = (x - p[i].x) / h, t2 = t * t, t3 = t2 * t;
    const double y = (2 * t3 - 3 * t2 + 1) * p[i].y + (t3 - 2 * t2 + t) * h * m0 + (-2 * t3 + 3 * t2) * p[i + 1].y +
                     (t3 - t2) * h * m1;
    if (std::isnan(y)) return 0;
    return std::max(std::min(y, 1.0), 0.0);
}

double NegativeCurve::value(double x) const {
    const auto p = sanitizedPoints();
    return evaluate(p, segmentTangents(p), x);
}

std::vector<PointD> NegativeCurve::toneCurvePoints() const {
    std::vector<PointD> p = sanitizedPoints();
    if (p.front().x > 0) p.insert(p.begin(), {0, p.front().y});
    if (p.back().x < 1) p.push_back({1, p.back().y});
    if (p.size() > 5) return {};
    // Halves the widest gap, the leftmost among equals, until there are five points. From 0 and 1
    // this adds 0.5, 0.25 and 0.75. The new y comes from the original curve, not from the points
    // inserted so far.
    while (p.size() < 5) {
        std::size_t widest = 0;
        for (std::size_t k = 1; k + 1 < p.size(); ++k)
            if (p[k + 1].x - p[k].x > p[widest + 1].x - p[widest].x) widest = k;
        const double mx = (p[widest].x + p[widest + 1].x) * 0.5;
        p.insert(p.begin() + std::ptrdiff_t(widest) + 1, {mx, value(mx)});
    }
    return p;
}

std::optional<ExactCurveArguments> exactCurveArguments(const std::vector<PointD>& p) {
    const std::size_t n = p.size();
    if (n < 2 || n > 16) return std::nullopt;
    ExactCurveArguments a;
    for (std::size_t k = 0; k < 16; ++k) {
        // Unused places get x values above 1 that keep rising, so no input in 0…1 reaches them:
        // with n = 2 they run from 4 to 17.
        a.px[k] = k < n ? p[k].x : double(k + 2);
        a.py[k] = k < n ? p[k].y : p[n - 1].y;
    }
    const auto tangents = NegativeCurve::segmentTangents(p);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        a.ma[k] = tangents[k].first;
        a.mb[k] = tangents[k].second;
    }
    a.yEnd = p[n - 1].y;
    return a;
}

} // namespace morv
