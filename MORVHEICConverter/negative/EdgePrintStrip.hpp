#pragma once
// Grey strips cut from the film rebate around a frame, long side horizontal, for reading the edge print.
// The frame analysis cuts them; edge-print recognition (roll/EdgePrint.hpp) reads them.
#include "negative/NegativeCrop.hpp"
#include "platform/Image.hpp"
#include "platform/RawValue.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace morv {

struct EdgePrintStrip {
    enum class Side { top, bottom, left, right };

    Side side = Side::top;
    int width = 0;   // along the frame's edge
    int height = 0;  // across the rebate
    std::vector<std::uint16_t> pixels;  // row-major, width × height grey values

    bool operator==(const EdgePrintStrip&) const = default;
};

constexpr std::string_view rawValue(EdgePrintStrip::Side s) {
    switch (s) {
    case EdgePrintStrip::Side::top: return "top";
    case EdgePrintStrip::Side::bottom: return "bottom";
    case EdgePrintStrip::Side::left: return "left";
    case EdgePrintStrip::Side::right: return "right";
    }
    return {};
}

template <>
struct EnumCases<EdgePrintStrip::Side> {
    static constexpr std::array values{EdgePrintStrip::Side::top, EdgePrintStrip::Side::bottom,
                                       EdgePrintStrip::Side::left, EdgePrintStrip::Side::right};
};

using EdgePrintStripRect = std::pair<EdgePrintStrip::Side, RectD>;

// The rebate strips of a frame image, top, bottom, left, right, leaving out sides without a strip.
// `margins` are the rebate widths as fractions of the image (the caller keeps them within 0…0.49).
// This is the entry point the frame analysis calls.
std::vector<EdgePrintStrip> extractEdgePrintStrips(const Image& image, const NegativeCrop& margins);

// The margin rectangles in the extent's own (y-up) space; a margin below 0.02 of the image has none.
std::vector<EdgePrintStripRect> edgePrintStripRects(const RectD& extent, const NegativeCrop& margins);

// One margin rendered at one pixel per extent unit and turned to 16-bit grey; nothing when the rectangle as
// cut is narrower than 8 or lower than 4 pixels.
std::optional<EdgePrintStrip> renderEdgePrintStrip(const EdgePrintStripRect& rect, const RectD& extent, const Image& image);

// A grey bitmap turned a quarter turn clockwise: the result is `height` wide and `width` tall.
std::vector<std::uint16_t> rotateGreyClockwise(const std::vector<std::uint16_t>& values, int width, int height);

} // namespace morv
