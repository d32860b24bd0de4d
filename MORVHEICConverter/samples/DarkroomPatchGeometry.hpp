#pragma once
// Pixel rectangles of sample patches: the square around a healed dust mark, the clearance a clean patch keeps
// from every stroke, face rectangles in pixels, and the placement of clean patches. Pure; any thread.
#include "platform/Image.hpp"

#include <functional>
#include <optional>
#include <vector>

namespace morv {

struct NegativeDustMark;

namespace DarkroomPatchGeometry {

struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;  // from the image's top-left corner
    bool operator==(const PixelRect&) const = default;
};

struct MarkPatch {
    PixelRect rect;
    std::vector<PointD> points;  // the stroke relative to the patch: 0 … 1 across it
    double radiusFrac = 0;
    bool operator==(const MarkPatch&) const = default;
};

struct StrokeClearance {
    std::vector<PointD> points;  // pixels, neighbours at most max(1, r) apart
    double clearance = 0;        // 2r + 4 pixels
};

// Normalised points (top-left origin), radius a fraction of the shorter side.
std::optional<MarkPatch> markPatch(const std::vector<PointD>& points, double radius, int width, int height);
StrokeClearance strokeClearance(const std::vector<PointD>& points, double radius, int width, int height, double scale);
// A normalised face rectangle (top-left origin), padded by a quarter of its size on every side.
PixelRect pixelRect(const RectD& normalised, int width, int height);

// Up to `count` squares of `size` pixels, away from the faces (normalised, top-left origin) and from every
// stroke's clearance, found in at most `attempts` random draws. `random(n)` gives a uniform integer in 0 … n.
std::vector<PixelRect> cleanPatchRects(int width, int height, const std::vector<NegativeDustMark>& marks, const std::vector<RectD>& faces,
                                       int count, int size, int attempts, const std::function<int(int)>& random = {});

} // namespace DarkroomPatchGeometry
} // namespace morv
