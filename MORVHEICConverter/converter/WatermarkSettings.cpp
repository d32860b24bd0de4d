/*
 * Turns watermark choices into stored strings and back, and into something drawable. Each
 * fromRawValue walks allCases and compares against rawValue, so the strings are written down once
 * and reading cannot drift from writing. An unknown string gives nullopt and leaves the fallback
 * to the caller.
 */
#include "converter/WatermarkSettings.hpp"

#include "platform/FontLookup.hpp"

#include <algorithm>

namespace morv {

// Out-of-range cells snap to the nearest edge: column 7, row 1 becomes c = 2, r = 1, index 1 * 3 +
// 2 = 5. This needs allCases to list the positions row by row, three to a row.
WatermarkPosition WatermarkPosition::fromColumnRow(int column, int row) {
    const int c = std::clamp(column, 0, 2), r = std::clamp(row, 0, 2);
    return WatermarkPosition(allCases[std::size_t(r * 3 + c)]);
}

std::optional<WatermarkPosition> WatermarkPosition::fromRawValue(const QString& raw) {
    for (const Value v : allCases) {
        if (WatermarkPosition(v).rawValue() == raw) return WatermarkPosition(v);
    }
    return std::nullopt;
}

QString WatermarkPosition::rawValue() const {
    // Indexed by the enum's numeric value, so the order here must match the enumerators; a new
    // position needs its name at the same place.
    static const char* const names[] = {"topLeft",  "topCenter",  "topRight",   "midLeft",    "midCenter",
                                        "midRight", "bottomLeft", "bottomCenter", "bottomRight"};
    return QString::fromLatin1(names[v_]);
}

std::optional<WatermarkFont> WatermarkFont::fromRawValue(const QString& raw) {
    for (const Value v : allCases) {
        if (WatermarkFont(v).rawValue() == raw) return WatermarkFont(v);
    }
    return std::nullopt;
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
    // Reached when none of the three faces can be found, so a serif watermark still gets a font.
    return systemFont(size);
}

std::optional<WatermarkColor> WatermarkColor::fromRawValue(const QString& raw) {
    for (const Value v : allCases) {
        if (WatermarkColor(v).rawValue() == raw) return WatermarkColor(v);
    }
    return std::nullopt;
}

QString WatermarkColor::rawValue() const {
    return v_ == white ? QStringLiteral("white") : QStringLiteral("black");
}

} // namespace morv
