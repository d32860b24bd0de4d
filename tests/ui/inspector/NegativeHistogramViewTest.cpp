// The histogram view: measured off the GUI thread, the newest image wins, and the clip lines follow.
#include "platform/LanguageManager.hpp"
#include "support/TestSupport.hpp"
#include "ui/inspector/NegativeHistogramView.hpp"

#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace morv {
namespace {

TEST(NegativeHistogramView, ShowsTheNewestImageAndItsClipLines) {
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    NegativeHistogramView view;
    QSignalSpy changed(&view, &NegativeHistogramView::histogramChanged);

    QImage black(64, 48, QImage::Format_RGB32);
    black.fill(Qt::black);
    QImage white(64, 48, QImage::Format_RGB32);
    white.fill(Qt::white);
    // Two images in a row: only the second one's histogram is shown.
    view.setImage(black);
    view.setImage(white);
    ASSERT_TRUE(test::waitUntil([&] { return view.histogram().has_value(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(view.histogram()->r[255], 64 * 48);
    EXPECT_EQ(view.shadowLine(), "");
    EXPECT_EQ(view.highlightLine(), QString::fromUtf8("Highlights clipped R 100.0% · G 100.0% · B 100.0%"));
    // The line is written in the clip marks' colour: its most inked pixel on black is that colour.
    view.resize(300, 160);
    view.QWidget::show();
    QCoreApplication::processEvents();
    QImage shot(view.size(), QImage::Format_RGB32);
    shot.fill(Qt::black);
    view.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    QLabel* line = nullptr;
    for (QLabel* l : view.findChildren<QLabel*>())
        if (l->isVisibleTo(&view) && l->text().startsWith(QStringLiteral("Highlights clipped"))) line = l;
    ASSERT_TRUE(line);
    QColor inked(Qt::black);
    const QRect area(line->mapTo(&view, QPoint(0, 0)), line->size());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (const QColor c = shot.pixelColor(x, y); c.red() + c.green() + c.blue() > inked.red() + inked.green() + inked.blue()) inked = c;
    // A thin face may cover no pixel whole: the most inked pixel is the colour at its coverage, which is what
    // its red gives.
    const double coverage = inked.red() / 197.0;
    EXPECT_GT(coverage, 0.5) << "the line is hardly inked";
    EXPECT_NEAR(inked.green(), 169 * coverage, 4) << "red " << inked.red();
    EXPECT_NEAR(inked.blue(), 125 * coverage, 4) << "red " << inked.red();

    view.setImage(QImage());
    EXPECT_FALSE(view.histogram());
    EXPECT_EQ(view.highlightLine(), "");
    // The overtaken measurement never reached the screen.
    test::pumpFor(100);
    EXPECT_FALSE(view.histogram());
}

} // namespace
} // namespace morv
