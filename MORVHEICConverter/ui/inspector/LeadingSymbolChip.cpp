/*
 * Draws a glass button of fixed size with a symbol left of its title; sizeHint and paintEvent lay
 * it out from the same constants, so a change to one must be matched in the other.
 */
#include "ui/inspector/LeadingSymbolChip.hpp"

#include "app/Theme.hpp"

#include <QFontMetrics>
#include <QPainter>

namespace morv {

namespace {
constexpr int kChipSymbol = 12, kGap = 5, kChipPadX = 12, kChipPadY = 6;
}

LeadingSymbolChip::LeadingSymbolChip(const QString& symbol, const QString& text, QWidget* parent) : MorvButtonBase(parent), symbol_(symbol) {
    setText(text);
    setFont(Theme::systemFont(12));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize LeadingSymbolChip::sizeHint() const {
    const QFontMetrics fm(font());
    // With a title 40 wide and a font 15 high this gives 24 + 12 + 5 + 40 = 81 by max(15, 12) + 12
    // = 27.
    return {kChipPadX * 2 + kChipSymbol + kGap + fm.horizontalAdvance(text()), std::max(fm.height(), kChipSymbol) + kChipPadY * 2};
}

void LeadingSymbolChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor ink = paintGlassBody(p, body, 8, 0.04);
    Symbols::paint(p, symbol_, QRectF(kChipPadX, (height() - kChipSymbol) / 2.0, kChipSymbol, kChipSymbol), ink);
    p.setPen(ink);
    p.setFont(font());
    p.drawText(QRectF(kChipPadX + kChipSymbol + kGap, 0, width() - kChipPadX * 2 - kChipSymbol - kGap, height()),
               Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace morv

#include "moc_LeadingSymbolChip.cpp"
