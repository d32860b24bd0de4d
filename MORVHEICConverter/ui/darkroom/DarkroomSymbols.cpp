/*
 * Paints a named symbol in one colour: a fixed table turns the name into icon theme names, the
 * first one the theme has is rendered to a pixmap, and its shape is filled with the colour. A name
 * without a table entry or a theme icon draws nothing.
 */
#include "ui/darkroom/DarkroomSymbols.hpp"

#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QStringList>

namespace morv::DarkroomSymbols {

namespace {
QIcon icon(const QString& name) {
    static const QHash<QString, QStringList> names{
        {"film.stack", {"camera-photo-symbolic", "image-x-generic-symbolic"}},
        {"photo", {"image-x-generic-symbolic"}},
        {"exclamationmark.triangle", {"dialog-warning-symbolic"}},
        {"exclamationmark.triangle.fill", {"dialog-warning-symbolic"}},
        {"checkmark.circle.fill", {"emblem-ok-symbolic", "object-select-symbolic"}},
        {"memorychip", {"media-flash-symbolic", "drive-harddisk-symbolic"}},
        {"minus.magnifyingglass", {"zoom-out-symbolic"}},
        {"plus.magnifyingglass", {"zoom-in-symbolic"}},
        {"square.stack.3d.down.right", {"view-paged-symbolic", "edit-copy-symbolic"}},
    };
    // This changes the theme of the whole application, not only of this lookup; hicolor is just
    // the fallback theme.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    for (const QString& n : names.value(name)) {
        QIcon i = QIcon::fromTheme(n);
        if (!i.isNull()) return i;
    }
    return {};
}
} // namespace

void paint(QPainter& p, const QString& name, const QRectF& box, const QColor& color) {
    const QIcon i = icon(name);
    if (i.isNull()) return;
    const int side = qRound(std::min(box.width(), box.height()));
    if (side <= 0) return;
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    QPixmap pm = i.pixmap(QSize(side, side), dpr);
    {
        QPainter tint(&pm);
        // SourceIn keeps the pixmap's transparency and replaces its colours. The painter's scope
        // ends before the pixmap is drawn.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(pm.rect(), color);
    }
    // Centres a square in the box: 30 by 20 gives a side of 20, starting 5 from the left.
    const QRectF target(box.center().x() - side / 2.0, box.center().y() - side / 2.0, side, side);
    p.drawPixmap(target, pm, QRectF(pm.rect()));
}

} // namespace morv::DarkroomSymbols
