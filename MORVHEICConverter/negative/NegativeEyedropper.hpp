#pragma once
// The eyedropper: a clicked spot declared black, white or mid grey becomes new levels or gammas.
#include "negative/NegativeAdjustments.hpp"
#include "negative/NegativeAutoProfile.hpp"
#include "negative/Vec3.hpp"
#include "platform/RawValue.hpp"
#include "negative/FilmType.hpp"

#include <optional>
#include <string_view>

namespace morv {

enum class NegativeEyedropper { blackPoint, whitePoint, grayPoint };

constexpr std::string_view rawValue(NegativeEyedropper e) {
    switch (e) {
    case NegativeEyedropper::blackPoint: return "blackPoint";
    case NegativeEyedropper::whitePoint: return "whitePoint";
    case NegativeEyedropper::grayPoint: return "grayPoint";
    }
    return {};
}

template <>
struct EnumCases<NegativeEyedropper> {
    static constexpr std::array values{NegativeEyedropper::blackPoint, NegativeEyedropper::whitePoint,
                                       NegativeEyedropper::grayPoint};
};

// The active sampling picker: one of the eyedropper points, or the film-base picker.
struct DarkroomPickerMode {
    enum class Kind { eyedropper, filmBase };
    Kind kind = Kind::filmBase;
    NegativeEyedropper point = NegativeEyedropper::blackPoint;  // read only for `eyedropper`

    static DarkroomPickerMode eyedropper(NegativeEyedropper p) { return {Kind::eyedropper, p}; }
    static DarkroomPickerMode filmBase() { return {}; }

    bool operator==(const DarkroomPickerMode& o) const {
        return kind == o.kind && (kind == Kind::filmBase || point == o.point);
    }
};

namespace NegativeEyedropperSolver {

struct Result {
    NegativeAdjustments adjustments;
    bool clamped = false;  // a solved value lay outside its slider range and was pinned

    bool operator==(const Result&) const = default;
};

// The adjustments that make the picked colour (scan values, the scale of the profile's lo and hi) render as
// black, white or mid grey; nothing when the spot cannot serve for that point. Only `black`, `white` or
// `gamma` change. Slides are handed to solvePositive.
std::optional<Result> solve(NegativeEyedropper point, const Vec3& picked, const NegativeAutoProfile& profile,
                            const std::optional<Vec3>& base, FilmType filmType, const NegativeAdjustments& adjustments);

std::optional<Result> solvePositive(NegativeEyedropper point, const Vec3& picked, const NegativeAutoProfile& profile,
                                    const NegativeAdjustments& adjustments);

} // namespace NegativeEyedropperSolver

} // namespace morv
