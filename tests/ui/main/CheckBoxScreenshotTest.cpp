// A picture of the application's check boxes in every state on every ground the theme has, under the dark
// theme (scripts/screenshots runs it under Xvfb into build/screenshots/). Skipped without MORV_SCREENSHOT_DIR.
#include "app/MORVHEICConverterApp.hpp"
#include "app/Theme.hpp"
#include "support/Screenshots.hpp"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QScreen>
#include <gtest/gtest.h>

namespace morv::test {
namespace {

// Lays out one row per ground and one box per state, moves the focus with a Tab key press, then
// saves the window as checkboxes.png. The assertions cover activation, settling, focus and the
// save, not how the boxes look.
TEST(CheckBoxScreenshot, EveryStateOnEveryGround) {
    const QString dir = qEnvironmentVariable("MORV_SCREENSHOT_DIR");
    if (dir.isEmpty()) GTEST_SKIP() << "MORV_SCREENSHOT_DIR is not set";
    MORVHEICConverterApp::applyDarkTheme();
    holdScreenStill();
    // Holds functions rather than colours, so each colour is read as its row is filled, after the
    // dark theme is applied.
    const std::pair<const char*, const QColor& (*)()> grounds[] = {
        {"window", Theme::windowBackground}, {"surface", Theme::surface},       {"bar", Theme::barFill},
        {"darkroom bar", Theme::darkroomBarFill}, {"raised", Theme::raisedFill}, {"banner", Theme::bannerFill},
    };
    struct State {
        const char* text;
        bool checked, enabled;
    };
    // The order matters to the Tab step: the two states after "Match whole roll" are disabled, so
    // Tab skips them and lands on the extra box.
    const State states[] = {{"Keep film edge", false, true}, {"Match whole roll", true, true},
                            {"Save settings file", false, false}, {"Also export MP4", true, false}};
    QWidget window;
    Theme::fillBackground(window, Theme::windowBackground());
    auto* grid = new QGridLayout(&window);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    QCheckBox* before = nullptr;
    QCheckBox* focused = nullptr;
    for (int row = 0; row < int(std::size(grounds)); ++row) {
        auto* cell = new QWidget(&window);
        Theme::fillBackground(*cell, grounds[row].second());
        auto* line = new QHBoxLayout(cell);
        line->setContentsMargins(14, 10, 14, 10);
        line->setSpacing(18);
        auto* name = new QLabel(QString::fromLatin1(grounds[row].first), cell);
        // Each row has its own layout, so a fixed label width is what lines the boxes up from row
        // to row.
        name->setFixedWidth(90);
        line->addWidget(name);
        for (const State& s : states) {
            auto* box = new QCheckBox(QString::fromLatin1(s.text), cell);
            box->setChecked(s.checked);
            box->setEnabled(s.enabled);
            line->addWidget(box);
            if (row == 0 && s.checked && s.enabled) before = box;
        }
        // One more box on the first row, which the Tab key reaches from the last enabled one.
        if (row == 0) {
            focused = new QCheckBox(QStringLiteral("HDR (focused)"), cell);
            line->addWidget(focused);
        }
        line->addStretch(1);
        grid->addWidget(cell, row, 0);
    }
    window.resize(820, window.sizeHint().height());
    window.move(20, 20);
    window.show();
    window.activateWindow();
    // A widget reports focus only while its window is active, so the focus check below depends on
    // this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    before->setFocus();
    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_TRUE(settleWindow(window));
    ASSERT_TRUE(focused->hasFocus());
    QPixmap shot;
    // On xcb the area is cut from the screen itself, window id 0 meaning the whole screen, hence
    // the frame's screen coordinates.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        const QRect area = window.frameGeometry();
        shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    }
    // Other platforms, or an empty screen grab, fall back to rendering the widget, without any
    // window frame.
    if (shot.isNull()) shot = window.grab();
    const QString path = dir + QStringLiteral("/checkboxes.png");
    // Saving does not create the directory, so a missing one fails here.
    ASSERT_TRUE(shot.save(path)) << path.toStdString();
}

} // namespace
} // namespace morv::test
