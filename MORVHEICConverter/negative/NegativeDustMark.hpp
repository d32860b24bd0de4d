#pragma once
// One brushed dust mark in stored, normalised full-frame coordinates (y downwards).
#include "negative/NegativeDust.hpp"
#include "platform/Image.hpp"

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <utility>
#include <vector>

namespace morv {

struct NegativeDustMark {
    enum class Origin { manual, automatic };  // stored "manual" and "auto"

    std::vector<PointD> points;      // fractions of the frame's width and height; one point is a dot
    double radius = 0;               // fraction of the frame's shorter side
    std::optional<PointD> offset;    // displacement to the healing patch, in the unit of radius
    Origin origin = Origin::manual;

    bool operator==(const NegativeDustMark&) const = default;

    // Distance from a point to the stroke, in the points' units; +∞ for a stroke without points.
    double distance(PointD p) const;
    // The mark in pixels of a width × height image.
    NegativeDust::PixelMark pixelMark(double width, double height) const;
    // Points, radius and offset all finite and at least one point: a mark that can be placed.
    bool isPlaceable() const;
};

// One point gives one zero-length segment; n ≥ 2 points the n − 1 segments in order.
std::vector<std::pair<PointD, PointD>> strokeSegments(const std::vector<PointD>& points);
double pointSegmentDistance(PointD p, PointD a, PointD b);
// Distance from a point to a stroke; +∞ for an empty stroke.
double pointStrokeDistance(PointD p, const std::vector<PointD>& stroke);
// Smallest distance between two strokes, 0 when they touch or cross; +∞ when either is empty.
double polylineDistance(const std::vector<PointD>& a, const std::vector<PointD>& b);
// Thins a brushed stroke (fractions of a width × height image, radius a fraction of the shorter side):
// keeps points at least half a radius apart, always the first and last, at most 64.
std::vector<PointD> resampledStroke(const std::vector<PointD>& points, double width, double height, double radius);
// At most `limit` points, evenly picked by index (first and last kept).
std::vector<PointD> cappedPoints(const std::vector<PointD>& points, std::size_t limit = 64);

// {"points": [[x, y], ...], "radius": r, "offset": [dx, dy] (left out when absent), "origin": "manual"|"auto"}.
// Decoding requires "points" and "radius"; an origin other than "auto", or none, reads as manual.
void to_json(nlohmann::json& j, const NegativeDustMark& m);
void from_json(const nlohmann::json& j, NegativeDustMark& m);

} // namespace morv
