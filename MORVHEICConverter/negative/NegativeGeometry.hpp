#pragma once
// How a frame sits in its scan: vertical flip, horizontal mirror and a quarter turn.
#include "platform/RawValue.hpp"

#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace morv {

struct Image;

enum class NegativeOrientation { upright, rotate90, rotate180, rotate270 };

constexpr std::string_view rawValue(NegativeOrientation o) {
    switch (o) {
    case NegativeOrientation::upright: return "upright";
    case NegativeOrientation::rotate90: return "rotate90";
    case NegativeOrientation::rotate180: return "rotate180";
    case NegativeOrientation::rotate270: return "rotate270";
    }
    return {};
}

template <>
struct EnumCases<NegativeOrientation> {
    static constexpr std::array values{NegativeOrientation::upright, NegativeOrientation::rotate90,
                                       NegativeOrientation::rotate180, NegativeOrientation::rotate270};
};

// Encoded as its raw value; decoding any other text throws.
void to_json(nlohmann::json& j, NegativeOrientation o);
void from_json(const nlohmann::json& j, NegativeOrientation& o);

struct NegativeGeometry {
    bool flipVertical = false;
    NegativeOrientation orientation = NegativeOrientation::upright;
    bool mirrorHorizontal = false;

    // A quarter-turned frame shows its stored flip as a mirror and the other way round; the inspector's
    // buttons act on what the user sees.
    bool displayMirrorHorizontal() const { return quarterTurned() ? flipVertical : mirrorHorizontal; }
    bool displayFlipVertical() const { return quarterTurned() ? mirrorHorizontal : flipVertical; }
    NegativeGeometry togglingDisplayMirror() const;
    NegativeGeometry togglingDisplayFlip() const;

    // Flip, then mirror (both inside the picture's own extent), then the quarter turn, which moves the
    // extent to the origin. An upright frame keeps its extent origin.
    Image apply(const Image& image) const;
    // The same, then cuts the default frame margin from every edge: frames without a detected crop.
    Image applyWithDefaultInset(const Image& image) const;

    bool operator==(const NegativeGeometry&) const = default;

private:
    bool quarterTurned() const {
        return orientation == NegativeOrientation::rotate90 || orientation == NegativeOrientation::rotate270;
    }
};

} // namespace morv
