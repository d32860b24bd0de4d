/*
 * Builds the small widgets that settings rows are made of, from a title label to a whole row, a
 * wrapping note, a number field and a segmented choice. Row labels start at a shared minimum width
 * and carry a dynamic property by which fitLabelColumn finds them under a root and widens them
 * together, so it has to run once the rows exist. User choices in a segmented control reach a
 * callback, while selectSegment sets the selection with signals blocked, so showing a stored value
 * does not write it back.
 */
#include "ui/inspector/ExportPanelRows.hpp"

#include "app/Controls.hpp"
#include "app/Theme.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

#include <algorithm>

namespace morv {

namespace {
constexpr int kLabelColumn = 52;
constexpr const char* kRowLabel = "exportRowLabel";
} // namespace

QLabel* rowLabel(const QString& title, QWidget* parent) {
    auto* label = new QLabel(title, parent);
    label->setFont(Theme::systemFont(12, Theme::Weight::medium));
    setTextColor(label, Theme::textSecondary());
    label->setFixedWidth(kLabelColumn);
    label->setProperty(kRowLabel, true);
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    return label;
}

// Measures every marked label first and sets the widths in a second pass, because the widest is
// known only at the end: hints of 40 and 71 give both labels 71. A QLabel's size hint follows its
// text, not its fixed width, so a repeated call can narrow the column again.
void fitLabelColumn(QWidget* root) {
    const QList<QLabel*> labels = root->findChildren<QLabel*>();
    int width = kLabelColumn;
    for (QLabel* label : labels) {
        if (!label->property(kRowLabel).toBool()) continue;
        // The whole label on one line: Chinese and Japanese break between any two characters, so a column
        // fitted to the widest word still split "Live 对比" inside its word.
        width = std::max(width, label->sizeHint().width());
    }
    for (QLabel* label : labels)
        if (label->property(kRowLabel).toBool()) label->setFixedWidth(width);
}

QWidget* labelledRow(const QString& title, QWidget* control, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Theme::Metric::roomy);
    layout->addWidget(rowLabel(title, row), 0, Qt::AlignTop);
    // The layout makes the row the control's parent, so the control is deleted with the row; the
    // stretch of 1 gives it all the width the label leaves.
    layout->addWidget(control, 1, Qt::AlignVCenter);
    return row;
}

namespace {

// A wrapped note as tall as its text at the width it is given (a plain wrapped label asks for the height of
// a narrower guess and leaves gaps).
class NoteLabel : public QLabel {
public:
    using QLabel::QLabel;
    // The zero width lets a layout squeeze the note freely; 400 stands in while the label has no
    // width to wrap at.
    QSize minimumSizeHint() const override { return {0, heightForWidth(width() > 0 ? width() : 400)}; }
    QSize sizeHint() const override { return {QLabel::sizeHint().width(), minimumSizeHint().height()}; }

protected:
    // A new width can change the number of lines, and both hints depend on it, so the layout is
    // asked again, but only when the height does not match yet.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        if (heightForWidth(width()) != height()) updateGeometry();
    }
};

} // namespace

QLabel* noteLabel(const QString& text, const QColor& color, QWidget* parent) {
    auto* label = new NoteLabel(text, parent);
    label->setFont(Theme::systemFont(10));
    label->setWordWrap(true);
    setTextColor(label, color);
    // With the Minimum policy the height hint is a floor, so the layout cannot cut off lines.
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

QLineEdit* numberField(int width, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setFixedWidth(width);
    edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return edit;
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette p = widget->palette();
    // Labels draw their text with WindowText and buttons with ButtonText, so both are set;
    // starting from the widget's own palette keeps its other colours.
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::ButtonText, color);
    widget->setPalette(p);
}

MorvSegmented* segmentedControl(const QList<std::pair<QVariant, QString>>& options, QWidget* parent,
                                std::function<void(const QVariant&)> write) {
    auto* control = new MorvSegmented(parent);
    QList<MorvSegmented::Option> list;
    for (const auto& [value, label] : options) list.append({value, label});
    control->setOptions(list);
    // The connection keeps the moved callback until the control is destroyed, so whatever it
    // captures has to live at least that long.
    QObject::connect(control, &MorvSegmented::selectionChanged, control, std::move(write));
    return control;
}

void selectSegment(MorvSegmented* control, const QVariant& value) {
    const QSignalBlocker block(control);
    control->setSelection(value);
}

} // namespace morv
