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
    return {};
}

bool InspectorContext::defaultOpen(OpenFlag flag) { return flag == OpenFlag::levels; }

InspectorContext::InspectorContext(DarkroomViewModel& vm, EquipmentProvider* equipment, UserDefaults& defaults, QObject* parent)
    : QObject(parent), vm_(vm), equipment_(equipment), defaults_(defaults), edits_(std::make_shared<ViewModelFrameEdits>(vm)) {
    using VM = DarkroomViewModel;
    // Everything published that a card shows; thumbnails, zoom and the negative preview are not shown here.
    for (auto signal : {&VM::queueChanged, &VM::filmTypeChanged, &VM::filmStockChanged, &VM::filmStockOriginChanged,
                        &VM::exifChanged, &VM::selectedIDChanged, &VM::isRunningChanged})
        connect(&vm_, signal, this, &InspectorContext::changed);
    for (auto signal : {&DarkroomHistory::canUndoChanged, &DarkroomHistory::canRedoChanged})
        connect(&vm_.history(), signal, this, &InspectorContext::changed);
    using Tools = DarkroomTools;
    for (auto signal : {&Tools::cropEditingIDChanged, &Tools::cropDraftChanged, &Tools::dustEditingIDChanged,
                        &Tools::dustBrushChanged, &Tools::suspectDustChanged, &Tools::selectedSuspectChanged,
                        &Tools::suspectBusyChanged, &Tools::suspectRollChanged, &Tools::pickerChanged,
                        &Tools::pickerNoteChanged, &Tools::showingNegativeChanged, &Tools::dustShowBeforeChanged,
                        &Tools::dustBrushPreviewChanged, &Tools::dustNoteChanged, &Tools::clipRecoveryChanged})
        connect(&vm_.tools(), signal, this, &InspectorContext::changed);
    for (auto signal : {&DarkroomPreview::previewImageChanged, &DarkroomPreview::dustHealFailedChanged})
        connect(&vm_.preview(), signal, this, &InspectorContext::changed);
    connect(&vm_.edgePrint(), &DarkroomEdgePrint::edgePrintResultChanged, this, &InspectorContext::changed);
    connect(&vm_.exportRuns(), &DarkroomExportRuns::exportProgressChanged, this, &InspectorContext::changed);
    connect(&LanguageManager::shared(), &LanguageManager::localeChanged, this, &InspectorContext::changed);
}

InspectorContext::~InspectorContext() = default;

void InspectorContext::setEdits(std::shared_ptr<FrameEdits> edits) {
    if (edits) edits_ = std::move(edits);
}

bool InspectorContext::frameSelected() const { return vm_.selectedItem().has_value(); }

bool InspectorContext::frameReady() const {
    const std::optional<NegativeBatchItem> item = vm_.selectedItem();
    return item && item->state.kind == NegativeBatchItem::State::Kind::done;
}

namespace {
template <class T>
void assign(InspectorContext& ctx, T& field, T value) {
    if (field == value) return;
    field = std::move(value);
    emit ctx.changed();
}
} // namespace

void InspectorContext::setCustomStock(const QString& text) { assign(*this, customStock_, text); }
void InspectorContext::setNewPresetName(const QString& text) { assign(*this, newPresetName_, text); }
void InspectorContext::setShowPresetNameField(bool shown) { assign(*this, showPresetNameField_, shown); }
void InspectorContext::setConfirmClearDust(bool shown) { assign(*this, confirmClearDust_, shown); }

bool InspectorContext::isOpen(OpenFlag flag) const { return defaults_.boolValue(key(flag)).value_or(defaultOpen(flag)); }

void InspectorContext::setOpen(OpenFlag flag, bool open) {
    const bool before = isOpen(flag);
    defaults_.setBool(key(flag), open);
    if (before != open) emit changed();
}

double InspectorContext::suspectSensitivity() const {
    const double v = defaults_.doubleValue(QString::fromLatin1(kSensitivityKey)).value_or(kDefaultSensitivity);
    return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : kDefaultSensitivity;
}

void InspectorContext::setSuspectSensitivity(double sensitivity) {
    if (!std::isfinite(sensitivity)) return;
    const double before = suspectSensitivity();
    const double v = std::clamp(sensitivity, 0.0, 1.0);
    defaults_.setDouble(QString::fromLatin1(kSensitivityKey), v);
    if (before != v) emit changed();
}

bool InspectorContext::confirm(const Confirmation& c) const {
    if (confirmHandler_) return confirmHandler_(c);
    QMessageBox box(dialogParent_);
    box.setIcon(c.destructive ? QMessageBox::Warning : QMessageBox::Question);
    box.setText(c.title);
    box.setInformativeText(c.message);
    QPushButton* yes = box.addButton(c.confirmLabel, c.destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    QPushButton* no = box.addButton(c.cancelLabel, QMessageBox::RejectRole);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

} // namespace morv
