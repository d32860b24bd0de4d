#include "ui/inspector/LeadingSymbolChip.hpp"

#include "app/Theme.hpp"

#include <QFontMetrics>
#include <QPainter>

namespace morv {

namespace {
constexpr int kSymbol = 12, kGap = 5, kPadX = 12, kPadY = 6;
}

LeadingSymbolChip::LeadingSymbolChip(const QString& symbol, const QString& text, QWidget* parent) : MorvButtonBase(parent), symbol_(symbol) {
    setText(text);
    setFont(Theme::systemFont(12));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize LeadingSymbolChip::sizeHint() const {
    const QFontMetrics fm(font());
    return {kPadX * 2 + kSymbol + kGap + fm.horizontalAdvance(text()), std::max(fm.height(), kSymbol) + kPadY * 2};
}

void LeadingSymbolChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = roundedCornerShape(body, 8);
    p.fillPath(shape, Theme::withOpacity(Qt::white, enabled ? 0.04 + 0.08 * pressProgress() : 0.0));
    p.setPen(QPen(enabled ? Theme::border() : Theme::charcoalColor(), 1.0));
    p.drawPath(shape);
    const QColor ink = enabled ? Theme::textPrimary() : Theme::textTertiary();
    Symbols::paint(p, symbol_, QRectF(kPadX, (height() - kSymbol) / 2.0, kSymbol, kSymbol), ink);
    p.setPen(ink);
    p.setFont(font());
    p.drawText(QRectF(kPadX + kSymbol + kGap, 0, width() - kPadX * 2 - kSymbol - kGap, height()),
               Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace morv
