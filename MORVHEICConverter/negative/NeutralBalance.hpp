#pragma once
// The per-channel gamma correction that brings a colour negative's near-grey mid-tones onto one level.
#include "negative/Vec3.hpp"

#include <vector>

namespace morv {

// Samples are scan colours (0…1); lo and hi the dense and base ends. Up to three iterations on the least
// saturated 30 % of the near-neutral mid-tones, three quarters of the correction returned (each channel in
// 0.875…1.15); (1, 1, 1) when fewer than 50 such samples exist.
Vec3 neutralBalanceGamma(const std::vector<Vec3>& samples, const Vec3& lo, const Vec3& hi);

} // namespace morv
