#pragma once
// The pieces the export settings panel and its border section are laid out with.
#include <QColor>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <utility>

class QLabel;
class QLineEdit;
class QWidget;

namespace morv {

class MorvSegmented;

// The row label: 12-point medium in the secondary text colour, 52 points wide until fitLabelColumn widens it.
QLabel* rowLabel(const QString& title, QWidget* parent);
// Makes the row labels under `root` one column as wide as the widest word among them, and 52 points at least,
// so that no label loses characters in any language; a label of several words may wrap between them.
void fitLabelColumn(QWidget* root);
// A row: the label, 10 points, then the control (first baselines aligned through a top alignment).
QWidget* labelledRow(const QString& title, QWidget* control, QWidget* parent);
// A 10-point note that wraps and takes its full height.
QLabel* noteLabel(const QString& text, const QColor& color, QWidget* parent);
// A small right-aligned number field of the given width.
QLineEdit* numberField(int width, QWidget* parent);
// The text colour of a label or button.
void setTextColor(QWidget* widget, const QColor& color);

// Segments over values; choosing one hands its value to `write`.
MorvSegmented* segmentedControl(const QList<std::pair<QVariant, QString>>& options, QWidget* parent,
                                std::function<void(const QVariant&)> write);
// The same over the cases of a stored choice (select them with selectChoice).
template <class Choice>
MorvSegmented* choiceSegments(const QList<std::pair<typename Choice::Value, QString>>& options, QWidget* parent,
                              std::function<void(Choice)> write) {
    QList<std::pair<QVariant, QString>> list;
    for (const auto& [value, label] : options) list.append({QVariant(int(value)), label});
    return segmentedControl(list, parent, [write = std::move(write)](const QVariant& v) { write(Choice(typename Choice::Value(v.toInt()))); });
}
// Marks the segment of the value without announcing it.
void selectSegment(MorvSegmented* control, const QVariant& value);
template <class Choice>
void selectChoice(MorvSegmented* control, Choice value) {
    selectSegment(control, QVariant(int(typename Choice::Value(value))));
}

} // namespace morv
