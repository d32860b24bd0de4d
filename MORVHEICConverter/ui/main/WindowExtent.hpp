#pragma once
// The main window's extent along one axis, its width or its height, against what its content needs and what its
// screen has room for, and where the window lies on the screens. The extents are the content's, without the
// window's other parts (its menu bar) and its frame.
#include <QList>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

namespace morv {

struct WindowExtentNeeds {
    int least = 0;          // below it the content's controls would lie on each other, the banners included
    int wantedWithout = 0;  // the minimum it asks for without the banner's strip and the watch warning
    int banners = 0;        // what the strip and the warning take
    // The user set the extent: the banners take their room from the content as far as it gives it, where they
    // otherwise come on top of its minimum.
    bool setByUser = false;
    std::optional<int> room;  // what the screen's free area leaves it, its frame counted; none before it shows
};

struct WindowExtent {
    int minimum = 0;
    int extent = 0;
    // The extent the window has of its own: what a banner's going or a screen with room gives it back.
    int own = 0;
    // The screen's room holds it below what it would have.
    bool held = false;
    bool operator==(const WindowExtent&) const = default;
};

// The window keeps its own extent, raised to what its content asks for; a banner that needs more grows it only
// while it shows. Never past the room the screen has: there the content gives the rest, down to its least. The
// minimum is the one the content reports to the window's layout too: a layout that holds the window to any other
// grows it past the fit, and that height would stay as if it were the window's own.
WindowExtent fitWindowExtent(const WindowExtentNeeds& needs, int own);
// The window's own extent once its size changed since the last fit (`fitted`, `now` and `minimum` the window's, `extra`
// what its other parts take): the extent it has now, unless it only grew to its minimum. There its layout held it
// to a minimum that rose before the fit could (a banner shown, a taller menu bar): no one chose that extent.
int ownExtentSince(int own, int fitted, int now, int minimum, int extra);

// A screen as the window system has it. Qt gives a window's place and size in points and puts them on the
// server's pixels by rounding: a place from the top-left of the screen it lies on (the same number in points and
// pixels), a size on its own. The frame and the free area come in pixels.
struct ScreenPixels {
    QRect geometry;  // in points from its top-left, as Qt has it
    QRect free;      // in pixels: what the panels leave
    double scale = 1;
    bool operator==(const ScreenPixels&) const = default;
};

// The monitor (as the server has it, in pixels) each of Qt's screens shows: the one that starts where the screen
// does and is as large as it, each monitor for one screen (cloned monitors start at one place), else the one that
// starts there, else the screen's own extent in pixels.
QList<QRect> monitorsOf(const QList<ScreenPixels>& screens, const QList<QRect>& monitors);
// The screen most of the window's frame lies on, both in the server's pixels, each screen by the monitor it shows;
// `current` where it holds as much as any. Screens that show nothing of the desktop (no free area) are passed over;
// none where the frame lies on no other.
std::optional<int> screenMostOn(const QRect& frame, const QList<QRect>& monitors, const QList<ScreenPixels>& screens, int current);
// The fewest pixels a screen has that Qt measures as `points` long.
int screenPixels(int points, double scale);
// The pixel where Qt puts a window placed at `point`: from the screen whose geometry holds it, else from `fallback`.
QPoint pixelOf(QPoint point, const QList<ScreenPixels>& screens, int fallback);
// The point Qt has a window at whose pixel is `pixel`: from the screen that holds the pixel, else from `fallback`.
QPoint pointOf(QPoint pixel, const QList<ScreenPixels>& screens, int fallback);
// The most points whose pixels, as Qt rounds them, fit in `pixels`.
int pointsWithin(int pixels, double scale);
// The room the window's inside has on `screen` with its frame around it, in points: from the first pixel Qt can
// place it at on the free area's top-left to the free area's far edges.
QSize roomOn(const ScreenPixels& screen, const QMargins& frame);
// Where the window's inside goes, in points, so that its frame lies on the screens' free areas. Nowhere when it
// already does (where the server has it: Qt's `at` may be a place the window manager didn't grant), wherever its parts lie: a window that fits where the user put it stays there. Else it moves the
// least that brings in what hangs off every screen (along one axis where that does), and onto its own screen
// when nothing less does; one larger than that screen keeps its top-left corner, and its title bar, on it.
// Along the axes its size is `held` to its own screen's room, its frame lies within that screen's free area: a window
// narrowed to fit a screen is placed on it. `inside` is in pixels, `at` the same place in points.
std::optional<QPoint> broughtIn(const QRect& inside, QPoint at, const QMargins& frame, const QList<ScreenPixels>& screens, int own,
                                Qt::Orientations held = {});

} // namespace morv
