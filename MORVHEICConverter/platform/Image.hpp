#pragma once
// The one image type: pixels held top-down (row 0 is the top row) plus an extent in the lower-left,
// y-up coordinate space the geometry works in. The pixels cover the extent uniformly; the extent may be
// offset or fractional after a crop. All conversions between the two spaces go through this header.
//
// Images are values built by the operations below; pixels may be shared between an image and the images
// made from it (cv::Mat reference semantics), so pixels of an image you did not create are never written.
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>

namespace morv {

struct RectD {
    double x = 0, y = 0, width = 0, height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    bool isEmpty() const { return !(width > 0) || !(height > 0); }
    bool operator==(const RectD&) const = default;

    RectD intersected(const RectD& o) const {
        const double x0 = std::max(x, o.x), y0 = std::max(y, o.y);
        const double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
        if (x1 <= x0 || y1 <= y0) return {};
        return {x0, y0, x1 - x0, y1 - y0};
    }
    // Smallest rectangle with whole-number edges that contains this one.
    RectD integral() const {
        const double x0 = std::floor(x), y0 = std::floor(y);
        return {x0, y0, std::ceil(maxX()) - x0, std::ceil(maxY()) - y0};
    }
};

struct PointD {
    double x = 0, y = 0;
    bool operator==(const PointD&) const = default;
};

// An affine map x' = a x + c y + tx, y' = b x + d y + ty in the lower-left, y-up space.
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static Affine translation(double dx, double dy) { return {1, 0, 0, 1, dx, dy}; }
    static Affine scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    // Positive angles turn counter-clockwise; quarter turns are exact.
    static Affine rotation(double radians);

    // This map followed by `next`.
    Affine then(const Affine& next) const;
    Affine inverted() const;
    PointD apply(PointD p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    // Bounding box of the mapped rectangle.
    RectD apply(const RectD& r) const;
    bool operator==(const Affine&) const = default;
};

struct Image {
    cv::Mat pixels;  // CV_32FC4 for working images; decoded sources may be CV_16UC4 or CV_8UC4
    RectD extent;

    Image() = default;
    // An image whose extent is its pixel grid at the origin.
    explicit Image(cv::Mat px) : pixels(std::move(px)), extent{0, 0, double(pixels.cols), double(pixels.rows)} {}
    Image(cv::Mat px, RectD ext) : pixels(std::move(px)), extent(ext) {}

    bool empty() const { return pixels.empty() || extent.isEmpty(); }
    int pixelWidth() const { return pixels.cols; }
    int pixelHeight() const { return pixels.rows; }

    // Size of one pixel in extent units.
    double scaleX() const { return pixels.cols > 0 ? extent.width / pixels.cols : 1.0; }
    double scaleY() const { return pixels.rows > 0 ? extent.height / pixels.rows : 1.0; }

    // Extent coordinates of a position in pixel space (column, row measured from the top-left corner;
    // the centre of pixel (c, r) is (c + 0.5, r + 0.5)).
    PointD toExtent(double column, double row) const {
        return {extent.x + column * scaleX(), extent.maxY() - row * scaleY()};
    }
    // Pixel-space position (column, row from the top-left corner) of a point in extent coordinates.
    PointD toPixel(PointD p) const {
        return {(p.x - extent.x) / scaleX(), (extent.maxY() - p.y) / scaleY()};
    }
    // Pixels whose centres lie inside a rectangle given in extent coordinates (left and bottom edges
    // inclusive), clipped to the pixel grid; a non-empty rectangle that holds no centre gives the pixel
    // nearest its middle. This is the pixel set of a crop and of the area statistics.
    cv::Rect pixelsWithin(const RectD& r) const;

    // --- Operations. Each returns a new image; none renders more than its result. ---

    // Keeps the part of the picture inside `rect`; the extent becomes rect ∩ extent, in place.
    Image cropped(const RectD& rect) const;
    // Moves the extent; pixels are shared.
    Image translated(double dx, double dy) const;
    // Top-to-bottom / left-to-right mirror image inside the picture's own extent.
    Image flippedVertically() const;
    Image mirroredHorizontally() const;
    // Turned about the coordinate origin by quarter turns, counter-clockwise for positive counts
    // (−1 is a quarter turn clockwise on screen); the extent turns with it.
    Image rotatedQuarterTurns(int counterClockwise) const;

    enum class Edges { transparent, clamp };
    // The picture moved by `transform` and rendered over `outputExtent` with `outputPixels` pixels, sampled
    // bilinearly. Outside the picture the result is transparent, or, with clamped edges, the picture's edge
    // pixels repeated without end.
    Image transformed(const Affine& transform, const RectD& outputExtent, cv::Size outputPixels, Edges edges) const;

    // Mean and per-channel maximum of the pixels within `rect`, in the 0…1 scale of the pixel type
    // (8-bit ÷ 255, 16-bit ÷ 65535, float as is); zero when no pixel lies within.
    cv::Scalar areaAverage(const RectD& rect) const;
    cv::Scalar areaMaximum(const RectD& rect) const;

    // The value that 1.0 has in this image's pixel depth (255, 65535 or 1).
    static double unitValue(int depth);

    // Pixel rows/columns covered by a rectangle given in extent coordinates, clipped to the pixel grid.
    cv::Rect pixelRect(const RectD& r) const {
        const PointD tl = toPixel({r.x, r.maxY()});
        const PointD br = toPixel({r.maxX(), r.y});
        const int c0 = std::max(0, int(std::floor(tl.x + 1e-9)));
        const int r0 = std::max(0, int(std::floor(tl.y + 1e-9)));
        const int c1 = std::min(pixels.cols, int(std::ceil(br.x - 1e-9)));
        const int r1 = std::min(pixels.rows, int(std::ceil(br.y - 1e-9)));
        if (c1 <= c0 || r1 <= r0) return {};
        return {c0, r0, c1 - c0, r1 - r0};
    }
};

// Asks the kernel to back a large, freshly allocated pixel buffer with huge pages: faulting a frame in
// 4 KiB pages costs as much as a pass over it.
void preferHugePages(const cv::Mat& m);

} // namespace morv
