#include "platform/X11Desktop.hpp"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QThread>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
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

// The reply to a request about a window that may have gone meanwhile: its error is taken here rather than left for
// Qt to print.
template <typename Reply, typename Cookie>
Owned<Reply> answer(xcb_connection_t* c, Cookie cookie, Reply* (*get)(xcb_connection_t*, Cookie, xcb_generic_error_t**)) {
    xcb_generic_error_t* error = nullptr;
    Reply* reply = get(c, cookie, &error);
    std::free(error);
    return owned(reply);
}

// What this connection selects on a window it has read, to tell it from another window made later under its id (the
// server forgets a window's selections with it): a selection that brings no event of itself, as no motion is asked.
constexpr std::uint32_t kMark = XCB_EVENT_MASK_POINTER_MOTION_HINT;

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

// The 32-bit values of a property of `type` in a reply; nothing when it isn't set so.
std::optional<std::vector<std::uint32_t>> valuesIn(const xcb_get_property_reply_t* reply, xcb_atom_t type) {
    if (!reply || reply->type != type || reply->format != 32) return std::nullopt;
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    return std::vector<std::uint32_t>(data, data + xcb_get_property_value_length(reply) / 4);
}

xcb_get_property_cookie_t ask(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint32_t offset,
                              std::uint32_t count) {
    return xcb_get_property(c, 0, window, property, type, offset, count);
}

std::optional<std::vector<std::uint32_t>> valuesOf(xcb_connection_t* c, xcb_get_property_cookie_t cookie, xcb_atom_t type) {
    return valuesIn(answer(c, cookie, &xcb_get_property_reply).get(), type);
}

// The 32-bit values of a property of `type`, from the `offset`-th on; nothing when it isn't set.
std::optional<std::vector<std::uint32_t>> values(xcb_connection_t* c, xcb_window_t window, const char* name, xcb_atom_t type,
                                                 std::uint32_t offset, std::uint32_t count) {
    const xcb_atom_t property = atom(c, name);
    if (property == XCB_ATOM_NONE) return std::nullopt;
    return valuesOf(c, ask(c, window, property, type, offset, count), type);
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

namespace {

enum Side { left, right, top, bottom };

// X's coordinates are 16-bit.
constexpr std::uint32_t kFarthest = 32767;

std::optional<QRect> rectAt(const std::uint32_t* v) {
    if (v[0] > kFarthest || v[1] > kFarthest || v[2] == 0 || v[3] == 0 || v[2] > kFarthest || v[3] > kFarthest) return std::nullopt;
    return QRect(int(v[0]), int(v[1]), int(v[2]), int(v[3]));
}

// The areas the window manager publishes: one on each monitor, each on one.
std::optional<QList<QRect>> publishedAreas(const QList<QRect>& shown, const std::vector<std::uint32_t>& v) {
    if (v.empty() || v.size() % 4 != 0) return std::nullopt;
    QList<std::optional<QRect>> areas(shown.size());
    for (std::size_t k = 0; k < v.size(); k += 4) {
        const std::optional<QRect> area = rectAt(&v[k]);
        if (!area) return std::nullopt;
        const auto on = std::find_if(shown.begin(), shown.end(), [&](const QRect& m) { return m.contains(*area); });
        if (on == shown.end() || areas[on - shown.begin()]) return std::nullopt;
        areas[on - shown.begin()] = area;
    }
    QList<QRect> all;
    for (const std::optional<QRect>& area : areas) {
        if (!area) return std::nullopt;
        all << *area;
    }
    return all;
}

// The band `thickness` in from one edge of `of`, over [from, to] along it.
QRect band(Side side, int thickness, int from, int to, const QRect& of) {
    switch (side) {
    case left: return QRect(QPoint(of.left(), from), QPoint(of.left() + thickness - 1, to));
    case right: return QRect(QPoint(of.right() - thickness + 1, from), QPoint(of.right(), to));
    case top: return QRect(QPoint(from, of.top()), QPoint(to, of.top() + thickness - 1));
    case bottom: break;
    }
    return QRect(QPoint(from, of.bottom() - thickness + 1), QPoint(to, of.bottom()));
}

// `free` less `kept` along the side it is kept on, where it lies on `monitor`.
void takeOff(QRect& free, const QRect& monitor, Side side, const QRect& kept) {
    if (!kept.intersects(monitor)) return;
    QRect rest = free;
    switch (side) {
    case left: rest.setLeft(std::max(free.left(), kept.right() + 1)); break;
    case right: rest.setRight(std::min(free.right(), kept.left() - 1)); break;
    case top: rest.setTop(std::max(free.top(), kept.bottom() + 1)); break;
    case bottom: rest.setBottom(std::min(free.bottom(), kept.top() - 1)); break;
    }
    if (!rest.isEmpty()) free = rest;
}

} // namespace

QList<QRect> freeAreas(const QList<QRect>& monitors, const StrutsAndWorkAreas& reserved) {
    QList<QRect> shown;
    for (const QRect& m : monitors) shown << (reserved.root.isValid() ? m & reserved.root : m);
    if (const std::optional<QList<QRect>> published = publishedAreas(shown, reserved.monitorAreas)) return *published;
    const std::optional<QRect> work = reserved.workArea.size() == 4 ? rectAt(reserved.workArea.data()) : std::nullopt;
    // A monitor that shows the whole root window is free where the window manager's work area is; one of several,
    // or one that shows part of the root window, where the struts on it leave it.
    if (shown.size() == 1 && (!reserved.root.isValid() || shown[0] == reserved.root)) {
        if (work && shown[0].intersects(*work)) return {shown[0] & *work};
        return shown;
    }
    // Without a window manager no one keeps room for the struts.
    QList<QRect> free = shown;
    if (!work || !reserved.root.isValid()) return free;
    const QRect& root = reserved.root;
    for (const StrutsAndWorkAreas::Strut& strut : reserved.struts) {
        const std::vector<std::uint32_t>& v = strut.values;
        if (v.size() != 12 && v.size() != 4) continue;
        for (const Side side : {left, right, top, bottom}) {
            const bool across = side == left || side == right;
            const int extent = across ? root.width() : root.height();
            const int along = across ? root.height() : root.width();
            if (v[side] == 0 || v[side] >= std::uint32_t(extent)) continue;
            // _NET_WM_STRUT keeps the whole edge.
            const std::uint32_t from = v.size() == 12 ? v[4 + 2 * side] : 0, to = v.size() == 12 ? v[5 + 2 * side] : std::uint32_t(along - 1);
            if (from > to || from >= std::uint32_t(along)) continue;
            int first = int(from), last = int(std::min(to, std::uint32_t(along - 1)));
            const int thickness = int(v[side]);
            // A strut that doesn't say where along the edge keeps the monitors its window lies on (icewm's task bar
            // on one of them), where its window lies on any.
            if (v.size() == 4 && strut.window.isValid()) {
                int low = along, high = -1;
                for (const QRect& m : shown) {
                    if (!m.intersects(strut.window)) continue;
                    low = std::min(low, across ? m.top() : m.left());
                    high = std::max(high, across ? m.bottom() : m.right());
                }
                if (low <= high) first = std::max(first, low), last = std::min(last, high);
            }
            QRect kept = band(side, thickness, first, last, root);
            if (strut.window.isValid() && !kept.intersects(strut.window)) {
                const auto on = std::find_if(shown.begin(), shown.end(), [&](const QRect& m) { return m.contains(strut.window.center()); });
                if (on == shown.end()) continue;
                const int low = std::max(first, across ? on->top() : on->left()), high = std::min(last, across ? on->bottom() : on->right());
                if (low > high || thickness >= (across ? on->width() : on->height())) continue;
                kept = band(side, thickness, low, high, *on);
            }
            for (qsizetype i = 0; i < shown.size(); ++i) takeOff(free[i], shown[i], side, kept);
        }
    }
    return free;
}

void requestPlace(WId window, const QRect& inside) {
    xcb_connection_t* c = connection();
    if (!c || !window || inside.isEmpty()) return;
    const std::uint32_t values[] = {std::uint32_t(std::int32_t(inside.x())), std::uint32_t(std::int32_t(inside.y())), std::uint32_t(inside.width()),
                                    std::uint32_t(inside.height())};
    xcb_configure_window(c, xcb_window_t(window),
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    xcb_flush(c);
}

void keepOffTheTaskbar(QWindow& window) {
    xcb_connection_t* c = connection();
    if (!c || !window.handle()) return;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window.winId());
    event.type = atom(c, "_NET_WM_STATE");
    event.data.data32[0] = 1; // add
    event.data.data32[1] = atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    event.data.data32[2] = atom(c, "_NET_WM_STATE_SKIP_PAGER");
    event.data.data32[3] = 1; // from an application
    if (event.type == XCB_ATOM_NONE || event.data.data32[1] == XCB_ATOM_NONE || event.data.data32[2] == XCB_ATOM_NONE) return;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT, reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

void takeKeyboardWithoutAWindowManager(QWindow& window) {
    xcb_connection_t* c = connection();
    if (!c || !window.handle() || !window.isVisible()) return;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
    const auto managed = owned(xcb_get_property_reply(c, xcb_get_property(c, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (check == XCB_ATOM_NONE || (managed && xcb_get_property_value_length(managed.get()) == 4)) return;
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, xcb_window_t(window.winId()), XCB_CURRENT_TIME);
    xcb_flush(c);
}

std::uint32_t atomNamed(const char* name) {
    xcb_connection_t* c = connection();
    return c ? atom(c, name) : std::uint32_t(XCB_ATOM_NONE);
}

bool pointerButtonHeld(WId window) {
    xcb_connection_t* c = connection();
    if (!c || !window) return false;
    const auto pointer = owned(xcb_query_pointer_reply(c, xcb_query_pointer(c, xcb_window_t(window)), nullptr));
    return pointer && (pointer->mask & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3)) != 0;
}

StrutsAndScreensWatch::StrutsAndScreensWatch(QObject* parent) : QObject(parent) {
    windowsLater_.setSingleShot(true);
    // Clients come and go in bursts (a program opening its windows, a session closing): once a burst has had a
    // moment, those of the moment are read together, and tell of a change only where one that keeps room came or went.
    windowsLater_.setInterval(50);
    connect(&windowsLater_, &QTimer::timeout, this, [this] {
        if (windowsChanged_ && followWindows()) emit changed();
    });
    xcb_connection_t* c = connection();
    if (!c) return;
    if (const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id); randr && randr->present)
        randrEvents_ = randr->first_event;
    clientList_ = atom(c, "_NET_CLIENT_LIST");
    workArea_ = atom(c, "_NET_WORKAREA");
    currentDesktop_ = atom(c, "_NET_CURRENT_DESKTOP");
    strut_ = atom(c, "_NET_WM_STRUT");
    strutPartial_ = atom(c, "_NET_WM_STRUT_PARTIAL");
    windowType_ = atom(c, "_NET_WM_WINDOW_TYPE");
    dock_ = atom(c, "_NET_WM_WINDOW_TYPE_DOCK");
    wmState_ = atom(c, "WM_STATE");
    if (const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data) root_ = screen->root;
    // Qt hears the root window's property changes itself. Its children's coming and going is not asked for: with
    // that every frame's move and resize would come here too.
    qGuiApp->installNativeEventFilter(this);
}

StrutsAndScreensWatch::~StrutsAndScreensWatch() {
    if (qGuiApp) qGuiApp->removeNativeEventFilter(this);
}

bool StrutsAndScreensWatch::followWindows() {
    xcb_connection_t* c = connection();
    windowsChanged_ = false;
    if (!c || root_ == XCB_WINDOW_NONE) return false;
    const auto clientsCookie = ask(c, root_, clientList_, XCB_ATOM_WINDOW, 0, 1 << 16);
    const auto treeCookie = xcb_query_tree(c, root_);
    const std::vector<std::uint32_t> listed = valuesOf(c, clientsCookie, XCB_ATOM_WINDOW).value_or(std::vector<std::uint32_t>());
    std::set<xcb_window_t> children;
    if (const auto tree = answer(c, treeCookie, &xcb_query_tree_reply)) {
        const xcb_window_t* all = xcb_query_tree_children(tree.get());
        children.insert(all, all + xcb_query_tree_children_length(tree.get()));
    }
    constexpr std::size_t kMostWindows = 8192;
    if (listed.size() > kMostWindows || children.size() > kMostWindows) return false;

    // The clients the window manager lists: up from each that came to the root window's child that holds it.
    std::map<xcb_window_t, xcb_window_t> clients;
    constexpr int kDepth = 4;
    std::map<xcb_window_t, xcb_window_t> climbing;  // client → the window reached so far
    for (const xcb_window_t w : listed) {
        if (const auto known = clients_.find(w); known != clients_.end() && children.count(known->second)) clients.insert(*known);
        else climbing[w] = w;
    }
    for (int depth = 0; depth < kDepth && !climbing.empty(); ++depth) {
        std::vector<std::pair<xcb_window_t, xcb_query_tree_cookie_t>> asked;
        for (const auto& [client, at] : climbing) asked.emplace_back(client, xcb_query_tree(c, at));
        for (const auto& [client, cookie] : asked) {
            const auto tree = answer(c, cookie, &xcb_query_tree_reply);
            if (!tree) {
                climbing.erase(client);
            } else if (tree->parent == root_ || tree->parent == XCB_WINDOW_NONE) {
                clients[client] = climbing[client];
                climbing.erase(client);
            } else {
                climbing[client] = tree->parent;
            }
        }
    }
    // A client that another frame holds now, or that the window manager doesn't frame, may be another window made
    // under a gone one's id; a framed client in the frame it had is the one it was (a frame goes with its client).
    std::set<xcb_window_t> mayBeAnother;
    for (const auto& [client, top] : clients) {
        const auto was = clients_.find(client);
        if (top == client || (was != clients_.end() && was->second != top)) mayBeAnother.insert(client);
    }
    clients_ = std::move(clients);
    std::set<xcb_window_t> holding;
    for (const auto& [client, top] : clients_) holding.insert(top);

    // The root window's children that came: each may keep room itself, and one that holds no listed client (a
    // window manager's own panel) holds its client a few levels down, the first window with WM_STATE.
    std::map<xcb_window_t, std::vector<xcb_window_t>> kept;
    std::vector<std::pair<xcb_window_t, xcb_window_t>> level;  // window, its root child
    for (const xcb_window_t w : children) {
        if (const auto known = children_.find(w); known != children_.end()) {
            kept.insert(*known);
        } else {
            kept[w];
            if (!holding.count(w)) level.emplace_back(w, w);
        }
    }
    for (int depth = 0; depth < 3 && !level.empty() && level.size() < kMostWindows; ++depth) {
        struct Asked {
            xcb_window_t window, top;
            xcb_get_property_cookie_t state;
            xcb_query_tree_cookie_t tree;
        };
        std::vector<Asked> asked;
        for (const auto& [w, top] : level) asked.push_back({w, top, ask(c, w, wmState_, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), xcb_query_tree(c, w)});
        level.clear();
        for (const Asked& a : asked) {
            const auto client = answer(c, a.state, &xcb_get_property_reply);
            const auto tree = answer(c, a.tree, &xcb_query_tree_reply);
            if (client && client->type != XCB_ATOM_NONE) {
                if (a.window != a.top) kept[a.top].push_back(a.window);
                continue;
            }
            if (!tree || depth == 2) continue;
            const xcb_window_t* inside = xcb_query_tree_children(tree.get());
            for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) level.emplace_back(inside[i], a.top);
        }
    }
    children_ = std::move(kept);

    // Each window that may keep room: the clients, and the root window's children that frame none with the clients
    // inside them. Those that came are read; those gone keep nothing.
    std::set<xcb_window_t> candidates;
    for (const auto& [client, top] : clients_) candidates.insert(client);
    for (const auto& [child, inside] : children_) {
        if (holding.count(child)) continue;
        candidates.insert(child);
        candidates.insert(inside.begin(), inside.end());
    }
    // An id read before may name a window made since under it, the one it named gone within the burst: that one
    // came, though its id didn't. Its mark tells.
    std::vector<std::pair<xcb_window_t, xcb_get_window_attributes_cookie_t>> marks;
    for (const xcb_window_t w : mayBeAnother)
        if (candidates.count(w) && candidates_.count(w) && marked_.count(w)) marks.emplace_back(w, xcb_get_window_attributes(c, w));
    for (const auto& [w, cookie] : marks) {
        const auto attributes = answer(c, cookie, &xcb_get_window_attributes_reply);
        if (attributes && (attributes->your_event_mask & kMark)) continue;
        candidates_.erase(w);
        followed_.erase(w);
        marked_.erase(w);
    }
    bool keepersChanged = false;
    std::vector<xcb_window_t> came;
    for (const xcb_window_t w : candidates)
        if (!candidates_.count(w)) came.push_back(w);
    for (const xcb_window_t w : candidates_) {
        if (candidates.count(w)) continue;
        keepersChanged = struts_.erase(w) > 0 || keepersChanged;
        followed_.erase(w);
        marked_.erase(w);
        changedStruts_.erase(w);
    }
    candidates_ = std::move(candidates);
    return readStruts(came) || keepersChanged;
}

bool StrutsAndScreensWatch::readStruts(const std::vector<xcb_window_t>& windows) {
    xcb_connection_t* c = connection();
    struct Asked {
        xcb_window_t window;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_property_cookie_t partial, strut, type;
    };
    std::vector<Asked> asked;
    asked.reserve(windows.size());
    for (const xcb_window_t w : windows)
        asked.push_back({w, xcb_get_window_attributes(c, w), ask(c, w, strutPartial_, XCB_ATOM_CARDINAL, 0, 16), ask(c, w, strut_, XCB_ATOM_CARDINAL, 0, 16),
                         ask(c, w, windowType_, XCB_ATOM_ATOM, 0, 32)});
    bool changed = false;
    for (const Asked& a : asked) {
        const auto attributes = answer(c, a.attributes, &xcb_get_window_attributes_reply);
        auto partial = valuesOf(c, a.partial, XCB_ATOM_CARDINAL);
        auto strut = valuesOf(c, a.strut, XCB_ATOM_CARDINAL);
        const auto type = valuesOf(c, a.type, XCB_ATOM_ATOM);
        const auto before = struts_.find(a.window);
        const bool hasStrut = attributes && (partial || strut);
        std::vector<std::uint32_t> keeps = !hasStrut ? std::vector<std::uint32_t>() : partial ? std::move(*partial) : std::move(*strut);
        // A strut whose widths along the four edges are all zero keeps no room.
        if (std::any_of(keeps.begin(), keeps.begin() + std::min<std::ptrdiff_t>(4, std::ssize(keeps)), [](std::uint32_t v) { return v > 0; })) {
            changed = changed || before == struts_.end() || before->second != keeps;
            struts_[a.window] = std::move(keeps);
        } else if (before != struts_.end()) {
            struts_.erase(before);
            changed = true;
        }
        if (!attributes) {
            // Gone: found again with the next change of the clients, where it came back.
            followed_.erase(a.window);
            marked_.erase(a.window);
            continue;
        }
        const bool dock = type && std::find(type->begin(), type->end(), dock_) != type->end();
        // A window with a strut, even one keeping nothing yet, or a dock may keep room later: its changes are heard.
        const bool follow = followed_.count(a.window) || dock || hasStrut;
        // Another client's mask on the window is its own; Qt's on ours is kept, and left unmarked.
        const std::uint32_t ours = attributes->your_event_mask;
        std::uint32_t mask = ours | (follow ? XCB_EVENT_MASK_PROPERTY_CHANGE : 0);
        if ((ours & ~std::uint32_t(kMark | XCB_EVENT_MASK_PROPERTY_CHANGE)) == 0) {
            mask |= kMark;
            marked_.insert(a.window);
        }
        if (mask != ours) xcb_change_window_attributes(c, a.window, XCB_CW_EVENT_MASK, &mask);
        if (follow) followed_.insert(a.window);
    }
    return changed;
}

std::optional<StrutsAndWorkAreas> StrutsAndScreensWatch::reservations(WId window) {
    xcb_connection_t* c = connection();
    if (!c || !window || root_ == XCB_WINDOW_NONE || rootOf(c, window) != root_) return std::nullopt;
    if (windowsChanged_) followWindows();
    if (strutsAgain_) changedStruts_.insert(candidates_.begin(), candidates_.end());
    strutsAgain_ = false;
    // The struts changed since they were read.
    if (!changedStruts_.empty()) readStruts(std::vector<xcb_window_t>(changedStruts_.begin(), changedStruts_.end()));
    changedStruts_.clear();

    const auto rootGeometry = xcb_get_geometry(c, root_);
    const auto desktopCookie = ask(c, root_, currentDesktop_, XCB_ATOM_CARDINAL, 0, 1);
    const auto areasCookie = ask(c, root_, workArea_, XCB_ATOM_CARDINAL, 0, 4 * 1024);
    struct Where {
        xcb_window_t window;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t size;
        xcb_translate_coordinates_cookie_t at;
    };
    std::vector<Where> where;
    for (const auto& [w, v] : struts_)
        where.push_back({w, xcb_get_window_attributes(c, w), xcb_get_geometry(c, w), xcb_translate_coordinates(c, w, root_, 0, 0)});

    StrutsAndWorkAreas reserved;
    if (const auto geometry = answer(c, rootGeometry, &xcb_get_geometry_reply)) reserved.root = QRect(0, 0, geometry->width, geometry->height);
    const auto desktop = valuesOf(c, desktopCookie, XCB_ATOM_CARDINAL);
    const std::uint32_t index = desktop && desktop->size() == 1 ? (*desktop)[0] : 0;
    if (const auto areas = valuesOf(c, areasCookie, XCB_ATOM_CARDINAL); areas && index < areas->size() / 4)
        reserved.workArea.assign(areas->begin() + 4 * index, areas->begin() + 4 * index + 4);
    if (index < 1024) {
        const std::string name = "_GTK_WORKAREAS_D" + std::to_string(index);
        monitorAreas_ = atom(c, name.c_str());
        reserved.monitorAreas = values(c, root_, name.c_str(), XCB_ATOM_CARDINAL, 0, 4 * 64).value_or(std::vector<std::uint32_t>());
    }
    for (const Where& w : where) {
        const auto attributes = answer(c, w.attributes, &xcb_get_window_attributes_reply);
        const auto size = answer(c, w.size, &xcb_get_geometry_reply);
        const auto at = answer(c, w.at, &xcb_translate_coordinates_reply);
        // A window not shown keeps nothing.
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
        reserved.struts.push_back({struts_.at(w.window), size && at ? QRect(at->dst_x, at->dst_y, size->width, size->height) : QRect()});
    }
    return reserved;
}

bool StrutsAndScreensWatch::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const std::uint8_t kind = event->response_type & 0x7f;
    switch (kind) {
    case XCB_PROPERTY_NOTIFY: {
        const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (change->window == root_) {
            if (change->atom == clientList_) {
                // Windows came or went: read once the burst has had a moment, a change only where one keeps room.
                windowsChanged_ = true;
                if (!windowsLater_.isActive()) windowsLater_.start();
            } else if (change->atom == workArea_ || change->atom == monitorAreas_) {
                // What the window manager keeps free changed: a panel of its own may have come or gone, or a strut
                // may have been set where no change of it is heard.
                windowsChanged_ = strutsAgain_ = true;
                children_.clear();
                emit changed();
            } else if (change->atom == currentDesktop_) {
                emit changed();
            }
        } else if ((change->atom == strut_ || change->atom == strutPartial_) && followed_.count(change->window)) {
            changedStruts_.insert(change->window);
            emit changed();
        }
        break;
    }
    case XCB_DESTROY_NOTIFY:
    case XCB_UNMAP_NOTIFY:
    case XCB_MAP_NOTIFY: {
        // A window that keeps room shown, hidden or gone (heard where something else asked for its structure's events).
        const auto* e = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        if (struts_.count(e->window)) emit changed();
        break;
    }
    default:
        if (randrEvents_ && (kind == randrEvents_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY || kind == randrEvents_ + XCB_RANDR_NOTIFY)) emit changed();
    }
    return false;
}

} // namespace morv::X11Desktop

#include "moc_X11Desktop.cpp"
