#pragma once
// Reduces an RGBA image to a smaller size by area averaging: each output pixel is the mean of the source
// area it covers, partly covered pixels counting by their share, colour weighted by alpha (premultiplied).
// Rows are fed in order, band by band, so a decoder can reduce while it reads and never hold the full-size
// picture.
#include <opencv2/core.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace morv {

// The size whose longer side is `limit`, the shorter one scaled in proportion (at least 1 pixel).
cv::Size fitLongEdge(cv::Size size, int limit);

// Resamples RGBA (CV_8UC4 or CV_16UC4) to a size no larger on either side with a Lanczos-3 kernel widened
// by the reduction factor, in premultiplied alpha. Sharper than the area average, but its cost grows
// with the factor: reduceSharp keeps the factor at most 2.
cv::Mat lanczos3(const cv::Mat& image, cv::Size destination);

// Reduction as the writer does it: by area to about twice the destination, then Lanczos-3 the rest of
// the way. The area step bounds the work; the Lanczos step gives the sharpness.
cv::Mat reduceSharp(const cv::Mat& image, cv::Size destination);

// For tests: false makes the resampler take its portable code on a machine that has AVX2, so that both
// builds of it can be checked on one machine; true (the default) takes what the machine has.
void allowAvx2Resampling(bool allowed);

// Finished rows of a reduction, top to bottom: a band of the destination's width and type, valid during the call.
using ReducedRows = std::function<void(const cv::Mat& rows)>;

class AreaReducer {
public:
    // `type` is CV_8UC4 or CV_16UC4; the destination is no larger than the source on either side. With
    // `onRows`, finished rows go there as soon as they are done, and no destination image is kept.
    AreaReducer(cv::Size source, cv::Size destination, int type, ReducedRows onRows = {});

    // The next source rows, top to bottom: a band of `type` pixels, source width wide.
    void push(const cv::Mat& band);
    // The reduced image, once every source row has been pushed (empty when the rows went to `onRows`).
    cv::Mat result();

    // The whole image at once.
    static cv::Mat reduce(const cv::Mat& image, cv::Size destination);

private:
    struct Tap {
        int first = 0;
        std::vector<float> weights;
    };
    void finishRows(int upTo);

    cv::Size source_, destination_;
    int type_;
    double scaleY_;
    std::vector<Tap> columns_;
    int rowsIn_ = 0;      // source rows pushed so far
    int rowsOut_ = 0;     // output rows finished
    cv::Mat accumulator_;  // float sums for output rows rowsOut_ … rowsOut_ + accumulator_.rows - 1
    cv::Mat horizontal_;   // scratch: one band reduced across
    cv::Mat out_;
    ReducedRows onRows_;
};

// reduceSharp fed band by band like AreaReducer: the area step hands its rows to the Lanczos step as it
// finishes them, so that neither holds more than a few rows of its input, and a decoder can hand out the
// final size without ever holding the full-size picture.
class SharpReducer {
public:
    // `type` is CV_8UC4 or CV_16UC4; the destination is smaller than the source on at least one side and
    // larger on neither.
    SharpReducer(cv::Size source, cv::Size destination, int type);
    ~SharpReducer();
    SharpReducer(SharpReducer&&) noexcept;
    SharpReducer& operator=(SharpReducer&&) noexcept;

    void push(const cv::Mat& band);
    cv::Mat result();

    struct Lanczos;  // the streaming Lanczos step, also behind lanczos3

private:
    std::unique_ptr<Lanczos> lanczos_;  // absent when the area step reaches the destination
    std::optional<AreaReducer> area_;   // absent when the source is at most twice the destination
};

} // namespace morv
