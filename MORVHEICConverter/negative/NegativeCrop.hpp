#pragma once
// A detected frame crop: the fraction of the image cut away at each edge.
namespace morv {

struct Image;

struct NegativeCrop {
    double left = 0, right = 0, top = 0, bottom = 0;

    // Crops the image's extent; at least 0.1 % of each side is kept. The result keeps its position.
    Image apply(const Image& image) const;

    bool operator==(const NegativeCrop&) const = default;
};

} // namespace morv
