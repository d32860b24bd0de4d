#pragma once
// One tile of the light table, painted: the 3:2 picture area by the frame's state, the selection ring and
// the caption. The cell only draws; the grid owns every input.
#include "roll/NegativeBatchQueue.hpp"

#include <QImage>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;

namespace morv {

struct FrameCell {
    NegativeBatchItem item;
    double width = 240;             // the tile width the grid chose
    std::optional<int> frameNumber; // none: no number
    QString name;                   // the source file's name
    bool selected = false;
    QImage negative, positive;      // what the view model has made; null when absent
    double turn = 0;                // 0: the negative face up, 1: turned to the positive
    double spinnerPhase = 0;        // 0…1, the processing spinner's angle
    bool waitingForDrive = false;   // in analysis, its file's drive not answering

    // The cell's height for a width: the picture area (width × 2/3, rounded) and the caption row.
    static double pictureHeight(double width);
    // What a tile says while its file's drive doesn't answer, in the interface language.
    static QString waitingForDriveText();
    static double height(double width);
    // Paints into the column rectangle; the picture takes the column's width.
    void paint(QPainter& p, const QRectF& column) const;
};

} // namespace morv
