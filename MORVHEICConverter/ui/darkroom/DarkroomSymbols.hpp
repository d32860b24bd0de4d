#pragma once
// The darkroom screens' symbols, drawn from the freedesktop icon theme in one colour.
#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

namespace morv::DarkroomSymbols {
void paint(QPainter& p, const QString& name, const QRectF& box, const QColor& color);
} // namespace morv::DarkroomSymbols
