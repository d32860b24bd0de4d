/*
 * Follows the show, hide and parent changes of one view through an event filter, and publishes the
 * view's window through a queued call.
 */
#include "ui/darkroom/HostWindowReader.hpp"

#include <QEvent>
#include <QWidget>

namespace morv {

HostWindowReader::HostWindowReader(QWidget* view) : QObject(view), view_(view) {
    view->installEventFilter(this);
    scheduleWrite();
}

QWidget* HostWindowReader::currentWindow() const { return view_ && view_->isVisible() ? view_->window() : nullptr; }

void HostWindowReader::scheduleWrite() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Read when the queued call runs, not when it was scheduled. If a hide and a show both
            // come before it, it writes the same window again and still emits.
            window_ = currentWindow();
            ++writes_;
            emit windowChanged(window_);
        },
        Qt::QueuedConnection);
}

bool HostWindowReader::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
        // Only a difference is written; the same window again schedules nothing.
        if (watched == view_ && currentWindow() != window_.data()) scheduleWrite();
        break;
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace morv

#include "moc_HostWindowReader.cpp"
