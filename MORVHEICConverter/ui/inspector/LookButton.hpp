#pragma once
// One look button of the LOOK card: its title centred in a rounded outline (radius 9) that takes its share
// of the row; the selected look is filled with the accent at 10 % and titled in semibold. A title too long
// for the button shrinks to 0.8 of 11.5 points, then truncates.
#include <QAbstractButton>

namespace morv {

class LookButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit LookButton(QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    // The font size the title is drawn at in the current width (11.5 down to 9.2).
    double fittedPointSize() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QFont titleFont(double size) const;
    bool selected_ = false;
};

} // namespace morv
