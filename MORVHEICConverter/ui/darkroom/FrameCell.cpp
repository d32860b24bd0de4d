/*
 * Paints a light table tile in one pass from the values in the struct, and gives the heights
 * needed to lay tiles out. paint() fills the rounded picture area, draws a status label or a
 * picture in it by the frame's state, then adds the selection ring and the caption below. It
 * changes nothing in the cell: animation comes from outside through turn and spinnerPhase, with a
 * repaint for each new value. The picture's clip and transform are saved and restored around that
 * step so that ring and caption are drawn without them.
 */
#include "ui/darkroom/FrameCell.hpp"

#include "app/Theme.hpp"
#include "darkroom/DarkroomScreenController.hpp"
#include "platform/LanguageManager.hpp"
#include "app/Controls.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextOption>

#include <cmath>

namespace morv {

namespace {
constexpr double kCellSpacing = 6;

double captionHeight() { return std::ceil(QFontMetricsF(Theme::monoFont(10)).height()); }

// The smaller of the two ratios keeps the whole image inside the area: 100 x 150 in 240 x 160
// scales by about 1.07 to 107 x 160, centred. The check in front also prevents a division by zero
// for a null image.
void drawFitted(QPainter& p, const QImage& image, const QRectF& area) {
    if (image.isNull() || area.isEmpty()) return;
    const double s = std::min(area.width() / image.width(), area.height() / image.height());
    const QSizeF size(image.width() * s, image.height() * s);
    p.drawImage(QRectF(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2, size.width(),
                       size.height()),
                image);
}

void statusLabel(QPainter& p, const QRectF& area, const QString& symbol, const QString& text, const QColor& color) {
    const QFont font = Theme::systemFont(10);
    const QFontMetricsF fm(font);
    // This box serves to measure the wrapped text, with 8 points free at both sides; its top of 0
    // is not where the text is drawn. Symbol (18), gap (6) and at most two lines of text are then
    // centred as one block.
    const QRectF textBox(area.left() + 8, 0, area.width() - 16, fm.lineSpacing() * 2);
    const QRectF bounds = fm.boundingRect(textBox, Qt::AlignHCenter | Qt::TextWordWrap, text);
    const double textH = std::min(bounds.height(), fm.lineSpacing() * 2);
    const double h = 18 + 6 + textH;
    double y = area.center().y() - h / 2;
    Symbols::paint(p, symbol, QRectF(area.center().x() - 9, y, 18, 18), color);
    y += 18 + 6;
    p.setFont(font);
    p.setPen(color);
    p.save();
    // A long failure reason is cut after two lines. setClipRect() replaces the tile's rounded
    // clip, so the save and restore around it bring that one back.
    p.setClipRect(QRectF(textBox.left(), y, textBox.width(), textH));
    p.drawText(QRectF(textBox.left(), y, textBox.width(), textH + fm.lineSpacing()), Qt::AlignHCenter | Qt::TextWordWrap,
               text);
    p.restore();
}
} // namespace

QString FrameCell::waitingForDriveText() {
    return localized(QStringLiteral("等待所在的磁盘响应…"), QStringLiteral("Waiting for its drive to answer…"),
                     QStringLiteral("等待所在的磁碟回應…"), QStringLiteral("ドライブの応答を待っています…"));
}

// A width of 240 gives 160, and 200 gives 133 after rounding.
double FrameCell::pictureHeight(double width) { return std::round(width * 2.0 / 3.0); }

// paint() stacks the same three parts, so a change to the layout there has to be made here as
// well, or tiles overlap.
double FrameCell::height(double width) { return pictureHeight(width) + kCellSpacing + captionHeight(); }

void FrameCell::paint(QPainter& p, const QRectF& column) const {
    using Kind = NegativeBatchItem::State::Kind;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The height comes from the width field but the width from the column, so the picture is 3:2
    // when the caller passes a column as wide as that field.
    const QRectF picture(column.left(), column.top(), column.width(), pictureHeight(width));
    QPainterPath clip;
    clip.addRoundedRect(picture, 4, 4);
    p.fillPath(clip, Theme::raisedFill());

    p.save();
    p.setClipPath(clip);
    switch (item.state.kind) {
    case Kind::pending:
        statusLabel(p, picture, QStringLiteral("photo"),
                    localized(QStringLiteral("等待"), QStringLiteral("Queued"), QStringLiteral("等待"), QStringLiteral("待機中")),
                    Theme::darkroomTextMuted());
        break;
    case Kind::processing: {
        // A frame whose drive is silent shows the message in place of both its negative and the
        // spinner.
        if (waitingForDrive) {
            statusLabel(p, picture, QStringLiteral("pause.circle"), waitingForDriveText(), Theme::darkroomTextMuted());
            break;
        }
        drawFitted(p, negative, picture);
        const QRectF spin(picture.center().x() - 8, picture.center().y() - 8, 16, 16);
        QPen pen(Theme::accent(), 2);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // The negative start angle turns the arc clockwise as the phase grows: 0.25 starts it at
        // -90 degrees.
        p.drawArc(spin, -qRound(spinnerPhase * 360 * 16), 270 * 16);
        break;
    }
    case Kind::done: {
        // The card turns about its vertical axis: the negative face until half way, then the positive.
        const double angle = (1 - turn) * M_PI;
        const double squeeze = std::abs(std::cos(angle));
        const bool front = angle < M_PI / 2;
        const QImage& face = front ? positive : negative;
        // Moving the origin to the centre and back makes the card narrow towards its middle
        // instead of its left edge.
        p.translate(picture.center());
        p.scale(squeeze, 1);
        if (!front) p.scale(-1, 1);
        p.translate(-picture.center());
        drawFitted(p, face, picture);
        break;
    }
    case Kind::failed:
        statusLabel(p, picture, QStringLiteral("exclamationmark.triangle"), QString::fromStdString(item.state.reason),
                    Theme::danger());
        break;
    }
    p.restore();

    QPen ring(selected ? Theme::accent() : QColor(Qt::transparent), 1.5);
    p.setPen(ring);
    p.setBrush(Qt::NoBrush);
    // With the pen's half width the ring reaches 4 points beyond the picture on all sides, outside
    // the column, so tiles need at least that much space around them.
    p.drawRoundedRect(picture.adjusted(-4 + 0.75, -4 + 0.75, 4 - 0.75, 4 - 0.75), 6, 6);

    // Caption: number, name (shortened in the middle), the "Exported before" mark at the right.
    const QFont mono = Theme::monoFont(10);
    const QFontMetricsF fm(mono);
    p.setFont(mono);
    const QRectF row(column.left(), picture.bottom() + kCellSpacing, column.width(), captionHeight());
    double x = row.left();
    if (frameNumber) {
        const QString number = DarkroomScreenController::frameNumberText(*frameNumber);
        p.setPen(selected ? Theme::accentBright() : Theme::frameNumber());
        p.drawText(QRectF(x, row.top(), fm.horizontalAdvance(number) + 1, row.height()), Qt::AlignLeft | Qt::AlignVCenter, number);
        x += fm.horizontalAdvance(number) + kCellSpacing;
    }
    double right = row.right();
    if (item.exported) {
        const QString mark = localized(QStringLiteral("导出过"), QStringLiteral("Exported before"), QStringLiteral("匯出過"),
                                       QStringLiteral("書き出し履歴あり"));
        const double w = fm.horizontalAdvance(mark);
        p.setPen(Theme::success());
        p.drawText(QRectF(right - w - 1, row.top(), w + 1, row.height()), Qt::AlignRight | Qt::AlignVCenter, mark);
        // The name gets what number and mark leave: in a row of 240 with a number 20 wide and a
        // mark 90 wide, x is 26 and right is 140, so 114 remain.
        right -= w + 4 + kCellSpacing;
    }
    // When number and mark use up the row, the name is left out.
    if (right > x) {
        p.setPen(selected ? Theme::darkroomText() : Theme::darkroomTextMuted());
        p.drawText(QRectF(x, row.top(), right - x, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   fm.elidedText(name, Qt::ElideMiddle, right - x));
    }
    p.restore();
}

} // namespace morv
