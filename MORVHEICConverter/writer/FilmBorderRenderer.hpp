#pragma once
// Drawing the film border, signature and metadata line around an exported photo. Geometry is in the
// lower-left, y-up space of Image; every size is in pixels.
#include "writer/FilmBorderSettings.hpp"
#include "platform/Image.hpp"

#include <QColor>
#include <QFont>
#include <QString>
#include <optional>

namespace morv {

struct SizeD {
    double width = 0, height = 0;
};

struct FilmBorderLayout {
    RectD canvas;                     // the output's extent
    RectD photo;                      // where the photo sits
    std::optional<RectD> signature;   // where the mark goes
    std::optional<RectD> metaLine;    // where the metadata line goes
};

// The long edge the photo must be reduced to so that photo plus border stays within `limit` (at least 1).
int filmBorderFitLongEdge(int limit, const FilmBorderSettings& settings, double width, double height);

// The photo inside its border, signature and metadata line, in the photo's pixel depth, opaque, extent at the
// origin. The photo is returned as it is when there is nothing to draw or it is empty. Throws FilmBorderError
// when the signature can't be drawn; a metadata line that can't be drawn or doesn't fit is left out.
Image renderFilmBorder(const Image& photo, const FilmBorderSettings& settings, const std::optional<QString>& metaLine);

// The steps of renderFilmBorder.
// Side and bottom margins of the style for a photo whose shorter side is m.
void filmBorderMargins(const FilmBorderSettings& settings, double m, double* side, double* bottom);
double signatureTargetHeight(const FilmBorderSettings& settings, double width, double height);
// The mark in its tone (float RGBA, straight alpha), `height` pixels high, lower-left corner at the origin.
Image renderSignatureMark(const SignatureSpec::Mark& mark, SignatureTone tone, double height);
std::optional<Image> renderMetaLineText(const QString& text, double height);
// The text as an image (float RGBA, straight alpha) one line box per line, or nothing when it has no extent.
std::optional<Image> renderAttributedText(const QString& text, const QFont& font, const QColor& color);
FilmBorderLayout filmBorderLayout(const FilmBorderSettings& settings, double width, double height,
                                  std::optional<SizeD> signatureSize, std::optional<SizeD> metaLineSize);
// The image's extent moved and scaled (by width) into the rectangle; pixels are shared.
Image placeImage(const Image& image, const RectD& rect);

} // namespace morv
