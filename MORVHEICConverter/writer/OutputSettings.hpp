#pragma once
// The small values the converter's settings and queue are built from: output format, quality preset, size
// rule, metadata rule and output location. Paths are absolute local file paths.
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace morv {

class OutputFormat {
public:
    enum Value : std::uint8_t { heic, jpeg, png, tiff };

    constexpr OutputFormat(Value v = heic) : v_(v) {}
    constexpr operator Value() const { return v_; }

    static constexpr std::array<Value, 4> allCases{heic, jpeg, png, tiff};
    // Exact match of the stored value ("jpeg", not "jpg").
    static std::optional<OutputFormat> fromRawValue(const QString& raw);

    QString rawValue() const;
    QString id() const { return rawValue(); }
    // Extension of written files, without the dot ("jpg", "tif").
    QString fileExtension() const;
    QString subtitle() const;

private:
    Value v_;
};

class QualityPreset {
public:
    enum Value : std::uint8_t { lossless, high, standard, compact };

    constexpr QualityPreset(Value v = high) : v_(v) {}
    constexpr operator Value() const { return v_; }

    static constexpr std::array<Value, 4> allCases{lossless, high, standard, compact};
    // Only an exactly equal quality number names a preset.
    static std::optional<QualityPreset> fromRawValue(double quality);

    double rawValue() const;
    QString title() const;

private:
    Value v_;
};

class SizeMode {
public:
    enum Value : std::uint8_t { original, fourK, custom };

    constexpr SizeMode(Value v = original) : v_(v) {}
    constexpr operator Value() const { return v_; }

    static constexpr std::array<Value, 3> allCases{original, fourK, custom};
    static std::optional<SizeMode> fromRawValue(const QString& raw);
    QString rawValue() const;

private:
    Value v_;
};

enum class MetadataMode { keep, strip };
inline constexpr std::array<MetadataMode, 2> allMetadataModes{MetadataMode::keep, MetadataMode::strip};

// Where written files go: a folder the user chose, or the brand folder inside Downloads.
class OutputMode {
public:
    static OutputMode downloads() { return OutputMode(); }
    static OutputMode custom(QString folder) { return OutputMode(std::move(folder)); }

    bool isCustom() const { return custom_.has_value(); }
    // The chosen folder of a custom location; empty for downloads.
    QString customFolder() const { return custom_.value_or(QString()); }

    bool operator==(const OutputMode& other) const { return custom_ == other.custom_; }

    QString displayText() const;
    // The folder files are written into. Not created here.
    QString directoryURL() const;

private:
    OutputMode() = default;
    explicit OutputMode(QString folder) : custom_(std::move(folder)) {}
    std::optional<QString> custom_;
};

// True when the path lies inside a trash folder: a ".Trash" or ".Trashes" component, a volume trash
// (".Trash-<uid>") or the user's XDG trash.
bool isInTrash(const QString& path);

} // namespace morv
