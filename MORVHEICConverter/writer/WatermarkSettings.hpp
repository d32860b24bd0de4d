#pragma once
// The converter's text watermark: what is drawn, where, in which face and colour.
#include <QFont>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace morv {

class WatermarkPosition {
public:
    enum Value : std::uint8_t { topLeft, topCenter, topRight, midLeft, midCenter, midRight, bottomLeft, bottomCenter, bottomRight };

    constexpr WatermarkPosition(Value v = bottomRight) : v_(v) {}
    constexpr operator Value() const { return v_; }

    static constexpr std::array<Value, 9> allCases{topLeft, topCenter, topRight, midLeft, midCenter,
                                                   midRight, bottomLeft, bottomCenter, bottomRight};
    // Column 0 left … 2 right, row 0 top … 2 bottom; both clamped into 0…2.
    static WatermarkPosition fromColumnRow(int column, int row);
    static std::optional<WatermarkPosition> fromRawValue(const QString& raw);

    QString rawValue() const;
    QString id() const { return rawValue(); }
    int column() const { return int(v_) % 3; }
    int row() const { return int(v_) / 3; }

private:
    Value v_;
};

class WatermarkFont {
public:
    enum Value : std::uint8_t { serif, sansSerif };

    constexpr WatermarkFont(Value v = serif) : v_(v) {}
    constexpr operator Value() const { return v_; }

    static constexpr std::array<Value, 2> allCases{serif, sansSerif};
    static std::optional<WatermarkFont> fromRawValue(const QString& raw);
    QString rawValue() const;
    QString id() const { return rawValue(); }

    // The face at the given size in pixels. Serif: New York, else Times, else the bundled serif face, else
    // the system font; sans-serif: the system font at medium weight.
    QFont nsFont(double size) const;

private:
    Value v_;
};

class WatermarkColor {
public:
    enum Value : std::uint8_t { white, black };

    constexpr WatermarkColor(Value v = white) : v_(v) {}
    constexpr operator Value() const { return v_; }

    static constexpr std::array<Value, 2> allCases{white, black};
    static std::optional<WatermarkColor> fromRawValue(const QString& raw);
    QString rawValue() const;
    QString id() const { return rawValue(); }

private:
    Value v_;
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
