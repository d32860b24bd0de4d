#pragma once
// One eyedropper button of the curves card: a small mark and a title in a rounded outline that takes the
// width it is offered; filled with the accent while its dropper is armed.
#include "negative/NegativeEyedropper.hpp"

#include <QAbstractButton>

namespace morv {

class DropperButton : public QAbstractButton {
    Q_OBJECT
public:
    DropperButton(NegativeEyedropper point, QWidget* parent = nullptr);
    NegativeEyedropper point() const { return point_; }
    void setActive(bool active);
    bool isActive() const { return active_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    NegativeEyedropper point_;
    bool active_ = false;
};

} // namespace morv
