#pragma once
// The film border, signature and metadata line of an exported frame, as plain values, and the outcome of
// checking the user's border choices before an export.
#include "platform/LocalizedError.hpp"
#include "platform/StoredChoice.hpp"

#include <QColor>
#include <QString>
#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace morv {

struct FilmBorderStyleCases {
    enum Value : std::uint8_t { none, even, gallery };
    static constexpr std::array rawValues{"none", "even", "gallery"};
};

class FilmBorderStyle : public StoredChoice<FilmBorderStyle, FilmBorderStyleCases> {
public:
    using StoredChoice::StoredChoice;
    QString label() const;
};

struct SignatureSourceCases {
    enum Value : std::uint8_t { none, drawn, text };
    static constexpr std::array rawValues{"none", "drawn", "text"};
};

class SignatureSource : public StoredChoice<SignatureSource, SignatureSourceCases> {
public:
    using StoredChoice::StoredChoice;
    QString label() const;
};

struct SignatureFontChoiceCases {
    enum Value : std::uint8_t { sacramento, greatVibes, longcang };
    static constexpr std::array rawValues{"sacramento", "greatVibes", "longcang"};
};

class SignatureFontChoice : public StoredChoice<SignatureFontChoice, SignatureFontChoiceCases> {
public:
    using StoredChoice::StoredChoice;
    // The face asked for by name ("Sacramento-Regular").
    QString faceName() const;
    // The name shown in messages, in the current interface language.
    QString displayName() const;
};

struct SignatureToneCases {
    enum Value : std::uint8_t { paper, white, gold };
    static constexpr std::array rawValues{"paper", "white", "gold"};
};

class SignatureTone : public StoredChoice<SignatureTone, SignatureToneCases> {
public:
    using StoredChoice::StoredChoice;
    // Opaque sRGB ink colour.
    QColor color() const;
};

struct SignaturePositionCases {
    enum Value : std::uint8_t { left, center, right };
    static constexpr std::array rawValues{"left", "center", "right"};
};

class SignaturePosition : public StoredChoice<SignaturePosition, SignaturePositionCases> {
public:
    using StoredChoice::StoredChoice;
};

struct SignatureSpec {
    // The handwritten mark (only its alpha counts; RGBA, shared, never modified).
    struct Drawn {
        cv::Mat image;
    };
    // A typed signature; the text never begins or ends with white space.
    struct Text {
        QString text;
        SignatureFontChoice font;
    };
    using Mark = std::variant<Drawn, Text>;

    Mark mark;
    SignatureTone tone;
    double sizeFraction = 0;  // mark height as a fraction of the photo's shorter side
    SignaturePosition position;
};

struct FilmBorderSettings {
    FilmBorderStyle style;
    double evenFraction = 0;    // top/left/right margin (and bottom for even), fraction of the shorter side
    double bottomFraction = 0;  // bottom margin of the gallery style
    bool metaLine = false;
    std::optional<SignatureSpec> signature;

    // Whether the writer draws anything for these settings.
    bool isDrawn() const { return style != FilmBorderStyle::none || signature.has_value(); }
};

// The film border of one export: on with its settings, unavailable with a reason for the user, or off.
class FilmBorderResolution {
public:
    static FilmBorderResolution on(FilmBorderSettings settings) { return FilmBorderResolution(std::move(settings)); }
    static FilmBorderResolution unavailable(QString reason) { return FilmBorderResolution(std::move(reason)); }
    static FilmBorderResolution off() { return FilmBorderResolution(); }

    bool isOn() const { return std::holds_alternative<FilmBorderSettings>(v_); }
    bool isUnavailable() const { return std::holds_alternative<QString>(v_); }
    bool isOff() const { return std::holds_alternative<std::monostate>(v_); }
    const FilmBorderSettings* settings() const { return std::get_if<FilmBorderSettings>(&v_); }
    QString reason() const { return isUnavailable() ? std::get<QString>(v_) : QString(); }

private:
    FilmBorderResolution() = default;
    explicit FilmBorderResolution(FilmBorderSettings s) : v_(std::move(s)) {}
    explicit FilmBorderResolution(QString r) : v_(std::move(r)) {}
    std::variant<std::monostate, FilmBorderSettings, QString> v_;
};

// The metadata line from its parts in display order: each trimmed of spaces (every Unicode space separator)
// and tabs, blank ones dropped, the rest joined with "  ·  ". Absent when nothing remains.
std::optional<QString> filmBorderMetaLine(const std::vector<std::optional<QString>>& parts);

// The text without leading and trailing Unicode space separators and tabs; line breaks stay.
QString trimmingSpacesAndTabs(const QString& text);

class FilmBorderError : public LocalizedError {
public:
    enum class Kind { fontMissing, emptyMark };

    static FilmBorderError fontMissing(QString displayName) { return FilmBorderError(Kind::fontMissing, std::move(displayName)); }
    static FilmBorderError emptyMark() { return FilmBorderError(Kind::emptyMark, {}); }

    Kind kind() const { return kind_; }
    QString displayName() const { return displayName_; }
    QString errorDescription() const override;

private:
    FilmBorderError(Kind kind, QString name) : kind_(kind), displayName_(std::move(name)) {}
    Kind kind_;
    QString displayName_;
};

} // namespace morv
