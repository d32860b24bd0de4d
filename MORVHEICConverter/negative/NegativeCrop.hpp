#pragma once
// A detected frame crop: the fraction of the image cut away at each edge.
namespace morv {

struct NegativeCrop {
    double left = 0, right = 0, top = 0, bottom = 0;

    bool operator==(const NegativeCrop&) const = default;
};

} // namespace morv
