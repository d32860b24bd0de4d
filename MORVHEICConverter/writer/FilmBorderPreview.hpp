#pragma once
// The reduced render behind the export settings' border preview: a frame brought to a fixed long side, with
// its film border, signature, details line and brand band, as 8-bit sRGB. It does not go through the writer's
// export steps; it draws with the same border and band functions.
#include "writer/FilmBorderSettings.hpp"
#include "writer/WriteRequest.hpp"

#include <QImage>
#include <QString>

#include <optional>

namespace morv {

inline constexpr int kBorderPreviewLongSide = 1600;
// The factor that brings the long side to 1600 pixels, or nothing when it is within 0.001 of 1.
std::optional<double> borderPreviewScale(int width, int height);
// The photo at 1600 pixels on its long side (enlarged or reduced, Lanczos; whole pixels, rounded down), its
// border and signature when given (an empty details line is left out), then the brand band; RGBA 8-bit.
// Throws FilmBorderError. Safe from any thread.
QImage renderBorderPreview(const QImage& photo, const std::optional<FilmBorderSettings>& border, const QString& metaLine,
                           const BrandBand& band);

} // namespace morv
