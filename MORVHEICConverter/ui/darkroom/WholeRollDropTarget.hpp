#pragma once
// The light table's "Whole roll" target in its top-right corner: a tile dragged onto it (its frame id as
// text) selects that frame and applies its settings to the whole roll. It takes only a done frame of the roll
// while the roll has two frames or more and no export runs; foreign text and unfinished frames are refused.
#include <QWidget>

namespace morv {

class DarkroomViewModel;

class WholeRollDropTarget : public QWidget {
    Q_OBJECT
public:
    explicit WholeRollDropTarget(DarkroomViewModel& vm, QWidget* parent = nullptr);
    bool isTargeted() const { return targeted_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void dragEnterEvent(QDragEnterEvent*) override;
    void dragMoveEvent(QDragMoveEvent*) override;
    void dragLeaveEvent(QDragLeaveEvent*) override;
    void dropEvent(QDropEvent*) override;

private:
    void setTargeted(bool targeted);
    void follow();

    DarkroomViewModel& vm_;
    bool targeted_ = false;
};

} // namespace morv
