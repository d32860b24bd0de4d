#pragma once
// Consecutive per-pixel steps run fused: one parallel pass over the rows, each row converted once to float
// RGBA, run through every step in order and written to the result. No full-size buffer lies between steps
// and nothing is allocated per pixel.
#include "support/reference/ReferenceKernels.hpp"
#include "platform/Image.hpp"

#include <memory>
#include <vector>

namespace morv {

// What a step may know about the row it works on.
struct PixelRow {
    const float* source;  // the pass's input pixels of this row, float RGBA in 0…1 scale
    float x0, dx;         // extent x of the first pixel's centre, and the step between centres
    float y;              // extent y of the row's centres
};

class PixelStep {
public:
    virtual ~PixelStep() = default;
    // Works in place on `count` RGBA pixels.
    virtual void run(float* rgba, int count, const PixelRow& row) const = 0;
};

// A colour kernel that reads only its own pixel.
template <class K>
class ColorKernelStep final : public PixelStep {
public:
    explicit ColorKernelStep(K k) : k_(k) {}
    void run(float* rgba, int count, const PixelRow&) const override {
        for (int i = 0; i < count; ++i) k_(rgba + 4 * i);
    }

private:
    K k_;
};

class VignetteStep final : public PixelStep {
public:
    explicit VignetteStep(kernels::NegVignette k) : k_(k) {}
    void run(float* rgba, int count, const PixelRow& row) const override {
        for (int i = 0; i < count; ++i) k_(rgba + 4 * i, row.x0 + float(i) * row.dx, row.y);
    }

private:
    kernels::NegVignette k_;
};

// Film holes: reads the pass's input (the undeveloped negative) beside the developed pixel.
class SprocketHolesStep final : public PixelStep {
public:
    explicit SprocketHolesStep(kernels::NegSprocketHoles k) : k_(k) {}
    void run(float* rgba, int count, const PixelRow& row) const override {
        for (int i = 0; i < count; ++i) k_(rgba + 4 * i, row.source + 4 * i);
    }

private:
    kernels::NegSprocketHoles k_;
};

// The step of a kernel, or nothing when that kernel is switched off.
template <class K>
std::shared_ptr<const PixelStep> kernelStep(DevelopKernel id, K k) {
    if (!kernelAvailable(id)) return nullptr;
    return std::make_shared<ColorKernelStep<K>>(k);
}
std::shared_ptr<const PixelStep> vignetteStep(kernels::NegVignette k);
std::shared_ptr<const PixelStep> sprocketHolesStep(kernels::NegSprocketHoles k);

class PixelPass {
public:
    // Appends a step; a null step (a switched-off kernel) is skipped.
    PixelPass& add(std::shared_ptr<const PixelStep> step);
    bool empty() const { return steps_.empty(); }
    std::size_t size() const { return steps_.size(); }

    // Runs every step over the image: a float RGBA image with the input's extent. Inputs of 8 or 16 bits
    // are scaled to 0…1; three-channel inputs get alpha 1. Without steps the pixels are only converted.
    Image run(const Image& input) const;

private:
    std::vector<std::shared_ptr<const PixelStep>> steps_;
};

} // namespace morv
