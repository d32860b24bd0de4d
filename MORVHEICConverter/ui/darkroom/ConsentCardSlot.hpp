#pragma once
// Holds the sample programme's consent card over the bottom of the single-frame picture while the programme
// asks for it, above the view's own notes. The card itself is made by the window (it lives above the
// darkroom's layer); the slot only places it and follows the model.
#include <QPointer>
#include <QWidget>

#include <functional>

namespace morv {

class DarkroomImproveModel;

class ConsentCardSlot : public QWidget {
    Q_OBJECT
public:
    using MakeCard = std::function<QWidget*(QWidget* parent)>;
    // Over `stage`, shown while `wanted()` holds, the model asks and a card can be made; its bottom edge at
    // `bottom()` (the stage's bottom without it).
    ConsentCardSlot(DarkroomImproveModel* improve, MakeCard makeCard, std::function<bool()> wanted, QWidget* stage,
                    std::function<int()> bottom = {});

    QWidget* card() const { return card_; }
    // Shows or hides the card by the model and `wanted`, and keeps it centred at the bottom edge.
    void follow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<DarkroomImproveModel> improve_;
    MakeCard makeCard_;
    std::function<bool()> wanted_;
    std::function<int()> bottom_;
    QWidget* card_ = nullptr;
};

} // namespace morv
