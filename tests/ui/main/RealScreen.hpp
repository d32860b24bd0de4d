#pragma once
// The application's window on a real X server under a window manager (support/window-manager-session starts both):
// the screens and the window as the server and the window manager have them, read with the X utilities, and the
// application with its main window as the program builds it, and what it kept from its last run.
#include "MainWindowFixture.hpp"

#include "app/MORVHEICConverterApp.hpp"
#include "platform/SecurityScopedBookmark.hpp"
#include "platform/UserDefaults.hpp"
#include "roll/DarkroomSupport.hpp"
#include "startup/RawDecoderHooks.hpp"
#include "ui/main/ApplicationParts.hpp"

#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QWindow>

#include <cmath>
#include <optional>
#include <string>

namespace morv::test {

// What a program of the X utilities prints; empty when it fails.
inline QString printed(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(5000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return {};
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

inline QList<int> numbersAfter(const QString& text, const QString& label) {
    const qsizetype at = text.indexOf(label);
    if (at < 0) return {};
    QList<int> numbers;
    const QString line = text.mid(at + label.size()).section(QLatin1Char('\n'), 0, 0);
    for (const QRegularExpressionMatch& m : QRegularExpression(QStringLiteral("-?\\d+")).globalMatch(line)) numbers << m.captured().toInt();
    return numbers;
}

// Whether a program of the X utilities ran and exited 0.
inline bool ran(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.start(program, arguments);
    return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The numbers xprop prints for a property of the root window; none where it isn't set.
inline QList<int> rootProperty(const char* name) {
    return numbersAfter(printed(QStringLiteral("xprop"), {QStringLiteral("-root"), QString::fromLatin1(name)}), QStringLiteral("="));
}

// The root window: what the monitors can show.
inline QRect rootWindow() {
    const QString info = printed(QStringLiteral("xwininfo"), {QStringLiteral("-root")});
    const QList<int> w = numbersAfter(info, QStringLiteral("Width:")), h = numbersAfter(info, QStringLiteral("Height:"));
    return w.isEmpty() || h.isEmpty() ? QRect() : QRect(0, 0, w[0], h[0]);
}

// The monitors as the server has them (RandR), in its pixels.
inline QList<QRect> monitorsOnServer() {
    QList<QRect> monitors;
    static const QRegularExpression monitor(QStringLiteral("(\\d+)/\\d+x(\\d+)/\\d+\\+(\\d+)\\+(\\d+)"));
    for (const QRegularExpressionMatch& m : monitor.globalMatch(printed(QStringLiteral("xrandr"), {QStringLiteral("--listmonitors")})))
        monitors << QRect(m.captured(3).toInt(), m.captured(4).toInt(), m.captured(1).toInt(), m.captured(2).toInt());
    return monitors;
}

// The room a panel the case put on a screen keeps along one of its edges (class Panel), in the server's pixels.
struct KeptRoom {
    int monitor;
    Qt::Edge edge;
    int thickness;
};
inline QList<const KeptRoom*>& panelsKept() {
    static QList<const KeptRoom*> kept;
    return kept;
}

// The screens as the server has them (its RandR monitors), in its pixels, each less what is kept free of windows on
// it: on one monitor, what the window manager says (its work area, where it says one: without panels it may not);
// on several, the room of the case's own panels on each.
inline QList<QRect> freeAreas() {
    QList<QRect> areas = monitorsOnServer();
    if (areas.size() == 1) {
        const QList<int> work = rootProperty("_NET_WORKAREA");
        if (work.size() >= 4) areas[0] &= QRect(work[0], work[1], work[2], work[3]);
        return areas;
    }
    for (const KeptRoom* kept : std::as_const(panelsKept())) {
        if (kept->monitor >= areas.size()) continue;
        QRect& area = areas[kept->monitor];
        switch (kept->edge) {
        case Qt::TopEdge: area.setTop(area.top() + kept->thickness); break;
        case Qt::LeftEdge: area.setLeft(area.left() + kept->thickness); break;
        case Qt::RightEdge: area.setRight(area.right() - kept->thickness); break;
        case Qt::BottomEdge: area.setBottom(area.bottom() - kept->thickness); break;
        }
    }
    return areas;
}

// Whether a window manager runs.
inline bool windowManaged() {
    static const bool managed = printed(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                                    .contains(QStringLiteral("window id"));
    return managed;
}

// The window manager's name (_NET_WM_NAME of its check window); empty without one.
inline QString windowManagerName() {
    const QString check = printed(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
    const QRegularExpressionMatch id = QRegularExpression(QStringLiteral("window id # (0x[0-9a-f]+)")).match(check);
    if (!id.hasMatch()) return {};
    const QString name = printed(QStringLiteral("xprop"), {QStringLiteral("-id"), id.captured(1), QStringLiteral("_NET_WM_NAME")});
    const QRegularExpressionMatch quoted = QRegularExpression(QStringLiteral("\"([^\"]*)\"")).match(name);
    return quoted.hasMatch() ? quoted.captured(1).toLower() : QString();
}

// The window as the server and the window manager have it: its inside where the server shows it, and that widened
// by the frame extents the window manager set on it; nothing before the window manager framed it. Without a window
// manager nothing frames it.
struct OnServer {
    QRect inside, frame;
    bool operator==(const OnServer&) const = default;
};

inline std::optional<OnServer> onServer(const QWidget& window) {
    const QString id = QStringLiteral("0x") + QString::number(window.winId(), 16);
    const QList<int> extents =
        windowManaged()
            ? numbersAfter(printed(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS")}), QStringLiteral("="))
            : QList<int>{0, 0, 0, 0};
    const QString info = printed(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    const QList<int> x = numbersAfter(info, QStringLiteral("Absolute upper-left X:")), y = numbersAfter(info, QStringLiteral("Absolute upper-left Y:")),
                     w = numbersAfter(info, QStringLiteral("Width:")), h = numbersAfter(info, QStringLiteral("Height:"));
    if (extents.size() != 4 || x.isEmpty() || y.isEmpty() || w.isEmpty() || h.isEmpty()) return std::nullopt;
    const QRect inside(x[0], y[0], w[0], h[0]);
    // Left, right, top, bottom.
    return OnServer{inside, inside.adjusted(-extents[0], -extents[2], extents[1], extents[3])};
}

// Whether the server shows the window where and as large as Qt has it: the window manager has done what it was
// asked. A scaled window's points round to the nearest pixel.
inline bool serverAgrees(const QWidget& window, const QRect& inside) {
    const QScreen* screen = window.screen();
    const qreal scale = window.devicePixelRatio();
    const QRect points = window.geometry();
    const QPointF origin = QPointF(screen->geometry().topLeft()) + QPointF(points.topLeft() - screen->geometry().topLeft()) * scale;
    const auto near = [](qreal a, int b) { return std::abs(a - b) <= 1; };
    return near(origin.x(), inside.x()) && near(origin.y(), inside.y()) && near(points.width() * scale, inside.width()) &&
           near(points.height() * scale, inside.height());
}

// The window's frame once the window manager has framed it, has done what it was asked, and nothing changes it
// over a few turns of the event loop.
inline std::optional<QRect> settledFrame(QWidget& window) {
    std::optional<OnServer> last;
    int still = 0;
    const bool settled = waitUntil(
        [&] {
            QTest::qWait(40);
            const std::optional<OnServer> now =
                window.windowHandle() && window.windowHandle()->isExposed() ? onServer(window) : std::nullopt;
            still = now && serverAgrees(window, now->inside) && now == last ? still + 1 : 0;
            last = now;
            return still == 3;
        },
        10000);
    if (!settled) return std::nullopt;
    return last->frame;
}

inline std::string describe(const QRect& r) {
    return std::to_string(r.width()) + "×" + std::to_string(r.height()) + " at " + std::to_string(r.x()) + "," + std::to_string(r.y()) +
           " (rows " + std::to_string(r.top()) + "…" + std::to_string(r.bottom()) + ")";
}

// The screens and display scale the case runs on; else why not.
inline std::optional<std::string> unlike(const QList<QSize>& screens, double scale) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return "needs an X server (support/window-manager-session)";
    QList<QSize> sizes;
    for (const QRect& area : freeAreas()) sizes << area.size();
    if (sizes != screens) return "needs other screens (support/window-manager-session)";
    if (QGuiApplication::screens().size() != screens.size()) return "Qt sees another number of screens than the server has";
    if (!qFuzzyCompare(QGuiApplication::primaryScreen()->devicePixelRatio(), scale)) return "needs another display scale (QT_SCALE_FACTOR)";
    return std::nullopt;
}

// What the application finds at its start, kept from its last run: its mode, the folder it watched, its window's
// size and place. Forgotten again when it goes.
struct Kept {
    // Watched at the last quit and gone since (its drive unplugged): the window opens with the watch warning.
    static QString goneFolder() { return QDir::home().filePath(QStringLiteral("Tethered scans (unplugged)")); }

    Kept(const char* mode, bool folderGone, const QRect& saved = {}) {
        reset();
        UserDefaults::standard().setString("app_mode", QString::fromLatin1(mode));
        if (folderGone) {
            QDir().mkpath(goneFolder());
            UserDefaults::standard().setData(QStringLiteral("watchFolderBookmark"), *SecurityScopedBookmark::create(goneFolder()));
            QDir(goneFolder()).removeRecursively();
        }
        if (saved.isValid()) {
            QWidget earlier;
            earlier.setGeometry(saved);
            UserDefaults::standard().setData(QString::fromLatin1(MORVHEICConverterApp::kGeometryKey), earlier.saveGeometry());
        }
    }
    ~Kept() { reset(); }
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;
    static void reset() {
        for (const char* key : {"app_mode", "watchFolderBookmark", "watchFolderMode", MORVHEICConverterApp::kGeometryKey})
            UserDefaults::standard().remove(QString::fromLatin1(key));
        QFile::remove(darkroomSupportDirectory() + QStringLiteral("/session.json"));
    }
};

// The window's height when it first painted anything: what the person saw first; and when the server first showed
// it (mapped, framed by the window manager), before anything in the application saw it shown.
struct FirstPaint : QObject {
    QPointer<QWidget> window;
    std::optional<int> height;
    std::optional<int> mappedHeight;
    explicit FirstPaint(QWidget* w) : window(w) { qApp->installEventFilter(this); }
    ~FirstPaint() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!height && event->type() == QEvent::Paint && watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == window)
            height = window->height();
        if (!mappedHeight && event->type() == QEvent::Expose && window && watched == window->windowHandle() && window->windowHandle()->isExposed())
            mappedHeight = window->height();
        return false;
    }
};

// A desktop's panel along an edge of a screen: a dock window that lies along that edge and keeps `thickness` pixels of
// the screen free of windows, as the window manager reads it from the server (_NET_WM_STRUT_PARTIAL, counted from
// the edge of the root window that holds every screen). It may come after the application, grow and go while the
// application runs.
class Panel {
public:
    Panel(Qt::Edge edge, int thickness, int monitor = 0) : kept_{monitor, edge, 0} {
        bar_.setAttribute(Qt::WA_X11NetWmWindowTypeDock);
        bar_.setWindowFlag(Qt::FramelessWindowHint);
        bar_.setGeometry(0, 0, 8, 8);
        bar_.show();
        panelsKept().append(&kept_);
        setThickness(thickness);
    }
    ~Panel() { panelsKept().removeAll(&kept_); }
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    int thickness() const { return kept_.thickness; }

    // How the window manager's one work area goes with a new thickness on several screens: it changes; it stays as
    // it was (nothing tells when the window manager took it: the panel's property is set); the window manager is
    // held still and takes it later.
    enum class WorkArea { changes, stays, windowManagerHeld };

    // Whether the window manager took the panel's new thickness, and Qt sees the screens' free area it leaves.
    bool setThickness(int thickness, WorkArea workArea = WorkArea::changes) {
        const QRect root = rootWindow();
        const QRect monitor = monitorsOnServer().value(kept_.monitor);
        const QScreen* screen = QGuiApplication::screens().value(kept_.monitor);
        if (!root.isValid() || !monitor.isValid() || !screen) return false;
        // Left, right, top, bottom; then where along each edge the panel lies.
        QList<int> strut(12, 0);
        QRect band;
        switch (kept_.edge) {
        case Qt::LeftEdge:
            strut[0] = thickness ? monitor.left() - root.left() + thickness : 0, strut[4] = monitor.top(), strut[5] = monitor.bottom();
            band = QRect(monitor.left(), monitor.top(), thickness, monitor.height());
            break;
        case Qt::RightEdge:
            strut[1] = thickness ? root.right() - monitor.right() + thickness : 0, strut[6] = monitor.top(), strut[7] = monitor.bottom();
            band = QRect(monitor.right() + 1 - thickness, monitor.top(), thickness, monitor.height());
            break;
        case Qt::TopEdge:
            strut[2] = thickness ? monitor.top() - root.top() + thickness : 0, strut[8] = monitor.left(), strut[9] = monitor.right();
            band = QRect(monitor.left(), monitor.top(), monitor.width(), thickness);
            break;
        case Qt::BottomEdge:
            strut[3] = thickness ? root.bottom() - monitor.bottom() + thickness : 0, strut[10] = monitor.left(), strut[11] = monitor.right();
            band = QRect(monitor.left(), monitor.bottom() + 1 - thickness, monitor.width(), thickness);
            break;
        }
        // The bar lies in the room it keeps, in Qt's points.
        if (thickness) {
            const double scale = screen->devicePixelRatio();
            const QPoint origin = screen->geometry().topLeft();
            bar_.setGeometry(QRect(origin + (band.topLeft() - monitor.topLeft()) / scale, band.size() / scale));
        }
        QStringList values;
        for (int v : strut) values << QString::number(v);
        const QList<int> workBefore = rootProperty("_NET_WORKAREA");
        const bool same = thickness == kept_.thickness;
        kept_.thickness = thickness;
        const QString id = QStringLiteral("0x") + QString::number(bar_.winId(), 16);
        if (!ran(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("-f"), QStringLiteral("_NET_WM_STRUT_PARTIAL"),
                                          QStringLiteral("32c"), QStringLiteral("-set"), QStringLiteral("_NET_WM_STRUT_PARTIAL"),
                                          values.join(QLatin1Char(','))}))
            return false;
        if (workArea == WorkArea::windowManagerHeld) return true;
        // The window manager took it: on one screen its work area is that screen less the panels; on several it has
        // changed its one work area, whatever it makes of it (where the panel changed).
        const bool taken = waitUntil(
            [&] {
                if (monitorsOnServer().size() > 1) return same || workArea == WorkArea::stays || rootProperty("_NET_WORKAREA") != workBefore;
                QRect expected = monitor;
                for (const KeptRoom* kept : std::as_const(panelsKept())) {
                    if (kept->edge == Qt::TopEdge) expected.setTop(expected.top() + kept->thickness);
                    if (kept->edge == Qt::LeftEdge) expected.setLeft(expected.left() + kept->thickness);
                    if (kept->edge == Qt::RightEdge) expected.setRight(expected.right() - kept->thickness);
                    if (kept->edge == Qt::BottomEdge) expected.setBottom(expected.bottom() - kept->thickness);
                }
                return freeAreas().value(0) == expected;
            },
            5000);
        // Qt has read that work area: each of its screens is free where the work area lies on it.
        return taken && waitUntil([&] {
                   // A window manager may set none while no panel keeps room (icewm).
                   const QList<int> work = rootProperty("_NET_WORKAREA");
                   const QRect area = work.size() >= 4 ? QRect(work[0], work[1], work[2], work[3]) : root;
                   const QList<QRect> monitors = monitorsOnServer();
                   for (qsizetype i = 0; i < monitors.size() && i < QGuiApplication::screens().size(); ++i) {
                       const QScreen* s = QGuiApplication::screens().at(i);
                       const QRect free = monitors[i] & area;
                       const QRect points = s->availableGeometry();
                       const double scale = s->devicePixelRatio();
                       const QPointF at = QPointF(monitors[i].topLeft()) + QPointF(points.topLeft() - s->geometry().topLeft()) * scale;
                       if (std::abs(at.x() - free.left()) >= scale || std::abs(at.y() - free.top()) >= scale ||
                           std::abs(points.width() * scale - free.width()) >= 2 * scale ||
                           std::abs(points.height() * scale - free.height()) >= 2 * scale)
                           return false;
                   }
                   return true;
               }, 5000);
    }

private:
    KeptRoom kept_;
    QWidget bar_;
};

// The pointer and the keyboard as a person uses them, through the server (XTEST, by xdotool).
inline bool xdotool(const QStringList& arguments) { return ran(QStringLiteral("xdotool"), arguments); }

// Drags the window with Alt held, as a person moves a window with any window manager: the left button pressed on
// the window, the pointer moved by `by` (the server's pixels) in `steps` steps, the button let go. The window
// manager moves the window with the pointer; the application sees each step (and the screen the window is on)
// before the next. Gives the window's frame as the last step left it, before the button was let go. The pointer takes
// the window at `at` from its inside's top-left, at its centre where none is given.
inline std::optional<QRect> altDragged(QWidget& window, QPoint by, int steps = 4, std::optional<QPoint> at = {}) {
    const std::optional<OnServer> start = onServer(window);
    if (!start) return std::nullopt;
    const QPoint grip = start->inside.topLeft() + at.value_or(start->inside.center() - start->inside.topLeft());
    const auto to = [](QPoint p) { return QStringList{QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())}; };
    if (!xdotool(to(grip)) || !xdotool({QStringLiteral("keydown"), QStringLiteral("alt")}) || !xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}))
        return std::nullopt;
    // Past the distance a window manager waits for before it takes a press for a drag: openbox starts the move with
    // that motion and follows only the next ones.
    xdotool(to(grip + QPoint(by.x() < 0 ? -10 : 10, 0)));
    std::optional<OnServer> last;
    for (int i = 1; i <= steps; ++i) {
        const QPoint moved = by * i / steps;
        xdotool(to(grip + moved));
        // The window manager has moved the frame with the pointer, and the application has heard where the window
        // is where the window manager tells it during a move (openbox tells it only at the end).
        waitUntil([&] {
            last = onServer(window);
            return last && last->frame.topLeft() == start->frame.topLeft() + moved;
        }, 2000);
        waitUntil([&] { return last && serverAgrees(window, last->inside); }, 250);
    }
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    xdotool({QStringLiteral("keyup"), QStringLiteral("alt")});
    if (!last) return std::nullopt;
    return last->frame;
}

// The application with its main window as the program builds it.
struct ProgramWindow {
    static MORVHEICConverterApp::Parts parts() {
        MORVHEICConverterApp::Parts parts = desktopApplicationParts();
        parts.installRawDecoderHooks = &installRawDecoderHooks;
        return parts;
    }
    MORVHEICConverterApp app{parts()};
    QPointer<QMainWindow> window = app.mainWindow();
    ContentView& view = *static_cast<ContentView*>(window->centralWidget());
    ~ProgramWindow() {
        delete window;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

} // namespace morv::test
