/*
 * Turns strokes and face boxes, given as fractions of the image, into whole-pixel squares.
 * markPatch frames one stroke and expresses its points relative to that frame. cleanPatchRects
 * does the opposite and looks for squares away from everything marked: it gets face rectangles
 * from pixelRect and densely spaced stroke points from strokeClearance, then tests random
 * candidates against both. No state is kept between calls, apart from Qt's global random generator
 * when no source of numbers is passed.
 */
#include "samples/DarkroomPatchGeometry.hpp"

#include "negative/NegativeDustMark.hpp"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace morv::DarkroomPatchGeometry {

std::optional<MarkPatch> markPatch(const std::vector<PointD>& points, double radius, int width, int height) {
    if (width <= 0 || height <= 0 || points.empty()) return std::nullopt;
    const double m = std::min(width, height);
    const double r = radius * m;
    // Written as a negation so that a NaN radius is refused along with zero and negative ones.
    if (!(r > 0)) return std::nullopt;
    double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
    std::vector<PointD> px;
    px.reserve(points.size());
    for (const PointD& p : points) {
        px.push_back({p.x * width, p.y * height});
        minX = std::min(minX, px.back().x);
        maxX = std::max(maxX, px.back().x);
        minY = std::min(minY, px.back().y);
        maxY = std::max(maxY, px.back().y);
    }
    const double span = std::max(maxX - minX, maxY - minY);
    // The square leaves two radii on either side of the stroke and is at least six radii or 32
    // pixels wide. With r = 8, a single dot gives max(32, 48) = 48 and a stroke 100 pixels long
    // gives 132.
    const double sideD = std::max(32.0, std::round(std::max(span + 4 * r, 6 * r)));
    // A patch may take up at most half the shorter side. As it is at least 32 pixels, an image
    // with a shorter side under 64 gives none.
    if (!std::isfinite(sideD) || sideD > std::floor(m / 2)) return std::nullopt;
    const int side = int(sideD);
    // Near an edge the square is shifted inward rather than cut, so the stroke may then sit off
    // centre. The limit above keeps width - side from going negative.
    const int left = std::clamp(int(std::round((minX + maxX) / 2 - side / 2.0)), 0, width - side);
    const int top = std::clamp(int(std::round((minY + maxY) / 2 - side / 2.0)), 0, height - side);
    MarkPatch patch;
    patch.rect = {left, top, side, side};
    for (const PointD& p : px) patch.points.push_back({(p.x - left) / side, (p.y - top) / side});
    patch.radiusFrac = r / side;
    return patch;
}

StrokeClearance strokeClearance(const std::vector<PointD>& points, double radius, int width, int height, double scale) {
    StrokeClearance out;
    const double r = radius * scale;
    out.clearance = 2 * r + 4;
    if (points.empty()) return out;
    // With r = 8, a 100-pixel segment is split into ceil(12.5) = 13 pieces of about 7.7 pixels.
    // Close spacing lets the clearance test look at points alone instead of segments.
    const double step = std::max(1.0, r);
    PointD a{points[0].x * width, points[0].y * height};
    out.points.push_back(a);
    for (std::size_t i = 1; i < points.size(); ++i) {
        const PointD b{points[i].x * width, points[i].y * height};
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        // A stroke point far outside any sane image must not make the list unbounded.
        const int n = std::max(1, int(std::min(std::ceil(length / step), 100000.0)));
        // k starts at 1 because the segment's start is already in the list; k = n lands on its
        // end.
        for (int k = 1; k <= n; ++k) out.points.push_back({a.x + (b.x - a.x) * k / n, a.y + (b.y - a.y) * k / n});
        a = b;
    }
    return out;
}

PixelRect pixelRect(const RectD& f, int width, int height) {
    // A face at x = 0.4 with width 0.2 is widened to 0.35 … 0.65.
    const double left = f.x - f.width / 4, right = f.x + f.width + f.width / 4;
    const double top = f.y - f.height / 4, bottom = f.y + f.height + f.height / 4;
    // Edges round outward, so no partly covered pixel is lost, and are cut to the image. A face
    // wholly outside ends with a width or height of 0.
    const int l = int(std::floor(std::max(0.0, left * width)));
    const int t = int(std::floor(std::max(0.0, top * height)));
    const int rr = int(std::ceil(std::min(right * width, double(width))));
    const int b = int(std::ceil(std::min(bottom * height, double(height))));
    return {l, t, std::max(0, rr - l), std::max(0, b - t)};
}

namespace {
bool overlaps(const PixelRect& a, const PixelRect& b) {
    // Strict comparisons: squares that merely share an edge do not overlap.
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}
} // namespace

std::vector<PixelRect> cleanPatchRects(int width, int height, const std::vector<NegativeDustMark>& marks, const std::vector<RectD>& faces,
                                       int count, int size, int attempts, const std::function<int(int)>& random) {
    std::vector<PixelRect> accepted;
    if (std::min(width, height) < 2 * size || attempts <= 0 || count <= 0 || size <= 0) return accepted;
    // bounded() excludes its upper limit, hence n + 1 to make n itself possible.
    const auto draw = random ? random : [](int n) { return int(QRandomGenerator::global()->bounded(n + 1)); };
    std::vector<PixelRect> avoid;
    for (const RectD& f : faces) avoid.push_back(pixelRect(f, width, height));
    const double scale = std::min(width, height);
    std::vector<StrokeClearance> strokes;
    for (const NegativeDustMark& m : marks) strokes.push_back(strokeClearance(m.points, m.radius, width, height, scale));
    // Rejected draws use up attempts too, so a crowded image may yield fewer than count squares,
    // or none.
    for (int t = 0; t < attempts && int(accepted.size()) < count; ++t) {
        const int x = draw(width - size);
        const int y = draw(height - size);
        const PixelRect candidate{x, y, size, size};
        bool rejected = std::any_of(accepted.begin(), accepted.end(), [&](const PixelRect& a) { return overlaps(candidate, a); }) ||
                        std::any_of(avoid.begin(), avoid.end(), [&](const PixelRect& a) { return overlaps(candidate, a); });
        for (std::size_t s = 0; s < strokes.size() && !rejected; ++s)
            for (const PointD& p : strokes[s].points) {
                // Distance from the point to the square along x, 0 when the point lies within its
                // span. For x = 100 and size = 64, a point at 90 gives 10, at 120 gives 0 and at
                // 170 gives 6.
                const double dx = std::max({x - p.x, p.x - (x + size), 0.0});
                const double dy = std::max({y - p.y, p.y - (y + size), 0.0});
                if (std::hypot(dx, dy) <= strokes[s].clearance) {
                    rejected = true;
                    break;
                }
            }
        if (!rejected) accepted.push_back(candidate);
    }
    return accepted;
}

} // namespace morv::DarkroomPatchGeometry
