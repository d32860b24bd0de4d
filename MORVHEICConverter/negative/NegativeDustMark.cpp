/*
 * Stores dust marks as JSON, scales them to pixels, and measures and thins their strokes. Both
 * distance functions first turn a stroke into segments through strokeSegments, where a dot becomes
 * a zero-length segment, so dots need no branch of their own later on. Distances are taken in
 * whatever units the points carry; pixelMark and resampledStroke are the ones that bring in the
 * image size, because equal fractions of width and height are different lengths unless the image
 * is square.
 */
#include "negative/NegativeDustMark.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace morv {

namespace {
nlohmann::json pointJson(const PointD& p) { return nlohmann::json::array({p.x, p.y}); }

// Entries after the second are ignored; an entry that is not a number makes get throw.
PointD pointFromJson(const nlohmann::json& j) {
    if (!j.is_array() || j.size() < 2)
        throw nlohmann::json::type_error::create(302, "a point must be an array of two numbers", &j);
    return {j.at(0).get<double>(), j.at(1).get<double>()};
}
} // namespace

void to_json(nlohmann::json& j, const NegativeDustMark& m) {
    auto points = nlohmann::json::array();
    for (const auto& p : m.points) points.push_back(pointJson(p));
    j = nlohmann::json::object();
    j["points"] = std::move(points);
    j["radius"] = m.radius;
    if (m.offset) j["offset"] = pointJson(*m.offset);
    j["origin"] = m.origin == NegativeDustMark::Origin::automatic ? "auto" : "manual";
}

// Decodes into a local mark and moves it out last, so a throw part-way leaves m as it was. An
// empty list of points is accepted here; isPlaceable is what rejects it.
void from_json(const nlohmann::json& j, NegativeDustMark& m) {
    NegativeDustMark out;
    const auto& points = j.at("points");
    if (!points.is_array()) throw nlohmann::json::type_error::create(302, "\"points\" must be an array", &points);
    for (const auto& p : points) out.points.push_back(pointFromJson(p));
    out.radius = j.at("radius").get<double>();
    // A null offset counts as absent, but any other value has to be a point or decoding fails.
    if (const auto it = j.find("offset"); it != j.end() && !it->is_null()) out.offset = pointFromJson(*it);
    if (const auto it = j.find("origin"); it != j.end() && it->is_string() && it->get<std::string>() == "auto")
        out.origin = NegativeDustMark::Origin::automatic;
    m = std::move(out);
}

double NegativeDustMark::distance(PointD p) const { return pointStrokeDistance(p, points); }

NegativeDust::PixelMark NegativeDustMark::pixelMark(double width, double height) const {
    NegativeDust::PixelMark m;
    m.pts.reserve(points.size());
    // In a 3000 × 2000 image the point (0.5, 0.5) becomes (1500, 1000) and a radius of 0.01
    // becomes 20 pixels.
    for (const auto& p : points) m.pts.push_back({p.x * width, p.y * height});
    m.r = radius * std::min(width, height);
    return m;
}

bool NegativeDustMark::isPlaceable() const {
    if (points.empty() || !std::isfinite(radius)) return false;
    if (offset && !(std::isfinite(offset->x) && std::isfinite(offset->y))) return false;
    return std::all_of(points.begin(), points.end(), [](PointD p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

std::vector<std::pair<PointD, PointD>> strokeSegments(const std::vector<PointD>& points) {
    if (points.size() == 1) return {{points[0], points[0]}};
    std::vector<std::pair<PointD, PointD>> out;
    // Writing i + 1 < size, not i < size - 1, keeps the unsigned size from wrapping when there are
    // no points.
    for (std::size_t i = 0; i + 1 < points.size(); ++i) out.emplace_back(points[i], points[i + 1]);
    return out;
}

double pointSegmentDistance(PointD p, PointD a, PointD b) {
    const double vx = b.x - a.x, vy = b.y - a.y;
    const double len2 = vx * vx + vy * vy;
    double t = 0;
    // A zero-length segment keeps t at 0, which avoids 0 / 0 and measures the distance to a.
    if (len2 > 0) {
        // t is where p projects onto the line, cut to the segment's ends: for p (3, 4), a (0, 0),
        // b (2, 0) it is 6 / 4, cut to 1, so the distance is taken to b.
        t = ((p.x - a.x) * vx + (p.y - a.y) * vy) / len2;
        t = t > 0 ? std::min(t, 1.0) : 0.0;  // NaN → 0
    }
    return std::hypot(a.x + t * vx - p.x, a.y + t * vy - p.y);
}

double pointStrokeDistance(PointD p, const std::vector<PointD>& stroke) {
    double best = std::numeric_limits<double>::infinity();
    for (const auto& [a, b] : strokeSegments(stroke)) best = std::min(best, pointSegmentDistance(p, a, b));
    return best;
}

namespace {

double cross(PointD u, PointD w) { return u.x * w.y - u.y * w.x; }
PointD minus(PointD a, PointD b) { return {a.x - b.x, a.y - b.y}; }

// Proves that p lies on the segment only when p is already known to be collinear with a and b.
bool inBox(PointD p, PointD a, PointD b) {
    return p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x) && p.y >= std::min(a.y, b.y) &&
           p.y <= std::max(a.y, b.y);
}

// Comparing signs instead of testing u * v < 0 avoids a product of tiny values underflowing to
// zero.
bool oppositeSigns(double u, double v) { return (u > 0 && v < 0) || (u < 0 && v > 0); }

} // namespace

double polylineDistance(const std::vector<PointD>& a, const std::vector<PointD>& b) {
    double best = std::numeric_limits<double>::infinity();
    const auto segsB = strokeSegments(b);
    for (const auto& [a1, a2] : strokeSegments(a)) {
        for (const auto& [b1, b2] : segsB) {
            // o1 and o2 tell on which side of b's line the ends of a lie, o3 and o4 the reverse.
            // For (0,0)–(2,2) and (0,2)–(2,0) they are -4, 4, 4, -4: both pairs differ in sign, so
            // the segments cross.
            const double o1 = cross(minus(b2, b1), minus(a1, b1)), o2 = cross(minus(b2, b1), minus(a2, b1));
            const double o3 = cross(minus(a2, a1), minus(b1, a1)), o4 = cross(minus(a2, a1), minus(b2, a1));
            if ((oppositeSigns(o1, o2) && oppositeSigns(o3, o4)) || (o1 == 0 && inBox(a1, b1, b2)) ||
                (o2 == 0 && inBox(a2, b1, b2)) || (o3 == 0 && inBox(b1, a1, a2)) || (o4 == 0 && inBox(b2, a1, a2)))
                return 0;
            // Segments that don't meet are closest at an end point of one of them, so four point
            // distances are enough.
            best = std::min({best, pointSegmentDistance(a1, b1, b2), pointSegmentDistance(a2, b1, b2),
                             pointSegmentDistance(b1, a1, a2), pointSegmentDistance(b2, a1, a2)});
        }
    }
    return best;
}

std::vector<PointD> cappedPoints(const std::vector<PointD>& points, std::size_t limit) {
    // A limit of 1 would divide by zero below.
    if (points.size() <= limit || limit < 2) return points;
    std::vector<PointD> out;
    out.reserve(limit);
    const double last = double(points.size() - 1);
    // With 100 points and a limit of 64, i = 1 gives round(99 / 63) = 2 and i = 63 gives 99. The
    // step is larger than 1, so no index repeats.
    for (std::size_t i = 0; i < limit; ++i)
        out.push_back(points[std::size_t(std::round(double(i) * last / double(limit - 1)))]);
    return out;
}

std::vector<PointD> resampledStroke(const std::vector<PointD>& points, double width, double height, double radius) {
    if (points.size() < 3) return points;
    const double spacing = 0.5 * radius * std::min(width, height);
    std::vector<PointD> kept{points.front()};
    for (std::size_t i = 1; i + 1 < points.size(); ++i) {
        // Measuring from the last kept point, not the previous one, lets many tiny steps add up to
        // a kept point. The reference must not be used after the push_back, which may reallocate.
        const PointD& last = kept.back();
        if (std::hypot((points[i].x - last.x) * width, (points[i].y - last.y) * height) >= spacing)
            kept.push_back(points[i]);
    }
    // The end is added however close it lies to the point before it.
    kept.push_back(points.back());
    return cappedPoints(kept);
}

} // namespace morv
