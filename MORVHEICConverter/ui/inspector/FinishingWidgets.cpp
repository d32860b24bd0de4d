/*
 * Builds four small inspector controls, each of which holds its own state and asks for a repaint
 * or emits a signal when that state changes. The chip and the capsule draw themselves and measure
 * their size hints with the same font they paint with, so a new text has to reach the parent
 * layout as well as the painter. The check row and the slider keep user input apart from program
 * updates: their setters block signals, so showing a stored value does not come back as an edit.
 */
#include "ui/inspector/FinishingWidgets.hpp"

#include "app/Theme.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace morv {

// --- SymbolChip ---

SymbolChip::SymbolChip(const QString& symbol, QWidget* parent) : MorvButtonBase(parent), symbol_(symbol) {
    setFont(Theme::systemFont(9));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolChip::setCaption(const QString& caption) {
    caption_ = caption;
    setToolTip(caption);
    setAccessibleName(caption);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The size hint depends on the caption, so the parent layout must ask for it again; a repaint
    // alone would keep the old size.
    updateGeometry();
    update();
}

void SymbolChip::setLit(bool lit) {
    if (lit_ == lit) return;
    lit_ = lit;
    update();
}

QSize SymbolChip::sizeHint() const {
    if (caption_.isEmpty()) return {26, 22};
    const QFontMetrics fm(font());
    // The height adds 8 above, the 12 symbol, a gap of 2, the text line and 8 below: a font height
    // of 12 gives 42. A caption 50 wide asks for 62, one 20 wide for the floor of 40.
    return {std::max(40, fm.horizontalAdvance(caption_) + 12), 8 + 12 + 2 + fm.height() + 8};
}

// A captioned chip may shrink to 36, below its hint, because painting elides a caption that no
// longer fits.
QSize SymbolChip::minimumSizeHint() const { return caption_.isEmpty() ? sizeHint() : QSize(36, sizeHint().height()); }

void SymbolChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor ink = paintGlassBody(p, body);
    if (caption_.isEmpty()) {
        Symbols::paint(p, symbol_, QRectF(body.center().x() - 6, body.center().y() - 6, 12, 12), ink);
    } else {
        const QFontMetrics fm(font());
        // Centres symbol, gap and text as one block. In a chip 42 high with a font height of 12
        // the body is 41 and the block 26, so the symbol starts at 7.5 and the text 14 lower, at
        // 21.5.
        const double top = (body.height() - (12 + 2 + fm.height())) / 2;
        Symbols::paint(p, symbol_, QRectF(body.center().x() - 6, top, 12, 12), ink);
        p.setPen(ink);
        p.setFont(font());
        p.drawText(QRectF(body.left() + 2, top + 14, body.width() - 4, fm.height()), Qt::AlignCenter,
                   fm.elidedText(caption_, Qt::ElideRight, int(body.width()) - 4));
    }
    // The ring: accent when lit, clear otherwise, so lit and unlit buttons keep one shape.
    if (lit_) {
        p.setPen(QPen(Theme::accent(), 1.5));
        p.setBrush(Qt::NoBrush);
        // The inset is half the 1.5 pen width, so the outer edge of the stroke meets the widget's
        // edge instead of being cut off.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 3, 3);
    }
}

// --- HoldCapsule ---

HoldCapsule::HoldCapsule(QWidget* parent) : QWidget(parent) {
    setFont(Theme::systemFont(11));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void HoldCapsule::setText(const QString& text) {
    if (text_ == text) return;
    text_ = text;
    updateGeometry();
    update();
}

void HoldCapsule::setAccent(bool accent) {
    if (accent_ == accent) return;
    accent_ = accent;
    update();
}

QSize HoldCapsule::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text_) + 20, fm.height() + 10};
}

void HoldCapsule::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a unit of inset keeps the 1-wide outline, which is centred on its path, wholly inside
    // the widget.
    const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(Theme::charcoalColor(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(body, body.height() / 2, body.height() / 2);
    p.setPen(accent_ ? Theme::accent() : Theme::textTertiary());
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text_);
}

void HoldCapsule::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // Set before the signal: if a listener hides the capsule in response, hideEvent() already sees
    // a held press and reports the release.
    pressed_ = true;
    emit held(true);
}

void HoldCapsule::mouseReleaseEvent(QMouseEvent* event) {
    // A release counts only after a press that is still held, so one arriving after hideEvent()
    // has ended the press emits nothing more.
    if (event->button() != Qt::LeftButton || !pressed_) return QWidget::mouseReleaseEvent(event);
    pressed_ = false;
    emit held(false);
}

void HoldCapsule::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The before view never outlives the editor that showed this label. Only a held press is let go: a window
    // being torn down hides this label too, when the model behind it may be gone.
    if (std::exchange(pressed_, false)) emit held(false);
}

// --- CheckRow ---

CheckRow::CheckRow(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Theme::Metric::small);
    box_ = new QCheckBox(this);
    box_->setCursor(Qt::PointingHandCursor);
    row->addWidget(box_, 0, Qt::AlignTop);
    labels_ = new QVBoxLayout;
    labels_->setContentsMargins(0, 0, 0, 0);
    labels_->setSpacing(Theme::Metric::tiny);
    title_ = makeLabel(QString(), Theme::systemFont(12, Theme::Weight::medium), Theme::textPrimary(), this);
    title_->setWordWrap(true);
    title_->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal, so the row watches the title's mouse events in
    // eventFilter().
    title_->installEventFilter(this);
    labels_->addWidget(title_);
    row->addLayout(labels_, 1);
    // QCheckBox::clicked comes from user clicks and click(), not from setChecked(), so connecting
    // to it instead of the box's own toggled keeps program changes out.
    connect(box_, &QCheckBox::clicked, this, &CheckRow::toggled);
}

void CheckRow::setTitle(const QString& title) { title_->setText(title); }

// The note starts empty and the caller sets its text through the returned pointer. The row stays
// its parent and deletes it. Plain text format shows any markup literally.
QLabel* CheckRow::addNote(const QColor& color) {
    QLabel* note = makeLabel(QString(), Theme::systemFont(10), color, this);
    note->setWordWrap(true);
    note->setTextFormat(Qt::PlainText);
    note->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    labels_->addWidget(note);
    return note;
}

void CheckRow::setChecked(bool checked) {
    // The row's own signal would stay quiet anyway; the blocker also silences toggled and
    // stateChanged for code connected directly to box().
    const QSignalBlocker block(box_);
    box_->setChecked(checked);
}

bool CheckRow::isChecked() const { return box_->isChecked(); }

bool CheckRow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == title_ && event->type() == QEvent::MouseButtonRelease && isEnabled() && box_->isEnabled() &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // click() flips the box and emits clicked, so a title click reports through the same
        // connection as a click on the box. Returning true then keeps the label from handling the
        // release.
        box_->click();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// --- RangeSlider ---

RangeSlider::RangeSlider(double lower, double upper, int steps, QWidget* parent)
    : InspectorSlider(parent), lower_(lower), upper_(upper), steps_(std::max(1, steps)) {
    setRange(0, steps_);
    // A hundredth of the range per key step and a tenth per page, but at least one position: with
    // 50 steps these are 1 and 5.
    setSingleStep(std::max(1, steps_ / 100));
    setPageStep(std::max(1, steps_ / 10));
}

// Division is defined because the constructor raises steps_ to at least 1. Over -1 to 1 in 200
// steps, position 150 gives -1 + 2 * 150 / 200 = 0.5.
double RangeSlider::valueAt(int position) const { return lower_ + (upper_ - lower_) * double(position) / double(steps_); }

double RangeSlider::doubleValue() const { return valueAt(value()); }

void RangeSlider::showValue(double v) {
    if (isSliderDown() || !std::isfinite(v)) return;
    // The inverse of valueAt(), rounded to the nearest position: over -1 to 1 in 200 steps, 0.503
    // gives t = 0.7515, then 150.3, so position 150, which reads back as 0.5. The lower bound must
    // lie below the upper one, since their difference is the divisor.
    const double t = (std::clamp(v, lower_, upper_) - lower_) / (upper_ - lower_);
    const QSignalBlocker block(this);
    setValue(int(std::lround(t * steps_)));
}

} // namespace morv

#include "moc_FinishingWidgets.cpp"
