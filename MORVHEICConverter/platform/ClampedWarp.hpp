#pragma once
// Bilinear resampling of float RGBA with repeated edges, step for step as cv::warpAffine does it (positions
// rounded to 1/32 pixel, its weights, its order of sums), so results match it. It works on any rectangle of
// the output and reads only the source pixels that rectangle needs, which may sit in a buffer of their own:
// the develop pass develops a tile's source pixels and resamples them while they are still in cache.
#include "platform/Image.hpp"

#include <vector>

namespace morv {

// The map from the pixels of `source.transformed(transform, outputExtent, outputPixels, ·)` to the pixels of
// `source`, in OpenCV's convention where integer coordinates are pixel centres.
cv::Matx23d outputToSourcePixels(const Image& source, const Affine& transform, const RectD& outputExtent,
                                 cv::Size outputPixels);

class ClampedWarp {
public:
    // `m` maps output pixels to source pixels; the source has `sourceSize` pixels, the output `outputCols`
    // columns.
    ClampedWarp(const cv::Matx23d& m, cv::Size sourceSize, int outputCols);

    // The source pixels that the output pixels in `r` read.
    cv::Rect sourceRect(const cv::Rect& r) const;

    // The output pixels in `r`, written into `dst` (the whole output, CV_32FC4). `src` (CV_32FC4) holds the
    // source pixels from `srcOrigin` on and covers at least sourceRect(r).
    void run(const cv::Mat& src, cv::Point srcOrigin, const cv::Rect& r, cv::Mat& dst) const;

private:
    cv::Matx23d m_;
    cv::Size source_;
    std::vector<int> adelta_, bdelta_;
    int rowX(int y) const;
    int rowY(int y) const;
};

} // namespace morv
