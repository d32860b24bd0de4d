/*
 * Straightens and crops a frame's picture, and does the matching arithmetic for fitting crop
 * rectangles and mapping points. Crops are fractions with y from the top, while picture extents
 * have y upwards, so y is mirrored on the way. Cropping, sourceArea() and straightenedResampling()
 * share keptRect() and straightening() and therefore agree on the same pixels. The fitting
 * functions measure both axes in frame heights, so that a rotation does not skew the shape.
 */
#include "negative/NegativeManualCrop.hpp"

#include "negative/CropResampling.hpp"
#include "platform/ClampedWarp.hpp"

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

// Maps into the crop with y turned downwards, rotates about the centre, then turns y up again. X
// is scaled by the aspect first because fractions of unequal sides can't be rotated directly. With
// the full rectangle, angle 90 and aspect 2, view point (0.5, 1) gives rx = -0.5 and ry = 0, so
// the result is (0.25, 0.5).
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
    // Portrait inverts whatever ratio was chosen, the frame's own included: 1.5 becomes about
    // 0.667.
    return portrait ? 1 / r : r;
}

} // namespace morv

namespace morv {

namespace {

// Turns about the frame's centre by -angle: the frame straightened.
Affine straightening(const RectD& frame, double angle) {
    // The centre goes to the origin, the turn follows, and the centre goes back. Negating `angle`
    // gives the inverse, which sourceArea() relies on.
    const double cx = frame.midX(), cy = frame.midY();
    return Affine::translation(-cx, -cy).then(Affine::rotation(-angle * std::numbers::pi / 180)).then(Affine::translation(cx, cy));
}

} // namespace

// The kept rectangle of a frame, snapped inwards to whole pixels.
static RectD keptRect(const NegativeManualCrop& c, const RectD& e) {
    // The bottom edge comes from y and h because the extent counts upwards: y = 0.25 and h = 0.5
    // in a height of 100 keep 25 to 75.
    const double left = e.minX() + c.x * e.width, bottom = e.minY() + (1 - c.y - c.h) * e.height;
    const double l = std::ceil(left), b = std::ceil(bottom);
    const double r = std::floor(left + c.w * e.width), t = std::floor(bottom + c.h * e.height);
    // Rounding inwards can leave nothing of a tiny crop, so each side keeps at least 1. In a width
    // of 101, x = 0.25 and w = 0.5 span 25.25 to 75.75 and keep 26 to 75.
    return {l, b, std::max(r - l, 1.0), std::max(t - b, 1.0)};
}

Image NegativeManualCrop::apply(const Image& image, bool keepExtent) const {
    if (angle == 0 && x == 0 && y == 0 && w == 1 && h == 1) return image;
    const RectD e = image.extent;
    if (keepExtent) {
        // Without an angle the picture comes back whole even if the rectangle is smaller, since
        // keepExtent ignores the rectangle.
        if (angle == 0) return image;
        return image.transformed(straightening(e, angle), e, image.pixels.size(), Image::Edges::transparent);
    }
    return applyWithin(image, e);
}

// Takes the bounding box of the kept rectangle after the inverse turn. With origin 0 and pixels 2
// wide, a left edge of 11 becomes 7 with the margin, then 6 on the grid.
RectD NegativeManualCrop::sourceArea(const RectD& e, double pixelWidth, double pixelHeight) const {
    const RectD kept = keptRect(*this, e);
    const RectD turnedBack = straightening(e, -angle).apply(kept);
    const double x0 = turnedBack.minX(), x1 = turnedBack.maxX(), y0 = turnedBack.minY(), y1 = turnedBack.maxY();
    // Two pixels more on every side for bilinear sampling, then outwards onto the frame's pixel grid.
    const auto down = [](double v, double origin, double step) { return origin + std::floor((v - origin) / step) * step; };
    const auto up = [](double v, double origin, double step) { return origin + std::ceil((v - origin) / step) * step; };
    const double l = std::max(e.minX(), down(x0 - 2 * pixelWidth, e.minX(), pixelWidth));
    const double b = std::max(e.minY(), down(y0 - 2 * pixelHeight, e.minY(), pixelHeight));
    const double r = std::min(e.maxX(), up(x1 + 2 * pixelWidth, e.minX(), pixelWidth));
    const double t = std::min(e.maxY(), up(y1 + 2 * pixelHeight, e.minY(), pixelHeight));
    // Keeps at least one pixel each way when clamping to the frame leaves less.
    return {l, b, std::max(r - l, pixelWidth), std::max(t - b, pixelHeight)};
}

namespace {

struct Kept {
    RectD rect;
    cv::Size size;
};

// The kept rectangle's size in pixels of `image`, at least 1 × 1: 300 units at a scale of 2 are
// 150 pixels.
Kept keptPixels(const NegativeManualCrop& c, const Image& image, const RectD& e) {
    const RectD kept = keptRect(c, e);
    const cv::Size size(int(std::lround(kept.width / image.scaleX())), int(std::lround(kept.height / image.scaleY())));
    return {kept, {std::max(size.width, 1), std::max(size.height, 1)}};
}

} // namespace

// The rectangle and the turn's centre come from `e`, not from `image.extent`; a part would
// otherwise turn about its own centre.
Image NegativeManualCrop::applyWithin(const Image& image, const RectD& e) const {
    const RectD kept = keptRect(*this, e);
    const double l = kept.minX(), b = kept.minY();
    const bool inside = kept.minX() >= e.minX() - 1e-9 && kept.maxX() <= e.maxX() + 1e-9 &&
                        kept.minY() >= e.minY() - 1e-9 && kept.maxY() <= e.maxY() + 1e-9;
    // An unturned crop inside the frame is cut out directly, with no resampling. The 1e-9 slack
    // stops rounding errors from forcing the slower path.
    if (angle == 0 && inside) return image.cropped(kept).translated(-l, -b);
    // Clamped edges: the turned picture fills the whole kept rectangle, also beyond the extent.
    const Kept k = keptPixels(*this, image, e);
    return image.transformed(straightening(e, angle), kept, k.size, Image::Edges::clamp).translated(-l, -b);
}

// Uses the same turn, rectangle and pixel size as the resampling path of applyWithin(), so both
// must change together. The returned extent starts at the origin, like that method's result.
CropResampling straightenedResampling(const NegativeManualCrop& crop, const Image& part, const RectD& frame) {
    const Kept k = keptPixels(crop, part, frame);
    return {outputToSourcePixels(part, straightening(frame, crop.angle), k.rect, k.size), k.size,
            {0, 0, k.rect.width, k.rect.height}};
}

} // namespace morv

namespace morv {
namespace {

// Centred frame units: the frame spans ±a/2 horizontally and ±1/2 vertically.
struct Turn {
    double c, s;
    explicit Turn(double degrees) : c(std::cos(degrees * M_PI / 180)), s(std::sin(degrees * M_PI / 180)) {}
    // A crop point (u, v) as it lies in the frame.
    std::pair<double, double> operator()(double u, double v) const { return {u * c + v * s, -u * s + v * c}; }
};

// Offsets up to this size count as zero: they set no limit and are never divided by.
constexpr double kNoLimit = 1e-12;

// The largest k ≤ 1 for which every scaled corner (±hw, ±hh) rotated into the frame stays inside it.
double cornerScale(const Turn& turn, double hw, double hh, double a) {
    double k = 1;
    for (double sx : {-1.0, 1.0})
        for (double sy : {-1.0, 1.0}) {
            const auto [X, Y] = turn(sx * hw, sy * hh);
            if (std::abs(X) > kNoLimit) k = std::min(k, a / 2 / std::abs(X));
            if (std::abs(Y) > kNoLimit) k = std::min(k, 0.5 / std::abs(Y));
        }
    return std::clamp(k, 0.0, 1.0);
}

double sign(double v) { return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0); }

} // namespace

NegativeManualCrop::Rect NegativeManualCrop::fittedInsideFrame(double angle, double frameAspect, std::optional<double> ratio) {
    const double a = frameAspect;
    const double rho = ratio.value_or(a);
    double hw, hh;
    // Starts from the largest unturned crop: full width for a ratio at least as wide as the frame,
    // else full height. A square in a 1.5 frame gets hw = hh = 0.5, which at angle 0 gives w of
    // about 0.667 and h = 1.
    if (rho >= a) hw = a / 2, hh = a / (2 * rho);
    else hw = rho / 2, hh = 0.5;
    const double k = cornerScale(Turn(angle), hw, hh, a);
    Rect r;
    r.w = 2 * hw * k / a;
    r.h = 2 * hh * k;
    r.x = 0.5 - r.w / 2;
    r.y = 0.5 - r.h / 2;
    return r;
}

NegativeManualCrop::Rect NegativeManualCrop::constrainedInsideFrame(const Rect& crop, double angle, double frameAspect) {
    const double a = frameAspect;
    const Turn turn(angle);
    double cx = (crop.x + crop.w / 2 - 0.5) * a, cy = crop.y + crop.h / 2 - 0.5;
    const double hw = crop.w * a / 2, hh = crop.h / 2;

    // Slide the centre in along the line to the frame's centre.
    {
        const auto [X, Y] = turn(cx, cy);
        double k = 1;
        if (std::abs(X) > kNoLimit) k = std::min(k, a / 2 / std::abs(X));
        if (std::abs(Y) > kNoLimit) k = std::min(k, 0.5 / std::abs(Y));
        k = std::clamp(k, 0.0, 1.0);
        cx *= k, cy *= k;
    }
    // Shrink about that centre.
    const auto [X0, Y0] = turn(cx, cy);
    double s = 0;
    // The slack accepts a centre that rounding left just past the edge; without it `s` would stay
    // 0.
    if (!(std::abs(X0) > a / 2 + 1e-12 || std::abs(Y0) > 0.500000000001)) {
        s = 1;
        for (double sx : {-1.0, 1.0})
            for (double sy : {-1.0, 1.0}) {
                const auto [X, Y] = turn(sx * hw, sy * hh);
                // The room is half the frame less the centre's offset toward this corner. At angle
                // 0 with a = 1.5, x = 0.6 and w = 0.6 give X0 = 0.6 and hw = 0.45, so s = 0.15 /
                // 0.45, about 0.333.
                if (std::abs(X) > kNoLimit) s = std::min(s, (a / 2 - sign(X) * X0) / std::abs(X));
                if (std::abs(Y) > kNoLimit) s = std::min(s, (0.5 - sign(Y) * Y0) / std::abs(Y));
            }
        s = std::clamp(s, 0.0, 1.0);
    }
    // One factor for both sides keeps the crop's proportions. In the example above w becomes 0.2
    // and x 0.8, ending at the frame's right edge.
    Rect r;
    r.w = crop.w * s;
    r.h = crop.h * s;
    r.x = cx / a + 0.5 - r.w / 2;
    r.y = cy + 0.5 - r.h / 2;
    return r;
}

} // namespace morv
