// The CURVES card with three points and an armed eyedropper, the three LEVELS channels and the COLOR card
// with its dial, rendered in English and Japanese into $MORV_SCREENSHOT_DIR (a temporary folder when unset)
// as "inspector-colour-<language>.png"; the pixels checked are the ones the picture is about.
#include "darkroom/DarkroomTestFixture.hpp"
#include "app/MORVHEICConverterApp.hpp"
#include "app/Theme.hpp"
#include "platform/LanguageManager.hpp"
#include "support/ResourceFonts.hpp"
#include "support/Screenshots.hpp"
#include "ui/inspector/ColorDialView.hpp"
#include "ui/inspector/ColourCards.hpp"
#include "ui/inspector/DropperButton.hpp"
#include "ui/inspector/InspectorContext.hpp"
#include "ui/inspector/ToneCurveEditor.hpp"

#include <QDir>
#include <QHBoxLayout>
#include <QImage>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace morv {
namespace {

bool near(const QColor& a, const QColor& b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

class ColourCardsScreenshot : public test::DarkroomFixture, public ::testing::WithParamInterface<LanguageManager::AppLocale> {
protected:
    void TearDown() override {
        LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
        DarkroomFixture::TearDown();
    }
};

TEST_P(ColourCardsScreenshot, CurvesLevelsAndDial) {
    // The application's look, as the other pictures have it: never left to whichever test ran before.
    MORVHEICConverterApp::applyDarkTheme();
    test::holdScreenStill();
    test::registerResourceFonts();
    LanguageManager::shared().setLocale(GetParam());
    analysedRoll(rollNames(1));
    vm->select(item(0).id);
    NegativeAdjustments a = item(0).adjustments;
    a.curve.points = {{0, 0.04}, {0.42, 0.52}, {1, 0.96}};
    a.gamma = {1.05, 1, 0.907};
    a.black = {0.02, 0, -0.01};
    a.dialAngle = 30;
    a.dialRadius = 0.55;
    a.temperature = 0.2;
    vm->updateSelectedFrame(a);
    vm->tools().setPicker(DarkroomPickerMode::eyedropper(NegativeEyedropper::grayPoint));

    InspectorContext context(*vm, nullptr, defaults);
    QWidget panel;
    Theme::fillBackground(panel, Theme::darkroomBackground());
    auto* columns = new QHBoxLayout(&panel);
    columns->setContentsMargins(16, 16, 16, 16);
    columns->setSpacing(32);
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    left->setSpacing(10);
    auto* curves = new CurvesCardContent(context, &panel);
    curves->setFixedWidth(268);
    left->addWidget(curves);
    for (int channel = 0; channel < 3; ++channel) {
        auto* block = new LevelsChannelBlock(context, QStringList{"R", "G", "B"}[channel], channel, &panel);
        block->setFixedWidth(268);
        left->addWidget(block);
    }
    left->addStretch(1);
    auto* colour = new ColourCardContent(context, &panel);
    colour->setFixedWidth(268);
    right->addWidget(colour);
    right->addStretch(1);
    columns->addLayout(left);
    columns->addLayout(right);
    panel.resize(panel.sizeHint());
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    ASSERT_TRUE(test::settleWindow(panel));

    const QImage shot = panel.grab().toImage();
    const QString name = QStringLiteral("inspector-colour-%1.png").arg(LanguageManager::rawValue(GetParam()));
    ASSERT_TRUE(shot.save(QDir(test::screenshotDir()).filePath(name)));

    // The armed Gray face is filled with the accent; Black is not.
    const auto at = [&](QWidget* w, QPoint p) { return shot.pixelColor(w->mapTo(&panel, p) * shot.devicePixelRatio()); };
    DropperButton* gray = curves->dropper(1);
    EXPECT_TRUE(near(at(gray, {3, gray->height() / 2}), Theme::accent()));
    EXPECT_FALSE(near(at(curves->dropper(0), {3, gray->height() / 2}), Theme::accent()));
    // Three handles, rings in the accent around the dark field.
    ToneCurveEditor* editor = curves->editor();
    const auto points = editor->editing().points();
    ASSERT_EQ(points.size(), 3u);
    const QPointF o = editor->squareOrigin();
    const PointD mid = ToneCurveEditing::viewPoint(points[1], editor->side());
    const QColor ring = at(editor, (o + QPointF(mid.x + 4, mid.y)).toPoint());
    EXPECT_TRUE(near(ring, Theme::accent(), 40)) << ring.name().toStdString();
    // The dial's knob sits off centre, white.
    ColorDialView* dial = colour->dial();
    const QPointF knob = ColorDialView::knobCentre(30, 0.55, dial->side());
    QWidget* wheel = dial->findChild<QWidget*>(QStringLiteral("colorDialWheel"));
    EXPECT_TRUE(near(at(wheel, knob.toPoint()), Qt::white, 12));
}

INSTANTIATE_TEST_SUITE_P(Languages, ColourCardsScreenshot,
                         ::testing::Values(LanguageManager::AppLocale::en, LanguageManager::AppLocale::ja),
                         [](const auto& info) { return LanguageManager::rawValue(info.param).toStdString(); });

} // namespace
} // namespace morv
