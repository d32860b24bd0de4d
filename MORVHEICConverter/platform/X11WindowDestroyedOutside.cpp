#include "platform/X11WindowDestroyedOutside.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

#include <xcb/xcb.h>

namespace morv {

X11WindowDestroyedOutside::X11WindowDestroyedOutside(std::function<void(QWindow*)> gone, QObject* parent)
    : QObject(parent), gone_(std::move(gone)) {
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11WindowDestroyedOutside::~X11WindowDestroyedOutside() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool X11WindowDestroyedOutside::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY) return false;
    const xcb_window_t destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        // A window Qt destroys itself has lost its platform window by the time the server tells of it; one made
        // again since has another id.
        if (!window->handle() || xcb_window_t(window->winId()) != destroyed) continue;
        QMetaObject::invokeMethod(
            this,
            [this, window = QPointer<QWindow>(window)] {
                if (window) gone_(window);
            },
            Qt::QueuedConnection);
    }
    // Qt hears of it too.
    return false;
}

} // namespace morv
