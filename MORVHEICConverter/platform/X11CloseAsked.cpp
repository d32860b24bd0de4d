/*
 * Filters Qt's native xcb events for WM_DELETE_WINDOW client messages, finds the top-level window
 * each one names and lets the callback decide whether Qt sees it.
 */
#include "platform/X11CloseAsked.hpp"

#include "platform/X11Desktop.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

namespace morv {

X11CloseAsked::X11CloseAsked(std::function<bool(QWindow*)> asked, QObject* parent) : QObject(parent), asked_(std::move(asked)) {
    // None off an X server (the offscreen platform): nothing is heard there.
    protocols_ = X11Desktop::atomNamed("WM_PROTOCOLS");
    deleteWindow_ = X11Desktop::atomNamed("WM_DELETE_WINDOW");
    if (!protocols_ || !deleteWindow_) return;
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11CloseAsked::~X11CloseAsked() {
    // The application may already be gone when this is destroyed.
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool X11CloseAsked::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event sent with SendEvent, as a window manager's message is: 0xA1 masks
    // to 33, XCB_CLIENT_MESSAGE.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
    if (client->format != 32 || client->type != protocols_ || client->data.data32[0] != deleteWindow_) return false;
    // winId() would create a native window where there is none yet, so handle() is tested first.
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->handle() && xcb_window_t(window->winId()) == client->window) return asked_(window);
    return false;
}

} // namespace morv
