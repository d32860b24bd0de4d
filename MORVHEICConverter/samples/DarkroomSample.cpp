/*
 * Builds the meta values of samples and converts samples to and from JSON. sampleSourceMeta gives
 * the common entries and markPatchMeta adds the patch's own; the resulting map becomes a sample's
 * meta, which to_json writes value by value and compactJSON can turn into bytes. Reading takes the
 * reverse path and throws on anything it does not recognise, so a caller gets a complete sample or
 * an exception. The wireText functions hold the fixed words used in the JSON.
 */
#include "samples/DarkroomSample.hpp"

#include "negative/FilmType.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace morv {

bool DarkroomJSON::operator==(const DarkroomJSON& other) const {
    // Once the cases are known to match, the std::get calls below cannot throw.
    if (value.index() != other.value.index()) return false;
    if (const double* n = std::get_if<double>(&value)) return *n == std::get<double>(other.value);
    if (const std::string* s = std::get_if<std::string>(&value)) return *s == std::get<std::string>(other.value);
    if (const Array* a = std::get_if<Array>(&value)) return *a == std::get<Array>(other.value);
    return std::get<Object>(value) == std::get<Object>(other.value);
}

// Walks lists and maps recursively. Text counts as finite, and so do an empty list and an empty
// map.
bool DarkroomJSON::isFinite() const {
    if (const double* n = std::get_if<double>(&value)) return std::isfinite(*n);
    if (const Array* a = std::get_if<Array>(&value))
        return std::all_of(a->begin(), a->end(), [](const DarkroomJSON& e) { return e.isFinite(); });
    if (const Object* o = std::get_if<Object>(&value))
        return std::all_of(o->begin(), o->end(), [](const auto& member) { return member.second.isFinite(); });
    return true;
}

void to_json(nlohmann::json& j, const DarkroomJSON& v) {
    // 8.0 is written as 8, while 0.5 stays a fraction. The bound lies just under 2^53, up to which
    // a double holds each whole number exactly, and it keeps the cast well within 64 bits.
    // Infinity and NaN must not reach that cast.
    if (const double* n = std::get_if<double>(&v.value)) {
        // Whole numbers go out as integers, as the service reads them most plainly.
        if (std::isfinite(*n) && std::trunc(*n) == *n && std::fabs(*n) < 9.0e15) j = std::int64_t(*n);
        else j = *n;
    } else if (const std::string* s = std::get_if<std::string>(&v.value)) {
        j = *s;
    } else if (const auto* a = std::get_if<DarkroomJSON::Array>(&v.value)) {
        // Set explicitly, because a list without elements would otherwise leave j without the
        // array type and not come out as []. The map below needs the same for {}.
        j = nlohmann::json::array();
        for (const DarkroomJSON& e : *a) j.push_back(e);
    } else {
        j = nlohmann::json::object();
        for (const auto& [key, e] : std::get<DarkroomJSON::Object>(v.value)) j[key] = e;
    }
}

void from_json(const nlohmann::json& j, DarkroomJSON& v) {
    // Integers and fractions both become double, so a value written as 8 reads back equal to the
    // 8.0 it came from.
    if (j.is_number()) v.value = j.get<double>();
    else if (j.is_string()) v.value = j.get<std::string>();
    else if (j.is_array()) {
        DarkroomJSON::Array a;
        a.reserve(j.size());
        // The recursion applies the same rules at each depth, so one bad value deep inside makes
        // the whole read throw.
        for (const auto& e : j) a.push_back(e.get<DarkroomJSON>());
        v.value = std::move(a);
    } else if (j.is_object()) {
        DarkroomJSON::Object o;
        for (const auto& [key, e] : j.items()) o.emplace(key, e.get<DarkroomJSON>());
        v.value = std::move(o);
    } else {
        throw nlohmann::json::type_error::create(302, "a meta value is a number, text, list or map", &j);
    }
}

// The PNG counts as well: a sample read back from JSON has none, so it can equal its source only
// if that had none either.
bool DarkroomSample::operator==(const DarkroomSample& other) const {
    return id == other.id && kind == other.kind && meta == other.meta && png == other.png;
}

const char* DarkroomSample::wireText(Kind kind) {
    switch (kind) {
    case Kind::dustPatch: return "dust_patch";
    case Kind::falsePositivePatch: return "false_positive_patch";
    case Kind::cleanPatch: return "clean_patch";
    case Kind::edgeStrip: return "edge_strip";
    case Kind::param: return "param";
    }
    return "";
}

std::optional<DarkroomSample::Kind> DarkroomSample::kindFromWire(const std::string& text) {
    // Looks the word up through wireText, so both directions share one set of words. A new kind
    // has to be added to that switch and to this list; without the latter it could be written but
    // not read back.
    for (Kind k : {Kind::dustPatch, Kind::falsePositivePatch, Kind::cleanPatch, Kind::edgeStrip, Kind::param})
        if (text == wireText(k)) return k;
    return std::nullopt;
}

bool DarkroomSample::hasFiniteMeta() const {
    return std::all_of(meta.begin(), meta.end(), [](const auto& member) { return member.second.isFinite(); });
}

// to_json writes the same id in upper case, so a comparison between the two texts has to ignore
// case.
std::string DarkroomSample::lowerID() const { return id.toString(QUuid::WithoutBraces).toLower().toStdString(); }

void to_json(nlohmann::json& j, const DarkroomSample& s) {
    j = nlohmann::json::object();
    j["id"] = s.id.toString(QUuid::WithoutBraces).toUpper().toStdString();
    j["kind"] = DarkroomSample::wireText(s.kind);
    nlohmann::json meta = nlohmann::json::object();
    for (const auto& [key, value] : s.meta) meta[key] = value;
    j["meta"] = std::move(meta);
}

void from_json(const nlohmann::json& j, DarkroomSample& s) {
    const std::string idText = j.at("id").get<std::string>();
    // QUuid also accepts forms such as one in braces, which the length test below turns away. The
    // all-zero UUID counts as null and is refused too.
    const QUuid id = QUuid::fromString(QString::fromStdString(idText));
    // Only the canonical 36-character form is a UUID here.
    if (id.isNull() || idText.size() != 36) throw nlohmann::json::other_error::create(501, "sample id is no UUID", &j);
    const auto kind = DarkroomSample::kindFromWire(j.at("kind").get<std::string>());
    if (!kind) throw nlohmann::json::other_error::create(501, "unknown sample kind", &j);
    const nlohmann::json& meta = j.at("meta");
    if (!meta.is_object()) throw nlohmann::json::type_error::create(302, "sample meta is no object", &j);
    // The sample is assembled apart and moved into s at the end, so s keeps its old content when a
    // step throws.
    DarkroomSample out;
    out.id = id;
    out.kind = *kind;
    DarkroomJSON parsed = meta.get<DarkroomJSON>();
    // meta is known to be an object here, so the variant must hold a map and std::get cannot
    // throw.
    out.meta = std::get<DarkroomMeta>(std::move(parsed.value));
    s = std::move(out);
}

const char* DarkroomSampleSource::wireText(Film f) {
    switch (f) {
    case Film::color: return "color";
    case Film::bw: return "bw";
    case Film::slide: return "slide";
    }
    return "";
}

const char* DarkroomSampleSource::wireText(SourceKind k) {
    switch (k) {
    case SourceKind::raw: return "raw";
    case SourceKind::tiff: return "tiff";
    case SourceKind::jpeg: return "jpeg";
    case SourceKind::heic: return "heic";
    }
    return "";
}

const char* DarkroomSampleSource::wireText(DeviceClass d) {
    switch (d) {
    case DeviceClass::camera: return "camera";
    case DeviceClass::phone: return "phone";
    case DeviceClass::scanner: return "scanner";
    case DeviceClass::unknown: return "unknown";
    }
    return "";
}

DarkroomSampleSource::Film DarkroomSampleSource::filmOf(FilmType type) {
    switch (type) {
    case FilmType::blackAndWhite: return Film::bw;
    case FilmType::colorNegative: return Film::color;
    case FilmType::positive: return Film::slide;
    }
    // Reached only by a value outside the cases above, which is then treated as color.
    return Film::color;
}

DarkroomMeta sampleSourceMeta(const DarkroomSampleSource& source) {
    return {{"film_type", DarkroomSampleSource::wireText(source.film)},
            {"source_kind", DarkroomSampleSource::wireText(source.sourceKind)},
            {"bit_depth", double(source.bitDepth)},
            {"device_class", DarkroomSampleSource::wireText(source.deviceClass)},
            {"platform", "macos"}};
}

DarkroomMeta markPatchMeta(const DarkroomSampleSource& source, int patchPx, std::optional<double> radiusFrac,
                           const std::optional<std::vector<PointD>>& points) {
    DarkroomMeta meta = sampleSourceMeta(source);
    // Limits the stored size to 1 … 512, so 600 is recorded as 512.
    meta["patch_px"] = double(std::clamp(patchPx, 1, 512));
    if (radiusFrac) meta["radius_frac"] = std::clamp(*radiusFrac, 0.0001, 1.0);
    // An absent radius or stroke leaves its key out altogether; no zero or empty list stands in
    // for it.
    if (points && !points->empty()) {
        DarkroomJSON::Array list;
        // Long strokes are thinned to 64 points, and each is written as an [x, y] pair held within
        // 0 … 1, so a stroke that runs past the patch is pressed onto its edge.
        for (const PointD& p : evenlySampledPoints(*points, 64)) {
            DarkroomJSON::Array pair;
            pair.reserve(2);
            pair.emplace_back(std::clamp(p.x, 0.0, 1.0));
            pair.emplace_back(std::clamp(p.y, 0.0, 1.0));
            list.emplace_back(std::move(pair));
        }
        meta["points"] = std::move(list);
    }
    return meta;
}

std::vector<PointD> evenlySampledPoints(const std::vector<PointD>& points, int count) {
    const std::size_t n = points.size();
    // Lists that are already short enough come back unchanged. The test on count also keeps the
    // divisor count - 1 below from being zero.
    if (count < 2 || n <= std::size_t(count)) return points;
    std::vector<PointD> out;
    out.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        // Spreads count indices over 0 … n - 1: 5 points reduced to 3 give 0, 2 and 4. As n is
        // greater than count, the step is above 1 and no index comes up twice.
        const double at = std::round(double(i) * double(n - 1) / double(count - 1));  // halves away from zero
        out.push_back(points[std::min(n - 1, std::size_t(at))]);
    }
    return out;
}

// The indent of -1 puts everything on one line without spaces. The replace handler swaps invalid
// UTF-8 for the replacement character, where the default would throw.
QByteArray compactJSON(const nlohmann::json& j) {
    // nlohmann keeps object keys sorted and never escapes "/".
    const std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace morv
