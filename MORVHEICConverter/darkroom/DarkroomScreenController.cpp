/*
 * Holds the decisions behind the darkroom screen as functions that take plain values and return
 * plain results: which view is shown, how the light table is laid out, which commands are enabled,
 * which text appears, and how zoom, picking, dust strokes and keys behave. The view passes in
 * sizes, flags and the current state, then carries out the result itself. Picture geometry runs in
 * one chain: the fitted size, the clamped pan and the zoom give the picture rectangle, and pointer
 * positions are turned into fractions of that rectangle. Only the dust press keeps state between
 * calls, from its first change to its end. The histogram part reduces an image to 256 bins per
 * channel and derives clip fractions and a display peak from them.
 */
#include "darkroom/DarkroomScreenController.hpp"

#include "negative/NegativeFramePipeline.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/Rec709.hpp"

#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace morv::DarkroomScreenController {

using Kind = NegativeBatchItem::State::Kind;

StageView stageView(bool rollEmpty, Stage stage) {
    if (rollEmpty) return StageView::emptyState;
    return stage == Stage::table ? StageView::lightTable : StageView::frameDetail;
}

// Reacts only to a condition becoming true; nullopt means the stage stays. An emptied roll leads
// to the table from anywhere, while the other triggers move the table to the detail view and leave
// any other stage alone.
std::optional<Stage> stageRule(StageTrigger trigger, bool newValue, Stage current) {
    if (!newValue) return std::nullopt;
    if (trigger == StageTrigger::rollEmpty) return Stage::table;
    if (current == Stage::table) return Stage::detail;
    return std::nullopt;
}

// ---- Light table -----------------------------------------------------------------------------------------

double usableThumbWidth(double stored) {
    // A stored width that is not a number or lies outside the steps falls back to the default and
    // not to the nearest step. The finite test is needed because NaN passes both comparisons.
    if (!std::isfinite(stored) || stored < kThumbWidthSteps.front() || stored > kThumbWidthSteps.back())
        return kThumbWidthDefault;
    return stored;
}

// Keeps the chosen width when the frames fill at least one row, otherwise widens them to share it.
// With 620 available, a gap of 10 and a width of 200, three fit; two frames then get (620 - 10) /
// 2 = 305 each.
double cellWidth(double viewWidth, double thumbWidth, int frameCount) {
    const double t = usableThumbWidth(thumbWidth);
    const double avail = std::max(viewWidth - 2 * kGridPadding, kGridMinContent);
    // The gap is added on both sides of the division because n tiles need only n - 1 gaps. The
    // lower bound of one keeps a very narrow view from giving zero tiles.
    const int perRow = std::max(1, static_cast<int>((avail + kGridGap) / (t + kGridGap)));
    if (frameCount >= perRow) return t;
    // An empty roll is laid out as if it had one frame, which avoids dividing by zero.
    const int n = std::max(1, frameCount);
    return std::min(avail, (avail - kGridGap * (n - 1)) / n);
}

Columns columns(double contentWidth, double tileWidth) {
    // Tiles widened to share the row fill it exactly, yet the quotient can come out a hair under the whole
    // count (2.9999999999999996 for 3): the last tile still fits. Widths are whole pixels, so a tile that really
    // does not fit misses by far more than this.
    constexpr double kFitSlack = 1e-9;
    Columns c;
    c.count = std::max(1, static_cast<int>((contentWidth + kGridGap) / (tileWidth + kGridGap) + kFitSlack));
    const double shared = (contentWidth - kGridGap * (c.count - 1)) / c.count;
    // Columns may grow past the tile width only by the factor kColumnGrowth, and never fall below
    // zero when the gaps alone exceed the content width.
    c.columnWidth = std::max(0.0, std::min(shared, kColumnGrowth * tileWidth));
    const double used = c.columnWidth * c.count + kGridGap * (c.count - 1);
    // Whatever the growth limit leaves over is split evenly, so the block of columns sits centred.
    c.leading = std::max(0.0, (contentWidth - used) / 2);
    return c;
}

LightTableLayout lightTableLayout(double viewWidth, double thumbWidth, int frameCount) {
    LightTableLayout l;
    l.tile = cellWidth(viewWidth, thumbWidth, frameCount);
    // Uses the real content width, floored at zero, whereas cellWidth raises it to
    // kGridMinContent; in a very narrow view the two therefore work with different widths.
    l.columns = columns(std::max(0.0, viewWidth - 2 * kGridPadding), l.tile);
    return l;
}

// Searches from the largest step down, so the first hit is the nearest smaller one. The half pixel
// keeps a width such as 160.3 from counting 160 as a smaller step. At the smallest step the result
// is nullopt.
std::optional<double> thumbWidthStepDown(double t) {
    for (auto it = kThumbWidthSteps.rbegin(); it != kThumbWidthSteps.rend(); ++it)
        if (*it < t - 0.5) return *it;
    return std::nullopt;
}

// The mirror of the step down: it relies on the steps being sorted upwards, so that the first one
// above t + 0.5 is the nearest.
std::optional<double> thumbWidthStepUp(double t) {
    for (double s : kThumbWidthSteps)
        if (s > t + 0.5) return s;
    return std::nullopt;
}

FrameMenu frameMenu(const FrameMenuInput& in) {
    const bool open = !in.exportRunning;
    FrameMenu m;
    m.applyToRoll = open && in.frameDone && in.rollCount >= 2;
    m.copy = in.frameDone;
    // Pasting needs a copied source other than this frame itself. Copying, by contrast, stays
    // possible during an export because it only reads.
    m.paste = open && in.frameDone && in.copiedSourceID && *in.copiedSourceID != in.frameID;
    m.sameAsPrevious = open && in.canApplyPrevious;
    m.reanalyze = open;
    m.reveal = true;
    m.remove = open;
    return m;
}

// Accepts a drop only if its first text is the id of a finished frame in this queue and there is
// another frame to receive its settings. Further texts are ignored.
std::optional<QUuid> wholeRollDrop(const QStringList& texts, const NegativeBatchQueue& queue, bool exportRunning) {
    if (texts.isEmpty() || exportRunning || queue.items.size() < 2) return std::nullopt;
    const QUuid id = QUuid::fromString(texts.front().trimmed());
    // QUuid::fromString gives a null id for text it can't parse, so foreign text dropped on the
    // table ends here.
    if (id.isNull()) return std::nullopt;
    const auto it = std::find_if(queue.items.begin(), queue.items.end(), [&](const auto& item) { return item.id == id; });
    if (it == queue.items.end() || it->state.kind != Kind::done) return std::nullopt;
    return id;
}

// ---- Captions --------------------------------------------------------------------------------------------

QString frameNumberText(int number) { return QString::asprintf("%02d", number); }

// Frame 7 reads as 07, the arrow, then 07A; numbers from 100 up simply grow wider.
QString filmstripCaption(int number) { return QString::asprintf("%02d \u25B8 %02dA", number, number); }

QString sourceName(const QStringList& sources, std::int64_t index) {
    // A frame whose source index is out of range shows a dash instead of a name.
    if (index < 0 || index >= sources.size()) return QStringLiteral("\u2014");
    return QFileInfo(sources.at(static_cast<qsizetype>(index))).fileName();
}

QString countsText(const NegativeBatchQueue& queue) {
    if (queue.items.empty()) return {};
    const auto [finished, total] = queue.progress();
    const QString f = QString::number(finished), t = QString::number(total), u = QString::number(queue.unexportedCount());
    return localized(f + " / " + t + QStringLiteral(" 已处理 · ") + u + QStringLiteral(" 待导出"),
                     f + " / " + t + QStringLiteral(" processed · ") + u + QStringLiteral(" to export"),
                     f + " / " + t + QStringLiteral(" 已處理 · ") + u + QStringLiteral(" 待匯出"),
                     f + " / " + t + QStringLiteral(" 処理済 · ") + u + QStringLiteral(" 件未書き出し"));
}

// ---- Action bar ------------------------------------------------------------------------------------------

ActionBar actionBar(const ActionBarInput& in) {
    ActionBar a;
    // Auto export is tested first, so it keeps its own face even when exportRunning is set as
    // well. The controls are hidden only under the manual-run face.
    a.face = in.autoExporting ? ActionBar::Face::autoExport
             : in.exportRunning ? ActionBar::Face::manualRun
                                : ActionBar::Face::idle;
    a.controlsShown = in.rollCount > 0 && a.face != ActionBar::Face::manualRun;
    const bool run = in.exportRunning;
    a.matchRoll = !in.isRunning;
    a.saveSettingsFile = true;
    a.clear = !in.isRunning && !run;
    // Being shown and being enabled are separate: during an export the undo button remains visible
    // but can't be used.
    a.undoApplyShown = in.canUndoApplyAll;
    a.undoApply = !run;
    a.sameAsPrevious = in.selected && in.canApplyPrevious && !run;
    a.applyToRoll = in.selectedDone && in.rollCount > 1 && !run;
    // One comparison at a time, and none onto a drive a cancelled one still waits on.
    const bool comparisonFree = !in.comparisonRunning && !in.comparisonWaitsOnDrive;
    a.exportComparison = in.selectedDone && !run && !in.liveRunning && comparisonFree;
    // Unlike the neighbouring export buttons, this one does not test liveRunning; a running
    // comparison or a waiting drive still disables it.
    a.liveComparison = in.selectedDone && !run && comparisonFree;
    a.post = in.selectedDone && !run && !in.liveRunning;
    a.exportSettings = !run;
    a.exportSelected = in.selectedDone && !run && !in.liveRunning;
    a.exportRoll = in.doneCount > 0 && !run && !in.liveRunning;
    return a;
}

QString clearMessage(int n) {
    // With nothing left to export the count is dropped and only the reassurance about the source
    // files remains.
    if (n <= 0)
        return localized(QStringLiteral("源文件不会被删除。"), QStringLiteral("Your source files are untouched."),
                         QStringLiteral("來源檔案不會被刪除。"), QStringLiteral("元ファイルは削除されません。"));
    const QString c = QString::number(n);
    return localized(QStringLiteral("还有 ") + c + QStringLiteral(" 张没导出。源文件不会被删除。"),
                     c + QStringLiteral(" frame(s) not exported yet. Your source files are untouched."),
                     QStringLiteral("還有 ") + c + QStringLiteral(" 張沒匯出。來源檔案不會被刪除。"),
                     QStringLiteral("未書き出しが ") + c + QStringLiteral(" 枚あります。元ファイルは削除されません。"));
}

QString postFilmStock(const FilmStock& stock) {
    // The placeholder stock has no name worth printing, so it yields an empty string.
    return stock.id == "unknown" ? QString() : QString::fromStdString(stock.displayName);
}

std::vector<NegativeBatchItem> doneFrames(const NegativeBatchQueue& queue) {
    std::vector<NegativeBatchItem> done;
    for (const auto& item : queue.items)
        if (item.state.kind == Kind::done) done.push_back(item);
    return done;
}

// Returns a copy of the item, so the caller can hold it while the queue changes.
std::optional<NegativeBatchItem> selectedDoneFrame(const DarkroomViewModel& vm) {
    auto item = vm.selectedItem();
    if (!item || item->state.kind != Kind::done) return std::nullopt;
    return item;
}

QString liveComparisonTip() {
    return localized(QStringLiteral(".HEIC 和 .MOV 是一对,请放在一起:支持 Live 图的手机和应用会把它们当成一张来播放"),
                     QStringLiteral("Keep the .HEIC and .MOV together: phones and apps that read Live Photos play them as one"),
                     QStringLiteral(".HEIC 和 .MOV 是一對,請放在一起:支援 Live 圖的手機和 App 會把它們當成一張來播放"),
                     QStringLiteral(".HEIC と .MOV は一緒に保存してください。Live Photo 対応のスマホやアプリで 1 枚として再生されます"));
}

QString liveComparisonCancelled() {
    return localized(QStringLiteral("Live 对比已取消"), QStringLiteral("Live comparison cancelled"), QStringLiteral("Live 對比已取消"),
                     QStringLiteral("Live 比較をキャンセルしました"));
}

// ---- Banners ---------------------------------------------------------------------------------------------

QString exportDoneTitle(int count) {
    const QString n = QString::number(count);
    return localized(QStringLiteral("已导出 ") + n + QStringLiteral(" 张:"), QStringLiteral("Exported ") + n + QStringLiteral(":"),
                     QStringLiteral("已匯出 ") + n + QStringLiteral(" 張:"), n + QStringLiteral(" 枚を書き出しました:"));
}

QString exportDoneFolder(const std::vector<QString>& urls) {
    // Takes the folder of the first file alone; files exported to other folders don't count.
    return urls.empty() ? QString() : QFileInfo(urls.front()).path();
}

// Prefers to select the files that still exist, skipping those that were moved or deleted. If none
// is left it opens the folder of the first one, and if that is gone too the plan keeps its default
// kind.
RevealPlan revealPlan(const std::vector<QString>& urls, const std::function<bool(const QString&)>& exists) {
    RevealPlan plan;
    for (const QString& url : urls)
        if (exists(url)) plan.paths << url;
    if (!plan.paths.isEmpty()) {
        plan.kind = RevealPlan::Kind::select;
        return plan;
    }
    if (const QString folder = exportDoneFolder(urls); !folder.isEmpty() && exists(folder)) {
        plan.kind = RevealPlan::Kind::openFolder;
        plan.paths = {folder};
    }
    return plan;
}

// ---- Single frame ----------------------------------------------------------------------------------------

Hint hint(bool dustEditing, Picker picker, bool zoomLoading, bool zoomed) {
    // The order is the priority: dust editing hides an active picker, and a picker hides the zoom
    // hints.
    if (dustEditing) return Hint::dust;
    switch (picker) {
    case Picker::blackPoint: return Hint::black;
    case Picker::whitePoint: return Hint::white;
    case Picker::grayPoint: return Hint::gray;
    case Picker::filmBase: return Hint::filmBase;
    case Picker::none: break;
    }
    // Loading detail is mentioned only while zoomed in; at fit size the browse hint stays.
    if (zoomed) return zoomLoading ? Hint::loadingDetail : Hint::pan;
    return Hint::browse;
}

QString hintText(Hint h) {
    switch (h) {
    case Hint::dust:
        return localized(QStringLiteral("点灰尘修掉 · 拖一笔修划痕 · 点标记删除"),
                         QStringLiteral("Click dust to heal · Drag along a scratch · Click a mark to remove"),
                         QStringLiteral("點灰塵修掉 · 拖一筆修刮痕 · 點標記刪除"),
                         QStringLiteral("ゴミをクリックで修復 · 傷はなぞる · 印をクリックで削除"));
    case Hint::black:
        return localized(QStringLiteral("点画面里应当是纯黑的地方"), QStringLiteral("Click what should be pure black"),
                         QStringLiteral("點畫面裡應當是純黑的地方"), QStringLiteral("純黒にしたい場所をクリック"));
    case Hint::white:
        return localized(QStringLiteral("点画面里应当是纯白的地方"), QStringLiteral("Click what should be pure white"),
                         QStringLiteral("點畫面裡應當是純白的地方"), QStringLiteral("純白にしたい場所をクリック"));
    case Hint::gray:
        return localized(QStringLiteral("点画面里应当是中性灰的地方"), QStringLiteral("Click what should be neutral gray"),
                         QStringLiteral("點畫面裡應當是中性灰的地方"), QStringLiteral("ニュートラルグレーの場所をクリック"));
    case Hint::filmBase:
        return localized(QStringLiteral("已切到负片 —— 点画面外那圈片基(橙色边框)"),
                         QStringLiteral("Showing the negative — click the film base border (the orange rim)"),
                         QStringLiteral("已切到負片 —— 點畫面外那圈片基(橘色邊框)"),
                         QStringLiteral("ネガ表示中 —— コマの外側のベース(オレンジの縁)をクリック"));
    case Hint::loadingDetail:
        return localized(QStringLiteral("载入高清…"), QStringLiteral("Loading full detail…"), QStringLiteral("載入高清…"),
                         QStringLiteral("高解像度を読込中…"));
    case Hint::pan:
        return localized(QStringLiteral("拖动或按住空格拖动平移 · 双击回到适应窗口"),
                         QStringLiteral("Drag (or hold space and drag) to pan · double-click to fit"),
                         QStringLiteral("拖動或按住空白鍵拖動平移 · 雙擊回到適應視窗"),
                         QStringLiteral("ドラッグ(またはスペース+ドラッグ)で移動 · ダブルクリックで全体表示"));
    case Hint::browse: break;
    }
    return localized(QStringLiteral("左右方向键换张 · 按住空格临时看负片 · 双击或双指捏合放大"),
                     QStringLiteral("← → to switch frames · hold space to peek at the negative · double-click or pinch to zoom"),
                     QStringLiteral("左右方向鍵換張 · 按住空白鍵暫時看負片 · 雙擊或雙指捏合放大"),
                     QStringLiteral("←→ でコマ切替 · スペース長押しでネガを一時表示 · ダブルクリック/ピンチで拡大"));
}

// The first match wins. The negative is shown only if one exists, so a picker waiting for it falls
// through to the preview. A ready preview also covers an error, and the thumbnail comes after both
// errors.
Canvas canvas(const CanvasInput& in) {
    if (in.hasNegative && (in.picker == Picker::filmBase || in.showingNegative)) return Canvas::negative;
    if (in.hasPreview) return Canvas::preview;
    if (in.frameFailed) return Canvas::frameError;
    if (in.previewError) return Canvas::previewError;
    if (in.hasThumbnail) return Canvas::thumbnail;
    return Canvas::waiting;
}

// The limit is half of what the zoomed picture overhangs the canvas. A fitted width of 600 at zoom
// 2 on a canvas of 800 allows (1200 - 800) / 2 = 200 either way; a picture that fits has limit 0
// and is held in the centre.
QPointF clampPan(QPointF pan, double zoom, QSizeF canvas, QSizeF fitted) {
    const double lx = std::max(0.0, (fitted.width() * zoom - canvas.width()) / 2);
    const double ly = std::max(0.0, (fitted.height() * zoom - canvas.height()) / 2);
    return {std::clamp(pan.x(), -lx, lx), std::clamp(pan.y(), -ly, ly)};
}

// Changes zoom and pan together. A request that is not finite keeps the current zoom, yet the pan
// is still clamped again, which matters when the canvas has been resized.
ZoomResult setZoom(const ZoomState& current, double requested, std::optional<QPointF> anchor, QSizeF canvas,
                   QSizeF fitted) {
    ZoomResult out;
    out.state = current;
    const double z = std::isfinite(requested) ? std::clamp(requested, kZoomMin, kZoomMax) : current.zoom;
    QPointF pan = current.pan;
    if (anchor && current.zoom > 0) {
        const QPointF h(canvas.width() / 2, canvas.height() / 2);
        const double r = z / current.zoom;
        // Keeps the picture point under the anchor in place. On a canvas 800 wide, going from zoom
        // 1 to 2 with no pan and the anchor at 600, the pan becomes 600 - 2 * (600 - 400) - 400 =
        // -200.
        pan = *anchor - r * (*anchor - (pan + h)) - h;
    }
    out.state.zoom = z;
    out.state.pan = clampPan(pan, z, canvas, fitted);
    const bool wanted = z > kZoomedAbove;
    // The hand-off is set only when the zoom crosses kZoomedAbove, so a series of zoom steps on
    // one side asks for detail once.
    if (wanted != current.zoomActive) {
        out.state.zoomActive = wanted;
        out.handOff = wanted ? ZoomHandOff::request : ZoomHandOff::end;
    }
    return out;
}

// Scales by the tighter side, so 3000 by 2000 in a canvas of 900 by 900 becomes 900 by 600. The
// factor is not limited to 1, so small images are enlarged. A zero size tells pictureRect that
// there is nothing to place.
QSizeF fittedSize(QSizeF image, QSizeF canvas) {
    if (image.width() < 1 || image.height() < 1 || canvas.width() <= 0 || canvas.height() <= 0) return {0, 0};
    const double s = std::min(canvas.width() / image.width(), canvas.height() / image.height());
    return {image.width() * s, image.height() * s};
}

QRectF pictureRect(QSizeF canvas, QSizeF fitted, double zoom, QPointF pan) {
    if (fitted.isEmpty()) return {};
    const QSizeF size(fitted.width() * zoom, fitted.height() * zoom);
    // A pan of zero centres the picture; the pan is in canvas pixels and isn't scaled by the zoom.
    return {canvas.width() / 2 + pan.x() - size.width() / 2, canvas.height() / 2 + pan.y() - size.height() / 2,
            size.width(), size.height()};
}

// Gives the point as fractions with y counted from the bottom. In a rectangle at 100, 50 of size
// 400 by 200, the position 200, 100 becomes 0.25, 0.75. The right and bottom edges count as
// outside, so x stays below 1 and y above 0.
std::optional<QPointF> pickerPoint(const QRectF& r, QPointF p) {
    if (r.isEmpty() || p.x() < r.left() || p.y() < r.top() || p.x() >= r.right() || p.y() >= r.bottom())
        return std::nullopt;
    return QPointF((p.x() - r.left()) / r.width(), 1 - (p.y() - r.top()) / r.height());
}

// A drag distance as fractions of the picture, with y downwards as in cropRect and not flipped as
// in pickerPoint. The negated test also turns away NaN sizes.
std::optional<QPointF> cropMoveDelta(const QRectF& picture, QPointF translation) {
    if (!(picture.width() > 0 && picture.height() > 0)) return std::nullopt;
    return QPointF(translation.x() / picture.width(), translation.y() / picture.height());
}

// Not clamped: a handle dragged off the picture gives values below 0 or above 1, which the caller
// has to limit.
std::optional<QPointF> cropHandlePoint(const QRectF& picture, QPointF location) {
    if (!(picture.width() > 0 && picture.height() > 0)) return std::nullopt;
    return QPointF((location.x() - picture.left()) / picture.width(), (location.y() - picture.top()) / picture.height());
}

// Called for each pointer move of a press. An empty stroke marks the first call, and whether the
// press counts is decided there by its start point alone.
void DustPress::change(const QRectF& picture, QPointF start, QPointF location) {
    if (stroke_.empty() && !dragging_) {
        cancelled_ = !picture.contains(start);
        stroke_.push_back(start);
    }
    const QPointF t = location - start;
    // Until the threshold is passed the positions are not stored, so a shaky click stays a click.
    // Once dragging, it remains a drag even if the pointer returns to the start.
    if (!dragging_ && std::hypot(t.x(), t.y()) > kDragThreshold) dragging_ = true;
    if (dragging_) stroke_.push_back(location);
}

// Turns the press into a stroke, a click, or nothing if it began outside the picture or the
// picture has no area.
DustPress::Outcome DustPress::end(const QRectF& picture) {
    Outcome out;
    const bool usable = !cancelled_ && picture.width() > 0 && picture.height() > 0 && !stroke_.empty();
    if (usable) {
        const auto fraction = [&](QPointF p) {
            // A stroke may run over the picture's edge; such points are pulled back onto the
            // border.
            return QPointF(std::clamp((p.x() - picture.left()) / picture.width(), 0.0, 1.0),
                           std::clamp((p.y() - picture.top()) / picture.height(), 0.0, 1.0));
        };
        if (dragging_) {
            Stroke s;
            for (const QPointF& p : stroke_) s.points.push_back(fraction(p));
            out.stroke = std::move(s);
        } else {
            const double scale = std::min(picture.width(), picture.height());
            // The tolerance is converted from pixels to a fraction of the shorter side, so it
            // covers the same distance on screen at any zoom.
            out.click = Click{fraction(stroke_.front()), kClickTolerance / scale};
        }
    }
    // The reset also runs after an unusable press, because change recognises a new press by the
    // empty stroke.
    stroke_.clear();
    dragging_ = false;
    cancelled_ = false;
    return out;
}

// ---- Single frame: tools, status, keys --------------------------------------------------------------------

Picker pickerOf(const std::optional<DarkroomPickerMode>& mode) {
    if (!mode) return Picker::none;
    // The film base is tested first; the point of the mode is read only for the other kind.
    if (mode->kind == DarkroomPickerMode::Kind::filmBase) return Picker::filmBase;
    switch (mode->point) {
    case NegativeEyedropper::blackPoint: return Picker::blackPoint;
    case NegativeEyedropper::whitePoint: return Picker::whitePoint;
    case NegativeEyedropper::grayPoint: return Picker::grayPoint;
    }
    return Picker::none;
}

// Dust editing blocks zooming only until the dust canvas is the one being shown.
bool zoomAllowed(bool cropEditing, Picker picker, bool showingNegative, bool dustEditing, bool previewIsDustCanvas) {
    return !cropEditing && picker == Picker::none && !showingNegative && (!dustEditing || previewIsDustCanvas);
}

StatusChip previewChip(bool memoryPaused, bool selectedPending, bool previewIsStale) {
    // The pause concerns a selected frame that is still pending; a finished frame can go on
    // showing its loading state.
    if (memoryPaused && selectedPending) return StatusChip::paused;
    return previewIsStale ? StatusChip::loading : StatusChip::none;
}

QString statusChipText(StatusChip chip) {
    switch (chip) {
    case StatusChip::paused:
        return localized(QStringLiteral("已暂停 · 内存吃紧"), QStringLiteral("Paused · low memory"),
                         QStringLiteral("已暫停 · 記憶體吃緊"), QStringLiteral("一時停止中 · メモリ不足"));
    case StatusChip::loading:
        return localized(QStringLiteral("载入预览…"), QStringLiteral("Loading preview…"), QStringLiteral("載入預覽…"),
                         QStringLiteral("プレビュー読込中…"));
    case StatusChip::none: break;
    }
    return {};
}

std::optional<QString> dustMessage(const std::optional<QString>& dustNote, int healFailed) {
    // A note set by the tools outranks the count of failed repairs.
    if (dustNote) return dustNote;
    if (healFailed > 0) return NegativeFramePipeline::dustFailureMessage(healFailed);
    return std::nullopt;
}

BottomNote bottomNote(bool hasPickerNote, bool hasDustMessage) {
    if (hasPickerNote) return BottomNote::picker;
    return hasDustMessage ? BottomNote::dust : BottomNote::none;
}

QRectF cropRect(const QRectF& picture, const NegativeManualCrop& d) {
    return {picture.left() + picture.width() * d.x, picture.top() + picture.height() * d.y, picture.width() * d.w,
            picture.height() * d.h};
}

CropPress cropPress(const QRectF& crop, QPointF p) {
    // The array order fixes the corner numbers in the result: 0 top left, 1 top right, 2 bottom
    // left, 3 bottom right.
    const QPointF corners[4] = {crop.topLeft(), crop.topRight(), crop.bottomLeft(), crop.bottomRight()};
    const double half = kCropHandleHit / 2;
    // The handles lie above the move area, the later ones above the earlier.
    for (int i = 3; i >= 0; --i)
        if (std::abs(p.x() - corners[i].x()) <= half && std::abs(p.y() - corners[i].y()) <= half)
            return {CropHit::corner, i};
    // Tested after the corners, since half of each handle's square reaches into the crop and would
    // otherwise start a move.
    if (crop.contains(p)) return {CropHit::move, -1};
    return {};
}

// The flag in the decision says whether the key is used up: true stops it, false lets it travel
// on. The default decision does nothing and passes the key on.
KeyDecision handleKey(const KeyEvent& e, const KeyContext& c) {
    // A held space released where the usual path would not see it (a text field took the keyboard, or a
    // command key is down): end the peek or pan and let the key go on.
    if (e.key == Key::space && !e.press && !e.autoRepeat && c.spaceHeld && e.sameWindow &&
        (e.textFocus || e.blockingModifiers))
        return {KeyAction::releaseSpace, false};
    // Keys are left alone when they belong elsewhere: another window, a modal sheet, a text field
    // or a shortcut with modifiers.
    if (!e.hostWindowKnown || !e.sameWindow || e.modalSheet || e.textFocus || e.blockingModifiers) return {};
    switch (e.key) {
    // The release is used up as well, without an action, so that no other handler sees half of a
    // key stroke.
    case Key::left: return {e.press ? KeyAction::stepBack : KeyAction::none, true};
    case Key::right: return {e.press ? KeyAction::stepForward : KeyAction::none, true};
    case Key::esc:
        if (!e.press) return {KeyAction::none, true};
        // Esc steps back one level at a time: it ends cropping, then dust editing, then the
        // picker, and only with none of them active leaves the frame.
        if (c.cropEditing) return {KeyAction::endCrop, true};
        if (c.dustEditing) return {KeyAction::endDust, true};
        return {c.pickerActive ? KeyAction::clearPicker : KeyAction::back, true};
    case Key::space:
        if (e.press) {
            if (c.spaceHeld) return {KeyAction::none, true}; // auto-repeat
            // Held space pans when zoomed in and zooming is allowed, otherwise it peeks at the
            // negative; releaseSpace ends either.
            return {c.zoomed && c.zoomAllowed ? KeyAction::pan : KeyAction::peek, true};
        }
        // X11 repeats a held key as release/press pairs: such a release ends nothing.
        return {e.autoRepeat ? KeyAction::none : KeyAction::releaseSpace, true};
    case Key::other: break;
    }
    return {};
}

// Steps don't wrap: with 5 frames, a step forward from index 4 gives nullopt. A missing or
// outdated selection also gives nullopt.
std::optional<int> stepTarget(std::optional<int> selectedIndex, int count, int step) {
    if (!selectedIndex || *selectedIndex < 0 || *selectedIndex >= count) return std::nullopt;
    const int target = *selectedIndex + step;
    if (target < 0 || target >= count) return std::nullopt;
    return target;
}

// ---- Histogram -------------------------------------------------------------------------------------------

namespace {
std::array<double, 3> clipFractions(const NegativeHistogram& h, int bin) {
    // A histogram without pixels reports no clipping instead of dividing by zero.
    if (h.total < 1) return {0, 0, 0};
    const double t = static_cast<double>(h.total);
    return {h.r[bin] / t, h.g[bin] / t, h.b[bin] / t};
}
} // namespace

std::array<double, 3> NegativeHistogram::shadowClipFractions() const { return clipFractions(*this, 0); }
std::array<double, 3> NegativeHistogram::highlightClipFractions() const { return clipFractions(*this, 255); }

// Takes a high percentile over all 1024 bins instead of the maximum, so a few spikes, such as a
// large clipped area, don't flatten the rest of the curve. The result is at least 1, so it can be
// divided by.
double NegativeHistogram::peak() const {
    std::array<int, 1024> all{};
    auto out = std::copy(luma.begin(), luma.end(), all.begin());
    out = std::copy(r.begin(), r.end(), out);
    out = std::copy(g.begin(), g.end(), out);
    std::copy(b.begin(), b.end(), out);
    // 1023 * 0.995 is 1017.885, so k is 1017 and six bins may lie above the peak.
    const std::size_t k = static_cast<std::size_t>(std::floor((all.size() - 1) * 0.995));
    // Only the element at k has to land in its sorted place, which is cheaper than sorting the
    // whole array.
    std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k), all.end());
    return std::max(1.0, static_cast<double>(all[k]));
}

std::optional<NegativeHistogram> computeHistogram(const QImage& image, int maxSide) {
    if (image.isNull() || maxSide < 1) return std::nullopt;
    const double longSide = std::max(image.width(), image.height());
    // Shrinks but never enlarges: 6000 by 4000 with maxSide 600 is counted at 600 by 400. The
    // lower bound of one pixel below keeps very thin images from vanishing.
    const double scale = std::min(maxSide / longSide, 1.0);
    const int w = std::max(1, static_cast<int>(image.width() * scale));
    const int h = std::max(1, static_cast<int>(image.height() * scale));
    QImage bitmap(w, h, QImage::Format_RGBA8888_Premultiplied);
    if (bitmap.isNull()) return std::nullopt;
    // A new QImage holds undefined memory. Transparent areas of the source keep this fill and are
    // counted as black, in bin 0.
    bitmap.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter p(&bitmap);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(0, 0, w, h), image);
    }
    NegativeHistogram hist;
    for (int y = 0; y < h; ++y) {
        // Fetched per row because the row stride belongs to QImage. This format stores the bytes
        // as R, G, B, A on every platform.
        const uchar* row = bitmap.constScanLine(y);
        for (int x = 0; x < w; ++x, row += 4) {
            const int R = row[0], G = row[1], B = row[2];
            ++hist.r[R];
            ++hist.g[G];
            ++hist.b[B];
            const double L = Rec709::luma(R, G, B);
            ++hist.luma[std::clamp(static_cast<int>(std::round(L)), 0, 255)];
        }
    }
    // Widened before multiplying so the product can't overflow int.
    hist.total = static_cast<std::int64_t>(w) * h;
    return hist;
}

// Lists only channels with more than 0.1 percent of their pixels in the end bin, so 0.0234 in red
// reads R 2.3%. If no channel passes, nullopt tells the view to leave the line out.
std::optional<QString> clipLine(const QString& label, const std::array<double, 3>& fractions) {
    static const char* letters[] = {"R", "G", "B"};
    QStringList parts;
    for (int i = 0; i < 3; ++i)
        if (fractions[i] > 0.001) parts << QString::asprintf("%s %.1f%%", letters[i], fractions[i] * 100);
    if (parts.isEmpty()) return std::nullopt;
    return label + ' ' + parts.join(QStringLiteral(" · "));
}

} // namespace morv::DarkroomScreenController
