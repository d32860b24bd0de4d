#pragma once
// The pieces the export settings panel and its border section are laid out with.
#include <QColor>
#include <QString>

class QLabel;
class QLineEdit;
class QWidget;

namespace morv {

namespace ExportPanelColors {
inline QColor label() { return {207, 200, 189}; }
inline QColor muted() { return {149, 142, 132}; }
inline QColor warning() { return {224, 122, 98}; }
inline QColor title() { return {241, 236, 227}; }
inline QColor outline() { return {46, 43, 40}; }
} // namespace ExportPanelColors

// The row label: 12-point medium in the label colour, 52 points wide.
QLabel* rowLabel(const QString& title, QWidget* parent);
// A row: the label, 10 points, then the control (first baselines aligned through a top alignment).
QWidget* labelledRow(const QString& title, QWidget* control, QWidget* parent);
// A 10-point note that wraps and takes its full height.
QLabel* noteLabel(const QString& text, const QColor& color, QWidget* parent);
// A small right-aligned number field of the given width.
QLineEdit* numberField(int width, QWidget* parent);

} // namespace morv
