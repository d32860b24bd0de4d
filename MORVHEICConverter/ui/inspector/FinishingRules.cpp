/*
 * Turns the darkroom's state into what the finishing controls show, and turns their clicks back
 * into edits. FinishingState::read copies the view model's values once, and
 * FinishingPresentation::present derives every flag and text from that copy without going back to
 * the view model, so one refresh shows one consistent state. The functions in FinishingRules hold
 * the arithmetic and wording both directions share. FinishingController reads the live view model
 * again for each action; its edits to a frame's adjustments change a copy, hand it to
 * updateSelectedFrame and then call commitEdit.
 */
#include "ui/inspector/FinishingRules.hpp"

#include "platform/LanguageManager.hpp"
#include "ui/inspector/FrameEdits.hpp"
#include "ui/inspector/InspectorContext.hpp"

#include <algorithm>
#include <cmath>

namespace morv {

namespace {

// One composed text: the number goes into each language's pattern before the four are passed on.
QString withNumbers(const char* zh, const char* en, const char* zhHant, const char* ja, std::initializer_list<int> numbers) {
    // QString::arg replaces the lowest-numbered marker left, so the numbers must be listed in
    // marker order: {3, 12} turns "Likely %1/%2" into "Likely 3/%2" and then "Likely 3/12". Each
    // of the four patterns needs the same markers, because all are filled whichever language is
    // shown.
    auto fill = [&](const char* pattern) {
        QString s = QString::fromUtf8(pattern);
        for (const int n : numbers) s = s.arg(n);
        return s;
    };
    return localized(fill(zh), fill(en), fill(zhHant), fill(ja));
}

} // namespace

// Fields that belong to a frame are filled only inside the `item` branch. With no selection they
// keep their defaults, such as zero marks and detection on, while the tool, history and film
// values are read either way.
FinishingState FinishingState::read(const DarkroomViewModel& vm) {
    FinishingState s;
    const std::optional<NegativeBatchItem> item = vm.selectedItem();
    s.frameSelected = item.has_value();
    s.frameReady = vm.tools().selectedFrameReady();
    s.filmType = vm.filmType();
    if (item) {
        s.geometry = item->geometry();
        s.frameCrop = item->adjustments.crop;
        s.marks = int(item->adjustments.dust.size());
        s.keepFilmEdge = item->adjustments.keepFilmEdge;
        s.densityInversion = item->adjustments.densityInversion;
        // The view model stores the exceptions, so a frame absent from the set has detection on.
        s.frameEdgeDetection = !vm.frameCropOff().contains(item->id);
    }
    s.cropEditing = vm.tools().cropEditingActive();
    s.cropDraft = vm.tools().cropDraft();
    s.dustEditing = vm.tools().dustEditingActive();
    s.suspects = vm.tools().selectedFrameSuspects();
    s.currentSuspect = vm.tools().currentSuspect();
    s.suspectBusy = vm.tools().suspectBusy();
    s.suspectCheckAvailable = vm.tools().suspectDustCheckAvailable();
    s.suspectRoll = vm.tools().suspectRoll();
    s.canUndo = vm.history().canUndo();
    s.canRedo = vm.history().canRedo();
    s.dustBrush = vm.tools().dustBrush();
    s.isRunning = vm.isRunning();
    s.keepFilmEdgeNeedsBase = vm.keepFilmEdgeNeedsBase();
    return s;
}

namespace FinishingRules {

NegativeOrientation rotated(NegativeOrientation orientation, int direction) {
    static constexpr NegativeOrientation cycle[] = {NegativeOrientation::upright, NegativeOrientation::rotate90,
                                                    NegativeOrientation::rotate180, NegativeOrientation::rotate270};
    // A value missing from the cycle would give index 4, which the modulo below brings back into
    // range.
    const int i = int(std::find(std::begin(cycle), std::end(cycle), orientation) - std::begin(cycle));
    // The remainder of a negative number is negative in C++, so 4 is added before the second
    // modulo: upright turned left gives -1, then 3, which is rotate270. A direction of 0 counts as
    // a right turn.
    return cycle[((i + (direction >= 0 ? 1 : -1)) % 4 + 4) % 4];
}

bool isCropped(const NegativeManualCrop& c) {
    // The comparison is exact: a full rectangle is x 0, y 0, w 1, h 1, and any departure from it,
    // however small, counts as a crop.
    return c.x != 0 || c.y != 0 || c.w != 1 || c.h != 1 || c.angle != 0;
}

QString angleText(double degrees) {
    // A straightened-back angle of -0 still reads +0.0°.
    return QString::asprintf("%+.1f°", degrees == 0 ? 0.0 : degrees);
}

// The order matters beyond the picker: present() reports the chosen aspect as an index into this
// list, so the widget has to be filled in the same order.
std::vector<AspectOption> aspectOptions() {
    return {
        {NegativeCropAspect::free, localized(QStringLiteral("自由"), QStringLiteral("Free"), QStringLiteral("自由"), QStringLiteral("フリー"))},
        {NegativeCropAspect::original,
         localized(QStringLiteral("原图"), QStringLiteral("Original"), QStringLiteral("原圖"), QStringLiteral("元画像"))},
        {NegativeCropAspect::square, QStringLiteral("1:1")},
        {NegativeCropAspect::r3x2, QStringLiteral("3:2")},
        {NegativeCropAspect::r4x3, QStringLiteral("4:3")},
        {NegativeCropAspect::r5x4, QStringLiteral("5:4")},
        {NegativeCropAspect::r7x6, QStringLiteral("7:6")},
    };
}

// Turning a square changes nothing and a free crop has no ratio to turn, so the portrait choice is
// left out for both.
bool portraitApplies(NegativeCropAspect aspect) {
    return aspect != NegativeCropAspect::free && aspect != NegativeCropAspect::square;
}

double clampedBrush(double radius, double current) {
    // std::clamp would hand NaN straight back, since every comparison with it is false, so it is
    // caught first. Infinities need no such check and end at the range's limits.
    if (std::isnan(radius)) return current;
    return std::clamp(radius, kBrushMin, kBrushMax);
}

// The radius is a fraction, so 0.012 reads "1.2%".
QString brushText(double radius) { return QString::asprintf("%.1f%%", radius * 100); }

QString healedText(int marks) {
    return withNumbers("已修 %1 处", "%1 healed", "已修 %1 處", "%1 か所修復済み", {marks});
}

QString toReviewText(int spots) {
    return withNumbers("待确认 %1", "%1 to review", "待確認 %1", "確認待ち %1", {spots});
}

QString clearTitle(int marks) {
    return withNumbers("清除全部 %1 个标记?", "Clear all %1 marks?", "清除全部 %1 個標記?", "%1 個の印をすべて消去しますか?", {marks});
}

QString sensitivityText(double sensitivity) { return QString::asprintf("%.0f", sensitivity * 100); }

// The result counts from 1 so it can go straight into likelyText, and 0 doubles as "no current
// spot", which present() uses to disable adopting.
int suspectPosition(const std::vector<NegativeDustMark>& listed, const std::optional<NegativeDustMark>& current) {
    if (!current) return 0;
    const auto it = std::find(listed.begin(), listed.end(), *current);
    return it == listed.end() ? 0 : int(it - listed.begin()) + 1;
}

QString likelyText(int position, int count) {
    return withNumbers("疑似 %1/%2", "Likely %1/%2", "疑似 %1/%2", "候補 %1/%2", {position, count});
}

QString checkingText(int done, int total) {
    return withNumbers("整卷检测 %1/%2", "Checking %1/%2", "整卷偵測 %1/%2", "全コマ検出中 %1/%2", {done, total});
}

double rollFraction(int done, int total) {
    // The divisor is at least 1, so a roll of 0 frames gives 0 instead of dividing by zero; 3 of
    // 12 gives 0.25.
    return std::clamp(double(done) / double(std::max(total, 1)), 0.0, 1.0);
}

QString keepFilmEdgeHelp(FilmType filmType) {
    if (filmType == FilmType::positive)
        return localized(QStringLiteral("不裁边,出图是整张翻拍画面(宽幅 / XPan 两边不会被切掉)。切换会复位裁剪。"),
                         QStringLiteral("No edge trim: the output is the whole captured frame (wide / XPan frames keep both "
                                        "ends). Switching resets the crop."),
                         QStringLiteral("不裁邊,出圖是整張翻拍畫面(寬幅 / XPan 兩邊不會被切掉)。切換會復位裁剪。"),
                         QStringLiteral("縁を切らず、撮影した全体を出力します(ワイド / XPan の両端も残ります)。切り替えるとトリミングはリセットされます。"));
    return localized(QStringLiteral("出图带上片基边框,齿孔显示成透光的白。切换会复位裁剪。"),
                     QStringLiteral("Keeps the film rebate in the output, with sprocket holes shown as clear white. Switching "
                                    "resets the crop."),
                     QStringLiteral("出圖帶上片基邊框,齒孔顯示成透光的白。切換會復位裁剪。"),
                     QStringLiteral("出力にフィルムの縁を残し、パーフォレーションは透過光の白で表示します。切り替えるとトリミングはリセットされます。"));
}

} // namespace FinishingRules

FinishingPresentation FinishingPresentation::present(const FinishingState& s) {
    namespace R = FinishingRules;
    FinishingPresentation p;
    p.mirrorLit = s.frameSelected && s.geometry.displayMirrorHorizontal();
    p.flipLit = s.frameSelected && s.geometry.displayFlipVertical();

    // The badge reports the crop saved on the frame, not the draft, and gives way to the editor
    // while that is open.
    p.croppedBadge = !s.cropEditing && s.frameSelected && R::isCropped(s.frameCrop);
    p.cropEditor = s.cropEditing;
    p.cropBeginEnabled = s.frameReady;
    const auto options = R::aspectOptions();
    // When no option matches the draft's aspect, the index stays at 0, the free crop.
    for (std::size_t i = 0; i < options.size(); ++i)
        if (options[i].aspect == s.cropDraft.aspect) p.aspectIndex = int(i);
    p.portraitShown = R::portraitApplies(s.cropDraft.aspect);
    p.portraitChecked = s.cropDraft.portrait;
    p.angle = s.cropDraft.angle;
    p.angleText = R::angleText(s.cropDraft.angle);

    const int spots = int(s.suspects.size());
    // The optional texts stay empty when there is nothing to count, which tells the widgets to
    // show no text at all rather than a zero.
    if (s.marks > 0) p.healed = R::healedText(s.marks);
    if (spots > 0) p.toReview = R::toReviewText(spots);
    if (s.suspectRoll) {
        p.rollText = R::checkingText(s.suspectRoll->done, s.suspectRoll->total);
        p.rollFraction = R::rollFraction(s.suspectRoll->done, s.suspectRoll->total);
    }
    p.dustEditor = s.dustEditing;
    p.dustBeginEnabled = s.frameReady;
    p.brush = s.dustBrush;
    p.brushText = R::brushText(s.dustBrush);
    p.undoEnabled = s.canUndo;
    p.redoEnabled = s.canRedo;
    p.clearEnabled = s.marks > 0;
    p.beforeAccent = s.marks > 0;
    p.clearTitle = R::clearTitle(s.marks);

    p.findEnabled = s.suspectCheckAvailable;
    p.findBusy = s.suspectBusy;
    p.slidesNote = s.filmType == FilmType::positive;
    // The slider is locked during a single check or a roll check, so the value shown stays the one
    // in force while results come in.
    p.sensitivityEnabled = !s.suspectRoll && !s.suspectBusy;
    p.suspectList = spots > 0;
    const int position = R::suspectPosition(s.suspects, s.currentSuspect);
    p.likelyText = R::likelyText(position, spots);
    // With the position equal to the count, the text has as many digits as stepping can produce:
    // for 12 spots it is "12/12", while the first spot reads "1/12".
    p.likelyWidest = R::likelyText(spots, spots);
    p.adoptEnabled = position > 0;

    // Without a selected frame the box shows checked, matching the default of detection being on.
    p.frameEdgeChecked = !s.frameSelected || s.frameEdgeDetection;
    p.frameEdgeEnabled = !s.isRunning;
    p.keepFilmEdgeChecked = s.frameSelected && s.keepFilmEdge;
    p.keepFilmEdgeHelp = R::keepFilmEdgeHelp(s.filmType);
    p.keepFilmEdgeNote = s.keepFilmEdgeNeedsBase;
    p.inversionShown = s.filmType != FilmType::positive;
    p.densitySelected = s.frameSelected && s.densityInversion;
    return p;
}

// --- Controller ---

void FinishingController::rotate(int direction) {
    DarkroomViewModel& vm = context_.vm();
    const auto item = vm.selectedItem();
    if (!item) return;
    NegativeGeometry g = item->geometry();
    g.orientation = FinishingRules::rotated(g.orientation, direction);
    vm.setGeometry(g);
}

void FinishingController::toggleMirror() {
    DarkroomViewModel& vm = context_.vm();
    if (const auto item = vm.selectedItem()) vm.setGeometry(item->geometry().togglingDisplayMirror());
}

void FinishingController::toggleFlip() {
    DarkroomViewModel& vm = context_.vm();
    if (const auto item = vm.selectedItem()) vm.setGeometry(item->geometry().togglingDisplayFlip());
}

void FinishingController::cancelCropEditing() {
    // Editing ends before the refresh, so the preview is redrawn with the crop editor already
    // closed. The draft is not written to the frame.
    context_.vm().tools().setCropEditingID(std::nullopt);
    context_.vm().preview().refreshPreview();
}

void FinishingController::chooseAspect(NegativeCropAspect aspect) {
    // Picking the shown aspect again is no change: it must not refit a rectangle the user has moved.
    const NegativeManualCrop& draft = context_.vm().tools().cropDraft();
    if (draft.aspect == aspect) return;
    context_.vm().tools().setCropAspect(aspect, draft.portrait);
}

void FinishingController::choosePortrait(bool portrait) {
    context_.vm().tools().setCropAspect(context_.vm().tools().cropDraft().aspect, portrait);
}

void FinishingController::moveBrush(double radius, bool dragging) {
    DarkroomViewModel& vm = context_.vm();
    // The current brush is passed as the fallback, so a NaN radius leaves it as it was.
    vm.tools().setDustBrush(FinishingRules::clampedBrush(radius, vm.tools().dustBrush()));
    vm.tools().setDustBrushPreview(dragging);
}

void FinishingController::endBrushDrag() { context_.vm().tools().setDustBrushPreview(false); }

void FinishingController::holdBefore(bool pressed) {
    const auto adjustments = context_.edits().selectedAdjustments();
    // A release passes false whatever the frame holds, so the before view ends even if the marks
    // or the selection went away during the press.
    context_.vm().tools().setDustShowBefore(pressed && adjustments && !adjustments->dust.empty());
}

void FinishingController::askClearAllDust() {
    const auto adjustments = context_.edits().selectedAdjustments();
    const int marks = adjustments ? int(adjustments->dust.size()) : 0;
    if (marks == 0) return;
    // The flag is raised only after the check for zero marks, and lowered on both answers before
    // clearing starts.
    context_.setConfirmClearDust(true);
    const bool yes = context_.confirm({FinishingRules::clearTitle(marks),
                                       localized(QStringLiteral("清除后可以用(上一步)撤回"), QStringLiteral("You can bring them back with Undo"),
                                                 QStringLiteral("清除後可以用(上一步)撤回"), QStringLiteral("(元に戻す)で復元できます")),
                                       localized(QStringLiteral("清除"), QStringLiteral("Clear"), QStringLiteral("清除"), QStringLiteral("消去")),
                                       localized(QStringLiteral("取消"), QStringLiteral("Cancel"), QStringLiteral("取消"), QStringLiteral("キャンセル")),
                                       true});
    context_.setConfirmClearDust(false);
    if (yes) clearAllDust();
}

void FinishingController::clearAllDust() {
    // Read again: the frame may have lost its marks or its selection while the confirmation was up.
    FrameEdits& edits = context_.edits();
    std::optional<NegativeAdjustments> adjustments = edits.selectedAdjustments();
    if (!adjustments || adjustments->dust.empty()) return;
    context_.vm().tools().dismissDustNote();
    // Only the dust list of the copy is emptied; the other adjustments go back unchanged.
    adjustments->dust.clear();
    edits.updateSelectedFrame(*adjustments);
    edits.commitEdit();
}

void FinishingController::setSensitivity(double value, bool released) {
    // The value is stored on every move, but the check is run again only on release, so a drag
    // does not start one for each step.
    context_.setSuspectSensitivity(value);
    if (!released) return;
    DarkroomViewModel& vm = context_.vm();
    const auto id = vm.selectedID();
    // A frame that has never been checked is left alone: moving the slider does not start its
    // first check.
    if (id && vm.tools().suspectRanIDs().contains(*id)) vm.tools().findSuspectDust(context_.suspectSensitivity());
}

void FinishingController::findSuspects() { context_.vm().tools().findSuspectDust(context_.suspectSensitivity()); }

void FinishingController::findSuspectsInRoll() { context_.vm().tools().findSuspectDustInRoll(context_.suspectSensitivity()); }

void FinishingController::setInversionMode(bool density) {
    FrameEdits& edits = context_.edits();
    std::optional<NegativeAdjustments> adjustments = edits.selectedAdjustments();
    // Choosing the mode already in use returns here, so it adds no edit to the history.
    if (!adjustments || adjustments->densityInversion == density) return;
    adjustments->densityInversion = density;
    // This is set when switching in either direction, in the same edit as the mode.
    adjustments->densityBrightnessAligned = true;
    edits.updateSelectedFrame(*adjustments);
    edits.commitEdit();
}

} // namespace morv
