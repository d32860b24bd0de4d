/*
 * Holds the texts and decisions of the curves card on top of the port, which remains the one
 * source for the curve and the armed picker. Dropper presses replace the picker, and curve changes
 * go to the port live until commit() closes them. The localized texts are built on each call, so
 * they are not tied to the language at start-up.
 */
#include "ui/inspector/CurvesSectionController.hpp"

#include "platform/LanguageManager.hpp"
#include "ui/inspector/ColourEditPort.hpp"

namespace morv {

std::optional<DarkroomPickerMode> CurvesSectionController::toggled(NegativeEyedropper pressed, bool wasActive) {
    // An empty result means no picker at all. Pressing Black while Black is armed gives empty;
    // pressing Gray while Black is armed gives Gray, since wasActive then concerns Gray and is
    // false.
    if (wasActive) return std::nullopt;
    return DarkroomPickerMode::eyedropper(pressed);
}

QString CurvesSectionController::dropperTitle(NegativeEyedropper point) {
    switch (point) {
    case NegativeEyedropper::blackPoint: return localized(QStringLiteral("黑场"), QStringLiteral("Black"), QStringLiteral("黑場"), QStringLiteral("黒点"));
    case NegativeEyedropper::grayPoint: return localized(QStringLiteral("中灰"), QStringLiteral("Gray"), QStringLiteral("中灰"), QStringLiteral("グレー"));
    case NegativeEyedropper::whitePoint: break;
    }
    return localized(QStringLiteral("白场"), QStringLiteral("White"), QStringLiteral("白場"), QStringLiteral("白点"));
}

QString CurvesSectionController::dropperHint(bool armed) {
    if (armed)
        return localized(QStringLiteral("现在到左边预览里点一下 · 再按一次按钮或 Esc 取消"),
                         QStringLiteral("Now click in the preview · press the button again or Esc to cancel"),
                         QStringLiteral("現在到左邊預覽裡點一下 · 再按一次按鈕或 Esc 取消"),
                         QStringLiteral("プレビューをクリックしてください · もう一度押すか Esc で取消"));
    return localized(QStringLiteral("先点一个吸管,再到预览里点应当是黑 / 中性灰 / 白的地方。"),
                     QStringLiteral("Pick a dropper, then click the spot that should be black / neutral gray / white."),
                     QStringLiteral("先點一個吸管,再到預覽裡點應當是黑 / 中性灰 / 白的地方。"),
                     QStringLiteral("スポイトを選び、黒 / ニュートラルグレー / 白にしたい場所をプレビューでクリックします。"));
}

QString CurvesSectionController::curveHint() {
    const QString before = localized(QStringLiteral("按下空白处加点 · 最多 "), QStringLiteral("Press empty space to add · up to "),
                                     QStringLiteral("按下空白處加點 · 最多 "), QStringLiteral("空白を押して追加 · 最大 "));
    const QString after = localized(
        QStringLiteral(" 个(不含两端)· 两端左右拖 = 切黑 / 白场 · 选中按 Delete 或拖出框外删点"),
        QStringLiteral(" (plus ends) · drag an end sideways to clip black / white · Delete key or drag out to remove"),
        QStringLiteral(" 個(不含兩端)· 兩端左右拖 = 切黑 / 白場 · 選中按 Delete 或拖出框外刪點"),
        QStringLiteral(" 点(両端を除く)· 両端を横に動かすと黒 / 白をクリップ · Delete キーか枠外へドラッグで削除"));
    // The number comes from the constant, so the hint reads "up to 14" and follows the limit if
    // that changes.
    return before + QString::number(innerPointLimit) + after;
}

QString CurvesSectionController::resetTitle() {
    return localized(QStringLiteral("拉直"), QStringLiteral("Reset"), QStringLiteral("拉直"), QStringLiteral("リセット"));
}

NegativeCurve CurvesSectionController::shownCurve() const {
    const std::optional<NegativeAdjustments> a = port_.selectedAdjustments();
    // Without a frame the editor still gets a valid curve to draw.
    return a ? a->curve : NegativeCurve::identity();
}

bool CurvesSectionController::eyedropperArmed() const {
    const std::optional<DarkroomPickerMode> p = port_.picker();
    // The picker can also be of another kind, so a set picker alone does not count as an armed
    // dropper.
    return p && p->kind == DarkroomPickerMode::Kind::eyedropper;
}

bool CurvesSectionController::isActive(NegativeEyedropper point) const {
    // An empty optional is unequal to any value, so no separate test for an unset picker is
    // needed.
    return port_.picker() == DarkroomPickerMode::eyedropper(point);
}

// The caller says whether the dropper was armed before the press; the current picker is not
// consulted here.
void CurvesSectionController::toggleDropper(NegativeEyedropper point, bool wasActive) { port_.setPicker(toggled(point, wasActive)); }

void CurvesSectionController::applyCurve(const NegativeCurve& curve) { port_.setCurve(curve); }

void CurvesSectionController::commit() { port_.commitEdit(); }

bool CurvesSectionController::resetEnabled() const {
    const std::optional<NegativeAdjustments> a = port_.selectedAdjustments();
    // False without a frame, where shownCurve() returns an identity that belongs to nobody.
    return a && !a->curve.isIdentity();
}

void CurvesSectionController::resetCurve() {
    // The curve has to be set before the commit, so that the commit closes this very change.
    port_.setCurve(NegativeCurve::identity());
    port_.commitEdit();
}

} // namespace morv
