#pragma once
// The one fixed look: a palette of named sRGB colours, two gradients, a separator colour and the two font
// functions. Each constant is built once, on first use.
#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QRectF>
#include <QString>

class QWidget;

namespace morv::Theme {

const QColor& accent();
const QColor& accentBright();
const QColor& bannerFill();
const QColor& windowBackground();
const QColor& divider();
const QColor& surface();
const QColor& textPrimary();
const QColor& textSecondary();
const QColor& textTertiary();
const QColor& border();
const QColor& danger();
const QColor& success();
const QColor& darkroomBackground();
const QColor& gridLine();
const QColor& darkroomText();
const QColor& darkroomTextMuted();
const QColor& barFill();
const QColor& darkroomBarFill();
const QColor& hairline();
const QColor& frameNumber();
const QColor& highlight();
const QColor& onHighlight();
const QColor& raisedFill();
// A disabled control's outline: dimmer than an enabled one, still apart from every ground.
const QColor& disabledOutline();

const QColor& ctaGradientTop();
const QColor& ctaGradientBottom();
const QColor& ctaInk();
const QColor& charcoalColor();

// Top-centre to bottom-centre gradients over the given shape.
QLinearGradient ctaGradient(const QRectF& shape);
QLinearGradient charcoalGradient(const QRectF& shape);

// A colour at the given opacity (0…1), as callers derive translucent variants at the point of use.
QColor withOpacity(const QColor& c, double opacity);
// A colour as a style sheet writes it with an alpha of 0…255: "rgba(r,g,b,a)".
QString cssColor(const QColor& c, int alpha);

// Spacing and margins: the few steps that layouts take their gaps from.
namespace Metric {
inline constexpr int tiny = 2;
inline constexpr int tight = 4;
inline constexpr int small = 6;
inline constexpr int regular = 8;
inline constexpr int roomy = 10;
inline constexpr int section = 12;
inline constexpr int panel = 16;
inline constexpr int sheet = 24;
} // namespace Metric

// Paints the widget's own background in the colour.
void fillBackground(QWidget& widget, const QColor& color);

// Font weights as the theme names them.
enum class Weight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };
int qtWeight(Weight w);

// Titles: "PlayfairDisplay-Regular" with the weight applied, else the serif system font.
QFont displayFont(double size, Weight weight = Weight::regular);
// Numbers and values: the DM Mono face chosen by weight, else the monospaced system font.
QFont monoFont(double size, Weight weight = Weight::regular);
// The system font at a size and weight.
QFont systemFont(double size, Weight weight = Weight::regular);
// The system's monospaced font at a size and a Qt weight, named by the family it resolves to for Latin text.
QFont systemFixedFont(double size, int weight = QFont::Normal);

} // namespace morv::Theme
