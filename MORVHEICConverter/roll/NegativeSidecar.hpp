#pragma once
// One frame's complete develop settings as a JSON document: the sidecar file beside an export, the body of a
// preset and of every frame of the saved session. The document's version is the lowest that can carry what it
// holds, so older readers keep reading what they understand.
#include "negative/NegativeAdjustments.hpp"
#include "negative/NegativeGeometry.hpp"
#include "negative/Vec3.hpp"
#include "roll/FilmType.hpp"
#include "roll/JSONCoding.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morv {

struct NegativeSidecar {
    // The newest document version this reader and writer know.
    static constexpr std::int64_t currentVersion = 7;

    enum class BaseOrigin { manual, automatic, cleared, roll }; // stored "manual", "auto", "cleared", "roll"

    struct CropDTO {
        double x = 0, y = 0, w = 1, h = 1, angle = 0;
        bool operator==(const CropDTO&) const = default;
        // "CropDTO(x: 0.0, y: 0.0, w: 1.0, h: 1.0, angle: 0.0)"
        std::string description() const;
    };

    struct StockDTO {
        std::string id;
        std::string name;
        bool operator==(const StockDTO&) const = default;
    };

    struct ExifDTO {
        std::optional<std::string> body;
        std::optional<std::string> lens;
        std::optional<std::string> focalLength;
        bool operator==(const ExifDTO&) const = default;
    };

    struct AdjustmentsDTO {
        std::vector<double> black;
        std::vector<double> white;
        std::vector<double> gamma;
        double exposure = 0;
        double contrast = 0;
        double dialAngle = 0;
        double dialRadius = 0;
        bool autoColorBalance = false;
        std::optional<std::vector<std::vector<double>>> curve;
        std::optional<bool> densityInversion;
        std::optional<double> temperature;
        std::optional<double> tint;
        std::optional<CropDTO> crop;
        std::optional<bool> keepFilmEdge;
        std::optional<double> fadeRestore;
        std::optional<bool> densityBrightnessAligned;
        std::optional<double> saturation;
        std::optional<bool> curveExact;
        bool operator==(const AdjustmentsDTO&) const = default;
    };

    // Why a document could not be read: too new for this reader, or anything else (with a diagnostic).
    struct SidecarError : std::exception {
        enum class Kind { unsupportedVersion, malformed };
        Kind kind;
        std::int64_t version = 0; // unsupportedVersion
        std::string message;      // malformed

        static SidecarError unsupported(std::int64_t v) { return {Kind::unsupportedVersion, v, {}}; }
        static SidecarError malformed(std::string text) { return {Kind::malformed, 0, std::move(text)}; }
        SidecarError(Kind k, std::int64_t v, std::string m) : kind(k), version(v), message(std::move(m)) {}
        bool operator==(const SidecarError& o) const {
            return kind == o.kind && version == o.version && message == o.message;
        }
        const char* what() const noexcept override { return message.c_str(); }
    };

    // What a frame's document is written from.
    struct Contents {
        FilmType filmType = FilmType::colorNegative;
        NegativeGeometry geometry;
        std::optional<Vec3> sampledBase;
        BaseOrigin baseOrigin = BaseOrigin::automatic;
        NegativeAdjustments adjustments;
        StockDTO filmStock;
        ExifDTO exif;
        std::string sourceSHA256; // empty for presets and the session
        Timestamp createdAt = currentTimestamp();
    };

    std::int64_t version = 1;
    FilmType filmType = FilmType::colorNegative;
    bool flipVertical = false;
    std::optional<std::vector<double>> sampledBase;
    std::optional<std::string> baseOrigin;
    std::optional<std::string> orientation;
    std::optional<bool> mirrorHorizontal;
    AdjustmentsDTO adjustments;
    StockDTO filmStock;
    ExifDTO exif;
    std::string sourceSHA256;
    std::string createdBy;
    Timestamp createdAt{};

    bool operator==(const NegativeSidecar&) const = default;

    // Builds the document of one frame: only what differs from the defaults is written, at the lowest version
    // that carries it.
    static NegativeSidecar make(const Contents& contents);

    // The writer of every darkroom file: pretty-printed, keys sorted at every level, ISO-8601 dates.
    static JSONEncoder makeEncoder() { return JSONEncoder{true}; }

    // The look-defining subset in compact sorted-key form, the input of the export fingerprint. Throws
    // EncodingError when a number is not finite.
    std::string canonicalData() const;

    // Reads and checks a document; throws SidecarError.
    static NegativeSidecar parse(std::string_view bytes);

    // The develop settings the document stands for; what it leaves out or holds malformed takes the default of
    // its version. Never fails.
    NegativeAdjustments makeAdjustments() const;

    // The film base when the document holds exactly three numbers.
    std::optional<Vec3> sampledBaseVector() const;
};

constexpr std::string_view rawValue(NegativeSidecar::BaseOrigin origin) {
    switch (origin) {
    case NegativeSidecar::BaseOrigin::manual: return "manual";
    case NegativeSidecar::BaseOrigin::automatic: return "auto";
    case NegativeSidecar::BaseOrigin::cleared: return "cleared";
    case NegativeSidecar::BaseOrigin::roll: return "roll";
    }
    return {};
}

template <>
struct EnumCases<NegativeSidecar::BaseOrigin> {
    static constexpr std::array values{NegativeSidecar::BaseOrigin::manual, NegativeSidecar::BaseOrigin::automatic,
                                       NegativeSidecar::BaseOrigin::cleared, NegativeSidecar::BaseOrigin::roll};
};

// The shortest text that reads back as the same double, whole numbers keeping one decimal zero, very small and
// very large magnitudes in exponent form: 2.0, -0.5, 1e-07.
std::string doubleText(double value);

void to_json(Json& j, const NegativeSidecar::CropDTO& v);
void from_json(const Json& j, NegativeSidecar::CropDTO& v);
void to_json(Json& j, const NegativeSidecar::StockDTO& v);
void from_json(const Json& j, NegativeSidecar::StockDTO& v);
void to_json(Json& j, const NegativeSidecar::ExifDTO& v);
void from_json(const Json& j, NegativeSidecar::ExifDTO& v);
void to_json(Json& j, const NegativeSidecar::AdjustmentsDTO& v);
void from_json(const Json& j, NegativeSidecar::AdjustmentsDTO& v);
void to_json(Json& j, const NegativeSidecar& v);
void from_json(const Json& j, NegativeSidecar& v);

} // namespace morv
