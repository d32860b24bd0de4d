/*
 * Draws the app's own controls: buttons, chips, segmented control, symbols, cards, spinner and
 * shortened labels, along with a few helpers for plain Qt widgets. Setters and input events change
 * fields and call update(), and paintEvent builds the picture from those fields; setters that
 * affect the size also call updateGeometry(). Symbols go through one path, which tries a
 * hand-drawn shape first and then a tinted icon from the desktop theme. Where text may not fit,
 * the full text is kept and the shortened form is worked out for the width at hand. Size hints and
 * painting repeat the same paddings, so a change to one needs the other.
 */
#include "app/Controls.hpp"

#include "app/PopupPlacement.hpp"
#include "app/Theme.hpp"
#include "platform/LanguageManager.hpp"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardPaths>
#include <QTimerEvent>
#include <QVariantAnimation>

#include <cmath>

namespace morv {
namespace {

// The pen straddles the path it follows. Callers that outline a whole widget inset the rectangle
// by 0.5 first, or the outer half of the line would be cut off.
QPen hairPen(const QColor& c) {
    QPen p(c, 1.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    p.setMiterLimit(10);
    return p;
}

// The width follows the text while the height follows the font alone, so an empty title still
// gives a button of normal height.
QSize paddedText(const QFont& font, const QString& text, int padX, int padY) {
    const QFontMetrics fm(font);
    return {fm.horizontalAdvance(text) + 2 * padX, fm.height() + 2 * padY};
}

// Draws an icon at `size`, recoloured to `color` where it is opaque, centred in `box`.
void paintTintedIcon(QPainter& p, const QIcon& icon, const QRectF& box, QSize size, qreal dpr, const QColor& color) {
    // The icon may return a pixmap smaller than asked for, so the position further down is worked
    // out from the real size.
    QPixmap pm = icon.pixmap(size, dpr);
    QPainter tint(&pm);
    // SourceIn keeps each pixel's alpha and takes only the colour from the fill, so the icon's
    // soft edges survive the tint.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(pm.rect(), color);
    // The painter on the pixmap must be closed before the pixmap is drawn with another one.
    tint.end();
    // Device pixels divided by the ratio give logical units: 32 pixels at a ratio of 2 take up 16.
    const QSizeF s = QSizeF(pm.size()) / pm.devicePixelRatioF();
    p.drawPixmap(QRectF(box.center().x() - s.width() / 2, box.center().y() - s.height() / 2, s.width(), s.height()), pm,
                 QRectF(pm.rect()));
}

} // namespace

QPainterPath roundedCornerShape(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

MorvButtonBase::MorvButtonBase(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    // The signals drive the animation instead of mouse events, so presses made by keyboard or by
    // click() animate too.
    connect(this, &QAbstractButton::pressed, this, [this] { animatePress(true); });
    connect(this, &QAbstractButton::released, this, [this] { animatePress(false); });
}

// Makes this the button that Return triggers. It watches its window's key events through an event
// filter, so it need not have the focus.
void MorvButtonBase::setDefault(bool on) {
    default_ = on;
    // The window may change until the button is shown; showing installs the filter again.
    if (on) window()->installEventFilter(this);
    else window()->removeEventFilter(this);
}

void MorvButtonBase::showEvent(QShowEvent* event) {
    QAbstractButton::showEvent(event);
    // Installing the same filter twice on one object does no harm: Qt drops the earlier entry, so
    // a key press still arrives once.
    if (default_) window()->installEventFilter(this);
}

bool MorvButtonBase::eventFilter(QObject* watched, QEvent* event) {
    // The window is compared because a filter put on an earlier window may still be there after
    // the button has moved to another one.
    if (default_ && watched == window() && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The keypad's Enter carries the keypad modifier, so that one is let through. Return with
        // Ctrl, Shift or Alt is not taken.
        const bool enter = (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                           !(key->modifiers() & ~Qt::KeypadModifier);
        // A line edit passes Return on to its parents after handling it, so without this test
        // finishing a text entry would also click the button. With no focused widget the cast
        // gives null and the click goes ahead.
        if (enter && isVisible() && isEnabled() && !qobject_cast<QLineEdit*>(window()->focusWidget())) {
            click();
            // The event is used up here, so the window itself does not handle the same key again.
            return true;
        }
    }
    return QAbstractButton::eventFilter(watched, event);
}

void MorvButtonBase::animatePress(bool down) {
    // Built at the first press and then reused, so that valueChanged is connected once. The button
    // is its parent and deletes it.
    if (!animation_) {
        animation_ = new QVariantAnimation(this);
        animation_->setEasingCurve(QEasingCurve::OutQuad);
        connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            pressProgress_ = v.toDouble();
            update();
        });
    }
    // The run in progress is stopped before its duration and end points are changed.
    animation_->stop();
    animation_->setDuration(pressAnimationMs_);
    // Beginning at the present value keeps the movement smooth when press and release follow
    // quickly: let go at 0.4, it returns from 0.4 and not from 1.
    animation_->setStartValue(pressProgress_);
    // Only an enabled button moves towards 1; a release, or a disabled button, leads back to 0.
    animation_->setEndValue(down && isEnabled() ? 1.0 : 0.0);
    animation_->start();
}

// Call-to-action: 13 pt semibold, padding 14/6, radius 9, amber gradient, 1-pt highlight, soft shadow;
// moves 1 pt down and dims to 0.92 while pressed.
MorvCtaButton::MorvCtaButton(const QString& text, QWidget* parent) : MorvButtonBase(parent) {
    setText(text);
    setFont(Theme::systemFont(13, Theme::Weight::semibold));
}

// Adds the margins that paintEvent leaves free for the shadow: 6 + 6 across and 4 + 6 down.
// Without them the title would lose that much padding.
QSize MorvCtaButton::sizeHint() const { return paddedText(font(), text(), 14, 6) + QSize(12, 10); }

void MorvCtaButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    // The stored progress may still be above 0 when the button is disabled during a press, so it
    // is ignored then.
    const double press = enabled ? pressProgress() : 0.0;
    // Room for the shadow around the button body.
    QRectF body = QRectF(rect()).adjusted(6, 4, -6, -6);
    // Shadow and body move together because both are built from this rectangle. Fully pressed, the
    // shadow reaches 1 + 2 + 3 = 6 below the resting body, which uses up the bottom margin.
    body.translate(0, press * 1.0);
    p.setOpacity(1.0 - 0.08 * press);

    const QPainterPath shape = roundedCornerShape(body, 9);
    if (enabled) {
        // Shadow: radius 6, 2 down, a few translucent rings approximate the blur.
        QColor shadow = QColor::fromRgb(120, 82, 36);
        // Goes from the widest ring to the narrowest, and the overlapping layers add up. Ring 6 is
        // 3 wider on each side with about 0.014 alpha, ring 1 is 0.5 wider with 0.085, so the edge
        // fades outwards.
        for (int i = 6; i >= 1; --i) {
            shadow.setAlphaF(float(0.34 * 0.25 * (7 - i) / 6.0));
            p.fillPath(roundedCornerShape(body.translated(0, 2).adjusted(-i * 0.5, -i * 0.5, i * 0.5, i * 0.5), 9 + i * 0.5), shadow);
        }
        p.fillPath(shape, Theme::ctaGradient(body));
        p.strokePath(shape, hairPen(Theme::withOpacity(QColor::fromRgb(90, 62, 16), 0.55)));
        // The highlight goes on last, as the gradient or the outline would otherwise cover it.
        p.fillRect(QRectF(body.left() + 3, body.top(), body.width() - 6, 1), Theme::withOpacity(Qt::white, 0.45));
    } else {
        p.fillPath(shape, Theme::border());
        p.strokePath(shape, hairPen(Theme::withOpacity(Theme::textPrimary(), 0.18)));
    }
    p.setPen(enabled ? Theme::ctaInk() : Theme::withOpacity(Theme::textPrimary(), 0.75));
    p.setFont(font());
    p.drawText(body, Qt::AlignCenter, text());
}

// Glass chip: 12.5 pt, padding 13/6, radius 10, outline only; a faint fill while pressed.
MorvGlassChip::MorvGlassChip(const QString& text, QWidget* parent) : MorvButtonBase(parent) {
    setText(text);
    setFont(Theme::systemFont(12.5));
}

// At this width the title has room to spare: paintEvent elides at the width less 26 plus 1, which
// is the text's advance plus 3.
QSize MorvGlassChip::sizeHint() const { return paddedText(font(), text(), 13, 6) + QSize(2, 2); }

// Fills and outlines the glass shape and returns the text colour that belongs to the same state,
// so a caller cannot pair an enabled body with disabled text. restFill is the white opacity at
// rest, and a press adds up to 0.08: a rest fill of 0.05 would reach 0.13. Disabled, there is no
// fill at all. The painter's pen is left for the caller to set.
QColor MorvButtonBase::paintGlassBody(QPainter& p, const QRectF& body, double radius, double restFill) const {
    const bool enabled = isEnabled();
    const QPainterPath shape = roundedCornerShape(body, radius);
    p.fillPath(shape, Theme::withOpacity(Qt::white, enabled ? restFill + 0.08 * pressProgress() : 0.0));
    p.strokePath(shape, hairPen(enabled ? Theme::border() : Theme::charcoalColor()));
    return enabled ? Theme::textPrimary() : Theme::textTertiary();
}

void MorvGlassChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(paintGlassBody(p, body));
    p.setFont(font());
    // Narrower than its title (where a subclass lets it shrink), the title loses its end.
    p.drawText(body, Qt::AlignCenter, QFontMetrics(font()).elidedText(text(), Qt::ElideRight, width() - 2 * 13 + 1));
}

MorvIconToggle::MorvIconToggle(const QIcon& icon, const QString& glyph, QWidget* parent) : QAbstractButton(parent), glyph_(glyph) {
    setIcon(icon);
    setCheckable(true);
    // The size is fixed, so neither the icon nor the length of the glyph changes the layout.
    setFixedSize(32, 28);
    setFont(Theme::systemFont(13));
    setCursor(Qt::PointingHandCursor);
}

void MorvIconToggle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    const bool enabled = isEnabled();
    const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = roundedCornerShape(body, 9);
    if (on)
        p.fillPath(shape, Theme::withOpacity(Theme::accent(), 0.10));
    else
        p.fillPath(shape, Theme::withOpacity(Qt::white, isDown() ? 0.08 : 0.0));
    p.strokePath(shape, hairPen(on ? Theme::accent() : Theme::hairline()));
    // Being disabled outranks being checked for the foreground, while the fill and outline above
    // still tell that the toggle is on.
    const QColor fg = !enabled ? Theme::border() : on ? Theme::accent() : Theme::textSecondary();
    if (!icon().isNull()) {
        paintTintedIcon(p, icon(), body, QSize(16, 16), devicePixelRatioF(), fg);
    } else {
        p.setPen(fg);
        p.setFont(font());
        // The glyph wins over the button's text, which is used only when no glyph was given.
        p.drawText(body, Qt::AlignCenter, glyph_.isEmpty() ? text() : glyph_);
    }
}

MorvSegmented::MorvSegmented(QWidget* parent) : QWidget(parent) {
    setFont(Theme::systemFont(12));
    setCursor(Qt::PointingHandCursor);
}

void MorvSegmented::setOptions(const QList<Option>& options) {
    options_ = options;
    // The size hint depends on the labels, so the layout has to ask for it again.
    updateGeometry();
    update();
}

// Changes the value silently. Only a mouse press emits selectionChanged, so a handler can write
// the value back without a loop.
void MorvSegmented::setSelection(const QVariant& value) {
    selection_ = value;
    update();
}

// Returns the first match when values repeat, and -1 when there is none; painting then marks no
// segment.
int MorvSegmented::selectedIndex() const {
    for (int i = 0; i < options_.size(); ++i)
        if (options_[i].value == selection_) return i;
    return -1;
}

QSize MorvSegmented::sizeHint() const {
    const QFontMetricsF fm(font());
    double w = 4;
    for (const auto& o : options_) w += fm.horizontalAdvance(o.label) + 2 * kTextPadding;
    // Rounded up, since a fraction lost here could leave the segments a hair short and elide a
    // label. The 4 in the sum is the inset of 2 on either side in segmentPlaces.
    return {int(std::ceil(w)), QFontMetrics(font()).height() + 12};
}

// Works out each segment's rectangle, the rectangle of its text and the text as shown. Painting
// and mouse hits both call it, so what is clicked is what was drawn. The list has one entry per
// option in the same order, and is empty without options.
QList<MorvSegmented::SegmentPlace> MorvSegmented::segmentPlaces() const {
    QList<SegmentPlace> places;
    if (options_.isEmpty()) return places;
    const QFontMetricsF fm(font());
    const QRectF inner = QRectF(rect()).adjusted(2, 2, -2, -2);
    const qsizetype n = options_.size();
    QList<double> advance;
    double widest = 0, needed = 0, texts = 0;
    for (const auto& o : options_) {
        advance.append(fm.horizontalAdvance(o.label));
        // Three figures decide the layout: the widest padded label, the sum of the padded labels,
        // and the sum of the bare texts.
        widest = std::max(widest, advance.back() + 2 * kTextPadding);
        needed += advance.back() + 2 * kTextPadding;
        texts += advance.back();
    }
    const double room = inner.width();
    // What remains for text after every segment has its two paddings; it can be negative in a very
    // narrow widget.
    const double textRoom = room - 2.0 * kTextPadding * double(n);
    double x = inner.left();
    for (qsizetype i = 0; i < n; ++i) {
        // Equal segments where the widest label fits each; else each as its label needs plus an equal share of
        // what is left; squeezed below that, the labels share what the paddings leave, in proportion.
        double w = room / double(n);
        // Either formula adds up to the full room. With 12 left over and three options, each gets
        // its need plus 4. Squeezed to a text room of 60, advances of 30 and 90 get 15 and 45 plus
        // padding. When not even the paddings fit, the equal split stays.
        if (room < n * widest && room >= needed) w = advance[i] + 2 * kTextPadding + (room - needed) / double(n);
        else if (room < needed && textRoom > 0 && texts > 0) w = 2 * kTextPadding + textRoom * advance[i] / texts;
        const QRectF segment(x, inner.top(), w, inner.height());
        x += w;
        const QRectF padded = segment.adjusted(kTextPadding, 0, -kTextPadding, 0);
        // A hair of slack: the room left for a text that just fits is its own width, give or take rounding.
        const QString shown = fm.elidedText(options_[i].label, Qt::ElideRight, std::max(0.0, padded.width() + 0.01));
        // Capped at the padded width, because an elided text can measure slightly wider than the
        // space it was given.
        const double textWidth = std::min(fm.horizontalAdvance(shown), std::max(0.0, padded.width()));
        places.append({segment, QRectF(segment.center().x() - textWidth / 2, padded.top(), textWidth, padded.height()), shown});
    }
    return places;
}

// A look without a fill means that the control's surface shows through; only the selected segment
// has one.
MorvSegmented::SegmentLook MorvSegmented::segmentLook(bool enabled, bool selected) {
    if (enabled) return selected ? SegmentLook{Theme::highlight(), Theme::onHighlight()} : SegmentLook{std::nullopt, Theme::textSecondary()};
    if (!selected) return {std::nullopt, Theme::textTertiary()};
    // The highlight at 40 % over the surface, opaque, under light text.
    const QColor& h = Theme::highlight();
    const QColor& s = Theme::surface();
    // Mixes one colour channel: 200 over 100 gives 0.4 * 200 + 0.6 * 100 = 140.
    const auto mix = [](int over, int under) { return qRound(0.4 * over + 0.6 * under); };
    return {QColor(mix(h.red(), s.red()), mix(h.green(), s.green()), mix(h.blue(), s.blue())), Theme::textSecondary()};
}

void MorvSegmented::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.fillPath(roundedCornerShape(outer, 8), Theme::surface());
    p.strokePath(roundedCornerShape(outer, 8), hairPen(Theme::hairline()));
    const int selected = selectedIndex();
    p.setFont(font());
    // Worked out once per paint, since it measures every label.
    const QList<SegmentPlace> places = segmentPlaces();
    for (int i = 0; i < places.size(); ++i) {
        const SegmentLook look = segmentLook(isEnabled(), i == selected);
        if (look.fill) p.fillPath(roundedCornerShape(places[i].segment, 6), *look.fill);
        p.setPen(look.text);
        p.drawText(places[i].text, Qt::AlignCenter, places[i].shown);
    }
}

void MorvSegmented::mousePressEvent(QMouseEvent* e) {
    const QList<SegmentPlace> places = segmentPlaces();
    for (int i = 0; i < places.size(); ++i) {
        // Neighbouring segments share an edge, and a point exactly on it goes to the left one
        // because the loop stops at the first hit.
        if (places[i].segment.contains(e->position())) {
            selection_ = options_[i].value;
            update();
            // The new value is already stored, so handlers can read selection(). The signal also
            // comes when the chosen segment was selected before.
            emit selectionChanged(selection_);
            return;
        }
    }
}

// Takes a widget out of view and out of its parent at once, but deletes it only when control is
// back in the event loop. So it can be called from a signal of that very widget. Null is ignored.
void discardLater(QWidget* widget) {
    if (!widget) return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

namespace Symbols {
namespace {

// The window's symbol names and the icon-theme names that draw them, best match first.
const QHash<QString, QStringList>& themeNames() {
    // Built at the first call and kept, so callers may hold the reference.
    static const QHash<QString, QStringList> map{
        {"eye", {"view-reveal-symbolic"}},
        {"eye.fill", {"view-reveal-symbolic"}},
        {"textformat", {"insert-text-symbolic", "format-text-plaintext-symbolic"}},
        {"textformat.alt", {"insert-text-symbolic", "format-text-plaintext-symbolic"}},
        {"trash", {"user-trash-symbolic"}},
        {"arrow.down.doc.fill", {"document-save-symbolic"}},
        {"lightbulb.fill", {"dialog-information-symbolic"}},
        {"info.circle", {"help-about-symbolic", "dialog-information-symbolic"}},
        {"chevron.up", {"pan-up-symbolic"}},
        {"chevron.down", {"pan-down-symbolic"}},
        {"chevron.left", {"pan-start-symbolic", "go-previous-symbolic"}},
        {"chevron.right", {"pan-end-symbolic", "go-next-symbolic"}},
        {"rotate.left", {"object-rotate-left-symbolic"}},
        {"rotate.right", {"object-rotate-right-symbolic"}},
        {"arrow.left.and.right.righttriangle.left.righttriangle.right", {"object-flip-horizontal-symbolic"}},
        {"arrow.up.and.down.righttriangle.up.righttriangle.down", {"object-flip-vertical-symbolic"}},
        {"arrow.uturn.backward", {"edit-undo-symbolic"}},
        {"arrow.uturn.forward", {"edit-redo-symbolic"}},
        {"rectangle.stack", {"view-paged-symbolic", "view-continuous-symbolic"}},
        {"arrow.up.left.and.arrow.down.right", {"view-fullscreen-symbolic"}},
        {"doc.text", {"text-x-generic-symbolic"}},
        {"eyedropper", {"color-select-symbolic"}},
        {"arrow.left.and.right", {"object-flip-horizontal-symbolic", "zoom-fit-best-symbolic"}},
        {"dial.low", {"emblem-system-symbolic", "preferences-system-symbolic"}},
        {"folder", {"folder-symbolic"}},
        {"folder.fill", {"folder-symbolic"}},
        {"folder.badge.plus", {"folder-new-symbolic"}},
        {"arrow.down.circle", {"folder-download-symbolic"}},
        {"arrow.down.circle.fill", {"folder-download-symbolic"}},
        {"arrow.up.forward.app", {"send-to-symbolic", "go-jump-symbolic"}},
        {"arrow.up.forward.app.fill", {"send-to-symbolic", "go-jump-symbolic"}},
        {"tray", {"emblem-documents-symbolic", "folder-symbolic"}},
        {"stop.fill", {"media-playback-stop-symbolic"}},
        {"bolt.fill", {"thunderbolt-symbolic", "media-flash-symbolic"}},
        {"xmark", {"window-close-symbolic"}},
        {"exclamationmark.triangle.fill", {"dialog-warning-symbolic"}},
        {"photo", {"image-x-generic-symbolic"}},
        {"film.stack", {"camera-photo-symbolic", "image-x-generic-symbolic"}},
        {"exclamationmark.triangle", {"dialog-warning-symbolic"}},
        {"checkmark.circle.fill", {"emblem-ok-symbolic", "object-select-symbolic"}},
        {"memorychip", {"media-flash-symbolic", "drive-harddisk-symbolic"}},
        {"eyedropper.halffull", {"color-select-symbolic", "applications-graphics-symbolic"}},
        {"bandage", {"edit-clear-symbolic"}},
        {"pause.circle", {"media-playback-pause-symbolic"}},
        {"minus.magnifyingglass", {"zoom-out-symbolic"}},
        {"plus.magnifyingglass", {"zoom-in-symbolic"}},
        {"square.stack.3d.down.right", {"view-paged-symbolic", "edit-copy-symbolic"}},
    };
    return map;
}

QIcon themeIcon(const QString& name) {
    // Runs once, at the first symbol looked up through the theme, so a theme name set later by
    // other code is not replaced.
    static const bool themed = [] {
        // hicolor is the bare fallback theme and cannot be counted on to hold the symbolic icons,
        // so it is treated like no theme.
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) QIcon::setThemeName(QStringLiteral("Adwaita"));
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        // Platforms without a desktop theme (offscreen, bare X servers) search only Qt's resources: add the
        // system's icon folders so the installed theme is found everywhere.
        QStringList paths = QIcon::themeSearchPaths();
        for (const QString& dir : QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                                            QStandardPaths::LocateDirectory))
            if (!paths.contains(dir)) paths << dir;
        QIcon::setThemeSearchPaths(paths);
        return true;
    }();
    Q_UNUSED(themed);
    // The names are tried in order and the first the theme has is used. An unknown symbol gives an
    // empty list and so a null icon, for which paint draws nothing.
    for (const QString& n : themeNames().value(name)) {
        const QIcon icon = QIcon::fromTheme(n);
        if (!icon.isNull()) return icon;
    }
    return {};
}

// The three list-state marks are plain shapes; they are drawn directly so they match in every theme.
bool paintShape(QPainter& p, const QString& name, const QRectF& box, const QColor& color) {
    // The shapes live in the largest square centred in the box, and their coordinates are
    // fractions of its side d, so they scale to any size. An unmatched name returns false with
    // nothing drawn, which tells paint to try the theme.
    const double d = std::min(box.width(), box.height());
    const QRectF c(box.center().x() - d / 2, box.center().y() - d / 2, d, d);
    if (name == QLatin1String("circle")) {
        // The line grows with the symbol but stays at least 1 thick: 2 at a size of 24, 1 at a
        // size of 8.
        p.setPen(QPen(color, std::max(1.0, d / 12)));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c.adjusted(d / 12, d / 12, -d / 12, -d / 12));
        return true;
    }
    // A prefix test, so the plain and the filled form share one figure; the suffix tells them
    // apart below.
    if (name.startsWith(QLatin1String("person.crop.circle"))) {
        // A head and shoulders cut by a ring; the filled form is a disc with the figure cut out.
        const double w = std::max(1.0, d / 14);
        const QRectF ring = c.adjusted(w / 2, w / 2, -w / 2, -w / 2);
        QPainterPath figure;
        figure.addEllipse(QRectF(c.center().x() - d * 0.17, c.top() + d * 0.2, d * 0.34, d * 0.34));
        QPainterPath shoulders;
        // This ellipse runs down to 1.2 d, past the bottom of the square; intersecting it with the
        // disc trims the shoulders to the curve of the ring.
        shoulders.addEllipse(QRectF(c.center().x() - d * 0.33, c.top() + d * 0.6, d * 0.66, d * 0.6));
        QPainterPath disc;
        disc.addEllipse(ring);
        figure = figure.united(shoulders.intersected(disc));
        if (name.endsWith(QLatin1String(".fill"))) {
            // The figure is a real hole, so the background shows through and no second colour is
            // needed.
            p.fillPath(disc.subtracted(figure), color);
            return true;
        }
        p.fillPath(figure, color);
        p.setPen(QPen(color, w));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(ring);
        return true;
    }
    if (name == QLatin1String("questionmark.circle")) {
        // A ring around a question mark: a hook, a short stem and a dot.
        const double w = std::max(1.0, d / 12);
        p.setPen(QPen(color, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c.adjusted(w / 2, w / 2, -w / 2, -w / 2));
        QPainterPath hook;
        hook.moveTo(c.left() + d * 0.36, c.top() + d * 0.38);
        // The first curve rises from the left and goes over the top to the right; the second comes
        // back to the middle and ends as the short stem.
        hook.cubicTo(c.left() + d * 0.36, c.top() + d * 0.2, c.left() + d * 0.66, c.top() + d * 0.2, c.left() + d * 0.64, c.top() + d * 0.38);
        hook.cubicTo(c.left() + d * 0.62, c.top() + d * 0.5, c.left() + d * 0.5, c.top() + d * 0.5, c.left() + d * 0.5, c.top() + d * 0.62);
        p.drawPath(hook);
        // The dot is filled without an outline, as the wide pen would make it larger than its
        // radius of 0.8 w.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(c.left() + d * 0.5, c.top() + d * 0.76), w * 0.8, w * 0.8);
        return true;
    }
    if (name == QLatin1String("slider.horizontal.3")) {
        // Three tracks, each with its knob at another place.
        const double w = std::max(1.0, d / 12);
        p.setPen(QPen(color, w, Qt::SolidLine, Qt::RoundCap));
        const double knobs[3] = {0.65, 0.3, 0.55};
        for (int i = 0; i < 3; ++i) {
            // Puts the tracks at 0.2, 0.5 and 0.8 of the height.
            const double y = c.top() + d * (0.2 + 0.3 * i);
            p.drawLine(QPointF(c.left() + d * 0.08, y), QPointF(c.right() - d * 0.08, y));
            p.setBrush(color);
            p.drawEllipse(QPointF(c.left() + d * knobs[i], y), d * 0.09, d * 0.09);
        }
        return true;
    }
    if (name == QLatin1String("checkmark.circle.fill") || name == QLatin1String("xmark.circle.fill")) {
        QPainterPath disc;
        disc.addEllipse(c.adjusted(d / 16, d / 16, -d / 16, -d / 16));
        QPainterPath mark;
        if (name.startsWith(QLatin1String("checkmark"))) {
            mark.moveTo(c.left() + d * 0.29, c.top() + d * 0.52);
            mark.lineTo(c.left() + d * 0.44, c.top() + d * 0.67);
            mark.lineTo(c.left() + d * 0.71, c.top() + d * 0.36);
        } else {
            mark.moveTo(c.left() + d * 0.34, c.top() + d * 0.34);
            mark.lineTo(c.left() + d * 0.66, c.top() + d * 0.66);
            // A new moveTo starts a separate stroke, so the two bars of the cross are not joined
            // by a line.
            mark.moveTo(c.left() + d * 0.66, c.top() + d * 0.34);
            mark.lineTo(c.left() + d * 0.34, c.top() + d * 0.66);
        }
        // Turns the open lines of the mark into a closed outline of width d / 9, which can be
        // subtracted from the disc. The mark is therefore transparent.
        QPainterPathStroker stroker;
        stroker.setWidth(d / 9);
        stroker.setCapStyle(Qt::RoundCap);
        stroker.setJoinStyle(Qt::RoundJoin);
        p.fillPath(disc.subtracted(stroker.createStroke(mark)), color);
        return true;
    }
    return false;
}

} // namespace

QStringList knownNames() {
    QStringList names = themeNames().keys();
    // Names that paintShape draws itself are not in the theme map, or not all of them, so they are
    // added by hand; a new shape has to be added here too.
    names << QStringLiteral("circle") << QStringLiteral("person.crop.circle") << QStringLiteral("person.crop.circle.fill")
          << QStringLiteral("checkmark.circle.fill") << QStringLiteral("xmark.circle.fill")
          << QStringLiteral("questionmark.circle") << QStringLiteral("slider.horizontal.3");
    // checkmark.circle.fill comes from both the map and the list above. Sorting then gives a
    // steady order, which the keys of a QHash do not have.
    names.removeDuplicates();
    names.sort();
    return names;
}

// The size is in logical units: 16 at a ratio of 2 gives a pixmap of 32 by 32 pixels that still
// draws as 16 by 16.
QPixmap pixmap(const QString& name, int size, const QColor& color, qreal dpr) {
    QPixmap pm(QSize(size, size) * dpr);
    // Set before the painter is opened, so that painting below uses logical coordinates.
    pm.setDevicePixelRatio(dpr);
    // A new pixmap has undefined content and must be cleared first.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p, name, QRectF(0, 0, size, size), color);
    return pm;
}

void paint(QPainter& p, const QString& name, const QRectF& box, const QColor& color) {
    // The shapes change pen and brush, so the caller's painter state is saved and put back.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (!paintShape(p, name, box, color)) {
        const QIcon icon = themeIcon(name);
        if (!icon.isNull()) {
            // Asks for the icon at the target's pixel ratio, so it stays sharp on dense screens
            // and in pixmaps.
            const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
            paintTintedIcon(p, icon, box, box.size().toSize(), dpr, color);
        }
    }
    p.restore();
}

} // namespace Symbols

SymbolView::SymbolView(const QString& name, int size, const QColor& color, QWidget* parent, int boxWidth)
    : QWidget(parent), name_(name), size_(size), color_(color) {
    // boxWidth can only widen the view, for instance to line up symbols in a column; it never cuts
    // the symbol.
    setFixedSize(std::max(size, boxWidth), size);
    // Clicks pass through to the widget beneath, so a symbol inside a button does not block it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::setSymbol(const QString& name, const QColor& color) {
    name_ = name;
    color_ = color;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Centred across a wider box: a symbol of 16 in a width of 24 starts at 4.
    const QRectF box((width() - size_) / 2.0, 0, size_, size_);
    Symbols::paint(p, name_, box, color_);
}

CapsuleButton::CapsuleButton(const QString& text, Look look, QWidget* parent) : QAbstractButton(parent), look_(std::move(look)) {
    setText(text);
    // Reads from look_, since the parameter has been moved from.
    setFont(look_.font);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(look_.fullWidth ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Font and size policy are copies of what the look says, so they are set again here just as in the
// constructor.
void CapsuleButton::setLook(Look look) {
    look_ = std::move(look);
    setFont(look_.font);
    setSizePolicy(look_.fullWidth ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    updateGeometry();
    update();
}

QSize CapsuleButton::sizeHint() const {
    const QFontMetrics fm(look_.font);
    int w = text().isEmpty() ? 0 : fm.horizontalAdvance(text());
    int parts = text().isEmpty() ? 0 : 1;
    // The comma puts both steps under the one if: add the width and count the part.
    if (!look_.symbol.isEmpty()) w += look_.symbolSize, ++parts;
    if (!look_.trailingSymbol.isEmpty()) w += look_.trailingSize, ++parts;
    // Gaps lie only between parts. A symbol of 12 and a text of 40 with spacing 4 and padX 10 need
    // 52 + 4 + 20 = 76.
    w += std::max(0, parts - 1) * look_.spacing + 2 * look_.padX;
    const int h = std::max(fm.height(), look_.symbolSize) + 2 * look_.padY;
    return {std::max(w, look_.minWidth), std::max(h, look_.minHeight)};
}

// Only a button that may elide can be squeezed below its hint. It then keeps its paddings, its
// symbols and 60 for the text, or its full width if that is less.
QSize CapsuleButton::minimumSizeHint() const {
    if (!look_.elideMiddle) return sizeHint();
    return {std::min(sizeHint().width(), 2 * look_.padX + look_.symbolSize + look_.trailingSize + 60), sizeHint().height()};
}

void CapsuleButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A negative radius asks for a true capsule, with ends rounded by half the height.
    const double radius = look_.radius < 0 ? body.height() / 2 : look_.radius;
    const QPainterPath shape = roundedCornerShape(body, radius);
    p.fillPath(shape, look_.fill);
    if (isDown()) p.fillPath(shape, Theme::withOpacity(Qt::white, 0.08));
    if (look_.border) p.strokePath(shape, QPen(*look_.border, 1));

    const QFontMetrics fm(look_.font);
    // Each symbol is counted with one gap, the one between it and the text.
    const double symbolsW = (look_.symbol.isEmpty() ? 0 : look_.symbolSize + look_.spacing) +
                            (look_.trailingSymbol.isEmpty() ? 0 : look_.trailingSize + look_.spacing);
    const double naturalText = text().isEmpty() ? 0 : fm.horizontalAdvance(text());
    const double room = width() - 2 * look_.padX;
    // The content sits centred; a text that does not fit is shortened.
    const double contentW = std::min(room, naturalText + symbolsW - (text().isEmpty() && symbolsW > 0 ? look_.spacing : 0));
    // The content never exceeds the room, so x is at least padX: in a width of 100 with padX 10,
    // content 50 wide starts at 25. Without a text one gap is dropped, as it would push a lone
    // symbol off centre.
    double x = (width() - contentW) / 2;
    const double cy = height() / 2.0;
    if (!look_.symbol.isEmpty()) {
        Symbols::paint(p, look_.symbol, QRectF(x, cy - look_.symbolSize / 2.0, look_.symbolSize, look_.symbolSize), look_.foreground);
        x += look_.symbolSize + look_.spacing;
    }
    // The symbols keep their size and the text takes what is left, down to nothing.
    const double textW = std::max(0.0, contentW - symbolsW);
    if (!text().isEmpty()) {
        // The extra 1 absorbs rounding, so a text that just fits is not elided. ElideNone returns
        // the text unchanged.
        const QString shown = fm.elidedText(text(), look_.elideMiddle ? Qt::ElideMiddle : Qt::ElideNone, int(std::ceil(textW)) + 1);
        p.setFont(look_.font);
        p.setPen(look_.foreground);
        p.drawText(QRectF(x, 0, textW + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
        x += textW + look_.spacing;
    }
    if (!look_.trailingSymbol.isEmpty())
        Symbols::paint(p, look_.trailingSymbol, QRectF(x, cy - look_.trailingSize / 2.0, look_.trailingSize, look_.trailingSize),
                       look_.foreground);
}

// Bold and an accent fill mark the selected chip. Fields not set here keep the defaults of Look.
CapsuleButton::Look chipLook(bool selected) {
    CapsuleButton::Look look;
    look.font = Theme::systemFont(12, selected ? Theme::Weight::bold : Theme::Weight::medium);
    look.foreground = selected ? Theme::onHighlight() : Theme::textTertiary();
    look.fill = selected ? Theme::accent() : Theme::withOpacity(Theme::divider(), 0.5);
    return look;
}

CapsuleButton* settingsChip(const QString& text, bool selected, QWidget* parent) {
    auto* chip = new CapsuleButton(text, chipLook(selected), parent);
    // A click does not toggle the chip. Its state is in the look and in the "selected" property,
    // both set from the argument here, so showing another choice means updating both.
    chip->setCheckable(false);
    chip->setProperty("selected", selected);
    return chip;
}

CardFrame::CardFrame(QColor fill, double radius, QWidget* parent) : QWidget(parent), fill_(fill), radius_(radius) {}

void CardFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (shadow_) {
        // A soft drop shadow, 3 down, fading over a few pixels; the card covers most of it.
        for (int i = 4; i >= 1; --i)
            p.fillPath(roundedCornerShape(body.translated(0, 3).adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0), radius_ + i / 2.0),
                       QColor(0, 0, 0, 6));
    }
    const QPainterPath shape = roundedCornerShape(body, radius_);
    p.fillPath(shape, fill_);
    if (dashed_) {
        // The dash lengths count in pen widths, so with a pen of 1 they are 6 drawn and 4 free.
        QPen pen(*dashed_, 1);
        pen.setDashPattern({6, 4});
        p.strokePath(roundedCornerShape(body.adjusted(0.5, 0.5, -0.5, -0.5), radius_), pen);
    }
}

Spinner::Spinner(int diameter, QWidget* parent) : QWidget(parent) {
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Spinner::showEvent(QShowEvent*) {
    // The guard keeps a second show event from starting another timer, whose id would overwrite
    // the first and leave it running.
    if (!timer_) timer_ = startTimer(80);
}

void Spinner::hideEvent(QHideEvent*) {
    // A hidden spinner uses no timer; the id of 0 lets the next show start one. The angle is kept,
    // so it goes on where it stopped.
    if (timer_) killTimer(timer_);
    timer_ = 0;
}

void Spinner::timerEvent(QTimerEvent*) {
    // Twelve steps of 30 degrees at 80 ms make one turn in 960 ms. A step equals the distance
    // between two spokes, so the spokes stay in place and the brightness travels.
    angle_ = (angle_ + 30) % 360;
    update();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintSpinner(p, QPointF(width() / 2.0, height() / 2.0), width(), angle_);
}

void paintSpinner(QPainter& p, QPointF centre, double diameter, int angle) {
    // The origin and rotation are changed below, so the caller's state has to come back
    // afterwards.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(centre);
    p.rotate(angle);
    const double r = diameter / 2.0;
    for (int i = 0; i < 12; ++i) {
        // Opacity rises from 0.2 at the first spoke to 1.0 at the twelfth, which gives the fading
        // tail. At a diameter of 20 the spokes are 2 thick.
        p.setPen(QPen(Theme::withOpacity(Theme::textSecondary(), 0.2 + 0.8 * i / 11.0), std::max(1.0, r / 5), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -r * 0.45), QPointF(0, -r * 0.9));
        // The rotation adds up from spoke to spoke, so the same line can be drawn each time.
        p.rotate(30);
    }
    p.restore();
}

namespace {

// Each break character is replaced by one visible character instead of being removed, so the words
// stay apart and the length is unchanged. A carriage return with a line feed gives two.
QString onOneLine(QString text) {
    for (QChar& c : text)
        if (c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x85) || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QChar(0x23CE);
    return text;
}

} // namespace

ElidedLabel::ElidedLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
    : QWidget(parent), text_(text), line_(onOneLine(text)), color_(color) {
    setFont(font);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
    // An unchanged text costs no new layout or repaint.
    if (text == text_) return;
    text_ = text;
    // line_ is what gets measured and drawn, so it has to follow text_ at each change.
    line_ = onOneLine(text);
    updateGeometry();
    update();
}

QString ElidedLabel::shown() const {
    // The custom fit is asked only when the line is too long; a line that fits is shown whole.
    // Without a custom fit the middle is elided.
    if (fit_ && fontMetrics().horizontalAdvance(line_) > width()) return fit_(fontMetrics(), width());
    return fontMetrics().elidedText(line_, Qt::ElideMiddle, width());
}

// An empty function brings back the elision in the middle.
void ElidedLabel::setFit(std::function<QString(const QFontMetrics& metrics, int width)> fit) {
    fit_ = std::move(fit);
    update();
}

// Qt's elision within `width` as measured here: a text that falls back to another font (Japanese) may come back a
// little wider than asked.
static QString elidedWithin(const QFontMetrics& metrics, const QString& text, Qt::TextElideMode mode, int width) {
    QString out = metrics.elidedText(text, mode, width);
    // Each round asks for about half a character less until the result measures within the width.
    // With a width of 100 and an average character of 8, it asks for 96, then 92, and so on. It
    // ends at 0 at the latest, so the result may still be too wide there.
    for (int asked = width; asked > 0 && metrics.horizontalAdvance(out) > width;) {
        asked -= std::max(1, metrics.averageCharWidth() / 2);
        out = metrics.elidedText(text, mode, std::max(asked, 0));
    }
    return out;
}

// Builds a sentence containing paths so that it fits the width, shortening the paths before the
// words. compose is handed a function that says how to show a path and returns the whole sentence.
// It is called many times with different functions, so it should only build text and have no side
// effects.
QString fitShorteningPaths(const QFontMetrics& metrics, int width, const std::function<QString(const PathsShown& shown)>& compose) {
    const QString whole = compose([](const QString& path) { return path; });
    if (metrics.horizontalAdvance(whole) <= width) return whole;
    // The last name (the folder's or file's own: a drive's) stays whole and the rest gives way; "…" and it are the
    // least a path is shown as.
    const auto shortened = [&](const QString& path, int room) {
        if (metrics.horizontalAdvance(path) <= room) return path;
        // For "/media/disk" the last part is "/disk" and the front "/media". A path whose only
        // slash is the first character has no front to cut, so it is elided in the middle.
        const qsizetype slash = path.lastIndexOf(u'/');
        const QString last = slash > 0 ? path.mid(slash) : QString();
        // The room is raised to at least the width of the ellipsis, so the path does not vanish
        // altogether.
        if (last.isEmpty()) return elidedWithin(metrics, path, Qt::ElideMiddle, std::max(room, metrics.horizontalAdvance(QStringLiteral("…"))));
        const int lastWidth = metrics.horizontalAdvance(last);
        // This result can be wider than the room, since the last name is not cut. That is why even
        // a room of 0 may not make the sentence fit.
        if (lastWidth + metrics.horizontalAdvance(QStringLiteral("/…")) > room) return QStringLiteral("…") + last;
        return elidedWithin(metrics, path.left(slash), Qt::ElideRight, room - lastWidth) + last;
    };
    const auto within = [&](int room) {
        return compose([&](const QString& path) { return shortened(path, room); });
    };
    // Measures the complete sentence, as several paths may share the same limit.
    const auto fits = [&](int room) { return metrics.horizontalAdvance(within(room)) <= width; };
    // Where even that is too long, the sentence's end goes: its paths come early in every language's words.
    if (!fits(0)) return elidedWithin(metrics, within(0), Qt::ElideRight, width);
    // The widest room for the paths at which the whole still fits.
    int low = 0, high = width;
    // Binary search: low is a room known to fit, 0 having been tested above, and rooms above high
    // are ruled out. It assumes that more room never makes the sentence narrower.
    while (low < high) {
        // Rounded up so that the search ends: with low 4 and high 5, rounding down would test 4
        // again and again.
        const int mid = (low + high + 1) / 2;
        if (fits(mid)) low = mid;
        else high = mid - 1;
    }
    return within(low);
}

// Asks for the full line, so a layout with enough space shows it without elision.
QSize ElidedLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(line_), fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    // Allows squeezing to the width of six capital Ms, while a shorter text asks for no more than
    // its own width.
    return {std::min(sizeHint().width(), fontMetrics().horizontalAdvance(QStringLiteral("MMMMMM"))), fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(color_);
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown());
}

QFont systemMono(double size, int weight) { return Theme::systemFixedFont(size, weight); }

QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    // Works on a copy of the palette, so only this label is recoloured; the colour goes into each
    // role that text may be drawn with.
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    pal.setColor(QPalette::ButtonText, color);
    l->setPalette(pal);
    // Inside a button a label would otherwise take the button's text role.
    l->setForegroundRole(QPalette::WindowText);
    return l;
}

// Dims a group and shuts off its input, or brings it back. It can be called repeatedly with the
// same value: setting an effect, or null, makes Qt delete the one that was installed before.
void setApplies(QWidget* group, bool applies) {
    if (applies) {
        group->setGraphicsEffect(nullptr);
    } else {
        auto* dim = new QGraphicsOpacityEffect(group);
        dim->setOpacity(0.4);
        group->setGraphicsEffect(dim);
    }
    // Disabling alone would still leave the group in the way of the mouse; with this attribute
    // clicks go to what lies beneath. setEnabled deals with keyboard and focus.
    group->setAttribute(Qt::WA_TransparentForMouseEvents, !applies);
    group->setEnabled(applies);
}

QMenu* showFilesOrFolderMenu(QWidget* anchor, std::function<void()> files, std::function<void()> folder) {
    auto* menu = new QMenu(anchor);
    menu->setObjectName(QStringLiteral("browseMenu"));
    // The menu deletes itself once closed, so the returned pointer must not be used after that.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* addFiles = menu->addAction(QIcon(Symbols::pixmap(QStringLiteral("doc.text"), 16, Theme::textSecondary(), 2)),
                                        localized("添加文件…", "Add files…"));
    addFiles->setObjectName(QStringLiteral("browseFiles"));
    // With the anchor as context, the callback is disconnected when the anchor is destroyed. The
    // anchor must not be null.
    QObject::connect(addFiles, &QAction::triggered, anchor, std::move(files));
    QAction* addFolder = menu->addAction(QIcon(Symbols::pixmap(QStringLiteral("folder"), 16, Theme::textSecondary(), 2)),
                                         localized("添加文件夹…", "Add folder…"));
    addFolder->setObjectName(QStringLiteral("browseFolder"));
    QObject::connect(addFolder, &QAction::triggered, anchor, std::move(folder));
    // Comes after both actions are added, so the menu has its final size when it is placed.
    popupMenuUnder(menu, anchor);
    return menu;
}

} // namespace morv

#include "moc_Controls.cpp"
