#pragma once
// The rules of the histogram section: what the histogram measures, whether the film-edge note shows and
// which clip-recovery button stands. Read afresh from the view model on every change.
#include <QImage>
#include <QString>

namespace morv {

class DarkroomViewModel;

namespace HistogramRows {

enum class ClipButton { recover, undo };

struct Rows {
    QImage input;               // null: no histogram and no clip figures
    bool filmEdgeNote = false;  // the selected frame keeps its film edge
    ClipButton button = ClipButton::recover;
};

// The crop and dust canvases are not the developed frame: while either is shown the histogram gets nothing.
QImage histogramInput(bool cropCanvas, bool dustCanvas, const QImage& preview);
Rows rows(const DarkroomViewModel& vm);

QString filmEdgeNote();
QString recoverTitle();
QString undoTitle();
QString explanation();

} // namespace HistogramRows
} // namespace morv
