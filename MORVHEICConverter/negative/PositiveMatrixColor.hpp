#pragma once
// The positive matrix of a profile applied to one colour, as the develop chain's matrix step would.
#include "negative/Vec3.hpp"

#include <vector>

namespace morv {

// The sRGB-encoded colour (clamped to 0…1) through a row-major 3 × 3 matrix in linear light, its chroma
// pulled softly towards luminance so the result stays inside 0…1. A matrix that does not hold exactly nine
// numbers returns the colour unchanged.
Vec3 positiveMatrixColor(const Vec3& color, const std::vector<double>& matrix);

} // namespace morv
