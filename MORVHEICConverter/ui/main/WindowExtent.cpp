/*
 * Works out how large a window may be and where it can stand on screens with different scales.
 * fitWindowExtent settles a size along one axis and roomOn measures the space a screen leaves,
 * while broughtIn tries positions and checks their pixels against the free areas. A screen's
 * origin is the same number in points and pixels and distances from it are scaled, so a conversion
 * first has to find its screen. Rounding is settled by stepping through neighbouring values. The
 * functions keep no state; scales must be above zero, and a screen index used as own or fallback
 * must be valid.
 */
#include "ui/main/WindowExtent.hpp"

#include <QRegion>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <limits>

namespace morv {

// Not set by the user, with 600 wanted, 40 of banners, own 500, least 400 and room 620: own rises
// to 600, asked and wanted are 640, both are cut to 620, and the flag reports the shortage. Set by
// the user, the banners add nothing and the three extents are 600.
WindowExtent fitWindowExtent(const WindowExtentNeeds& needs, int own) {
    // The least extent wins over the room: least 400 in a room of 300 gives 400.
    const auto onScreen = [&](int extent) { return needs.room ? std::max(needs.least, std::min(extent, *needs.room)) : extent; };
    const int asked = needs.setByUser ? std::max(needs.least, needs.wantedWithout) : needs.wantedWithout + needs.banners;
    own = std::max(own, needs.wantedWithout);
    const int wanted = std::max(own, asked);
    return {onScreen(asked), onScreen(wanted), own, needs.room && wanted > *needs.room};
}

// Growth past the fitted extent that lands exactly on the minimum keeps own; other extents replace
// it, less the extra. With own 600, fitted 640, minimum 700 and extra 40, 700 keeps 600 and 720
// gives 680.
int ownExtentSince(int own, int fitted, int now, int minimum, int extra) { return now > fitted && now == minimum ? own : now - extra; }

namespace {

// Along one axis of a screen starting at `origin`: the pixel Qt puts the point `origin + k` at.
int pixelAt(int k, int origin, double scale) { return origin + qRound(k * scale); }

// The point, from `origin`, nearest `near` whose pixel lies in [low, high]; none when no point's does.
std::optional<int> pointReaching(int low, int high, int near, int origin, double scale) {
    if (low > high) return std::nullopt;
    // Division lands only near a bound, so each search starts outside it and walks in by rounded
    // pixels. At scale 1.5 from origin 0, [100, 200] allows points 67 to 133, and a `near` of 250
    // gives 133.
    int first = int(std::floor((low - origin) / scale)) - 1;
    while (pixelAt(first, origin, scale) < low) ++first;
    int last = int(std::ceil((high - origin) / scale)) + 1;
    while (pixelAt(last, origin, scale) > high) --last;
    // Above scale 1 some pixels belong to no point: at scale 2 the range [101, 101] has none.
    if (first > last) return std::nullopt;
    return origin + std::clamp(int(std::lround((near - origin) / scale)), first, last);
}

// The first point, from `origin`, whose pixel is at `low` or after.
int firstPointFrom(int low, int origin, double scale) {
    int k = int(std::floor((low - origin) / scale)) - 1;
    while (pixelAt(k, origin, scale) < low) ++k;
    return origin + k;
}

} // namespace

// The smallest pixel count that rounds to at least this many points: 1707 at scale 1.5 starts at
// 2559, which gives 1706, and ends at 2560.
int screenPixels(int points, double scale) {
    int pixels = std::max(0, int(std::floor((points - 1) * scale)));
    while (qRound(pixels * (1 / scale)) < points) ++pixels;
    return pixels;
}

QList<QRect> monitorsOf(const QList<ScreenPixels>& screens, const QList<QRect>& monitors) {
    const auto pixels = [](const ScreenPixels& s) { return QSize(screenPixels(s.geometry.width(), s.scale), screenPixels(s.geometry.height(), s.scale)); };
    // Qt rounds a monitor's size in points: within a point of it.
    const auto asLarge = [](const ScreenPixels& s, const QRect& m) {
        const auto near = [&](int points, int pixels) { return std::abs(points - pixels / s.scale) <= 1; };
        return near(s.geometry.width(), m.width()) && near(s.geometry.height(), m.height());
    };
    QList<std::optional<QRect>> matched(screens.size());
    QList<bool> taken(monitors.size(), false);
    // Corner and size are matched first, then the corner alone, so that of two monitors sharing a
    // corner each goes to the screen of its size where there is one.
    for (const bool sized : {true, false}) {
        for (qsizetype i = 0; i < screens.size(); ++i) {
            for (qsizetype k = 0; k < monitors.size() && !matched[i]; ++k) {
                if (taken[k] || monitors[k].topLeft() != screens[i].geometry.topLeft() || (sized && !asLarge(screens[i], monitors[k]))) continue;
                matched[i] = monitors[k];
                taken[k] = true;
            }
        }
    }
    QList<QRect> all;
    // One rectangle per screen, in the same order; an unmatched screen gets one worked out from
    // its own size.
    for (qsizetype i = 0; i < screens.size(); ++i) all << matched[i].value_or(QRect(screens[i].geometry.topLeft(), pixels(screens[i])));
    return all;
}

std::optional<int> screenMostOn(const QRect& frame, const QList<QRect>& monitors, const QList<ScreenPixels>& screens, int current) {
    std::optional<int> most;
    qint64 largest = 0;
    for (qsizetype i = 0; i < monitors.size() && i < screens.size(); ++i) {
        if (screens[i].free.isEmpty()) continue;
        const QRect on = frame & monitors[i];
        const qint64 area = on.isEmpty() ? 0 : qint64(on.width()) * on.height();
        // An equal share goes to the current screen, so a frame split evenly does not change
        // screens. Without any overlap the result is none.
        if (area > largest || (area == largest && area > 0 && i == current)) {
            most = int(i);
            largest = area;
        }
    }
    return most;
}

// On a screen at 1920 with scale 1.5, point 2020 becomes pixel 2070: the distance of 100 is
// scaled, the origin is not.
QPoint pixelOf(QPoint point, const QList<ScreenPixels>& screens, int fallback) {
    const auto on = std::find_if(screens.begin(), screens.end(), [&](const ScreenPixels& s) { return s.geometry.contains(point); });
    const ScreenPixels& screen = on != screens.end() ? *on : screens.at(fallback);
    const QPoint origin = screen.geometry.topLeft();
    return {pixelAt(point.x() - origin.x(), origin.x(), screen.scale), pixelAt(point.y() - origin.y(), origin.y(), screen.scale)};
}

QPoint pointOf(QPoint pixel, const QList<ScreenPixels>& screens, int fallback) {
    const auto pixels = [](const ScreenPixels& s) {
        return QRect(s.geometry.topLeft(), QSize(screenPixels(s.geometry.width(), s.scale), screenPixels(s.geometry.height(), s.scale)));
    };
    // Looked up by the extent in pixels, which above scale 1 reaches further than the geometry in
    // points.
    const auto on = std::find_if(screens.begin(), screens.end(), [&](const ScreenPixels& s) { return pixels(s).contains(pixel); });
    const ScreenPixels& screen = on != screens.end() ? *on : screens.at(fallback);
    const QPoint origin = screen.geometry.topLeft();
    return origin + QPoint(qRound((pixel.x() - origin.x()) / screen.scale), qRound((pixel.y() - origin.y()) / screen.scale));
}

// 100 pixels at scale 1.5 hold 66 points, as 67 would round to 101.
int pointsWithin(int pixels, double scale) {
    if (pixels <= 0) return 0;
    int points = int(std::floor(pixels / scale)) + 1;
    while (points > 0 && qRound(points * scale) > pixels) --points;
    return points;
}

QSize roomOn(const ScreenPixels& screen, const QMargins& frame) {
    const QPoint origin = screen.geometry.topLeft();
    const auto room = [&](int low, int end, int from) {
        // A window can begin only where a point lands, and pixels before that are lost. From 28 to
        // an end of 1080 at scale 1.5 it begins at 29, leaving 1051 pixels or 700 points.
        return pointsWithin(end - pixelAt(firstPointFrom(low, from, screen.scale) - from, from, screen.scale), screen.scale);
    };
    // QRect's right and bottom are the last pixels inside, hence the 1 for an exclusive end.
    return {room(screen.free.left() + frame.left(), screen.free.right() + 1 - frame.right(), origin.x()),
            room(screen.free.top() + frame.top(), screen.free.bottom() + 1 - frame.bottom(), origin.y())};
}

// Gives the point to move to, or none when the framed window already fits or there are no screens.
// `inside` and `frame` are in pixels, `at` in points.
std::optional<QPoint> broughtIn(const QRect& inside, QPoint at, const QMargins& frame, const QList<ScreenPixels>& screens, int own,
                                Qt::Orientations held) {
    // The areas are joined, so a frame may span screens; along an axis in `held` it must also stay
    // within its own screen's area.
    QRegion free;
    for (const ScreenPixels& s : screens) free += s.free;
    const QRect ownFree = screens.isEmpty() ? QRect() : screens.at(own).free;
    const auto onScreens = [&](QPoint pixel) {
        const QRect framed = QRect(pixel, inside.size()).marginsAdded(frame);
        if ((held & Qt::Horizontal) && (framed.left() < ownFree.left() || framed.right() > ownFree.right())) return false;
        if ((held & Qt::Vertical) && (framed.top() < ownFree.top() || framed.bottom() > ownFree.bottom())) return false;
        return (QRegion(framed) - free).isEmpty();
    };
    if (screens.isEmpty() || onScreens(inside.topLeft())) return std::nullopt;
    // Kept where the server has it: Qt's idea of the place, where the server agrees.
    const QPoint here = pixelOf(at, screens, own) == inside.topLeft() ? at : pointOf(inside.topLeft(), screens, own);
    std::optional<QPoint> best;
    qint64 bestDistance = std::numeric_limits<qint64>::max();
    for (qsizetype i = 0; i < screens.size(); ++i) {
        const ScreenPixels& s = screens[i];
        const QPoint origin = s.geometry.topLeft();
        // Along each axis: kept where it is, or the nearest place that keeps the frame within this screen.
        const std::optional<int> xs[] = {here.x(), pointReaching(s.free.left() + frame.left(), s.free.right() - frame.right() - inside.width() + 1,
                                                               inside.x(), origin.x(), s.scale)};
        const std::optional<int> ys[] = {here.y(), pointReaching(s.free.top() + frame.top(), s.free.bottom() - frame.bottom() - inside.height() + 1,
                                                               inside.y(), origin.y(), s.scale)};
        for (const std::optional<int>& x : xs) {
            for (const std::optional<int>& y : ys) {
                if (!x || !y) continue;
                // Converted again, because the point may fall on a screen with another scale than
                // the one it was worked out for.
                const QPoint pixel = pixelOf(QPoint(*x, *y), screens, own);
                if (!onScreens(pixel)) continue;
                const QPoint by = pixel - inside.topLeft();
                const qint64 distance = qint64(by.x()) * by.x() + qint64(by.y()) * by.y();
                if (distance < bestDistance || (distance == bestDistance && i == own)) {
                    best = QPoint(*x, *y);
                    bestDistance = distance;
                }
            }
        }
    }
    if (best) return best;
    const ScreenPixels& s = screens.at(own);
    const QPoint origin = s.geometry.topLeft();
    // No place holds the whole frame, so the own screen is used; an axis without a fitting point
    // begins at its first free one.
    const auto kept = [&](int low, int high, int near, int from) { return pointReaching(low, high, near, from, s.scale).value_or(firstPointFrom(low, from, s.scale)); };
    return QPoint(kept(s.free.left() + frame.left(), s.free.right() - frame.right() - inside.width() + 1, inside.x(), origin.x()),
                  kept(s.free.top() + frame.top(), s.free.bottom() - frame.bottom() - inside.height() + 1, inside.y(), origin.y()));
}

} // namespace morv
