#pragma once
// What the X server and its window manager hold about a window and the desktop, in the server's pixels, read from
// the server itself: Qt gives them in points, rounded. Each answers nothing where the application doesn't run on
// an X server.
#include <QAbstractNativeEventFilter>
#include <QList>
#include <QMargins>
#include <QObject>
#include <QRect>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace morv::X11Desktop {

// The window's inside: where the server shows it, from the root window's top-left, and its size.
std::optional<QRect> insideOf(WId window);
// The frame the window manager draws around the window (_NET_FRAME_EXTENTS); nothing until it has said.
std::optional<QMargins> frameOf(WId window);
// The frame the window manager will draw around a window it has not framed yet: asked for where it offers that
// (_NET_REQUEST_FRAME_EXTENTS), waiting up to `wait` for its answer.
std::optional<QMargins> askFrameOf(WId window, std::chrono::milliseconds wait);
// The monitors the server shows the root window on (its RandR monitors): where Qt's screens are, in pixels.
std::optional<QList<QRect>> monitors(WId window);

// What the desktop keeps free of windows, as the server holds it: read as it is, made sense of by freeAreas().
struct StrutsAndWorkAreas {
    // The root window: what the monitors can show.
    QRect root;
    // The window manager's free area of the current desktop (_NET_WORKAREA: x, y, width, height); empty without a
    // window manager.
    std::vector<std::uint32_t> workArea;
    // Each monitor's free area, where the window manager publishes them (_GTK_WORKAREAS_D<desktop>).
    std::vector<std::uint32_t> monitorAreas;
    // The room a shown window keeps along the screen's edges (_NET_WM_STRUT_PARTIAL, else _NET_WM_STRUT), and
    // where that window lies.
    struct Strut {
        std::vector<std::uint32_t> values;
        QRect window;
    };
    std::vector<Strut> struts;
};

// Each monitor's free area (the monitors in the server's pixels, as far as the root window reaches): the one the
// window manager publishes for it; the single work area where there is one monitor; else the monitor less the
// struts that lie on it. A strut counts from the root window's edge, or, where its window lies outside what it
// keeps so, from the edge of the monitor its window is on (as icewm keeps its task bar's). Anything that makes no
// sense is left out, and a strut never takes a whole monitor.
QList<QRect> freeAreas(const QList<QRect>& monitors, const StrutsAndWorkAreas& reserved);
// Asks the window manager (or, without one, the server) to put the window's inside at `inside` (pixels from the
// root window's top-left), as Qt asks it: for a place Qt believes the window has already.
void requestPlace(WId window, const QRect& inside);
// Asks the window manager to keep a window of ours that belongs to another (a sheet over its window) off the
// taskbar and the pager (_NET_WM_STATE_SKIP_TASKBAR, _NET_WM_STATE_SKIP_PAGER): some (icewm) list a dialog there
// otherwise. Asked once the window has been shown (its map asked first, the window manager takes the two in that
// order); without a window manager nothing comes of it.
void keepOffTheTaskbar(QWindow& window);
// Where no window manager runs, hands `window` (shown) the keyboard at the server's present time: Qt asks for it at
// the time of the last event it had, which the server turns down where another client gave the keyboard since.
// Under a window manager, its own way of giving the keyboard is left alone.
void takeKeyboardWithoutAWindowManager(QWindow& window);
// The atom of `name` on Qt's connection to the server, asked once; XCB_ATOM_NONE (0) off an X server.
std::uint32_t atomNamed(const char* name);
// Whether a button of the pointer is held down, whoever has it: a window manager that moves or resizes a window
// holds the pointer while the button is down.
bool pointerButtonHeld(WId window);

// What the desktop keeps free of windows, and when that or what the screens show may have changed where Qt may not
// say: the root window's size or the monitors (RandR, with or without a window manager), the window manager's work
// areas or current desktop, a strut set, changed or gone. The windows that may keep room (the window manager's
// clients, the root window's children that frame none, and the clients a few levels down those) are found as the
// clients and the root window's children come and go, reading only those that came (an id gone and made again
// within a burst came); their struts are read once, again where they change (heard only on the windows that have a
// strut or are docks: a dock is a panel that may take some later) and all again when the work areas change. A strut
// whose widths are all zero keeps no room. Windows coming and going tell of a change only where one that keeps room
// came or went. A read asks the server for the root window's properties and where the windows that keep
// room lie.
class StrutsAndScreensWatch : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit StrutsAndScreensWatch(QObject* parent = nullptr);
    ~StrutsAndScreensWatch() override;
    // What the desktop of `window`'s root window keeps free of windows now; nothing where there is no X server.
    std::optional<StrutsAndWorkAreas> reservations(WId window);
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

signals:
    void changed();

private:
    // Follows the clients and the root window's children that came or went since they were last read; whether a
    // window that keeps room came or went.
    bool followWindows();
    // Reads the struts `windows` keep and hears the property changes of those that keep room or are docks; whether
    // what they keep changed.
    bool readStruts(const std::vector<std::uint32_t>& windows);

    std::uint8_t randrEvents_ = 0;
    std::uint32_t clientList_ = 0, workArea_ = 0, currentDesktop_ = 0, strut_ = 0, strutPartial_ = 0, monitorAreas_ = 0, windowType_ = 0,
                  dock_ = 0, wmState_ = 0;
    std::uint32_t root_ = 0;
    // The clients or the root window's children may have come or gone since they were read.
    bool windowsChanged_ = true;
    // The work areas changed: every window's struts are read again.
    bool strutsAgain_ = false;
    // Reads the clients that came or went a moment after the first of them.
    QTimer windowsLater_;
    // The window manager's clients with the root window's child each lies in, and the root window's children with the
    // clients found inside those that frame no listed client, as last read.
    std::map<std::uint32_t, std::uint32_t> clients_;
    std::map<std::uint32_t, std::vector<std::uint32_t>> children_;
    // Each window that may keep room; those whose property changes are heard; those marked as read (told from a
    // window made later under the same id).
    std::set<std::uint32_t> candidates_, followed_, marked_;
    // The struts those windows keep, as last read; those changed since are read again.
    std::map<std::uint32_t, std::vector<std::uint32_t>> struts_;
    std::set<std::uint32_t> changedStruts_;
};

} // namespace morv::X11Desktop
