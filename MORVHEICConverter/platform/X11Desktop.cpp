#include "platform/X11Desktop.hpp"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QThread>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace morv::X11Desktop {
namespace {

template <typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
Owned<Reply> owned(Reply* reply) {
    return Owned<Reply>(reply, &std::free);
}

// Qt's own connection to the server: none on another platform.
xcb_connection_t* connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    // An atom stays the server's for the connection's life.
    static std::map<std::string, xcb_atom_t, std::less<>> known;
    if (const auto it = known.find(std::string_view(name)); it != known.end()) return it->second;
    const auto reply = owned(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(qstrlen(name)), name), nullptr));
    if (!reply) return XCB_ATOM_NONE;
    known.emplace(name, reply->atom);
    return reply->atom;
}

xcb_window_t rootOf(xcb_connection_t* c, WId window) {
    const auto reply = owned(xcb_get_geometry_reply(c, xcb_get_geometry(c, xcb_drawable_t(window)), nullptr));
    return reply ? reply->root : xcb_window_t(XCB_WINDOW_NONE);
}

// The 32-bit values of a property of `type`, from the `offset`-th on; nothing when it isn't set.
std::optional<std::vector<std::uint32_t>> values(xcb_connection_t* c, xcb_window_t window, const char* name, xcb_atom_t type,
                                                 std::uint32_t offset, std::uint32_t count) {
    const xcb_atom_t property = atom(c, name);
    if (property == XCB_ATOM_NONE) return std::nullopt;
    const auto reply = owned(xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, offset, count), nullptr));
    if (!reply || reply->type != type || reply->format != 32) return std::nullopt;
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    return std::vector<std::uint32_t>(data, data + xcb_get_property_value_length(reply.get()) / 4);
}

std::optional<QMargins> extentsOf(xcb_connection_t* c, WId window) {
    const auto v = values(c, xcb_window_t(window), "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL, 0, 4);
    if (!v || v->size() != 4) return std::nullopt;
    // Left, right, top, bottom.
    return QMargins(int((*v)[0]), int((*v)[2]), int((*v)[1]), int((*v)[3]));
}

bool offers(xcb_connection_t* c, xcb_window_t root, const char* name) {
    const xcb_atom_t wanted = atom(c, name);
    const auto supported = values(c, root, "_NET_SUPPORTED", XCB_ATOM_ATOM, 0, 1024);
    if (!supported || wanted == XCB_ATOM_NONE) return false;
    for (std::uint32_t a : *supported)
        if (a == wanted) return true;
    return false;
}

} // namespace

std::optional<QRect> insideOf(WId window) {
    xcb_connection_t* c = connection();
    if (!c || !window) return std::nullopt;
    const auto geometry = owned(xcb_get_geometry_reply(c, xcb_get_geometry(c, xcb_drawable_t(window)), nullptr));
    if (!geometry) return std::nullopt;
    const auto at = owned(xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, xcb_window_t(window), geometry->root, 0, 0), nullptr));
    if (!at) return std::nullopt;
    return QRect(at->dst_x, at->dst_y, geometry->width, geometry->height);
}

std::optional<QMargins> frameOf(WId window) {
    xcb_connection_t* c = connection();
    if (!c || !window) return std::nullopt;
    return extentsOf(c, window);
}

std::optional<QMargins> askFrameOf(WId window, std::chrono::milliseconds wait) {
    xcb_connection_t* c = connection();
    if (!c || !window) return std::nullopt;
    const xcb_window_t root = rootOf(c, window);
    if (root == XCB_WINDOW_NONE || !offers(c, root, "_NET_REQUEST_FRAME_EXTENTS")) return std::nullopt;
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = xcb_window_t(window);
    request.type = atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&request));
    xcb_flush(c);
    // The window manager answers by setting the property; a window manager answers within a round trip or two.
    const QDeadlineTimer deadline(wait);
    for (;;) {
        if (const std::optional<QMargins> frame = extentsOf(c, window)) return frame;
        if (deadline.hasExpired()) return std::nullopt;
        QThread::usleep(500);
    }
}

std::optional<QList<QRect>> monitors(WId window) {
    xcb_connection_t* c = connection();
    if (!c || !window) return std::nullopt;
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    const xcb_window_t root = rootOf(c, window);
    if (!randr || !randr->present || root == XCB_WINDOW_NONE) return std::nullopt;
    // Monitors came with RandR 1.5.
    const auto version = owned(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    if (!version || version->major_version < 1 || (version->major_version == 1 && version->minor_version < 5)) return std::nullopt;
    const auto reply = owned(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
    if (!reply) return std::nullopt;
    QList<QRect> all;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it))
        all.append(QRect(it.data->x, it.data->y, it.data->width, it.data->height));
    return all;
}

std::optional<QRect> workArea(WId window) {
    xcb_connection_t* c = connection();
    if (!c || !window) return std::nullopt;
    const xcb_window_t root = rootOf(c, window);
    if (root == XCB_WINDOW_NONE) return std::nullopt;
    const auto desktop = values(c, root, "_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL, 0, 1);
    const std::uint32_t index = desktop && desktop->size() == 1 ? (*desktop)[0] : 0;
    const auto area = values(c, root, "_NET_WORKAREA", XCB_ATOM_CARDINAL, 4 * index, 4);
    if (!area || area->size() != 4) return std::nullopt;
    return QRect(int((*area)[0]), int((*area)[1]), int((*area)[2]), int((*area)[3]));
}

bool pointerButtonHeld(WId window) {
    xcb_connection_t* c = connection();
    if (!c || !window) return false;
    const auto pointer = owned(xcb_query_pointer_reply(c, xcb_query_pointer(c, xcb_window_t(window)), nullptr));
    return pointer && (pointer->mask & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3)) != 0;
}

} // namespace morv::X11Desktop
