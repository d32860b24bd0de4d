// The FINISHING card's rules as tables: rotation, the lit mirror and flip buttons, the crop badge, the texts and
// what the card shows and enables for each state of the darkroom.
#include "platform/LanguageManager.hpp"
#include "ui/inspector/FinishingRules.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace morv {
namespace {

using O = NegativeOrientation;
using L = LanguageManager::AppLocale;
namespace R = FinishingRules;

// The rules take their texts from the shared LanguageManager, so each test starts in English and
// puts English back. Without this, a locale set by one test would change the strings the next one
// compares.
class FinishingRulesTest : public ::testing::Test {
protected:
    void SetUp() override { LanguageManager::shared().setLocale(L::en); }
    void TearDown() override { LanguageManager::shared().setLocale(L::en); }
};

TEST_F(FinishingRulesTest, RotationCyclesBothWays) {
    struct Row {
        O from, right, left;
    };
    // Each row gives a start, the result of one step right and of one step left. The ends must
    // wrap: right from rotate270 is upright, and left from upright is rotate270.
    for (const Row& r : {Row{O::upright, O::rotate90, O::rotate270}, Row{O::rotate90, O::rotate180, O::upright},
                         Row{O::rotate180, O::rotate270, O::rotate90}, Row{O::rotate270, O::upright, O::rotate180}}) {
        EXPECT_EQ(R::rotated(r.from, +1), r.right) << int(r.from);
        EXPECT_EQ(R::rotated(r.from, -1), r.left) << int(r.from);
    }
    // Four right turns in a chain must return to the start.
    O o = O::upright;
    for (int i = 0; i < 4; ++i) o = R::rotated(o, +1);
    EXPECT_EQ(o, O::upright);
}

TEST_F(FinishingRulesTest, MirrorAndFlipLightByWhatTheUserSees) {
    struct Row {
        NegativeGeometry g;
        bool selected, mirrorLit, flipLit;
    };
    // The flags are stored before the turn, the buttons describe the picture after it. Upright
    // with the last flag set lights the mirror, while the same flag at rotate90 lights the flip.
    // The first flag works the other way round: the flip at rotate180, the mirror at rotate270.
    const Row rows[] = {
        {{false, O::upright, true}, true, true, false},
        {{false, O::rotate90, true}, true, false, true},   // mirrored, then turned: the flag now reads as a flip
        {{true, O::rotate270, false}, true, true, false},
        {{true, O::rotate180, false}, true, false, true},
        {{true, O::upright, true}, false, false, false},   // nothing selected: nothing lit
    };
    for (const Row& r : rows) {
        FinishingState s;
        s.frameSelected = r.selected;
        s.geometry = r.g;
        const auto p = FinishingPresentation::present(s);
        EXPECT_EQ(p.mirrorLit, r.mirrorLit) << int(r.g.orientation);
        EXPECT_EQ(p.flipLit, r.flipLit) << int(r.g.orientation);
    }
}

TEST_F(FinishingRulesTest, CroppedBadge) {
    // Starts from the identity crop and changes just what the lambda touches, so a row shows the
    // effect of that field alone.
    auto crop = [](auto change) {
        NegativeManualCrop c = NegativeManualCrop::identity();
        change(c);
        return c;
    };
    struct Row {
        const char* name;
        NegativeManualCrop crop;
        bool editing, selected, badge;
    };
    // The badge stands for a cut or a tilt. Aspect and portrait only shape the crop frame, so
    // alone they give no badge. The last two rows hold a real cut, w at 0.5, and still expect
    // none, because editing or a missing selection outranks the crop.
    const Row rows[] = {
        {"identity", NegativeManualCrop::identity(), false, true, false},
        {"angle only", crop([](auto& c) { c.angle = 0.5; }), false, true, true},
        {"x", crop([](auto& c) { c.x = 0.1; }), false, true, true},
        {"h", crop([](auto& c) { c.h = 0.9; }), false, true, true},
        {"aspect and portrait only", crop([](auto& c) { c.aspect = NegativeCropAspect::r3x2, c.portrait = true; }), false, true, false},
        {"hidden while editing", crop([](auto& c) { c.w = 0.5; }), true, true, false},
        {"no frame", crop([](auto& c) { c.w = 0.5; }), false, false, false},
    };
    for (const Row& r : rows) {
        FinishingState s;
        s.frameSelected = r.selected;
        s.frameCrop = r.crop;
        s.cropEditing = r.editing;
        EXPECT_EQ(FinishingPresentation::present(s).croppedBadge, r.badge) << r.name;
    }
}

TEST_F(FinishingRulesTest, Numbers) {
    EXPECT_EQ(R::angleText(0), QStringLiteral("+0.0°"));
    // Negative zero equals zero but keeps its sign when formatted, so the text needs the sign
    // settled by comparison, or a level frame would read -0.0°.
    EXPECT_EQ(R::angleText(-0.0), QStringLiteral("+0.0°"));
    EXPECT_EQ(R::angleText(-3), QStringLiteral("-3.0°"));
    EXPECT_EQ(R::angleText(10), QStringLiteral("+10.0°"));
    // The brush size is a fraction shown as a percentage with one decimal: 0.004 times 100 gives
    // 0.4%.
    EXPECT_EQ(R::brushText(0.004), QStringLiteral("0.4%"));
    EXPECT_EQ(R::brushText(0.05), QStringLiteral("5.0%"));
    EXPECT_EQ(R::sensitivityText(0.5), QStringLiteral("50"));
    EXPECT_EQ(R::sensitivityText(1), QStringLiteral("100"));
    // The brush range is 0.004 to 0.05, so 0.001 is raised and 0.2 is lowered. The second argument
    // plays no part for an ordinary number.
    EXPECT_DOUBLE_EQ(R::clampedBrush(0.001, 0.02), 0.004);
    EXPECT_DOUBLE_EQ(R::clampedBrush(0.2, 0.02), 0.05);
    // NaN fails every comparison with the limits, so it needs its own case, and the second
    // argument, 0.02, takes its place.
    EXPECT_DOUBLE_EQ(R::clampedBrush(std::nan(""), 0.02), 0.02);
    // A total of zero must not be divided by: 3 of 0 counts as complete and 0 of 0 as not begun.
    // Otherwise it is a plain quotient, 2 / 8 = 0.25.
    EXPECT_DOUBLE_EQ(R::rollFraction(3, 0), 1.0);
    EXPECT_DOUBLE_EQ(R::rollFraction(0, 0), 0.0);
    EXPECT_DOUBLE_EQ(R::rollFraction(2, 8), 0.25);
}

TEST_F(FinishingRulesTest, CountTextsInEveryLanguage) {
    struct Row {
        L locale;
        QString healed, review, title, likely, checking;
    };
    // The two-number texts use different values, 4 and 5, 2 and 9, so swapped arguments would
    // fail. Position or progress comes first, the total second.
    const Row rows[] = {
        {L::en, "12 healed", "3 to review", "Clear all 12 marks?", "Likely 4/5", "Checking 2/9"},
        {L::zh, "已修 12 处", "待确认 3", "清除全部 12 个标记?", "疑似 4/5", "整卷检测 2/9"},
        {L::zhHant, "已修 12 處", "待確認 3", "清除全部 12 個標記?", "疑似 4/5", "整卷偵測 2/9"},
        {L::ja, "12 か所修復済み", "確認待ち 3", "12 個の印をすべて消去しますか?", "候補 4/5", "全コマ検出中 2/9"},
    };
    for (const Row& r : rows) {
        // The locale changes between calls, so the texts must be looked up on each call and not
        // kept from an earlier one.
        LanguageManager::shared().setLocale(r.locale);
        EXPECT_EQ(R::healedText(12), r.healed);
        EXPECT_EQ(R::toReviewText(3), r.review);
        EXPECT_EQ(R::clearTitle(12), r.title);
        EXPECT_EQ(R::likelyText(4, 5), r.likely);
        EXPECT_EQ(R::checkingText(2, 9), r.checking);
    }
    // The loop ends in Japanese, so English has to be set again before the last check.
    LanguageManager::shared().setLocale(L::en);
    EXPECT_EQ(R::healedText(12000), QStringLiteral("12000 healed"));  // no grouping separator
}

TEST_F(FinishingRulesTest, AspectOptionsAndPortrait) {
    const auto options = R::aspectOptions();
    // This must stop the test on a mismatch, because the loop below indexes the seven labels by
    // the option's position.
    ASSERT_EQ(options.size(), 7u);
    const QString labels[] = {"Free", "Original", "1:1", "3:2", "4:3", "5:4", "7:6"};
    for (std::size_t i = 0; i < options.size(); ++i) {
        EXPECT_EQ(options[i].label, labels[i]);
        // The options must keep the order of the enum's cases, since the presentation names the
        // chosen aspect by its position in the list.
        EXPECT_EQ(options[i].aspect, EnumCases<NegativeCropAspect>::values[i]);
        // Free has no fixed ratio and a square looks the same when turned, so portrait means
        // nothing for either. Original does count as having an orientation.
        const bool portrait = options[i].aspect != NegativeCropAspect::free && options[i].aspect != NegativeCropAspect::square;
        EXPECT_EQ(R::portraitApplies(options[i].aspect), portrait) << labels[i].toStdString();
    }
    FinishingState s;
    // Counting from zero, Free is 0 and 5:4 is 5. The index comes from the crop draft, and no
    // frame has to be selected for it.
    s.cropDraft.aspect = NegativeCropAspect::r5x4;
    EXPECT_EQ(FinishingPresentation::present(s).aspectIndex, 5);
}

// Positions count from 1 for display, and 0 means not listed. A mark matches only if all of it is
// equal, so b is found second although it differs from a in one coordinate.
TEST_F(FinishingRulesTest, SuspectPositionComparesWholeMarks) {
    const NegativeDustMark a{{{0.1, 0.1}}, 0.01, std::nullopt, NegativeDustMark::Origin::automatic};
    NegativeDustMark b = a;
    b.points[0].x = 0.5;
    NegativeDustMark aMoved = a;
    aMoved.offset = PointD{1, 0};
    const std::vector<NegativeDustMark> list{a, b};
    EXPECT_EQ(R::suspectPosition(list, a), 1);
    EXPECT_EQ(R::suspectPosition(list, b), 2);
    EXPECT_EQ(R::suspectPosition(list, aMoved), 0);  // same point, other offset: not listed
    EXPECT_EQ(R::suspectPosition(list, std::nullopt), 0);
    EXPECT_EQ(R::suspectPosition({}, a), 0);
}

// What the card shows and enables, one state per row.
TEST_F(FinishingRulesTest, PresentationByState) {
    // The two spots differ in y alone, 0.3 against 0.6, so finding the right one depends on
    // comparing the points.
    const NegativeDustMark spot{{{0.3, 0.3}}, 0.01, std::nullopt, NegativeDustMark::Origin::automatic};
    NegativeDustMark spot2 = spot;
    spot2.points[0].y = 0.6;

    FinishingState none;  // nothing selected
    const auto p0 = FinishingPresentation::present(none);
    EXPECT_FALSE(p0.cropBeginEnabled);
    EXPECT_FALSE(p0.dustBeginEnabled);
    EXPECT_FALSE(p0.healed);
    EXPECT_FALSE(p0.toReview);
    // The switches show the state's own values even with no frame selected; a default state has
    // edge detection on and the other two off.
    EXPECT_TRUE(p0.frameEdgeChecked);
    EXPECT_FALSE(p0.keepFilmEdgeChecked);
    EXPECT_FALSE(p0.densitySelected);

    // All three switches are set opposite to their defaults, to show that they follow the state
    // while the begin buttons still wait for frameReady.
    FinishingState analysing;  // selected but not ready
    analysing.frameSelected = true;
    analysing.frameEdgeDetection = false;
    analysing.keepFilmEdge = true;
    analysing.densityInversion = true;
    const auto p1 = FinishingPresentation::present(analysing);
    EXPECT_FALSE(p1.cropBeginEnabled);
    EXPECT_FALSE(p1.dustBeginEnabled);
    EXPECT_FALSE(p1.frameEdgeChecked);
    EXPECT_TRUE(p1.keepFilmEdgeChecked);
    EXPECT_TRUE(p1.densitySelected);

    FinishingState editing;  // 12 marks, 3 spots, the second current, a roll check running
    editing.frameSelected = editing.frameReady = editing.dustEditing = true;
    editing.marks = 12;
    editing.suspects = {spot, spot2, spot};
    // The third suspect began as a copy of the first; the new radius makes it a different mark, so
    // the list holds no duplicates.
    editing.suspects[2].radius = 0.02;
    editing.currentSuspect = spot2;
    editing.suspectRoll = DarkroomTools::SuspectDustRollProgress{3, 8};
    editing.canUndo = true;
    const auto p2 = FinishingPresentation::present(editing);
    EXPECT_TRUE(p2.dustEditor);
    // An absent text becomes an empty string here, so it fails the comparison instead of reading
    // an empty optional.
    EXPECT_EQ(p2.healed.value_or(""), QStringLiteral("12 healed"));
    EXPECT_EQ(p2.toReview.value_or(""), QStringLiteral("3 to review"));
    EXPECT_EQ(p2.rollText.value_or(""), QStringLiteral("Checking 3/8"));
    EXPECT_EQ(p2.clearTitle, QStringLiteral("Clear all 12 marks?"));
    EXPECT_TRUE(p2.clearEnabled);
    EXPECT_TRUE(p2.beforeAccent);
    EXPECT_TRUE(p2.undoEnabled);
    EXPECT_FALSE(p2.redoEnabled);
    EXPECT_TRUE(p2.suspectList);
    EXPECT_EQ(p2.likelyText, QStringLiteral("Likely 2/3"));
    EXPECT_TRUE(p2.adoptEnabled);
    EXPECT_FALSE(p2.sensitivityEnabled);  // the roll check runs
    EXPECT_FALSE(p2.findEnabled);

    // Copied from the editing state, so the dust editor stays open and only the marks, suspects
    // and roll check go.
    FinishingState clean = editing;  // no marks, no spots, nothing running
    clean.marks = 0;
    clean.suspects.clear();
    clean.currentSuspect.reset();
    clean.suspectRoll.reset();
    clean.suspectCheckAvailable = true;
    const auto p3 = FinishingPresentation::present(clean);
    EXPECT_FALSE(p3.clearEnabled);
    EXPECT_FALSE(p3.beforeAccent);
    EXPECT_FALSE(p3.suspectList);
    EXPECT_FALSE(p3.rollText);
    EXPECT_TRUE(p3.findEnabled);
    EXPECT_TRUE(p3.sensitivityEnabled);

    FinishingState busy = clean;
    busy.suspectBusy = true;
    busy.suspectCheckAvailable = false;
    const auto p4 = FinishingPresentation::present(busy);
    EXPECT_TRUE(p4.findBusy);
    EXPECT_FALSE(p4.sensitivityEnabled);

    // A current suspect missing from the list has position 0, which gives 0/3 and leaves nothing
    // to adopt, though three suspects remain.
    FinishingState stale = editing;  // the chosen spot left the list: nothing to adopt
    stale.currentSuspect = NegativeDustMark{{{0.9, 0.9}}, 0.01, std::nullopt, NegativeDustMark::Origin::automatic};
    const auto p5 = FinishingPresentation::present(stale);
    EXPECT_EQ(p5.likelyText, QStringLiteral("Likely 0/3"));
    EXPECT_FALSE(p5.adoptEnabled);

    FinishingState running = editing;
    running.isRunning = true;
    EXPECT_FALSE(FinishingPresentation::present(running).frameEdgeEnabled);
}

TEST_F(FinishingRulesTest, FilmTypeDecidesEdgeHelpNoteAndInversion) {
    struct Row {
        FilmType type;
        bool needsBase, inversion, slidesNote, note;
        const char* helpStart;
    };
    // The note follows the needsBase flag, set only in the first row, while the inversion and
    // slides columns follow the film type. Positive film swaps those two and gets a different help
    // text.
    const Row rows[] = {
        {FilmType::colorNegative, true, true, false, true, "Keeps the film rebate"},
        {FilmType::blackAndWhite, false, true, false, false, "Keeps the film rebate"},
        {FilmType::positive, false, false, true, false, "No edge trim"},
    };
    for (const Row& r : rows) {
        FinishingState s;
        s.frameSelected = true;
        s.filmType = r.type;
        s.keepFilmEdgeNeedsBase = r.needsBase;
        const auto p = FinishingPresentation::present(s);
        EXPECT_EQ(p.inversionShown, r.inversion) << int(r.type);
        EXPECT_EQ(p.slidesNote, r.slidesNote) << int(r.type);
        EXPECT_EQ(p.keepFilmEdgeNote, r.note) << int(r.type);
        // Only the opening words are compared, so the rest of the help can be reworded without
        // touching this table.
        EXPECT_TRUE(p.keepFilmEdgeHelp.startsWith(QString::fromUtf8(r.helpStart))) << p.keepFilmEdgeHelp.toStdString();
    }
}

} // namespace
} // namespace morv
