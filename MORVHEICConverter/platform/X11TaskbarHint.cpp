/*
 * Asks the window manager, by an EWMH client message sent to the root window, to add the
 * skip-taskbar and skip-pager states to a window, looking the atoms up by name on Qt's own
 * connection at each call.
 */
#include "platform/X11TaskbarHint.hpp"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace morv {
namespace {

xcb_atom_t internedAtom(xcb_connection_t* c, const char* name) {
    // The 0 lets the server create a name it doesn't know yet, so XCB_ATOM_NONE comes back only
    // when no reply does. Each call waits for the server's answer.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

} // namespace

void keepOffTheTaskbar(QWindow& window) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    // winId() would create a platform window where there is none, so such a window is left before
    // it is called.
    if (!c || !window.handle()) return;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window.winId());
    event.type = internedAtom(c, "_NET_WM_STATE");
    event.data.data32[0] = 1;  // add
    event.data.data32[1] = internedAtom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    event.data.data32[2] = internedAtom(c, "_NET_WM_STATE_SKIP_PAGER");
    event.data.data32[3] = 1;  // from an application
    if (event.type == XCB_ATOM_NONE || event.data.data32[1] == XCB_ATOM_NONE || event.data.data32[2] == XCB_ATOM_NONE) return;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT, reinterpret_cast<const char*>(&event));
    // xcb buffers requests; without this the message could wait for some later one.
    xcb_flush(c);
}

} // namespace morv
