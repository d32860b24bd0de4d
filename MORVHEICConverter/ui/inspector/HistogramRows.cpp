/*
 * Condenses the view model's state into what the histogram card shows, and supplies the card's
 * wording. rows() stores nothing between calls, so a caller has to ask again after a change. Each
 * text function passes its variants in the same order: Simplified Chinese, English, Traditional
 * Chinese, Japanese.
 */
#include "ui/inspector/HistogramRows.hpp"

#include "darkroom/DarkroomViewModel.hpp"
#include "platform/LanguageManager.hpp"

namespace morv::HistogramRows {

QImage histogramInput(bool cropCanvas, bool dustCanvas, const QImage& preview) {
    // The null image has cache key 0, so the card sees it as a different image and clears a
    // histogram that was showing.
    if (cropCanvas || dustCanvas) return {};
    return preview;
}

Rows rows(const DarkroomViewModel& vm) {
    Rows r;
    r.input = histogramInput(vm.preview().previewIsCropCanvas(), vm.preview().previewIsDustCanvas(), vm.preview().previewImage());
    const auto item = vm.selectedItem();
    // Without a selected frame the test stops at the empty optional, and the note stays hidden.
    r.filmEdgeNote = item && item->adjustments.keepFilmEdge;
    // Undo takes the place of recover for as long as the tools report a recovery that can be
    // undone.
    r.button = vm.tools().canUndoClipRecovery() ? ClipButton::undo : ClipButton::recover;
    return r;
}

QString filmEdgeNote() {
    return localized(QStringLiteral("保留片边时直方图含片边(片边印出来是黑的,暗部读数会偏高)"),
                     QStringLiteral("With the film edge kept, the histogram includes the rebate (it prints black, so "
                                    "shadow readings run high)"),
                     QStringLiteral("保留片邊時直方圖含片邊(片邊印出來是黑的,暗部讀數會偏高)"),
                     QStringLiteral("フィルム縁を残すとヒストグラムに縁も含まれます(縁は黒く出るためシャドウ側が高めに出ます)"));
}

QString recoverTitle() {
    return localized(QStringLiteral("找回裁切"), QStringLiteral("Recover clipping"), QStringLiteral("找回裁切"),
                     QStringLiteral("クリップを復元"));
}

QString undoTitle() {
    return localized(QStringLiteral("撤销找回"), QStringLiteral("Undo recovery"), QStringLiteral("撤銷找回"),
                     QStringLiteral("復元を取り消す"));
}

QString explanation() {
    // The text quotes the labels from recoverTitle() and undoTitle() in each language, so a
    // renamed button needs the same change here. It also names the clip figures displayed above
    // it.
    return localized(
        QStringLiteral("自动黑白场为了反差,会把最暗、最亮的一点压成纯黑 / 纯白(有裁切时,上面会显示「暗部裁切 / "
                       "高光裁切」的比例)。找回裁切把黑场 / 白场放宽到不裁:细节回来,反差会低一点,颜色可能略有变化。"
                       "不满意就点「撤销找回」。"),
        QStringLiteral("Auto levels crush the darkest and brightest bits to pure black / white for contrast (when it "
                       "happens, the Shadows clipped / Highlights clipped figures above show how much). Recover "
                       "clipping widens the black / white points so nothing is clipped: detail returns, contrast drops "
                       "a little and colours may shift slightly. Not happy? Click Undo recovery."),
        QStringLiteral("自動黑白場為了反差,會把最暗、最亮的一點壓成純黑 / 純白(有裁切時,上面會顯示「暗部裁切 / "
                       "高光裁切」的比例)。找回裁切把黑場 / 白場放寬到不裁:細節回來,反差會低一點,顏色可能略有變化。"
                       "不滿意就點「撤銷找回」。"),
        QStringLiteral("自動レベルはコントラストのために最暗部と最明部を純黒 / 純白に潰します(クリップがあると上に「シャドウ側"
                       "クリップ / ハイライト側クリップ」の割合が出ます)。「クリップを復元」は黒 / 白点を広げてクリップを"
                       "なくします。ディテールが戻る代わりにコントラストが少し下がり、色がわずかに変わることがあります。"
                       "気に入らなければ「復元を取り消す」を押してください。"));
}

} // namespace morv::HistogramRows
