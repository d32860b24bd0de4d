/*
 * Decides what the film-base rows show for the selected frame and supplies their texts in four
 * languages, without touching a widget. One overload of rows collects the picker, frame, roll
 * match and ledger from the view model; the other works on those plain values alone, so its result
 * depends on nothing else. toggledPicker likewise only returns the next picker, and the caller has
 * to set it.
 */
#include "ui/inspector/FilmBaseRows.hpp"

#include "darkroom/DarkroomViewModel.hpp"
#include "platform/LanguageManager.hpp"
#include "roll/BaseOriginLedger.hpp"
#include "roll/NegativeBatchQueue.hpp"

namespace morv::FilmBaseRows {

Rows rows(const std::optional<DarkroomPickerMode>& picker, const std::optional<NegativeBatchItem>& frame,
          bool hasRollMatch, const BaseOriginLedger& ledger) {
    Rows r;
    // Set before the early return, because the pick button shows its armed state even when there
    // is no frame or no sampled base.
    r.pickerArmed = picker && picker->kind == DarkroomPickerMode::Kind::filmBase;
    if (!frame || !frame->sampledBase) return r;
    r.base = frame->sampledBase;
    r.rollNote = hasRollMatch && !frame->baseIsManual;
    const bool ownAutomatic = ledger.decision(frame->id, true) == NegativeSidecar::BaseOrigin::automatic;
    // The two notes exclude each other: with a roll match and a base that is not manual only the
    // roll note can show, and in the remaining cases only this one. A manual base under a roll
    // match gets it only if the ledger's decision for the frame is automatic.
    r.autoNote = ownAutomatic && (!hasRollMatch || frame->baseIsManual);
    return r;
}

Rows rows(const DarkroomViewModel& vm) {
    return rows(vm.tools().picker(), vm.selectedItem(), vm.queue().hasRollMatch(), vm.baseLedger());
}

// No picker and a picker of another kind both lead to the film-base picker; only an armed
// film-base picker leads to none.
std::optional<DarkroomPickerMode> toggledPicker(const std::optional<DarkroomPickerMode>& picker) {
    if (picker && picker->kind == DarkroomPickerMode::Kind::filmBase) return std::nullopt;
    return DarkroomPickerMode::filmBase();
}

QString valuesText(const Vec3& base) {
    // QString::number never uses a locale.
    return QString::number(base[0], 'f', 3) + QStringLiteral("  ") + QString::number(base[1], 'f', 3) +
           QStringLiteral("  ") + QString::number(base[2], 'f', 3);
}

QString pickTitle(bool armed) {
    // The armed button cancels the pick, matching what toggledPicker does on the next click.
    return armed ? localized(QStringLiteral("取消取色"), QStringLiteral("Cancel"), QStringLiteral("取消取色"),
                             QStringLiteral("キャンセル"))
                 : localized(QStringLiteral("吸片基色"), QStringLiteral("Pick film base"), QStringLiteral("吸片基色"),
                             QStringLiteral("ベースを取得"));
}

QString pickHelp() {
    return localized(
        QStringLiteral("点一下会进入单张精修并切到未裁边的负片,在画面外那圈片基上点。吸过之后白点用片基,保留场景真实色彩。"),
        QStringLiteral("Switches to the uncropped negative — click the film base rim outside the frame. Once sampled, "
                       "it becomes the white point."),
        QStringLiteral("點一下會切到未裁邊的負片,在畫面外那圈片基上點。吸過之後白點用片基,保留場景真實色彩。"),
        QStringLiteral("未トリミングのネガに切り替わります。コマの外側のベースをクリックすると、それが白色点になります。"));
}

QString clearTitle() {
    return localized(QStringLiteral("清除"), QStringLiteral("Clear"), QStringLiteral("清除"), QStringLiteral("クリア"));
}

QString noBaseNote() {
    return localized(
        QStringLiteral("没识别到片基 —— 白点走画面分析。扫描时带上片基边框会更准。"),
        QStringLiteral("No film base found — the white point comes from image analysis. Scanning with the base rim "
                       "included is more accurate."),
        QStringLiteral("沒辨識到片基 —— 白點走畫面分析。掃描時帶上片基邊框會更準。"),
        QStringLiteral("ベースを検出できませんでした。白色点は画像解析によります。ベース部分ごとスキャンすると精度が上がります。"));
}

QString rollNote() {
    return localized(
        QStringLiteral("整卷统一中:出图用整卷共用的片基;在这张上吸片基则只对这张生效。"),
        QStringLiteral("Matching the roll: the shared film base is used. Picking a base here applies to this frame only."),
        QStringLiteral("整卷統一中:出圖用整卷共用的片基;在這張上吸片基則只對這張生效。"),
        QStringLiteral("ロール統一中:共通のベースを使用しています。ここでベースを取得すると、このコマだけに適用されます。"));
}

QString autoNote() {
    return localized(QStringLiteral("自动识别自这张片子的片基边框。不对就重吸一次,或点「清除」。"),
                     QStringLiteral("Auto-detected from this frame's own base rim. Re-pick or clear if it's off."),
                     QStringLiteral("自動辨識自這張片子的片基邊框。不對就重吸一次,或點「清除」。"),
                     QStringLiteral("このコマのベース部分から自動検出しました。違う場合は取り直すかクリアしてください。"));
}

} // namespace morv::FilmBaseRows
