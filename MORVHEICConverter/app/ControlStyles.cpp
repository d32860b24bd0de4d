/*
 * Paints the app's buttons, icon toggle and segmented control with QPainter and Theme colours. In
 * the two text buttons the pressed and released signals start an animation; each step stores a
 * progress and asks for a repaint, and paintEvent turns that progress into an offset, dimming or
 * fill. The segmented control works out its geometry from the widget's rectangle whenever it is
 * needed, so painting and mouse hits agree without stored rectangles.
 */
#include "app/ControlStyles.hpp"

#include "app/Theme.hpp"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace morv {
namespace {

// The line is centred on the path it strokes, so callers that outline the whole widget first inset
// its rectangle by 0.5 to keep both halves of the line inside.
QPen hairPen(const QColor& c) {
    QPen p(c, 1.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    p.setMiterLimit(10);
    return p;
}

// The height comes from the font and not from the text, so buttons with one font are equally tall
// even when a title is empty.
QSize paddedText(const QFont& font, const QString& text, int padX, int padY) {
    const QFontMetrics fm(font);
    return {fm.horizontalAdvance(text) + 2 * padX, fm.height() + 2 * padY};
}

} // namespace

QPainterPath roundedCornerShape(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

MorvButtonBase::MorvButtonBase(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::pressed, this, [this] { animatePress(true); });
    connect(this, &QAbstractButton::released, this, [this] { animatePress(false); });
}

void MorvButtonBase::animatePress(bool down) {
    // The animation is made at the first press and owned by the button. Later presses reuse it, so
    // the connection is made only once.
    if (!animation_) {
        animation_ = new QVariantAnimation(this);
        animation_->setEasingCurve(QEasingCurve::OutQuad);
        connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            pressProgress_ = v.toDouble();
            update();
        });
    }
    animation_->stop();
    animation_->setDuration(pressAnimationMs_);
    // Starting from the current progress avoids a jump when the button is let go early: released
    // at 0.4, it runs from 0.4 back to 0.
    animation_->setStartValue(pressProgress_);
    // A disabled button heads for 0 whichever signal arrived.
    animation_->setEndValue(down && isEnabled() ? 1.0 : 0.0);
    animation_->start();
}

// Call-to-action: 13 pt semibold, padding 14/6, radius 9, amber gradient, 1-pt highlight, soft shadow;
// moves 1 pt down and dims to 0.92 while pressed.
MorvCtaButton::MorvCtaButton(const QString& text, QWidget* parent) : MorvButtonBase(parent) {
    setText(text);
    setFont(Theme::systemFont(13, Theme::Weight::semibold));
}

// The extra 12 by 10 is the shadow room that paintEvent takes off again: 6 left and 6 right, 4
// above and 6 below.
QSize MorvCtaButton::sizeHint() const { return paddedText(font(), text(), 14, 6) + QSize(12, 10); }

void MorvCtaButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    // A button disabled in the middle of a press is drawn at rest, whatever progress is still
    // stored.
    const double press = enabled ? pressProgress() : 0.0;
    // Room for the shadow around the button body.
    QRectF body = QRectF(rect()).adjusted(6, 4, -6, -6);
    // The bottom margin of 6 is just enough when fully pressed: 1 for this move, 2 for the
    // shadow's offset and 3 for its widest ring.
    body.translate(0, press * 1.0);
    p.setOpacity(1.0 - 0.08 * press);

    const QPainterPath shape = roundedCornerShape(body, 9);
    if (enabled) {
        // Shadow: radius 6, 2 down, a few translucent rings approximate the blur.
        QColor shadow = QColor::fromRgb(120, 82, 36);
        // The widest and faintest ring comes first. Ring 6 grows the body by 3 at about 0.014
        // alpha, ring 1 by 0.5 at 0.085; as they overlap, the shadow darkens towards the body.
        for (int i = 6; i >= 1; --i) {
            shadow.setAlphaF(float(0.34 * 0.25 * (7 - i) / 6.0));
            p.fillPath(roundedCornerShape(body.translated(0, 2).adjusted(-i * 0.5, -i * 0.5, i * 0.5, i * 0.5), 9 + i * 0.5), shadow);
        }
        p.fillPath(shape, Theme::ctaGradient(body));
        p.strokePath(shape, hairPen(Theme::withOpacity(QColor::fromRgb(90, 62, 16), 0.55)));
        // Drawn after the gradient and the outline, so the highlight lies over both.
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

QSize MorvGlassChip::sizeHint() const { return paddedText(font(), text(), 13, 6) + QSize(2, 2); }

void MorvGlassChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = roundedCornerShape(body, 10);
    // At rest the opacity is 0 and what lies behind shows through; a full press reaches 0.08.
    p.fillPath(shape, Theme::withOpacity(Qt::white, enabled ? 0.08 * pressProgress() : 0.0));
    p.strokePath(shape, hairPen(enabled ? Theme::border() : Theme::charcoalColor()));
    p.setPen(enabled ? Theme::textPrimary() : Theme::textTertiary());
    p.setFont(font());
    p.drawText(body, Qt::AlignCenter, text());
}

MorvIconToggle::MorvIconToggle(const QIcon& icon, const QString& glyph, QWidget* parent) : QAbstractButton(parent), glyph_(glyph) {
    setIcon(icon);
    setCheckable(true);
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
    // Disabled is tested first, so a checked but disabled toggle keeps its accent fill and outline
    // while its icon or glyph goes grey.
    const QColor fg = !enabled ? Theme::border() : on ? Theme::accent() : Theme::textSecondary();
    if (!icon().isNull()) {
        // Tint the icon with the foreground colour.
        QPixmap pm = icon().pixmap(QSize(16, 16), devicePixelRatioF());
        QPainter tint(&pm);
        // SourceIn keeps the icon's own alpha and replaces its colour, so just the drawn parts
        // take the tint.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(pm.rect(), fg);
        // Painting on the pixmap has to be finished before the pixmap is itself drawn.
        tint.end();
        // Back to logical units: 32 device pixels at a ratio of 2 are 16. The real pixmap size is
        // used because an icon may supply a smaller one than asked.
        const QSizeF s = QSizeF(pm.size()) / pm.devicePixelRatioF();
        p.drawPixmap(QRectF(body.center().x() - s.width() / 2, body.center().y() - s.height() / 2, s.width(), s.height()), pm,
                     QRectF(pm.rect()));
    } else {
        p.setPen(fg);
        p.setFont(font());
        p.drawText(body, Qt::AlignCenter, glyph_.isEmpty() ? text() : glyph_);
    }
}

MorvSegmented::MorvSegmented(QWidget* parent) : QWidget(parent) {
    setFont(Theme::systemFont(12));
    setCursor(Qt::PointingHandCursor);
}

// The selection is left alone, so it may match none of the new options until it is set again.
void MorvSegmented::setOptions(const QList<Option>& options) {
    options_ = options;
    updateGeometry();
    update();
}

// Emits nothing: selectionChanged comes from mouse presses alone, so a handler may call this
// without starting a loop.
void MorvSegmented::setSelection(const QVariant& value) {
    selection_ = value;
    update();
}

// With equal values the first option wins; -1 means that no option matches.
int MorvSegmented::selectedIndex() const {
    for (int i = 0; i < options_.size(); ++i)
        if (options_[i].value == selection_) return i;
    return -1;
}

QSize MorvSegmented::sizeHint() const {
    const QFontMetrics fm(font());
    // The 4 stands for the inset of 2 on both sides in segmentRect. Labels 30 and 50 wide give 4 +
    // 50 + 70 = 124, which is then split into two segments of 60.
    int w = 4;
    for (const auto& o : options_) w += fm.horizontalAdvance(o.label) + 20;
    return {w, fm.height() + 12};
}

QRectF MorvSegmented::segmentRect(int index) const {
    // Without options the division below would be by zero.
    if (options_.isEmpty()) return {};
    const QRectF inner = QRectF(rect()).adjusted(2, 2, -2, -2);
    const double w = inner.width() / options_.size();
    return {inner.left() + index * w, inner.top(), w, inner.height()};
}

void MorvSegmented::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.fillPath(roundedCornerShape(outer, 8), Theme::surface());
    p.strokePath(roundedCornerShape(outer, 8), hairPen(Theme::hairline()));
    const int selected = selectedIndex();
    p.setFont(font());
    for (int i = 0; i < options_.size(); ++i) {
        const QRectF r = segmentRect(i);
        if (i == selected) p.fillPath(roundedCornerShape(r, 6), Theme::highlight());
        p.setPen(!isEnabled() ? Theme::textTertiary() : i == selected ? Theme::onHighlight() : Theme::textSecondary());
        p.drawText(r, Qt::AlignCenter, options_[i].label);
    }
}

void MorvSegmented::mousePressEvent(QMouseEvent* e) {
    for (int i = 0; i < options_.size(); ++i) {
        // A point on the edge between two segments lies in both rectangles; the loop returns at
        // the first, so the left one is chosen.
        if (segmentRect(i).contains(e->position())) {
            selection_ = options_[i].value;
            update();
            // The value is stored before the signal, so a handler that reads selection() sees the
            // new one. Pressing the segment already selected emits as well.
            emit selectionChanged(selection_);
            return;
        }
    }
}

} // namespace morv
