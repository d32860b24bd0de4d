#pragma once
// The converter's text watermark: what is drawn, where, in which face and colour.
#include "platform/StoredChoice.hpp"

#include <QFont>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace morv {

struct WatermarkPositionCases {
    // Row by row from the top left: the case number is row * 3 + column.
    enum Value : std::uint8_t { topLeft, topCenter, topRight, midLeft, midCenter, midRight, bottomLeft, bottomCenter, bottomRight };
    static constexpr std::array rawValues{"topLeft",  "topCenter",  "topRight",     "midLeft",    "midCenter",
                                          "midRight", "bottomLeft", "bottomCenter", "bottomRight"};
    static constexpr Value initial = bottomRight;
};

class WatermarkPosition : public StoredChoice<WatermarkPosition, WatermarkPositionCases> {
public:
    using StoredChoice::StoredChoice;

    // Column 0 left … 2 right, row 0 top … 2 bottom; both clamped into 0…2.
    static WatermarkPosition fromColumnRow(int column, int row);

    int column() const { return int(v_) % 3; }
    int row() const { return int(v_) / 3; }
};

struct WatermarkFontCases {
    enum Value : std::uint8_t { serif, sansSerif };
    static constexpr std::array rawValues{"serif", "sansSerif"};
};

class WatermarkFont : public StoredChoice<WatermarkFont, WatermarkFontCases> {
public:
    using StoredChoice::StoredChoice;

    // The face at the given size in pixels. Serif: New York, else Times, else the bundled serif face, else
    // the system font; sans-serif: the system font at medium weight.
    QFont nsFont(double size) const;
};

struct WatermarkColorCases {
    enum Value : std::uint8_t { white, black };
    static constexpr std::array rawValues{"white", "black"};
};

class WatermarkColor : public StoredChoice<WatermarkColor, WatermarkColorCases> {
public:
    using StoredChoice::StoredChoice;
};

struct WatermarkSettings {
    bool enabled = false;
    QString text;
    WatermarkPosition position = WatermarkPosition::bottomRight;
    WatermarkFont fontStyle = WatermarkFont::serif;
    WatermarkColor color = WatermarkColor::white;
    double sizePercent = 0.025;  // fraction of the long side
    double opacity = 0.7;

    bool operator==(const WatermarkSettings& o) const {
        return enabled == o.enabled && text == o.text && position == o.position && fontStyle == o.fontStyle &&
               color == o.color && sizePercent == o.sizePercent && opacity == o.opacity;
    }
};

} // namespace morv
