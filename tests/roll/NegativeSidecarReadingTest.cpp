/*
 * Pins how a sidecar document is read, which versions and values are refused, and the exact
 * message for each refusal. Parsing goes in stages: a probe for the version, then decoding of the
 * members, then range checks in a fixed order, and the first problem ends it. Most tests take a
 * valid document, change one thing and send the serialized bytes through. The conversion tests
 * decode directly instead, which skips the range checks and lets them reach the fallbacks for
 * malformed values.
 */
#include "roll/NegativeSidecar.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace morv;
using SidecarError = NegativeSidecar::SidecarError;

namespace {

// Builds a document that parses without error, with optional members such as sampledBase, curve
// and crop left out. The change runs last, so it can override anything set before it, the version
// included.
Json document(std::int64_t version, const std::function<void(Json&)>& change = {}) {
    Json j = Json::parse(R"({
      "filmType": "colorNegative", "flipVertical": false,
      "adjustments": {"black": [0, 0, 0], "white": [0, 0, 0], "gamma": [1, 1, 1], "exposure": 0, "contrast": 0,
                      "dialAngle": 0, "dialRadius": 0, "autoColorBalance": false},
      "filmStock": {"id": "unknown", "name": "未标注"}, "exif": {}, "sourceSHA256": "", "createdBy": "mac",
      "createdAt": "2024-05-01T10:20:30Z"})");
    j["version"] = version;
    // An empty std::function throws when called, so the default argument has to be skipped.
    if (change) change(j);
    return j;
}

// An empty result means the bytes were accepted. An exception of another type is not caught here
// and fails the calling test.
std::optional<SidecarError> parseError(const std::string& bytes) {
    try {
        NegativeSidecar::parse(bytes);
        return std::nullopt;
    } catch (const SidecarError& e) {
        return e;
    }
}

Json curveOf(int points) {
    Json c = Json::array();
    for (int i = 0; i < points; ++i) {
        // Points lie evenly on the diagonal from 0 to 1. A single point would divide zero by zero,
        // so it sits at 0.5.
        const double t = points > 1 ? double(i) / (points - 1) : 0.5;
        c.push_back({t, t});
    }
    return c;
}

SidecarError malformed(const std::string& message) { return SidecarError::malformed(message); }

} // namespace

TEST(NegativeSidecarReading, VersionProbe) {
    struct Case { std::string bytes; std::optional<SidecarError> expected; };
    // Whatever stops the probe from finding an integer version gives the same message, whether the
    // text is not JSON, the root is an array or the version is a string. A number too large for a
    // double spoils the parse wherever it stands, so even a valid version 7 beside it is not
    // found. A newer version is refused before missing members matter, as the document holding
    // nothing but version 8 shows.
    const Case cases[] = {
        {"", malformed("缺少 version 字段")},
        {"not json", malformed("缺少 version 字段")},
        {"[7]", malformed("缺少 version 字段")},
        {R"({"version": "7"})", malformed("缺少 version 字段")},
        {R"({"filmType": "positive"})", malformed("缺少 version 字段")},
        {R"({"version": 7, "x": 1e400})", malformed("缺少 version 字段")},  // beyond a double
        {R"({"version": 1e400})", malformed("缺少 version 字段")},
        {R"({"version": 8})", SidecarError::unsupported(8)}, // refused before the rest is read
        {document(8).dump(), SidecarError::unsupported(8)},
        {document(0).dump(), std::nullopt},                   // no lower bound
        {document(-2).dump(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseError(c.bytes), c.expected) << c.bytes;
}

TEST(NegativeSidecarReading, DecodingMessages) {
    using Change = std::function<void(Json&)>;
    struct Case { const char* what; Change change; std::string message; };
    // A missing member is reported by its bare name, so a stock without a name says "name" and not
    // "filmStock.name". Wrong types and nulls give the full dotted path, with list positions
    // counted from zero as Index n. A number does not pass for a boolean, hence the mismatch for
    // mirrorHorizontal set to 1, and text holding a number does not pass for a number.
    const Case cases[] = {
        {"no exif", [](Json& j) { j.erase("exif"); }, "缺少字段 exif"},
        {"stock without name", [](Json& j) { j["filmStock"].erase("name"); }, "缺少字段 name"},
        {"crop without h", [](Json& j) { j["adjustments"]["crop"] = {{"x", 0}, {"y", 0}, {"w", 1}, {"angle", 0}}; },
         "缺少字段 h"},
        {"exposure text", [](Json& j) { j["adjustments"]["exposure"] = "0.5"; }, "字段类型不符:adjustments.exposure"},
        {"optional of wrong type", [](Json& j) { j["mirrorHorizontal"] = 1; }, "字段类型不符:mirrorHorizontal"},
        {"curve point text", [](Json& j) { j["adjustments"]["curve"] = {{0, 0}, {1, "1"}}; },
         "字段类型不符:adjustments.curve.Index 1.Index 1"},
        {"null exposure", [](Json& j) { j["adjustments"]["exposure"] = nullptr; }, "字段为空:adjustments.exposure"},
        {"null in black", [](Json& j) { j["adjustments"]["black"][2] = nullptr; },
         "字段为空:adjustments.black.Index 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(parseError(document(7, c.change).dump()), malformed(c.message)) << c.what;

    // Corrupted data (unknown film type, a date that is not ISO 8601) keeps the reader's own description.
    for (const auto& change : {Change([](Json& j) { j["filmType"] = "slide"; }),
                               Change([](Json& j) { j["createdAt"] = "yesterday"; })}) {
        const auto e = parseError(document(7, change).dump());
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind, SidecarError::Kind::malformed);
        EXPECT_FALSE(e->message.empty());
    }
    // Null in an optional member reads as absent; unknown members are ignored.
    EXPECT_FALSE(parseError(document(7, [](Json& j) {
                                j["sampledBase"] = nullptr;
                                j["futureMember"] = {1, 2};
                            }).dump()));
}

TEST(NegativeSidecarReading, OrderedChecksWithTheirMessages) {
    using Change = std::function<void(Json&)>;
    // An empty message means the document must be accepted.
    struct Case { const char* what; std::int64_t version; Change change; std::optional<std::string> message; };
    // Entries with two faults fix the order: black before sampledBase, temperature before crop.
    // The curve limit follows the version, so six points fail in version 6, which allows five, and
    // pass in version 7, which allows 16. Temperature, tint and saturation include both ends but
    // have no slack, so 1.0000001 fails. The crop has a slack of about a millionth: 0.5 +
    // 0.5000009 passes, 0.5 + 0.500002 does not. Numbers in messages use the double text form, so
    // an integer -2 in the document is reported as -2.0.
    const Case cases[] = {
        {"black of two, base also bad", 7,
         [](Json& j) { j["adjustments"]["black"] = {0, 0}; j["sampledBase"] = {1, 2}; },
         "adjustments.black 长度应为 3,实际 2"},
        {"white of four", 7, [](Json& j) { j["adjustments"]["white"] = {0, 0, 0, 0}; },
         "adjustments.white 长度应为 3,实际 4"},
        {"gamma empty", 7, [](Json& j) { j["adjustments"]["gamma"] = Json::array(); },
         "adjustments.gamma 长度应为 3,实际 0"},
        {"base of four", 7, [](Json& j) { j["sampledBase"] = {0.1, 0.2, 0.3, 0.4}; }, "sampledBase 长度应为 3,实际 4"},
        {"six points in version 6", 6, [](Json& j) { j["adjustments"]["curve"] = curveOf(6); },
         "adjustments.curve 点数应为 2…5,实际 6"},
        {"six points in version 7", 7, [](Json& j) { j["adjustments"]["curve"] = curveOf(6); }, std::nullopt},
        {"seventeen points", 7, [](Json& j) { j["adjustments"]["curve"] = curveOf(17); },
         "adjustments.curve 点数应为 2…16,实际 17"},
        {"one point", 7, [](Json& j) { j["adjustments"]["curve"] = curveOf(1); },
         "adjustments.curve 点数应为 2…16,实际 1"},
        {"short point", 7, [](Json& j) { j["adjustments"]["curve"] = {{0, 0}, {0.5}, {1}}; },
         "adjustments.curve 的点应为 [x, y],实际长度 1"},
        {"temperature 1", 7, [](Json& j) { j["adjustments"]["temperature"] = 1.0; }, std::nullopt},
        {"tint -1", 7, [](Json& j) { j["adjustments"]["tint"] = -1.0; }, std::nullopt},
        {"temperature 1.5", 7, [](Json& j) { j["adjustments"]["temperature"] = 1.5; },
         "adjustments.temperature 应在 −1…1,实际 1.5"},
        {"tint -2", 7, [](Json& j) { j["adjustments"]["tint"] = -2; }, "adjustments.tint 应在 −1…1,实际 -2.0"},
        {"saturation tiny but out", 7, [](Json& j) { j["adjustments"]["saturation"] = 1.0000001; },
         "adjustments.saturation 应在 −1…1,实际 1.0000001"},
        {"crop x -0.000001", 7, [](Json& j) { j["adjustments"]["crop"] = {{"x", -0.000001}, {"y", 0}, {"w", 0.5}, {"h", 0.5}, {"angle", 0}}; },
         std::nullopt},
        {"crop w 0.049999", 7, [](Json& j) { j["adjustments"]["crop"] = {{"x", 0}, {"y", 0}, {"w", 0.049999}, {"h", 1}, {"angle", 10}}; },
         std::nullopt},
        {"crop x + w within the tolerance", 7, [](Json& j) { j["adjustments"]["crop"] = {{"x", 0.5}, {"y", 0}, {"w", 0.5000009}, {"h", 1}, {"angle", 0}}; },
         std::nullopt},
        {"crop y + h beyond the tolerance", 7, [](Json& j) { j["adjustments"]["crop"] = {{"x", 0}, {"y", 0.5}, {"w", 1}, {"h", 0.500002}, {"angle", 0}}; },
         "adjustments.crop 越界:CropDTO(x: 0.0, y: 0.5, w: 1.0, h: 0.500002, angle: 0.0)"},
        {"crop x -0.00001", 7, [](Json& j) { j["adjustments"]["crop"] = {{"x", -0.00001}, {"y", 0}, {"w", 0.5}, {"h", 0.5}, {"angle", 0}}; },
         "adjustments.crop 越界:CropDTO(x: -1e-05, y: 0.0, w: 0.5, h: 0.5, angle: 0.0)"},
        {"crop x -0.5", 7, [](Json& j) { j["adjustments"]["crop"] = {{"x", -0.5}, {"y", 0}, {"w", 0.5}, {"h", 0.5}, {"angle", 0}}; },
         "adjustments.crop 越界:CropDTO(x: -0.5, y: 0.0, w: 0.5, h: 0.5, angle: 0.0)"},
        {"crop angle 10.5", 7, [](Json& j) { j["adjustments"]["crop"] = {{"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}, {"angle", 10.5}}; },
         "adjustments.crop 越界:CropDTO(x: 0.0, y: 0.0, w: 1.0, h: 1.0, angle: 10.5)"},
        {"temperature before crop", 7,
         [](Json& j) { j["adjustments"]["temperature"] = 3; j["adjustments"]["crop"] = {{"x", -1}, {"y", 0}, {"w", 1}, {"h", 1}, {"angle", 0}}; },
         "adjustments.temperature 应在 −1…1,实际 3.0"},
    };
    for (const auto& c : cases) {
        const auto e = parseError(document(c.version, c.change).dump());
        if (c.message)
            EXPECT_EQ(e, malformed(*c.message)) << c.what;
        else
            EXPECT_FALSE(e) << c.what << ": " << (e ? e->message : "");
    }
}

TEST(NegativeSidecarReading, DoubleTextForms) {
    struct Case { double value; const char* text; };
    // Small values switch to an exponent between 0.0001 and 0.00001, exponents have a sign and at
    // least two digits, and whole numbers keep .0. Negative zero keeps its sign, which a
    // comparison of the doubles themselves would miss because 0.0 == -0.0.
    const Case cases[] = {{2.0, "2.0"}, {-0.5, "-0.5"}, {1e-07, "1e-07"}, {1.5, "1.5"}, {0.0001, "0.0001"},
                          {0.00001, "1e-05"}, {-1.25e-10, "-1.25e-10"}, {123456.0, "123456.0"}, {0.1, "0.1"},
                          {10.000001, "10.000001"}, {1e300, "1e+300"}, {0.0, "0.0"}, {-0.0, "-0.0"}};
    for (const auto& c : cases) EXPECT_EQ(doubleText(c.value), c.text);
}

TEST(NegativeSidecarReading, MakeAdjustmentsFollowsTheVersion) {
    struct Case {
        const char* what;
        std::int64_t version;
        std::function<void(Json&)> change;
        // A function that does nothing therefore means the result must equal the default
        // adjustments.
        std::function<void(NegativeAdjustments&)> expected; // applied to the defaults
    };
    // Version 5 curves are inexact even when the member says otherwise; in version 7 a curve
    // without the member is exact. With no usable curve the identity applies and counts as exact.
    // Brightness alignment matters only with density inversion on: version 5 then reads as not
    // aligned, version 6 as aligned, and with inversion off the member is ignored. Fade is clamped
    // to 0…1, so 1.7 becomes 1, which is also the default. Levels of the wrong length fall back to
    // the defaults one by one.
    const Case cases[] = {
        {"curve in version 5 is inexact", 5,
         [](Json& j) { j["adjustments"]["curve"] = {{0, 0}, {0.5, 0.6}, {1, 1}}; j["adjustments"]["curveExact"] = true; },
         [](NegativeAdjustments& a) { a.curve.points = {{0, 0}, {0.5, 0.6}, {1, 1}}; a.curveExact = false; }},
        {"curve in version 7 without member is exact", 7,
         [](Json& j) { j["adjustments"]["curve"] = {{0, 0.1}, {1, 1}}; },
         [](NegativeAdjustments& a) { a.curve.points = {{0, 0.1}, {1, 1}}; }},
        {"no curve is exact whatever the member", 7, [](Json& j) { j["adjustments"]["curveExact"] = false; },
         [](NegativeAdjustments&) {}},
        {"bad curve point gives identity", 7, [](Json& j) { j["adjustments"]["curve"] = {{0, 0}, {1}}; },
         [](NegativeAdjustments&) {}},
        {"density off reads aligned", 7,
         [](Json& j) { j["adjustments"]["densityBrightnessAligned"] = false; }, [](NegativeAdjustments&) {}},
        {"density in version 5 is not aligned", 5, [](Json& j) { j["adjustments"]["densityInversion"] = true; },
         [](NegativeAdjustments& a) { a.densityInversion = true; a.densityBrightnessAligned = false; }},
        {"density in version 6 is aligned", 6, [](Json& j) { j["adjustments"]["densityInversion"] = true; },
         [](NegativeAdjustments& a) { a.densityInversion = true; }},
        {"fade 1.7 clamps to 1", 7, [](Json& j) { j["adjustments"]["fadeRestore"] = 1.7; }, [](NegativeAdjustments&) {}},
        {"fade -0.2 clamps to 0", 7, [](Json& j) { j["adjustments"]["fadeRestore"] = -0.2; },
         [](NegativeAdjustments& a) { a.fadeRestore = 0; }},
        {"malformed levels fall back", 7,
         [](Json& j) { j["adjustments"]["black"] = {1, 2}; j["adjustments"]["gamma"] = {2}; }, [](NegativeAdjustments&) {}},
        {"crop is free and landscape", 3,
         [](Json& j) { j["adjustments"]["crop"] = {{"x", 0.1}, {"y", 0.2}, {"w", 0.5}, {"h", 0.6}, {"angle", -3}}; },
         [](NegativeAdjustments& a) { a.crop.x = 0.1; a.crop.y = 0.2; a.crop.w = 0.5; a.crop.h = 0.6; a.crop.angle = -3; }},
    };
    for (const auto& c : cases) {
        // Decoded without NegativeSidecar::parse, whose checks would refuse the short levels and
        // the one-number curve point before makeAdjustments saw them.
        const auto doc = coding::decode<NegativeSidecar>(document(c.version, c.change).dump());
        NegativeAdjustments expected;
        c.expected(expected);
        EXPECT_EQ(doc.makeAdjustments(), expected) << c.what;
    }
}

TEST(NegativeSidecarReading, BaseVectorAndOrigins) {
    auto base = [](Json value) {
        // Also bypasses parse, since a base with four components would be refused there; here it
        // has to yield no vector.
        return coding::decode<NegativeSidecar>(document(7, [&](Json& j) { j["sampledBase"] = value; }).dump())
            .sampledBaseVector();
    };
    EXPECT_EQ(base({0.5, 0.4, 0.3}), (Vec3{0.5, 0.4, 0.3}));
    EXPECT_FALSE(base({0.5, 0.4, 0.3, 0.2}));
    EXPECT_FALSE(base(nullptr));
    using O = NegativeSidecar::BaseOrigin;
    EXPECT_EQ(fromRawValue<O>("manual"), O::manual);
    // The stored text is "auto", a reserved word in C++, so the enumerator has another name.
    // Matching goes by the stored text and is case-sensitive, which is why "automatic" and
    // "Manual" find nothing.
    EXPECT_EQ(fromRawValue<O>("auto"), O::automatic);
    EXPECT_EQ(fromRawValue<O>("cleared"), O::cleared);
    EXPECT_EQ(fromRawValue<O>("roll"), O::roll);
    EXPECT_FALSE(fromRawValue<O>("Manual"));
    EXPECT_FALSE(fromRawValue<O>("automatic"));
}
