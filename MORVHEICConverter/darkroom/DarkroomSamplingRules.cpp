/*
 * Computes how far the black and white points must move to take in a frame's tails, decides
 * whether clip statistics should look at the middle of the frame, and words the notes shown to the
 * user. Nothing here holds state: results depend on the arguments, and for the texts also on the
 * interface language and the undo shortcut. The recovery first settles black in each channel,
 * because the lowest level white may be tested against depends on it. Callers read the unchanged
 * flag before writing anything and the clamped flag to pick the closing note.
 */
#include "darkroom/DarkroomSamplingRules.hpp"

#include "darkroom/DarkroomMenuCommands.hpp"
#include "platform/LanguageManager.hpp"

#include <algorithm>
#include <cmath>

namespace morv::DarkroomSamplingRules {

// Treats the three channels independently and starts from the given adjustments, so a channel that
// does not clip keeps its values. One moved channel is enough to clear unchanged, and one that
// hits a limit is enough to set clamped.
ClipResult clipChannelRule(const NegativeAdjustments& a, const Vec3& lo, const Vec3& hi, const NegativeAutoProfile& profile,
                           FilmType filmType, const std::optional<Vec3>& base) {
    ClipResult r{a, false, true};
    bool changed = false;
    for (int c = 0; c < 3; ++c) {
        const double sLo = lo[c], sHi = hi[c], pLo = profile.lo[c], pHi = profile.hi[c];
        // A slider value of 1 equals 0.3 in level. With pLo 0.10 and black 0.2 the level is 0.16;
        // a shadow tail at 0.13 lies below it, so black becomes (0.13 - 0.10) / 0.3 = 0.1.
        double level = std::clamp(pLo + 0.3 * a.black[c], 0.0, 0.98);
        if (level > sLo) {
            double v = (sLo - pLo) / 0.3;
            // The slider ends at -1. With pLo 0.40 and a tail at 0.05 the wanted value is about
            // -1.17, so black stops at -1, the level at 0.10, and some clipping remains.
            if (v < -1) v = -1, r.clamped = true;
            r.adjustments.black[c] = v;
            // The level is worked out again because the white threshold below must build on the
            // moved black point.
            level = std::clamp(pLo + 0.3 * v, 0.0, 0.98);
            changed = true;
        }
        const double ref = (filmType == FilmType::colorNegative && base) ? (*base)[c] : pHi;
        const double whiteLevel = ref + 0.3 * a.white[c];
        // White counts as clipping from its own level, or from 1.0 if that level lies higher, yet
        // never closer than 0.02 to the black level.
        const double threshold = std::max(level + 0.02, std::min(whiteLevel, 1.0));
        if (sHi >= threshold) {
            // Aims two 8-bit steps above the tail, at most 1.0. With ref 0.70, white 0 and a tail
            // at 0.80, x is about 0.808 and white becomes about 0.36.
            const double x = std::min(sHi + 2.0 / 255.0, 1.0);
            const double v = (x - ref) / 0.3;
            // A value of exactly 1 fits and is not reported as clamped; only a wish beyond it is.
            // Ref 0.60 with a tail at 0.95 asks for about 1.19 and gets 1.
            if (v >= 1) {
                r.adjustments.white[c] = 1;
                if (v > 1) r.clamped = true;
            } else {
                r.adjustments.white[c] = v;
            }
            changed = true;
        }
    }
    r.unchanged = !changed;
    return r;
}

bool clipStatsFrameCropFlag(const std::optional<NegativeCrop>& crop) {
    if (!crop) return true;
    const double inset = NegativeCrop::defaultInset().left;
    // All four sides are compared with the left default inset, and a single match is enough. The
    // small tolerance absorbs rounding in the stored sides.
    const double sides[] = {crop->left, crop->right, crop->top, crop->bottom};
    return std::any_of(std::begin(sides), std::end(sides), [&](double side) { return std::abs(side - inset) <= 1e-6; });
}

QString negativeShownNote() {
    return localized("正在看负片 —— 松开空格 / 关掉「看负片」再吸",
                     "Showing the negative — release Space / turn off Show negative, then sample",
                     "正在看負片 —— 放開空白鍵 / 關掉「看負片」再吸",
                     "ネガ表示中です。スペースを離すか「ネガを表示」をオフにしてから取得してください");
}

QString colorReadFailedNote() {
    return localized("没读到这里的颜色 —— 图可能还在载入,或点到了画面外",
                     "Couldn't read that color — the image may still be loading, or you clicked outside it",
                     "沒讀到這裡的顏色 —— 圖可能還在載入,或點到了畫面外",
                     "この色を読み取れませんでした。画像の読み込み中か、画像の外をクリックした可能性があります");
}

QString eyedropperRefusedNote(NegativeEyedropper point) {
    switch (point) {
    case NegativeEyedropper::blackPoint:
        return localized("这个点不能当黑场 —— 换一处试试", "This spot won't work as the black point — try another",
                         "這個點不能當黑場 —— 換一處試試", "この場所は黒点に使えません。別の場所を試してください");
    case NegativeEyedropper::whitePoint:
        return localized("这个点不能当白场 —— 换一处试试", "This spot won't work as the white point — try another",
                         "這個點不能當白場 —— 換一處試試", "この場所は白点に使えません。別の場所を試してください");
    case NegativeEyedropper::grayPoint:
        // Grey leaves the switch and shares the final return, which also gives a value for any
        // number outside the enumerators.
        break;
    }
    return localized("这个点不能当中性灰 —— 换一处试试", "This spot won't work as the neutral gray — try another",
                     "這個點不能當中性灰 —— 換一處試試", "この場所はニュートラルグレーに使えません。別の場所を試してください");
}

QString reanalyzingNote() {
    return localized("这张正在重新分析 —— 稍后再试", "This frame is being re-analyzed — try again in a moment",
                     "這張正在重新分析 —— 稍後再試", "このコマは再解析中です。少し待ってから再試行してください");
}

QString sliderLimitNote() {
    return localized("滑块到头了 —— 这个点太极端", "Hit the slider limit — that spot is too extreme",
                     "滑桿到頭了 —— 這個點太極端", "スライダーの限界に達しました。その場所は極端すぎます");
}

QString frameNotReadyNote() {
    return localized("这张还没准备好 —— 稍后再试", "This frame isn't ready yet — try again in a moment",
                     "這張還沒準備好 —— 稍後再試", "このコマはまだ準備中です。少し待ってから再試行してください");
}

QString pixelsUnreadableNote() {
    return localized("读不到这张的像素 —— 没有改动", "Couldn't read this frame's pixels — nothing changed",
                     "讀不到這張的像素 —— 沒有改動", "このコマのピクセルを読み取れませんでした。変更はありません");
}

QString notClippingNote() {
    return localized("色阶没有截断这张 —— 两端的堆积来自曝光 / 对比度 / 曲线",
                     "Levels aren't clipping this frame — any pile-up at the ends comes from exposure / contrast / curve",
                     "色階沒有截斷這張 —— 兩端的堆積來自曝光 / 對比度 / 曲線",
                     "レベルはこのコマをクリップしていません。両端の偏りは露出 / コントラスト / カーブによるものです");
}

QString clipClampedNote() {
    return localized("已放宽到滑块极限,仍有少量截断 —— 试试降低对比度",
                     "Widened to the slider limit; a little is still clipped — try lowering contrast",
                     "已放寬到滑桿極限,仍有少量截斷 —— 試試降低對比度",
                     "スライダーの限界まで広げましたが、まだ少しクリップしています。コントラストを下げてみてください");
}

QString clipRecoveredNote() {
    // The %1 is filled after the language is chosen, so each translation can put the shortcut
    // where its sentence needs it.
    return localized("已找回截断的层次(%1 可撤销)", "Recovered clipped tones (%1 to undo)", "已找回截斷的層次(%1 可撤銷)",
                     "クリップした階調を復元しました(%1 で取り消し)")
        .arg(DarkroomMenu::shortcutText(DarkroomMenu::Command::undo));
}

QString clipUndoneNote() {
    return localized("已撤销找回 —— 黑场 / 白场回到了原处",
                     "Recovery undone — black / white points are back where they were",
                     "已撤銷找回 —— 黑場 / 白場回到了原處", "復元を取り消しました。黒点 / 白点は元の位置に戻りました");
}

QString presetDecodeMismatchBanner() {
    return localized("这个预设的片基是在另一种解码下取的,对这张不适用 —— 已保留这张自己的片基",
                     "This preset's film base was sampled under a different decode — kept this frame's own base",
                     "這個預設的片基是在另一種解碼下取的,對這張不適用 —— 已保留這張自己的片基",
                     "このプリセットのベース色は別の現像方式で取得されたため、このコマのベース色をそのまま使います");
}

QString presetSaveFailedBanner() {
    return localized("预设保存失败", "Couldn't save preset", "預設儲存失敗", "プリセットを保存できませんでした");
}

} // namespace morv::DarkroomSamplingRules
