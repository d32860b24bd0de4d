/*
 * Heals dust marks in an image and picks a clone source for a mark. Marks arrive as fractions of
 * the picture and become pixel strokes; a pixel's distance to the stroke decides how much it
 * changes. Healing reads a patch around each stroke into a buffer, blends it with a flat fill or a
 * displaced copy, and writes it back before the next mark is read. Source selection tries a fixed
 * list of displacements on a reduced picture and returns the best as a fraction, which healing
 * scales up again. Both paths share the box and sampling helpers.
 */
#include "negative/NegativeDust.hpp"

#include "negative/DustCanvas.hpp"
#include "negative/ImageSizing.hpp"
#include "negative/NegativeDustMark.hpp"
#include "negative/NegativeCrop.hpp"
#include "negative/NegativeGeometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace morv {
namespace NegativeDust {

BoxD strokeBounds(const std::vector<PointD>& points, double radius, double factor) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    BoxD b{inf, inf, -inf, -inf};
    for (const auto& p : points) {
        b.x0 = std::min(b.x0, p.x);
        b.y0 = std::min(b.y0, p.y);
        b.x1 = std::max(b.x1, p.x);
        b.y1 = std::max(b.y1, p.y);
    }
    // Returned before padding, so the infinities stay recognisable: healBitmap's finiteness test
    // fails on them.
    if (points.empty()) return b;
    const double pad = radius * factor;
    return {b.x0 - pad, b.y0 - pad, b.x1 + pad, b.y1 + pad};
}

namespace {

// Floors the low corner, ceils the high corner, clamps to the image. Callers pass finite boxes.
BoxI roundedBox(const BoxD& b, int width, int height) {
    // The bounds are inclusive: an x range of 3.2 to 7.6 becomes pixels 3 to 8. A box left of the
    // image ends with x1 = -1 below x0 = 0, and one to the right with x0 = width above x1 = width
    // - 1, so both count as empty.
    BoxI out;
    out.x0 = int(std::max(std::floor(b.x0), 0.0));
    out.y0 = int(std::max(std::floor(b.y0), 0.0));
    out.x1 = int(std::min(std::ceil(b.x1), double(width - 1)));
    out.y1 = int(std::min(std::ceil(b.y1), double(height - 1)));
    out.x0 = std::min(out.x0, width);  // a box wholly beyond the image stays empty
    out.y0 = std::min(out.y0, height);
    out.x1 = std::max(out.x1, -1);
    out.y1 = std::max(out.y1, -1);
    return out;
}

// Blend weight of a pixel at distance d from the stroke: 1 inside 0.7 r, smooth to 0 at r.
double healWeight(double d, double r) {
    // With r = 10 the fade runs from 7 to 10: d = 8.5 gives t = 0.5 and a weight of 0.5. The cubic
    // is flat at both ends, so the patch shows no visible rim.
    double t = (d - 0.7 * r) / (r - 0.7 * r);
    t = t > 0 ? std::min(t, 1.0) : 0.0;  // NaN → 0
    return 1 - (3 - 2 * t) * t * t;
}

// Moves a stroke from image coordinates into those of a buffer cut out of the image.
std::vector<PointD> shifted(const std::vector<PointD>& pts, double dx, double dy) {
    std::vector<PointD> out;
    out.reserve(pts.size());
    for (const auto& p : pts) out.push_back({p.x + dx, p.y + dy});
    return out;
}

// Multiplying by unit undoes the scaling of readRgb, and saturate_cast clips to the range of
// integer types. At most three channels are written, so a fourth keeps its stored value.
template <class T>
void writeRow(cv::Mat& dst, int y, int x0, const std::vector<Vec3>& row, double unit) {
    T* d = dst.ptr<T>(y) + std::size_t(x0) * dst.channels();
    const int ch = dst.channels();
    for (std::size_t i = 0; i < row.size(); ++i)
        for (int c = 0; c < std::min(ch, 3); ++c) d[i * ch + c] = cv::saturate_cast<T>(row[i][c] * unit);
}

void writePatchRow(cv::Mat& dst, int y, int x0, const std::vector<Vec3>& row) {
    const double unit = Image::unitValue(dst.depth());
    switch (dst.depth()) {
    case CV_8U: writeRow<std::uint8_t>(dst, y, x0, row, unit); break;
    case CV_16U: writeRow<std::uint16_t>(dst, y, x0, row, unit); break;
    case CV_32F: writeRow<float>(dst, y, x0, row, unit); break;
    default: writeRow<double>(dst, y, x0, row, unit); break;
    }
}

} // namespace

BoxI pixelBox(int width, int height, const std::vector<PointD>& points, double radius, double factor) {
    // The default box has x1 = -1 below x0 = 0 and therefore counts as empty.
    if (points.empty() || width < 1 || height < 1) return {};
    return roundedBox(strokeBounds(points, radius, factor), width, height);
}

// Points and pixels must share one coordinate system; healBitmap passes the stroke shifted into
// its buffer. Near an edge only the part of the ring inside the buffer counts. The inner mean is
// used when no ring pixel exists, for instance when the stroke covers the whole picture.
Vec3 ringAverage(const RgbPixels& pixels, const std::vector<PointD>& points, double radius) {
    const BoxI box = pixelBox(pixels.width, pixels.height, points, radius, 1.5);
    if (box.empty()) return {0, 0, 0};
    Vec3 ring{0, 0, 0}, inner{0, 0, 0};
    std::int64_t nRing = 0, nInner = 0;
    for (int y = box.y0; y <= box.y1; ++y)
        for (int x = box.x0; x <= box.x1; ++x) {
            const double d = pointStrokeDistance({x + 0.5, y + 0.5}, points);
            const Vec3& c = pixels.at(x, y);
            if (d >= radius && d < 1.5 * radius) {
                for (int k = 0; k < 3; ++k) ring[k] += c[k];
                ++nRing;
            } else if (d < radius) {
                for (int k = 0; k < 3; ++k) inner[k] += c[k];
                ++nInner;
            }
        }
    if (nRing > 0) return {ring[0] / nRing, ring[1] / nRing, ring[2] / nRing};
    if (nInner > 0) return {inner[0] / nInner, inner[1] / nInner, inner[2] / nInner};
    return {0, 0, 0};
}

Vec3 bilinearSample(const RgbPixels& pixels, double x, double y) {
    if (pixels.width < 1 || pixels.height < 1) return {0, 0, 0};
    // Written as v > 0 so that NaN falls to 0 and never reaches the integer conversion below.
    const auto clampTo = [](double v, int n) { return v > 0 ? std::min(v, double(n - 1)) : 0.0; };
    // The half step turns a position into an index: x = 3.5 is the centre of pixel 3 and returns
    // it unmixed, while x = 4.0 gives 3.5, an equal mix of pixels 3 and 4.
    const double fx = clampTo(x - 0.5, pixels.width), fy = clampTo(y - 0.5, pixels.height);
    const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    const int x1 = std::min(x0 + 1, pixels.width - 1), y1 = std::min(y0 + 1, pixels.height - 1);
    const double wx = fx - x0, wy = fy - y0;
    Vec3 out;
    for (int k = 0; k < 3; ++k) {
        const double top = pixels.at(x0, y0)[k] * (1 - wx) + pixels.at(x1, y0)[k] * wx;
        const double bottom = pixels.at(x0, y1)[k] * (1 - wx) + pixels.at(x1, y1)[k] * wx;
        out[k] = top * (1 - wy) + bottom * wy;
    }
    return out;
}

// The result is indexed from 0, so callers subtract the corner of rect from image coordinates. A
// non-empty rect must lie inside the image, because OpenCV rejects a region that reaches beyond
// it.
RgbPixels readRgb(const cv::Mat& pixels, const BoxI& rect) {
    RgbPixels out;
    if (rect.empty()) return out;
    out.width = rect.x1 - rect.x0 + 1;
    out.height = rect.y1 - rect.y0 + 1;
    cv::Mat region;
    pixels(cv::Rect(rect.x0, rect.y0, out.width, out.height)).convertTo(region, CV_64F, 1.0 / Image::unitValue(pixels.depth()));
    out.rgb.resize(std::size_t(out.width) * std::size_t(out.height));
    const int ch = region.channels();
    for (int y = 0; y < out.height; ++y) {
        const double* s = region.ptr<double>(y);
        for (int x = 0; x < out.width; ++x) {
            Vec3& v = out.rgb[std::size_t(y) * std::size_t(out.width) + std::size_t(x)];
            // Capping the channel index repeats the single channel of a grey image into all three
            // components.
            for (int k = 0; k < 3; ++k) v[k] = s[std::size_t(x) * ch + std::min(k, ch - 1)];
        }
    }
    return out;
}

HealResult healBitmap(const Image& image, const std::vector<NegativeDustMark>& marks, bool overwrite) {
    if (marks.empty()) return {image, 0};
    const int w = image.pixelWidth(), h = image.pixelHeight();
    if (w < 1 || h < 1) return {image, std::int64_t(marks.size())};
    const double s = std::min(w, h);

    cv::Mat working;  // copied on the first patch (unless it may be overwritten), so the input's pixels are never written
    std::int64_t failed = 0;
    for (const NegativeDustMark& mark : marks) {
        if (!mark.isPlaceable()) {
            ++failed;
            continue;
        }
        const NegativeDust::PixelMark pm = mark.pixelMark(w, h);
        const double r = pm.r;
        if (!(r > 0)) continue;
        // Radius and factor 0 give the bare stroke extent, from which the write and read boxes are
        // widened separately.
        const BoxD bounds = strokeBounds(pm.pts, 0, 0);
        if (!std::isfinite(bounds.x0 - r) || !std::isfinite(bounds.x1 + r) || !std::isfinite(bounds.y0 - r) ||
            !std::isfinite(bounds.y1 + r)) {
            ++failed;
            continue;
        }
        // Only pixels within r of the stroke can change, so this box limits the writing.
        const BoxI write = roundedBox({bounds.x0 - r, bounds.y0 - r, bounds.x1 + r, bounds.y1 + r}, w, h);
        if (write.empty()) continue;

        // The ring average needs 1.5 r around the stroke. A clone also needs the displaced write
        // box, plus one pixel for bilinear neighbours. With the stroke at x = 100, r = 10 and an
        // offset of 30 pixels, writing covers 90 to 110 and reading 85 to 141. The read box
        // contains the write box, which the buffer indexing below relies on.
        BoxD readD{bounds.x0 - 1.5 * r, bounds.y0 - 1.5 * r, bounds.x1 + 1.5 * r, bounds.y1 + 1.5 * r};
        const double ox = mark.offset ? mark.offset->x * s : 0, oy = mark.offset ? mark.offset->y * s : 0;
        if (mark.offset) {
            readD.x0 = std::min(readD.x0, bounds.x0 - r + ox - 1);
            readD.y0 = std::min(readD.y0, bounds.y0 - r + oy - 1);
            readD.x1 = std::max(readD.x1, bounds.x1 + r + ox + 1);
            readD.y1 = std::max(readD.y1, bounds.y1 + r + oy + 1);
        }
        const BoxI read = roundedBox(readD, w, h);
        if (read.empty()) {
            ++failed;
            continue;
        }
        const cv::Mat& current = working.empty() ? image.pixels : working;
        // The buffer is a separate copy, so a clone source overlapping its own target still
        // supplies the colours from before this mark, whatever rows have been written already.
        const RgbPixels buffer = readRgb(current, read);
        const auto local = shifted(pm.pts, -read.x0, -read.y0);
        const Vec3 fill = mark.offset ? Vec3{} : ringAverage(buffer, local, r);

        // With overwrite set, this Mat shares the input's pixel memory instead of copying it.
        // Later marks then read from working and see the earlier repairs.
        if (working.empty()) working = overwrite ? image.pixels : image.pixels.clone();
        std::vector<Vec3> row(std::size_t(write.x1 - write.x0 + 1));
        for (int y = write.y0; y <= write.y1; ++y) {
            for (int x = write.x0; x <= write.x1; ++x) {
                const Vec3& S = buffer.at(x - read.x0, y - read.y0);
                const double a = healWeight(pointStrokeDistance({x + 0.5, y + 0.5}, pm.pts), r);
                Vec3& out = row[std::size_t(x - write.x0)];
                // The row is written as a whole, so pixels out of reach, such as the corners of
                // the box, must carry their own colour.
                if (a <= 0) {
                    out = S;
                    continue;
                }
                // The pixel centre is moved into buffer coordinates and then displaced. A source
                // beyond the image edge takes the nearest edge colour through the clamp in
                // bilinearSample.
                const Vec3 F = mark.offset ? bilinearSample(buffer, (x - read.x0) + 0.5 + ox, (y - read.y0) + 0.5 + oy) : fill;
                for (int k = 0; k < 3; ++k) out[k] = S[k] * (1 - a) + F[k] * a;
            }
            writePatchRow(working, y, write.x0, row);
        }
    }
    // No mark led to a patch, so the input image is handed back as it is.
    if (working.empty()) return {image, failed};
    return {Image(working, image.extent), failed};
}

// Geometry comes first and the cut second. The view is built from the same settings as the
// picture; heal maps marks through it, so a change to one without the other would put repairs
// beside their specks.
Canvas frameCanvas(const Image& source, const NegativeGeometry& geometry, const std::optional<NegativeCrop>& frameCrop,
                   bool keepFilmEdge) {
    Canvas c{geometry.apply(source), NegativeViewGeometry::forFrame(geometry, frameCrop, keepFilmEdge)};
    if (keepFilmEdge) return c;
    // The same cut the insets of the view describe.
    c.image = frameCrop ? frameCrop->apply(c.image) : NegativeCrop::applyDefaultInset(c.image);
    return c;
}

HealResult heal(const Canvas& canvas, const std::vector<NegativeDustMark>& marks, bool overwrite) {
    if (marks.empty()) return {canvas.image, 0};
    const auto [w, h] = std::pair{canvas.image.pixelWidth(), canvas.image.pixelHeight()};
    std::vector<NegativeDustMark> mapped;
    mapped.reserve(marks.size());
    for (const auto& m : marks) mapped.push_back(canvas.view.mapMarkToView(m, w, h));
    return healBitmap(canvas.image, mapped, overwrite);
}

} // namespace NegativeDust

// The order matters, because bestCloneOffset keeps the earlier of two equal costs.
std::vector<PointD> cloneCandidateOffsets(double r, const std::vector<PointD>& points) {
    std::vector<PointD> out;
    // A stroke whose ends differ gets offsets at right angles to the line joining them, since
    // moving along it could land on the same scratch. Differing ends also keep len above zero. For
    // (0, 0) to (10, 0) with r = 2 the first two offsets are (0, 4) and (0, -4).
    if (points.size() >= 2 && !(points.back() == points.front())) {
        const double vx = points.back().x - points.front().x, vy = points.back().y - points.front().y;
        const double len = std::hypot(vx, vy);
        const PointD u{-vy / len, vx / len};
        for (double m : {2.0, 2.5, 3.0, 3.5, 4.0}) {
            out.push_back({m * r * u.x, m * r * u.y});
            out.push_back({-m * r * u.x, -m * r * u.y});
        }
        return out;
    }
    // A single point, or a stroke ending where it began, has no usable direction, so it gets 16
    // steps of 22.5 degrees per circle. With r = 4 the first offset is (10, 0), and the second
    // circle has radius 14.
    for (double dist : {2.5, 3.5})
        for (int k = 0; k < 16; ++k) {
            const double theta = k * 2 * std::numbers::pi / 16;
            out.push_back({dist * r * std::cos(theta), dist * r * std::sin(theta)});
        }
    return out;
}

CloneOffsetChoice bestCloneOffset(const NegativeDust::RgbPixels& pixels, const NegativeDustMark& mark,
                                  const std::vector<NegativeDustMark>& others) {
    using namespace NegativeDust;
    const int w = pixels.width, h = pixels.height;
    const double s = std::min(w, h);
    if (!mark.isPlaceable() || w < 1 || h < 1) return {};
    const PixelMark pm = mark.pixelMark(w, h);
    const double r = pm.r;
    if (!(r > 0)) return {};
    std::vector<PixelMark> otherPx;
    for (const auto& o : others)
        if (o.isPlaceable()) otherPx.push_back(o.pixelMark(w, h));

    // Left unrounded and unclamped, so the test below can tell whether the displaced ring still
    // fits inside the image.
    const BoxD B = strokeBounds(pm.pts, r, 1.5);
    std::vector<std::pair<int, int>> ring;
    const BoxI box = pixelBox(w, h, pm.pts, r, 1.5);
    for (int y = box.y0; y <= box.y1; ++y)
        for (int x = box.x0; x <= box.x1; ++x) {
            const double d = pointStrokeDistance({x + 0.5, y + 0.5}, pm.pts);
            if (d >= r && d < 1.5 * r) ring.emplace_back(x, y);
        }
    // Without ring pixels there is nothing to compare, and the mean below would divide by zero.
    if (ring.empty()) return {};

    CloneOffsetChoice best;
    double bestCost = std::numeric_limits<double>::infinity();
    const auto candidates = cloneCandidateOffsets(r, pm.pts);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto [dx, dy] = candidates[i];
        if (!(B.x0 + dx >= 0 && B.y0 + dy >= 0 && B.x1 + dx <= w && B.y1 + dy <= h)) continue;
        std::vector<PointD> moved;
        for (const auto& p : pm.pts) moved.push_back({p.x + dx, p.y + dy});
        // A displaced stroke closer to another mark than the two radii together would copy that
        // mark's dust into the repair.
        const bool touches = std::any_of(otherPx.begin(), otherPx.end(), [&](const PixelMark& o) {
            return polylineDistance(moved, o.pts) < r + o.r;
        });
        if (touches) continue;
        double sum = 0;
        for (const auto& [x, y] : ring) {
            const Vec3& a = pixels.at(x, y);
            const Vec3 b = bilinearSample(pixels, x + 0.5 + dx, y + 0.5 + dy);
            for (int k = 0; k < 3; ++k) sum += (a[k] - b[k]) * (a[k] - b[k]);
        }
        // Mean squared difference per ring pixel, summed over three channels: a difference of 0.1
        // in each channel costs 0.03. A low cost means the copied patch will join its new
        // surroundings well.
        const double cost = sum / double(ring.size());
        if (cost < bestCost) {
            bestCost = cost;
            // Dividing by the shorter side mirrors the multiplication in healBitmap. The index
            // counts rejected candidates too.
            best = {PointD{dx / s, dy / s}, int(i), cost};
        }
    }
    return best;
}

// Works on a reduced copy for speed; mark and offset are fractions, so the choice carries over to
// the full size. All marks are mapped to the view before the search, and the result is mapped back
// with the same w and h.
std::optional<NegativeDustMark> autoCloneSource(const NegativeDustMark& mark, const std::vector<NegativeDustMark>& others,
                                                const NegativeDust::Canvas& canvas) {
    const Image& image = canvas.image;
    const NegativeViewGeometry& view = canvas.view;
    const double longSide = std::max(image.extent.width, image.extent.height);
    if (!(longSide > 0) || image.pixels.empty()) return std::nullopt;
    const Image work = lanczosDownscale(image);
    const int w = work.pixelWidth(), h = work.pixelHeight();
    if (w < 1 || h < 1) return std::nullopt;
    const NegativeDust::RgbPixels pixels = NegativeDust::readRgb(work.pixels, {0, 0, w - 1, h - 1});
    NegativeDustMark mapped = view.mapMarkToView(mark, w, h);
    std::vector<NegativeDustMark> mappedOthers;
    for (const auto& o : others) mappedOthers.push_back(view.mapMarkToView(o, w, h));
    // Replaces any offset the mark already had, also with none when no candidate qualifies.
    mapped.offset = bestCloneOffset(pixels, mapped, mappedOthers).offset;
    return view.mapMarkFromView(mapped, w, h);
}

} // namespace morv
