/*
 * Finds dust and scratches as spots darker than their surroundings and turns them into healing
 * marks. A response map measures how far each pixel lies below its closed neighbourhood; connected
 * pixels with enough response form components, whose shape decides between a round mark, a stroke
 * and rejection. Marks are stored as fractions of the picture, ordered by score and cut to a
 * limit. A separate step drops marks that touch existing ones.
 */
#include "negative/NegativeDustDetect.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <limits>
#include <cmath>
#include <numbers>
#include <numeric>

namespace morv::NegativeDustDetect {
namespace {

// Wraps the vector without copying, so it must outlive the Mat and hold width × height values. The
// const_cast is only for the constructor; the Mat may be read but not written.
cv::Mat asMat(const std::vector<double>& values, int width, int height) {
    return cv::Mat(height, width, CV_64F, const_cast<double*>(values.data()));
}

std::vector<double> toVector(const cv::Mat& m) {
    std::vector<double> out(std::size_t(m.rows) * std::size_t(m.cols));
    // Copied row by row, because a Mat's rows need not be contiguous in memory.
    for (int y = 0; y < m.rows; ++y) std::copy_n(m.ptr<double>(y), m.cols, out.data() + std::size_t(y) * m.cols);
    return out;
}

// Square window morphology with edge positions clamped (the border is the edge value repeated).
cv::Mat morph(const cv::Mat& in, int op, int radius) {
    cv::Mat out;
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * radius + 1, 2 * radius + 1));
    cv::morphologyEx(in, out, op, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    return out;
}

// Higher sensitivity lowers the threshold: 0 gives 0.3, 0.5 gives 0.19 and 1 gives 0.08. Values
// outside that range act like its nearer end, and a non-finite one like 0.5.
double sensitivityFactor(double s) {
    if (!std::isfinite(s)) return 0.19;
    if (s < 0) return 0.3;
    return 0.3 - 0.22 * std::min(s, 1.0);
}

} // namespace

// Each output is the maximum of a window of 2 × radius + 1 pixels a side: with radius 1, a lone 1
// among zeros becomes a 3 × 3 block of ones.
std::vector<double> dilate(const std::vector<double>& values, int width, int height, int radius) {
    if (width < 1 || height < 1) return {};
    return toVector(morph(asMat(values, width, height), cv::MORPH_DILATE, radius));
}

std::vector<double> erode(const std::vector<double>& values, int width, int height, int radius) {
    if (width < 1 || height < 1) return {};
    return toVector(morph(asMat(values, width, height), cv::MORPH_ERODE, radius));
}

std::vector<double> response(const std::vector<double>& luminance, int width, int height) {
    std::vector<double> out(luminance.size(), 0.0);
    if (width < 1 || height < 1) return out;
    // Single precision keeps the filters fast; the response is a ratio well within its resolution.
    cv::Mat lum;
    asMat(luminance, width, height).convertTo(lum, CV_32F);
    // Closing fills dark details too small to hold the window, here 5, 9 and 15 pixels wide.
    // Taking the largest response of the three catches fine hairs and larger specks alike, while
    // broad dark areas stay unfilled and give little response.
    for (int k : {2, 4, 7}) {
        const cv::Mat closing = morph(lum, cv::MORPH_CLOSE, k);
        // Rows can run in parallel because each one writes only its own entries of out.
        cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
            for (int y = rows.start; y < rows.end; ++y) {
                const float* c = closing.ptr<float>(y);
                const float* l = lum.ptr<float>(y);
                for (int x = 0; x < width; ++x) {
                    const std::size_t i = std::size_t(y) * width + x;
                    const double cl = c[x];
                    // The depth is relative to the filled background: 0.4 on 0.5 gives 0.2. The
                    // floor of 1/255 avoids division by zero and keeps noise in near-black areas
                    // from growing without bound.
                    const double v = (cl - double(l[x])) / std::max(1.0 / 255, cl);
                    out[i] = std::max(out[i], v);
                }
            }
        });
    }
    return out;
}

// Uses two thresholds: pixels join from half the threshold upwards, but a component survives only
// if its peak reaches the full one. At 0.19, a speck peaking at 0.25 keeps its soft edge down to
// 0.095, while a patch peaking at 0.15 is dropped. An explicit stack replaces recursion, so large
// areas cannot exhaust the call stack.
std::vector<Component> components(const std::vector<double>& resp, int width, int height, double threshold) {
    std::vector<Component> out;
    if (width < 1 || height < 1) return out;
    const double low = 0.5 * threshold;
    std::vector<char> visited(resp.size(), 0);
    std::vector<long long> stack;
    for (long long seed = 0; seed < (long long)resp.size(); ++seed) {
        // The negated comparison also leaves out NaN.
        if (visited[std::size_t(seed)] || !(resp[std::size_t(seed)] >= low)) continue;
        Component c;
        visited[std::size_t(seed)] = 1;
        stack.assign(1, seed);
        while (!stack.empty()) {
            const long long i = stack.back();
            stack.pop_back();
            c.idx.push_back(i);
            c.peak = std::max(c.peak, resp[std::size_t(i)]);
            const int x = int(i % width), y = int(i / width);
            // Diagonal neighbours count, so a thin slanted hair stays in one piece.
            for (int ny = y - 1; ny <= y + 1; ++ny)
                for (int nx = x - 1; nx <= x + 1; ++nx) {
                    if ((nx == x && ny == y) || nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                    const long long j = (long long)ny * width + nx;
                    if (visited[std::size_t(j)] || !(resp[std::size_t(j)] >= low)) continue;
                    // Marked when pushed rather than when popped, so no pixel enters the stack or
                    // the component twice.
                    visited[std::size_t(j)] = 1;
                    stack.push_back(j);
                }
        }
        // Row order makes later sums and tie-breaks independent of the order in which the fill
        // walked.
        std::sort(c.idx.begin(), c.idx.end());
        if (c.peak >= threshold) out.push_back(std::move(c));
    }
    return out;
}

// Derives the direction and spread of a component from the covariance of its pixel centres. Four
// pixels in a row give a major variance of 1.25, a minor variance of 0, the axis (1, 0) and a
// length of 4.
ComponentShape shape(const Component& component, const std::vector<double>& resp, int width) {
    ComponentShape s;
    const auto n = std::int64_t(component.idx.size());
    s.count = n;
    if (n == 0 || width < 1) return s;
    double sw = 0, cx = 0, cy = 0, mx = 0, my = 0;
    long long minX = LLONG_MAX, minY = LLONG_MAX, maxX = LLONG_MIN, maxY = LLONG_MIN;
    for (long long i : component.idx) {
        const long long x = i % width, y = i / width;
        const double px = x + 0.5, py = y + 0.5, v = resp[std::size_t(i)];
        sw += v;
        cx += v * px;
        cy += v * py;
        mx += px;
        my += py;
        minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    // Weighting by response pulls the centre towards the darkest part; the plain mean stands in
    // when the weights sum to nothing.
    s.centroid = sw > 0 ? PointD{cx / sw, cy / sw} : PointD{mx / n, my / n};
    s.mean = {mx / n, my / n};
    s.boxArea = (maxX - minX + 1) * (maxY - minY + 1);
    double a = 0, b = 0, c2 = 0;
    for (long long i : component.idx) {
        const double dx = double(i % width) + 0.5 - s.mean.x, dy = double(i / width) + 0.5 - s.mean.y;
        a += dx * dx, b += dx * dy, c2 += dy * dy;
    }
    a /= n, b /= n, c2 /= n;
    const double disc = std::sqrt(std::max(0.0, (a - c2) * (a - c2) / 4 + b * b));
    s.majorVariance = (a + c2) / 2 + disc;
    s.minorVariance = (a + c2) / 2 - disc;
    // Without covariance the axes lie along the image. The general formula could give a zero
    // vector here and divide by zero.
    if (b == 0) {
        s.axis = a >= c2 ? PointD{1, 0} : PointD{0, 1};
    } else {
        const double vx = s.majorVariance - c2, vy = b, len = std::hypot(vx, vy);
        s.axis = {vx / len, vy / len};
    }
    s.minProjection = std::numeric_limits<double>::infinity();
    s.maxProjection = -std::numeric_limits<double>::infinity();
    for (long long i : component.idx) {
        const double t = (double(i % width) + 0.5 - s.mean.x) * s.axis.x + (double(i / width) + 0.5 - s.mean.y) * s.axis.y;
        s.minProjection = std::min(s.minProjection, t);
        s.maxProjection = std::max(s.maxProjection, t);
    }
    // Projections run between pixel centres, so one is added for the half pixel at either end.
    s.length = s.maxProjection - s.minProjection + 1;
    return s;
}

// Follows a bent scratch by averaging its pixels in sections of about 8 pixels along the main
// axis; a length of 20 gives 3 sections. The shape must come from the same component, otherwise a
// projection could fall below minProjection and give a negative bin.
std::vector<PointD> polyline(const Component& component, const ComponentShape& s, int width) {
    if (component.idx.empty() || width < 1) return {};
    int bins = int(std::ceil(s.length / 8));
    if (bins < 2) bins = 1;
    std::vector<PointD> sums(std::size_t(bins), PointD{0, 0});
    std::vector<int> counts(std::size_t(bins), 0);
    PointD first{}, last{};
    double tMin = std::numeric_limits<double>::infinity(), tMax = -std::numeric_limits<double>::infinity();
    for (long long i : component.idx) {
        const PointD c{double(i % width) + 0.5, double(i / width) + 0.5};
        const double t = (c.x - s.mean.x) * s.axis.x + (c.y - s.mean.y) * s.axis.y;
        const int bin = std::min(int(std::floor((t - s.minProjection) * 0.125)), bins - 1);
        sums[std::size_t(bin)].x += c.x;
        sums[std::size_t(bin)].y += c.y;
        ++counts[std::size_t(bin)];
        // The outermost pixel centres are kept as end points, because section averages lie inwards
        // and would shorten the stroke.
        if (t < tMin) tMin = t, first = c;
        if (t > tMax) tMax = t, last = c;
    }
    std::vector<PointD> pts;
    const auto add = [&](PointD p) {
        if (pts.empty() || !(pts.back() == p)) pts.push_back(p);
    };
    add(first);
    // Sections without pixels are skipped, which also avoids dividing by zero.
    for (int b = 0; b < bins; ++b)
        if (counts[std::size_t(b)] > 0) add({sums[std::size_t(b)].x / counts[std::size_t(b)], sums[std::size_t(b)].y / counts[std::size_t(b)]});
    add(last);
    return cappedPoints(pts);
}

Detection detect(int width, int height, const std::vector<Vec3>& pixels, FilmType filmType, double sensitivity, int limit) {
    Detection out;
    if (width < 1 || height < 1 || pixels.size() < std::size_t(width) * std::size_t(height)) return out;
    std::vector<double> lum(std::size_t(width) * std::size_t(height));
    for (std::size_t i = 0; i < lum.size(); ++i) lum[i] = (pixels[i][0] + pixels[i][1] + pixels[i][2]) / 3;
    const std::vector<double> resp = response(lum, width, height);
    const bool positive = filmType == FilmType::positive;
    // Positive film needs a response half as strong again: at sensitivity 0.5 the threshold is
    // 0.285 instead of 0.19.
    const double threshold = (positive ? 1.5 : 1.0) * sensitivityFactor(sensitivity);
    const double shortSide = std::min(width, height);

    struct Candidate {
        NegativeDustMark mark;
        double score;
    };
    std::vector<Candidate> candidates;
    for (const Component& c : components(resp, width, height, threshold)) {
        if (c.idx.size() <= 3) continue;
        const ComponentShape s = shape(c, resp, width);
        const double n = double(s.count);
        // The ratio compares the spread along and across the component. The floor of 1/12, the
        // variance across a one-pixel width, keeps a straight thin line from dividing by zero.
        // Short pieces count as compact whatever their ratio.
        const bool compact = std::sqrt(s.majorVariance / std::max(s.minorVariance, 1.0 / 12)) < 3.0 || s.length < 12;
        NegativeDustMark m;
        m.origin = NegativeDustMark::Origin::automatic;
        double pixelRadius;
        if (compact) {
            // Sparse shapes are not specks: 30 pixels in a 10 × 10 box fill only 0.3 and are
            // dropped.
            if (n / double(s.boxArea) < 0.35) continue;
            m.points = {{s.centroid.x / width, s.centroid.y / height}};
            // Starts from the circle of equal area and widens it to cover the soft edge: 50 pixels
            // give about 3.99 × 1.6 + 1 = 7.4.
            pixelRadius = std::sqrt(n / std::numbers::pi) * 1.6 + 1;
        } else {
            if (positive) continue;
            for (const auto& p : polyline(c, s, width)) m.points.push_back({p.x / width, p.y / height});
            // Pixel count over length is the mean width, and half of it the radius: 60 pixels over
            // 30 give 2.6. On a short side of 1000 that is 0.0026, which the clamp below raises to
            // 0.004.
            pixelRadius = (n / s.length) * 0.5 * 1.6 + 1;
        }
        m.radius = std::clamp(pixelRadius / shortSide, 0.004, 0.05);
        candidates.push_back({std::move(m), c.peak * std::sqrt(n)});
    }
    // Equal scores are ordered from top to bottom, then left to right, so the same picture gives
    // the same list. The comparison reads points[0], so a candidate needs at least one point.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.score != b.score) return a.score > b.score;
        if (a.mark.points[0].y != b.mark.points[0].y) return a.mark.points[0].y < b.mark.points[0].y;
        return a.mark.points[0].x < b.mark.points[0].x;
    });
    // Counted before the limit, so callers can tell how many were left out.
    out.found = std::int64_t(candidates.size());
    const std::size_t keep = std::min(candidates.size(), std::size_t(std::max(limit, 0)));
    for (std::size_t i = 0; i < keep; ++i) {
        out.marks.push_back(std::move(candidates[i].mark));
        out.scores.push_back(candidates[i].score);
    }
    return out;
}

// Compares candidates with existing marks only, not with one another. Radii of 6 and 4 touch at a
// distance of 9 but not at exactly 10. Width and height must be the same for both lists, since
// distances are taken in pixels.
OverlapResult removingOverlaps(const std::vector<NegativeDustMark>& candidates, const std::vector<NegativeDustMark>& existing,
                               int width, int height) {
    OverlapResult out;
    std::vector<NegativeDust::PixelMark> fixed;
    for (const auto& e : existing)
        if (e.isPlaceable()) fixed.push_back(e.pixelMark(width, height));
    for (const auto& c : candidates) {
        const auto pc = c.pixelMark(width, height);
        const bool touches = std::any_of(fixed.begin(), fixed.end(), [&](const NegativeDust::PixelMark& e) {
            return polylineDistance(pc.pts, e.pts) < pc.r + e.r;
        });
        if (touches) ++out.removed;
        else out.kept.push_back(c);
    }
    return out;
}

} // namespace morv::NegativeDustDetect
