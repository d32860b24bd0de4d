/*
 * Lays out the banners, stage, inspector and action bar, and keeps the page on show in step with
 * the view model. Opening or leaving a frame doesn't switch pages directly: it sets the view
 * model's stage, and the change signal leads to showStage. Changes of the queue, the selection and
 * crop or dust editing go through applyStageRules, which compares them with the values last seen
 * and consults the stage rules for those that flipped. Dropped and chosen files both end in the
 * view model's off-thread import.
 */
#include "ui/darkroom/DarkroomView.hpp"

#include "app/Controls.hpp"
#include "app/Theme.hpp"
#include "darkroom/DarkroomScreenController.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/PathCodec.hpp"
#include "ui/darkroom/ConsentCardSlot.hpp"
#include "ui/darkroom/DarkroomActionBar.hpp"
#include "ui/darkroom/DarkroomBanners.hpp"
#include "ui/darkroom/DarkroomEmptyState.hpp"
#include "ui/darkroom/FrameDetailView.hpp"
#include "ui/darkroom/LightTableGrid.hpp"
#include "ui/inspector/InspectorView.hpp"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QShowEvent>
#include <QPainter>
#include <QHBoxLayout>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace morv {

namespace C = DarkroomScreenController;

namespace {
// The local files of a drop, in its order; a drag with none is not taken.
QStringList localFiles(const QMimeData* mime) {
    QStringList files;
    if (!mime || !mime->hasUrls()) return files;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) files << localPathOf(url);
    return files;
}
} // namespace

// The host's empty callbacks are filled in before the body runs, so the banners, grid and action
// bar built there receive usable ones.
DarkroomView::DarkroomView(DarkroomViewModel& vm, UserDefaults& defaults, ChooseFiles choose, DarkroomHost host, QWidget* parent)
    : QWidget(parent), vm_(vm), choose_(std::move(choose)), host_(host.withDesktopDefaults()) {
    setObjectName(QStringLiteral("darkroomView"));
    setAcceptDrops(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new DarkroomBanners(vm_, host_, this));

    // The work row: the stage, a divider, the inspector column.
    auto* workRow = new QHBoxLayout;
    workRow->setSpacing(0);
    auto* stageHost = new QWidget(this);
    stages_ = new QStackedLayout(stageHost);
    empty_ = new DarkroomEmptyState(stageHost);
    grid_ = new LightTableGrid(vm_, defaults, stageHost);
    detail_ = new FrameDetailView(vm_, [this] { leaveDetail(); }, stageHost);
    stages_->addWidget(empty_);
    stages_->addWidget(grid_);
    stages_->addWidget(detail_);
    workRow->addWidget(stageHost, 1);
    grid_->setRevealFiles(host_.revealFiles);
    // The consent card sits over the bottom of the single frame's picture, above its notes.
    consent_ = new ConsentCardSlot(
        host_.improve, host_.makeConsentCard, [this] { return stages_->currentWidget() == detail_; }, detail_->noticeArea(),
        [this] { return detail_->noticesTop(); });
    // The card is placed by the top of the notes, so it has to move whenever they do.
    connect(detail_, &FrameDetailView::noticesMoved, consent_, &ConsentCardSlot::follow);
    auto* inspectorDivider = new QWidget(this);
    inspectorDivider->setFixedWidth(1);
    Theme::fillBackground(*inspectorDivider, Theme::divider());
    workRow->addWidget(inspectorDivider);
    inspector_ = new InspectorView(vm_, host_.equipment, defaults, this);
    workRow->addWidget(inspector_);
    column->addLayout(workRow, 1);
    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    Theme::fillBackground(*divider, Theme::divider());
    column->addWidget(divider);
    actionBar_ = new DarkroomActionBar(vm_, host_, this);
    column->addWidget(actionBar_);

    // Picks the overload without arguments, which first asks for files or a folder.
    connect(empty_, &DarkroomEmptyState::browseRequested, this, qOverload<>(&DarkroomView::browse));
    connect(grid_, &LightTableGrid::openDetail, this, &DarkroomView::openDetail);
    connect(&vm_, &DarkroomViewModel::stageChanged, this, &DarkroomView::showStage);
    // A sampling picker chosen while the light table shows opens the single frame.
    connect(&vm_.tools(), &DarkroomTools::pickerChanged, this, [this] {
        if (const auto stage = C::stageRule(C::StageTrigger::picker, vm_.tools().picker().has_value(), vm_.stage()))
            vm_.setStage(*stage);
    });
    for (auto signal : {&DarkroomViewModel::queueChanged, &DarkroomViewModel::selectedIDChanged})
        connect(&vm_, signal, this, &DarkroomView::applyStageRules);
    for (auto signal : {&DarkroomTools::cropEditingIDChanged, &DarkroomTools::dustEditingIDChanged})
        connect(&vm_.tools(), signal, this, &DarkroomView::applyStageRules);

    // Takes the starting values from the view model. With the member defaults, a roll that is
    // already loaded would look like a change from empty at the first signal.
    wasEmpty_ = vm_.queue().items.empty();
    wasCropEditing_ = vm_.tools().cropEditingActive();
    wasDustEditing_ = vm_.tools().dustEditingActive();
    // No signal has arrived yet, so the first page is chosen by hand.
    showStage();
}

QWidget* DarkroomView::currentStage() const { return stages_->currentWidget(); }

void DarkroomView::applyStageRules() {
    const bool empty = vm_.queue().items.empty();
    const bool crop = vm_.tools().cropEditingActive();
    const bool dust = vm_.tools().dustEditingActive();
    const auto apply = [this](C::StageTrigger trigger, bool value) {
        // An empty answer from the rule leaves the stage as it is.
        if (const auto stage = C::stageRule(trigger, value, vm_.stage())) vm_.setStage(*stage);
    };
    // The order matters: each rule gets the stage as the one before left it, because vm_.stage()
    // is read anew in every call. A change in the roll's emptiness is applied last and so has the
    // final word.
    if (crop != wasCropEditing_) apply(C::StageTrigger::cropEditing, crop);
    if (dust != wasDustEditing_) apply(C::StageTrigger::dustEditing, dust);
    if (empty != wasEmpty_) apply(C::StageTrigger::rollEmpty, empty);
    wasEmpty_ = empty;
    wasCropEditing_ = crop;
    wasDustEditing_ = dust;
    // Needed even when no rule moved the stage, since the page also depends on whether the queue
    // is empty.
    showStage();
}

void DarkroomView::showStage() {
    switch (C::stageView(vm_.queue().items.empty(), vm_.stage())) {
    case C::StageView::emptyState: stages_->setCurrentWidget(empty_); break;
    case C::StageView::lightTable: stages_->setCurrentWidget(grid_); break;
    case C::StageView::frameDetail: stages_->setCurrentWidget(detail_); break;
    }
    // Runs after the page switch, because the slot's condition asks whether the single frame is
    // the current page.
    if (consent_) consent_->follow();
}

// Selects first, so that the detail stage is set with the wanted frame already selected.
void DarkroomView::openDetail(const QUuid& id) {
    vm_.select(id);
    vm_.setStage(DarkroomViewModel::Stage::detail);
}

// Finishing the crop can set off applyStageRules through the tools' signal. The stage is set after
// that, so the light table wins whatever the rule chose.
void DarkroomView::leaveDetail() {
    if (vm_.tools().cropEditingActive()) vm_.tools().finishCropEditing();
    vm_.setStage(DarkroomViewModel::Stage::table);
}

void DarkroomView::browse() {
    showFilesOrFolderMenu(empty_->browseButton(), [this] { browse(BrowseKind::files); }, [this] { browse(BrowseKind::folder); });
}

void DarkroomView::browse(BrowseKind kind) {
    if (!choose_) return;
    // A cancelled panel gives no value; that and an empty list both start no import.
    if (const auto chosen = choose_(this, kind); chosen && !chosen->isEmpty()) vm_.importURLsOffThread(*chosen);
}

void DarkroomView::setDropTargeted(bool targeted) {
    if (dropTargeted_ == targeted) return;
    dropTargeted_ = targeted;
    empty_->setTargeted(targeted);
}

void DarkroomView::dragEnterEvent(QDragEnterEvent* event) {
    // A mixed drag is taken if it holds at least one local file: two files and a web link are
    // accepted, and the drop imports the two files.
    if (localFiles(event->mimeData()).isEmpty()) return event->ignore();
    setDropTargeted(true);
    event->acceptProposedAction();
}

void DarkroomView::dragLeaveEvent(QDragLeaveEvent* event) {
    setDropTargeted(false);
    QWidget::dragLeaveEvent(event);
}

// One import for the whole drop, as Browse does: the import keeps one file per frame over all of them and
// writes one summary.
void DarkroomView::dropEvent(QDropEvent* event) {
    // Qt sends no leave event after a drop, so the highlight is cleared here too, ahead of the
    // early return.
    setDropTargeted(false);
    const QStringList files = localFiles(event->mimeData());
    if (files.isEmpty()) return event->ignore();
    event->acceptProposedAction();
    vm_.importURLsOffThread(files);
}

// Each time the screen comes on: the last saved roll, when the roll is empty, read without holding up the
// window (a large roll takes seconds).
void DarkroomView::showEvent(QShowEvent* event) {
    // Show events also come when a minimised window is restored, so the calls below can run many
    // times for one view.
    QWidget::showEvent(event);
    vm_.restoreSessionInBackground();
    DarkroomCommands::refreshMenus();
}

void DarkroomView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The menu pass is deferred, so by the time it asks focusedDarkroom the view already counts as
    // hidden.
    DarkroomCommands::refreshMenus();
}

// A hidden screen answers null, which keeps menu commands from changing a roll the user can't see.
DarkroomCommandTarget* DarkroomView::focusedDarkroom() {
    return isVisible() ? &vm_ : nullptr;
}

void DarkroomView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The gradient spans the whole widget, not just the exposed part, so a partial repaint matches
    // what is already on screen.
    p.fillRect(rect(), Theme::charcoalGradient(QRectF(rect())));
}

} // namespace morv

#include "moc_DarkroomView.cpp"
