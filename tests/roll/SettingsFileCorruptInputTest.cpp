// The corrupt-input table of the darkroom's own files (presets, the session, sidecar documents): numbers no
// control can make, curves and strokes the app never writes, oversized and deeply nested documents. A file
// with such content is refused where its reader has an error for it, and otherwise brought within the
// controls' ranges before any of it reaches the develop engine.
#include "roll/DarkroomSession.hpp"
#include "roll/DarkroomSupport.hpp"
#include "roll/PresetStore.hpp"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

using namespace morv;
using SidecarError = NegativeSidecar::SidecarError;

namespace {

using Change = std::function<void(Json&)>;

// A correct version 7 document with neutral settings, so that a refusal can be put down to
// `change` alone. Version 7 is used because the cases add members that older versions do not know.
Json document(const Change& change = {}) {
    Json j = Json::parse(R"({
      "version": 7, "filmType": "colorNegative", "flipVertical": false,
      "adjustments": {"black": [0, 0, 0], "white": [0, 0, 0], "gamma": [1, 1, 1], "exposure": 0, "contrast": 0,
                      "dialAngle": 0, "dialRadius": 0, "autoColorBalance": false},
      "filmStock": {"id": "unknown", "name": "未标注"}, "exif": {}, "sourceSHA256": "", "createdBy": "mac",
      "createdAt": "2024-05-01T10:20:30Z"})");
    if (change) change(j);
    return j;
}

// The message of the refusal, or nothing when the document is accepted. Other exceptions are not
// caught, so a failure of another kind ends the test instead of passing for a refusal.
std::optional<std::string> refusal(const Json& j) {
    try {
        NegativeSidecar::parse(j.dump());
        return std::nullopt;
    } catch (const SidecarError& e) {
        return e.message;
    }
}

// Points on the diagonal with x rising from 0 to 1; 3 points give 0, 0.5 and 1. Every point is
// valid, so a long curve can be refused for its count alone. Needs at least 2 points because of
// the division.
Json diagonalCurve(std::size_t points) {
    Json c = Json::array();
    for (std::size_t i = 0; i < points; ++i) c.push_back({double(i) / double(points - 1), double(i) / double(points - 1)});
    return c;
}

// Replaces one member of the adjustments. The value is captured by copy, because the change runs
// long after the table was built. Cases that touch several members, or the film base outside the
// adjustments, use a lambda of their own.
Change set(const char* key, Json value) {
    return [key, value](Json& j) { j["adjustments"][key] = value; };
}

constexpr double huge = 1e39;  // a double, but beyond float: infinite in the develop pass
// The control computes its top value this way and lands just above 3. A limit of exactly 3 would
// refuse a document saved with the control at its end.
constexpr double gammaTop = 3.0000000000000004;  // e^ln 3, the top of the gamma row

} // namespace

// NegativeSidecar::parse checks the ranges and names the member, the allowed range and the value
// found. Both sides of a limit are tried: values at the ends of a control must pass, values beyond
// must not.
TEST(SettingsFileCorruptInput, SidecarRefusesNumbersNoControlMakes) {
    // An empty message means that the document must be accepted.
    struct Case { const char* what; Change change; std::optional<std::string> message; };
    const Case cases[] = {
        {"exposure 1e39", set("exposure", huge), "adjustments.exposure 应在 −1…1,实际 1e+39"},
        {"exposure -200", set("exposure", -200), "adjustments.exposure 应在 −1…1,实际 -200.0"},
        {"exposure at both ends", set("exposure", -1), std::nullopt},
        {"gamma 1e30", set("gamma", {1, 1e30, 1}), "adjustments.gamma 应在 0.3…3,实际 1e+30"},
        {"gamma 0.1", set("gamma", {0.1, 1, 1}), "adjustments.gamma 应在 0.3…3,实际 0.1"},
        {"gamma at the row's ends", set("gamma", {0.3, gammaTop, 1}), std::nullopt},
        {"black 2", set("black", {0, 0, 2}), "adjustments.black 应在 −1…1,实际 2.0"},
        {"white -1e39", set("white", {-huge, 0, 0}), "adjustments.white 应在 −1…1,实际 -1e+39"},
        {"levels at the ends", [](Json& j) { j["adjustments"]["black"] = {-1, 1, 0}; j["adjustments"]["white"] = {1, -1, 0}; },
         std::nullopt},
        {"contrast 3", set("contrast", 3), "adjustments.contrast 应在 −1…2,实际 3.0"},
        {"contrast 2", set("contrast", 2), std::nullopt},
        {"dial angle 1e39", set("dialAngle", huge), "adjustments.dialAngle 应在 0…360,实际 1e+39"},
        {"dial angle -10", set("dialAngle", -10), "adjustments.dialAngle 应在 0…360,实际 -10.0"},
        {"dial radius 1e39", set("dialRadius", huge), "adjustments.dialRadius 应在 0…1,实际 1e+39"},
        {"dial on its edge", [](Json& j) { j["adjustments"]["dialAngle"] = 359.9; j["adjustments"]["dialRadius"] = 1; },
         std::nullopt},
        {"film base 1e39", [](Json& j) { j["sampledBase"] = {0.5, huge, 0.5}; }, "sampledBase 应在 0…1,实际 1e+39"},
        {"film base negative", [](Json& j) { j["sampledBase"] = {-0.1, 0.5, 0.5}; }, "sampledBase 应在 0…1,实际 -0.1"},
        // A vertical step: the second point is dropped when the curve is made well formed, which leaves a
        // flat curve at 0, an all-black picture.
        {"curve [[0.5,0],[0.5,1]]", set("curve", {{0.5, 0}, {0.5, 1}}),
         "adjustments.curve 的点应在 0…1 内且 x 递增,实际 [0.5, 1.0]"},
        {"curve point beyond 1", set("curve", {{0, 0}, {1.5, 1}}), "adjustments.curve 的点应在 0…1 内且 x 递增,实际 [1.5, 1.0]"},
        {"curve out of order", set("curve", {{0, 0}, {0.6, 0.5}, {0.4, 0.7}, {1, 1}}),
         "adjustments.curve 的点应在 0…1 内且 x 递增,实际 [0.4, 0.7]"},
        {"curve the editor makes", set("curve", {{0.02, 0}, {0.3, 0.45}, {0.32, 0.5}, {1, 0.96}}), std::nullopt},
        // The checks of the format come first, in their order.
        {"count before values", set("curve", diagonalCurve(100000)), "adjustments.curve 点数应为 2…16,实际 100000"},
        {"temperature before exposure", [](Json& j) { j["adjustments"]["temperature"] = 3; j["adjustments"]["exposure"] = 3; },
         "adjustments.temperature 应在 −1…1,实际 3.0"},
    };
    // The whole message is compared, so the order of the checks matters: when two members are
    // wrong, the message names the one checked first. With a temperature and an exposure of 3,
    // that is the temperature.
    for (const auto& c : cases) EXPECT_EQ(refusal(document(c.change)), c.message) << c.what;
}

// Uses coding::decode, which lets through the numbers that NegativeSidecar::parse refuses.
// makeAdjustments is then the step that has to bring them into range. Single numbers move to the
// nearest limit, while a curve or crop that makes no sense is replaced whole by the default.
TEST(SettingsFileCorruptInput, UncheckedDocumentsComeBackWithinTheControls) {
    // The saved session's frames are not checked on reading: their settings are made safe on the way back.
    struct Case { const char* what; Change change; std::function<void(NegativeAdjustments&)> expected; };
    // `expected` starts from default adjustments and sets just what should differ. An empty
    // function therefore means that the bad member must leave no trace.
    const Case cases[] = {
        {"exposure 1e39", set("exposure", huge), [](NegativeAdjustments& a) { a.exposure = 1; }},
        {"exposure -200", set("exposure", -200), [](NegativeAdjustments& a) { a.exposure = -1; }},
        {"gamma far out both ways", set("gamma", {1e30, 0.1, 0.5}), [](NegativeAdjustments& a) { a.gamma = {gammaTop, 0.3, 0.5}; }},
        {"levels", [](Json& j) { j["adjustments"]["black"] = {2, -huge, 0.5}; j["adjustments"]["white"] = {huge, 0, -3}; },
         [](NegativeAdjustments& a) { a.black = {1, -1, 0.5}; a.white = {1, 0, -1}; }},
        {"contrast", set("contrast", -5), [](NegativeAdjustments& a) { a.contrast = -1; }},
        {"colour", [](Json& j) {
             auto& a = j["adjustments"];
             // The angle is cut off at 360 rather than wrapped around, so 1e39 gives 360 and not
             // some arbitrary angle.
             a["temperature"] = huge, a["tint"] = -5, a["saturation"] = 1.5, a["dialAngle"] = huge, a["dialRadius"] = -2;
         },
         [](NegativeAdjustments& a) { a.temperature = 1, a.tint = -1, a.saturation = 1, a.dialAngle = 360, a.dialRadius = 0; }},
        {"vertical step curve", set("curve", {{0.5, 0}, {0.5, 1}}), [](NegativeAdjustments&) {}},
        {"100,000-point curve", set("curve", diagonalCurve(100000)), [](NegativeAdjustments&) {}},
        {"curve beyond the square", set("curve", {{0, -1}, {1, 1}}), [](NegativeAdjustments&) {}},
        {"crop far out", set("crop", {{"x", 0}, {"y", 0}, {"w", huge}, {"h", 1}, {"angle", 0}}), [](NegativeAdjustments&) {}},
        {"settings within the controls are kept",
         [](Json& j) {
             // The counterpart to the cases above: values inside the ranges, two of them at the
             // very ends of the gamma range, must come back exactly as they were.
             auto& a = j["adjustments"];
             a["exposure"] = -0.4, a["gamma"] = {0.3, gammaTop, 1.2}, a["curve"] = {{0, 0.1}, {0.5, 0.6}, {1, 1}};
             a["crop"] = {{"x", 0.1}, {"y", 0}, {"w", 0.5}, {"h", 1}, {"angle", -10}};
         },
         [](NegativeAdjustments& a) {
             a.exposure = -0.4, a.gamma = {0.3, gammaTop, 1.2}, a.curve.points = {{0, 0.1}, {0.5, 0.6}, {1, 1}};
             a.crop.x = 0.1, a.crop.w = 0.5, a.crop.angle = -10;
         }},
    };
    for (const auto& c : cases) {
        // Made anew for each case, so that one case's expectation does not carry over to the next.
        NegativeAdjustments expected;
        c.expected(expected);
        EXPECT_EQ(coding::decode<NegativeSidecar>(document(c.change).dump()).makeAdjustments(), expected) << c.what;
    }
    // The film base lies outside the adjustments and has its own way back, sampledBaseVector, with
    // the range 0 to 1. 1e39 becomes 1, -1 becomes 0, and 0.25 is kept.
    const auto base = coding::decode<NegativeSidecar>(document([](Json& j) { j["sampledBase"] = {huge, -1, 0.25}; }).dump());
    EXPECT_EQ(base.sampledBaseVector(), (Vec3{1, 0, 0.25}));
}

// Follows a session from its file through restore() to the adjustments of its frame. These join
// the frame's sidecar with its extra adjustments, so the limits have to hold for both parts.
TEST(SettingsFileCorruptInput, SessionStrokesAndFinishingAreBoundedOnReading) {
    QTemporaryDir tmp;
    const QString file = tmp.path() + "/session.json";
    Json stroke = Json::array();
    // x runs evenly from 0.1 to 0.6 at a fixed y, so the two ends are easy to recognise after
    // thinning.
    for (int i = 0; i < 10000; ++i) stroke.push_back({0.1 + 0.5 * i / 9999.0, 0.5});
    // The sidecar carries a bad exposure, the extra adjustments a bad vignette and two dust marks:
    // a very long stroke with a huge radius and offset, and a single point far outside the
    // picture.
    Json frame = {{"bookmark", ""}, {"displayName", "a.tif"}, {"exported", false},
                  {"sidecar", document(set("exposure", huge))},
                  {"extraAdjustments",
                   {{"flatField", true}, {"vignette", huge},
                    {"dust", {{{"points", stroke}, {"radius", huge}, {"offset", {huge, -huge}}},
                              {{"points", {{1e30, -1e30}}}, {"radius", 0.01}, {"origin", "auto"}}}}}}};
    const Json session = {{"version", 1}, {"filmTypeRaw", "colorNegative"}, {"filmStockID", "unknown"},
                          {"filmStockName", "未标注"}, {"savedAt", "2024-05-01T10:20:30Z"}, {"frames", {frame}}};
    writeFileAtomically(file, session.dump());

    // The callback finds nothing for any bookmark. The frame is expected in the restored session
    // all the same, so no picture file is needed here.
    DarkroomSessionStore store(file, [](const QByteArray&) { return std::optional<QString>(); });
    const auto restored = store.restore();
    ASSERT_TRUE(restored);
    const NegativeAdjustments a = restored->session.frames.at(0).makeAdjustments();
    EXPECT_EQ(a.exposure, 1);
    // The vignette has a range of its own and stops at 100, where the exposure above stops at 1.
    EXPECT_EQ(a.vignette, 100);
    ASSERT_EQ(a.dust.size(), 2u);
    // The app thins a brushed stroke to at most 64 points; a longer one keeps 64, the ends among them.
    EXPECT_EQ(a.dust[0].points.size(), 64u);
    // Both ends must survive the thinning, or the stroke would cover less of the picture than the
    // user brushed.
    EXPECT_EQ(a.dust[0].points.front(), (PointD{0.1, 0.5}));
    EXPECT_EQ(a.dust[0].points.back(), (PointD{0.6, 0.5}));
    // 0.05 is the largest radius a mark keeps. The offset is limited to -1…1 on each axis, so
    // (1e39, -1e39) becomes (1, -1).
    EXPECT_EQ(a.dust[0].radius, 0.05);
    EXPECT_EQ(a.dust[0].offset, (PointD{1, -1}));
    // Points are limited to the picture, 0 to 1 on each axis, so (1e30, -1e30) ends up in the
    // corner (1, 0).
    EXPECT_EQ(a.dust[1].points, (std::vector<PointD>{{1, 0}}));
    EXPECT_EQ(a.dust[1].origin, NegativeDustMark::Origin::automatic);
}

TEST(SettingsFileCorruptInput, OversizedAndDeepDocumentsAreRefused) {
    // Each JSON value costs tens of bytes in memory: a document is refused before it holds millions.
    std::string values = "[0";
    // 1 << 22 is 4,194,304, so with the first zero the array holds 4,194,305 numbers in about 8 MB
    // of text. It is flat, and thus tests the number of values and not the depth.
    for (int i = 0; i < (1 << 22); ++i) values += ",0";
    values += "]";
    // The opposite case: 2,000 bytes of text, but arrays nested 1,000 deep, which a recursive
    // reader would follow with one call per level.
    std::string deep = std::string(1000, '[') + std::string(1000, ']');
    for (const std::string* bytes : {&values, &deep}) {
        try {
            coding::parse(*bytes);
            // Reached when the parser accepted the document. The size tells which of the two it
            // was.
            ADD_FAILURE() << bytes->size();
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind, DecodingError::Kind::dataCorrupted);
        }
    }
    // 64 levels must still be read, so the depth limit may not be set lower than that.
    EXPECT_NO_THROW(coding::parse(std::string(64, '[') + std::string(64, ']')));

    QTemporaryDir tmp;
    const QString presets = tmp.path() + "/presets";
    ensureDirectory(presets);
    // Decoded from the plain document, so this preset is valid and shows that the bad files beside
    // it do not keep it from being listed.
    PresetStore::PresetFile good{"Good", coding::decode<NegativeSidecar>(document().dump()), {}, std::nullopt};
    const std::string bytes = NegativeSidecar::makeEncoder().encode(good);
    writeFileAtomically(presets + "/good.json", bytes);
    // Valid JSON, padded past the limit of a preset file.
    writeFileAtomically(presets + "/padded.json", bytes + std::string(kMaxPresetFileBytes, ' '));
    // Numbers no control makes.
    PresetStore::PresetFile bright = good;
    // The encoder writes this number, because 1e39 is finite as a double. The range is checked
    // when the preset is read.
    bright.sidecar.adjustments.exposure = huge;
    writeFileAtomically(presets + "/bright.json", NegativeSidecar::makeEncoder().encode(bright));
    const PresetStore store(presets);
    ASSERT_EQ(store.presets().size(), 1u);
    EXPECT_EQ(store.presets()[0].id, "good");
    // The padded and the bright file. Both are skipped and counted, and neither stops the store
    // from reading the rest.
    EXPECT_EQ(store.corruptCount(), 2);

    const QString session = tmp.path() + "/session.json";
    const std::string empty = R"({"version": 1, "filmTypeRaw": "colorNegative", "filmStockID": "unknown",
        "filmStockName": "", "savedAt": "2024-05-01T10:20:30Z", "frames": []})";
    // The session file has its own size limit. As above, the content itself is valid and just the
    // padding takes it past the limit.
    writeFileAtomically(session, empty + std::string(kMaxSessionFileBytes, ' '));
    DarkroomSessionStore sessions(session);
    // A session that is too large gives no result and the reason `unreadable`; restore() does not
    // throw.
    EXPECT_FALSE(sessions.restore());
    EXPECT_EQ(sessions.restoreFailure(), DarkroomSessionStore::RestoreFailure::unreadable);
    // Refused, and kept whole under another name.
    EXPECT_FALSE(QFileInfo::exists(session));
    ASSERT_TRUE(sessions.setAsidePath());
    // The full size shows that the file was moved aside as it was, neither cut at the limit nor
    // written anew.
    EXPECT_EQ(QFileInfo(*sessions.setAsidePath()).size(), qint64(empty.size() + kMaxSessionFileBytes));
}
