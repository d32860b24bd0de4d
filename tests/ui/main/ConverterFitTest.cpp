// The converter window at its smallest and its default size, in every language: each popover of the header in
// each of its modes shows all of its content without a scroll bar (the screen has the room), also when its mode
// changes while it is open, and every banner of the window stands whole inside it.
#include "MainWindowFixture.hpp"
#include "Unclipped.hpp"

#include "account/MacAuthManager.hpp"
#include "app/Controls.hpp"
#include "app/MORVHEICConverterApp.hpp"
#include "platform/UserDefaults.hpp"

#include <QTemporaryDir>

using namespace morv;
using namespace morv::test;

namespace {

using L = LanguageManager::AppLocale;

class ConverterFit : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        LanguageManager::shared().setLocale(L::en);
        for (const char* key : {"app_mode", "watchFolderBookmark", "watchFolderMode"}) UserDefaults::standard().remove(key);
    }
    // The window's smallest size in the language shown, and the size it opens at the first time.
    static QList<std::pair<const char*, QSize>> windowSizes(const Window& w) {
        const QSize smallest = w.window.minimumSize();
        return {{"smallest", smallest},
                {"default", QSize(MORVHEICConverterApp::kDefaultWidth, MORVHEICConverterApp::kDefaultHeight).expandedTo(smallest)}};
    }
    // Placing a popover again after its content changed takes two turns of the event loop.
    static void settleTwice() {
        Window::settle();
        Window::settle();
    }
};

TEST_F(ConverterFit, EveryPopoverShowsItsWholeContentInEachMode) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("scans-from-the-lab/roll-of-october"));
    ASSERT_TRUE(QDir().mkpath(folder));
    Window w;
    ConverterViewModel& vm = w.vm();
    for (L locale : LanguageManager::allCases) {
        LanguageManager::shared().setLocale(locale);
        Window::settle();
        for (const auto& [sizeName, size] : windowSizes(w)) {
            w.window.resize(size);
            Window::settle();
            const QString at = QStringLiteral("%1, %2 window").arg(LanguageManager::rawValue(locale), QString::fromLatin1(sizeName));
            const auto check = [&](QWidget* popover, const char* state) {
                settleTwice();
                ASSERT_TRUE(popover && popover->isVisible()) << at.toStdString() << ", " << state;
                expectPopupWhole(popover, at + QStringLiteral(", ") + QString::fromLatin1(state));
            };
            // A mode picked in the open popover, then the popover closed and opened again.
            const auto pickMode = [&](int index, const char* raw, const char* state) {
                auto* picker = w.view->watchPopover()->findChild<MorvSegmented*>(QStringLiteral("watchModePicker"));
                ASSERT_TRUE(picker);
                QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(picker->width() * (1 + 2 * index) / 4, picker->height() / 2));
                ASSERT_EQ(vm.watchModeRaw(), QString::fromLatin1(raw));
                check(w.view->watchPopover(), state);
                w.view->watchPopover()->close();
                Window::settle();
                w.click(QStringLiteral("watchButton"));
                check(w.view->watchPopover(), (std::string(state) + ", opened again").c_str());
            };

            // The watch popover: convert, then invert; with a folder watched (its path and Stop watching), invert
            // and convert again.
            w.click(QStringLiteral("watchButton"));
            check(w.view->watchPopover(), "watch: convert");
            pickMode(1, "darkroom", "watch: invert picked while open");
            vm.startWatching(folder, false);
            check(w.view->watchPopover(), "watch: invert with a folder");
            pickMode(0, "convert", "watch: convert picked with a folder");
            w.view->watchPopover()->close();
            vm.stopWatchingAndForget();

            // The watermark popover, off and switched on.
            w.click(QStringLiteral("watermarkButton"));
            check(w.view->watermarkPopover(), "watermark: off");
            QTest::mouseClick(w.view->watermarkPopover()->findChild<QAbstractButton*>(QStringLiteral("watermarkSwitch")), Qt::LeftButton);
            ASSERT_TRUE(vm.outputSettings().watermark().enabled);
            check(w.view->watermarkPopover(), "watermark: on");
            w.view->watermarkPopover()->close();
            WatermarkSettings mark = vm.outputSettings().watermark();
            mark.enabled = false;
            vm.outputSettings().watermark.set(mark);
            Window::settle();
        }
    }
}

// Each banner of the window with its longest text: the watch warning across the top, and the floating notices
// (an expired session, a sign-in the keyring did not keep), in the converter and the darkroom.
TEST_F(ConverterFit, EveryBannerStandsWholeInTheWindow) {
    for (const char* mode : {"converter", "darkroom"}) {
        UserDefaults::standard().setString("app_mode", mode);
        Window w;
        enum class Banner { watchWarning, sessionExpired, noKeyringSetUp, keyringLocked };
        const auto show = [&](std::optional<Banner> banner) {
            w.vm().setWatchWarning(banner == Banner::watchWarning
                                       ? std::optional(QStringLiteral("Couldn't watch “roll-of-october”: the folder was moved or "
                                                                      "deleted while it was watched. Choose it again to go on."))
                                       : std::nullopt);
            w.view->auth().setSessionExpired(banner == Banner::sessionExpired);
            using NotKept = MacAuthManager::NotKept;
            w.view->auth().setNotKept(banner == Banner::noKeyringSetUp  ? NotKept::noKeyringSetUp
                                      : banner == Banner::keyringLocked ? NotKept::keyringLocked
                                                                        : NotKept::no);
            Window::settle();
        };
        for (L locale : LanguageManager::allCases) {
            LanguageManager::shared().setLocale(locale);
            Window::settle();
            for (const auto& [sizeName, size] : windowSizes(w)) {
                w.window.resize(size);
                Window::settle();
                for (const auto& [banner, name] : {std::pair{Banner::watchWarning, "watchWarning"},
                                                   std::pair{Banner::sessionExpired, "sessionBanner"},
                                                   std::pair{Banner::noKeyringSetUp, "keepBanner"},
                                                   std::pair{Banner::keyringLocked, "keepBanner"}}) {
                    if (banner == Banner::watchWarning && QLatin1String(mode) == "darkroom") continue;
                    show(banner);
                    const std::string where = QStringLiteral("%1, %2, %3 window, %4")
                                                  .arg(QString::fromLatin1(mode), LanguageManager::rawValue(locale),
                                                       QString::fromLatin1(sizeName), QString::fromLatin1(name))
                                                  .toStdString();
                    ASSERT_EQ(w.window.size(), size) << where;
                    QWidget* shown = w.find(QString::fromLatin1(name));
                    ASSERT_TRUE(shown) << where;
                    const QRect inView(shown->mapTo(w.view, QPoint(0, 0)), shown->size());
                    EXPECT_TRUE(w.view->rect().contains(inView))
                        << where << ": " << inView.left() << "…" << inView.right() << " in a view " << w.view->width() << " wide";
                    expectUnclipped(&w.window, QString::fromStdString(where));
                }
                show(std::nullopt);
            }
        }
        LanguageManager::shared().setLocale(L::en);
    }
}

} // namespace
