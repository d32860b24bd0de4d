/*
 * Converts dust marks between stored frame coordinates and the displayed picture. The flips,
 * orientation and crop insets are gathered into one value; mapping to the view applies flip,
 * rotation and crop in that order, and mapping back undoes them in reverse. Both directions take
 * their length scale from the same helper, so radius and offset survive a round trip. Width and
 * height are those of the displayed, already cropped picture and must be positive.
 */
#include "negative/NegativeViewGeometry.hpp"

#include <algorithm>

namespace morv {

NegativeViewGeometry NegativeViewGeometry::forFrame(const NegativeGeometry& geometry,
                                                    const std::optional<NegativeCrop>& frameCrop, bool keepFilmEdge) {
    NegativeViewGeometry g;
    g.flipVertical = geometry.flipVertical;
    g.mirrorHorizontal = geometry.mirrorHorizontal;
    g.orientation = geometry.orientation;
    // Leaves after flips and orientation are set, since these apply with or without the film edge.
    if (keepFilmEdge) return g;
    const NegativeCrop cut = frameCrop.value_or(NegativeCrop::defaultInset());
    g.left = cut.left;
    g.top = cut.top;
    g.right = cut.right;
    g.bottom = cut.bottom;
    return g;
}

// Displayed pixels per stored unit of the frame's shorter side, relative to the displayed shorter side.
double NegativeViewGeometry::radiusScale(int width, int height) const {
    // Dividing the displayed size by the kept fractions recovers the whole oriented frame. With
    // 0.1 cut from each side and a 300 × 200 picture, the frame is 375 × 250 and the scale 250 /
    // 200 = 1.25. Opposite insets must add up to less than 1.
    const double cw = 1 - left - right, ch = 1 - top - bottom;
    const double w = width, h = height;
    return std::min(h / ch, w / cw) / std::min(w, h);
}

NegativeDustMark NegativeViewGeometry::mapMarkToView(const NegativeDustMark& mark, int width, int height) const {
    const double cw = 1 - left - right, ch = 1 - top - bottom;
    const double scale = radiusScale(width, height);
    NegativeDustMark out = mark;
    for (auto& p : out.points) {
        double x = p.x, y = p.y;
        if (flipVertical) y = 1 - y;
        if (mirrorHorizontal) x = 1 - x;
        double tx = x, ty = y;
        switch (orientation) {
        case NegativeOrientation::upright: break;
        case NegativeOrientation::rotate90: tx = 1 - y; ty = x; break;
        case NegativeOrientation::rotate180: tx = 1 - x; ty = 1 - y; break;
        case NegativeOrientation::rotate270: tx = y; ty = 1 - x; break;
        }
        // The insets refer to the oriented frame, so they come off after the rotation. With
        // rotate90 and insets of 0.1, (0.2, 0.3) turns to (0.7, 0.2) and lands at (0.75, 0.125).
        // Points in the cut border fall outside 0…1 and are not clamped, which keeps the mapping
        // reversible.
        p = {(tx - left) / cw, (ty - top) / ch};
    }
    out.radius = mark.radius * scale;
    // An offset is a displacement, not a position: flips and turns change its signs and axes, but
    // no 1 − x and no inset applies.
    if (out.offset) {
        double dx = out.offset->x, dy = out.offset->y;
        if (mirrorHorizontal) dx = -dx;
        if (flipVertical) dy = -dy;
        double tx = dx, ty = dy;
        switch (orientation) {
        case NegativeOrientation::upright: break;
        case NegativeOrientation::rotate90: tx = -dy; ty = dx; break;
        case NegativeOrientation::rotate180: tx = -dx; ty = -dy; break;
        case NegativeOrientation::rotate270: tx = dy; ty = -dx; break;
        }
        out.offset = PointD{tx * scale, ty * scale};
    }
    return out;
}

NegativeDustMark NegativeViewGeometry::mapMarkFromView(const NegativeDustMark& mark, int width, int height) const {
    const double cw = 1 - left - right, ch = 1 - top - bottom;
    const double scale = radiusScale(width, height);
    NegativeDustMark out = mark;
    for (auto& p : out.points) {
        // Restores the insets first, because the rotation below expects coordinates of the whole
        // oriented frame.
        const double x = p.x * cw + left, y = p.y * ch + top;
        double tx = x, ty = y;
        switch (orientation) {
        case NegativeOrientation::upright: break;
        case NegativeOrientation::rotate90: tx = y; ty = 1 - x; break;
        case NegativeOrientation::rotate180: tx = 1 - x; ty = 1 - y; break;
        case NegativeOrientation::rotate270: tx = 1 - y; ty = x; break;
        }
        if (mirrorHorizontal) tx = 1 - tx;
        if (flipVertical) ty = 1 - ty;
        p = {tx, ty};
    }
    out.radius = mark.radius / scale;
    if (out.offset) {
        const double dx = out.offset->x, dy = out.offset->y;
        double tx = dx, ty = dy;
        switch (orientation) {
        case NegativeOrientation::upright: break;
        case NegativeOrientation::rotate90: tx = dy; ty = -dx; break;
        case NegativeOrientation::rotate180: tx = -dx; ty = -dy; break;
        case NegativeOrientation::rotate270: tx = -dy; ty = dx; break;
        }
        if (mirrorHorizontal) tx = -tx;
        if (flipVertical) ty = -ty;
        out.offset = PointD{tx / scale, ty / scale};
    }
    return out;
}

} // namespace morv
