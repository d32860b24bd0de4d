// The pure rules of the darkroom's tools: crop draft geometry, dust mark mapping and hit test, the overlap
// filter, the review order, clip recovery values and the texts in the four interface languages.
#include "darkroom/DarkroomCropRules.hpp"
#include "darkroom/DarkroomDustRules.hpp"
#include "darkroom/DarkroomSamplingRules.hpp"
#include "platform/LanguageManager.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace morv {
namespace {

using Rect = NegativeManualCrop::Rect;
using L = LanguageManager::AppLocale;

// Switches the process-wide language manager for the length of a block. The saved locale is read
// by the member initialiser, which runs before the constructor body sets the new one, and the
// destructor puts it back even when an ASSERT returns early, so later tests see the locale they
// would have had.
struct LocaleScope {
    L saved = LanguageManager::shared().locale();
    explicit LocaleScope(L locale) { LanguageManager::shared().setLocale(locale); }
    ~LocaleScope() { LanguageManager::shared().setLocale(saved); }
};

// Compares in fractions of the frame, with an absolute tolerance that takes up the rounding of
// values such as 1/6. EXPECT lets the sides after a wrong one still be checked; a failure is
// reported at these lines, not at the caller's.
void expectRect(const Rect& r, double x, double y, double w, double h) {
    EXPECT_NEAR(r.x, x, 1e-12);
    EXPECT_NEAR(r.y, y, 1e-12);
    EXPECT_NEAR(r.w, w, 1e-12);
    EXPECT_NEAR(r.h, h, 1e-12);
}

// --- Crop draft ---

TEST(DarkroomCropRules, OraclesOfAspectAndCornerDrag) {
    // Square on a frame of aspect 1.5: centred, full height.
    const auto square = NegativeManualCrop::fittedInsideFrame(0, 1.5, 1.0);
    // Width and height are fractions of different lengths: 2/3 of a width of 1.5 is 1.0, the same
    // length as the full height, so the crop is square. The remaining third is split into margins
    // of 1/6.
    expectRect({square.x, square.y, square.w, square.h}, 1.0 / 6, 0, 2.0 / 3, 1);
    // 3:2 on aspect 1.5, bottom-right dragged from full frame to (0.5, 0.9): the height wins.
    expectRect(DarkroomCropRules::draggedCorner(3, {0, 0, 1, 1}, 0.5, 0.9, 0, 1.5, 1.5), 0, 0, 0.9, 0.9);
    // Free: top-left dragged past the bottom-right leaves 0.05 × 0.05 at the fixed corner.
    expectRect(DarkroomCropRules::draggedCorner(0, {0.2, 0.2, 0.5, 0.5}, 1.3, 0.95, 0, 1.5, std::nullopt), 0.65, 0.65,
               0.05, 0.05);
    // A fixed corner outside the turned frame: zero size at that corner.
    expectRect(DarkroomCropRules::draggedCorner(3, {0, 0, 1, 1}, 0.5, 0.5, 10, 1.5, std::nullopt), 0, 0, 0, 0);
}

// A move may change only the position. The first three cases are unturned, where an origin can lie
// between 0 and 1 minus the size.
TEST(DarkroomCropRules, MoveStopsAtTheEdgeAndCentresWhatCannotFit) {
    // A full-frame rectangle has no room on either axis, so both offsets are dropped.
    expectRect(DarkroomCropRules::moved({0, 0, 1, 1}, 0.3, -0.2, 0, 1.5), 0, 0, 1, 1);
    // 0.2 + 0.9 asks for an origin of 1.1, but a side of 0.5 can start no further than 0.5.
    expectRect(DarkroomCropRules::moved({0.2, 0.2, 0.5, 0.5}, 0.9, 0.9, 0, 1.5), 0.5, 0.5, 0.5, 0.5);
    expectRect(DarkroomCropRules::moved({0.2, 0.2, 0.5, 0.5}, -0.1, 0.05, 0, 1.5), 0.1, 0.25, 0.5, 0.5);
    // Turned, the full-height rectangle is taller than the frame allows: it ends on the middle of the range.
    const Rect tall = DarkroomCropRules::moved({0.4, 0, 0.2, 1}, 0, 0.3, 8, 1.5);
    // The centre is taken relative to the frame's middle, with x multiplied by the aspect so that
    // both axes share one unit before the rotation. The rectangle is 0.3 × 1 in that unit; turned
    // by 8° it reaches 0.5·cos 8° + 0.15·sin 8° ≈ 0.516 from its centre, more than the 0.5
    // available.
    const double t = 8 * M_PI / 180, X = (tall.x + tall.w / 2 - 0.5) * 1.5, Y = tall.y + tall.h / 2 - 0.5;
    // This is the centre's coordinate along the turned vertical axis; zero means the middle,
    // whatever the 0.3 asked for.
    EXPECT_NEAR(-X * std::sin(t) + Y * std::cos(t), 0, 1e-12);
    // What cannot fit is centred, not shrunk.
    EXPECT_EQ(tall.h, 1);
}

TEST(DarkroomCropRules, AngleIsClampedToTenDegrees) {
    EXPECT_EQ(DarkroomCropRules::clampedAngle(25), 10);
    EXPECT_EQ(DarkroomCropRules::clampedAngle(-12), -10);
    EXPECT_EQ(DarkroomCropRules::clampedAngle(3.5), 3.5);
}

// Over random angles, aspects and drags: the result stays inside the turned frame, a corner drag never
// grows past what the pointer asks, and a ratio is kept.
TEST(DarkroomCropRules, RandomDragsStayInsideNeverEnlargeAndKeepTheRatio) {
    // The fixed seed makes a failing round come up again on the same build, and the printed i
    // names it. The order in which two draws in one argument list are evaluated is left to the
    // compiler, so the values may differ between compilers.
    std::mt19937_64 rng(20261212);
    // Pointer positions run 0.2 beyond the frame on both sides, so drags that leave the picture
    // are covered too.
    std::uniform_real_distribution<double> angleD(-10, 10), aspectD(0.5, 2.5), unit(-0.2, 1.2), frac(0, 1);
    const std::optional<double> ratios[] = {std::nullopt, 1.0, 1.5, 4.0 / 3, 1.0 / 1.25};
    for (int i = 0; i < 4000; ++i) {
        const double angle = angleD(rng), a = aspectD(rng);
        // Five ratios here and four corners below have no common factor, so 20 successive rounds
        // pair each ratio with each corner once, and 4000 rounds give 200 of each pair.
        const auto ratio = ratios[i % 5];
        const auto fit = NegativeManualCrop::fittedInsideFrame(angle, a, ratio);
        const Rect start{fit.x, fit.y, fit.w, fit.h};
        // The later checks mean something only for a start that is itself valid, so a bad one ends
        // the test.
        ASSERT_TRUE(DarkroomCropRules::insideTurnedFrame(start, angle, a, 1e-9));
        const int corner = i % 4;
        const Rect r = DarkroomCropRules::draggedCorner(corner, start, unit(rng), unit(rng), angle, a, ratio);
        EXPECT_TRUE(DarkroomCropRules::insideTurnedFrame(r, angle, a, 1e-9)) << i;
        EXPECT_GE(r.w, 0);
        EXPECT_GE(r.h, 0);
        // A drag may collapse the crop to nothing, and then there is no ratio to measure: the
        // division would be by a height of about zero.
        if (ratio && r.w > 1e-9) {
            // Multiplying by the frame's aspect turns the two fractions into real proportions: on
            // aspect 1.5, 2/3 wide by 1 high gives 1.
            EXPECT_NEAR(r.w * a / r.h, *ratio, 1e-9) << i;
        }
        // Taking 0.5 off centres the draws, so the offsets run from −0.7 to 0.7 and push towards
        // all four edges.
        const Rect m = DarkroomCropRules::moved(start, unit(rng) - 0.5, unit(rng) - 0.5, angle, a);
        EXPECT_TRUE(DarkroomCropRules::insideTurnedFrame(m, angle, a, 1e-9)) << i;
        // Compared exactly: a move must hand the width through, not work it out again.
        EXPECT_EQ(m.w, start.w);
        // Straightening further only shrinks.
        const Rect turned = NegativeManualCrop::constrainedInsideFrame(start, angleD(rng), a);
        EXPECT_LE(turned.w, start.w + 1e-12);
        EXPECT_LE(turned.h, start.h + 1e-12);
        (void)frac;
    }
}

// --- Marks ---

NegativeDustMark mark(std::vector<PointD> pts, double r, std::optional<PointD> offset = std::nullopt) {
    return {std::move(pts), r, offset, NegativeDustMark::Origin::manual};
}

// Goes through 64 views: flip, mirror, four orientations, with and without a crop, and both values
// of keepEdge. Points, radius and offset must all survive the way there and back, since a mark
// shown in the view and stored again would otherwise drift.
TEST(DarkroomDustRules, MappingRoundTripsOverEveryGeometry) {
    const NegativeDustMark m = mark({{0.2, 0.3}, {0.25, 0.41}, {0.6, 0.7}}, 0.013, PointD{0.4, -0.2});
    const std::optional<NegativeCrop> crops[] = {std::nullopt, NegativeCrop{0.02, 0.1, 0.07, 0.03}};
    for (bool flip : {false, true})
        for (bool mirror : {false, true})
            for (auto o : {NegativeOrientation::upright, NegativeOrientation::rotate90, NegativeOrientation::rotate180,
                           NegativeOrientation::rotate270})
                for (const auto& crop : crops)
                    for (bool keepEdge : {false, true}) {
                        NegativeGeometry g;
                        g.flipVertical = flip;
                        g.mirrorHorizontal = mirror;
                        g.orientation = o;
                        const auto view = NegativeViewGeometry::forFrame(g, crop, keepEdge);
                        const auto v = DarkroomDustRules::toView(m, view, 1400, 933);
                        ASSERT_TRUE(v);
                        const auto back = DarkroomDustRules::fromView(*v, view, 1400, 933);
                        ASSERT_TRUE(back);
                        // Checked with ASSERT because the loop below indexes both lists by the
                        // same i.
                        ASSERT_EQ(back->points.size(), m.points.size());
                        for (std::size_t i = 0; i < m.points.size(); ++i) {
                            EXPECT_NEAR(back->points[i].x, m.points[i].x, 1e-12);
                            EXPECT_NEAR(back->points[i].y, m.points[i].y, 1e-12);
                        }
                        EXPECT_NEAR(back->radius, m.radius, 1e-12);
                        EXPECT_NEAR(back->offset->x, m.offset->x, 1e-12);
                        EXPECT_NEAR(back->offset->y, m.offset->y, 1e-12);
                    }
}

// A view that has no area or holds a NaN gives no mapping, in either direction. The list overload
// leaves such marks out and counts them, so a caller can tell that some are gone.
TEST(DarkroomDustRules, DegenerateGeometryMapsNothingAndCounts) {
    NegativeViewGeometry g;
    g.left = 0.5, g.right = 0.5;  // no width left
    NegativeViewGeometry nan;
    nan.top = NAN;
    const std::vector<NegativeDustMark> marks{mark({{0.5, 0.5}}, 0.01), mark({{NAN, 0.5}}, 0.01)};
    EXPECT_FALSE(DarkroomDustRules::toView(marks[0], g, 100, 100));
    EXPECT_FALSE(DarkroomDustRules::fromView(marks[0], nan, 100, 100));
    const auto mapped = DarkroomDustRules::toView(marks, g, 100, 100);
    EXPECT_TRUE(mapped.marks.empty());
    // Both fall here, the first one although its own numbers are finite, because the view itself
    // cannot map.
    EXPECT_EQ(mapped.dropped, 2);
    // With a usable view only the mark with the NaN point is lost; one bad mark does not spoil the
    // rest.
    const auto plain = DarkroomDustRules::toView(marks, NegativeViewGeometry{}, 100, 100);
    EXPECT_EQ(plain.marks.size(), 1u);
    EXPECT_EQ(plain.dropped, 1);
}

TEST(DarkroomDustRules, HitTestSearchesFromTheLastMarkAndTiesGoToTheSuspect) {
    // Two overlapping marks: the later one is hit.
    const std::vector<NegativeDustMark> marks{mark({{0.5, 0.5}}, 0.05), mark({{0.52, 0.5}}, 0.05)};
    // In pixels the marks sit at x = 50 and x = 52 with a radius of 5, so x = 51 is inside both,
    // at equal distance; the position in the list decides.
    EXPECT_EQ(DarkroomDustRules::lastHit(marks, {51, 50}, 0, 100, 100), 1);
    EXPECT_EQ(DarkroomDustRules::lastHit(marks, {90, 90}, 0, 100, 100), std::nullopt);
    // The tolerance reaches where the radius does not.
    EXPECT_EQ(DarkroomDustRules::lastHit(marks, {60, 50}, 4, 100, 100), std::nullopt);
    // The click is 8 pixels from the later mark. Radius and tolerance are not added, or 5 + 4
    // would have hit above; the larger of the two is the reach, and a distance equal to it counts.
    EXPECT_EQ(DarkroomDustRules::lastHit(marks, {60, 50}, 8, 100, 100), 1);
    // A mark without points is never hit.
    EXPECT_EQ(DarkroomDustRules::lastHit({mark({}, 1)}, {0, 0}, 100, 100, 100), std::nullopt);
    using T = DarkroomDustRules::ClickTarget;
    // The first argument belongs to the suspect, the second to the mark. The lower value wins, and
    // an empty one means there is no candidate of that kind.
    EXPECT_EQ(DarkroomDustRules::clickTarget(-2.0, -2.0), T::suspect);
    EXPECT_EQ(DarkroomDustRules::clickTarget(-2.0, -3.0), T::mark);
    EXPECT_EQ(DarkroomDustRules::clickTarget(-3.0, -2.0), T::suspect);
    // A sole candidate wins whatever its value, here a positive one.
    EXPECT_EQ(DarkroomDustRules::clickTarget(std::nullopt, 1.0), T::mark);
    EXPECT_EQ(DarkroomDustRules::clickTarget(std::nullopt, std::nullopt), T::none);
}

TEST(DarkroomDustRules, OverlapFilterKeepsExactlyTouchingAndDropsNaN) {
    // 6000 × 4000: a radius of 0.01 is 40 pixels whatever the direction.
    const NegativeViewGeometry g;
    const NegativeDustMark known = mark({{0.5, 0.5}}, 0.01);
    // 80 pixels to the right is exactly the sum of the two radii, 40 + 40: touching, not
    // overlapping.
    const NegativeDustMark touching = mark({{0.5 + 80.0 / 6000, 0.5}}, 0.01);
    // 79 pixels down, one less than the radii together, so it overlaps. The shift is along the
    // other axis, which has its own pixel scale.
    const NegativeDustMark closer = mark({{0.5, 0.5 + 79.0 / 4000}}, 0.01);
    const NegativeDustMark far = mark({{0.1, 0.1}}, 0.01);
    const NegativeDustMark nanRadius = mark({{0.9, 0.9}}, NAN);
    const std::vector<NegativeDustMark> candidates{touching, closer, far};
    EXPECT_EQ(DarkroomDustRules::suspectsNotCovered(candidates, {known}, 6000, 4000, g),
              (std::vector<NegativeDustMark>{touching, far}));
    // Overlapping two marks: dropped once; order kept.
    EXPECT_EQ(DarkroomDustRules::suspectsNotCovered({far, closer, touching}, {known, closer}, 6000, 4000, g),
              (std::vector<NegativeDustMark>{far, touching}));
    // Nothing to compare: unchanged.
    EXPECT_EQ(DarkroomDustRules::suspectsNotCovered(candidates, {}, 6000, 4000, g), candidates);
    // With a width of 0 there are no pixel distances to compare, so the candidates come back
    // whole.
    EXPECT_EQ(DarkroomDustRules::suspectsNotCovered(candidates, {known}, 0, 4000, g), candidates);
    // A test that is not a number counts as overlapping; a mark without points covers nothing; a geometry
    // that cannot map compares nothing.
    EXPECT_TRUE(DarkroomDustRules::suspectsNotCovered({nanRadius}, {known}, 6000, 4000, g).empty());
    // The known mark is far away, but its NaN radius makes the comparison meaningless, and the
    // candidate is dropped all the same.
    EXPECT_TRUE(DarkroomDustRules::suspectsNotCovered({far}, {mark({{0.9, 0.1}}, NAN)}, 6000, 4000, g).empty());
    // A radius of 0.5 would reach 2000 pixels, yet without a point there is nothing to measure
    // from.
    EXPECT_EQ(DarkroomDustRules::suspectsNotCovered({far}, {mark({}, 0.5)}, 6000, 4000, g),
              std::vector<NegativeDustMark>{far});
    NegativeViewGeometry closed;
    closed.top = 0.6, closed.bottom = 0.4;
    EXPECT_EQ(DarkroomDustRules::suspectsNotCovered(candidates, {known}, 6000, 4000, closed), candidates);
}

TEST(DarkroomDustRules, ReviewOrderWrapsBothWays) {
    struct Case { int i, d, n, want; };
    // In C++ the remainder of a negative number is not positive: −1 % 3 is −1, which must still
    // become 2. The step of −7 from 1 gives −6 and lands on 0, so steps longer than the list wrap
    // as well.
    for (const auto& c : {Case{0, 1, 3, 1}, Case{0, -1, 3, 2}, Case{2, 1, 3, 0}, Case{1, -7, 3, 0}, Case{0, 1, 1, 0}})
        EXPECT_EQ(DarkroomDustRules::steppedIndex(c.i, c.d, c.n), c.want) << c.i << c.d << c.n;
    // Indices count in the list before the removal: 2 is the item that moves to place 1 once item
    // 1 is gone. Removing the last item steps back, and removing the sole one leaves none.
    EXPECT_EQ(DarkroomDustRules::nextIndexAfterRemoving(1, 3), 2);
    EXPECT_EQ(DarkroomDustRules::nextIndexAfterRemoving(2, 3), 1);
    EXPECT_EQ(DarkroomDustRules::nextIndexAfterRemoving(0, 1), std::nullopt);
}

TEST(DarkroomDustRules, TextsInFourLanguages) {
    // The result and roll texts stand in the order of the calls in the loop below; a new text
    // needs its place in both.
    struct Case { L locale; QString limit, result[5], roll[3]; };
    const Case cases[] = {
        {L::en, "Reached the limit of 300 marks for this frame",
         {"No likely dust found. Try a higher sensitivity", "Found 5 likely spots. Adopt or ignore each one",
          "Found 40; listing the 12 most visible. Adopt or ignore each one",
          "All 7 spots found are already healed or ignored",
          "Found 40: the 15 most visible are already healed or ignored; fainter ones aren't listed"},
         {"Done: 30 likely spots to review across 12 frames · 1 frames couldn't be checked",
          "Cancelled. Candidates for the 3 frames already checked are kept · 2 frames changed during checking and were skipped",
          "Done: 0 likely spots to review across 2 frames"}},
        {L::zh, "这张已修 300 处,到上限了",
         {"没找到疑似尘点,可以调高灵敏度再试", "找到 5 处疑似尘点,请逐个采用或忽略", "找到 40 处,只列出最明显的 12 处,请逐个采用或忽略",
          "找到的 7 处都已修过或忽略过", "找到 40 处:最明显的 15 处都已修过或忽略过,其余更淡的没有列出"},
         {"整卷检测完成:12 帧共 30 处疑似尘点待确认 · 1 帧没能检测",
          "已取消:已检测的 3 帧候选保留 · 2 帧在检测期间换了图或片型,没有列出", "整卷检测完成:2 帧共 0 处疑似尘点待确认"}},
        {L::zhHant, "這張已修 300 處,到上限了",
         {"沒找到疑似塵點,可以調高靈敏度再試", "找到 5 處疑似塵點,請逐個採用或忽略", "找到 40 處,只列出最明顯的 12 處,請逐個採用或忽略",
          "找到的 7 處都已修過或忽略過", "找到 40 處:最明顯的 15 處都已修過或忽略過,其餘更淡的沒有列出"},
         {"整卷偵測完成:12 幀共 30 處疑似塵點待確認 · 1 幀沒能偵測",
          "已取消:已偵測的 3 幀候選保留 · 2 幀在偵測期間換了圖或片型,沒有列出", "整卷偵測完成:2 幀共 0 處疑似塵點待確認"}},
        {L::ja, "この一枚は 300 か所で上限です",
         {"ゴミの候補は見つかりませんでした。感度を上げて再試行できます",
          "ゴミの候補を 5 か所見つけました。1 つずつ採用か無視を選んでください",
          "40 か所を検出し、目立つ 12 か所を表示しています。1 つずつ採用か無視を選んでください",
          "見つかった 7 か所はすべて修復済みか無視済みです",
          "40 か所を検出:目立つ 15 か所はすべて修復済みか無視済みで、より薄いものは表示していません"},
         {"完了:12 コマで確認待ちの候補 30 か所 · 1 コマは検出できませんでした",
          "キャンセルしました。検出済みの 3 コマの候補は残ります · 2 コマは検出中に変更されたため表示していません",
          "完了:2 コマで確認待ちの候補 0 か所"}},
    };
    for (const auto& c : cases) {
        // Lives for one round, so the locale is restored before the next case sets its own.
        LocaleScope scope(c.locale);
        EXPECT_EQ(DarkroomDustRules::dustMarkLimitText(), c.limit);
        // With nothing found the other two numbers play no part.
        EXPECT_EQ(DarkroomDustRules::suspectResultText(0, 9, 9), c.result[0]);
        EXPECT_EQ(DarkroomDustRules::suspectResultText(5, 0, 5), c.result[1]);
        // The arguments are the spots found, those left out as too faint, and those listed. Of 40,
        // 10 are left out and 12 listed; the other 18 are already dealt with.
        EXPECT_EQ(DarkroomDustRules::suspectResultText(40, 10, 12), c.result[2]);
        EXPECT_EQ(DarkroomDustRules::suspectResultText(7, 0, 0), c.result[3]);
        // Nothing is listed but 25 were left out, so the text speaks of the 40 − 25 = 15 that were
        // looked at, not of all 40.
        EXPECT_EQ(DarkroomDustRules::suspectResultText(40, 25, 0), c.result[4]);
        EXPECT_EQ(DarkroomDustRules::rollSuspectSummaryText(12, 30, 1, 0, false), c.roll[0]);
        // The 9 spots do not appear in the text of a cancelled run, which names the frames kept
        // instead.
        EXPECT_EQ(DarkroomDustRules::rollSuspectSummaryText(3, 9, 0, 2, true), c.roll[1]);
        // The parts on failed and changed frames are left out when their counts are zero.
        EXPECT_EQ(DarkroomDustRules::rollSuspectSummaryText(2, 0, 0, 0, false), c.roll[2]);
    }
}

// --- Clip recovery ---

TEST(DarkroomSamplingRules, ClipChannelRule) {
    NegativeAutoProfile profile;
    profile.lo = {0.1, 0.1, 0.1};
    profile.hi = {0.9, 0.9, 0.9};
    NegativeAdjustments a;
    // lo and hi are the measured ends of the picture's range per channel; black and white are the
    // adjustments expected from them, starting from zero.
    struct Case {
        const char* name;
        Vec3 lo, hi;
        FilmType film;
        std::optional<Vec3> base;
        Vec3 black, white;
        bool clamped, unchanged;
    };
    // The white point must reach the measured 0.95 plus 2/255, starting from the profile's 0.9, in
    // steps of 0.3 per unit of adjustment: about 0.193. The case with a base uses the same sum
    // with 0.7 in place of 0.9, about 0.359.
    const double up = (0.95 + 2.0 / 255 - 0.9) / 0.3;
    const Case cases[] = {
        {"nothing clipped", {0.2, 0.2, 0.2}, {0.8, 0.8, 0.8}, FilmType::colorNegative, {}, {0, 0, 0}, {0, 0, 0}, false, true},
        // Shadow tail at lo − 0.42 needs −1.4: clamped to −1.
        {"black −1.4", {0.2, 0.1 - 0.42, 0.2}, {0.8, 0.8, 0.8}, FilmType::blackAndWhite, {}, {0, -1, 0}, {0, 0, 0}, true, false},
        {"white moves", {0.2, 0.2, 0.2}, {0.8, 0.95, 0.8}, FilmType::blackAndWhite, {}, {0, 0, 0}, {0, up, 0}, false, false},
        // A colour negative with a base measures white against the base.
        {"white vs base", {0.2, 0.2, 0.2}, {0.8, 0.8, 0.8}, FilmType::colorNegative, Vec3{0.7, 1, 1}, {0, 0, 0},
         {(0.8 + 2.0 / 255 - 0.7) / 0.3, 0, 0}, false, false},
    };
    for (const auto& c : cases) {
        const auto r = DarkroomSamplingRules::clipChannelRule(a, c.lo, c.hi, profile, c.film, c.base);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(r.adjustments.black[i], c.black[i], 1e-12) << c.name;
            EXPECT_NEAR(r.adjustments.white[i], c.white[i], 1e-12) << c.name;
        }
        // Set only when a wanted value went beyond the limit, as −1.4 does; a move within it
        // leaves the flag off.
        EXPECT_EQ(r.clamped, c.clamped) << c.name;
        EXPECT_EQ(r.unchanged, c.unchanged) << c.name;
    }
    // s_hi = T = 1 moves the white point (the test is ≥): x = 1, v = (1 − 0.85) / 0.3.
    NegativeAutoProfile top = profile;
    top.hi = {0.85, 0.85, 0.85};
    NegativeAdjustments edge;
    edge.white = {1, 1, 1};
    const auto r = DarkroomSamplingRules::clipChannelRule(edge, {0.2, 0.2, 0.2}, {1, 0.5, 0.5}, top, FilmType::blackAndWhite, {});
    EXPECT_FALSE(r.unchanged);
    // The 2/255 of the cases above has no effect here, as the value stops at 1. White comes down
    // from 1 to 0.5, so the rule can also lower an adjustment already made.
    EXPECT_NEAR(r.adjustments.white[0], 0.5, 1e-12);
    EXPECT_FALSE(r.clamped);
}

TEST(DarkroomSamplingRules, FrameCropFlag) {
    EXPECT_TRUE(DarkroomSamplingRules::clipStatsFrameCropFlag(std::nullopt));
    // The second side lies a hair above 0.055 and still passes, while 0.06 below does not. The
    // other three sides are the same in both, so one side is enough to turn the flag off.
    EXPECT_TRUE(DarkroomSamplingRules::clipStatsFrameCropFlag(NegativeCrop{0.02, 0.0550000005, 0.03, 0.04}));
    EXPECT_FALSE(DarkroomSamplingRules::clipStatsFrameCropFlag(NegativeCrop{0.02, 0.06, 0.03, 0.04}));
}

TEST(DarkroomSamplingRules, PresetDecodeMismatchBannerInFourLanguages) {
    const std::pair<L, QString> cases[] = {
        {L::zh, "这个预设的片基是在另一种解码下取的,对这张不适用 —— 已保留这张自己的片基"},
        {L::en, "This preset's film base was sampled under a different decode — kept this frame's own base"},
        {L::zhHant, "這個預設的片基是在另一種解碼下取的,對這張不適用 —— 已保留這張自己的片基"},
        {L::ja, "このプリセットのベース色は別の現像方式で取得されたため、このコマのベース色をそのまま使います"},
    };
    for (const auto& [locale, text] : cases) {
        // Must come before the call, because the text is chosen by the locale in force at that
        // moment.
        LocaleScope scope(locale);
        EXPECT_EQ(DarkroomSamplingRules::presetDecodeMismatchBanner(), text);
    }
}

} // namespace
} // namespace morv
