// The darkroom screens' rules as tables.
#include "darkroom/DarkroomScreenController.hpp"
#include "platform/LanguageManager.hpp"

#include <QImage>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace morv {
namespace {

namespace C = DarkroomScreenController;
using Stage = DarkroomViewModel::Stage;
using Kind = NegativeBatchItem::State::Kind;

// Builds a roll with one item per kind, in the order given. Ids are the item's one-based number
// padded to twelve digits, so they are fixed between runs and two rolls share their first ids;
// sourceIndex is the same number less one. For {done, pending} the ids end in 1 and 2 and the
// source indexes are 0 and 1.
NegativeBatchQueue roll(std::initializer_list<Kind> kinds) {
    NegativeBatchQueue q;
    int i = 0;
    for (Kind k : kinds) {
        NegativeBatchItem item;
        item.id = QUuid(QStringLiteral("00000000-0000-0000-0000-%1").arg(++i, 12, 10, QChar(u'0')));
        item.sourceIndex = i - 1;
        item.state.kind = k;
        q.items.push_back(item);
    }
    return q;
}

// The empty roll outranks the stage: even with detail as the stage, the view is the empty state.
// The rows below then cover which events move the stage by themselves.
TEST(DarkroomScreenRules, StageViewAndRules) {
    EXPECT_EQ(C::stageView(true, Stage::detail), C::StageView::emptyState);
    EXPECT_EQ(C::stageView(false, Stage::table), C::StageView::lightTable);
    EXPECT_EQ(C::stageView(false, Stage::detail), C::StageView::frameDetail);

    struct Row {
        C::StageTrigger trigger;
        bool value;
        Stage current;
        std::optional<Stage> expected;
    };
    // A rule answers with a stage only when there is something to change; nullopt means stay. So a
    // picker switched on while detail is already current gives nullopt, and switching a trigger
    // off gives nullopt in the rows that try it.
    const Row rows[] = {
        {C::StageTrigger::picker, true, Stage::table, Stage::detail},
        {C::StageTrigger::picker, false, Stage::detail, std::nullopt}, // clearing the picker stays
        {C::StageTrigger::picker, true, Stage::detail, std::nullopt},
        {C::StageTrigger::cropEditing, true, Stage::table, Stage::detail},
        {C::StageTrigger::dustEditing, true, Stage::table, Stage::detail},
        {C::StageTrigger::dustEditing, false, Stage::table, std::nullopt},
        {C::StageTrigger::rollEmpty, true, Stage::detail, Stage::table},
        {C::StageTrigger::rollEmpty, false, Stage::detail, std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(C::stageRule(r.trigger, r.value, r.current), r.expected) << int(r.trigger);
}

// Width of one thumbnail cell first, then the columns made from such a width. Both work from the
// view width less 48 points of padding and a gap of 18 between cells.
TEST(DarkroomScreenRules, CellWidthAndColumns) {
    struct Row {
        double view, thumb;
        int frames;
        double width;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // At a view width of 1000 the content is 952. One frame takes all of it, two share it as (952
    // − 18) / 2 = 467, and three no longer widen because (952 + 18) / (240 + 18) already gives
    // three per row. A view of 100 still yields 160, as at least one cell per row is assumed.
    // Widths out of range, or not a number, fall back to 240; −18 would otherwise make the divisor
    // t + 18 zero.
    const Row rows[] = {
        {1000, 240, 1, 952}, {1000, 240, 2, 467}, {1000, 240, 3, 240}, {1000, 240, 40, 240},
        {1100, 560, 1, 560}, {100, 160, 1, 160},
        {1000, 300, 3, 300},                        // a stored width between the steps is kept
        {1000, 1000, 3, 240}, {1000, 100, 3, 240}, {1000, nan, 3, 240}, {1000, -18, 3, 240},
    };
    for (const auto& r : rows) EXPECT_DOUBLE_EQ(C::cellWidth(r.view, r.thumb, r.frames), r.width) << r.view << " " << r.thumb;

    // One column may grow past the chosen width, but only to 1.35 × 560 = 756; the remaining 296
    // points are split evenly, so the column starts at 148 and sits in the middle.
    const auto wide = C::columns(1100 - 48, 560); // one column, held at 1.35 × w
    EXPECT_EQ(wide.count, 1);
    EXPECT_DOUBLE_EQ(wide.columnWidth, 756);
    EXPECT_DOUBLE_EQ(wide.leading, (1052 - 756) / 2.0);
    // Exact fit: (952 + 18) / (467 + 18) is 2 with nothing left over, so the columns keep 467. A
    // rounding error just below 2 would drop the second column, which is why widths coming from
    // the shared formula are worth testing here.
    const auto two = C::columns(952, 467);
    EXPECT_EQ(two.count, 2);
    EXPECT_DOUBLE_EQ(two.columnWidth, 467);
    EXPECT_EQ(C::columns(952, 240).count, 3);
}

// The light table's columns at every view width from 700 to 1900, each thumbnail step and rolls of 1 to 12 frames,
// against the grid's rule worked in whole numbers: with A the content width (W − 48, at least 120), C the width
// inside the padding and t the chosen width, perRow = ⌊(A + 18) / (t + 18)⌋; a roll of n ≥ perRow frames has
// ⌊(C + 18) / (t + 18)⌋ columns; fewer frames widen to w = (A − 18(n − 1)) / n, exactly n columns of w, for
// (C + 18) / (w + 18) = n(C + 18) / (A + 18).
TEST(DarkroomScreenRules, LightTableColumnsAtEveryWidth) {
    // Mismatches are gathered instead of asserted one by one, so a broken rule gives one short
    // message and not thousands of failures.
    std::vector<std::string> wrong;
    for (int view = 700; view <= 1900; ++view) {
        for (const double step : C::kThumbWidthSteps) {
            // The rule is worked in whole numbers, so it matches the layout only for steps without
            // a fraction: the cast would cut one off here while lightTableLayout still receives
            // the full value.
            const long t = long(step);
            for (int n = 1; n <= 12; ++n) {
                // From 700 upwards neither lower bound takes effect, since 700 − 48 = 652, so
                // avail and inside are equal over the whole range tested. They are kept apart
                // because the rule bounds them differently.
                const long avail = std::max(view - 48L, 120L), inside = std::max(view - 48L, 0L);
                // For view 700 and t = 160 this is (652 + 18) / (160 + 18) = 670 / 178, cut to 3
                // per row. Rolls of one or two frames then share the width, and from three frames
                // on the chosen width holds.
                const long perRow = std::max(1L, (avail + 18) / (t + 18));
                const bool shared = n < perRow;
                // The multiplication by n comes first, before the integer division; with equal
                // bounds the shared case then gives exactly n. This is the place where
                // floating-point layout code can lose a column by landing a hair under a whole
                // number.
                const long count = std::max(1L, shared ? n * (inside + 18) / (avail + 18) : (inside + 18) / (t + 18));
                const auto got = C::lightTableLayout(view, step, n);
                // The column width is compared with the tile only when few frames share the row.
                // In a full grid a column may be wider than its tile, as the 756 against 560 above
                // shows, so there only the count is checked.
                const bool columnRight = !shared || std::abs(got.columns.columnWidth - got.tile) < 1e-9;
                if (got.columns.count != count || !columnRight)
                    wrong.push_back("view " + std::to_string(view) + ", t " + std::to_string(t) + ", " + std::to_string(n) +
                                    " frames: " + std::to_string(got.columns.count) + " columns " +
                                    std::to_string(got.columns.columnWidth) + " wide, the rule gives " + std::to_string(count));
            }
        }
    }
    // The streamed message is evaluated only when the expectation fails, so wrong.front() is not
    // reached with an empty list.
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " layouts differ from the rule, the first: " << wrong.front()
                               << (wrong.size() > 1 ? "; " + wrong[1] : std::string());
}

TEST(DarkroomScreenRules, ThumbWidthSteps) {
    struct Row {
        double t;
        std::optional<double> down, up;
    };
    // nullopt means there is no further step that way. A width between steps goes to its nearest
    // neighbour on either side, 300 to 240 or 360. A width within a fraction of a step counts as
    // being on it: 160.4 has no step down instead of going to 160, and 559.6 goes down to 360 but
    // not up to 560.
    const Row rows[] = {{160, std::nullopt, 240}, {240, 160, 360}, {300, 240, 360}, {560, 360, std::nullopt},
                        {160.4, std::nullopt, 240}, {559.6, 360, std::nullopt}};
    for (const auto& r : rows) {
        EXPECT_EQ(C::thumbWidthStepDown(r.t), r.down) << r.t;
        EXPECT_EQ(C::thumbWidthStepUp(r.t), r.up) << r.t;
    }
}

TEST(DarkroomScreenRules, FrameMenuEnabling) {
    const QUuid self = QUuid::createUuid(), other = QUuid::createUuid();
    struct Row {
        C::FrameMenuInput in;
        C::FrameMenu expected;
    };
    // Inputs and results are filled in by position, and the result is seven bools in a row, so
    // reordering fields in either struct would still compile and change what a row means. Compare
    // rows in pairs: the third differs from the second only in that the copied frame is the frame
    // itself, which turns off the third result alone.
    const Row rows[] = {
        // done frame, nothing copied, first frame
        {{true, 3, std::nullopt, self, false, false}, {true, true, false, false, true, true, true}},
        {{true, 3, other, self, true, false}, {true, true, true, true, true, true, true}},
        {{true, 3, self, self, true, false}, {true, true, false, true, true, true, true}}, // the copied frame
        {{true, 1, other, self, false, false}, {false, true, true, false, true, true, true}}, // one frame
        {{false, 3, other, self, false, false}, {false, false, false, false, true, true, true}}, // pending
        // an export runs: nothing that changes frames
        {{true, 3, other, self, true, true}, {false, true, false, false, false, true, false}},
    };
    for (const auto& r : rows) EXPECT_EQ(C::frameMenu(r.in), r.expected);
}

// A drop carries text, which may come from anywhere, so it is accepted only after it reads as the
// id of a frame in this roll, that frame is done, the roll has another frame and no export runs.
// Each refusal below breaks one of these conditions.
TEST(DarkroomScreenRules, WholeRollDropTakesOnlyADoneFrameOfTheRoll) {
    const auto q = roll({Kind::done, Kind::pending, Kind::done});
    const QString done = q.items[0].id.toString(QUuid::WithoutBraces).toUpper();
    // The id is found in the first string; an unrelated second string does not spoil the drop.
    EXPECT_EQ(C::wholeRollDrop({done, QStringLiteral("x")}, q, false), q.items[0].id);
    EXPECT_FALSE(C::wholeRollDrop({}, q, false));
    EXPECT_FALSE(C::wholeRollDrop({QStringLiteral("IMG_0001.tif")}, q, false));
    EXPECT_FALSE(C::wholeRollDrop({q.items[1].id.toString()}, q, false));               // pending
    EXPECT_FALSE(C::wholeRollDrop({QUuid::createUuid().toString()}, q, false));          // not in the roll
    EXPECT_FALSE(C::wholeRollDrop({done}, q, true));                                     // export running
    // roll() numbers ids from 1, so this one-frame roll holds the very id in done. The refusal
    // therefore comes from the frame count and not from an id that isn't found.
    EXPECT_FALSE(C::wholeRollDrop({done}, roll({Kind::done}), false));                   // one frame
}

TEST(DarkroomScreenRules, CaptionsAndCounts) {
    // Two digits is a minimum, not a fixed width: 7 is padded to 07, while 100 keeps all its
    // digits. The caption uses the same number twice, the second time with an A.
    EXPECT_EQ(C::frameNumberText(7), "07");
    EXPECT_EQ(C::frameNumberText(100), "100");
    EXPECT_EQ(C::filmstripCaption(7), QString::fromUtf8("07 ▸ 07A"));
    EXPECT_EQ(C::filmstripCaption(100), QString::fromUtf8("100 ▸ 100A"));
    const QStringList sources{QStringLiteral("/a/b/IMG_1.tif")};
    // Indexes on both sides of the list are tried, −1 and the size itself; each gives a dash in
    // place of a name, with no read outside the list.
    EXPECT_EQ(C::sourceName(sources, 0), "IMG_1.tif");
    EXPECT_EQ(C::sourceName(sources, -1), QString::fromUtf8("—"));
    EXPECT_EQ(C::sourceName(sources, 1), QString::fromUtf8("—"));

    // The locale belongs to the shared language manager, so it is set before the texts are
    // compared and does not depend on what ran earlier.
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    auto q = roll({Kind::done, Kind::failed, Kind::pending, Kind::done});
    q.items[3].exported = true;
    // A failed frame counts as processed, a pending one does not: 3 of 4. Only done frames not yet
    // exported are left to export, which is the first item alone, since the last is marked
    // exported and the failed one cannot go out.
    EXPECT_EQ(C::countsText(q), "3 / 4 processed · 1 to export");
    // An empty roll gives no text at all, not a count of 0 / 0.
    EXPECT_EQ(C::countsText({}), "");
}

TEST(DarkroomScreenRules, ActionBarMatrix) {
    using A = C::ActionBar;
    // Base input with everything available: three frames in the roll, two of them done. Each later
    // block copies it and changes only the fields under test, so a difference in the result comes
    // from those fields.
    C::ActionBarInput idle{3, 2, true, true, true, false, false, false, false, false};
    const A a = C::actionBar(idle);
    EXPECT_EQ(a.face, A::Face::idle);
    EXPECT_TRUE(a.controlsShown && a.matchRoll && a.clear && a.sameAsPrevious && a.applyToRoll && a.exportComparison &&
                a.liveComparison && a.post && a.exportSettings && a.exportSelected && a.exportRoll);
    EXPECT_FALSE(a.undoApplyShown);

    auto in = idle;
    in.rollCount = 0;
    in.doneCount = 0;
    // Without frames there is nothing to act on, so the controls disappear as a whole.
    EXPECT_FALSE(C::actionBar(in).controlsShown);

    in = idle; // a failed frame selected: nothing that needs a finished selection
    in.selectedDone = false;
    const A f = C::actionBar(in);
    EXPECT_FALSE(f.applyToRoll || f.exportComparison || f.liveComparison || f.post || f.exportSelected);
    // Exporting the roll depends on the done frames of the roll and not on the selected one, so it
    // stays open while a failed frame is selected.
    EXPECT_TRUE(f.exportRoll);

    in = idle; // one finished frame
    in.rollCount = 1;
    in.doneCount = 1;
    // The only frame is also the source of the settings, so there is no other frame to apply them
    // to.
    EXPECT_FALSE(C::actionBar(in).applyToRoll);

    in = idle; // a manual export: the progress face alone
    in.exportRunning = true;
    EXPECT_EQ(C::actionBar(in).face, A::Face::manualRun);
    EXPECT_FALSE(C::actionBar(in).controlsShown);

    // exportRunning is still set from the block above. An automatic export is thus both flags
    // together, and the automatic one decides the face and brings the controls back.
    in.autoExporting = true; // an automatic export: the controls stay, shut where they change the roll
    const A au = C::actionBar(in);
    EXPECT_EQ(au.face, A::Face::autoExport);
    EXPECT_TRUE(au.controlsShown && au.matchRoll && au.saveSettingsFile);
    EXPECT_FALSE(au.clear || au.undoApply || au.sameAsPrevious || au.applyToRoll || au.exportComparison ||
                 au.liveComparison || au.post || au.exportSettings || au.exportSelected || au.exportRoll);

    in = idle; // a live comparison running
    in.liveRunning = true;
    const A lv = C::actionBar(in);
    EXPECT_FALSE(lv.exportComparison || lv.post || lv.exportSelected || lv.exportRoll);
    // A live comparison shuts the other outputs, but commands that edit the roll stay open.
    EXPECT_TRUE(lv.clear && lv.sameAsPrevious && lv.applyToRoll && lv.exportSettings);

    // A comparison image being made, or a cancelled one still waiting on the output folder's drive: no other
    // comparison, the rest as they were.
    for (const bool waitsOnDrive : {false, true}) {
        in = idle;
        (waitsOnDrive ? in.comparisonWaitsOnDrive : in.comparisonRunning) = true;
        const A cmp = C::actionBar(in);
        EXPECT_FALSE(cmp.exportComparison || cmp.liveComparison) << waitsOnDrive;
        EXPECT_TRUE(cmp.controlsShown && cmp.post && cmp.exportSelected && cmp.exportRoll && cmp.exportSettings) << waitsOnDrive;
    }

    in = idle; // analysis running
    in.isRunning = true;
    in.canUndoApplyAll = true;
    const A run = C::actionBar(in);
    EXPECT_FALSE(run.matchRoll || run.clear);
    // Undo does not wait for the analysis: it is shown and enabled while matching and clearing are
    // shut.
    EXPECT_TRUE(run.undoApplyShown && run.undoApply);
}

TEST(DarkroomScreenRules, ExportCommandTexts) {
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    // With nothing left to export, the sentence with the count is dropped, not written with a
    // zero.
    EXPECT_EQ(C::clearMessage(0), "Your source files are untouched.");
    EXPECT_EQ(C::clearMessage(3), "3 frame(s) not exported yet. Your source files are untouched.");
    EXPECT_EQ(C::exportDoneTitle(3), "Exported 3:");
    // The unknown stock becomes empty text, so the placeholder name does not end up in a post.
    EXPECT_EQ(C::postFilmStock({"unknown", "Unknown"}), "");
    EXPECT_EQ(C::postFilmStock({"portra400", "Kodak Portra 400"}), "Kodak Portra 400");
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::ja);
    EXPECT_EQ(C::clearMessage(3), QString::fromUtf8("未書き出しが 3 枚あります。元ファイルは削除されません。"));
    EXPECT_EQ(C::exportDoneTitle(12), QString::fromUtf8("12 枚を書き出しました:"));
    // The language manager outlives this test, so English is set again; otherwise texts looked up
    // in later tests of the same process would come out in Japanese.
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);

    // "Export roll" sends the done frames in roll order, exported before or not.
    auto q = roll({Kind::pending, Kind::done, Kind::failed, Kind::processing, Kind::done});
    q.items[4].exported = true;
    const auto done = C::doneFrames(q);
    // ASSERT, not EXPECT: with another size the two reads by index below could go past the end.
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].id, q.items[1].id);
    EXPECT_EQ(done[1].id, q.items[4].id);
}

TEST(DarkroomScreenRules, RevealOfExportedFiles) {
    using K = C::RevealPlan::Kind;
    const std::vector<QString> urls{"/out/a.heic", "/out/b.heic", "/out/c.heic"};
    struct Row {
        QStringList present;
        std::vector<QString> urls;
        C::RevealPlan expected;
    };
    // The present list stands in for the disk, and revealPlan asks it through the function passed
    // in, so no real files are needed. The order of choice is the files that still exist, then
    // their folder, then a beep. In the last row the folder exists, but without a written file
    // there is no path to derive it from.
    const Row rows[] = {
        {{"/out/a.heic", "/out/b.heic", "/out/c.heic", "/out"}, urls, {K::select, {"/out/a.heic", "/out/b.heic", "/out/c.heic"}}},
        {{"/out/a.heic", "/out/c.heic", "/out"}, urls, {K::select, {"/out/a.heic", "/out/c.heic"}}}, // one deleted
        {{"/out"}, urls, {K::openFolder, {"/out"}}},                                               // all deleted
        {{}, urls, {K::beep, {}}},                                                                 // the folder too
        {{"/out"}, {}, {K::beep, {}}},                                                             // nothing written
    };
    for (const Row& r : rows)
        EXPECT_EQ(C::revealPlan(r.urls, [&](const QString& p) { return r.present.contains(p); }), r.expected);
    EXPECT_EQ(C::exportDoneFolder(urls), "/out");
    EXPECT_EQ(C::exportDoneFolder({}), "");
}

TEST(DarkroomScreenRules, HintAndCanvas) {
    using P = C::Picker;
    // Dust editing outranks a picker, and a picker outranks the two closing flags. Those decide
    // only when neither is active: both set gives the loading hint, the first alone browse, the
    // second alone pan.
    EXPECT_EQ(C::hint(true, P::blackPoint, true, true), C::Hint::dust);
    EXPECT_EQ(C::hint(false, P::grayPoint, true, true), C::Hint::gray);
    EXPECT_EQ(C::hint(false, P::filmBase, false, false), C::Hint::filmBase);
    EXPECT_EQ(C::hint(false, P::none, true, true), C::Hint::loadingDetail);
    EXPECT_EQ(C::hint(false, P::none, true, false), C::Hint::browse);
    EXPECT_EQ(C::hint(false, P::none, false, true), C::Hint::pan);

    struct Row {
        C::CanvasInput in;
        C::Canvas expected;
    };
    // The film base picker asks for the negative by itself, and falls back to the preview when
    // there is no negative. From the fourth row on, one source is removed at a time, which shows
    // the order: preview, frame error, preview error, thumbnail, waiting. An existing preview
    // therefore hides both errors.
    const Row rows[] = {
        {{P::filmBase, false, true, true, false, false, true}, C::Canvas::negative},
        {{P::filmBase, false, false, true, false, false, true}, C::Canvas::preview},
        {{P::none, true, true, true, false, false, false}, C::Canvas::negative},
        {{P::none, false, true, true, true, true, true}, C::Canvas::preview},
        {{P::none, false, false, false, true, true, true}, C::Canvas::frameError},
        {{P::none, false, false, false, false, true, true}, C::Canvas::previewError},
        {{P::none, false, false, false, false, false, true}, C::Canvas::thumbnail},
        {{P::none, false, false, false, false, false, false}, C::Canvas::waiting},
    };
    for (const auto& r : rows) EXPECT_EQ(C::canvas(r.in), r.expected);
}

TEST(DarkroomScreenRules, ZoomClampPanAndOneHandOffPerCrossing) {
    const QSizeF canvas(400, 300), fitted(400, 300);
    C::ZoomState s;
    // Zoom is held between 1 and 8. setZoom returns the new state and s is not assigned here, so
    // the cases up to the pinch all start from the same untouched state.
    EXPECT_EQ(C::setZoom(s, 20, std::nullopt, canvas, fitted).state.zoom, 8);
    EXPECT_EQ(C::setZoom(s, 0.2, std::nullopt, canvas, fitted).state.zoom, 1);

    // Anchored at a point: that point stays under the pointer. 2× at (300, 150): pan.x = 300 − 2×(300−200) − 200.
    const auto z2 = C::setZoom(s, 2, QPointF(300, 150), canvas, fitted);
    // 300 − 200 − 200 = −100, inside the limit of (800 − 400) ÷ 2 = 200, so the clamp leaves it as
    // it is. Down the picture the point is the centre, which needs no pan.
    EXPECT_DOUBLE_EQ(z2.state.pan.x(), -100);
    EXPECT_DOUBLE_EQ(z2.state.pan.y(), 0);
    // Pan clamped to (fitted × zoom − canvas) ÷ 2: at 1.5× the limit is 100 across, 75 down.
    const auto clamped = C::setZoom(s, 1.5, QPointF(0, 0), canvas, fitted);
    // The corner as anchor asks for 0 − 1.5 × (0 − 200) − 200 = 100, which is exactly the limit
    // (600 − 400) ÷ 2; down it is 75 in the same way.
    EXPECT_DOUBLE_EQ(clamped.state.pan.x(), 100);
    EXPECT_DOUBLE_EQ(clamped.state.pan.y(), 75);
    // A picture narrower than the canvas stays centred on that axis.
    EXPECT_DOUBLE_EQ(C::clampPan(QPointF(50, 0), 1.2, canvas, QSizeF(200, 300)).x(), 0);

    // A pinch through 1.0 → 1.005 → 1.02 → 1.5 → 1.01 → 1.0: one request, then one end.
    int requests = 0, ends = 0;
    // The state must be carried from call to call, because zoomActive is what remembers that the
    // request has already gone out. Started from a fresh state each time, 1.5 would request again
    // after 1.02, and the return to 1.0 would have nothing to end.
    for (double z : {1.0, 1.005, 1.02, 1.5, 1.01, 1.0}) {
        const auto r = C::setZoom(s, z, std::nullopt, canvas, fitted);
        requests += r.handOff == C::ZoomHandOff::request;
        ends += r.handOff == C::ZoomHandOff::end;
        s = r.state;
    }
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(s.zoomActive);
}

TEST(DarkroomScreenRules, PictureGeometryAndPickerPoint) {
    // The smaller of the two scales wins: 400 / 200 = 2 across and 200 / 400 = 0.5 down, so 0.5
    // gives 100 × 200. pictureRect then centres it, with (400 − 100) / 2 = 150 on each side.
    const QSizeF fitted = C::fittedSize(QSizeF(200, 400), QSizeF(400, 200)); // portrait in landscape
    EXPECT_EQ(fitted, QSizeF(100, 200));
    const QRectF r = C::pictureRect(QSizeF(400, 200), fitted);
    EXPECT_EQ(r, QRectF(150, 0, 100, 200));
    // Scaled by 20 this picture would be 10 × 200, so the zero size comes from the source being
    // narrower than one unit and not from the result.
    EXPECT_EQ(C::fittedSize(QSizeF(0.5, 10), QSizeF(400, 200)), QSizeF(0, 0));

    // Picker points run from 0 to 1 with y pointing up, so the top edge is 1. The left and top
    // edges belong to the picture while the right and bottom edges do not, and a rectangle without
    // area has no points, which also avoids dividing by zero.
    EXPECT_EQ(C::pickerPoint(r, QPointF(150, 0)), QPointF(0, 1)); // top-left corner
    EXPECT_EQ(C::pickerPoint(r, QPointF(200, 100)), QPointF(0.5, 0.5));
    EXPECT_FALSE(C::pickerPoint(r, QPointF(100, 100)));           // in the bar
    EXPECT_FALSE(C::pickerPoint(r, QPointF(250, 100)));           // right edge is outside
    EXPECT_FALSE(C::pickerPoint(r, QPointF(200, 200)));           // bottom edge is outside
    EXPECT_FALSE(C::pickerPoint(QRectF(), QPointF(0, 0)));
}

TEST(DarkroomScreenRules, CropDragsSkipAPictureWithoutArea) {
    const QRectF r(10, 20, 200, 100);
    // Crop fractions keep y pointing down, unlike picker points: −10 / 100 stays −0.1.
    EXPECT_EQ(C::cropMoveDelta(r, QPointF(20, -10)), QPointF(0.1, -0.1));
    // (230 − 10) / 200 = 1.1. The value is passed on as it is, so whoever applies it to the crop
    // has to expect fractions outside 0 to 1.
    EXPECT_EQ(C::cropHandlePoint(r, QPointF(230, 20)), QPointF(1.1, 0)); // unclamped outside the picture
    EXPECT_FALSE(C::cropMoveDelta(QRectF(10, 20, 0, 100), QPointF(1, 1)));
    EXPECT_FALSE(C::cropHandlePoint(QRectF(10, 20, 200, 0), QPointF(1, 1)));
}

// Each change() gets the picture rectangle, the press point and the current point; end() decides
// between click, stroke and nothing, and clears the press. One object is used for all the cases
// here, so they also check that nothing is left over from the press before.
TEST(DarkroomScreenRules, DustPressMachine) {
    const QRectF r(0, 0, 200, 100);
    C::DustPress press;
    // Moves of at most 4 points: a click at the press, not at the release; tolerance 8 points of 100.
    press.change(r, QPointF(50, 50), QPointF(50, 50));
    // 3 across and 2 down is about 3.6 points, still within 4, so this stays a click.
    press.change(r, QPointF(50, 50), QPointF(53, 52));
    auto out = press.end(r);
    ASSERT_TRUE(out.click);
    EXPECT_FALSE(out.stroke);
    EXPECT_EQ(out.click->point, QPointF(0.25, 0.5));
    // The tolerance is measured against the height: 8 / 100 = 0.08, where the width of 200 would
    // give 0.04.
    EXPECT_DOUBLE_EQ(out.click->tolerance, 0.08);

    // Past 4 points: a stroke, also when it comes back; points clamped into the picture.
    press.change(r, QPointF(50, 50), QPointF(55, 50));
    press.change(r, QPointF(50, 50), QPointF(250, 50));
    press.change(r, QPointF(50, 50), QPointF(50, 50));
    out = press.end(r);
    ASSERT_TRUE(out.stroke);
    EXPECT_FALSE(out.click);
    // The press point comes first, then each move: 55 / 200 = 0.275, and 250 / 200 is held at 1.
    const std::vector<QPointF> expected{{0.25, 0.5}, {0.275, 0.5}, {1, 0.5}, {0.25, 0.5}};
    EXPECT_EQ(out.stroke->points, expected);
    EXPECT_TRUE(press.stroke().empty());

    // Begun in the margin: nothing, even when it ends inside.
    press.change(r, QPointF(-10, 50), QPointF(100, 50));
    // The press is still tracked as a drag although it began outside, so it has to be ended like
    // any other; only its result is empty.
    EXPECT_TRUE(press.dragging());
    out = press.end(r);
    EXPECT_FALSE(out.click || out.stroke);
    // A picture without area sends nothing.
    press.change(QRectF(0, 0, 0, 0), QPointF(0, 0), QPointF(0, 0));
    out = press.end(QRectF(0, 0, 0, 0));
    EXPECT_FALSE(out.click || out.stroke);
}

TEST(DarkroomScreenRules, HistogramBinsPeakAndClipText) {
    // 1,000 pixels: 23 pure red (shadow-clipping green and blue), 5 black, the rest mid grey.
    QImage image(1000, 1, QImage::Format_RGB32);
    image.fill(QColor(128, 128, 128));
    for (int x = 0; x < 23; ++x) image.setPixelColor(x, 0, QColor(255, 0, 0));
    for (int x = 23; x < 28; ++x) image.setPixelColor(x, 0, QColor(0, 0, 0));
    // The limit equals the image's longer side, so nothing is scaled and the counts below are
    // exact pixel numbers.
    const auto h = C::computeHistogram(image, 1000);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->total, 1000);
    EXPECT_EQ(h->r[255], 23);
    EXPECT_EQ(h->r[0], 5);
    // Red pixels have no green either, so the 23 red and 5 black ones both land in the lowest
    // green bin.
    EXPECT_EQ(h->g[0], 28);
    EXPECT_EQ(h->luma[54], 23);  // 0.2126 × 255 = 54.2
    EXPECT_EQ(h->luma[128], 972);
    // Of the 4 × 256 = 1,024 bins only ten are filled: 5, 5, 23, 23, 28, 28 and four times 972, at
    // sorted indexes 1014 to 1023. Index 1017 is thus 23. Taking a value below the top keeps a few
    // huge bins, here the grey ones, from flattening the rest of the graph.
    EXPECT_DOUBLE_EQ(h->peak(), 23); // index 1017 of the sorted counts
    EXPECT_DOUBLE_EQ(h->highlightClipFractions()[0], 0.023);

    // A channel with a tiny share is left out: green at 0.1% is missing, blue at 0.5% is shown.
    // When no channel remains there is no line at all, as the next case shows.
    EXPECT_EQ(C::clipLine(QStringLiteral("Shadows clipped"), {0.0234, 0.001, 0.005}),
              QString::fromUtf8("Shadows clipped R 2.3% · B 0.5%"));
    EXPECT_FALSE(C::clipLine(QStringLiteral("Highlights clipped"), {0.001, 0, 0}));
    EXPECT_EQ(C::clipLine(QStringLiteral("Shadows clipped"), {1, 1, 1}),
              QString::fromUtf8("Shadows clipped R 100.0% · G 100.0% · B 100.0%"));

    // The longer side is brought to 256, a factor of 15.625, which makes the height 64. The image
    // is never filled, so only the pixel total is checked and not the bins.
    const auto small = C::computeHistogram(QImage(4000, 1000, QImage::Format_RGB32), 256); // never more than 256
    ASSERT_TRUE(small);
    EXPECT_EQ(small->total, 256 * 64);
    EXPECT_FALSE(C::computeHistogram(QImage()));
    C::NegativeHistogram empty;
    // With no pixels the peak is 1 and not 0, so bar heights can be divided by it, and the clip
    // fractions are 0 instead of 0 / 0.
    EXPECT_DOUBLE_EQ(empty.peak(), 1);
    EXPECT_EQ(empty.shadowClipFractions(), (std::array<double, 3>{0, 0, 0}));
}

TEST(DarkroomScreenRules, ZoomAllowedStatusChipAndNotes) {
    using P = C::Picker;
    struct Row {
        bool crop;
        P picker;
        bool negative, dust, dustCanvas, allowed;
    };
    // Cropping, an active picker and the negative view each block zooming alone. Dust editing
    // blocks it only until its own canvas is on screen, which is what the last two rows differ in.
    const Row rows[] = {
        {false, P::none, false, false, false, true},
        {true, P::none, false, false, false, false},
        {false, P::grayPoint, false, false, false, false},
        {false, P::filmBase, false, false, false, false},
        {false, P::none, true, false, false, false},
        {false, P::none, false, true, false, false}, // dust editing before its canvas is shown
        {false, P::none, false, true, true, true},
    };
    for (const auto& r : rows)
        EXPECT_EQ(C::zoomAllowed(r.crop, r.picker, r.negative, r.dust, r.dustCanvas), r.allowed)
            << r.crop << int(r.picker) << r.negative << r.dust << r.dustCanvas;

    EXPECT_EQ(C::previewChip(true, true, true), C::StatusChip::paused); // paused wins over stale
    EXPECT_EQ(C::previewChip(true, false, true), C::StatusChip::loading);
    // The first flag has to be set for a chip to appear: paused alone shows nothing.
    EXPECT_EQ(C::previewChip(false, true, false), C::StatusChip::none);
    EXPECT_EQ(C::statusChipText(C::StatusChip::paused), QString::fromUtf8("Paused · low memory"));

    EXPECT_EQ(C::pickerOf(std::nullopt), P::none);
    EXPECT_EQ(C::pickerOf(DarkroomPickerMode::filmBase()), P::filmBase);
    EXPECT_EQ(C::pickerOf(DarkroomPickerMode::eyedropper(NegativeEyedropper::whitePoint)), P::whitePoint);

    // An explicit note wins over the count. Without one, a count above zero still produces a
    // message, and zero gives none.
    EXPECT_EQ(C::dustMessage(QStringLiteral("note"), 3), QStringLiteral("note"));
    EXPECT_TRUE(C::dustMessage(std::nullopt, 2).has_value());
    EXPECT_FALSE(C::dustMessage(std::nullopt, 0));
    EXPECT_EQ(C::bottomNote(true, true), C::BottomNote::picker);
    EXPECT_EQ(C::bottomNote(false, true), C::BottomNote::dust);
    EXPECT_EQ(C::bottomNote(false, false), C::BottomNote::none);
}

TEST(DarkroomScreenRules, CropPressTakesHandlesBeforeTheMove) {
    NegativeManualCrop draft;
    draft.x = 0.1, draft.y = 0.2, draft.w = 0.5, draft.h = 0.5;
    // Fractions of the picture become points in the view: 20 + 0.1 × 400 = 60 and 10 + 0.2 × 200 =
    // 50, with a size of half of 400 × 200.
    const QRectF crop = C::cropRect(QRectF(20, 10, 400, 200), draft);
    EXPECT_EQ(crop, QRectF(60, 50, 200, 100));
    struct Row {
        QPointF at;
        C::CropHit hit;
        int corner;
    };
    // Corners are numbered 0 top left, 1 top right, 2 bottom left, 3 bottom right, and −1 goes
    // with any hit that is not a corner. The handles reach both into the crop and out of it, so
    // they have to be tested before the move; otherwise their inner part could not be grabbed.
    const Row rows[] = {
        {{60, 50}, C::CropHit::corner, 0},
        {{73, 63}, C::CropHit::corner, 0},   // inside the rectangle, 13 points from the corner on each axis
        {{75, 63}, C::CropHit::move, -1},    // 15 across: the move
        {{47, 37}, C::CropHit::corner, 0},   // outside the rectangle, still the handle's area
        {{260, 50}, C::CropHit::corner, 1},
        {{60, 150}, C::CropHit::corner, 2},
        {{272, 162}, C::CropHit::corner, 3},
        {{160, 100}, C::CropHit::move, -1},
        {{30, 100}, C::CropHit::none, -1},   // falls through to the picture
    };
    for (const auto& r : rows) {
        const auto press = C::cropPress(crop, r.at);
        EXPECT_EQ(press.hit, r.hit) << r.at.x() << "," << r.at.y();
        EXPECT_EQ(press.corner, r.corner) << r.at.x() << "," << r.at.y();
    }
    // A small crop: overlapping handle areas go to the last drawn.
    EXPECT_EQ(C::cropPress(QRectF(0, 0, 10, 10), QPointF(5, 5)).corner, 3);
}

TEST(DarkroomScreenRules, SingleFrameKeys) {
    using A = C::KeyAction;
    using K = C::Key;
    using E = C::KeyEvent;
    using X = C::KeyContext;
    struct Row {
        const char* what;
        E event;
        X context;
        C::KeyDecision expected;
    };
    // The default context has no mode active and no key held. Rows name only the fields they
    // change, so a new default in KeyContext or KeyEvent would affect many rows at once.
    const X idle, held{.spaceHeld = true};
    // In the short form an event is key, press, repeat; a decision is the action and whether the
    // key is consumed. Esc leaves one mode per press, in the order crop, dust, picker, and goes
    // back only when none is active. X11 sends releases while a key is held down, so a release
    // marked as repeat must not end the peek. Keys for text fields, sheets or other windows are
    // passed on unconsumed.
    const Row rows[] = {
        {"left", {K::left}, idle, {A::stepBack, true}},
        {"right", {K::right}, idle, {A::stepForward, true}},
        {"arrow up", {K::left, false}, idle, {A::none, true}},
        {"esc: crop first", {K::esc}, {.cropEditing = true, .pickerActive = true}, {A::endCrop, true}},
        {"esc: dust before picker", {K::esc}, {.dustEditing = true, .pickerActive = true}, {A::endDust, true}},
        {"esc: picker", {K::esc}, {.pickerActive = true}, {A::clearPicker, true}},
        {"esc: back", {K::esc}, idle, {A::back, true}},
        {"esc up", {K::esc, false}, {.cropEditing = true}, {A::none, true}},
        {"space at fit peeks", {K::space}, idle, {A::peek, true}},
        {"space zoomed pans", {K::space}, {.zoomed = true, .zoomAllowed = true}, {A::pan, true}},
        {"space zoomed, zoom not allowed, peeks", {K::space}, {.zoomed = true}, {A::peek, true}},
        {"space repeat", {K::space, true, true}, held, {A::none, true}},
        {"space up", {K::space, false}, held, {A::releaseSpace, true}},
        {"X11 repeat release", {K::space, false, true}, held, {A::none, true}},
        {"other key", {K::other}, idle, {A::none, false}},
        {"text field", {.key = K::space, .textFocus = true}, idle, {A::none, false}},
        {"command", {.key = K::space, .blockingModifiers = true}, idle, {A::none, false}},
        {"sheet", {.key = K::esc, .modalSheet = true}, {.cropEditing = true}, {A::none, false}},
        {"no host window", {.key = K::left, .hostWindowKnown = false}, idle, {A::none, false}},
        {"other window", {.key = K::right, .sameWindow = false}, idle, {A::none, false}},
        // A held space let go in a text field or with a command key still ends the peek, and passes on.
        {"release in field", {.key = K::space, .press = false, .textFocus = true}, held, {A::releaseSpace, false}},
        {"release with command", {.key = K::space, .press = false, .blockingModifiers = true}, held, {A::releaseSpace, false}},
        {"release in field, not held", {.key = K::space, .press = false, .textFocus = true}, idle, {A::none, false}},
        {"release elsewhere", {.key = K::space, .press = false, .sameWindow = false, .blockingModifiers = true}, held, {A::none, false}},
    };
    for (const auto& r : rows) EXPECT_EQ(C::handleKey(r.event, r.context), r.expected) << r.what;

    // Arrows never wrap.
    EXPECT_EQ(C::stepTarget(0, 3, -1), std::nullopt);
    // 2 + 1 reaches the count of 3, so there is no target; valid results run from 0 to the count
    // less one.
    EXPECT_EQ(C::stepTarget(2, 3, +1), std::nullopt);
    EXPECT_EQ(C::stepTarget(1, 3, +1), 2);
    EXPECT_EQ(C::stepTarget(1, 3, -1), 0);
    // With no current frame there is nothing to step from, so the arrow does not pick the first
    // one.
    EXPECT_EQ(C::stepTarget(std::nullopt, 3, +1), std::nullopt);
}

} // namespace
} // namespace morv
