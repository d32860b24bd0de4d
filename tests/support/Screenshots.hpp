#pragma once
// What the screenshot cases share: where the pictures go, and a screen that holds still, so that two runs of
// one commit give the same pixels. No caret blinks, menus and tooltips appear without effects, spinners stay
// at their first angle, and a picture waits until every running animation has run out.
#include "app/Controls.hpp"
#include "support/TestSupport.hpp"

#include <QAbstractAnimation>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

namespace morv::test {

// $MORV_SCREENSHOT_DIR, else a temporary folder.
inline QString screenshotDir() {
    static QTemporaryDir scratch;
    const QString dir = qEnvironmentVariable("MORV_SCREENSHOT_DIR", scratch.path());
    QDir().mkpath(dir);
    return dir;
}

namespace detail {
// A spinner turns a step on each tick of its timer: which step a picture catches depends on timing.
class HoldSpinners final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        return event->type() == QEvent::Timer && qobject_cast<Spinner*>(watched);
    }
};
} // namespace detail

// Once per program, before the first window.
inline void holdScreenStill() {
    static const bool installed = [] {
        qApp->installEventFilter(new detail::HoldSpinners(qApp));
        return true;
    }();
    Q_UNUSED(installed);
    QApplication::setCursorFlashTime(0);
    for (auto effect : {Qt::UI_AnimateMenu, Qt::UI_FadeMenu, Qt::UI_AnimateCombo, Qt::UI_AnimateTooltip, Qt::UI_FadeTooltip,
                        Qt::UI_AnimateToolBox})
        QApplication::setEffectEnabled(effect, false);
}

// Runs the event loop until no animation under any window is running: a press fading out, a panel fading
// in, a list scrolling to its selection.
inline bool settleAnimations(int timeoutMs = 20000) {
    return waitUntil(
        [] {
            for (QWidget* top : QApplication::topLevelWidgets())
                for (const QAbstractAnimation* a : top->findChildren<QAbstractAnimation*>())
                    if (a->state() == QAbstractAnimation::Running) return false;
            return true;
        },
        timeoutMs);
}

// Runs the event loop until no animation runs and the window and every popup or dialog over it are on the
// screen (a popup just opened may not be yet); then, for two seconds at most, until `window` renders the same
// picture twice in a row: a layout that waits on another (wrapped text in a scrolled column) settles over
// several turns.
inline bool settleWindow(QWidget& window, int timeoutMs = 20000) {
    if (!settleAnimations(timeoutMs)) return false;
    // The window and the popups and dialogs over it. Waiting runs the event loop, where a window let go with
    // deleteLater may go.
    QList<QPointer<QWidget>> tops;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top == &window || top->windowType() == Qt::Popup || top->parentWidget() == &window) tops << top;
    for (const QPointer<QWidget>& top : tops)
        if (top && top->isVisible() && !QTest::qWaitForWindowExposed(top, timeoutMs)) return false;
    QImage last;
    waitUntil(
        [&] {
            QCoreApplication::processEvents();
            QImage now = window.grab().toImage();
            const bool same = now == last;
            last = std::move(now);
            return same;
        },
        2000);
    return true;
}

// A folder of a fixed name in the test's home, made empty for one case and removed after it: a path the
// pictures show reads the same in every run when the home is fixed too (scripts/screenshots).
class FixedFolder {
public:
    explicit FixedFolder(const QString& name) : path_(QDir::home().filePath(name)) {
        QDir(path_).removeRecursively();
        QDir().mkpath(path_);
    }
    ~FixedFolder() { QDir(path_).removeRecursively(); }
    FixedFolder(const FixedFolder&) = delete;
    FixedFolder& operator=(const FixedFolder&) = delete;
    QString path() const { return path_; }
    QString filePath(const QString& name) const { return path_ + QLatin1Char('/') + name; }

private:
    QString path_;
};

} // namespace morv::test
