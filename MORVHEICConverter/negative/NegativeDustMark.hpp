#pragma once
// One brushed dust mark in stored, normalised full-frame coordinates (y downwards).
#include "platform/Image.hpp"

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

namespace morv {

struct NegativeDustMark {
    enum class Origin { manual, automatic };  // stored "manual" and "auto"

    std::vector<PointD> points;      // fractions of the frame's width and height; one point is a dot
    double radius = 0;               // fraction of the frame's shorter side
    std::optional<PointD> offset;    // displacement to the healing patch, in the unit of radius
    Origin origin = Origin::manual;

    bool operator==(const NegativeDustMark&) const = default;
};

// {"points": [[x, y], ...], "radius": r, "offset": [dx, dy] (left out when absent), "origin": "manual"|"auto"}.
// Decoding requires "points" and "radius"; an origin other than "auto", or none, reads as manual.
void to_json(nlohmann::json& j, const NegativeDustMark& m);
void from_json(const nlohmann::json& j, NegativeDustMark& m);

} // namespace morv
