/*
 * Turns a face name into a QFont, asking FontRegistry first and the installed families second.
 * Sizes are set in points and hold as pixels only on a 72-dpi device, which textMeasureDevice
 * supplies for measuring.
 */
#include "platform/FontLookup.hpp"

#include "platform/FontRegistry.hpp"

#include <QFontDatabase>
#include <QImage>

namespace morv {
namespace {

// The key both sides are compared by: "DM Mono" and "DMMono" both give "dmmono".
QString squeezed(const QString& s) {
    QString out;
    for (const QChar c : s) {
        if (!c.isSpace() && c != QLatin1Char('-')) out += c.toLower();
    }
    return out;
}

} // namespace

std::optional<QFont> fontNamed(const QString& faceName, double pixelSize) {
    // Faces the application registered are known by their exact PostScript names.
    if (auto registered = FontRegistry::face(faceName, pixelSize)) {
        // The registry rounds to whole pixels; setting points replaces that and keeps the
        // fraction, so 12.6 stays 12.6 and not 13.
        registered->setPointSizeF(pixelSize);
        return registered;
    }
    // Otherwise match the name against the installed families and styles.
    const int dash = faceName.lastIndexOf(QLatin1Char('-'));
    // The last dash splits the name: "DMMono-Light" gives "dmmono" and "light". Without a dash the
    // style is taken as Regular.
    const QString familyPart = squeezed(dash > 0 ? faceName.left(dash) : faceName);
    QString stylePart = squeezed(dash > 0 ? faceName.mid(dash + 1) : QStringLiteral("Regular"));
    if (stylePart == QLatin1String("roman")) stylePart = QStringLiteral("regular");
    for (const QString& family : QFontDatabase::families()) {
        if (squeezed(family) != familyPart) continue;
        for (const QString& style : QFontDatabase::styles(family)) {
            QString s = squeezed(style);
            if (s == QLatin1String("roman") || s == QLatin1String("normal") || s == QLatin1String("book")) s = QStringLiteral("regular");
            if (s != stylePart) continue;
            QFont font = QFontDatabase::font(family, style, 12);
            font.setPointSizeF(pixelSize);
            return font;
        }
    }
    return std::nullopt;
}

QFont systemFont(double pixelSize, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(pixelSize);
    font.setWeight(weight);
    return font;
}

// Made on the first call and never deleted, so the pointer stays valid. 2835 dots per metre ×
// 0.0254 is 72.009 dpi.
QPaintDevice* textMeasureDevice() {
    static QImage* device = [] {
        auto* image = new QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
        image->setDotsPerMeterX(kDotsPerMeter72dpi);
        image->setDotsPerMeterY(kDotsPerMeter72dpi);
        return image;
    }();
    return device;
}

} // namespace morv
