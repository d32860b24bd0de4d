#include "negative/NegativeManualCrop.hpp"

#include "platform/Image.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>

namespace morv {

void to_json(nlohmann::json& j, NegativeCropAspect a) { j = std::string(rawValue(a)); }

void from_json(const nlohmann::json& j, NegativeCropAspect& a) {
    const auto raw = j.get<std::string>();
    const auto value = fromRawValue<NegativeCropAspect>(raw);
    if (!value) throw nlohmann::json::other_error::create(501, "unknown crop aspect: " + raw, &j);
    a = *value;
}

PointD NegativeManualCrop::sourcePoint(PointD viewPoint, double frameAspect) const {
    if ((angle == 0 && x == 0 && y == 0 && w == 1 && h == 1) || !(frameAspect > 0)) return viewPoint;
    const double dx = viewPoint.x * w + x - 0.5, dy = (1 - viewPoint.y) * h + y - 0.5;
    const double theta = angle * std::numbers::pi / 180;
    const double X = frameAspect * dx, Y = dy;
    const double rx = std::cos(theta) * X + std::sin(theta) * Y, ry = std::cos(theta) * Y - std::sin(theta) * X;
    return {rx / frameAspect + 0.5, 0.5 - ry};
}

std::optional<double> NegativeManualCrop::aspectRatio(double frameAspect) const {
    double r = 1;
    switch (aspect) {
    case NegativeCropAspect::free: return std::nullopt;
    case NegativeCropAspect::original: r = frameAspect; break;
    case NegativeCropAspect::square: r = 1; break;
    case NegativeCropAspect::r3x2: r = 1.5; break;
    case NegativeCropAspect::r4x3: r = 4.0 / 3.0; break;
    case NegativeCropAspect::r5x4: r = 1.25; break;
    case NegativeCropAspect::r7x6: r = 7.0 / 6.0; break;
    }
    return portrait ? 1 / r : r;
}

} // namespace morv

namespace morv {

Image NegativeManualCrop::apply(const Image& image, bool keepExtent) const {
    if (angle == 0 && x == 0 && y == 0 && w == 1 && h == 1) return image;
    const RectD e = image.extent;
    const double cx = e.midX(), cy = e.midY();
    const Affine straighten = Affine::translation(-cx, -cy)
                                  .then(Affine::rotation(-angle * std::numbers::pi / 180))
                                  .then(Affine::translation(cx, cy));
    if (keepExtent) {
        if (angle == 0) return image;
        return image.transformed(straighten, e, image.pixels.size(), Image::Edges::transparent);
    }
    const double left = e.minX() + x * e.width, bottom = e.minY() + (1 - y - h) * e.height;
    const double width = w * e.width, height = h * e.height;
    const double l = std::ceil(left), b = std::ceil(bottom);
    const double r = std::floor(left + width), t = std::floor(bottom + height);
    const double sw = std::max(r - l, 1.0), sh = std::max(t - b, 1.0);
    const RectD kept{l, b, sw, sh};
    const bool inside = kept.minX() >= e.minX() - 1e-9 && kept.maxX() <= e.maxX() + 1e-9 &&
                        kept.minY() >= e.minY() - 1e-9 && kept.maxY() <= e.maxY() + 1e-9;
    if (angle == 0 && inside) return image.cropped(kept).translated(-l, -b);
    // Clamped edges: the turned picture fills the whole kept rectangle, also beyond the extent.
    const cv::Size size(int(std::lround(sw / image.scaleX())), int(std::lround(sh / image.scaleY())));
    return image.transformed(straighten, kept, {std::max(size.width, 1), std::max(size.height, 1)},
                             Image::Edges::clamp)
        .translated(-l, -b);
}

} // namespace morv
