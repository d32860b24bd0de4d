#pragma once
// The one image type: pixels held top-down (row 0 is the top row) plus an extent in the lower-left,
// y-up coordinate space the geometry works in. The pixels cover the extent uniformly; the extent may be
// offset or fractional after a crop. All conversions between the two spaces go through this header.
#include <opencv2/core.hpp>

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

} // namespace morv
