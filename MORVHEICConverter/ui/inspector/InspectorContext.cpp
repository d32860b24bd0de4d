/*
 * Backs the inspector's cards with shared state and one way to hear about changes. follow() turns
 * the concerns a content names into signal connections on the view model, its tools, preview,
 * history and edge print, the language manager and the context itself. Setters store the new value
 * first and then emit, so a content that re-reads inside the signal sees the new state. Open flags
 * and sensitivity live in the user defaults and are read from there each time, while the other
 * view state is held in plain fields. Yes/no questions go to a replaceable handler or else to a
 * modal box.
 */
#include "ui/inspector/InspectorContext.hpp"

#include "darkroom/DarkroomViewModel.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/UserDefaults.hpp"
#include "ui/inspector/FrameEdits.hpp"

#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace morv {

QString InspectorContext::key(OpenFlag flag) {
    switch (flag) {
    case OpenFlag::levels: return QStringLiteral("morv.darkroom.inspector.open.levels");
    case OpenFlag::curve: return QStringLiteral("morv.darkroom.inspector.open.curve");
    case OpenFlag::finishing: return QStringLiteral("morv.darkroom.inspector.open.finishing");
    case OpenFlag::exif: return QStringLiteral("morv.darkroom.inspector.open.exif");
    case OpenFlag::presets: return QStringLiteral("morv.darkroom.inspector.open.presets");
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new flag lacks a key.
    return {};
}

bool InspectorContext::defaultOpen(OpenFlag flag) { return flag == OpenFlag::levels; }

InspectorContext::InspectorContext(DarkroomViewModel& vm, EquipmentProvider* equipment, UserDefaults& defaults, QObject* parent)
    : QObject(parent), vm_(vm), equipment_(equipment), defaults_(defaults), edits_(std::make_shared<ViewModelFrameEdits>(vm)) {}

namespace {
// The fold expression makes one connection per signal, each holding its own copy of `reread`.
// Passing `receiver` as the context object is what ends the connections when it is destroyed, so a
// callback capturing it is not called afterwards. The callback takes no arguments, so signals with
// differing parameters fit the same call.
template <class Sender, class... Signals>
void connectEach(const Sender* sender, QObject* receiver, const std::function<void()>& reread, Signals... changes) {
    (QObject::connect(sender, changes, receiver, reread), ...);
}
} // namespace

// Only connects and never calls `reread` itself, so the caller does its own first read. The tests
// are independent: naming `frame | language` makes four connections, three on the view model and
// one on the language manager. Calling it again for the same receiver adds connections rather than
// replacing them, and `reread` then runs once for each.
void InspectorContext::follow(QObject* receiver, ShownSet shown, const std::function<void()>& reread) {
    using VM = DarkroomViewModel;
    using Tools = DarkroomTools;
    using Preview = DarkroomPreview;
    if (shown.testFlag(Shown::frame))
        connectEach(&vm_, receiver, reread, &VM::queueChanged, &VM::selectedIDChanged, &VM::isRunningChanged);
    if (shown.testFlag(Shown::film))
        connectEach(&vm_, receiver, reread, &VM::filmTypeChanged, &VM::filmStockChanged, &VM::filmStockOriginChanged);
    if (shown.testFlag(Shown::exif)) connectEach(&vm_, receiver, reread, &VM::exifChanged);
    if (shown.testFlag(Shown::tools))
        connectEach(&vm_.tools(), receiver, reread, &Tools::cropEditingIDChanged, &Tools::cropDraftChanged,
                    &Tools::dustEditingIDChanged, &Tools::dustBrushChanged, &Tools::suspectDustChanged,
                    &Tools::selectedSuspectChanged, &Tools::suspectBusyChanged, &Tools::suspectRollChanged,
                    &Tools::pickerChanged, &Tools::pickerNoteChanged, &Tools::showingNegativeChanged,
                    &Tools::dustShowBeforeChanged, &Tools::dustBrushPreviewChanged, &Tools::dustNoteChanged,
                    &Tools::clipRecoveryChanged);
    if (shown.testFlag(Shown::presets)) connectEach(&vm_.tools(), receiver, reread, &Tools::presetsChanged);
    if (shown.testFlag(Shown::preview))
        connectEach(&vm_.preview(), receiver, reread, &Preview::previewImageChanged, &Preview::previewIsCropCanvasChanged,
                    &Preview::previewIsDustCanvasChanged);
    if (shown.testFlag(Shown::history))
        connectEach(&vm_.history(), receiver, reread, &DarkroomHistory::canUndoChanged, &DarkroomHistory::canRedoChanged);
    if (shown.testFlag(Shown::edgePrint))
        connectEach(&vm_.edgePrint(), receiver, reread, &DarkroomEdgePrint::edgePrintResultChanged);
    if (shown.testFlag(Shown::language))
        connectEach(&LanguageManager::shared(), receiver, reread, &LanguageManager::localeChanged);
    if (shown.testFlag(Shown::openFlags)) connectEach(this, receiver, reread, &InspectorContext::openFlagsChanged);
    if (shown.testFlag(Shown::viewState)) connectEach(this, receiver, reread, &InspectorContext::viewStateChanged);
}

InspectorContext::~InspectorContext() = default;

void InspectorContext::setEdits(std::shared_ptr<FrameEdits> edits) {
    // A null pointer is ignored, because edits() dereferences the member without a check.
    if (edits) edits_ = std::move(edits);
}

bool InspectorContext::frameSelected() const { return vm_.selectedItem().has_value(); }

bool InspectorContext::frameReady() const {
    const std::optional<NegativeBatchItem> item = vm_.selectedItem();
    return item && item->isDone();
}

namespace {
template <class T>
void assign(InspectorContext& ctx, T& field, T value) {
    // Leaving early on an equal value also stops a loop in which a listener writes the same value
    // back while it handles viewStateChanged.
    if (field == value) return;
    field = std::move(value);
    emit ctx.viewStateChanged();
}
} // namespace

void InspectorContext::setCustomStock(const QString& text) { assign(*this, customStock_, text); }
void InspectorContext::setNewPresetName(const QString& text) { assign(*this, newPresetName_, text); }
void InspectorContext::setShowPresetNameField(bool shown) { assign(*this, showPresetNameField_, shown); }
void InspectorContext::setConfirmClearDust(bool shown) { assign(*this, confirmClearDust_, shown); }

bool InspectorContext::isOpen(OpenFlag flag) const { return defaults_.boolValue(key(flag)).value_or(defaultOpen(flag)); }

void InspectorContext::setOpen(OpenFlag flag, bool open) {
    // Read before the write, since isOpen() looks at the stored value. With no stored key,
    // setOpen(levels, true) writes true but emits nothing, because the default already read as
    // open.
    const bool before = isOpen(flag);
    defaults_.setBool(key(flag), open);
    if (before != open) emit openFlagsChanged();
}

double InspectorContext::suspectSensitivity() const {
    const double v = defaults_.doubleValue(QString::fromLatin1(kSensitivityKey)).value_or(kDefaultSensitivity);
    // A stored 1.7 reads as 1.0 and a stored NaN as 0.5. Finiteness is tested first because
    // std::clamp would hand a NaN back.
    return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : kDefaultSensitivity;
}

void InspectorContext::setSuspectSensitivity(double sensitivity) {
    if (!std::isfinite(sensitivity)) return;
    const double before = suspectSensitivity();
    const double v = std::clamp(sensitivity, 0.0, 1.0);
    defaults_.setDouble(QString::fromLatin1(kSensitivityKey), v);
    // Compares the clamped value: setting 1.4 while 1.0 is in effect stores 1.0 and emits nothing.
    if (before != v) emit viewStateChanged();
}

bool InspectorContext::confirm(const Confirmation& c) const {
    // An installed handler answers in place of the box, so no dialog opens.
    if (confirmHandler_) return confirmHandler_(c);
    QMessageBox box(dialogParent_);
    box.setIcon(c.destructive ? QMessageBox::Warning : QMessageBox::Question);
    box.setText(c.title);
    box.setInformativeText(c.message);
    QPushButton* yes = box.addButton(c.confirmLabel, c.destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    QPushButton* no = box.addButton(c.cancelLabel, QMessageBox::RejectRole);
    // The cancelling button is both default and escape button, so pressing Return at once or Esc
    // declines, for destructive and harmless questions alike.
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

} // namespace morv

#include "moc_InspectorContext.cpp"
