#include "imageio/AreaReducer.hpp"

#include "imageio/StageTimes.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace morv {

cv::Size fitLongEdge(cv::Size size, int limit) {
    const int longEdge = std::max(size.width, size.height);
    if (limit <= 0 || limit >= longEdge) return size;
    const double scale = double(limit) / longEdge;
    if (size.width >= size.height) return {limit, std::max(1, int(std::lround(size.height * scale)))};
    return {std::max(1, int(std::lround(size.width * scale))), limit};
}

namespace {

// For each destination index along one axis: the first source index and the normalised weights.
struct Kernel {
    std::vector<int> first, count;
    std::vector<float> weights;  // `width` per destination index
    int width = 0;
};

Kernel lanczosKernel(int source, int destination) {
    const double scale = double(source) / destination;  // at least 1
    const double support = 3 * scale;
    Kernel k;
    k.width = int(std::ceil(2 * support)) + 1;
    k.first.resize(std::size_t(destination));
    k.count.resize(std::size_t(destination));
    k.weights.assign(std::size_t(destination) * std::size_t(k.width), 0.0f);
    for (int i = 0; i < destination; ++i) {
        const double centre = (i + 0.5) * scale - 0.5;
        const int lo = std::max(0, int(std::ceil(centre - support))), hi = std::min(source - 1, int(std::floor(centre + support)));
        double sum = 0;
        float* w = &k.weights[std::size_t(i) * std::size_t(k.width)];
        for (int j = lo; j <= hi && j - lo < k.width; ++j) {
            const double x = (j - centre) / scale;
            double v = 1;
            if (std::abs(x) >= 3) v = 0;
            else if (x != 0) v = 3 * std::sin(M_PI * x) * std::sin(M_PI * x / 3) / (M_PI * M_PI * x * x);
            w[j - lo] = float(v);
            sum += v;
        }
        k.first[std::size_t(i)] = lo;
        k.count[std::size_t(i)] = std::min(hi - lo + 1, k.width);
        for (int t = 0; t < k.count[std::size_t(i)]; ++t) w[t] = float(w[t] / sum);  // edges: what lies inside counts
    }
    return k;
}

typedef float Float4 __attribute__((vector_size(16)));

template <typename T>
void lanczosInto(const cv::Mat& source, cv::Mat& out) {
    const cv::Size destination = out.size();
    const Kernel kx = lanczosKernel(source.cols, destination.width), ky = lanczosKernel(source.rows, destination.height);
    const float full = float(std::numeric_limits<T>::max()), toUnit = 1.0f / full;
    const int dw = destination.width;
    constexpr int rowsPerChunk = 64;
    // Chunks of output rows; each filters across only the source rows its rows need, into its own buffer.
    cv::parallel_for_(cv::Range(0, (destination.height + rowsPerChunk - 1) / rowsPerChunk), [&](const cv::Range& range) {
        std::vector<float> across;
        std::vector<Float4> premultiplied;
        for (int chunk = range.start; chunk < range.end; ++chunk) {
            const int y0 = chunk * rowsPerChunk, y1 = std::min(destination.height, y0 + rowsPerChunk);
            const int s0 = ky.first[std::size_t(y0)], s1 = ky.first[std::size_t(y1 - 1)] + ky.count[std::size_t(y1 - 1)];
            across.resize(std::size_t(s1 - s0) * std::size_t(dw) * 4);
            for (int sy = s0; sy < s1; ++sy) {
                // The row premultiplied, as four-float vectors, so each tap is one vector multiply-add.
                const T* row = source.ptr<T>(sy);
                premultiplied.resize(std::size_t(source.cols));
                for (int x = 0; x < source.cols; ++x) {
                    const T* p = row + 4 * x;
                    const float a = p[3] * toUnit;
                    premultiplied[std::size_t(x)] = Float4{p[0] * a, p[1] * a, p[2] * a, float(p[3])};
                }
                auto* dst = reinterpret_cast<Float4*>(&across[std::size_t(sy - s0) * std::size_t(dw) * 4]);
                for (int x = 0; x < dw; ++x) {
                    const float* w = &kx.weights[std::size_t(x) * std::size_t(kx.width)];
                    const Float4* p = &premultiplied[std::size_t(kx.first[std::size_t(x)])];
                    Float4 acc{0, 0, 0, 0};
                    for (int t = 0, n = kx.count[std::size_t(x)]; t < n; ++t) acc += w[t] * p[t];
                    std::memcpy(dst + x, &acc, sizeof acc);
                }
            }
            std::vector<float> sum(std::size_t(dw) * 4);
            for (int y = y0; y < y1; ++y) {
                std::fill(sum.begin(), sum.end(), 0.0f);
                const float* w = &ky.weights[std::size_t(y) * std::size_t(ky.width)];
                for (int t = 0, n = ky.count[std::size_t(y)]; t < n; ++t) {
                    const float* src = &across[std::size_t(ky.first[std::size_t(y)] + t - s0) * std::size_t(dw) * 4];
                    const float wt = w[t];
                    for (int k = 0; k < dw * 4; ++k) sum[std::size_t(k)] += wt * src[k];
                }
                T* o = out.ptr<T>(y);
                for (int x = 0; x < dw; ++x) {
                    const float* p = &sum[std::size_t(x) * 4];
                    const float alpha = std::clamp(p[3], 0.0f, full);
                    const float unpremultiply = p[3] > 0.5f * toUnit ? full / p[3] : 0.0f;
                    for (int c = 0; c < 3; ++c) o[4 * x + c] = cv::saturate_cast<T>(std::clamp(p[c] * unpremultiply, 0.0f, full));
                    o[4 * x + 3] = cv::saturate_cast<T>(alpha);
                }
            }
        }
    });
}

} // namespace

cv::Mat lanczos3(const cv::Mat& image, cv::Size destination) {
    const stages::Scope timed(stages::Stage::lanczos);
    CV_Assert(image.type() == CV_8UC4 || image.type() == CV_16UC4);
    CV_Assert(destination.width > 0 && destination.height > 0 && destination.width <= image.cols && destination.height <= image.rows);
    cv::Mat out(destination, image.type());
    if (image.depth() == CV_16U) lanczosInto<std::uint16_t>(image, out);
    else lanczosInto<std::uint8_t>(image, out);
    return out;
}

cv::Mat reduceSharp(const cv::Mat& image, cv::Size destination) {
    const cv::Size twice(std::min(image.cols, 2 * destination.width), std::min(image.rows, 2 * destination.height));
    const cv::Mat near = twice == image.size() ? image : AreaReducer::reduce(image, twice);
    return near.size() == destination ? near : lanczos3(near, destination);
}

AreaReducer::AreaReducer(cv::Size source, cv::Size destination, int type)
    : source_(source), destination_(destination), type_(type), scaleY_(double(source.height) / destination.height) {
    CV_Assert(type == CV_8UC4 || type == CV_16UC4);
    CV_Assert(destination.width > 0 && destination.height > 0 && destination.width <= source.width &&
              destination.height <= source.height);
    const double sx = double(source.width) / destination.width;
    columns_.resize(std::size_t(destination.width));
    for (int x = 0; x < destination.width; ++x) {
        const double x0 = x * sx, x1 = std::min((x + 1) * sx, double(source.width));
        Tap& tap = columns_[std::size_t(x)];
        tap.first = int(std::floor(x0));
        const int last = std::min(int(std::ceil(x1)), source.width);
        for (int i = tap.first; i < last; ++i) tap.weights.push_back(float((std::min(i + 1.0, x1) - std::max(double(i), x0)) / sx));
    }
    out_.create(destination, type);
}

void AreaReducer::push(const cv::Mat& band) {
    const stages::Scope timed(stages::Stage::reduce);
    CV_Assert(band.type() == type_ && band.cols == source_.width && rowsIn_ + band.rows <= source_.height);
    const int n = band.rows;
    if (n == 0) return;
    const int i0 = rowsIn_, i1 = rowsIn_ + n;
    const int dw = destination_.width;

    // Across: each band row becomes one float row of the destination's width.
    horizontal_.create(n, dw, CV_32FC4);
    // Colour is summed weighted by alpha (premultiplied), so what a transparent pixel stores never shows.
    const auto across = [&](auto sample) {
        using T = decltype(sample);
        const float toUnit = 1.0f / float(std::numeric_limits<T>::max());
        cv::parallel_for_(cv::Range(0, n), [&](const cv::Range& range) {
            for (int r = range.start; r < range.end; ++r) {
                float* dst = horizontal_.ptr<float>(r);
                const T* row = band.ptr<T>(r);
                for (int x = 0; x < dw; ++x) {
                    const Tap& tap = columns_[std::size_t(x)];
                    float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
                    const T* p = row + std::size_t(tap.first) * 4;
                    for (const float w : tap.weights) {
                        const float wa = w * toUnit * p[3];
                        s0 += wa * p[0], s1 += wa * p[1], s2 += wa * p[2], s3 += w * p[3];
                        p += 4;
                    }
                    dst[4 * x] = s0, dst[4 * x + 1] = s1, dst[4 * x + 2] = s2, dst[4 * x + 3] = s3;
                }
            }
        });
    };
    if (band.depth() == CV_16U) across(std::uint16_t());
    else across(std::uint8_t());

    // Down: each source row adds its share to the one or two output rows its height overlaps.
    const int lastRow = std::min(destination_.height - 1, int(std::floor((i1 - 1e-9) / scaleY_)));
    const int needed = lastRow - rowsOut_ + 1;
    if (accumulator_.rows < needed) {
        cv::Mat grown(needed, dw, CV_32FC4, cv::Scalar::all(0));
        if (!accumulator_.empty()) accumulator_.copyTo(grown.rowRange(0, accumulator_.rows));
        accumulator_ = grown;
    }
    const int floats = dw * 4;
    const int chunk = 1024;
    cv::parallel_for_(cv::Range(0, (floats + chunk - 1) / chunk), [&](const cv::Range& range) {
        for (int c = range.start; c < range.end; ++c) {
            const int c0 = c * chunk, c1 = std::min(floats, c0 + chunk);
            for (int r = 0; r < n; ++r) {
                const int i = i0 + r;
                const float* src = horizontal_.ptr<float>(r);
                const int jFirst = int(std::floor(i / scaleY_));
                const int jLast = std::min(destination_.height - 1, int(std::floor((i + 1 - 1e-9) / scaleY_)));
                for (int j = jFirst; j <= jLast; ++j) {
                    const float w = float((std::min(i + 1.0, (j + 1) * scaleY_) - std::max(double(i), j * scaleY_)) / scaleY_);
                    if (w <= 0) continue;
                    float* acc = accumulator_.ptr<float>(j - rowsOut_);
                    for (int k = c0; k < c1; ++k) acc[k] += w * src[k];
                }
            }
        }
    });
    rowsIn_ = i1;
    finishRows(std::min(destination_.height, int(std::floor((i1 + 1e-9) / scaleY_))));
}

void AreaReducer::finishRows(int upTo) {
    const int done = upTo - rowsOut_;
    if (done <= 0) return;
    cv::Mat finished = accumulator_.rowRange(0, done);
    // Back from premultiplied: colour = sum of alpha-weighted colour / sum of alpha.
    const float maxValue = type_ == CV_16UC4 ? 65535.0f : 255.0f;
    cv::parallel_for_(cv::Range(0, done), [&](const cv::Range& range) {
        for (int r = range.start; r < range.end; ++r) {
            float* p = finished.ptr<float>(r);
            for (int x = 0; x < destination_.width; ++x, p += 4) {
                const float unpremultiply = p[3] > 0 ? maxValue / p[3] : 0.0f;
                p[0] *= unpremultiply, p[1] *= unpremultiply, p[2] *= unpremultiply;
            }
        }
    });
    finished.convertTo(out_.rowRange(rowsOut_, upTo), type_);
    const int keep = accumulator_.rows - done;
    if (keep > 0) {
        cv::Mat rest = accumulator_.rowRange(done, accumulator_.rows).clone();
        rest.copyTo(accumulator_.rowRange(0, keep));
    }
    accumulator_.rowRange(std::max(keep, 0), accumulator_.rows).setTo(cv::Scalar::all(0));
    rowsOut_ = upTo;
}

cv::Mat AreaReducer::result() {
    const stages::Scope timed(stages::Stage::reduce);
    finishRows(destination_.height);
    return out_;
}

cv::Mat AreaReducer::reduce(const cv::Mat& image, cv::Size destination) {
    AreaReducer reducer(image.size(), destination, image.type());
    for (int y = 0; y < image.rows; y += 256) reducer.push(image.rowRange(y, std::min(image.rows, y + 256)));
    return reducer.result();
}

} // namespace morv
