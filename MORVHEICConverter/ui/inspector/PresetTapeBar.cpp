/*
 * Shows the stored presets as chips that apply, rename or delete them, with notices for an empty
 * or partly unreadable store. sync rebuilds the chips from the shelf and runs on construction,
 * while waiting for the store, and after a confirmed change. A click or menu looks the preset up
 * by id. The dialogs pass their decisions to bar_, which writes through the shelf; a dialog is
 * accepted only once that succeeded, and a refusal goes to the error banner with the dialog still
 * open.
 */
#include "ui/inspector/PresetTapeBar.hpp"

#include "app/Controls.hpp"
#include "app/Theme.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "roll/PresetStore.hpp"
#include "ui/inspector/FlowRow.hpp"
#include "ui/inspector/LabelText.hpp"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace morv {

namespace T = PresetTexts;

namespace {
constexpr int kTapePadX = 8, kTapePadY = 4;
}

PresetChip::PresetChip(const QString& name, QWidget* parent) : QAbstractButton(parent) {
    setText(name);
    setFont(Theme::systemFont(11, Theme::Weight::medium));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Makes a right click emit customContextMenuRequested, which the bar answers with its menu.
    setContextMenuPolicy(Qt::CustomContextMenu);
}

QSize PresetChip::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 2 * kTapePadX, fm.height() + 2 * kTapePadY};
}

void PresetChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(roundedCornerShape(QRectF(rect()), 3), Theme::accent());
    p.setPen(Theme::onHighlight());
    p.setFont(font());
    const QRectF room = QRectF(rect()).adjusted(kTapePadX, kTapePadY, -kTapePadX, -kTapePadY);
    // A chip narrower than its hint gets the name cut with an ellipsis inside the padding.
    p.drawText(room, Qt::AlignCenter | Qt::TextSingleLine, fontMetrics().elidedText(text(), Qt::ElideRight, int(room.width())));
}

void PresetChip::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    // The full name is offered as a tooltip only while the chip is too narrow to show it;
    // otherwise the tooltip is emptied.
    setToolTip(width() < sizeHint().width() ? text() : QString());
}

// Wraps the view model's own store; the other constructor takes any shelf.
PresetTapeBar::PresetTapeBar(DarkroomViewModel& vm, QWidget* parent)
    : PresetTapeBar(vm, std::make_shared<StorePresetShelf>(vm.presetStore()), parent) {}

PresetTapeBar::PresetTapeBar(DarkroomViewModel& vm, std::shared_ptr<PresetShelf> shelf, QWidget* parent)
    : QWidget(parent), vm_(vm), shelf_(std::move(shelf)) {
    setObjectName(QStringLiteral("presetTapeBar"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Theme::Metric::small);
    empty_ = makeLabel(QString(), Theme::systemFont(10), Theme::textTertiary(), this);
    empty_->setObjectName(QStringLiteral("noPresetsNotice"));
    empty_->setWordWrap(true);
    column->addWidget(empty_);
    row_ = new QWidget(this);
    row_->setObjectName(QStringLiteral("presetChips"));
    new FlowRowLayout(6, row_);
    column->addWidget(row_);
    corrupt_ = makeLabel(QString(), Theme::systemFont(10), Theme::danger(), this);
    corrupt_->setObjectName(QStringLiteral("unreadablePresetsNotice"));
    corrupt_->setWordWrap(true);
    column->addWidget(corrupt_);
    sync();
}

PresetTapeBar::~PresetTapeBar() = default;

// The pointer leads into the shelf's own list, so use it at once and do not keep it across a
// change of the presets. Null means that no preset has this id.
const NegativePreset* PresetTapeBar::find(const std::string& id) const {
    const auto& list = shelf_->presets();
    const auto it = std::find_if(list.begin(), list.end(), [&](const NegativePreset& p) { return p.id == id; });
    return it == list.end() ? nullptr : &*it;
}

void PresetTapeBar::sync() {
    // The window is not held up for large preset files: the bar fills in once they are read.
    if (!shelf_->isRead()) {
        empty_->hide();
        corrupt_->hide();
        // Allows one timer at a time: further calls to sync while the store is still reading do
        // not start more 50 ms polls. The flag is cleared before the retry so that it can arm the
        // next one.
        if (!waitingForPresets_) {
            waitingForPresets_ = true;
            QTimer::singleShot(50, this, [this] {
                waitingForPresets_ = false;
                sync();
            });
        }
        return;
    }
    const std::optional<QString> empty = T::emptyNotice(*shelf_);
    empty_->setVisible(empty.has_value());
    if (empty) setLabelText(empty_, *empty);
    const std::optional<QString> corrupt = T::corruptNotice(shelf_->corruptCount());
    corrupt_->setVisible(corrupt.has_value());
    if (corrupt) setLabelText(corrupt_, *corrupt);

    // Ids and names are all a chip shows or needs, so only they are compared.
    std::vector<std::pair<std::string, std::string>> list;
    for (const NegativePreset& p : shelf_->presets()) list.emplace_back(p.id, p.name);
    // An unchanged list keeps its chips. The check comes after the notices, which are thus
    // refreshed either way.
    if (list == shown_) return;
    for (PresetChip* chip : chips_) discardLater(chip);
    chips_.clear();
    for (const auto& [id, name] : list) {
        auto* chip = new PresetChip(QString::fromStdString(name), row_);
        chip->setProperty("presetID", QString::fromStdString(id));
        row_->layout()->addWidget(chip);
        // The chip holds its preset's id only; the preset is looked up when it is used.
        connect(chip, &QAbstractButton::clicked, this, [this, id] {
            // A preset that has gone since the chip was made is not found, and the click does
            // nothing.
            if (const NegativePreset* p = find(id)) vm_.tools().applyPreset(*p);
        });
        connect(chip, &QWidget::customContextMenuRequested, this, [this, id, chip](const QPoint& at) {
            if (const NegativePreset* p = find(id)) showChipMenu(*p, chip->mapToGlobal(at));
        });
        chips_.push_back(chip);
    }
    // Moving the list away is fine here because the lambdas above hold their own copies of the id.
    shown_ = std::move(list);
    row_->updateGeometry();
}

void PresetTapeBar::showChipMenu(const NegativePreset& preset, const QPoint& at) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("presetChipMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // popup returns at once and the actions run later, when a reference into the shelf's list
    // might no longer hold, so they carry a copy.
    const NegativePreset copy = preset;
    menu->addAction(T::renameAction(), this, [this, copy] { beginRename(copy); });
    menu->addAction(T::deleteAction(), this, [this, copy] { askToDelete(copy); });
    menu->popup(at);
}

namespace {

// A dialog in the alert's form: a title, optional contents, then the buttons trailing.
QDialog* makeAlert(QWidget* parent, const QString& name, const QString& title) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(name);
    dialog->setWindowTitle(title);
    dialog->setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(Theme::Metric::section);
    column->addWidget(makeLabel(title, Theme::systemFont(13, Theme::Weight::semibold), Theme::textPrimary(), dialog));
    return dialog;
}

// Cancel is wired to reject here, but the confirm button is returned unconnected: the caller
// decides when the dialog may close.
QPushButton* addButtons(QDialog* dialog, const QString& confirm, const QString& cancel, bool confirmIsDefault) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancelButton = new QPushButton(cancel, dialog);
    cancelButton->setObjectName(QStringLiteral("cancel"));
    auto* confirmButton = new QPushButton(confirm, dialog);
    confirmButton->setObjectName(QStringLiteral("confirm"));
    row->addWidget(cancelButton);
    row->addWidget(confirmButton);
    // The cast relies on makeAlert having given the dialog a QVBoxLayout.
    static_cast<QVBoxLayout*>(dialog->layout())->addLayout(row);
    (confirmIsDefault ? confirmButton : cancelButton)->setDefault(true);
    QObject::connect(cancelButton, &QPushButton::clicked, dialog, &QDialog::reject);
    return confirmButton;
}

} // namespace

void PresetTapeBar::beginRename(const NegativePreset& preset) {
    // One dialog at a time.
    if (deleteDialog_) deleteDialog_->reject();
    // Rejecting must come before bar_.beginRename: reject runs the old dialog's finished handler
    // right away, and its cancelRename would otherwise wipe the id just set.
    if (renameDialog_) renameDialog_->reject();
    bar_.beginRename(preset);
    QDialog* dialog = makeAlert(this, QStringLiteral("renamePresetDialog"), T::renameTitle());
    renameField_ = new QLineEdit(bar_.renameText, dialog);
    renameField_->setObjectName(QStringLiteral("renameField"));
    dialog->layout()->addWidget(renameField_);
    QPushButton* ok = addButtons(dialog, T::ok(), T::cancel(), true);
    // Leads to confirmRename instead of accept, so a refused name leaves the dialog and its text
    // on screen.
    connect(ok, &QPushButton::clicked, this, &PresetTapeBar::confirmRename);
    // A blank name is never taken: "OK" says so before it is pressed.
    const auto allow = [ok](const QString& text) { ok->setEnabled(!isBlankPresetName(text)); };
    connect(renameField_, &QLineEdit::textChanged, ok, allow);
    // textChanged does not fire for the text the field was created with, so the first check is
    // made by hand.
    allow(renameField_->text());
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        // Closed by Cancel, Esc or the window: nothing is written.
        if (result == QDialog::Rejected) bar_.cancelRename();
        // Only the dialog still on record clears the pointers, so a late finish cannot detach a
        // newer one.
        if (renameDialog_ == dialog) {
            renameDialog_ = nullptr;
            renameField_ = nullptr;
        }
        // Deleted later because this handler runs inside the dialog's own signal.
        dialog->deleteLater();
    });
    renameDialog_ = dialog;
    dialog->open();
}

void PresetTapeBar::confirmRename() {
    if (!renameDialog_) return;
    // The field's text is copied over first, since the controller checks and stores renameText and
    // knows nothing of the widget.
    bar_.renameText = renameField_->text();
    if (!bar_.confirmRename(*shelf_, [this](const QString& m) { report(m); })) return;
    // accept runs the finished handler, which clears renameDialog_ and renameField_; neither may
    // be used after this line.
    renameDialog_->accept();
    sync();
}

void PresetTapeBar::askToDelete(const NegativePreset& preset) {
    // As in beginRename, open dialogs are closed before bar_ takes the new id, or their
    // cancellation would clear it.
    if (renameDialog_) renameDialog_->reject();
    if (deleteDialog_) deleteDialog_->reject();
    bar_.askToDelete(preset);
    QDialog* dialog = makeAlert(this, QStringLiteral("deletePresetDialog"), T::deleteTitle());
    // Cancel is the default button here, so pressing Return does not delete by accident.
    QPushButton* remove = addButtons(dialog, T::deleteAction(), T::cancel(), false);
    connect(remove, &QPushButton::clicked, this, &PresetTapeBar::confirmDeletion);
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        if (result == QDialog::Rejected) bar_.cancelDeletion();
        if (deleteDialog_ == dialog) deleteDialog_ = nullptr;
        dialog->deleteLater();
    });
    deleteDialog_ = dialog;
    dialog->open();
}

void PresetTapeBar::confirmDeletion() {
    if (!deleteDialog_) return;
    // On a refusal the error is already reported and the dialog stays open with the id still
    // pending.
    if (!bar_.confirmDeletion(*shelf_, [this](const QString& m) { report(m); })) return;
    deleteDialog_->accept();
    // Runs after the dialog has closed and drops the deleted preset's chip, because the list now
    // differs from shown_.
    sync();
}

void PresetTapeBar::report(const QString& message) { vm_.setErrorBanner(message); }

} // namespace morv

#include "moc_PresetTapeBar.cpp"
