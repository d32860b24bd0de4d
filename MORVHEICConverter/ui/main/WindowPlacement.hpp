#pragma once
// The main window on the desktop as the window system has it: the screens' free areas and the window's frame in
// the server's pixels, the room its screen leaves it, where it goes so that its frame lies on the screens, and
// when the window manager has done moving or resizing it. What size the window asks for is its content's.
#include "ui/main/WindowExtent.hpp"

#include <QMargins>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <optional>

class QScreen;

namespace morv {
namespace X11Desktop {
class StrutsAndScreensWatch;
}

class WindowPlacement : public QObject {
    Q_OBJECT
public:
    // Watches `window` (a top-level widget) and its screen from now on.
    explicit WindowPlacement(QWidget& window, QObject* parent = nullptr);

    // Before the window first shows: the frame the window manager will draw around it is asked for, so that the
    // window is mapped at its fitted size; where it doesn't say, the frame last seen is taken.
    void askFrame();
    // The room the window (its inside, menu bar included) has on its screen with its frame, in points.
    QSize room();
    // Gives the window `size` (points) and keeps its frame on the screens; along the axes its size is `held` to its
    // screen's room, on that screen. A window no one has placed yet is left to the window manager to place.
    void place(QSize size, Qt::Orientations held = {});

    // How long the window and its screen stay as they are before the window counts as settled.
    static constexpr int kSettleMs = 50;

signals:
    // The window manager has done moving or resizing the window (nothing changed for a moment and no button of the
    // pointer is held), or its screen's size, free area or scale changed.
    void settled();
    // The window manager framed the window anew (its first frame, or another): it is fitted before it paints.
    void framed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void settleLater();
    void followScreen();
    // The screens and the window's own among them.
    struct Screens {
        QList<ScreenPixels> all;
        int own = 0;
    };
    const Screens& screens() const;
    Screens readScreens() const;
    QMargins frame() const;
    QRect insidePixels() const;

    QWidget& window_;
    X11Desktop::StrutsAndScreensWatch* desktop_;
    // The screens as read for the fit under way (its room and its place), until the event loop turns.
    mutable std::optional<Screens> screensRead_;
    QTimer settle_;
    QPointer<QScreen> screen_;
    QList<QMetaObject::Connection> screenConnections_;
    // The frame the last room was measured with.
    std::optional<QMargins> measuredFrame_;
    bool exposed_ = false;
};

} // namespace morv
