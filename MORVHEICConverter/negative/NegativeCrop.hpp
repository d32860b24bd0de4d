#pragma once
// A detected frame crop: the fraction of the image cut away at each edge.
namespace morv {

struct Image;

// What a frame without a detected frame crop loses on every side, in the render and wherever its dust
// marks are placed.
inline constexpr double kDefaultFrameMargin = 0.055;

struct NegativeCrop {
    double left = 0, right = 0, top = 0, bottom = 0;

    static constexpr NegativeCrop defaultInset() {
        return {kDefaultFrameMargin, kDefaultFrameMargin, kDefaultFrameMargin, kDefaultFrameMargin};
    }

    // Crops the image's extent; at least 0.1 % of each side is kept. The result keeps its position.
    Image apply(const Image& image) const;
    // The middle of the image without the default margin on any side (exactly 1 − 2 × margin of each side).
    static Image applyDefaultInset(const Image& image);

    bool operator==(const NegativeCrop&) const = default;
};

} // namespace morv
