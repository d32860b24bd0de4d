#pragma once
// The small values the converter's settings and queue are built from: output format, quality preset, size
// rule, metadata rule and output location. Paths are absolute local file paths.
#include "platform/StoredChoice.hpp"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace morv {

struct OutputFormatCases {
    enum Value : std::uint8_t { heic, jpeg, png, tiff };
    // Stored exactly ("jpeg", not "jpg").
    static constexpr std::array rawValues{"heic", "jpeg", "png", "tiff"};
};

// What a format can hold.
struct OutputFormatAbilities {
    int bitDepth;          // deepest samples it is written with (TIFF keeps 8 bits for 8-bit pictures)
    int fallbackBitDepth;  // depth of the second attempt when an encode at bitDepth fails; 0: none
    bool gainMap;          // can carry an HDR gain map
    bool quality;          // honours the lossy quality
};

class OutputFormat : public StoredChoice<OutputFormat, OutputFormatCases> {
public:
    using StoredChoice::StoredChoice;

    // Extension of written files, without the dot ("jpg", "tif").
    QString fileExtension() const;
    QString subtitle() const;
    const OutputFormatAbilities& abilities() const;
    // More than 8 bits per sample are worth rendering for it.
    bool isDeep() const { return abilities().bitDepth > 8; }
};

struct QualityPresetCases {
    enum Value : std::uint8_t { lossless, high, standard, compact };
    // Stored as the quality number; only an exactly equal number names a preset.
    static constexpr std::array rawValues{1.0, 0.95, 0.9, 0.8};
    static constexpr Value initial = high;
};

class QualityPreset : public StoredChoice<QualityPreset, QualityPresetCases> {
public:
    using StoredChoice::StoredChoice;

    QString title() const;
};

// The quality of the initial preset: what a write is encoded with when its caller names no quality, the
// converter's and the darkroom export's alike.
inline constexpr double kDefaultQuality = QualityPresetCases::rawValues[QualityPresetCases::initial];

struct SizeModeCases {
    enum Value : std::uint8_t { original, fourK, custom };
    static constexpr std::array rawValues{"original", "4k", "custom"};
};

class SizeMode : public StoredChoice<SizeMode, SizeModeCases> {
public:
    using StoredChoice::StoredChoice;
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

    // A custom folder that lies on the drive mounted at `drive` (driveOf) when it was chosen; empty: on the
    // root's file system.
    // `identity`: the drive's (fileSystemIdentity) where it is noted.
    OutputMode onDrive(QString drive, QString identity = {}) const {
        OutputMode m = *this;
        if (m.custom_) {
            m.drive_ = std::move(drive);
            m.driveIdentity_ = std::move(identity);
        }
        return m;
    }
    // The folder the custom folder's drive was mounted on: while no file system is mounted there, the folder is
    // not written into. Empty when there is none to wait for, or it was not noted.
    QString drive() const { return drive_.value_or(QString()); }
    // The identity of that drive, where it was noted: while another drive is mounted there, the folder is not
    // written into either.
    QString driveIdentity() const { return driveIdentity_; }
    bool driveNoted() const { return drive_.has_value() || !custom_; }

    // The same place: the same folder, wherever its drive was noted.
    bool operator==(const OutputMode& other) const { return custom_ == other.custom_; }

    QString displayText() const;
    // The folder files are written into. Not created here.
    QString directoryURL() const;

private:
    OutputMode() = default;
    explicit OutputMode(QString folder) : custom_(std::move(folder)) {}
    std::optional<QString> custom_;
    std::optional<QString> drive_;
    QString driveIdentity_;
};

// True when the path lies inside a trash folder: a ".Trash" or ".Trashes" component, a volume trash
// (".Trash-<uid>") or the user's XDG trash.
bool isInTrash(const QString& path);

} // namespace morv
