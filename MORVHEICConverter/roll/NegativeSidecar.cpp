/*
 * Converts a frame's settings to a versioned JSON document and back. For writing, make fills the
 * document, leaves out optional values that are at their defaults and picks the version from what
 * remains; to_json then lays out the keys. For reading, parse checks the version first, decodes
 * the fields, and rejects the first value firstProblem objects to. makeAdjustments turns a
 * document into settings and clamps again, since not every document has been through parse. The
 * version also decides what a missing density or curve flag means, so make, canonicalData and
 * makeAdjustments must agree on those rules.
 */
#include "roll/NegativeSidecar.hpp"

#include "roll/ControlRanges.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace morv {

using coding::decodeOptional;
using coding::decodeRequired;
using Kind = DecodingError::Kind;

// Gives the shortest digits that read back as the same double, and always marks the result as a
// floating-point number: 1 becomes 1.0. The special values return first because the digit handling
// below expects a mantissa and an exponent.
std::string doubleText(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
    char buf[64];
    // Scientific form without a precision yields the shortest round-trip digits, and always an
    // exponent to split on: 1234.5 comes out as 1.2345e+03.
    const auto result = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string text(buf, result.ptr);
    std::string sign;
    // The sign is set aside so that the first character of the remaining text is a digit.
    if (text.front() == '-') {
        sign = "-";
        text.erase(0, 1);
    }
    const auto e = text.find('e');
    const int exponent = std::stoi(text.substr(e + 1));
    std::string digits = text.substr(0, e);
    // Without the point, the digits and the exponent fully describe the number, and the branches
    // below only have to place a new point.
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());

    // Very small and very large magnitudes keep the exponent, padded to two digits: 0.00001
    // becomes 1e-05, while 0.0001 is still written out in full.
    if (exponent < -4 || std::fabs(v) > 0x1p54) {
        std::string out = sign + digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char exp[16];
        std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return out + exp;
    }
    // Fills the gap after the point with zeros: 0.05 has digits 5 and exponent -2, so one zero
    // goes in between.
    if (exponent < 0) return sign + "0." + std::string(std::size_t(-exponent - 1), '0') + digits;
    const std::size_t integerDigits = std::size_t(exponent) + 1;
    // Too few digits for the integer part are padded with zeros: 100 has digits 1 and exponent 2,
    // which gives 100.0. Otherwise the point falls inside the digits, as in 1234.5.
    if (digits.size() <= integerDigits) return sign + digits + std::string(integerDigits - digits.size(), '0') + ".0";
    return sign + digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
}

// This text ends up in the message firstProblem gives for a crop that is out of bounds.
std::string NegativeSidecar::CropDTO::description() const {
    return "CropDTO(x: " + doubleText(x) + ", y: " + doubleText(y) + ", w: " + doubleText(w) +
           ", h: " + doubleText(h) + ", angle: " + doubleText(angle) + ")";
}

// MARK: JSON form

void to_json(Json& j, const NegativeSidecar::CropDTO& v) {
    j = Json{{"x", v.x}, {"y", v.y}, {"w", v.w}, {"h", v.h}, {"angle", v.angle}};
}

// All five numbers are required, so a crop is either complete or a decoding error.
void from_json(const Json& j, NegativeSidecar::CropDTO& v) {
    coding::expectObject(j);
    decodeRequired(j, "x", v.x);
    decodeRequired(j, "y", v.y);
    decodeRequired(j, "w", v.w);
    decodeRequired(j, "h", v.h);
    decodeRequired(j, "angle", v.angle);
}

void to_json(Json& j, const NegativeSidecar::StockDTO& v) { j = Json{{"id", v.id}, {"name", v.name}}; }

void from_json(const Json& j, NegativeSidecar::StockDTO& v) {
    coding::expectObject(j);
    decodeRequired(j, "id", v.id);
    decodeRequired(j, "name", v.name);
}

// Absent values leave their key out altogether instead of writing a null.
void to_json(Json& j, const NegativeSidecar::ExifDTO& v) {
    j = Json::object();
    if (v.body) j["body"] = *v.body;
    if (v.lens) j["lens"] = *v.lens;
    if (v.focalLength) j["focalLength"] = *v.focalLength;
}

void from_json(const Json& j, NegativeSidecar::ExifDTO& v) {
    coding::expectObject(j);
    decodeOptional(j, "body", v.body);
    decodeOptional(j, "lens", v.lens);
    decodeOptional(j, "focalLength", v.focalLength);
}

namespace {
// Leaves the key out when there is no value, so a document holds no trace of a setting that make
// did not fill in.
template <class T>
void putOptional(Json& j, const char* key, const std::optional<T>& value) {
    if (value) j[key] = *value;
}
} // namespace

// The first eight keys are written every time; the others appear only when set. A new optional
// setting has to be added here, in from_json, in make and in makeAdjustments, or it is lost on the
// way.
void to_json(Json& j, const NegativeSidecar::AdjustmentsDTO& v) {
    j = Json::object();
    j["black"] = v.black;
    j["white"] = v.white;
    j["gamma"] = v.gamma;
    j["exposure"] = v.exposure;
    j["contrast"] = v.contrast;
    j["dialAngle"] = v.dialAngle;
    j["dialRadius"] = v.dialRadius;
    j["autoColorBalance"] = v.autoColorBalance;
    putOptional(j, "curve", v.curve);
    putOptional(j, "densityInversion", v.densityInversion);
    putOptional(j, "temperature", v.temperature);
    putOptional(j, "tint", v.tint);
    putOptional(j, "crop", v.crop);
    putOptional(j, "keepFilmEdge", v.keepFilmEdge);
    putOptional(j, "fadeRestore", v.fadeRestore);
    putOptional(j, "densityBrightnessAligned", v.densityBrightnessAligned);
    putOptional(j, "saturation", v.saturation);
    putOptional(j, "curveExact", v.curveExact);
}

// Mirrors to_json: a key written unconditionally there is required here, and one written through
// putOptional is optional.
void from_json(const Json& j, NegativeSidecar::AdjustmentsDTO& v) {
    coding::expectObject(j);
    decodeRequired(j, "black", v.black);
    decodeRequired(j, "white", v.white);
    decodeRequired(j, "gamma", v.gamma);
    decodeRequired(j, "exposure", v.exposure);
    decodeRequired(j, "contrast", v.contrast);
    decodeRequired(j, "dialAngle", v.dialAngle);
    decodeRequired(j, "dialRadius", v.dialRadius);
    decodeRequired(j, "autoColorBalance", v.autoColorBalance);
    decodeOptional(j, "curve", v.curve);
    decodeOptional(j, "densityInversion", v.densityInversion);
    decodeOptional(j, "temperature", v.temperature);
    decodeOptional(j, "tint", v.tint);
    decodeOptional(j, "crop", v.crop);
    decodeOptional(j, "keepFilmEdge", v.keepFilmEdge);
    decodeOptional(j, "fadeRestore", v.fadeRestore);
    decodeOptional(j, "densityBrightnessAligned", v.densityBrightnessAligned);
    decodeOptional(j, "saturation", v.saturation);
    decodeOptional(j, "curveExact", v.curveExact);
}

// The optional keys at this level are the base, its origin and the two geometry values that make
// omits at their defaults.
void to_json(Json& j, const NegativeSidecar& v) {
    j = Json::object();
    j["version"] = v.version;
    j["filmType"] = v.filmType;
    j["flipVertical"] = v.flipVertical;
    putOptional(j, "sampledBase", v.sampledBase);
    putOptional(j, "baseOrigin", v.baseOrigin);
    putOptional(j, "orientation", v.orientation);
    putOptional(j, "mirrorHorizontal", v.mirrorHorizontal);
    j["adjustments"] = v.adjustments;
    j["filmStock"] = v.filmStock;
    j["exif"] = v.exif;
    j["sourceSHA256"] = v.sourceSHA256;
    j["createdBy"] = v.createdBy;
    j["createdAt"] = iso8601Text(v.createdAt);
}

void from_json(const Json& j, NegativeSidecar& v) {
    coding::expectObject(j);
    decodeRequired(j, "version", v.version);
    decodeRequired(j, "filmType", v.filmType);
    decodeRequired(j, "flipVertical", v.flipVertical);
    decodeOptional(j, "sampledBase", v.sampledBase);
    decodeOptional(j, "baseOrigin", v.baseOrigin);
    decodeOptional(j, "orientation", v.orientation);
    decodeOptional(j, "mirrorHorizontal", v.mirrorHorizontal);
    decodeRequired(j, "adjustments", v.adjustments);
    decodeRequired(j, "filmStock", v.filmStock);
    decodeRequired(j, "exif", v.exif);
    // An export whose source could not be read for its digest carries none.
    std::optional<std::string> digest;
    decodeOptional(j, "sourceSHA256", digest);
    // An absent digest becomes an empty string, the same value the field has when no digest was
    // supplied.
    v.sourceSHA256 = digest.value_or(std::string());
    decodeRequired(j, "createdBy", v.createdBy);
    decodeRequired(j, "createdAt", v.createdAt);
}

// MARK: Writing

namespace {
// Compares exactly, so even the slightest change to the crop is written out.
bool isFullFrame(const NegativeManualCrop& c) { return c.x == 0 && c.y == 0 && c.w == 1 && c.h == 1 && c.angle == 0; }
} // namespace

// Builds the document from the current settings. The order matters: the optional values are filled
// in first, the version is chosen from them, and the explicit false flags are added last because
// they depend on the version.
NegativeSidecar NegativeSidecar::make(const Contents& in) {
    const NegativeAdjustments& a = in.adjustments;
    NegativeSidecar doc;
    doc.filmType = in.filmType;
    doc.flipVertical = in.geometry.flipVertical;
    if (in.sampledBase) doc.sampledBase = std::vector<double>(in.sampledBase->begin(), in.sampledBase->end());
    doc.baseOrigin = std::string(rawValue(in.baseOrigin));
    // The default orientation and mirroring are left out, as their presence would call for at
    // least version 2.
    if (in.geometry.orientation != NegativeOrientation::upright)
        doc.orientation = std::string(rawValue(in.geometry.orientation));
    if (in.geometry.mirrorHorizontal) doc.mirrorHorizontal = true;

    AdjustmentsDTO& dto = doc.adjustments;
    dto.black.assign(a.black.begin(), a.black.end());
    dto.white.assign(a.white.begin(), a.white.end());
    dto.gamma.assign(a.gamma.begin(), a.gamma.end());
    dto.exposure = a.exposure;
    dto.contrast = a.contrast;
    dto.dialAngle = a.dialAngle;
    dto.dialRadius = a.dialRadius;
    dto.autoColorBalance = a.autoColorBalance;
    // An identity curve is left out, and makeAdjustments restores it from the missing key. The
    // sanitized points are what gets stored, so the version test below counts those and not the
    // raw ones.
    if (!a.curve.isIdentity()) {
        std::vector<std::vector<double>> points;
        for (const PointD& p : a.curve.sanitizedPoints()) points.push_back({p.x, p.y});
        dto.curve = std::move(points);
    }
    if (a.densityInversion) dto.densityInversion = true;
    if (a.keepFilmEdge) dto.keepFilmEdge = true;
    if (a.temperature != 0) dto.temperature = a.temperature;
    if (a.tint != 0) dto.tint = a.tint;
    if (a.saturation != 0) dto.saturation = a.saturation;
    if (!isFullFrame(a.crop)) dto.crop = CropDTO{a.crop.x, a.crop.y, a.crop.w, a.crop.h, a.crop.angle};
    const bool positive = in.filmType == FilmType::positive;
    // Written for a positive even at its default value, and for no other film type.
    if (positive) dto.fadeRestore = a.fadeRestore;

    // The lowest version that carries the content. Readers below 7 accept at most five curve points, so a
    // longer curve needs 7 whatever its evaluation mode.
    const bool curveWritten = dto.curve.has_value();
    // The tests run by priority and the first match wins, so a frame with both a kept film edge
    // and a temperature gets 4, not 3. Saturation alone is enough for 7. A six-point curve gets 7
    // even when it is not evaluated exactly, while a five-point one of that kind does not.
    if (a.saturation != 0 || (curveWritten && (a.curveExact || dto.curve->size() > 5)))
        doc.version = 7;
    else if (positive)
        doc.version = 5;
    else if (a.densityInversion && a.densityBrightnessAligned)
        doc.version = 6;
    else if (a.keepFilmEdge)
        doc.version = 4;
    else if (a.temperature != 0 || a.tint != 0 || a.densityInversion || dto.crop)
        doc.version = 3;
    else if (curveWritten || in.geometry.orientation != NegativeOrientation::upright || in.geometry.mirrorHorizontal)
        doc.version = 2;
    else
        doc.version = 1;

    // From version 6 on a missing flag reads as aligned. A negative that needs 7 for its
    // saturation but uses the unaligned form must therefore say so; below 6 the reader assumes
    // unaligned by itself.
    if (doc.version == 7 && !positive && a.densityInversion && !a.densityBrightnessAligned)
        dto.densityBrightnessAligned = false;
    // The same rule for the curve: at 7 a missing flag reads as exact, below 7 as not exact, so
    // only a version 7 document has to write false.
    if (doc.version == 7 && curveWritten && !a.curveExact) dto.curveExact = false;

    doc.filmStock = in.filmStock;
    doc.exif = in.exif;
    doc.sourceSHA256 = in.sourceSHA256;
    doc.createdBy = "mac";
    doc.createdAt = in.createdAt;
    return doc;
}

// MARK: Canonical form

std::string NegativeSidecar::canonicalData() const {
    // Covers the film type, vertical flip, base and adjustments. The version, orientation,
    // mirroring, base origin, film stock, exif, digest and creation data stay out, so documents
    // that differ only in those give the same text.
    Json canonical = Json::object();
    canonical["filmType"] = filmType;
    canonical["flipVertical"] = flipVertical;
    putOptional(canonical, "sampledBase", sampledBase);
    canonical["adjustments"] = adjustments;
    // The version itself is left out, yet it changes how the adjustments are read. This key
    // records the outcome instead: the same density inversion without an alignment flag gives
    // different text at version 3 and at version 6.
    if (filmType != FilmType::positive && adjustments.densityInversion.value_or(false) && version >= 6 &&
        adjustments.densityBrightnessAligned.value_or(true))
        canonical["densityBrightness"] = true;
    // Likewise for the curve: identical points are exact at version 7 and not at version 2, and
    // this key keeps the two apart.
    if (adjustments.curve && version >= 7 && adjustments.curveExact.value_or(true)) canonical["curveExact"] = true;
    return coding::encode(canonical, false);
}

// MARK: Reading

namespace {

std::string decodingMessage(const DecodingError& e) {
    switch (e.kind) {
    case Kind::typeMismatch: return "字段类型不符:" + e.pathText();
    case Kind::valueNotFound: return "字段为空:" + e.pathText();
    // A missing key is reported by name alone; the type and null errors give the whole path.
    case Kind::keyNotFound: return "缺少字段 " + e.key;
    case Kind::dataCorrupted: return e.codingPath.empty() ? e.detail : e.pathText() + ": " + e.detail;
    }
    return e.detail;
}

std::optional<std::string> lengthProblem(const char* name, const std::vector<double>& values) {
    if (values.size() == 3) return std::nullopt;
    return std::string("adjustments.") + name + " 长度应为 3,实际 " + std::to_string(values.size());
}

// An absent value is no problem, so optional settings can be passed in unchecked.
std::optional<std::string> rangeProblem(const char* name, const std::optional<double>& value,
                                        const controls::ValueRange& range) {
    if (!value || range.contains(*value)) return std::nullopt; // NaN fails the bound
    return std::string("adjustments.") + name + " 应在 " + range.text + ",实际 " + doubleText(*value);
}

// Each number converts to an optional and goes through the overload above; the first one out of
// range supplies the message.
std::optional<std::string> rangeProblem(const char* name, const std::vector<double>& values, const controls::ValueRange& range) {
    for (double v : values)
        if (auto p = rangeProblem(name, v, range)) return p;
    return std::nullopt;
}

// Allows a rounding error of one millionth on each bound: a width of at least 0.05, edges within 0
// to 1, and an angle of up to 10 either way. An x of 0.3 with a width of 0.7000005 still passes. A
// NaN fails, since every comparison with it is false.
bool cropInside(const NegativeSidecar::CropDTO& c) {
    return c.x >= -0.000001 && c.y >= -0.000001 && c.w >= 0.049999 && c.h >= 0.049999 && c.x + c.w <= 1.000001 &&
           c.y + c.h <= 1.000001 && std::fabs(c.angle) <= 10.000001;
}

// Returns the message for the first fault, or nothing. Lengths and shapes are checked before
// values, because the later messages index into points that must have two numbers.
std::optional<std::string> firstProblem(const NegativeSidecar& doc) {
    const auto& a = doc.adjustments;
    if (auto p = lengthProblem("black", a.black)) return p;
    if (auto p = lengthProblem("white", a.white)) return p;
    if (auto p = lengthProblem("gamma", a.gamma)) return p;
    if (doc.sampledBase && doc.sampledBase->size() != 3)
        return "sampledBase 长度应为 3,实际 " + std::to_string(doc.sampledBase->size());
    if (a.curve) {
        // Uses the same split as make: more than five points are accepted only from version 7 on.
        const std::size_t limit = doc.version >= 7 ? 16 : 5;
        if (a.curve->size() < 2 || a.curve->size() > limit)
            return "adjustments.curve 点数应为 2…" + std::to_string(limit) + ",实际 " + std::to_string(a.curve->size());
        for (const auto& point : *a.curve)
            if (point.size() != 2)
                return "adjustments.curve 的点应为 [x, y],实际长度 " + std::to_string(point.size());
    }
    if (auto p = rangeProblem("temperature", a.temperature, controls::field::temperature.range)) return p;
    if (auto p = rangeProblem("tint", a.tint, controls::field::tint.range)) return p;
    if (auto p = rangeProblem("saturation", a.saturation, controls::field::saturation.range)) return p;
    if (a.crop && !cropInside(*a.crop)) return "adjustments.crop 越界:" + a.crop->description();
    // Beyond the format's own checks: numbers no control makes. Far out, they overflow the develop pass's
    // floats; within float range some of them still develop to a black picture.
    if (auto p = rangeProblem("black", a.black, controls::field::black.range)) return p;
    if (auto p = rangeProblem("white", a.white, controls::field::white.range)) return p;
    if (auto p = rangeProblem("gamma", a.gamma, controls::field::gamma.range)) return p;
    if (auto p = rangeProblem("exposure", a.exposure, controls::field::exposure.range)) return p;
    if (auto p = rangeProblem("contrast", a.contrast, controls::field::contrast.range)) return p;
    if (auto p = rangeProblem("dialAngle", a.dialAngle, controls::field::dialAngle.range)) return p;
    if (auto p = rangeProblem("dialRadius", a.dialRadius, controls::field::dialRadius.range)) return p;
    if (a.curve) {
        // Every point is known to have exactly two numbers by now, so the message can read both.
        if (const auto i = controls::firstStrayCurvePoint(*a.curve)) {
            const auto& point = (*a.curve)[*i];
            return "adjustments.curve 的点应在 0…1 内且 x 递增,实际 [" + doubleText(point[0]) + ", " +
                   doubleText(point[1]) + "]";
        }
    }
    if (doc.sampledBase)
        for (double v : *doc.sampledBase)
            if (!controls::fraction.contains(v)) return std::string("sampledBase 应在 0…1,实际 ") + doubleText(v);
    return std::nullopt;
}

} // namespace

// Throws a SidecarError for everything it rejects; no DecodingError from these steps gets out.
NegativeSidecar NegativeSidecar::parse(std::string_view bytes) {
    std::int64_t version = 0;
    Json document;
    try {
        // The version is read on its own before the rest, so that a document from a newer format
        // is reported as unsupported and not as having some malformed field. Any failure in this
        // step, unreadable JSON included, gives the message about the version.
        document = coding::parse(bytes);
        coding::expectObject(document);
        decodeRequired(document, "version", version);
    } catch (const DecodingError&) {
        throw SidecarError::malformed("缺少 version 字段");
    }
    if (version > currentVersion) throw SidecarError::unsupported(version);

    NegativeSidecar doc;
    try {
        coding::decodeValue(document, doc);
    } catch (const DecodingError& e) {
        throw SidecarError::malformed(decodingMessage(e));
    }
    // Decoding only proves that the fields have the right types; lengths and ranges are checked
    // here.
    if (auto problem = firstProblem(doc)) throw SidecarError::malformed(std::move(*problem));
    return doc;
}

// MARK: Back to settings

namespace {
// Three numbers, each brought into `range` (NaN gives `fallback`).
std::optional<Vec3> threeNumbers(const std::optional<std::vector<double>>& values, const controls::ValueRange& range,
                                 double fallback) {
    // A list of any other length counts as absent, and the caller chooses the replacement.
    if (!values || values->size() != 3) return std::nullopt;
    return Vec3{range.clamp((*values)[0], fallback), range.clamp((*values)[1], fallback), range.clamp((*values)[2], fallback)};
}
std::optional<Vec3> threeNumbers(const std::optional<std::vector<double>>& values, const controls::AdjustmentControl& control) {
    return threeNumbers(values, control.range, control.defaultValue);
}
} // namespace

// Each component is brought into 0 to 1, with NaN becoming 0; a base without exactly three numbers
// gives none.
std::optional<Vec3> NegativeSidecar::sampledBaseVector() const { return threeNumbers(sampledBase, controls::fraction, 0); }

// Documents that reach this without the checks of parse (the session's frames) may hold anything: every
// number is brought into the range of its control, and a curve or crop the app could not have written
// falls back to the default like a malformed one.
NegativeAdjustments NegativeSidecar::makeAdjustments() const {
    const AdjustmentsDTO& a = adjustments;
    NegativeAdjustments out;
    namespace field = controls::field;
    out.black = threeNumbers(a.black, field::black).value_or(Vec3{0, 0, 0});
    out.white = threeNumbers(a.white, field::white).value_or(Vec3{0, 0, 0});
    out.gamma = threeNumbers(a.gamma, field::gamma).value_or(Vec3{1, 1, 1});
    out.exposure = field::exposure.clamp(a.exposure);
    out.contrast = field::contrast.clamp(a.contrast);
    out.dialAngle = field::dialAngle.clamp(a.dialAngle);
    out.dialRadius = field::dialRadius.clamp(a.dialRadius);
    out.autoColorBalance = a.autoColorBalance;

    out.curve = NegativeCurve::identity();
    // Up to 16 points are accepted whatever the version, unlike in firstProblem. A curve that
    // fails leaves the identity in place.
    if (a.curve && a.curve->size() >= 2 && a.curve->size() <= 16 && !controls::firstStrayCurvePoint(*a.curve)) {
        out.curve.points.clear();
        for (const auto& p : *a.curve) out.curve.points.push_back({p[0], p[1]});
    }
    // Without a curve the flag is true; before version 7 a curve is never exact, whatever the key
    // says; from 7 on a missing key means exact.
    out.curveExact = !a.curve ? true : version < 7 ? false : a.curveExact.value_or(true);

    out.saturation = field::saturation.clamp(a.saturation.value_or(field::saturation.defaultValue));
    out.temperature = field::temperature.clamp(a.temperature.value_or(field::temperature.defaultValue));
    out.tint = field::tint.clamp(a.tint.value_or(field::tint.defaultValue));
    // A crop out of bounds is dropped as a whole, not clamped, so the settings keep their default
    // one.
    if (a.crop && cropInside(*a.crop)) {
        out.crop = NegativeManualCrop::identity();
        out.crop.x = a.crop->x;
        out.crop.y = a.crop->y;
        out.crop.w = a.crop->w;
        out.crop.h = a.crop->h;
        out.crop.angle = a.crop->angle;
    }
    out.densityInversion = a.densityInversion.value_or(false);
    out.keepFilmEdge = a.keepFilmEdge.value_or(false);
    // Follows the curve flag's pattern with version 6 as the boundary: density inversion in a
    // version 4 document is unaligned, while in a version 7 one without the key it is aligned.
    out.densityBrightnessAligned =
        !out.densityInversion ? true : version < 6 ? false : a.densityBrightnessAligned.value_or(true);
    // When the key is absent, the default from NegativeAdjustments stays.
    if (a.fadeRestore) out.fadeRestore = field::fadeRestore.clamp(*a.fadeRestore);
    return out;
}

} // namespace morv
