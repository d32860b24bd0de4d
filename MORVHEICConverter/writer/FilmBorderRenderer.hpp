#pragma once
// Drawing the film border, signature and metadata line around an exported photo.
#include "writer/FilmBorderSettings.hpp"
#include "platform/Image.hpp"

#include <QString>
#include <optional>

namespace morv {

// The long edge the photo must be reduced to so that photo plus border stays within `limit`.
int filmBorderFitLongEdge(int limit, const FilmBorderSettings& settings, double width, double height);

// The photo inside its border (extent at the origin). Throws FilmBorderError when the signature can't be drawn.
Image renderFilmBorder(const Image& photo, const FilmBorderSettings& settings, const std::optional<QString>& metaLine);

} // namespace morv
