// Screenshots of the export settings popover and of the border section open with its preview, in English and
// Japanese (scripts/screenshots runs them under Xvfb into build/screenshots/). Skipped without
// MORV_SCREENSHOT_DIR, as in the ordinary test run.
#include "ExportSettingsTestSupport.hpp"
#include "app/MORVHEICConverterApp.hpp"
#include "support/ResourceFonts.hpp"
#include "support/Screenshots.hpp"
#include "ui/inspector/DarkroomBorderSection.hpp"
#include "ui/inspector/DarkroomExportSettingsButton.hpp"
#include "ui/inspector/DarkroomExportSettingsPanel.hpp"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace morv::test {
namespace {

using L = LanguageManager::AppLocale;

// A synthetic 3:2 photo, so the shots need no image file. The ellipse is centred at y 1100 with a
// vertical radius of 400, so its top is at 700 and only the cap above the lower edge at 933 shows,
// as a dark hill under the sky.
QImage landscape() {
    QImage image(1400, 933, QImage::Format_RGBA8888);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 933);
    sky.setColorAt(0, QColor(120, 150, 190));
    sky.setColorAt(0.6, QColor(230, 200, 160));
    sky.setColorAt(1, QColor(70, 60, 50));
    p.fillRect(image.rect(), sky);
    p.setBrush(QColor(40, 45, 40));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(1000, 1100), 700, 400);
    return image;
}

class ExportScreenshots : public ::testing::TestWithParam<L> {
protected:
    // GTEST_SKIP returns from here at once and the test body doesn't run, so without a directory
    // neither the theme nor the fonts are touched.
    void SetUp() override {
        dir_ = qEnvironmentVariable("MORV_SCREENSHOT_DIR");
        if (dir_.isEmpty()) GTEST_SKIP() << "MORV_SCREENSHOT_DIR is not set";
        QDir().mkpath(dir_);
        MORVHEICConverterApp::applyDarkTheme();
        holdScreenStill();
        registerResourceFonts();
    }
    // The locale's raw value ends the file name, so the runs in different languages don't
    // overwrite each other's shots. A failed ASSERT leaves only this helper: the test is marked
    // failed, but the caller goes on.
    void save(const QPixmap& shot, const QString& name) {
        const QString path = dir_ + '/' + name + '-' + LanguageManager::rawValue(GetParam()) + ".png";
        ASSERT_TRUE(shot.save(path)) << path.toStdString();
    }
    static void settle() {
        ASSERT_TRUE(settleAnimations());
        // Handling one event can post others, such as a layout request followed by a repaint, so
        // the queue is worked through several times.
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }

    // The popover opened from its button in a dark window, its border preview drawn; saved as `name` with the
    // window (under X) or alone.
    void shootPopover(OutputSettingsModel& settings, const QString& name,
                      const std::function<void(DarkroomExportSettingsButton&)>& more = {}) {
        // The button's callback holds this by reference. It is declared before the window, so it
        // outlives the window and the button the window owns.
        const DarkroomBorderPreviewInput input{landscape(), FilmType::colorNegative, {"kodak-portra-400", "Kodak Portra 400"},
                                               QStringLiteral("Kodak Portra 400  \u00B7  Nikon F3  \u00B7  Nikkor 50mm f/1.4  \u00B7  50mm")};
        QWidget window;
        window.setAutoFillBackground(true);
        QPalette p = window.palette();
        p.setColor(QPalette::Window, QColor(24, 22, 20));
        window.setPalette(p);
        auto* layout = new QHBoxLayout(&window);
        auto* button = new DarkroomExportSettingsButton(settings, [&] { return std::optional(input); }, &window);
        layout->addWidget(button);
        layout->addStretch(1);
        window.resize(900, 60);
        window.move(40, 20);
        window.show();
        settle();
        button->click();
        // The panel is looked up only after the click that opens the popover.
        ASSERT_NE(button->panel(), nullptr);
        BorderPreviewController& preview = button->panel()->borderSection()->preview();
        // The preview image isn't there as soon as the panel opens, so the event loop runs for up
        // to 20 seconds until it is. On a timeout the message tells a closed popover, a missing
        // photo and a preview error apart.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !preview.image().isNull(); }, 20000))
            << "open " << button->isOpen() << " photo " << preview.hasPhoto() << " error " << preview.error().value_or("-").toStdString();
        QWidget* popup = button->panel()->window();
        ASSERT_TRUE(settleWindow(*popup));
        QPixmap shot;
        // The popover is a window of its own, so grabbing the main window would miss it. Under X
        // the root window is grabbed over the rectangle that encloses both frames. On other
        // platforms the shot stays null and the popover draws itself into the pixmap below.
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            const QRect area = window.frameGeometry().united(popup->frameGeometry());
            shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
        }
        if (shot.isNull()) shot = popup->grab();
        save(shot, name);
        // Runs while the popover is still open, because the callback reaches into its panel.
        if (more) more(*button);
        button->setOpen(false);
    }

    QString dir_;
};

TEST_P(ExportScreenshots, PopoverAndBorderSection) {
    SettingsFixture f;
    // Has to follow the fixture, whose constructor sets the shared locale to English.
    LanguageManager::shared().setLocale(GetParam());
    f->outputFormat.set(OutputFormat::jpeg);
    f->darkroomColorSpace.set(DarkroomColorSpace::displayP3);
    f->hdrEnabled.set(true);
    f->borderStyle.set(FilmBorderStyle::gallery);
    f->signatureSource.set(SignatureSource::text);
    f->signatureText.set("Kelvarn");
    // The section whole, beyond the popover's scrolled height.
    shootPopover(*f, QStringLiteral("export-settings"),
                 [&](DarkroomExportSettingsButton& button) { save(button.panel()->borderSection()->grab(), "border-section"); });
    // The language manager is shared by the whole process, so later tests would otherwise start in
    // this run's language.
    LanguageManager::shared().setLocale(L::en);
}

// A custom long edge beside HDR with its limit choices, and a chosen folder (its Default button shown).
TEST_P(ExportScreenshots, PopoverWithACustomSize) {
    SettingsFixture f;
    LanguageManager::shared().setLocale(GetParam());
    f->sizeMode.set(SizeMode::custom);
    f->customLongEdge.set(2736);
    f->darkroomColorSpace.set(DarkroomColorSpace::displayP3);
    f->hdrEnabled.set(true);
    const FixedFolder exports{QStringLiteral("Exports")};
    f->outputMode.set(OutputMode::custom(exports.path()));
    shootPopover(*f, QStringLiteral("export-settings-custom-size"));
    LanguageManager::shared().setLocale(L::en);
}


// Each locale in allCases gets its own run of both tests. The raw value becomes the test name's
// suffix without its dashes: "zh-Hant" would give "zhHant".
INSTANTIATE_TEST_SUITE_P(Languages, ExportScreenshots, ::testing::ValuesIn(LanguageManager::allCases),
                         [](const auto& info) {
                             std::string name = LanguageManager::rawValue(info.param).toStdString();
                             std::erase(name, '-');  // test names take no dash
                             return name;
                         });

} // namespace
} // namespace morv::test
