/*
 * Builds per-pixel steps and runs them over an image row by row, in parallel. Each output row
 * starts as a float copy of the input row, and the steps then change it in place in the order they
 * were added. The untouched input row travels beside it in PixelRow, so a later step can still
 * read what the pixel was before any step ran. Factories return null for a switched-off kernel,
 * and add drops that null, so callers can chain them unchecked.
 */
#include "support/reference/PixelPass.hpp"

#include <opencv2/core/utility.hpp>

#include <cstring>

namespace morv {

std::shared_ptr<const PixelStep> vignetteStep(kernels::NegVignette k) {
    if (!kernelAvailable(DevelopKernel::negVignette)) return nullptr;
    return std::make_shared<VignetteStep>(k);
}

std::shared_ptr<const PixelStep> sprocketHolesStep(kernels::NegSprocketHoles k) {
    if (!kernelAvailable(DevelopKernel::negSprocketHoles)) return nullptr;
    return std::make_shared<SprocketHolesStep>(k);
}

PixelPass& PixelPass::add(std::shared_ptr<const PixelStep> step) {
    if (step) steps_.push_back(std::move(step));
    return *this;
}

namespace {
// One row of the input as float RGBA in 0…1.
void loadRow(const cv::Mat& in, int r, float* out) {
    const int w = in.cols, ch = in.channels();
    const float unit = float(1.0 / Image::unitValue(in.depth()));
    auto load = [&](const auto* p) {
        for (int i = 0; i < w; ++i) {
            // The min repeats the last channel where there are fewer than three: with one channel
            // the index is 0 for all of red, green and blue, giving grey.
            for (int c = 0; c < 3; ++c) out[4 * i + c] = float(p[ch * i + std::min(c, ch - 1)]) * unit;
            out[4 * i + 3] = ch == 4 ? float(p[ch * i + 3]) * unit : 1.0f;
        }
    };
    switch (in.depth()) {
    case CV_8U: load(in.ptr<uchar>(r)); break;
    case CV_16U: load(in.ptr<ushort>(r)); break;
    case CV_32F:
        if (ch == 4)
            std::memcpy(out, in.ptr<float>(r), sizeof(float) * 4 * std::size_t(w));
        else
            load(in.ptr<float>(r));
        break;
    default: {
        cv::Mat row;
        in.row(r).convertTo(row, CV_32F, double(unit));
        load(row.ptr<float>(0));
    }
    }
}
} // namespace

Image PixelPass::run(const Image& input) const {
    const cv::Mat& in = input.pixels;
    if (in.empty()) return Image(cv::Mat(), input.extent);
    cv::Mat out(in.rows, in.cols, CV_32FC4);
    const float dx = float(input.scaleX());
    // Centre of the first pixel: with extent.x 10 and a scale of 2, x0 is 11 and the next centre
    // 13.
    const float x0 = float(input.extent.x + 0.5 * input.scaleX());
    const bool sharedSource = in.type() == CV_32FC4;
    cv::parallel_for_(cv::Range(0, in.rows), [&](const cv::Range& rows) {
        // One scratch row per range, so parallel ranges never write to the same buffer; it stays
        // empty when the input rows can be read directly.
        std::vector<float> source(sharedSource ? 0 : std::size_t(in.cols) * 4);
        for (int r = rows.start; r < rows.end; ++r) {
            float* dst = out.ptr<float>(r);
            const float* src = sharedSource ? in.ptr<float>(r) : source.data();
            if (sharedSource) {
                std::memcpy(dst, src, sizeof(float) * 4 * std::size_t(in.cols));
            } else {
                loadRow(in, r, source.data());
                std::memcpy(dst, src, sizeof(float) * 4 * std::size_t(in.cols));
            }
            const PixelRow row{src, x0, dx, float(input.toExtent(0, r + 0.5).y)};
            // Rows run concurrently through the same step objects, so a step must keep no changing
            // state between calls.
            for (const auto& step : steps_) step->run(dst, in.cols, row);
        }
    });
    return Image(out, input.extent);
}

} // namespace morv
