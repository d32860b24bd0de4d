#pragma once
// A three-channel value: red, green, blue as doubles. Equality is exact per component (NaN never equal).
#include <array>

namespace morv {

using Vec3 = std::array<double, 3>;

} // namespace morv
