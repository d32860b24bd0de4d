#pragma once
// The user's straighten-and-crop rectangle and the aspect choices of the crop tool.
#include "platform/RawValue.hpp"

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace morv {

struct Image;
struct PointD;
struct RectD;

enum class NegativeCropAspect { free, original, square, r3x2, r4x3, r5x4, r7x6 };

constexpr std::string_view rawValue(NegativeCropAspect a) {
    switch (a) {
    case NegativeCropAspect::free: return "free";
    case NegativeCropAspect::original: return "original";
    case NegativeCropAspect::square: return "square";
    case NegativeCropAspect::r3x2: return "r3x2";
    case NegativeCropAspect::r4x3: return "r4x3";
    case NegativeCropAspect::r5x4: return "r5x4";
    case NegativeCropAspect::r7x6: return "r7x6";
    }
    return {};
}

template <>
struct EnumCases<NegativeCropAspect> {
    static constexpr std::array values{NegativeCropAspect::free,  NegativeCropAspect::original,
                                       NegativeCropAspect::square, NegativeCropAspect::r3x2,
                                       NegativeCropAspect::r4x3,  NegativeCropAspect::r5x4,
                                       NegativeCropAspect::r7x6};
};

// Encoded as its raw value; decoding any other text throws.
void to_json(nlohmann::json& j, NegativeCropAspect a);
void from_json(const nlohmann::json& j, NegativeCropAspect& a);

struct NegativeManualCrop {
    // Kept rectangle as fractions of the frame, x and y from the left and top edges.
    double x = 0, y = 0, w = 1, h = 1;
    double angle = 0;  // straightening angle in degrees
    NegativeCropAspect aspect = NegativeCropAspect::free;
    bool portrait = false;  // the aspect ratio is taken upright

    static constexpr NegativeManualCrop identity() { return {}; }

    // Width ÷ height the crop tool keeps, for a frame of the given width ÷ height; nothing for `free`.
    std::optional<double> aspectRatio(double frameAspect) const;

    // Straightens by `angle` (positive turns clockwise on screen) about the extent's centre and crops to
    // the rectangle, snapped inwards to whole pixels; the result starts at the origin. With keepExtent the
    // straightened picture is returned within the original extent (empty corners) and the rectangle is not
    // used. The identity returns the image itself.
    Image apply(const Image& image, bool keepExtent) const;
    // The part of a frame with the given extent that apply() reads when it straightens: the kept rectangle
    // turned back into the frame, with room for sampling, within the frame and on its pixel grid.
    RectD sourceArea(const RectD& frame, double pixelWidth, double pixelHeight) const;
    // As apply(·, false) on a whole frame of extent `frame`, given only `part`: the frame's pixels over
    // sourceArea(frame), in place.
    Image applyWithin(const Image& part, const RectD& frame) const;

    // A crop rectangle in fractions of the frame: x and w of its width, y and h of its height, from the top left.
    struct Rect {
        double x = 0, y = 0, w = 1, h = 1;
        bool operator==(const Rect&) const = default;
    };
    // The largest centred crop of width ÷ height `ratio` (absent: the frame's own) that stays inside a frame of
    // width ÷ height `frameAspect` straightened by `angle` degrees.
    static Rect fittedInsideFrame(double angle, double frameAspect, std::optional<double> ratio);
    // The crop brought back inside the straightened frame: its centre slid toward the frame's centre until it
    // lies inside, then the crop shrunk about that centre until every corner does. A crop that fits is kept.
    static Rect constrainedInsideFrame(const Rect& crop, double angle, double frameAspect);
    // A point of the straightened crop view (fractions of it, y up) as a point of the whole unrotated
    // frame (fractions, y up); `frameAspect` is the frame's width ÷ height. Unchanged for the identity crop
    // or an aspect that is not above 0.
    PointD sourcePoint(PointD viewPoint, double frameAspect) const;

    bool operator==(const NegativeManualCrop&) const = default;
};

} // namespace morv
