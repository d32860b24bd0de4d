#pragma once
// The two process-wide slots through which the frame pipeline reaches a LibRaw-based RAW decoder without
// depending on it. Both start empty; the application fills them once at start-up, before any reader runs,
// and never writes them again, so readers on any thread need no lock.
#include "platform/Image.hpp"

#include <QUrl>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace morv::NegativeFramePipeline {

struct RawDecodeResult {
    Image image;                                // 16-bit RGBA, sRGB-encoded camera RGB
    std::optional<std::vector<double>> matrix;  // camera RGB → linear sRGB, row-major 3 × 3, when usable
};

// Decodes a camera RAW file, optionally to a maximum long edge; nothing when the decoder does not handle the
// file. May throw FrameError.
using RawDecodeHook = std::function<std::optional<RawDecodeResult>(const QUrl& url, std::optional<double> maxSize)>;
// The pixel size (width, height) of a camera RAW file, or nothing.
using RawProbeHook = std::function<std::optional<std::pair<int, int>>(const QUrl& url)>;

inline RawDecodeHook rawDecodeHook;
inline RawProbeHook rawProbeHook;

} // namespace morv::NegativeFramePipeline
