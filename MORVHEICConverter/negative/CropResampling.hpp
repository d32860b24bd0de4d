#pragma once
// The resampling NegativeManualCrop::applyWithin performs when the crop straightens, given as a pixel map, so
// that a pass can produce the straightened picture tile by tile instead of resampling a finished frame.
#include "platform/Image.hpp"

namespace morv {

struct NegativeManualCrop;

struct CropResampling {
    cv::Matx23d outputToPart;  // output pixels → pixels of `part`
    cv::Size size;             // of the output
    RectD extent;              // of the output
};

// For a crop with a non-zero angle: applyWithin(part, frame) equals `part` resampled bilinearly (edges
// repeated) through this map into an image of this size and extent.
CropResampling straightenedResampling(const NegativeManualCrop& crop, const Image& part, const RectD& frame);

} // namespace morv
