// The tone-curve editor's rules, driven as the widget drives them, with an owner that feeds every emitted
// curve straight back in; and the widget itself under real mouse and key events.
#include "ui/inspector/ToneCurveEditing.hpp"
#include "ui/inspector/ToneCurveEditor.hpp"

#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace morv {
namespace {

using Points = std::vector<PointD>;
constexpr double kSide = 200;

// The creator of an editor (the rules or the widget): applies each change at once and hands the curve back,
// as the curves card does, counting changes and commits.
template <class Editor>
struct Feedback {
    NegativeCurve curve;
    int changes = 0;
    int commits = 0;
    std::unique_ptr<Editor> editor;

    explicit Feedback(Points points) : curve{std::move(points)} {
        editor = std::make_unique<Editor>(
            curve,
            [this](const NegativeCurve& c) {
                ++changes;
                curve = c;
                editor->setCurve(c);
            },
            [this] { ++commits; });
    }
};

struct Owner : Feedback<ToneCurveEditing> {
    using Feedback::Feedback;
    // A click: one change event at the press, then the end.
    void click(PointD at) {
        editor->dragChanged(at, at, kSide);
        editor->dragEnded();
    }
    void drag(PointD from, std::initializer_list<PointD> path, bool release = true) {
        editor->dragChanged(from, from, kSide);
        for (const PointD& p : path) editor->dragChanged(from, p, kSide);
        if (release) editor->dragEnded();
    }
    Points points() const { return curve.points; }
};

const Points kIdentity{{0, 0}, {1, 1}};

void expectPoints(const Points& actual, const Points& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].x, expected[i].x, 1e-12) << "point " << i;
        EXPECT_NEAR(actual[i].y, expected[i].y, 1e-12) << "point " << i;
    }
}

TEST(ToneCurveEditing, AClickOnEmptySpaceAddsAPointExactlyThereWithOneChangeAndOneCommit) {
    Owner o(kIdentity);
    o.click({100, 50});
    expectPoints(o.points(), {{0, 0}, {0.5, 0.75}, {1, 1}});
    EXPECT_EQ(o.changes, 1);
    EXPECT_EQ(o.commits, 1);
    // The echo of its own edit keeps the new point selected.
    EXPECT_EQ(o.editor->selected(), 1);
    EXPECT_EQ(o.editor->dragging(), std::nullopt);
    EXPECT_TRUE(o.editor->focused());
}

TEST(ToneCurveEditing, GrabsWithinSixteenUnitsInclusiveAndTheLowerIndexOnATie) {
    struct Case {
        const char* name;
        Points curve;
        PointD press;
        Points expected;
        int selected;
    };
    const Case cases[] = {
        // The inner point sits at (100, 100): 16 units away grabs and moves it; 16.01 adds a point instead.
        {"exactly 16 grabs", {{0, 0}, {0.5, 0.5}, {1, 1}}, {116, 100}, {{0, 0}, {0.58, 0.5}, {1, 1}}, 1},
        {"16.01 adds", {{0, 0}, {0.5, 0.5}, {1, 1}}, {116.01, 100}, {{0, 0}, {0.5, 0.5}, {0.58005, 0.5}, {1, 1}}, 2},
        // Two points 10 units either side of the press: the first one wins and moves onto the press.
        {"tie", {{0, 0}, {0.45, 0.5}, {0.55, 0.5}, {1, 1}}, {100, 100}, {{0, 0}, {0.5, 0.5}, {0.55, 0.5}, {1, 1}}, 1},
        // Less than 0.02 in x from the inner point: no insertion, the nearest point at any distance (the
        // top-right end, 98.5 away) is held and stops 0.02 past its neighbour.
        {"too close in x", {{0, 0}, {0.5, 0.2}, {1, 1}}, {102, 10}, {{0, 0}, {0.5, 0.2}, {0.52, 0.95}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Owner o(c.curve);
        o.click(c.press);
        expectPoints(o.points(), c.expected);
        EXPECT_EQ(o.editor->selected(), c.selected);
        EXPECT_EQ(o.changes, 1);
        EXPECT_EQ(o.commits, 1);
    }
}

TEST(ToneCurveEditing, WithSixteenPointsAPressAddsNothingAndMovesTheNearestPoint) {
    Points full;
    for (int i = 0; i < 16; ++i) full.push_back({i / 15.0, i / 15.0});
    Owner o(full);
    // Far below the diagonal at x = 0.5, 62 units from the nearest point (index 4, at x = 4/15): that one is
    // held, and stops 0.02 short of its right neighbour.
    o.click({100, 190});
    ASSERT_EQ(o.points().size(), 16u);
    EXPECT_EQ(o.editor->selected(), 4);
    EXPECT_NEAR(o.points()[4].x, 5 / 15.0 - 0.02, 1e-12);
    EXPECT_NEAR(o.points()[4].y, 0.05, 1e-12);
    EXPECT_EQ(o.points()[5], full[5]);
}

TEST(ToneCurveEditing, ADraggedPointKeepsItsGapsAndStaysInsideTheSquare) {
    struct Case {
        const char* name;
        Points curve;
        int index;       // the point pressed
        PointD to;       // where it is dragged
        PointD expected; // where it ends
    };
    const Case cases[] = {
        {"stops short of the right neighbour", {{0, 0}, {0.3, 0.3}, {0.6, 0.6}, {1, 1}}, 1, {190, 100}, {0.58, 0.5}},
        {"stops short of the left neighbour", {{0, 0}, {0.3, 0.3}, {0.6, 0.6}, {1, 1}}, 2, {-50, 100}, {0.32, 0.5}},
        {"crowded: the lower limit wins", {{0, 0}, {0.5, 0.5}, {0.51, 0.5}, {0.53, 0.5}, {1, 1}}, 2, {200, 100}, {0.52, 0.5}},
        {"first point between 0 and its neighbour", {{0, 0}, {0.3, 0.3}, {1, 1}}, 0, {-80, 300}, {0, 0}},
        {"first point pulled right", {{0, 0}, {0.3, 0.3}, {1, 1}}, 0, {120, -300}, {0.28, 1}},
        {"last point pulled left", {{0, 0}, {0.3, 0.3}, {1, 1}}, 2, {0, 100}, {0.32, 0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Owner o(c.curve);
        const PointD start = ToneCurveEditing::viewPoint(c.curve[std::size_t(c.index)], kSide);
        o.drag(start, {c.to});
        EXPECT_NEAR(o.points()[std::size_t(c.index)].x, c.expected.x, 1e-12);
        EXPECT_NEAR(o.points()[std::size_t(c.index)].y, c.expected.y, 1e-12);
        EXPECT_EQ(o.points().size(), c.curve.size());
        EXPECT_EQ(o.commits, 1);
    }
}

TEST(ToneCurveEditing, DraggingOutBeyondTwentyFourUnitsVerticallyDeletesAnInnerPointOnRelease) {
    const Points curve{{0, 0}, {0.5, 0.5}, {1, 1}};
    struct Case {
        const char* name;
        int index;
        PointD to;
        bool deleted;
    };
    const Case cases[] = {
        {"24 above stays", 1, {100, -24}, false},
        {"24.01 above deletes", 1, {100, -24.01}, true},
        {"24 below stays", 1, {100, 224}, false},
        {"24.01 below deletes", 1, {100, 224.01}, true},
        {"far sideways never", 1, {-500, 100}, false},
        {"an end point never", 2, {200, -300}, false},
        {"the other end never", 0, {0, 500}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Owner o(curve);
        const PointD start = ToneCurveEditing::viewPoint(curve[std::size_t(c.index)], kSide);
        o.drag(start, {c.to}, false);
        EXPECT_EQ(o.editor->pendingDelete(), c.deleted);
        o.editor->dragEnded();
        EXPECT_EQ(o.points().size(), c.deleted ? 2u : 3u);
        // A deletion emits one more change; either way the gesture ends in exactly one commit.
        EXPECT_EQ(o.changes, c.deleted ? 3 : 2);
        EXPECT_EQ(o.commits, 1);
        EXPECT_FALSE(o.editor->pendingDelete());
    }
}

TEST(ToneCurveEditing, DraggingBackInsideBeforeReleaseKeepsThePoint) {
    Owner o({{0, 0}, {0.5, 0.5}, {1, 1}});
    o.drag({100, 100}, {{100, -60}, {100, 20}});
    expectPoints(o.points(), {{0, 0}, {0.5, 0.9}, {1, 1}});
    EXPECT_EQ(o.changes, 3);
    EXPECT_EQ(o.commits, 1);
}

TEST(ToneCurveEditing, TheDeleteKeyRemovesOnlyASelectedInnerPoint) {
    Owner o({{0, 0}, {0.5, 0.5}, {1, 1}});
    // No selection: ignored.
    EXPECT_FALSE(o.editor->deleteSelected());
    // An end point selected: ignored, the selection stays.
    o.click({200, 0});
    const int changes = o.changes, commits = o.commits;
    EXPECT_FALSE(o.editor->deleteSelected());
    EXPECT_EQ(o.editor->selected(), 2);
    EXPECT_EQ(o.changes, changes);
    // The inner point: deleted with one change and one commit, the selection emptied, so a held key stops.
    o.click({100, 100});
    EXPECT_TRUE(o.editor->deleteSelected());
    EXPECT_EQ(o.points().size(), 2u);
    EXPECT_EQ(o.editor->selected(), std::nullopt);
    EXPECT_EQ(o.changes, changes + 2);
    EXPECT_EQ(o.commits, commits + 2);
    EXPECT_FALSE(o.editor->deleteSelected());
    EXPECT_FALSE(o.editor->deletePoint(0));
    EXPECT_FALSE(o.editor->deletePoint(7));
}

TEST(ToneCurveEditing, SelectionSurvivesItsOwnEchoButNotANewCurveOrFocusLoss) {
    Owner o(kIdentity);
    o.click({100, 100});
    ASSERT_EQ(o.editor->selected(), 1);
    // The owner hands back the same curve again (a rebuild): nothing changes.
    o.editor->setCurve(o.curve);
    EXPECT_EQ(o.editor->selected(), 1);
    // An undo hands in another curve.
    o.editor->setCurve(NegativeCurve::identity());
    EXPECT_EQ(o.editor->selected(), std::nullopt);

    o.click({50, 150});
    ASSERT_TRUE(o.editor->selected());
    o.editor->setFocused(false);
    EXPECT_EQ(o.editor->selected(), std::nullopt);
}

TEST(ToneCurveEditing, ASquareWithNoSizeIgnoresTheGesture) {
    Owner o(kIdentity);
    o.editor->dragChanged({0, 0}, {0, 0}, 0);
    o.editor->dragEnded();
    EXPECT_EQ(o.changes, 0);
    EXPECT_EQ(o.commits, 0);
    EXPECT_EQ(o.editor->selected(), std::nullopt);
}

TEST(ToneCurveEditing, AnUnsanitisedCurveIsEditedAsItsSanitisedForm) {
    // Unsorted, outside [0, 1]: shown as (0, 0), (0.5, 0.5), (1, 1); the first edit emits that with the change.
    Owner o({{1.5, 1}, {0.5, 0.5}, {-0.2, 0}});
    o.click({100, 40});
    expectPoints(o.points(), {{0, 0}, {0.5, 0.8}, {1, 1}});
    // One point becomes a flat line across.
    Owner flat({{0.3, 0.6}});
    expectPoints(flat.editor->points(), {{0, 0.6}, {1, 0.6}});
}

TEST(ToneCurveEditing, AnOwnerThatKeepsItsCurveSeesEachEventAppliedToTheOldCurve) {
    int changes = 0;
    NegativeCurve last;
    ToneCurveEditing editor(NegativeCurve::identity(), [&](const NegativeCurve& c) { ++changes, last = c; }, [] {});
    editor.dragChanged({100, 100}, {100, 100}, kSide);
    editor.dragChanged({100, 100}, {120, 80}, kSide);
    // Each event starts again from the handed curve, which never got the new point: index 1 is its end.
    expectPoints(last.points, {{0, 0}, {0.6, 0.6}});
    EXPECT_EQ(changes, 2);
}

class ToneCurveEditorWidget : public ::testing::Test, protected Feedback<ToneCurveEditor> {
protected:
    ToneCurveEditorWidget() : Feedback(kIdentity) {}

    void SetUp() override {
        editor->resize(300, 248);
        editor->show();
        editor->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(editor.get()));
    }
};

TEST_F(ToneCurveEditorWidget, DrawsACentredSquareAndTakesClicksDragsAndTheDeleteKey) {
    EXPECT_EQ(editor->side(), 248);
    EXPECT_EQ(editor->squareOrigin(), QPointF(26, 0));
    // The margin beside the square takes no press.
    QTest::mouseClick(editor.get(), Qt::LeftButton, {}, QPoint(10, 124));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(commits, 0);

    // A click in the middle of the square adds (0.5, 0.5) and takes the focus.
    QTest::mouseClick(editor.get(), Qt::LeftButton, {}, QPoint(26 + 124, 124));
    ASSERT_EQ(curve.points.size(), 3u);
    EXPECT_DOUBLE_EQ(curve.points[1].x, 0.5);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(commits, 1);
    EXPECT_TRUE(editor->hasFocus());

    QTest::keyClick(editor.get(), Qt::Key_Backspace);
    EXPECT_EQ(curve.points.size(), 2u);
    EXPECT_EQ(commits, 2);
    // Nothing selected any more: the key passes on.
    QTest::keyClick(editor.get(), Qt::Key_Delete);
    EXPECT_EQ(commits, 2);

    // A press-drag-release is one commit however far it goes.
    QTest::mousePress(editor.get(), Qt::LeftButton, {}, QPoint(26 + 62, 124));
    for (int y = 120; y >= 40; y -= 10) QTest::mouseMove(editor.get(), QPoint(26 + 62, y));
    QTest::mouseRelease(editor.get(), Qt::LeftButton, {}, QPoint(26 + 62, 40));
    EXPECT_EQ(commits, 3);
    ASSERT_EQ(curve.points.size(), 3u);
    EXPECT_NEAR(curve.points[1].y, 1 - 40.0 / 248, 1e-12);
}

} // namespace
} // namespace morv
