#include "app/Controls.hpp"
#include "app/MORVHEICConverterApp.hpp"
#include "app/Theme.hpp"
#include "support/SegmentedPadding.hpp"
#include "support/TestSupport.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

using namespace morv;

namespace {
QImage render(QWidget& w) {
    w.resize(w.sizeHint());
    QImage img(w.size(), QImage::Format_ARGB32);
    img.fill(Qt::black);
    w.render(&img);
    return img;
}
} // namespace

TEST(Controls, ButtonPressAnimatesAndReverses) {
    MorvGlassChip button("Post");
    button.show();
    QTest::mousePress(&button, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return button.pressProgress() >= 1.0; }, 1000));
    QTest::mouseRelease(&button, Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([&] { return button.pressProgress() <= 0.0; }, 1000));
}

TEST(Controls, IconToggleOutlineFollowsState) {
    MorvIconToggle toggle({}, "◐");
    toggle.setChecked(true);
    QImage on = render(toggle);
    EXPECT_EQ(on.pixelColor(16, 0).red(), Theme::accent().red()) << "accent outline when on";
    toggle.setChecked(false);
    QImage off = render(toggle);
    EXPECT_NEAR(off.pixelColor(16, 0).red(), Theme::hairline().red(), 3);
}

TEST(Controls, SegmentedMarksMatchingOptionAndWritesChoice) {
    MorvSegmented seg;
    seg.setOptions({{2.0, "2×"}, {4.0, "4×"}});
    seg.setSelection(3.0);
    EXPECT_EQ(seg.selectedIndex(), -1) << "a custom value selects none";
    seg.setSelection(4.0);
    EXPECT_EQ(seg.selectedIndex(), 1);
    seg.resize(120, 28);
    QSignalSpy spy(&seg, &MorvSegmented::selectionChanged);
    QTest::mouseClick(&seg, Qt::LeftButton, {}, QPoint(20, 14));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toDouble(), 2.0);
    EXPECT_EQ(seg.selectedIndex(), 0);
}

// Labels of very different lengths (the inversion modes in Japanese) each keep their padding, at the control's
// size hint and wider; squeezed below it, the labels shorten and the padding stays. A click still lands on the
// segment drawn under the pointer.
TEST(Controls, SegmentTextsKeepTheirPadding) {
    MorvSegmented seg;
    seg.setOptions({{true, QStringLiteral("濃度")}, {false, QStringLiteral("クラシック")}});
    seg.setSelection(false);
    const QSize hint = seg.sizeHint();
    for (int width : {hint.width(), hint.width() + 9, 2 * hint.width()}) {
        seg.resize(width, hint.height());
        test::expectSegmentsPadded(seg, "at " + std::to_string(width) + " px");
    }
    seg.resize(hint.width(), hint.height());
    const auto places = seg.segmentPlaces();
    QTest::mouseClick(&seg, Qt::LeftButton, {}, QPointF(places[0].segment.right() - 3, hint.height() / 2.0).toPoint());
    EXPECT_EQ(seg.selectedIndex(), 0);
    QTest::mouseClick(&seg, Qt::LeftButton, {}, QPointF(places[1].segment.left() + 3, hint.height() / 2.0).toPoint());
    EXPECT_EQ(seg.selectedIndex(), 1);

    seg.resize(hint.width() - 30, hint.height());
    test::expectSegmentsPadded(seg, "squeezed", /*elided=*/true);
    EXPECT_NE(seg.segmentPlaces()[1].shown, QStringLiteral("クラシック"));
}

namespace {
// The WCAG contrast ratio of two opaque sRGB colours.
double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
} // namespace

// Every segment reads against what it is drawn on, also the selected one of a disabled control (an empty
// roll's film type and inversion mode), and that one still stands apart from its unselected neighbours.
TEST(Controls, SegmentTextsStayLegibleEnabledOrNot) {
    struct Case {
        bool enabled, selected;
    };
    for (const Case c : {Case{true, false}, Case{true, true}, Case{false, false}, Case{false, true}}) {
        const MorvSegmented::SegmentLook look = MorvSegmented::segmentLook(c.enabled, c.selected);
        const QColor under = look.fill.value_or(Theme::surface());
        EXPECT_GE(contrast(look.text, under), 3.0) << "enabled " << c.enabled << ", selected " << c.selected;
    }
    const auto disabledSelected = MorvSegmented::segmentLook(false, true);
    ASSERT_TRUE(disabledSelected.fill);
    EXPECT_NE(*disabledSelected.fill, Theme::surface());

    // The control paints those colours: the selected segment of a disabled control on its dimmed fill.
    QWidget holder;
    auto* seg = new MorvSegmented(&holder);
    seg->setOptions({{1, "A"}, {2, "B"}});
    seg->setSelection(1);
    holder.setEnabled(false);
    const QImage img = render(*seg);
    EXPECT_EQ(QColor(img.pixel(6, img.height() / 2)).rgb(), disabledSelected.fill->rgb());
}

namespace {
// The grounds a check box sits on: windows, panels, bars, cards and banners.
const QColor& (*const kGrounds[])() = {Theme::windowBackground, Theme::surface, Theme::barFill, Theme::darkroomBarFill,
                                       Theme::raisedFill, Theme::bannerFill, Theme::charcoalColor};

// The highest contrast any pixel of the area has against `to`.
double strongest(const QImage& img, const QRect& area, const QColor& to) {
    double best = 1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) best = std::max(best, contrast(img.pixelColor(x, y), to));
    return best;
}
} // namespace

// Every check box of the application is seen in every state, whatever it sits on: the outline of an enabled
// box at 3:1 against the ground and its own fill, a disabled one at 2:1, a tick inside a checked box and
// nothing inside an unchecked one, and a keyboard focus that changes the outline and reads at 3:1.
TEST(Controls, CheckBoxesAreSeenInEveryState) {
    MORVHEICConverterApp::applyDarkTheme();
    QStyle* style = QApplication::style();
    const int side = style->pixelMetric(QStyle::PM_IndicatorWidth);
    ASSERT_GE(side, 10);
    const QRect box(10, 10, side, side);
    const auto paint = [&](const QColor& ground, QStyle::State state) {
        QImage img(side + 20, side + 20, QImage::Format_RGB32);
        img.fill(ground);
        QPainter p(&img);
        QStyleOptionButton option;
        option.rect = box;
        option.palette = QApplication::palette();
        option.state = state;
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &p);
        return img;
    };
    struct Case {
        bool checked, enabled, focused;
    };
    const Case cases[] = {{false, true, false}, {true, true, false}, {false, false, false}, {true, false, false},
                          {false, true, true},  {true, true, true}};
    const QPoint edge(box.left(), box.center().y());      // the middle of the left side
    const QPoint outside(box.left() - 2, box.center().y());
    const QPoint inside(box.left() + 3, box.top() + 3);   // within the outline, away from the tick
    const QRect interior = box.adjusted(3, 3, -3, -3);
    for (const auto ground : kGrounds) {
        for (const Case c : cases) {
            SCOPED_TRACE(testing::Message() << "ground " << ground().name().toStdString() << ", checked " << c.checked << ", enabled "
                                            << c.enabled << ", focused " << c.focused);
            QStyle::State state = c.checked ? QStyle::State_On : QStyle::State_Off;
            if (c.enabled) state |= QStyle::State_Enabled;
            if (c.focused) state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
            const QImage img = paint(ground(), state);
            const QColor outline = img.pixelColor(edge), fill = img.pixelColor(inside);
            const double least = c.enabled ? 3.0 : 2.0;
            EXPECT_GE(contrast(outline, img.pixelColor(outside)), least) << "outline " << outline.name().toStdString();
            EXPECT_GE(contrast(outline, fill), least) << "outline " << outline.name().toStdString() << " on fill " << fill.name().toStdString();
            if (c.checked) EXPECT_GE(strongest(img, interior, fill), 3.0) << "no tick to be seen";
            else EXPECT_LT(strongest(img, interior, fill), 1.2) << "an unchecked box shows a mark";
            if (c.focused) {
                const QImage unfocused = paint(ground(), state & ~(QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange));
                EXPECT_GE(contrast(outline, unfocused.pixelColor(edge)), 1.3) << "the focus ring looks like the plain outline";
            }
        }
    }
}

// A disabled menu entry is drawn once, in the disabled colour: no lighter copy of its text (an etched shadow)
// lies beside it.
TEST(Controls, DisabledMenuTextIsDrawnOnce) {
    MORVHEICConverterApp::applyDarkTheme();
    EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_EtchDisabledText), 0);
    QMenu menu;
    QAction* disabled = menu.addAction(QStringLiteral("Undo Apply to Roll"));
    disabled->setEnabled(false);
    menu.addAction(QStringLiteral("Export Roll"));
    menu.resize(menu.sizeHint());
    const QImage img = menu.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect row = menu.actionGeometry(disabled);
    const int text = qGray(Theme::textTertiary().rgb());
    int ink = 0, lighter = 0;
    for (int y = row.top(); y <= row.bottom(); ++y)
        for (int x = row.left(); x <= row.right(); ++x) {
            const int l = qGray(img.pixel(x, y));
            if (std::abs(l - text) <= 12) ++ink;
            if (l > text + 12) ++lighter;
        }
    EXPECT_GT(ink, 20) << "the entry's text is drawn";
    EXPECT_EQ(lighter, 0) << "pixels lighter than the disabled text";
}

// A real box, also one whose style sheet sets its text colour (as the darkroom's bar does), is painted so.
TEST(Controls, ACheckBoxWidgetShowsItsOutline) {
    MORVHEICConverterApp::applyDarkTheme();
    for (const bool styled : {false, true}) {
        SCOPED_TRACE(styled ? "with a style sheet" : "plain");
        QWidget ground;
        ground.setAutoFillBackground(true);
        QPalette pal = ground.palette();
        pal.setColor(QPalette::Window, Theme::darkroomBarFill());
        ground.setPalette(pal);
        auto* box = new QCheckBox(QStringLiteral("Match whole roll"), &ground);
        if (styled) box->setStyleSheet(QStringLiteral("QCheckBox { color: #a09890; }"));
        box->move(10, 10);
        box->resize(box->sizeHint());
        ground.resize(box->width() + 20, box->height() + 20);
        QImage img(ground.size(), QImage::Format_RGB32);
        ground.render(&img);
        QStyleOptionButton option;
        option.initFrom(box);
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).translated(box->pos());
        ASSERT_FALSE(indicator.isEmpty());
        const QColor outline = img.pixelColor(indicator.left(), indicator.center().y());
        EXPECT_GE(contrast(outline, Theme::darkroomBarFill()), 3.0) << outline.name().toStdString();
        EXPECT_GE(contrast(outline, img.pixelColor(indicator.left() + 3, indicator.top() + 3)), 3.0) << outline.name().toStdString();
    }
}

// A sentence with a path in it, at widths from roomy to far too narrow: it stays whole while it fits; then its path
// is shortened in its middle, its last name and the sentence around it whole, as little as the width allows; only
// where even "…/name" can't fit is the sentence's end cut, the path's last name still whole while the width holds
// the sentence's start and it. Whatever comes back fits.
TEST(Controls, ASentenceWithAPathInItFitsByShorteningThePath) {
    const QFontMetrics fm(Theme::systemFont(12, Theme::Weight::medium));
    const QString path = QStringLiteral("/media/someone/NIKON D850/DCIM/converted-for-the-lab/2026-12-16");
    struct Case {
        const char* sentence;  // %1: the path
    };
    for (const Case& c : {Case{"Looked for at %1: its drive isn't there"}, Case{"%1 を探しました:そこにドライブがありません"},
                          Case{"在 %1 找过:那里没有它所在的磁盘"}}) {
        const QString sentence = QString::fromUtf8(c.sentence);
        const auto compose = [&](const PathsShown& shown) { return sentence.arg(shown(path)); };
        const QString whole = compose([](const QString& p) { return p; });
        const QString before = sentence.left(sentence.indexOf("%1")), after = sentence.mid(sentence.indexOf("%1") + 2);
        const int wholeWidth = fm.horizontalAdvance(whole), sentenceWidth = fm.horizontalAdvance(before + after);
        SCOPED_TRACE(whole.toStdString());
        EXPECT_EQ(fitShorteningPaths(fm, wholeWidth, compose), whole);
        int shortenedBefore = wholeWidth;
        for (const int width : {wholeWidth - 1, wholeWidth - 40, (wholeWidth + sentenceWidth) / 2, sentenceWidth + fm.horizontalAdvance("…/2026-12-16")}) {
            const QString shown = fitShorteningPaths(fm, width, compose);
            SCOPED_TRACE(width);
            EXPECT_LE(fm.horizontalAdvance(shown), width) << shown.toStdString();
            ASSERT_TRUE(shown.startsWith(before) && shown.endsWith(after)) << shown.toStdString();
            const QString pathShown = shown.mid(before.size(), shown.size() - before.size() - after.size());
            EXPECT_TRUE(pathShown.contains(u'…') && path.startsWith(pathShown.left(pathShown.indexOf(u'…'))) &&
                        path.endsWith(pathShown.mid(pathShown.indexOf(u'…') + 1)))
                << pathShown.toStdString();
            EXPECT_TRUE(pathShown.endsWith("/2026-12-16")) << pathShown.toStdString();
            // As little as the width allows: one character more of the path would not fit.
            EXPECT_GT(fm.horizontalAdvance(shown) + fm.maxWidth(), width) << shown.toStdString();
            EXPECT_LE(fm.horizontalAdvance(shown), shortenedBefore);
            shortenedBefore = fm.horizontalAdvance(shown);
        }
        const int roomForTheName = fm.horizontalAdvance(before + "…/2026-12-16…") + fm.maxWidth();
        for (const int narrow : {roomForTheName, sentenceWidth / 3}) {
            const QString squeezed = fitShorteningPaths(fm, narrow, compose);
            SCOPED_TRACE(narrow);
            EXPECT_LE(fm.horizontalAdvance(squeezed), narrow) << squeezed.toStdString();
            EXPECT_TRUE(squeezed.startsWith(before.left(2)) && squeezed.endsWith(u'…')) << squeezed.toStdString();
            if (narrow >= roomForTheName) {
                EXPECT_TRUE(squeezed.startsWith(before + "…/2026-12-16")) << squeezed.toStdString();
            }
        }
    }
}
