/*
 * Checks the records that hold a negative frame's edits and the mappings that place them on the
 * displayed frame. The tests share no state beyond the helper that builds a one-point dust mark,
 * so they can run in any order. Many of them compare whole records with ==, which makes the
 * field-by-field equality test the ground the history and look tests stand on. The geometry tests
 * pair fixed numbers, which pin the direction of a mapping, with round trips, which show that its
 * inverse undoes it.
 */
#include "negative/NegativeAdjustments.hpp"
#include "negative/NegativeAutoProfile.hpp"
#include "negative/NegativeGeometry.hpp"
#include "negative/NegativeViewGeometry.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>

using namespace morv;

namespace {
// One point, radius 0.01 and no offset. Tests that need a stroke or an offset build the mark
// themselves or set the offset afterwards.
NegativeDustMark dot(double x, double y, NegativeDustMark::Origin origin = NegativeDustMark::Origin::manual) {
    return {{{x, y}}, 0.01, std::nullopt, origin};
}
} // namespace

TEST(NegativeAdjustments, DefaultsAreTheStartingValues) {
    const NegativeAdjustments a;
    EXPECT_EQ(a.black, (Vec3{0, 0, 0}));
    EXPECT_EQ(a.white, (Vec3{0, 0, 0}));
    EXPECT_EQ(a.gamma, (Vec3{1, 1, 1}));
    EXPECT_EQ(a.curve.points, (std::vector<PointD>{{0, 0}, {1, 1}}));
    EXPECT_TRUE(a.curveExact);
    EXPECT_EQ(a.crop, (NegativeManualCrop{0, 0, 1, 1, 0, NegativeCropAspect::free, false}));
    EXPECT_TRUE(a.densityBrightnessAligned);
    EXPECT_TRUE(a.flatField);
    // Joined with ||, so the expectation holds only while all three switches are off.
    EXPECT_FALSE(a.keepFilmEdge || a.densityInversion || a.autoColorBalance);
    EXPECT_EQ(a.fadeRestore, 1.0);
    EXPECT_TRUE(a.dust.empty());
    EXPECT_EQ(a, NegativeAdjustments{});
}

// Every edit starts from a fresh default record, so exactly one property differs. A field left out
// of the equality would fail here under its own name, and a new field needs a row of its own.
TEST(NegativeAdjustments, ChangingAnySingleFieldMakesValuesUnequal) {
    using Edit = std::function<void(NegativeAdjustments&)>;
    // An edit has to move its field away from the default, or the record would stay equal. "curve
    // length" repeats the end point, so the number of points is the difference, and the one-ulp
    // row shows that the comparison has no tolerance.
    const std::vector<std::pair<const char*, Edit>> edits = {
        {"black", [](auto& a) { a.black[2] = 0.01; }},
        {"white", [](auto& a) { a.white[0] = -0.01; }},
        {"gamma", [](auto& a) { a.gamma[1] = 1.05; }},
        {"exposure", [](auto& a) { a.exposure = 0.1; }},
        {"contrast", [](auto& a) { a.contrast = -0.2; }},
        {"dialAngle", [](auto& a) { a.dialAngle = 90; }},
        {"dialRadius", [](auto& a) { a.dialRadius = 0.5; }},
        {"autoColorBalance", [](auto& a) { a.autoColorBalance = true; }},
        {"curve point", [](auto& a) { a.curve.points[1].y = 0.9; }},
        {"curve length", [](auto& a) { a.curve.points.push_back({1, 1}); }},
        {"saturation", [](auto& a) { a.saturation = 0.3; }},
        {"curveExact", [](auto& a) { a.curveExact = false; }},
        {"crop x", [](auto& a) { a.crop.x = 0.1; }},
        {"crop angle", [](auto& a) { a.crop.angle = 1; }},
        {"crop aspect", [](auto& a) { a.crop.aspect = NegativeCropAspect::square; }},
        {"crop portrait", [](auto& a) { a.crop.portrait = true; }},
        {"temperature", [](auto& a) { a.temperature = 0.2; }},
        {"tint", [](auto& a) { a.tint = -0.2; }},
        {"densityInversion", [](auto& a) { a.densityInversion = true; }},
        {"densityBrightnessAligned", [](auto& a) { a.densityBrightnessAligned = false; }},
        {"keepFilmEdge", [](auto& a) { a.keepFilmEdge = true; }},
        {"flatField", [](auto& a) { a.flatField = false; }},
        {"vignette", [](auto& a) { a.vignette = 10; }},
        {"dust added", [](auto& a) { a.dust.push_back(dot(0.5, 0.5)); }},
        {"fadeRestore", [](auto& a) { a.fadeRestore = 0.5; }},
        {"exposure by one ulp", [](auto& a) { a.exposure = std::nextafter(0.0, 1.0); }},
        {"NaN exposure", [](auto& a) { a.exposure = std::numeric_limits<double>::quiet_NaN(); }},
    };
    for (const auto& [name, edit] : edits) {
        NegativeAdjustments changed;
        edit(changed);
        EXPECT_NE(changed, NegativeAdjustments{}) << name;
    }

    // Dust marks compare mark by mark, down to the origin and the offset.
    NegativeAdjustments a, b;
    a.dust = {dot(0.2, 0.3), dot(0.4, 0.5)};
    b.dust = a.dust;
    EXPECT_EQ(a, b);
    // The copy was equal a line earlier, so the origin of the second mark alone makes the
    // difference.
    b.dust[1].origin = NegativeDustMark::Origin::automatic;
    EXPECT_NE(a, b);
    b.dust = a.dust;
    // An offset of zero is not the same as no offset: the optional is filled on one side and empty
    // on the other.
    b.dust[0].offset = PointD{0, 0};
    EXPECT_NE(a, b);
    // The same two marks in the other order are unequal, because the list is compared position by
    // position.
    b.dust = {a.dust[1], a.dust[0]};
    EXPECT_NE(a, b);

    // NaN is unequal to itself, so a record that holds one is unequal even to itself. Code that
    // compares states to detect a change will see one each time.
    NegativeAdjustments nan;
    nan.exposure = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(nan, nan);
}

// A pushed state is compared with the entry at the index, not with the last entry. This matters
// after an undo, when the two are different.
TEST(NegativeAdjustmentHistory, RecordsOnlyChangesKeepsFortyAndDropsRedoTail) {
    auto state = [](double exposure) {
        NegativeAdjustments a;
        a.exposure = exposure;
        return a;
    };
    NegativeAdjustmentHistory h{{state(0)}, 0};

    // Equal to the current entry: neither the list nor the index moves.
    h.push(state(0));
    EXPECT_EQ(h, (NegativeAdjustmentHistory{{state(0)}, 0}));

    h.push(state(1));
    h.push(state(2));
    h.push(state(3));
    // The entries are now the states 0, 1, 2, 3 with index 3, and taking 2 off leaves index 1.
    // Undo moves the index and keeps the later entries for redo.
    h.index -= 2;  // two undos: current is state(1)
    h.push(state(1));
    EXPECT_EQ(h.entries.size(), 4u) << "an equal state is not recorded, redo tail kept";
    // A state that differs from the current one cuts the list after index 1, dropping 2 and 3, and
    // is then appended: 0, 1, 9 with index 2.
    h.push(state(9));
    EXPECT_EQ(h, (NegativeAdjustmentHistory{{state(0), state(1), state(9)}, 2}));

    NegativeAdjustmentHistory full{{state(0)}, 0};
    // The first entry plus 40 pushes makes 41 states, one over the limit. The oldest falls out at
    // the front, so the entries run from state 1 to state 40 and the index stays on the last one,
    // 39.
    for (int i = 1; i <= 40; ++i) full.push(state(i));  // the 41st distinct state
    ASSERT_EQ(full.entries.size(), 40u);
    EXPECT_EQ(full.index, 39);
    EXPECT_EQ(full.entries.front(), state(1));
    EXPECT_EQ(full.entries.back(), state(40));
}

// A look writes one gamma to all three channels, sets the contrast, and puts black, white and
// exposure back to zero. Curve, crop, saturation and dust pass through.
TEST(NegativeLook, SetsGammaAndContrastAndKeepsEverythingElse) {
    struct Case { NegativeLook look; double g, c; };
    const Case cases[] = {{NegativeLook::standard, 1.0, 0.0},
                          {NegativeLook::bright, 0.66, 0.5},
                          {NegativeLook::soft, 0.75, -0.5},
                          {NegativeLook::rich, 0.95, 1.0}};
    // The starting values lie away from the defaults, so a field that was wrongly reset can be
    // told from one that was kept.
    NegativeAdjustments a;
    a.black = {0.1, 0.2, 0.3};
    a.white = {-0.1, 0, 0.1};
    a.gamma = {1.2, 1.1, 0.9};
    a.exposure = 0.4;
    a.saturation = 0.2;
    a.curve.points = {{0, 0.1}, {0.5, 0.6}, {1, 1}};
    a.crop = {0.1, 0.1, 0.5, 0.5, 3, NegativeCropAspect::r3x2, true};
    a.dust = {dot(0.3, 0.3)};
    for (const auto& c : cases) {
        const NegativeAdjustments r = apply(c.look, a);
        // Starts as a copy of the input, so any field not overwritten below must come through the
        // look unchanged.
        NegativeAdjustments expected = a;
        expected.black = {0, 0, 0};
        expected.white = {0, 0, 0};
        expected.gamma = {c.g, c.g, c.g};
        expected.exposure = 0;
        expected.contrast = c.c;
        EXPECT_EQ(r, expected) << int(c.look);
    }
}

// The ratio is width over height, and portrait turns it into its reciprocal: 3:2 gives 1.5, the
// original 1.5 gives 2/3, 7:6 gives 6/7. A free crop has no ratio in either position, and a square
// stays 1. The argument 1.5 is the frame's own ratio, which matters for the original aspect.
TEST(NegativeManualCrop, AspectRatios) {
    struct Case { NegativeCropAspect aspect; bool portrait; std::optional<double> ratio; };
    const Case cases[] = {
        {NegativeCropAspect::free, false, std::nullopt},  {NegativeCropAspect::free, true, std::nullopt},
        {NegativeCropAspect::original, false, 1.5},       {NegativeCropAspect::original, true, 2.0 / 3.0},
        {NegativeCropAspect::square, true, 1.0},          {NegativeCropAspect::r3x2, false, 1.5},
        {NegativeCropAspect::r4x3, false, 4.0 / 3.0},     {NegativeCropAspect::r4x3, true, 0.75},
        {NegativeCropAspect::r5x4, false, 1.25},          {NegativeCropAspect::r7x6, true, 6.0 / 7.0},
    };
    for (const auto& c : cases) {
        NegativeManualCrop crop;
        crop.aspect = c.aspect;
        crop.portrait = c.portrait;
        const auto r = crop.aspectRatio(1.5);
        // Must stop the test on a mismatch, because the expected ratio is dereferenced below
        // whenever a result exists.
        ASSERT_EQ(r.has_value(), c.ratio.has_value()) << rawValue(c.aspect);
        if (r) {
            EXPECT_DOUBLE_EQ(*r, *c.ratio) << rawValue(c.aspect) << c.portrait;
        }
    }
}

// The names are a storage format: they are matched exactly, with case and spaces counting, and the
// aspects keep their leading r, so "3x2" is refused where "r3x2" is a name.
TEST(NegativeEnumerations, RawValuesMatchExactly) {
    for (auto o : allCases<NegativeOrientation>()) EXPECT_EQ(fromRawValue<NegativeOrientation>(rawValue(o)), o);
    for (auto a : allCases<NegativeCropAspect>()) EXPECT_EQ(fromRawValue<NegativeCropAspect>(rawValue(a)), a);
    for (const char* bad : {"Rotate90", " upright", "upright ", "rotate45", ""})
        EXPECT_FALSE(fromRawValue<NegativeOrientation>(bad)) << bad;
    for (const char* bad : {"Free", "3x2", "r16x9"}) EXPECT_FALSE(fromRawValue<NegativeCropAspect>(bad)) << bad;

    EXPECT_EQ(nlohmann::json(NegativeCropAspect::r7x6), "r7x6");
    EXPECT_EQ(nlohmann::json("rotate270").get<NegativeOrientation>(), NegativeOrientation::rotate270);
    // An unknown name in JSON throws instead of falling back to a default case, so a reader has to
    // be ready for the exception.
    EXPECT_THROW(nlohmann::json("r16x9").get<NegativeCropAspect>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json("ROTATE90").get<NegativeOrientation>(), nlohmann::json::exception);
}

// Points and radius are required, while the origin is lenient: a missing one, or any of the
// strings tried here other than the exact "auto", reads as manual.
TEST(NegativeDustMark, JsonForm) {
    using nlohmann::json;
    struct Decode { const char* text; NegativeDustMark::Origin origin; };
    const Decode decodes[] = {
        {R"({"points":[[0.1,0.2]],"radius":0.01})", NegativeDustMark::Origin::manual},
        {R"({"points":[[0.1,0.2]],"radius":0.01,"origin":"auto"})", NegativeDustMark::Origin::automatic},
        {R"({"points":[[0.1,0.2]],"radius":0.01,"origin":"Auto"})", NegativeDustMark::Origin::manual},
        {R"({"points":[[0.1,0.2]],"radius":0.01,"origin":"manual"})", NegativeDustMark::Origin::manual},
        {R"({"points":[[0.1,0.2]],"radius":0.01,"origin":"heal"})", NegativeDustMark::Origin::manual},
    };
    for (const auto& d : decodes) {
        const auto m = json::parse(d.text).get<NegativeDustMark>();
        EXPECT_EQ(m, (NegativeDustMark{{{0.1, 0.2}}, 0.01, std::nullopt, d.origin})) << d.text;
    }
    // A missing key, a radius that is not a number and a point with a single coordinate all throw,
    // so no half-filled mark comes out of bad data.
    for (const char* bad : {R"({"radius":0.01})", R"({"points":[[0.1,0.2]]})", R"({"points":[[0.1,0.2]],"radius":"x"})",
                            R"({"points":[[0.1]],"radius":0.01})"})
        EXPECT_THROW(json::parse(bad).get<NegativeDustMark>(), json::exception) << bad;

    const NegativeDustMark plain{{{0.1, 0.2}, {0.3, 0.4}}, 0.02, std::nullopt, NegativeDustMark::Origin::manual};
    // Without an offset the key is left out rather than written as null, whereas the origin is
    // written even when it is manual.
    const json encoded = plain;
    EXPECT_FALSE(encoded.contains("offset"));
    EXPECT_EQ(encoded, json::parse(R"({"points":[[0.1,0.2],[0.3,0.4]],"radius":0.02,"origin":"manual"})"));

    // Goes through text and back with the optional offset filled and the other origin, the two
    // parts the plain mark does not cover.
    const NegativeDustMark full{{{0.5, 0.5}}, 0.03, PointD{-0.25, 2.0}, NegativeDustMark::Origin::automatic};
    EXPECT_EQ(json::parse(json(full).dump()).get<NegativeDustMark>(), full);
}

// The record stores flip, orientation and mirror, in that order, as they apply before the turn.
// After a quarter turn the axes are exchanged, so the stored mirror is seen as a vertical flip.
// Toggling what the user sees must therefore change the other stored flag.
TEST(NegativeGeometry, DisplayFlipStateFollowsTheQuarterTurn) {
    const NegativeGeometry turned{false, NegativeOrientation::rotate90, true};
    EXPECT_TRUE(turned.displayFlipVertical());
    EXPECT_FALSE(turned.displayMirrorHorizontal());
    // At 90° the displayed mirror is the stored flip, so the first flag changes. Toggling the
    // displayed flip clears the last flag instead.
    EXPECT_EQ(turned.togglingDisplayMirror(), (NegativeGeometry{true, NegativeOrientation::rotate90, true}));
    EXPECT_EQ(turned.togglingDisplayFlip(), (NegativeGeometry{false, NegativeOrientation::rotate90, false}));

    // A half turn keeps each axis on itself, so here the displayed mirror is the stored mirror and
    // the flags are not exchanged.
    const NegativeGeometry halfTurn{false, NegativeOrientation::rotate180, true};
    EXPECT_TRUE(halfTurn.displayMirrorHorizontal());
    EXPECT_EQ(halfTurn.togglingDisplayMirror(), (NegativeGeometry{false, NegativeOrientation::rotate180, false}));
    EXPECT_EQ(halfTurn.togglingDisplayFlip(), (NegativeGeometry{true, NegativeOrientation::rotate180, true}));
}

// With 0.1 cut from each side, (0.2, 0.3) becomes (0.1 / 0.8, 0.2 / 0.8) = (0.125, 0.25) within
// the cut. The clockwise quarter turn takes (x, y) to (1 − y, x), which gives (0.75, 0.125).
TEST(NegativeViewGeometry, WorkedExample) {
    const NegativeViewGeometry g{false, 0.1, 0.1, 0.1, 0.1, false, NegativeOrientation::rotate90};
    const auto view = g.mapMarkToView(dot(0.2, 0.3), 800, 600);
    EXPECT_NEAR(view.points[0].x, 0.75, 1e-12);
    EXPECT_NEAR(view.points[0].y, 0.125, 1e-12);
    const auto back = g.mapMarkFromView(view, 800, 600);
    EXPECT_NEAR(back.points[0].x, 0.2, 1e-12);
    EXPECT_NEAR(back.points[0].y, 0.3, 1e-12);
}

// Radius and offset are measured against the shorter side, so they change by the ratio of the full
// frame's shorter side to the displayed one, not with width and height separately.
TEST(NegativeViewGeometry, ScalesRadiusAndOffsetToTheDisplayedFrame) {
    // 1000 × 500 shown with 0.1 cut left and right: the full frame is 1250 × 500, shorter side unchanged.
    const NegativeViewGeometry g{false, 0.1, 0, 0.1, 0, false, NegativeOrientation::upright};
    NegativeDustMark m = dot(0.5, 0.5);
    m.offset = PointD{0.02, -0.04};
    const auto v = g.mapMarkToView(m, 1000, 500);
    EXPECT_DOUBLE_EQ(v.radius, 0.01);
    // A quarter of each side cut: the full frame's shorter side is 2 × the displayed one.
    const NegativeViewGeometry h{false, 0.25, 0.25, 0.25, 0.25, true, NegativeOrientation::rotate90};
    // The displayed 400 × 400 is half of a full 800 × 800 in each direction, so the radius 0.01
    // doubles to 0.02.
    const auto w = h.mapMarkToView(m, 400, 400);
    EXPECT_DOUBLE_EQ(w.radius, 0.02);
    // Mirrored: dx negated, then turned clockwise: (dx, dy) → (−dy, dx).
    EXPECT_DOUBLE_EQ(w.offset->x, 0.08);
    // Traced: (0.02, −0.04) doubles to (0.04, −0.08), the mirror makes it (−0.04, −0.08), and the
    // turn gives (0.08, −0.04).
    EXPECT_DOUBLE_EQ(w.offset->y, -0.04);
    EXPECT_EQ(w.origin, m.origin);
}

// Shows that the two mappings undo each other. Four different insets and a frame that is not
// square keep an exchange of sides or axes in one direction from going unnoticed.
TEST(NegativeViewGeometry, RoundTripsForEveryOrientationFlipAndMirror) {
    NegativeDustMark m{{{0.12, 0.34}, {0.56, 0.71}, {0.9, 0.05}}, 0.013, PointD{0.031, -0.047},
                       NegativeDustMark::Origin::automatic};
    for (auto o : allCases<NegativeOrientation>())
        for (bool flip : {false, true})
            for (bool mirror : {false, true}) {
                const NegativeViewGeometry g{flip, 0.03, 0.07, 0.05, 0.02, mirror, o};
                const auto there = g.mapMarkToView(m, 640, 427);
                const auto back = g.mapMarkFromView(there, 640, 427);
                // The loop below indexes both lists with one counter, so unequal lengths must end
                // the test here.
                ASSERT_EQ(back.points.size(), m.points.size());
                for (std::size_t i = 0; i < m.points.size(); ++i) {
                    EXPECT_NEAR(back.points[i].x, m.points[i].x, 1e-12) << rawValue(o) << flip << mirror;
                    EXPECT_NEAR(back.points[i].y, m.points[i].y, 1e-12) << rawValue(o) << flip << mirror;
                }
                EXPECT_NEAR(back.radius, m.radius, 1e-15);
                EXPECT_NEAR(back.offset->x, m.offset->x, 1e-15) << rawValue(o) << flip << mirror;
                EXPECT_NEAR(back.offset->y, m.offset->y, 1e-15) << rawValue(o) << flip << mirror;
                EXPECT_EQ(back.origin, m.origin);
            }
}

// The two records order their sides differently: the crop is left, right, top, bottom, the view is
// left, top, right, bottom. That is why 0.02 and 0.03 change places in the expected value.
TEST(NegativeViewGeometry, InsetsComeFromTheFrame) {
    const NegativeGeometry geo{true, NegativeOrientation::rotate180, false};
    const NegativeCrop crop{0.01, 0.02, 0.03, 0.04};
    EXPECT_EQ(NegativeViewGeometry::forFrame(geo, crop, false),
              (NegativeViewGeometry{true, 0.01, 0.03, 0.02, 0.04, false, NegativeOrientation::rotate180}));
    // Without a detected crop the view assumes 0.055 on every side.
    EXPECT_EQ(NegativeViewGeometry::forFrame(geo, std::nullopt, false),
              (NegativeViewGeometry{true, 0.055, 0.055, 0.055, 0.055, false, NegativeOrientation::rotate180}));
    // With the last argument true the insets are zero even though a crop is given, so marks are
    // mapped over the whole frame.
    EXPECT_EQ(NegativeViewGeometry::forFrame(geo, crop, true),
              (NegativeViewGeometry{true, 0, 0, 0, 0, false, NegativeOrientation::rotate180}));
}

TEST(TemperatureTintGains, WarmsCoolsAndKeepsUnitLuminance) {
    // The last two numbers are channel indices: the channel expected to get the higher gain and
    // the one expected to get the lower.
    struct Case { double t, tint; int higher, lower; };
    const Case cases[] = {{1, 0, 0, 2}, {-1, 0, 2, 0}, {0, 1, 0, 1}, {0, -1, 1, 0}, {0.7, -0.3, 0, 2}};
    for (const auto& c : cases) {
        const Vec3 g = temperatureTintGains(c.t, c.tint);
        // The Rec. 709 luminance weights sum to 1, so gains with a weighted sum of 1 leave the
        // brightness of a grey unchanged while its colour shifts.
        EXPECT_NEAR(0.2126 * g[0] + 0.7152 * g[1] + 0.0722 * g[2], 1.0, 1e-15);
        EXPECT_GT(g[c.higher], g[c.lower]) << c.t << " " << c.tint;
    }
    const Vec3 warm = temperatureTintGains(1, 0);
    EXPECT_GT(warm[0], 1.0);
    EXPECT_LT(warm[2], 1.0);
    // Scaling to unit luminance multiplies all three gains by one number, so the red to blue ratio
    // survives it: 1.5 × 1.5 = 2.25.
    EXPECT_NEAR(warm[0] / warm[2], 2.25, 1e-12);  // e^(2 ln 1.5)
    // Compared exactly, not within a tolerance: zero settings must leave pixels untouched.
    EXPECT_EQ(temperatureTintGains(0, 0), (Vec3{1, 1, 1}));
}

// The strength is held to 0..1 and NaN counts as 0. Low and high ends, as well as gamma, fade
// towards neutral, while the density and neutral gammas, the s limits and the matrix are dropped
// even at full strength.
TEST(NegativeAutoProfile, FadeRestoredMovesTowardsNeutral) {
    NegativeAutoProfile p;
    p.lo = {0.2, 0.1, 0.05};
    p.hi = {0.9, 0.7, 0.5};
    p.gamma = {1.44, 0.81, 1.0};
    p.densityGamma = {2, 2, 2};
    p.neutralGamma = {3, 3, 3};
    p.sMin = Vec3{0.1, 0.1, 0.1};
    p.sMax = Vec3{0.9, 0.9, 0.9};
    p.positiveMatrix = std::vector<double>(9, 0.5);

    // Built from defaults with just three fields copied, so equality also proves that the other
    // fields set above were reset.
    NegativeAutoProfile full;
    full.lo = p.lo;
    full.hi = p.hi;
    full.gamma = p.gamma;
    EXPECT_EQ(p.fadeRestored(1), full);
    EXPECT_EQ(p.fadeRestored(2), p.fadeRestored(1));
    EXPECT_EQ(p.fadeRestored(-1), NegativeAutoProfile::neutral());
    EXPECT_EQ(p.fadeRestored(std::numeric_limits<double>::quiet_NaN()), NegativeAutoProfile::neutral());

    // Low and high ends move linearly: 0.2 halves to 0.1, and 0.5 goes halfway to 1, giving 0.75.
    // Gamma moves as a power: 1.44^0.5 = 1.2 and 0.81^0.5 = 0.9, where a linear blend would give
    // 1.22 and 0.905.
    const auto half = p.fadeRestored(0.5);
    EXPECT_DOUBLE_EQ(half.lo[0], 0.1);
    EXPECT_DOUBLE_EQ(half.hi[2], 0.75);
    EXPECT_DOUBLE_EQ(half.gamma[0], 1.2);
    EXPECT_DOUBLE_EQ(half.gamma[1], 0.9);
}

TEST(NegativeAutoProfile, EqualityComparesOptionalsAndMatrix) {
    NegativeAutoProfile a, b;
    EXPECT_EQ(a, NegativeAutoProfile::neutral());
    // An optional holding zeros differs from an empty one, so "measured as zero" and "not
    // measured" stay apart.
    b.sMin = Vec3{0, 0, 0};
    EXPECT_NE(a, b);
    a.sMin = Vec3{0, 0, 0};
    EXPECT_EQ(a, b);
    a.positiveMatrix = std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1};
    // One element short, with the eight present ones equal: the length has to count in the
    // comparison.
    b.positiveMatrix = std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_NE(a, b);
    b.positiveMatrix->push_back(1);
    EXPECT_EQ(a, b);
    b.neutralGamma[2] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(b, b);
}
