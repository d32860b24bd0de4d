#include "writer/FilmBorderRenderer.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace morv {

int filmBorderFitLongEdge(int limit, const FilmBorderSettings& settings, double width, double height) {
    if (!(width > 0) || !(height > 0) || settings.style == FilmBorderStyle::none) return limit;
    const double m = std::min(width, height);
    const double e = settings.evenFraction;
    const double f = settings.style == FilmBorderStyle::gallery ? std::max(settings.bottomFraction, e) : e;
    const double borderedWidth = width + 2 * e * m;
    const double borderedHeight = height + (e + f) * m;
    const double r = std::floor(std::max(width, height) * limit / std::max(borderedWidth, borderedHeight)) - 1;
    // The 1 subtracted leaves room for the margins' rounding to whole pixels.
    return int(std::max(r, 1.0));
}

Image renderFilmBorder(const Image&, const FilmBorderSettings&, const std::optional<QString>&) {
    // The renderer arrives with the darkroom export; a border request fails plainly until then.
    throw std::runtime_error("Film border drawing is not available yet");
}

} // namespace morv
