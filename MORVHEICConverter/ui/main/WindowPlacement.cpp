#include "ui/main/WindowPlacement.hpp"

#include "platform/X11Desktop.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace morv {
namespace {

// How long the window manager may take to say what frame it will draw: it answers within a round trip or two.
constexpr std::chrono::milliseconds kFrameAnswer{50};

QSize pixelsOf(QSize points, double scale) { return {qRound(points.width() * scale), qRound(points.height() * scale)}; }

} // namespace

WindowPlacement::WindowPlacement(QWidget& window, QObject* parent)
    : QObject(parent), window_(window), desktop_(new X11Desktop::StrutsAndScreensWatch(this)) {
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    connect(&settle_, &QTimer::timeout, this, [this] {
        // A button held that Qt doesn't know of is held for another window, or for the window manager moving this
        // one: it is done once the button is let go.
        if (QGuiApplication::mouseButtons() == Qt::NoButton && X11Desktop::pointerButtonHeld(window_.internalWinId())) {
            settle_.start();
            return;
        }
        emit settled();
    });
    // What Qt doesn't tell of: the root window's size changed (with or without a window manager), the work areas.
    connect(desktop_, &X11Desktop::StrutsAndScreensWatch::changed, this, &WindowPlacement::settleLater);
    window_.installEventFilter(this);
    if (QWindow* handle = window_.windowHandle()) {
        handle->installEventFilter(this);
        connect(handle, &QWindow::screenChanged, this, [this] {
            followScreen();
            settleLater();
        });
    }
    followScreen();
}

void WindowPlacement::followScreen() {
    for (const QMetaObject::Connection& c : std::as_const(screenConnections_)) disconnect(c);
    screenConnections_.clear();
    screen_ = window_.screen();
    if (!screen_) return;
    screenConnections_ << connect(screen_, &QScreen::geometryChanged, this, &WindowPlacement::settleLater)
                       << connect(screen_, &QScreen::availableGeometryChanged, this, &WindowPlacement::settleLater)
                       << connect(screen_, &QScreen::logicalDotsPerInchChanged, this, &WindowPlacement::settleLater)
                       << connect(screen_, &QScreen::physicalDotsPerInchChanged, this, &WindowPlacement::settleLater);
}

void WindowPlacement::settleLater() { settle_.start(); }

void WindowPlacement::askFrame() {
    if (!X11Desktop::frameOf(window_.internalWinId())) X11Desktop::askFrameOf(window_.internalWinId(), kFrameAnswer);
}

QMargins WindowPlacement::frame() const {
    // The frame last seen stands for a window the window manager hasn't said anything about yet.
    static std::optional<QMargins> lastSeen;
    if (const std::optional<QMargins> frame = X11Desktop::frameOf(window_.internalWinId())) {
        lastSeen = frame;
        return *frame;
    }
    if (lastSeen) return *lastSeen;
    const QWindow* handle = window_.windowHandle();
    if (!handle) return {};
    const QMargins points = handle->frameMargins();
    const double scale = handle->devicePixelRatio();
    return {qRound(points.left() * scale), qRound(points.top() * scale), qRound(points.right() * scale), qRound(points.bottom() * scale)};
}

const WindowPlacement::Screens& WindowPlacement::screens() const {
    if (!screensRead_) {
        screensRead_ = readScreens();
        QTimer::singleShot(0, this, [this] { screensRead_.reset(); });
    }
    return *screensRead_;
}

WindowPlacement::Screens WindowPlacement::readScreens() const {
    const WId id = window_.internalWinId();
    QList<ScreenPixels> qts;
    for (const QScreen* screen : QGuiApplication::screens()) qts.append({screen->geometry(), {}, screen->devicePixelRatio()});
    // Qt's screen starts where its monitor does; its size in points is rounded.
    const QList<QRect> monitors = monitorsOf(qts, X11Desktop::monitors(id).value_or(QList<QRect>()));
    const std::optional<X11Desktop::StrutsAndWorkAreas> reserved = desktop_->reservations(id);
    // The window system's free areas, where it says, are exact; Qt's are in points, rounded, and one for all monitors.
    const QList<QRect> free = reserved ? X11Desktop::freeAreas(monitors, *reserved) : QList<QRect>();
    Screens read;
    for (qsizetype i = 0; i < monitors.size(); ++i) {
        const QScreen* screen = QGuiApplication::screens().at(i);
        const ScreenPixels self{screen->geometry(), {}, screen->devicePixelRatio()};
        const QRect available = screen->availableGeometry();
        read.all.append({self.geometry,
                         reserved ? free.at(i) : monitors.at(i) & QRect(pixelOf(available.topLeft(), {self}, 0), pixelsOf(available.size(), self.scale)),
                         self.scale});
    }
    if (read.all.isEmpty()) return read;
    // The screen most of the frame lies on, as the server has it: Qt keeps the one the window was on while the
    // window's centre lies on no screen (dropped low onto a shorter one), and until it hears of the move.
    const int qt = int(QGuiApplication::screens().indexOf(window_.screen()));
    const std::optional<QRect> inside = exposed_ ? X11Desktop::insideOf(id) : std::nullopt;
    if (const std::optional<int> most = inside ? screenMostOn(inside->marginsAdded(frame()), monitors, read.all, qt) : std::nullopt) {
        read.own = *most;
    } else if (qt >= 0 && qt < read.all.size() && !read.all[qt].free.isEmpty()) {
        read.own = qt;
    } else {
        // Its screen shows nothing of the desktop (the root window shrank away from under it): the first that does.
        const auto shown = std::find_if(read.all.begin(), read.all.end(), [](const ScreenPixels& s) { return !s.free.isEmpty(); });
        read.own = shown != read.all.end() ? int(shown - read.all.begin()) : 0;
    }
    return read;
}

QRect WindowPlacement::insidePixels() const {
    // Until it shows, the window manager may hold it in a frame it hasn't placed yet: where Qt asked for it stands.
    if (const std::optional<QRect> inside = exposed_ ? X11Desktop::insideOf(window_.internalWinId()) : std::nullopt) return *inside;
    const QRect points = window_.geometry();
    const Screens& screens = this->screens();
    if (screens.all.isEmpty()) return points;
    return {pixelOf(points.topLeft(), screens.all, screens.own), pixelsOf(points.size(), window_.devicePixelRatio())};
}

QSize WindowPlacement::room() {
    const Screens& screens = this->screens();
    const QMargins frame = this->frame();
    measuredFrame_ = frame;
    if (screens.all.isEmpty()) return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    return roomOn(screens.all[screens.own], frame);
}

void WindowPlacement::place(QSize size, Qt::Orientations held) {
    const Screens screens = this->screens();
    const QList<ScreenPixels>& all = screens.all;
    if (all.isEmpty() || !(exposed_ || window_.testAttribute(Qt::WA_Moved))) {
        if (window_.size() != size) window_.resize(size);
        return;
    }
    const int own = screens.own;
    const QRect inside = insidePixels();
    // Where the window is now, as the server has it: Qt may not have heard yet of a move the window manager made (out
    // from under a panel), and asks for a place with every size.
    const QPoint to = broughtIn(QRect(inside.topLeft(), pixelsOf(size, all[own].scale)), window_.geometry().topLeft(), frame(), all, own, held)
                          .value_or(pointOf(inside.topLeft(), all, own));
    if (to != window_.geometry().topLeft() || size != window_.size()) {
        window_.setGeometry(QRect(to, size));
    } else if (const QPoint pixel = pixelOf(to, all, own); pixel != inside.topLeft()) {
        // Qt holds the place already, one the window manager didn't grant: Qt would ask nothing.
        X11Desktop::requestPlace(window_.internalWinId(), QRect(pixel, inside.size()));
    }
}

bool WindowPlacement::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &window_) {
        // Moved or resized by the window system (a drag, a maximise, its placing), or its state changed.
        const QEvent::Type type = event->type();
        if (((type == QEvent::Move || type == QEvent::Resize) && event->spontaneous()) || type == QEvent::WindowStateChange) settleLater();
    } else if (event->type() == QEvent::Expose && window_.windowHandle() && window_.windowHandle()->isExposed()) {
        // Shown with no frame: a window no window manager placed is brought onto the screens as after their change.
        if (!exposed_ && !X11Desktop::frameOf(window_.internalWinId())) settleLater();
        exposed_ = true;
        if (measuredFrame_ && frame() != *measuredFrame_) emit framed();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace morv

#include "moc_WindowPlacement.cpp"
