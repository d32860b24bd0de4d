#pragma once
// A scanned frame whose film rebates carry printed edge text, at the analysis size (1400 px long side).
// The film edge is dark with bright print, or (inverse) bright with dark print; the picture area is
// mid-grey texture. Needs a QGuiApplication; the print is DejaVu Sans Bold (installed by setup).
#include "platform/Image.hpp"

#include <QFont>
#include <QImage>
#include <QPainter>

namespace morv::test {

inline Image rebateFrame(const QString& text, bool brightPrint, bool upsideDown, int width = 1400, int height = 933) {
    const int rebate = int(height * 0.055);
    QImage canvas(width, height, QImage::Format_RGBA8888);
    canvas.fill(QColor(120, 110, 100));
    QPainter p(&canvas);
    for (int y = rebate; y < height - rebate; y += 40)
        for (int x = 0; x < width; x += 40) p.fillRect(x, y, 20, 20, QColor(90 + (x * 7 + y) % 80, 100, 110));
    const QColor film = brightPrint ? QColor(30, 22, 18) : QColor(235, 225, 200);
    const QColor ink = brightPrint ? QColor(240, 200, 140) : QColor(40, 30, 25);
    p.fillRect(0, 0, width, rebate, film);
    p.fillRect(0, height - rebate, width, rebate, film);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(rebate / 2);
    font.setWeight(QFont::Bold);
    p.setFont(font);
    p.setPen(ink);
    if (upsideDown) {
        p.translate(width, rebate);
        p.rotate(180);
    }
    p.drawText(QRect(rebate, 0, width * 2 / 3, rebate), Qt::AlignVCenter | Qt::AlignLeft, text);
    p.end();

    const cv::Mat px(height, width, CV_8UC4, canvas.bits(), std::size_t(canvas.bytesPerLine()));
    cv::Mat working;
    px.convertTo(working, CV_32FC4, 1.0 / 255);
    return Image(working);
}

} // namespace morv::test
