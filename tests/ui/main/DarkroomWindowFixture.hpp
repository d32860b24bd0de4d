/*
 * Sets up a darkroom test and fills its queue. The fixture stores the settings before the test
 * body builds its window; the helper then writes three scans to disk, sends their URLs to the
 * visible darkroom view as drag events, and runs the event loop until the queue reports them done.
 * Scans live in the fixture's folder, which outlasts the window.
 */
#pragma once
// The real window in darkroom mode: English, the RAW decoder hooks in, no saved session before or after.
#include "MainWindowFixture.hpp"

#include "darkroom/DarkroomViewModel.hpp"
#include "platform/UserDefaults.hpp"
#include "roll/DarkroomSupport.hpp"
#include "startup/RawDecoderHooks.hpp"
#include "support/SyntheticScan.hpp"
#include "ui/darkroom/DarkroomView.hpp"

#include <QMimeData>
#include <QTemporaryDir>

#include <algorithm>

namespace morv::test {

// Three small colour negatives written into `dir`, dropped on the window's darkroom screen as a hand drags them
// in, and developed.
inline void dropAndDevelopRoll(ContentView& view, const QTemporaryDir& dir) {
    const int holder[4] = {12, 16, 10, 14};
    const int rebate[4] = {14, 12, 16, 10};
    const SyntheticScan scan = syntheticScan(FilmType::colorNegative, 480, 320, holder, rebate);
    QList<QUrl> urls;
    for (const char* name : {"f1.tif", "f2.tif", "f3.tif"}) {
        writeScanTiff(scan.scan, dir.filePath(name));
        urls << QUrl::fromLocalFile(dir.filePath(name));
    }
    DarkroomView* screen = nullptr;
    for (auto* shown : view.findChildren<DarkroomView*>(QStringLiteral("darkroomView")))
        if (shown->isVisible()) screen = shown;
    // A failed ASSERT returns from this helper only; the calling test runs on.
    ASSERT_TRUE(screen);
    // The events hold just a pointer to this data, which may sit on the stack because sendEvent
    // delivers before it returns.
    QMimeData files;
    files.setUrls(urls);
    QDragEnterEvent enter(QPoint(screen->width() / 2, screen->height() / 2), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(screen, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent dropped(QPointF(screen->width() / 2.0, screen->height() / 2.0), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(screen, &dropped);
    DarkroomViewModel& vm = view.darkroom();
    ASSERT_TRUE(waitUntil(
        [&] {
            // The size is checked first: all_of is true for an empty queue.
            return vm.queue().items.size() == 3u && std::all_of(vm.queue().items.begin(), vm.queue().items.end(), [](const NegativeBatchItem& item) { return item.isDone(); });
        },
        120000));
}

class DarkroomWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
        UserDefaults::standard().setString("app_mode", "darkroom");
        installRawDecoderHooks();
        QFile::remove(darkroomSupportDirectory() + "/session.json");
    }
    void TearDown() override {
        LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
        UserDefaults::standard().remove("app_mode");
        // Runs after the test body's window is destroyed, so a session saved as it closed goes
        // too.
        QFile::remove(darkroomSupportDirectory() + "/session.json");
    }

    // Without test:: the name would find this member, which hides the free function.
    void dropAndDevelopRoll(Window& w) { test::dropAndDevelopRoll(*w.view, dir); }

    QTemporaryDir dir;
};

} // namespace morv::test
