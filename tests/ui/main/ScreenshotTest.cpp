// Renders the window's main states in English and Japanese. Under a real X server (scripts/screenshots runs
// this under Xvfb) the screen is captured, popups included; elsewhere the window renders itself. Files go to
// $MORV_SCREENSHOT_DIR, else to a temporary folder.
#include "MainWindowFixture.hpp"
#include "support/Gate.hpp"

#include "platform/LanguageManager.hpp"
#include "app/MORVHEICConverterApp.hpp"
#include "converter/ConverterViewModel.hpp"
#include "platform/UserDefaults.hpp"

#include <QGuiApplication>
#include <QMenu>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace morv;
using namespace morv::test;
using L = LanguageManager::AppLocale;

namespace {

QString shotDir() {
    static QTemporaryDir scratch;
    const QString dir = qEnvironmentVariable("MORV_SCREENSHOT_DIR", scratch.path());
    QDir().mkpath(dir);
    return dir;
}

// The window with whatever popup is open over it.
void capture(QMainWindow& window, const QString& name) {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QThread::msleep(20);
    }
    QRect area = window.frameGeometry();
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->windowType() == Qt::Popup) area = area.united(top->frameGeometry());
    QPixmap shot;
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (shot.isNull()) shot = window.grab();
    const QString path = shotDir() + QLatin1Char('/') + name + QStringLiteral(".png");
    ASSERT_TRUE(shot.save(path)) << path.toStdString();
}

struct Fake {
    Gate slowFiles;
    ConverterEnvironment env() {
        ConverterEnvironment e;
        e.convertFile = [this](const ConversionJob& job) -> std::int64_t {
            const QString name = QFileInfo(job.sourceURL).fileName();
            if (name.contains(QLatin1String("slow")))
                slowFiles.wait();
            if (name.contains(QLatin1String("damaged")))
                throw std::runtime_error("Cannot read the image: the JPEG data ends early (premature end of data segment at byte 1843); "
                                         "the file may be damaged or still being copied.");
            return QFileInfo(job.sourceURL).size() * 38 / 100;
        };
        return e;
    }
};

void writeSized(const QString& path, qint64 size) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(size, 'x'));
}

class Screenshots : public ::testing::TestWithParam<L> {
protected:
    void SetUp() override {
        // The application's dark palette, so that menus look as they do in the running application.
        MORVHEICConverterApp::applyDarkTheme();
        UserDefaults::standard().remove("app_mode");
        UserDefaults::standard().remove("morv.export.format");
        LanguageManager::shared().setLocale(GetParam());
    }
    void TearDown() override { LanguageManager::shared().setLocale(L::en); }
    QString tag() const { return LanguageManager::rawValue(GetParam()); }
};

TEST_P(Screenshots, MainStates) {
    Fake fake;
    Window w(fake.env());
    // Before the window (and its queue, which waits for its workers) goes, however the test ends.
    const auto releaseSlowFiles = qScopeGuard([&] { fake.slowFiles.open(); });
    w.window.resize(900, 640);
    QApplication::processEvents();
    capture(w.window, tag() + "-01-empty");
    EXPECT_TRUE(w.find("fileList"));

    // A queue of ten in every state: done, failed, converting and waiting.
    QTemporaryDir dir;
    const QStringList names{"DSC_0001.jpg", "DSC_0002.tif", "DSC_0003_damaged.jpg", "DSC_0004_Portra400_roll12_frame07_final_export_v3.tif",
                            "DSC_0005_slow.png", "DSC_0006_slow.heic", "DSC_0007.jpg", "DSC_0008.dng", "DSC_0009.png", "DSC_0010.jpg"};
    for (int i = 0; i < names.size(); ++i) writeSized(dir.filePath(names[i]), 180000 + i * 731113);
    w.drop({dir.path()});
    ASSERT_EQ(w.vm().tasks().size(), 10);
    w.click("convertButton");
    // Settled: both slow files held, and the damaged one's failure in (its worker may still be running while
    // the other lane has moved on to a slow file).
    ASSERT_TRUE(waitUntil([&] {
        int converting = 0, failed = 0;
        for (const auto& t : w.vm().tasks()) {
            converting += t.status == ConversionTask::Status::converting;
            failed += t.status == ConversionTask::Status::failed;
        }
        return converting == 2 && failed == 1 && w.vm().completedCount() == 3;
    }, 20000));
    QList<ConversionTask::Status> seen;
    for (const auto& t : w.vm().tasks()) seen << t.status;
    EXPECT_TRUE(seen.contains(ConversionTask::Status::completed));
    EXPECT_TRUE(seen.contains(ConversionTask::Status::failed));
    EXPECT_TRUE(seen.contains(ConversionTask::Status::pending));
    capture(w.window, tag() + "-02-queue");

    // The HEIC panel, opened.
    w.click("whyHEICHeader");
    EXPECT_TRUE(w.controller().showWhyHEIC());
    capture(w.window, tag() + "-03-why-heic");
    w.click("whyHEICHeader");

    // The watch popover with a folder, then the watermark popover switched on.
    w.vm().startWatching(dir.path(), false);
    w.click("watchButton");
    ASSERT_TRUE(w.view->watchPopover() && w.view->watchPopover()->isVisible());
    capture(w.window, tag() + "-04-watch-popover");
    w.view->watchPopover()->close();
    w.vm().stopWatchingAndForget();

    w.click("watermarkButton");
    ASSERT_TRUE(w.view->watermarkPopover() && w.view->watermarkPopover()->isVisible());
    capture(w.window, tag() + "-05-watermark-popover-off");
    WatermarkSettings mark = w.vm().watermark();
    mark.enabled = true;
    mark.text = QStringLiteral("© 2026 Lin Mo · @linmo.film");
    w.vm().setWatermark(mark);
    capture(w.window, tag() + "-06-watermark-popover-on");
    w.view->watermarkPopover()->close();

    // The output menu.
    w.click("outputMenuButton");
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        menu = w.view->findChild<QMenu*>("outputMenu");
        return menu && menu->isVisible();
    }, 20000));
    EXPECT_EQ(menu->actions().size(), 2);
    capture(w.window, tag() + "-07-output-menu");
    menu->close();

    // The smallest window.
    w.window.resize(w.window.minimumSize());
    capture(w.window, tag() + "-08-minimum");

    w.vm().cancelConversion();
}

INSTANTIATE_TEST_SUITE_P(Languages, Screenshots, ::testing::Values(L::en, L::ja),
                         [](const auto& info) { return LanguageManager::rawValue(info.param).toStdString(); });

} // namespace
