#include "writer/WatermarkSettings.hpp"

#include "platform/FontLookup.hpp"
#include "platform/RawValue.hpp"

#include <algorithm>

namespace morv {

WatermarkPosition WatermarkPosition::fromColumnRow(int column, int row) {
    const int c = std::clamp(column, 0, 2), r = std::clamp(row, 0, 2);
    return WatermarkPosition(allCases[std::size_t(r * 3 + c)]);
}

std::optional<WatermarkPosition> WatermarkPosition::fromRawValue(const QString& raw) {
    return caseWithRawValue<WatermarkPosition>(raw);
}

QString WatermarkPosition::rawValue() const {
    static const char* const names[] = {"topLeft",  "topCenter",  "topRight",   "midLeft",    "midCenter",
                                        "midRight", "bottomLeft", "bottomCenter", "bottomRight"};
    return QString::fromLatin1(names[v_]);
}

std::optional<WatermarkFont> WatermarkFont::fromRawValue(const QString& raw) {
    return caseWithRawValue<WatermarkFont>(raw);
}

QString WatermarkFont::rawValue() const {
    return v_ == serif ? QStringLiteral("serif") : QStringLiteral("sansSerif");
}

QFont WatermarkFont::nsFont(double size) const {
    if (v_ == sansSerif) return systemFont(size, QFont::Medium);
    // Neither platform serif exists on most Linux systems; the bundled serif face keeps the look close.
    for (const char* face : {"NewYork", "Times-Roman", "PlayfairDisplay-Regular"}) {
        if (auto font = fontNamed(QString::fromLatin1(face), size)) return *font;
    }
    return systemFont(size);
}

std::optional<WatermarkColor> WatermarkColor::fromRawValue(const QString& raw) {
    return caseWithRawValue<WatermarkColor>(raw);
}

QString WatermarkColor::rawValue() const {
    return v_ == white ? QStringLiteral("white") : QStringLiteral("black");
}

} // namespace morv
