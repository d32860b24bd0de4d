/*
 * Draws a hue wheel with a knob and turns mouse drags on it into an angle and a strength. Static
 * helpers hold the geometry: one maps a pointer to a value, its inverse places the knob, and a
 * third decides whether a press counts. Presses and moves go to the owner through the change
 * handler, and letting go calls the commit handler. After construction the stored value changes
 * only in setValue(), so the knob stays put until the owner feeds a value back.
 */
#include "ui/inspector/ColorDialView.hpp"

#include "app/Theme.hpp"
#include "platform/LanguageManager.hpp"
#include "ui/inspector/InspectorWidgets.hpp"

#include <QAbstractButton>
#include <QConicalGradient>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace morv {

// Screen y grows downwards, so dy is negated to make angles run counter-clockwise. With side 200,
// a pointer at (100, 0) gives dx 0 and dy -100, hence angle 90 and strength 1.
ColorDialView::Reading ColorDialView::reading(double x, double y, double side) {
    const double r = side * 0.5;
    const double dx = x - r, dy = y - r;
    double angle = std::atan2(-dy, dx) * 180 / std::numbers::pi;
    if (angle < 0) angle += 360;
    // atan2 of a tiny negative y can round up to exactly 360.
    if (angle >= 360) angle = 0;
    // The distance is capped at the rim, so a drag that leaves the circle still reports strength
    // 1. A side of 0 yields strength 0 instead of a division by zero.
    const double radius = r > 0 ? std::min(r, std::hypot(dx, dy)) / r : 0;
    return {angle, radius};
}

bool ColorDialView::hits(double x, double y, double side) {
    const double r = side * 0.5;
    return side > 0 && std::hypot(x - r, y - r) <= r;
}

// Inverse of reading(): angle 90 and radius 0.5 in a side of 200 give (100, 50). NaN is replaced
// first because std::clamp would let it through.
QPointF ColorDialView::knobCentre(double angle, double radius, double side) {
    const double r = side * 0.5;
    const double theta = angle * std::numbers::pi / 180;
    const double d = r * std::clamp(std::isnan(radius) ? 0.0 : radius, 0.0, 1.0);
    return {r + d * std::cos(theta), r - d * std::sin(theta)};
}

namespace {
// "Reset to center": the reset glyph before the text, both muted, no bezel; dimmed while disabled.
class DialResetButton : public QAbstractButton {
public:
    explicit DialResetButton(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFont(Theme::systemFont(11));
    }
    // Uses the same glyph, gap and text widths as paintEvent(); change them together or the label
    // no longer fits. Rounding up keeps a fractional width from being cut.
    QSize sizeHint() const override {
        const QFontMetricsF fm(font());
        return QSize(int(std::ceil(kGlyph + kGap + fm.horizontalAdvance(text()))) + 2, int(std::ceil(fm.height())) + 4);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setOpacity(isEnabled() ? 1.0 : 0.4);
        const QColor ink = Theme::textTertiary();
        const double textWidth = QFontMetricsF(font()).horizontalAdvance(text());
        // Glyph and text are centred as one block, so a button wider than its hint keeps them side
        // by side.
        const double x0 = (width() - (kGlyph + kGap + textWidth)) / 2;
        paintResetGlyph(p, QRectF(x0, (height() - kGlyph) / 2, kGlyph, kGlyph), ink);
        p.setPen(ink);
        p.drawText(QRectF(x0 + kGlyph + kGap, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    static constexpr double kGlyph = 10, kGap = 4;
};
} // namespace

// The wheel's area: as wide as offered, 200 high; the square sits at its top-left corner.
class ColorDialView::Wheel : public QWidget {
public:
    explicit Wheel(ColorDialView& dial) : QWidget(&dial), dial_(dial) {
        setObjectName(QStringLiteral("colorDialWheel"));
        setFixedHeight(kAreaHeight);
        setMinimumWidth(40);
    }
    double side() const { return std::min(width(), height()); }

protected:
    void paintEvent(QPaintEvent*) override {
        const double s = side();
        if (s <= 0) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF square(0, 0, s, s);
        const QPointF c = square.center();
        // Qt's conical gradient runs counter-clockwise; the hues run clockwise on screen from 3 o'clock.
        QConicalGradient hue(c, 0);
        const QColor stops[] = {Qt::red, Qt::yellow, Qt::green, Qt::cyan, Qt::blue, QColor(128, 0, 128), Qt::red};
        // The list is read backwards to reverse its direction: i = 1, at 60 degrees
        // counter-clockwise, takes stops[5], the purple, and i = 5, at 300 degrees, takes yellow.
        // Red at both ends closes the seam.
        for (int i = 0; i < 7; ++i) hue.setColorAt(i / 6.0, stops[6 - i]);
        p.setPen(Qt::NoPen);
        p.setOpacity(0.85);
        p.setBrush(hue);
        p.drawEllipse(square);
        p.setOpacity(1);
        QRadialGradient glow(c, s / 2);
        glow.setColorAt(0, QColor(255, 255, 255, int(0.55 * 255)));
        glow.setColorAt(1, QColor(255, 255, 255, 0));
        p.setBrush(glow);
        p.drawEllipse(square);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Theme::hairline(), 1));
        // Inset by half the pen's width so the outline stays inside the square.
        p.drawEllipse(square.adjusted(0.5, 0.5, -0.5, -0.5));

        const QPointF k = knobCentre(dial_.angle_, dial_.radius_, s);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, int(0.25 * 255 * 0.5)));
        p.drawEllipse(k, 9, 9);
        p.setBrush(Qt::white);
        p.drawEllipse(k, 8, 8);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Theme::onHighlight(), 1.5));
        // A 1.5 wide pen at radius 7.25 covers 6.5 to 8, so the ring ends flush with the white
        // disc.
        p.drawEllipse(k, 7.25, 7.25);
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton || !hits(e->position().x(), e->position().y(), side())) return;
        dragging_ = true;
        report(e->position());
    }
    // Only a press that hit the circle sets the flag, so a drag begun in a corner reports nothing.
    // Once begun, a drag may leave the circle.
    void mouseMoveEvent(QMouseEvent* e) override {
        if (dragging_) report(e->position());
    }
    // Commits once per drag, even if the pointer never moved, and sends no further position.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton || !dragging_) return;
        dragging_ = false;
        if (dial_.onCommit_) dial_.onCommit_();
    }

private:
    void report(const QPointF& at) {
        const Reading r = reading(at.x(), at.y(), side());
        if (dial_.onChange_) dial_.onChange_(r.angle, r.radius);
    }
    ColorDialView& dial_;
    bool dragging_ = false;
};

ColorDialView::ColorDialView(double angle, double radius, ChangeHandler onChange, CommitHandler onCommit, QWidget* parent)
    : QWidget(parent), angle_(angle), radius_(radius), onChange_(std::move(onChange)), onCommit_(std::move(onCommit)) {
    setObjectName(QStringLiteral("colorDial"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Theme::Metric::regular);
    wheel_ = new Wheel(*this);
    layout->addWidget(wheel_);
    auto* reset = new DialResetButton(this);
    reset->setObjectName(QStringLiteral("colorDialReset"));
    reset->setCursor(Qt::PointingHandCursor);
    reset_ = reset;
    layout->addWidget(reset, 0, Qt::AlignHCenter);
    // Reports the centre as a finished edit, change before commit. The knob moves once the owner
    // answers with setValue().
    connect(reset, &QAbstractButton::clicked, this, [this] {
        if (onChange_) onChange_(0, 0);
        if (onCommit_) onCommit_();
    });
    connect(&LanguageManager::shared(), &LanguageManager::localeChanged, this, &ColorDialView::retranslate);
    // Both calls dereference the wheel or the button, so they must follow the creation of the two.
    // setValue() also sets the button's first enabled state.
    retranslate();
    setValue(angle, radius);
}

// Calls no handler, so an owner may call it from inside its change handler without a loop. The
// radius is stored as given; clamping happens when the knob is drawn.
void ColorDialView::setValue(double angle, double radius) {
    angle_ = angle;
    radius_ = radius;
    // With strength 0 the knob sits on the centre whatever the angle.
    reset_->setEnabled(radius != 0);
    wheel_->update();
}

double ColorDialView::side() const { return wheel_->side(); }

void ColorDialView::retranslate() {
    reset_->setText(localized(QStringLiteral("回中心"), QStringLiteral("Reset to center"), QStringLiteral("回中心"),
                              QStringLiteral("中央に戻す")));
}

} // namespace morv

#include "moc_ColorDialView.cpp"
