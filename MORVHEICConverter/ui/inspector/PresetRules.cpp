/*
 * Decides what the preset dialogs and the save row may do, without touching widgets. The
 * controller remembers a preset by id between opening a dialog and confirming it, and calls the
 * shelf only on confirmation. A thrown store error becomes a reported message and a false return,
 * which leaves the id in place for another try. The texts shown around these steps are localized
 * at each call.
 */
#include "ui/inspector/PresetRules.hpp"

#include "platform/LanguageManager.hpp"
#include "roll/PresetStore.hpp"

#include <exception>

namespace morv {

// Plain forwarding: exceptions from the store pass through to the controller, and the store must
// outlive this shelf.
bool StorePresetShelf::isRead() const { return store_.isRead(); }
const std::vector<NegativePreset>& StorePresetShelf::presets() const { return store_.presets(); }
std::int64_t StorePresetShelf::corruptCount() const { return store_.corruptCount(); }
void StorePresetShelf::rename(const std::string& id, const std::string& name) { store_.rename(id, name); }
void StorePresetShelf::remove(const std::string& id) { store_.remove(id); }

bool isBlankPresetName(const QString& name) { return name.trimmed().isEmpty(); }

// Drops a pending deletion first, so at most one of the two ids is set.
void PresetTapeBarController::beginRename(const NegativePreset& preset) {
    confirmDelete_.reset();
    renaming_ = preset.id;
    renameText = QString::fromStdString(preset.name);
}

// With no rename pending nothing is written and the answer is true. The id is cleared only after
// the shelf took the name.
bool PresetTapeBarController::confirmRename(PresetShelf& shelf, const Report& report) {
    if (renaming_) {
        // Checked before the shelf is called, so a name such as three spaces never reaches it.
        if (isBlankPresetName(renameText)) return false;
        try {
            shelf.rename(*renaming_, renameText.toStdString());
        } catch (const std::exception&) {
            report(PresetTexts::renameFailed());
            return false;
        }
    }
    renaming_.reset();
    return true;
}

void PresetTapeBarController::askToDelete(const NegativePreset& preset) {
    renaming_.reset();
    confirmDelete_ = preset.id;
}

// Same pattern as confirmRename: the id survives a refusal, and with none pending the call just
// returns true.
bool PresetTapeBarController::confirmDeletion(PresetShelf& shelf, const Report& report) {
    if (confirmDelete_) {
        try {
            shelf.remove(*confirmDelete_);
        } catch (const std::exception&) {
            report(PresetTexts::deleteFailed());
            return false;
        }
    }
    confirmDelete_.reset();
    return true;
}

// saveAs receives a reference to the member itself, so name may be cleared only after the call has
// returned.
PresetNaming::Outcome PresetNaming::save(const std::function<bool(const QString&)>& saveAs) {
    if (isBlankPresetName(name)) return Outcome::refused;
    if (!saveAs(name)) return Outcome::failed;
    name.clear();
    showField = false;
    return Outcome::saved;
}

namespace PresetTexts {

// Asks for the presets, so callers check isRead first if they must not wait.
std::optional<QString> emptyNotice(const PresetShelf& shelf) {
    if (!shelf.presets().empty()) return std::nullopt;
    return localized(QStringLiteral("暂无预设 —— 调好一张后存为预设"),
                     QStringLiteral("No presets yet — save one after dialing in a frame"),
                     QStringLiteral("暫無預設 —— 調好一張後存為預設"),
                     QStringLiteral("プリセットはまだありません。1 枚仕上げてから保存してください"));
}

std::optional<QString> corruptNotice(std::int64_t count) {
    // Zero or a negative count gives no notice.
    if (count <= 0) return std::nullopt;
    // The suffix brings its own leading space: a count of 3 reads "3 preset(s) unreadable" in
    // English.
    return QString::number(count) + localized(QStringLiteral(" 个预设读不了"), QStringLiteral(" preset(s) unreadable"),
                                              QStringLiteral(" 個預設讀不了"), QStringLiteral(" 件のプリセットを読めません"));
}

QString renameAction() {
    return localized(QStringLiteral("重命名"), QStringLiteral("Rename"), QStringLiteral("重新命名"),
                     QStringLiteral("名前を変更"));
}
QString deleteAction() {
    return localized(QStringLiteral("删除"), QStringLiteral("Delete"), QStringLiteral("刪除"), QStringLiteral("削除"));
}
QString renameTitle() {
    return localized(QStringLiteral("重命名预设"), QStringLiteral("Rename preset"), QStringLiteral("重新命名預設"),
                     QStringLiteral("プリセット名を変更"));
}
QString ok() { return localized(QStringLiteral("确定"), QStringLiteral("OK"), QStringLiteral("確定"), QStringLiteral("OK")); }
QString cancel() {
    return localized(QStringLiteral("取消"), QStringLiteral("Cancel"), QStringLiteral("取消"), QStringLiteral("キャンセル"));
}
QString deleteTitle() {
    return localized(QStringLiteral("删除这个预设?"), QStringLiteral("Delete this preset?"), QStringLiteral("刪除這個預設?"),
                     QStringLiteral("このプリセットを削除しますか?"));
}
QString renameFailed() {
    return localized(QStringLiteral("预设重命名失败"), QStringLiteral("Couldn't rename preset"),
                     QStringLiteral("預設重新命名失敗"), QStringLiteral("プリセットの名前を変更できませんでした"));
}
QString deleteFailed() {
    return localized(QStringLiteral("预设删除失败"), QStringLiteral("Couldn't delete preset"), QStringLiteral("預設刪除失敗"),
                     QStringLiteral("プリセットを削除できませんでした"));
}
QString saveLink() {
    return localized(QStringLiteral("+ 存为预设"), QStringLiteral("+ Save as preset"), QStringLiteral("+ 存為預設"),
                     QStringLiteral("+ プリセットとして保存"));
}
QString namePlaceholder() {
    return localized(QStringLiteral("预设名"), QStringLiteral("Preset name"), QStringLiteral("預設名"),
                     QStringLiteral("プリセット名"));
}
QString saveButton() {
    return localized(QStringLiteral("存"), QStringLiteral("Save"), QStringLiteral("存"), QStringLiteral("保存"));
}

} // namespace PresetTexts
} // namespace morv
