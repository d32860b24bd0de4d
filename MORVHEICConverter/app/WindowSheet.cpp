#include "app/WindowSheet.hpp"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>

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

// Holds the window's input while its sheet is up; goes with the sheet. A shortcut (Ctrl+Q) is not input here: Qt
// hands it to its action before any key event.
class WindowInputHold : public QObject {
public:
    explicit WindowInputHold(QDialog* sheet) : QObject(sheet), sheet_(sheet), window_(sheet->parentWidget()->window()) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!isUserInput(event->type()) || !window_ || !sheet_->isVisible() || !watched->isWidgetType()) return false;
        if (static_cast<QWidget*>(watched)->window() != window_) return false;
        if (event->type() == QEvent::MouseButtonPress) {
            sheet_->raise();
            sheet_->activateWindow();
        }
        return true;
    }

private:
    QDialog* sheet_;
    QPointer<QWidget> window_;
};

} // namespace

void openAsSheet(QDialog* sheet) {
    // Not modal, whatever the dialog asked for: the window's own close must reach it.
    sheet->setWindowModality(Qt::NonModal);
    new WindowInputHold(sheet);
    sheet->show();
    sheet->activateWindow();
}

} // namespace morv
