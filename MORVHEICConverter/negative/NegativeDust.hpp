#pragma once
// Dust tools of the frame pipeline: healing marks into an image, and choosing a clone source for a mark.
// Pixel coordinates here have their origin at the image's top-left corner, y downwards; pixel (x, y) has
// its centre at (x + 0.5, y + 0.5).
#include "negative/Vec3.hpp"
#include "platform/Image.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace morv {

struct NegativeDustMark;

namespace NegativeDust {

struct Canvas;

struct PixelMark {
    std::vector<PointD> pts;  // stroke in pixels
    double r = 0;             // radius in pixels

    bool operator==(const PixelMark&) const = default;
};

// RGB triples of a pixel region, row order, top row first, in the 0…1 scale of the image.
struct RgbPixels {
    int width = 0, height = 0;
    std::vector<Vec3> rgb;

    const Vec3& at(int x, int y) const { return rgb[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

struct BoxD {
    double x0, y0, x1, y1;
};
struct BoxI {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // inclusive
    bool empty() const { return x1 < x0 || y1 < y0; }
};

// Bounding box of pixel points widened by radius × factor; the empty box (+∞ … −∞) for no points.
BoxD strokeBounds(const std::vector<PointD>& points, double radius, double factor);
// The same in whole pixels, clamped to a width × height image (inclusive bounds).
BoxI pixelBox(int width, int height, const std::vector<PointD>& points, double radius, double factor);
// Mean of the ring r ≤ d < 1.5 r around the stroke, else of the pixels inside r, else black.
Vec3 ringAverage(const RgbPixels& pixels, const std::vector<PointD>& points, double radius);
// Bilinear colour at a continuous position (pixel centres at half steps), edges clamped.
Vec3 bilinearSample(const RgbPixels& pixels, double x, double y);
// The pixels of `rect` (inclusive pixel box) of an image as RGB in its 0…1 scale.
RgbPixels readRgb(const cv::Mat& pixels, const BoxI& rect);

struct HealResult {
    Image image;
    std::int64_t failed = 0;  // marks that could not be healed
};

// Heals the marks (fractions of this image, radius and offset fractions of its shorter side) in order, each
// seeing the repairs before it. Full replacement within 0.7 r of the stroke, fading out at r: towards the
// ring average, or towards the pixel at the offset (a clone). A mark without points, or with a value that
// is not finite, is not healed and counted as failed; one with radius ≤ 0 or outside the image is skipped.
// The result keeps the input's extent and pixel type. The input's pixels are never written, unless
// `overwrite` says the caller holds them alone and needs them no more: then the patches go into them
// instead of into a copy of the whole image (the same values either way).
HealResult healBitmap(const Image& image, const std::vector<NegativeDustMark>& marks, bool overwrite = false);

// The pipeline's heal stage: the frame's stored marks mapped onto the canvas and healed.
HealResult heal(const Canvas& canvas, const std::vector<NegativeDustMark>& marks, bool overwrite = false);

} // namespace NegativeDust

// --- Automatic clone source. ---

struct CloneOffsetChoice {
    std::optional<PointD> offset;  // fractions of the shorter side
    int index = -1;                // position in the candidate list, −1 for none
    double cost = 0;
};

// The candidate offsets in trial order: across a line (10), or on two circles around a spot (32).
std::vector<PointD> cloneCandidateOffsets(double radius, const std::vector<PointD>& points);
// The candidate whose moved ring best matches the mark's own ring; marks in fractions of the w × h image.
CloneOffsetChoice bestCloneOffset(const NegativeDust::RgbPixels& pixels, const NegativeDustMark& mark,
                                  const std::vector<NegativeDustMark>& others);
// The mark with a clone source chosen on the frame's canvas, measured at most 1024 pixels on the long side;
// no offset when no candidate qualifies; nothing when the canvas has no pixels.
std::optional<NegativeDustMark> autoCloneSource(const NegativeDustMark& mark, const std::vector<NegativeDustMark>& others,
                                                const NegativeDust::Canvas& canvas);

} // namespace morv
