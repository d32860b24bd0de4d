#pragma once
// The quality reference of the writer's reductions: Lanczos 3 widened by the reduction factor, straight
// from the full picture, one axis after the other, in double or single precision (opaque pixels). The
// result is of type Vec4 of `F`, on the source's sample scale.
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace morv::reference {

template <typename F = double>
cv::Mat lanczos3(const cv::Mat& rgba, cv::Size to) {
    using Pixel = cv::Vec<F, 4>;
    const int type = CV_MAKETYPE(cv::DataType<F>::depth, 4);
    const auto weights = [](int source, int destination, int i, int& first) {
        const double scale = double(source) / destination, centre = (i + 0.5) * scale - 0.5;
        first = std::max(0, int(std::ceil(centre - 3 * scale)));
        const int last = std::min(source - 1, int(std::floor(centre + 3 * scale)));
        std::vector<double> w;
        double sum = 0;
        for (int j = first; j <= last; ++j) {
            const double x = (j - centre) / scale;
            const double v = x == 0 ? 1 : std::abs(x) < 3 ? 3 * std::sin(M_PI * x) * std::sin(M_PI * x / 3) / (M_PI * M_PI * x * x) : 0;
            w.push_back(v);
            sum += v;
        }
        for (double& v : w) v /= sum;
        return std::vector<F>(w.begin(), w.end());
    };
    cv::Mat src;
    rgba.convertTo(src, type);
    cv::Mat across(src.rows, to.width, type), out(to, type);
    cv::parallel_for_(cv::Range(0, to.width), [&](const cv::Range& range) {
        for (int x = range.start; x < range.end; ++x) {
            int first = 0;
            const auto w = weights(src.cols, to.width, x, first);
            for (int y = 0; y < src.rows; ++y) {
                Pixel s = Pixel::all(0);
                for (std::size_t t = 0; t < w.size(); ++t) s += w[t] * src.at<Pixel>(y, first + int(t));
                across.at<Pixel>(y, x) = s;
            }
        }
    });
    cv::parallel_for_(cv::Range(0, to.height), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y) {
            int first = 0;
            const auto w = weights(src.rows, to.height, y, first);
            for (int x = 0; x < to.width; ++x) {
                Pixel s = Pixel::all(0);
                for (std::size_t t = 0; t < w.size(); ++t) s += w[t] * across.at<Pixel>(first + int(t), x);
                out.at<Pixel>(y, x) = s;
            }
        }
    });
    return out;
}

} // namespace morv::reference
