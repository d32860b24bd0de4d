/*
 * Builds the colours, gradients and fonts that painting and style code asks for by name. Colours
 * are shared constants created on first use, and the gradients and the style sheet text are
 * derived from colours. The display and monospaced fonts try a face from FontRegistry first and
 * fall back to system fonts, so a call yields a usable font even when a face is not registered.
 * The faces must therefore be registered before the first fonts are requested, as a font already
 * handed out is not revised.
 */
#include "app/Theme.hpp"

#include "platform/FontRegistry.hpp"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QWidget>

namespace morv::Theme {

// Each colour is a static inside its function, so it exists by the time another file's start-up
// code asks for it, and the returned reference stays valid while the program runs.
#define MORV_COLOR(name, r, g, b)                      \
    const QColor& name() {                             \
        static const QColor c = QColor::fromRgb(r, g, b); \
        return c;                                      \
    }

MORV_COLOR(accent, 197, 169, 125)
MORV_COLOR(accentBright, 232, 201, 143)
MORV_COLOR(bannerFill, 42, 36, 27)
MORV_COLOR(windowBackground, 16, 15, 14)
MORV_COLOR(divider, 42, 39, 36)
MORV_COLOR(surface, 24, 22, 20)
MORV_COLOR(textPrimary, 241, 236, 227)
MORV_COLOR(textSecondary, 207, 200, 189)
MORV_COLOR(textTertiary, 149, 142, 132)
MORV_COLOR(border, 58, 54, 50)
MORV_COLOR(danger, 224, 122, 98)
MORV_COLOR(success, 127, 191, 127)
MORV_COLOR(darkroomBackground, 16, 15, 14)
MORV_COLOR(gridLine, 31, 29, 27)
MORV_COLOR(darkroomText, 232, 228, 220)
MORV_COLOR(darkroomTextMuted, 150, 144, 136)
MORV_COLOR(barFill, 22, 21, 19)
MORV_COLOR(darkroomBarFill, 11, 10, 9)
MORV_COLOR(hairline, 46, 43, 40)
MORV_COLOR(frameNumber, 201, 138, 62)
MORV_COLOR(highlight, 197, 169, 125)
MORV_COLOR(onHighlight, 26, 24, 20)
MORV_COLOR(raisedFill, 42, 39, 37)
MORV_COLOR(disabledOutline, 96, 90, 83)
MORV_COLOR(ctaGradientTop, 214, 154, 66)
MORV_COLOR(ctaGradientBottom, 184, 127, 44)
MORV_COLOR(ctaInk, 36, 25, 5)
MORV_COLOR(charcoalColor, 38, 35, 32)

#undef MORV_COLOR

namespace {
// The end points are in the same coordinates as `shape`, so a gradient must be made again when the
// shape moves or changes height. A shape with top 10 and height 40 runs from y 10 to y 50.
QLinearGradient verticalGradient(const QRectF& shape, const QColor& top, const QColor& bottom) {
    QLinearGradient g(QPointF(shape.center().x(), shape.top()), QPointF(shape.center().x(), shape.bottom()));
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    return g;
}
} // namespace

QLinearGradient ctaGradient(const QRectF& shape) { return verticalGradient(shape, ctaGradientTop(), ctaGradientBottom()); }
QLinearGradient charcoalGradient(const QRectF& shape) { return verticalGradient(shape, barFill(), windowBackground()); }

// Replaces the alpha rather than multiplying it: a half-transparent colour given 1.0 comes back
// opaque.
QColor withOpacity(const QColor& c, double opacity) {
    QColor out = c;
    out.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return out;
}

// The alpha comes from the argument alone, 0 to 255, and the colour's own is ignored: accent()
// with 128 gives "rgba(197,169,125,128)".
QString cssColor(const QColor& c, int alpha) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}

void fillBackground(QWidget& widget, const QColor& color) {
    widget.setAutoFillBackground(true);
    QPalette pal = widget.palette();
    pal.setColor(QPalette::Window, color);
    widget.setPalette(pal);
}

int qtWeight(Weight w) {
    switch (w) {
    case Weight::ultraLight: return QFont::ExtraLight;
    case Weight::thin: return QFont::Thin;
    case Weight::light: return QFont::Light;
    case Weight::regular: return QFont::Normal;
    case Weight::medium: return QFont::Medium;
    case Weight::semibold: return QFont::DemiBold;
    case Weight::bold: return QFont::Bold;
    case Weight::heavy: return QFont::ExtraBold;
    case Weight::black: return QFont::Black;
    }
    // Reached only by a value outside the enumerators; without a default case, compilers can warn
    // when a new weight is not handled.
    return QFont::Normal;
}

QFont systemFont(double size, Weight weight) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Qt refuses a pixel size of zero or less, so 0.3, which rounds to 0, becomes 1.
    f.setPixelSize(qMax(1, qRound(size)));
    f.setWeight(QFont::Weight(qtWeight(weight)));
    return f;
}

QFont displayFont(double size, Weight weight) {
    if (auto f = FontRegistry::face(QStringLiteral("PlayfairDisplay-Regular"), size)) {
        f->setWeight(QFont::Weight(qtWeight(weight)));
        return *f;
    }
    QFont f = systemFont(size, weight);
    // Only the family is replaced; size and weight stay as systemFont() set them.
    f.setFamilies({QStringLiteral("serif")});
    f.setStyleHint(QFont::Serif);
    return f;
}

QFont monoFont(double size, Weight weight) {
    // The regular face decides for the whole family: without it the light and medium faces are not
    // tried.
    if (FontRegistry::hasFace(QStringLiteral("DMMono-Regular"))) {
        QString faceName = QStringLiteral("DMMono-Regular");
        switch (weight) {
        case Weight::light:
        case Weight::thin:
        case Weight::ultraLight: faceName = QStringLiteral("DMMono-Light"); break;
        case Weight::medium:
        case Weight::semibold:
        case Weight::bold:
        case Weight::heavy:
        case Weight::black: faceName = QStringLiteral("DMMono-Medium"); break;
        case Weight::regular: break;
        }
        // The weight only chooses the face; it is not applied on top of it.
        if (auto f = FontRegistry::face(faceName, size)) return *f;
        // The chosen face could not be had, so the family is requested by name, again without the
        // weight.
        QFont f(QStringLiteral("DM Mono"));
        f.setPixelSize(qMax(1, qRound(size)));
        return f;
    }
    return systemFixedFont(size, qtWeight(weight));
}

// `weight` is already on Qt's scale here, as qtWeight() returns it.
QFont systemFixedFont(double size, int weight) {
    // The system names an alias ("monospace") that fontconfig resolves again for each script: a Japanese run took
    // a CJK face for its digits too, so "512 バイト" and "512 KB" showed two different sets of digits. Named by
    // its real family, the font keeps its own digits and falls back only for the characters it lacks.
    // Where fontconfig has no rule for "monospace" it gives the first face it finds, often a proportional one: the
    // first family the database knows as fixed-pitch, and draws so, serves instead.
    static const QString family = [] {
        const auto monospacedAsDrawn = [](const QFont& font) {
            const QFontMetricsF metrics(font);
            // A narrow and a wide letter advance equally only in a fixed-pitch face.
            return metrics.horizontalAdvance(QStringLiteral("iiii")) == metrics.horizontalAdvance(QStringLiteral("WWWW"));
        };
        const QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        if (monospacedAsDrawn(system)) return QFontInfo(system).family();
        for (const QString& name : QFontDatabase::families())
            if (QFontDatabase::isFixedPitch(name) && monospacedAsDrawn(QFont(name))) return name;
        return QFontInfo(system).family();
    }();
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setFamilies({family});
    f.setPixelSize(qMax(1, qRound(size)));
    f.setWeight(QFont::Weight(weight));
    return f;
}

} // namespace morv::Theme
