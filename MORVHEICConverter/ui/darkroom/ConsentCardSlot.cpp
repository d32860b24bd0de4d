/*
 * Shows a card over the bottom edge of a stage widget. Everything runs through follow(): the
 * constructor, the model's change signal and the stage's resizes call it, and it makes, shows or
 * hides the card and then places the slot. Changes in what wanted() or bottom() return raise no
 * signal here, so they take effect at the next follow().
 */
#include "ui/darkroom/ConsentCardSlot.hpp"

#include "samples/DarkroomImproveModel.hpp"

#include <QEvent>
#include <QVBoxLayout>

namespace morv {

namespace {
// The card brings its own space below.
constexpr int kSideInset = 14, kMaxWidth = 460;
}

ConsentCardSlot::ConsentCardSlot(DarkroomImproveModel* improve, MakeCard makeCard, std::function<bool()> wanted, QWidget* stage,
                                 std::function<int()> bottom)
    : QWidget(stage), improve_(improve), makeCard_(std::move(makeCard)), wanted_(std::move(wanted)), bottom_(std::move(bottom)) {
    setObjectName(QStringLiteral("consentCardSlot"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    stage->installEventFilter(this);
    if (improve_) connect(improve_, &DarkroomImproveModel::changed, this, &ConsentCardSlot::follow);
    follow();
}

void ConsentCardSlot::follow() {
    const bool show = improve_ && makeCard_ && improve_->showConsentCard() && (!wanted_ || wanted_());
    // Made once, on the first need, and kept while hidden; after a null result the next call tries
    // again.
    if (show && !card_) {
        card_ = makeCard_(this);
        if (card_) layout()->addWidget(card_);
    }
    setVisible(show && card_);
    if (!isVisible()) return;
    QWidget* stage = parentWidget();
    // A stage 400 wide gives 400 − 28 = 372; one 1000 wide is capped at 460.
    const int w = std::min(kMaxWidth, std::max(0, stage->width() - 2 * kSideInset));
    // A layout without height-for-width returns −1, so the size hint decides.
    const int h = layout()->heightForWidth(w) > 0 ? layout()->heightForWidth(w) : sizeHint().height();
    const int bottom = bottom_ ? bottom_() : stage->height();
    setGeometry((stage->width() - w) / 2, bottom - h, w, h);
    raise();
}

bool ConsentCardSlot::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) follow();
    return QWidget::eventFilter(watched, event);
}

} // namespace morv

#include "moc_ConsentCardSlot.cpp"
