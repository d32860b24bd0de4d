#pragma once
// What another client of the X server does to a window of ours: the window manager's close of it (its title bar's
// button, a taskbar's Close), its destruction, the keyboard handed to it, keys typed into it.
#include <xcb/xcb.h>

#include <QProcess>
#include <QScopeGuard>
#include <QStringList>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace morv::test {

// Asks the close of `window` as a taskbar asks it (_NET_CLOSE_WINDOW to the root window), which the window manager
// hands the window as WM_DELETE_WINDOW; with no window manager running, hands the window that message itself, as a
// window manager would. False where no X server answers.
inline bool askTheWindowManagerToClose(std::uint32_t window) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const auto disconnect = qScopeGuard([c] { xcb_disconnect(c); });
    if (xcb_connection_has_error(c)) return false;
    const auto atom = [c](const char* name) -> xcb_atom_t {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    };
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t checkAtom = atom("_NET_SUPPORTING_WM_CHECK");
    xcb_get_property_reply_t* check = xcb_get_property_reply(c, xcb_get_property(c, 0, root, checkAtom, XCB_ATOM_WINDOW, 0, 1), nullptr);
    const bool managed = check && xcb_get_property_value_length(check) == 4;
    std::free(check);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    if (managed) {
        message.type = atom("_NET_CLOSE_WINDOW");
        message.data.data32[0] = XCB_CURRENT_TIME;
        message.data.data32[1] = 2;  // asked by a pager or taskbar: the user's own act
        if (message.type == XCB_ATOM_NONE) return false;
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT, reinterpret_cast<const char*>(&message));
    } else {
        message.type = atom("WM_PROTOCOLS");
        message.data.data32[0] = atom("WM_DELETE_WINDOW");
        message.data.data32[1] = XCB_CURRENT_TIME;
        if (message.type == XCB_ATOM_NONE || message.data.data32[0] == XCB_ATOM_NONE) return false;
        xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    }
    // A round trip: the message is with the server when this returns.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return true;
}

// Destroys `window` as another client does (xdotool windowclose, a tool that kills windows): the window is gone from
// the server without its owner's asking. False where no X server answers or it refused.
inline bool destroyFromOutside(std::uint32_t window) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const auto disconnect = qScopeGuard([c] { xcb_disconnect(c); });
    if (xcb_connection_has_error(c)) return false;
    xcb_generic_error_t* error = xcb_request_check(c, xcb_destroy_window_checked(c, window));
    const bool refused = error != nullptr;
    std::free(error);
    return !refused;
}

// Hands the keyboard to `window` as another client does (a pager, a tool, a window manager that gives focus as the
// pointer moves): XSetInputFocus at the server's current time. False where no X server answers.
inline bool giveTheKeyboardTo(std::uint32_t window) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const auto disconnect = qScopeGuard([c] { xcb_disconnect(c); });
    if (xcb_connection_has_error(c)) return false;
    xcb_generic_error_t* error = xcb_request_check(c, xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME));
    const bool refused = error != nullptr;
    std::free(error);
    return !refused;
}

// The window that has the keyboard, as the server has it; 0 where none or no X server answers.
inline std::uint32_t windowWithTheKeyboard() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const auto disconnect = qScopeGuard([c] { xcb_disconnect(c); });
    if (xcb_connection_has_error(c)) return 0;
    xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    const std::uint32_t focus = reply ? reply->focus : 0;
    std::free(reply);
    return focus;
}

// Types `keys` ("ctrl+q", as xdotool names them) as the keyboard does: XTEST presses and releases them on the server,
// which sends them to the window holding the keyboard (a popup grabs it) or having it. The program takes them from its
// queue on a later turn of its event loop, each key on its own. False where xdotool didn't run or failed.
inline bool typeThroughTheServer(const QString& keys) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
    return xdotool.waitForFinished(5000) && xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

} // namespace morv::test
