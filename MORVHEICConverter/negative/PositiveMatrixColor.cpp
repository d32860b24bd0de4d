/*
 * Applies the matrix in linear light, then shrinks the colour's distance from its luminance by one
 * common factor, so the channel differences keep their proportions until the final clamp.
 */
#include "negative/PositiveMatrixColor.hpp"

#include "negative/DensityMath.hpp"
#include "platform/Rec709.hpp"

#include <algorithm>
#include <cmath>

namespace morv {

Vec3 positiveMatrixColor(const Vec3& color, const std::vector<double>& matrix) {
    if (matrix.size() != 9) return color;
    const Vec3 in{srgbDecode(color[0]), srgbDecode(color[1]), srgbDecode(color[2])};
    Vec3 out{};
    for (std::size_t r = 0; r < 3; ++r) out[r] = matrix[r * 3] * in[0] + matrix[r * 3 + 1] * in[1] + matrix[r * 3 + 2] * in[2];
    const double y = std::clamp(Rec709::luma(out[0], out[1], out[2]), 0.0, 1.0);
    Vec3 d{};
    // Becomes the largest factor by which d can grow before a channel leaves 0…1; a grey colour
    // sets no limit.
    double k = 1000000;
    bool limited = false;
    for (std::size_t c = 0; c < 3; ++c) {
        d[c] = out[c] - y;
        if (d[c] > 1e-6) {
            k = std::min(k, (1 - y) / d[c]);
            limited = true;
        } else if (d[c] < -1e-6) {
            k = std::min(k, -y / d[c]);
            limited = true;
        }
    }
    // At luminance 0 or 1 the room can be 0, and 1 / k would divide by zero.
    if (limited) k = std::max(k, 1e-6);
    // Overshoot above the knee 0.8 is mapped softly onto 0.8…1.
    const double e = 1 / k;
    double f = 1;
    if (e > 0.8) {
        const double t = (e - 0.8) / 0.2;
        // For y = 0.5 and a largest d of 0.5, e is 1, t is 1 and f is 0.9, so that channel ends at
        // 0.95 instead of 1.
        f = (0.8 + 0.2 * t / (t + 1)) / e;
    }
    Vec3 result{};
    for (std::size_t c = 0; c < 3; ++c) {
        const double v = std::clamp(y + d[c] * f, 0.0, 1.0);
        result[c] = srgbEncode(std::isnan(v) ? 0.0 : v);
    }
    return result;
}

} // namespace morv
