/*
 * Resamples a source image through an affine map using fixed-point positions. A position is a row
 * term, computed by rowX and rowY, plus a column term tabulated in the constructor; sourceRect and
 * run add the same two, so the rectangle reported covers what run reads. A caller gets the matrix
 * from outputToSourcePixels, builds the object, asks sourceRect which pixels a tile needs, then
 * passes those pixels and their origin to run. Neither call changes the object.
 */
#include "platform/ClampedWarp.hpp"

#include <algorithm>
#include <array>
#include <climits>

namespace morv {

namespace {

constexpr int subBits = 5, subSteps = 1 << subBits, abBits = 10, abScale = 1 << abBits;
// Half of a 1/32 step (1024 / 32 / 2 = 16), so that the later shift rounds to the nearest step
// instead of down. Position 2.49 becomes 2550, plus 16 is 2566, shifted by 5 is 80: pixel 2,
// fraction 16/32.
constexpr int roundDelta = abScale / subSteps / 2;

// Indexed by vertical fraction times 32 plus horizontal fraction; the weights run top left, top
// right, bottom left, bottom right and sum to 1. Fractions 8 down and 16 across give 0.375, 0.375,
// 0.125, 0.125.
const std::vector<std::array<float, 4>>& bilinearWeights() {
    static const std::vector<std::array<float, 4>> weights = [] {
        std::vector<std::array<float, 4>> w(subSteps * subSteps);
        for (int i = 0; i < subSteps; ++i)
            for (int j = 0; j < subSteps; ++j) {
                const float ay = float(i) * (1.0f / subSteps), ax = float(j) * (1.0f / subSteps);
                w[std::size_t(i * subSteps + j)] = {(1 - ay) * (1 - ax), (1 - ay) * ax, ay * (1 - ax), ay * ax};
            }
        return w;
    }();
    return weights;
}

} // namespace

cv::Matx23d outputToSourcePixels(const Image& source, const Affine& transform, const RectD& outputExtent,
                                 cv::Size outputPixels) {
    const double osx = outputExtent.width / outputPixels.width, osy = outputExtent.height / outputPixels.height;
    // Extents have y going up while pixel rows go down, hence the negative step from maxY. The
    // half steps aim at pixel centres: 50 pixels over a width of 100 from 0 put pixel 0 at x = 1.
    const Affine outPixelToExtent{osx, 0, 0, -osy, outputExtent.x + 0.5 * osx, outputExtent.maxY() - 0.5 * osy};
    const RectD& e = source.extent;
    const Affine extentToSourcePixel{1 / source.scaleX(), 0, 0, -1 / source.scaleY(), -e.x / source.scaleX() - 0.5,
                                     e.maxY() / source.scaleY() - 0.5};
    // Runs backwards from output to source, which is why the transform is inverted.
    const Affine m = outPixelToExtent.then(transform.inverted()).then(extentToSourcePixel);
    // Matx is filled row by row, so the x coefficients come first, then those of y.
    return {m.a, m.c, m.tx, m.b, m.d, m.ty};
}

ClampedWarp::ClampedWarp(const cv::Matx23d& m, cv::Size sourceSize, int outputCols)
    : m_(m), source_(sourceSize), adelta_(std::size_t(std::max(outputCols, 0))), bdelta_(adelta_.size()) {
    for (int x = 0; x < outputCols; ++x) {
        // Rounded apart from the row term; rounding the full sum once could land on a different
        // 1/32 step.
        adelta_[std::size_t(x)] = cvRound(m(0, 0) * x * abScale);
        bdelta_[std::size_t(x)] = cvRound(m(1, 0) * x * abScale);
    }
}

int ClampedWarp::rowX(int y) const { return cvRound((m_(0, 1) * y + m_(0, 2)) * abScale) + roundDelta; }
int ClampedWarp::rowY(int y) const { return cvRound((m_(1, 1) * y + m_(1, 2)) * abScale) + roundDelta; }

cv::Rect ClampedWarp::sourceRect(const cv::Rect& r) const {
    // Each sample position is a rounded row term plus a rounded column term, each monotonic, so the extremes
    // lie at the rectangle's corners.
    int sx0 = INT_MAX, sx1 = INT_MIN, sy0 = INT_MAX, sy1 = INT_MIN;
    // The rectangle must not be empty, and its columns must lie within the output width given to
    // the constructor, as they index the tables.
    for (int y : {r.y, r.y + r.height - 1})
        for (int x : {r.x, r.x + r.width - 1}) {
            const int X = (rowX(y) + adelta_[std::size_t(x)]) >> (abBits - subBits);
            const int Y = (rowY(y) + bdelta_[std::size_t(x)]) >> (abBits - subBits);
            const int sx = std::clamp(X >> subBits, -32768, 32767), sy = std::clamp(Y >> subBits, -32768, 32767);
            sx0 = std::min(sx0, sx);
            // The right and lower neighbours are read even when their weight is zero.
            sx1 = std::max(sx1, sx + 1);
            sy0 = std::min(sy0, sy);
            sy1 = std::max(sy1, sy + 1);
        }
    const int lastX = source_.width - 1, lastY = source_.height - 1;
    // A rectangle wholly outside still gets the nearest edge pixels: columns -3 to -2 both clamp
    // to 0, giving a width of 1.
    sx0 = std::clamp(sx0, 0, lastX);
    sx1 = std::clamp(sx1, 0, lastX);
    sy0 = std::clamp(sy0, 0, lastY);
    sy1 = std::clamp(sy1, 0, lastY);
    return {sx0, sy0, sx1 - sx0 + 1, sy1 - sy0 + 1};
}

void ClampedWarp::run(const cv::Mat& src, cv::Point srcOrigin, const cv::Rect& r, cv::Mat& dst) const {
    // Four floats at float alignment (pixels of a Mat are only 4-byte aligned).
    using V4 = float __attribute__((vector_size(16), aligned(4)));
    // Locals, so that the stores below cannot make the compiler reload them for every pixel. The clamped
    // source positions are moved to the buffer's origin.
    const uchar* const base = src.data;
    const std::size_t step = src.step;
    const std::array<float, 4>* const w = bilinearWeights().data();
    const int* const ad = adelta_.data();
    const int* const bd = bdelta_.data();
    const int lastX = source_.width - 1, lastY = source_.height - 1;
    const int ox = srcOrigin.x, oy = srcOrigin.y;
    for (int y = r.y; y < r.y + r.height; ++y) {
        const int x0 = rowX(y), y0 = rowY(y);
        auto* d = reinterpret_cast<V4*>(dst.ptr<float>(y));
        // A row whose samples all lie inside the source (positions are monotonic along it, so its ends
        // tell) needs none of the clamps below, and gives the same values without them.
        const int xa = r.x, xb = r.x + r.width - 1;
        const int sxa = (x0 + ad[xa]) >> abBits, sxb = (x0 + ad[xb]) >> abBits;
        const int sya = (y0 + bd[xa]) >> abBits, syb = (y0 + bd[xb]) >> abBits;
        // Strictly below the last index, because the neighbour one further on is read too.
        if (std::min(sxa, sxb) >= 0 && std::max(sxa, sxb) < lastX && std::min(sya, syb) >= 0 && std::max(sya, syb) < lastY) {
            for (int x = xa; x <= xb; ++x) {
                const int X = (x0 + ad[x]) >> (abBits - subBits);
                const int Y = (y0 + bd[x]) >> (abBits - subBits);
                const std::array<float, 4>& k = w[(Y & (subSteps - 1)) * subSteps + (X & (subSteps - 1))];
                const auto* r0 = reinterpret_cast<const float*>(base + std::ptrdiff_t((Y >> subBits) - oy) * std::ptrdiff_t(step)) +
                                 4 * ((X >> subBits) - ox);
                const auto* r1 = reinterpret_cast<const float*>(reinterpret_cast<const uchar*>(r0) + step);
                const V4 v0 = *reinterpret_cast<const V4*>(r0), v1 = *reinterpret_cast<const V4*>(r0 + 4);
                const V4 v2 = *reinterpret_cast<const V4*>(r1), v3 = *reinterpret_cast<const V4*>(r1 + 4);
                d[x] = v0 * k[0] + v1 * k[1] + v2 * k[2] + v3 * k[3];
            }
            continue;
        }
        for (int x = r.x; x < r.x + r.width; ++x) {
            const int X = (x0 + ad[x]) >> (abBits - subBits);
            const int Y = (y0 + bd[x]) >> (abBits - subBits);
            const int sx = std::clamp(X >> subBits, -32768, 32767), sy = std::clamp(Y >> subBits, -32768, 32767);
            // The mask also holds for negative positions, since the shift rounds down: X = -8
            // gives pixel -1 and fraction 24/32, which is -0.25.
            const std::array<float, 4>& k = w[(Y & (subSteps - 1)) * subSteps + (X & (subSteps - 1))];
            // Clamped in whole-source coordinates first, then moved to the buffer; clamping to the
            // buffer's own edges would repeat pixels at tile borders.
            const auto* r0 = reinterpret_cast<const float*>(base + std::size_t(std::clamp(sy, 0, lastY) - oy) * step);
            const auto* r1 = reinterpret_cast<const float*>(base + std::size_t(std::clamp(sy + 1, 0, lastY) - oy) * step);
            // Each neighbour is clamped on its own, so past the edge both name the same pixel:
            // with lastX 99, sx = 99 blends column 99 with itself.
            const int c0 = 4 * (std::clamp(sx, 0, lastX) - ox), c1 = 4 * (std::clamp(sx + 1, 0, lastX) - ox);
            const V4 v0 = *reinterpret_cast<const V4*>(r0 + c0), v1 = *reinterpret_cast<const V4*>(r0 + c1);
            const V4 v2 = *reinterpret_cast<const V4*>(r1 + c0), v3 = *reinterpret_cast<const V4*>(r1 + c1);
            d[x] = v0 * k[0] + v1 * k[1] + v2 * k[2] + v3 * k[3];
        }
    }
}

} // namespace morv
