#include "app/WindowSheet.hpp"

#include "platform/X11Desktop.hpp"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMoveEvent>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QTimer>
#include <QWindow>

namespace morv {
namespace {

bool isUserInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

// What Qt's window modality leaves to the sheet; goes with the sheet. Qt keeps the window's input from it as the
// platform delivers it; this keeps also what is handed to a widget of the window directly. On X, Qt hands the
// keyboard of a blocked window made active on to the sheet; on other platforms this does: a shortcut goes to the
// active window's actions, and the window's must not run.
class SheetHold : public QObject {
public:
    explicit SheetHold(QDialog* sheet) : QObject(sheet), sheet_(sheet), window_(sheet->parentWidget()->window()) {
        qApp->installEventFilter(this);
        connect(sheet, &QDialog::finished, this, [this] {
            finished_ = true;
            // Without its platform window Qt's close does nothing more, its deletion on close included.
            if (!hasSurface() && sheet_->testAttribute(Qt::WA_DeleteOnClose)) sheet_->deleteLater();
        });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Hidden or its platform window destroyed from beneath without an answer: answered as a Cancel, so that what
        // waits for its end (the window's flag, its deletion) isn't left waiting.
        const bool surfaceGoes = event->type() == QEvent::PlatformSurface && watched == sheet_->windowHandle() &&
                                 static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed;
        if ((watched == sheet_ && event->type() == QEvent::Hide) || surfaceGoes)
            QTimer::singleShot(0, this, [this] {
                if (finished_ || (sheet_->isVisible() && hasSurface())) return;
                sheet_->reject();
            });
        if (!window_ || !sheet_->isVisible() || !watched->isWidgetType()) return false;
        if (watched == window_.data()) {
            if (event->type() == QEvent::WindowActivate) comeForward();
            // Window managers move neither a dialog with its window nor a window with its dialog.
            if (event->type() == QEvent::Move) {
                const auto* move = static_cast<QMoveEvent*>(event);
                if (window_->isVisible()) sheet_->move(sheet_->pos() + move->pos() - move->oldPos());
            }
        }
        if (!isUserInput(event->type()) || static_cast<QWidget*>(watched)->window() != window_) return false;
        if (event->type() == QEvent::MouseButtonPress) comeForward();
        return true;
    }

private:
    bool hasSurface() const { return sheet_->windowHandle() && sheet_->windowHandle()->handle(); }

    void comeForward() {
        sheet_->raise();
        if (QApplication::activeWindow() != sheet_) sheet_->activateWindow();
        // Where no window manager runs, the keyboard another client handed the window is taken back at once.
        if (QWindow* shown = sheet_->windowHandle()) X11Desktop::takeKeyboardWithoutAWindowManager(*shown);
    }

    QDialog* sheet_;
    QPointer<QWidget> window_;
    bool finished_ = false;
};

} // namespace

void openAsSheet(QDialog* sheet) {
    // Modal to its window alone: window managers keep a modal dialog over its window and give it the keyboard when
    // the window is made active.
    sheet->setWindowModality(Qt::WindowModal);
    new SheetHold(sheet);
    sheet->show();
    // One entry for the window and its sheet in a taskbar.
    X11Desktop::keepOffTheTaskbar(*sheet->windowHandle());
    sheet->activateWindow();
}

} // namespace morv
