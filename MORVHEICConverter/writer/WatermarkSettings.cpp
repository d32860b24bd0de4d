#include "writer/WatermarkSettings.hpp"

#include "platform/FontLookup.hpp"

#include <algorithm>

namespace morv {

WatermarkPosition WatermarkPosition::fromColumnRow(int column, int row) {
    const int c = std::clamp(column, 0, 2), r = std::clamp(row, 0, 2);
    return WatermarkPosition(allCases[std::size_t(r * 3 + c)]);
}

QFont WatermarkFont::nsFont(double size) const {
    if (v_ == sansSerif) return systemFont(size, QFont::Medium);
    // Neither platform serif exists on most Linux systems; the bundled serif face keeps the look close.
    for (const char* face : {"NewYork", "Times-Roman", "PlayfairDisplay-Regular"}) {
        if (auto font = fontNamed(QString::fromLatin1(face), size)) return *font;
    }
    return systemFont(size);
}

} // namespace morv
