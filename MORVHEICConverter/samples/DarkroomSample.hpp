#pragma once
// One contributed sample: its identity, kind, free-form meta values and, for image kinds, its PNG; plus the
// description of the file it came from and the builders of the standard meta entries.
#include "platform/Image.hpp"

#include <QByteArray>
#include <QUuid>
#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace morv {

enum class FilmType;

// A meta value: number, text, list or map; no booleans and no null.
struct DarkroomJSON {
    using Array = std::vector<DarkroomJSON>;
    using Object = std::map<std::string, DarkroomJSON>;
    std::variant<double, std::string, Array, Object> value;

    DarkroomJSON() : value(0.0) {}
    DarkroomJSON(double n) : value(n) {}
    DarkroomJSON(int n) : value(double(n)) {}
    DarkroomJSON(std::string s) : value(std::move(s)) {}
    DarkroomJSON(const char* s) : value(std::string(s)) {}
    DarkroomJSON(Array a) : value(std::move(a)) {}
    DarkroomJSON(Object o) : value(std::move(o)) {}

    // Same case and equal payloads; numbers by floating-point equality (NaN equals nothing).
    bool operator==(const DarkroomJSON& other) const;
    // No NaN or infinity at any depth: JSON has no word for them (they would be written as null, which no
    // reader of the queue or the service takes).
    bool isFinite() const;
};
using DarkroomMeta = DarkroomJSON::Object;

void to_json(nlohmann::json& j, const DarkroomJSON& v);
// Throws nlohmann::json::exception for true, false and null at any depth.
void from_json(const nlohmann::json& j, DarkroomJSON& v);

struct DarkroomSample {
    enum class Kind { dustPatch, falsePositivePatch, cleanPatch, edgeStrip, param };

    QUuid id;
    Kind kind = Kind::param;
    DarkroomMeta meta;
    std::optional<QByteArray> png;  // never part of the JSON form

    bool operator==(const DarkroomSample& other) const;

    static const char* wireText(Kind kind);
    static std::optional<Kind> kindFromWire(const std::string& text);
    static bool isImageKind(Kind kind) { return kind != Kind::param; }
    // The id as lower-case UUID text, as blob names and the wire use it.
    std::string lowerID() const;
    // Every meta number finite: only such a sample may be made and queued.
    bool hasFiniteMeta() const;
};

// {"id": upper-case UUID, "kind": wire text, "meta": {...}}; reading throws on a missing member, a bad id or kind.
void to_json(nlohmann::json& j, const DarkroomSample& s);
void from_json(const nlohmann::json& j, DarkroomSample& s);

struct DarkroomSampleSource {
    enum class Film { color, bw, slide };
    enum class SourceKind { raw, tiff, jpeg, heic };
    enum class DeviceClass { camera, phone, scanner, unknown };

    Film film = Film::color;
    SourceKind sourceKind = SourceKind::tiff;
    int bitDepth = 8;
    DeviceClass deviceClass = DeviceClass::unknown;

    bool operator==(const DarkroomSampleSource&) const = default;

    static const char* wireText(Film f);
    static const char* wireText(SourceKind k);
    static const char* wireText(DeviceClass d);
    static Film filmOf(FilmType type);
};

DarkroomMeta sampleSourceMeta(const DarkroomSampleSource& source);
DarkroomMeta markPatchMeta(const DarkroomSampleSource& source, int patchPx, std::optional<double> radiusFrac,
                           const std::optional<std::vector<PointD>>& points);
// At most `count` points picked evenly by index, the first and the last always among them.
std::vector<PointD> evenlySampledPoints(const std::vector<PointD>& points, int count);

// Compact JSON with sorted keys and "/" left unescaped: the bytes that are signed are the bytes that are sent.
QByteArray compactJSON(const nlohmann::json& j);

} // namespace morv
