#pragma once
// How a frame is displayed (geometry and frame-crop insets), for moving dust marks between stored
// full-frame coordinates and the displayed picture.
#include "negative/NegativeCrop.hpp"
#include "negative/NegativeDustMark.hpp"
#include "negative/NegativeGeometry.hpp"

#include <optional>

namespace morv {

struct NegativeViewGeometry {
    bool flipVertical = false;
    double left = 0, top = 0, right = 0, bottom = 0;  // insets, fractions of the oriented frame
    bool mirrorHorizontal = false;
    NegativeOrientation orientation = NegativeOrientation::upright;

    // Insets 0 when the film edge is kept, else the detected frame crop, else the default inset.
    static NegativeViewGeometry forFrame(const NegativeGeometry& geometry, const std::optional<NegativeCrop>& frameCrop,
                                         bool keepFilmEdge);

    // Stored mark → the displayed W × H picture, and back; each is the exact inverse of the other.
    NegativeDustMark mapMarkToView(const NegativeDustMark& mark, int width, int height) const;
    NegativeDustMark mapMarkFromView(const NegativeDustMark& mark, int width, int height) const;

    bool operator==(const NegativeViewGeometry&) const = default;

private:
    double radiusScale(int width, int height) const;
};

} // namespace morv
