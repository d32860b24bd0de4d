#pragma once
// Fonts by face name ("DMMono-Regular"), the way the platform names faces: family without spaces, a dash,
// then the style. Sizes are in pixels; text is laid out on a 72-dpi device so one point is one pixel.
#include <QFont>
#include <QString>

#include <optional>

class QPaintDevice;

namespace morv {

// The face when a registered family and style match the name; nothing otherwise.
std::optional<QFont> fontNamed(const QString& faceName, double pixelSize);
// The system's general font at that size and weight.
QFont systemFont(double pixelSize, QFont::Weight weight = QFont::Normal);
// A 72-dpi device for measuring text in pixels (fonts sized in points measure as pixels there).
QPaintDevice* textMeasureDevice();
// Points per pixel is 1 on these images: every image drawn on gets this resolution.
inline constexpr int kDotsPerMeter72dpi = 2835;

} // namespace morv
