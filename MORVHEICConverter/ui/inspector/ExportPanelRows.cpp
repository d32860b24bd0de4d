#include "ui/inspector/ExportPanelRows.hpp"

#include "app/Theme.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace morv {

QLabel* rowLabel(const QString& title, QWidget* parent) {
    auto* label = new QLabel(title, parent);
    label->setFont(Theme::systemFont(12, Theme::Weight::medium));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, ExportPanelColors::label());
    label->setPalette(p);
    label->setFixedWidth(52);
    label->setWordWrap(true);  // "Color space" takes two lines rather than losing its end
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    return label;
}

QWidget* labelledRow(const QString& title, QWidget* control, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(rowLabel(title, row), 0, Qt::AlignTop);
    layout->addWidget(control, 1, Qt::AlignVCenter);
    return row;
}

namespace {

// A wrapped note as tall as its text at the width it is given (a plain wrapped label asks for the height of
// a narrower guess and leaves gaps).
class NoteLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override { return {0, heightForWidth(width() > 0 ? width() : 400)}; }
    QSize sizeHint() const override { return {QLabel::sizeHint().width(), minimumSizeHint().height()}; }

protected:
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
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

QLineEdit* numberField(int width, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setFixedWidth(width);
    edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return edit;
}

} // namespace morv
