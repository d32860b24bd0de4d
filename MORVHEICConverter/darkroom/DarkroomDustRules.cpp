/*
 * Checks dust marks, maps them between stored and canvas coordinates, decides what a click hits,
 * filters and steps through suspect spots, and words the results for the user. No state is kept
 * between calls. A mark passes canMap and finiteMark before it is mapped, and the resulting view
 * fractions are what isVisible, lastHit and gap take. Distances are compared in pixels, after
 * pixelMark has applied the given width and height.
 */
#include "darkroom/DarkroomDustRules.hpp"

#include "platform/LanguageManager.hpp"

#include <algorithm>
#include <cmath>

namespace morv::DarkroomDustRules {

namespace {

bool finite(PointD p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// A mark without points passes, because all_of is true for an empty range; code that measures
// distances has to skip such marks itself.
bool finiteMark(const NegativeDustMark& m) {
    if (!std::isfinite(m.radius)) return false;
    if (m.offset && !finite(*m.offset)) return false;
    return std::all_of(m.points.begin(), m.points.end(), finite);
}

QString number(std::int64_t n) { return QString::number(n); }

} // namespace

bool canMap(const NegativeViewGeometry& g, int width, int height) {
    if (width < 1 || height < 1) return false;
    // An inset of minus infinity would pass the test below, since 1 plus infinity is above 0, so
    // finiteness is checked first.
    for (double inset : {g.left, g.right, g.top, g.bottom})
        if (!std::isfinite(inset)) return false;
    // Insets are fractions of the frame: 0.25 left and 0.75 right leave 0 and are refused, while
    // 0.25 and 0.5 pass.
    return 1 - g.left - g.right > 0 && 1 - g.top - g.bottom > 0;
}

std::optional<NegativeDustMark> toView(const NegativeDustMark& mark, const NegativeViewGeometry& g, int width, int height) {
    if (!canMap(g, width, height) || !finiteMark(mark)) return std::nullopt;
    NegativeDustMark out = g.mapMarkToView(mark, width, height);
    // Finite input can still overflow in the mapping when the insets leave a tiny width, so the
    // result is checked as well.
    if (!finiteMark(out)) return std::nullopt;
    return out;
}

std::optional<NegativeDustMark> fromView(const NegativeDustMark& mark, const NegativeViewGeometry& g, int width, int height) {
    if (!canMap(g, width, height) || !finiteMark(mark)) return std::nullopt;
    NegativeDustMark out = g.mapMarkFromView(mark, width, height);
    if (!finiteMark(out)) return std::nullopt;
    return out;
}

// marks and sourceIndex stay the same length, and that length plus dropped equals the input size.
// With three marks where the second fails, sourceIndex is {0, 2} and dropped is 1, so a view index
// must go through sourceIndex to reach the stored mark.
MappedMarks toView(const std::vector<NegativeDustMark>& marks, const NegativeViewGeometry& g, int width, int height) {
    MappedMarks out;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        if (auto m = toView(marks[i], g, width, height)) {
            out.marks.push_back(std::move(*m));
            out.sourceIndex.push_back(int(i));
        } else {
            ++out.dropped;
        }
    }
    return out;
}

// Tests the points alone, without the radius; 0 and 1 count as inside, and a mark without points
// is not visible.
bool isVisible(const NegativeDustMark& m) {
    return std::any_of(m.points.begin(), m.points.end(),
                       [](PointD p) { return p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1; });
}

std::optional<int> lastHit(const std::vector<NegativeDustMark>& viewMarks, PointD p, double tolerance, int width, int height) {
    // The index is a signed int because an unsigned one would never fall below 0 and end the loop.
    // Where strokes overlap, the highest index wins.
    for (int i = int(viewMarks.size()) - 1; i >= 0; --i) {
        const auto pixel = viewMarks[std::size_t(i)].pixelMark(width, height);
        if (pixel.pts.empty()) continue;
        // The tolerance is a minimum reach, not an addition: at tolerance 6, a radius of 2 is hit
        // up to 6 pixels away and a radius of 10 up to 10.
        if (pointStrokeDistance(p, pixel.pts) <= std::max(pixel.r, tolerance)) return i;
    }
    return std::nullopt;
}

// Negative inside the stroke: 3 pixels from a stroke of radius 4 gives -1.
double gap(const NegativeDustMark& viewMark, PointD p, int width, int height) {
    const auto pixel = viewMark.pixelMark(width, height);
    return pointStrokeDistance(p, pixel.pts) - pixel.r;
}

ClickTarget clickTarget(std::optional<double> suspectGap, std::optional<double> markGap) {
    // Gaps are signed, so the deeper hit wins when the point lies in both: suspect -1 against mark
    // -3 gives the mark.
    if (suspectGap && markGap) return *markGap >= *suspectGap ? ClickTarget::suspect : ClickTarget::mark;
    if (suspectGap) return ClickTarget::suspect;
    if (markGap) return ClickTarget::mark;
    return ClickTarget::none;
}

std::vector<NegativeDustMark> suspectsNotCovered(const std::vector<NegativeDustMark>& candidates,
                                                 const std::vector<NegativeDustMark>& marks, int width, int height,
                                                 const NegativeViewGeometry& g) {
    if (candidates.empty() || marks.empty() || !canMap(g, width, height)) return candidates;
    std::vector<NegativeDust::PixelMark> known;
    for (const auto& m : marks)
        if (!m.points.empty()) known.push_back(g.mapMarkToView(m, width, height).pixelMark(width, height));
    std::vector<NegativeDustMark> kept;
    for (const auto& c : candidates) {
        const auto px = g.mapMarkToView(c, width, height).pixelMark(width, height);
        // A distance or radius that is not a number cannot show the spot is clear of the mark.
        const bool covered = std::any_of(known.begin(), known.end(), [&](const NegativeDust::PixelMark& k) {
            // Negating >= instead of writing < makes NaN count as covered. With radii 4 and 3,
            // strokes 7 pixels apart only touch and the candidate stays; at 6.9 it is dropped.
            return !(polylineDistance(px.pts, k.pts) >= px.r + k.r);
        });
        if (!covered) kept.push_back(c);
    }
    return kept;
}

// In C++ % keeps the sign of the left operand, so n is added before the second %: from 0 by -1 in
// a list of 5, -1 plus 5 gives 4. An empty list gives 0 without dividing by it.
int steppedIndex(int i, int d, int n) { return n <= 0 ? 0 : ((i + d) % n + n) % n; }

// Indices are those before the removal: for n = 3, removing 1 gives 2, removing 2 gives 1, and
// removing the sole entry of a list gives nothing.
std::optional<int> nextIndexAfterRemoving(int i, int n) {
    if (i + 1 < n) return i + 1;
    if (i > 0) return i - 1;
    return std::nullopt;
}

QString dustMarkLimitText() {
    const QString n = number(kMarkLimit);
    return localized("这张已修 " + n + " 处,到上限了", "Reached the limit of " + n + " marks for this frame",
                     "這張已修 " + n + " 處,到上限了", "この一枚は " + n + " か所で上限です");
}

QString healSourceFailedText() {
    return localized("去尘选源失败,请重试", "Couldn't find a patch to heal from, please retry", "去塵選源失敗,請重試",
                     "修復元を選べませんでした。再試行してください");
}

QString suspectResultText(std::int64_t f, std::int64_t t, std::int64_t l) {
    const QString F = number(f), T = number(t), L = number(l), rest = number(f - t);
    // This test comes first, or an empty result would fall through to the text saying that all 0
    // spots are already healed.
    if (f == 0)
        return localized("没找到疑似尘点,可以调高灵敏度再试", "No likely dust found. Try a higher sensitivity",
                         "沒找到疑似塵點,可以調高靈敏度再試", "ゴミの候補は見つかりませんでした。感度を上げて再試行できます");
    if (l != 0 && t <= 0)
        return localized("找到 " + L + " 处疑似尘点,请逐个采用或忽略", "Found " + L + " likely spots. Adopt or ignore each one",
                         "找到 " + L + " 處疑似塵點,請逐個採用或忽略",
                         "ゴミの候補を " + L + " か所見つけました。1 つずつ採用か無視を選んでください");
    if (l != 0)
        return localized("找到 " + F + " 处,只列出最明显的 " + L + " 处,请逐个采用或忽略",
                         "Found " + F + "; listing the " + L + " most visible. Adopt or ignore each one",
                         "找到 " + F + " 處,只列出最明顯的 " + L + " 處,請逐個採用或忽略",
                         F + " か所を検出し、目立つ " + L + " か所を表示しています。1 つずつ採用か無視を選んでください");
    if (t <= 0)
        return localized("找到的 " + F + " 处都已修过或忽略过", "All " + F + " spots found are already healed or ignored",
                         "找到的 " + F + " 處都已修過或忽略過", "見つかった " + F + " か所はすべて修復済みか無視済みです");
    // Reached with spots truncated and none listed: 50 found and 10 truncated make rest 40, the
    // most visible ones, all dealt with.
    return localized("找到 " + F + " 处:最明显的 " + rest + " 处都已修过或忽略过,其余更淡的没有列出",
                     "Found " + F + ": the " + rest + " most visible are already healed or ignored; fainter ones aren't listed",
                     "找到 " + F + " 處:最明顯的 " + rest + " 處都已修過或忽略過,其餘更淡的沒有列出",
                     F + " か所を検出:目立つ " + rest + " か所はすべて修復済みか無視済みで、より薄いものは表示していません");
}

QString rollSuspectSummaryText(std::int64_t checked, std::int64_t spots, std::int64_t failed, std::int64_t changed,
                               bool cancelled) {
    const QString A = number(checked), B = number(spots);
    QStringList parts;
    if (cancelled)
        parts << localized("已取消:已检测的 " + A + " 帧候选保留",
                           "Cancelled. Candidates for the " + A + " frames already checked are kept",
                           "已取消:已偵測的 " + A + " 幀候選保留", "キャンセルしました。検出済みの " + A + " コマの候補は残ります");
    else
        parts << localized("整卷检测完成:" + A + " 帧共 " + B + " 处疑似尘点待确认",
                           "Done: " + B + " likely spots to review across " + A + " frames",
                           "整卷偵測完成:" + A + " 幀共 " + B + " 處疑似塵點待確認",
                           "完了:" + A + " コマで確認待ちの候補 " + B + " か所");
    // A further part is added only for a count above 0: with 2 failed and 0 changed, the summary
    // has two parts joined by the dot.
    if (failed > 0) {
        const QString C = number(failed);
        parts << localized(C + " 帧没能检测", C + " frames couldn't be checked", C + " 幀沒能偵測",
                           C + " コマは検出できませんでした");
    }
    if (changed > 0) {
        const QString D = number(changed);
        parts << localized(D + " 帧在检测期间换了图或片型,没有列出", D + " frames changed during checking and were skipped",
                           D + " 幀在偵測期間換了圖或片型,沒有列出", D + " コマは検出中に変更されたため表示していません");
    }
    return parts.join(QStringLiteral(" · "));
}

QString suspectCheckFailedText() {
    return localized("检测疑似尘点失败,请重试(手动去尘不受影响)",
                     "Couldn't check for dust, please retry (manual healing still works)",
                     "偵測疑似塵點失敗,請重試(手動去塵不受影響)",
                     "ゴミ候補の検出に失敗しました。再試行してください(手動のゴミ取りは使えます)");
}

QString suspectSlideText() {
    return localized("正片模式不检测疑似尘点:画面里细小的暗物与灰尘分不开,请手动去尘",
                     "Dust checking is off for slides: fine dark details look just like dust, so heal by hand",
                     "正片模式不偵測疑似塵點:畫面裡細小的暗物與灰塵分不開,請手動去塵",
                     "リバーサルではゴミ候補を検出しません。細かい暗部とゴミを見分けられないため、手動で修復してください");
}

QString suspectChangedText() {
    return localized("检测期间换了图或片型,结果没有列出,请再点一次",
                     "The image or film type changed while checking, so nothing was listed. Please run it again",
                     "偵測期間換了圖或片型,結果沒有列出,請再點一次",
                     "検出中に画像かフィルムの種類が変わったため表示していません。もう一度実行してください");
}

} // namespace morv::DarkroomDustRules
