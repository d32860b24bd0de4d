#pragma once
// The canvas of a frame's dust marks.
#include "negative/NegativeViewGeometry.hpp"
#include "platform/Image.hpp"

#include <optional>

namespace morv::NegativeDust {

// The picture a frame's dust marks live on, with the map of stored marks onto it. Every heal, clone-source
// search and suspect-dust search of a frame works on one, whatever the source size, so a mark covers the
// same part of the frame on screen and in the file.
struct Canvas {
    Image image;
    NegativeViewGeometry view;
};

// The source in the frame's geometry, cut to its frame crop, or to the default inset without one; uncut
// when the film edge is kept.
Canvas frameCanvas(const Image& source, const NegativeGeometry& geometry, const std::optional<NegativeCrop>& frameCrop,
                   bool keepFilmEdge);

} // namespace morv::NegativeDust
