#pragma once
// Dust-candidate detection: small dark specks and thin dark lines in a frame's luminance, found by how
// much a morphological closing (at 5, 9 and 15 pixels) fills them in, relative to their surroundings.
#include "negative/FilmType.hpp"
#include "negative/NegativeDustMark.hpp"
#include "negative/Vec3.hpp"

#include <cstdint>
#include <vector>

namespace morv {

namespace NegativeAutoDust {
enum class DetectError { emptyImage };
}

struct ComponentShape {
    std::int64_t count = 0;
    PointD centroid;  // response-weighted centre
    PointD mean;
    PointD axis;      // unit vector of the principal axis
    double majorVariance = 0, minorVariance = 0;
    double length = 0;  // extent along the axis, plus 1
    double minProjection = 0, maxProjection = 0;
    std::int64_t boxArea = 0;

    bool operator==(const ComponentShape&) const = default;
};

namespace NegativeDustDetect {

struct Component {
    std::vector<long long> idx;  // pixel indices, ascending
    double peak = 0;

    bool operator==(const Component&) const = default;
};

struct Detection {
    std::vector<NegativeDustMark> marks;
    std::vector<double> scores;
    std::int64_t found = 0;  // candidates before the cap
};

struct OverlapResult {
    std::vector<NegativeDustMark> kept;
    std::int64_t removed = 0;
};

// Square maximum / minimum filters of radius k, edges clamped; `values` is w × h, row order.
std::vector<double> dilate(const std::vector<double>& values, int width, int height, int radius);
std::vector<double> erode(const std::vector<double>& values, int width, int height, int radius);
// The relative depth of dark details against their closing, the largest over the three window sizes.
std::vector<double> response(const std::vector<double>& luminance, int width, int height);
// 8-connected regions with response ≥ T / 2 whose peak reaches T.
std::vector<Component> components(const std::vector<double>& response, int width, int height, double threshold);
ComponentShape shape(const Component& component, const std::vector<double>& response, int width);
// Points (pixels) following an elongated component: its end points and the mean of each 8-pixel bin.
std::vector<PointD> polyline(const Component& component, const ComponentShape& shape, int width);

// Candidate marks in fractions of the w × h image, ordered by score (peak × √n), at most `limit`.
Detection detect(int width, int height, const std::vector<Vec3>& pixels, FilmType filmType, double sensitivity,
                 int limit);
// The candidates that touch no existing mark (stroke distance at least the sum of the pixel radii).
OverlapResult removingOverlaps(const std::vector<NegativeDustMark>& candidates,
                               const std::vector<NegativeDustMark>& existing, int width, int height);

} // namespace NegativeDustDetect
} // namespace morv
