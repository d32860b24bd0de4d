#include "platform/X11CloseAsked.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace morv {
namespace {

unsigned protocolAtom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const unsigned found = reply ? unsigned(reply->atom) : unsigned(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

} // namespace

X11CloseAsked::X11CloseAsked(std::function<bool(QWindow*)> asked, QObject* parent) : QObject(parent), asked_(std::move(asked)) {
    // Qt's own connection to the server; the offscreen platform answers as X's with none.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return;
    protocols_ = protocolAtom(connection, "WM_PROTOCOLS");
    deleteWindow_ = protocolAtom(connection, "WM_DELETE_WINDOW");
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11CloseAsked::~X11CloseAsked() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool X11CloseAsked::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
    if (client->format != 32 || client->type != protocols_ || client->data.data32[0] != deleteWindow_ || !deleteWindow_) return false;
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->handle() && xcb_window_t(window->winId()) == client->window) return asked_(window);
    return false;
}

} // namespace morv
