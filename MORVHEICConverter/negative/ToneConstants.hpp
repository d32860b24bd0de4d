#pragma once
// The fixed numbers of the develop chain's tone finish, in one place for the values that prepare a render and
// the fused pass that runs it.

namespace morv {

namespace develop {
inline constexpr double headroom = 0.95;      // the conversion's knee, and where the black level lands
inline constexpr double toe = 0.03;
inline constexpr double power = 1.2;          // of every shoulder and toe
inline constexpr double levelWeight = 0.3;    // of `black` and `white`
inline constexpr double positiveMatrixKnee = 0.8;
inline constexpr double userColorKnee = 0.95;
} // namespace develop

} // namespace morv
