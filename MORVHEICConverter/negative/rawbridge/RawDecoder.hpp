#pragma once
// Image-side wrapper of the RAW bridge: probes a camera RAW file's size and decodes it into a 16-bit,
// sRGB-encoded image of the camera's RGB, with the camera-to-sRGB matrix beside it when that matrix is usable.
// The matrix is not applied here; the frame pipeline does that.
#include "negative/RawDecoderHookSlots.hpp"

#include <QUrl>

#include <cstdint>
#include <optional>
#include <vector>

namespace morv::RawDecoder {

struct ProbeOutcome {
    enum class Kind { size, failed, unsupported };
    Kind kind = Kind::failed;
    int width = 0;      // size: full-size pixels, axes already swapped for quarter-turned files
    int height = 0;
    int32_t code = 0;   // failed: the bridge's code (0 when only the size was wrong)
};

// Never throws.
ProbeOutcome probe(const QUrl& url);

// Nothing when LibRaw does not handle the file; throws NegativeFramePipeline::FrameError on failure.
// maxSize limits the long edge (absent: full size); half-size decoding is used when it still reaches it.
std::optional<NegativeFramePipeline::RawDecodeResult> decode(const QUrl& url, std::optional<double> maxSize);

// Whether a frame of this full size is decoded at half size for the given long-edge limit: only when half
// the long side still reaches the limit, so the half-size image never has to be enlarged.
bool decodesAtHalfSize(int width, int height, std::optional<double> maxSize);

// The matrix when it has nine finite entries, is not the identity, has rows summing to 1 and is
// invertible; nothing otherwise.
std::optional<std::vector<double>> usableCameraMatrix(const std::vector<double>& m);

} // namespace morv::RawDecoder
