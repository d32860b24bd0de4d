// Carrying one frame's settings to others: copy and paste, paste from the previous frame, and apply to the
// whole roll with a one-step undo. The film base only travels between frames that decode the same way.
#include "darkroom/DarkroomViewModel.hpp"

#include "negative/RawCompanions.hpp"
#include "platform/LanguageManager.hpp"

namespace morv {
namespace {

QString notFinishedText() {
    return localized("先选一张分析完的底片", "Select a frame that has finished analyzing", "先選一張分析完的底片",
                     "解析が終わったコマを選んでください");
}

// The source's settings with what belongs to the target kept.
NegativeAdjustments carried(NegativeAdjustments from, const NegativeAdjustments& target) {
    // Only these three stay the target's. The rest comes from the source, including any field
    // added to NegativeAdjustments later, because the source's copy is patched rather than built
    // field by field.
    from.crop = target.crop;
    from.keepFilmEdge = target.keepFilmEdge;
    from.dust = target.dust;
    return from;
}

} // namespace

NegativePreset::BaseDecode DarkroomViewModel::baseDecode(const NegativeBatchItem& item) const {
    // An item without a valid source index counts as a scan, so two such frames are taken to
    // decode alike.
    if (item.sourceIndex < 0 || item.sourceIndex >= sourceURLs_.size()) return NegativePreset::BaseDecode::scan;
    return NegativeFramePipeline::isRawOrDng(sourceURLs_[qsizetype(item.sourceIndex)]) ? NegativePreset::BaseDecode::nativeRaw
                                                               : NegativePreset::BaseDecode::scan;
}

// A snapshot by value: editing the source afterwards does not change what gets pasted. The base
// travels with its ledger origin and decode kind, which applyCopiedSettings needs to decide
// whether the base may follow.
DarkroomHistory::CopiedSettings DarkroomViewModel::copiedFrom(const NegativeBatchItem& item) const {
    return {item.adjustments, item.sampledBase, baseLedger_.decision(item.id, item.sampledBase.has_value()),
            baseDecode(item), filmType_, item.id};
}

void DarkroomViewModel::copySettings() {
    const std::optional<NegativeBatchItem> frame = selectedItem();
    if (!frame || !frame->isDone()) {
        setErrorBanner(notFinishedText());
        return;
    }
    history_.setCopiedSettings(copiedFrom(*frame));
}

// The checks run from the most general to the most specific, and each shows its own banner, so the
// user hears the first reason that applies. Nothing is changed until all have passed.
void DarkroomViewModel::pasteSettings() {
    const std::optional<DarkroomHistory::CopiedSettings>& copied = history_.copiedSettings();
    if (!copied) {
        setErrorBanner(localized("还没有拷贝参数 —— 先在调好的那张上「拷贝调整参数」(Ctrl+Shift+C)",
                                 "Nothing copied yet — use Copy Settings (Ctrl+Shift+C) on the frame you've adjusted",
                                 "還沒有拷貝參數 —— 先在調好的那張上「拷貝調整參數」(Ctrl+Shift+C)",
                                 "まだコピーしていません —— 調整したコマで「設定をコピー」(Ctrl+Shift+C)してください"));
        return;
    }
    const std::optional<NegativeBatchItem> frame = selectedItem();
    if (!frame || !frame->isDone()) {
        setErrorBanner(notFinishedText());
        return;
    }
    if (copied->sourceID == frame->id) {
        setErrorBanner(localized("这就是拷贝来源那一张,换一张再粘贴", "This is the frame you copied from — select another frame to paste",
                                 "這就是拷貝來源那一張,換一張再貼上", "コピー元のコマです。別のコマを選んでからペーストしてください"));
        return;
    }
    // Copied settings outlive a change of film type, so the type stored with them is compared with
    // the present one. Pasting from the previous frame needs no such check, since its copy is made
    // on the spot.
    if (copied->filmType != filmType_) {
        setErrorBanner(localized("拷贝的参数来自另一种片型,不能粘到这里", "The copied settings are from a different film type",
                                 "拷貝的參數來自另一種片型,不能貼到這裡", "コピーした設定は別のフィルムタイプのものです"));
        return;
    }
    applyCopiedSettings(*copied, frame->id);
}

// The silent counterpart of the checks in applyPreviousFrameSettings; keep the two in step, or the
// command will be offered and then refused. Previous means the neighbour in queue order, so the
// first frame has none.
bool DarkroomViewModel::canApplyPreviousFrameSettings(const QUuid& id) const {
    const auto it = std::find_if(queue_.items.cbegin(), queue_.items.cend(), [&](const NegativeBatchItem& i) { return i.id == id; });
    if (it == queue_.items.cend() || it == queue_.items.cbegin()) return false;
    return it->isDone() && std::prev(it)->isDone();
}

void DarkroomViewModel::applyPreviousFrameSettings() {
    const std::optional<NegativeBatchItem> frame = selectedItem();
    if (!frame || !frame->isDone()) {
        setErrorBanner(notFinishedText());
        return;
    }
    // selectedItem hands back a frame without its place in the roll, so it is looked up again to
    // reach its neighbour.
    const auto it = std::find_if(queue_.items.cbegin(), queue_.items.cend(), [&](const NegativeBatchItem& i) { return i.id == frame->id; });
    if (it == queue_.items.cend() || it == queue_.items.cbegin()) {
        setErrorBanner(localized("这是本卷第一张,没有上一张", "This is the first frame of the roll — there's no previous frame",
                                 "這是本卷第一張,沒有上一張", "ロールの最初のコマです。前のコマはありません"));
        return;
    }
    const NegativeBatchItem& previous = *std::prev(it);
    if (!previous.isDone()) {
        setErrorBanner(localized("上一张还没分析完,等它好了再套", "The previous frame hasn't finished analyzing yet — try again once it's done",
                                 "上一張還沒分析完,等它好了再套用", "前のコマはまだ解析中です。終わってからもう一度お試しください"));
        return;
    }
    // Passed on directly, without setCopiedSettings, so whatever the user copied earlier stays
    // available for pasting.
    applyCopiedSettings(copiedFrom(previous), frame->id);
}

// Shared end of both pastes. The target is looked up afresh by id and must still be done, whatever
// the caller checked before.
void DarkroomViewModel::applyCopiedSettings(const DarkroomHistory::CopiedSettings& copied, const QUuid& targetID) {
    const auto it = std::find_if(queue_.items.cbegin(), queue_.items.cend(), [&](const NegativeBatchItem& i) { return i.id == targetID; });
    if (it == queue_.items.cend() || !it->isDone()) {
        setErrorBanner(localized("这张在粘贴途中被重新分析了,参数没粘上 —— 等它分析完再粘一次",
                                 "This frame was re-analyzed while pasting, so the settings weren't applied — paste again once it finishes",
                                 "這張在貼上途中被重新分析了,參數沒貼上 —— 等它分析完再貼一次",
                                 "ペースト中にこのコマが再解析されたため設定は適用されていません。解析完了後にもう一度ペーストしてください"));
        return;
    }
    // A copy of the state before the paste: modifyQueue overwrites the item, and the undo step
    // below needs the old adjustments and base.
    const NegativeBatchItem target = *it;
    // An open crop tool on this very frame is closed first; crop editing on another frame is left
    // alone.
    if (tools_.cropEditingActive() && selectedID_ == targetID) {
        tools_.setCropEditingID(std::nullopt);
        preview_.refreshPreview();
    }
    NegativeAdjustments adjustments = carried(copied.adjustments, target.adjustments);
    // The paste switches this off whatever the source had, while applyToAll carries the flag over
    // as it stands.
    adjustments.autoColorBalance = false;
    std::optional<Vec3> base = target.sampledBase;
    // With equal decoding the base is taken as it is, so a source without a sampled base clears
    // the target's. With a RAW source and a scanned target the base stays and the banner says so,
    // but the other adjustments are still pasted.
    if (baseDecode(target) == copied.decode) {
        baseLedger_.record(copied.baseOrigin, targetID);
        base = copied.sampledBase;
    } else {
        setErrorBanner(localized("拷贝来源与这张的解码方式不同(RAW / 扫描件),已保留这张自己的片基",
                                 "Source and this frame use different decoding (RAW vs scan) — kept this frame's own film base",
                                 "拷貝來源與這張的解碼方式不同(RAW / 掃描檔),已保留這張自己的片基",
                                 "コピー元とこのコマは現像方式(RAW / スキャン)が異なるため、このコマのベース色を残しました"));
    }
    modifyQueue([&](NegativeBatchQueue& q) {
        if (NegativeBatchItem* item = q.find(targetID)) {
            item->adjustments = adjustments;
            item->sampledBase = base;
        }
    });
    // One undo step back to the frame as it was, its base included.
    const std::optional<DarkroomHistory::BaseStep> baseStep =
        base != target.sampledBase ? std::optional(DarkroomHistory::BaseStep{target.sampledBase, base}) : std::nullopt;
    // baseStep is empty when the base did not change, as after a paste between different
    // decodings, and the undo then concerns the adjustments alone.
    history_.recordPaste(targetID, target.adjustments, adjustments, baseStep);
    // Comes after both the queue and the ledger hold the new base, so the roll is derived from a
    // matching pair.
    rollMatch_.rederiveRoll();
}

void DarkroomViewModel::applyToAll() {
    const std::optional<NegativeBatchItem> source = selectedItem();
    // With fewer than two frames there is nobody to apply to, and an earlier undo snapshot is left
    // untouched.
    if (!source || queue_.items.size() < 2) return;
    QHash<QUuid, DarkroomHistory::ApplyAllEntry> snapshot;
    // Every frame is stored, the source included, with its base, flip, ledger decision and edit
    // history. A frame without a history is stored as nullopt, so the undo can tell that from an
    // existing one.
    for (const NegativeBatchItem& item : queue_.items) {
        const auto history = history_.histories().constFind(item.id);
        snapshot.insert(item.id, {item.adjustments, item.sampledBase, item.flipVertical,
                                  baseLedger_.decision(item.id, item.sampledBase.has_value()),
                                  history == history_.histories().cend() ? std::nullopt : std::optional(*history)});
    }
    // The snapshot must be complete before modifyQueue runs, as the loop there overwrites the
    // values it keeps.
    history_.recordApplyAll(std::move(snapshot));

    const NegativeSidecar::BaseOrigin origin = baseLedger_.decision(source->id, source->sampledBase.has_value());
    const NegativePreset::BaseDecode decode = baseDecode(*source);
    std::vector<QUuid> sameDecode;
    modifyQueue([&](NegativeBatchQueue& q) {
        for (NegativeBatchItem& item : q.items) {
            if (item.id == source->id) continue;
            item.adjustments = carried(source->adjustments, item.adjustments);
            // Frames of the other decoding keep their own base and ledger entry but still take the
            // adjustments and the flip. In a roll of three scans and one RAW with a scan as
            // source, two frames get its base and three its settings.
            if (baseDecode(item) == decode) {
                item.sampledBase = source->sampledBase;
                sameDecode.push_back(item.id);
            }
            q.setFlipVertical(source->flipVertical, item.id);
        }
    });
    for (const QUuid& id : sameDecode) baseLedger_.record(origin, id);
    // The old steps would lead back to settings from before the apply, so each changed frame
    // starts a new history at its new adjustments. The source was not changed and keeps its own.
    for (const NegativeBatchItem& item : queue_.items)
        if (item.id != source->id) history_.restartHistory(item.id, item.adjustments);
    history_.refreshUndoState();
    rollMatch_.rederiveRoll();
    saveSession();
}

void DarkroomViewModel::undoApplyToAll() {
    if (!history_.applyAllSnapshot()) return;
    // Copied out because the calls on history_ below change its state, and clearApplyAll drops the
    // stored snapshot.
    const QHash<QUuid, DarkroomHistory::ApplyAllEntry> snapshot = *history_.applyAllSnapshot();
    modifyQueue([&](NegativeBatchQueue& q) {
        for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
            // A frame that has left the queue since the apply is skipped. For the others the
            // stored values win, so adjustments made after the apply are overwritten too.
            if (NegativeBatchItem* item = q.find(it.key())) {
                item->adjustments = it->adjustments;
                item->sampledBase = it->sampledBase;
            }
            q.setFlipVertical(it->flipVertical, it.key());
        }
    });
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        baseLedger_.record(it->baseOrigin, it.key());
        // Mend: the histories come back with the settings, so later edits are not silently lost to the undo.
        if (!queue_.find(it.key())) continue;
        history_.restoreApplyAllHistory(it.key(), *it);
    }
    // The snapshot serves once: after this a second call returns at the top until applyToAll
    // records another.
    history_.clearApplyAll();
    history_.refreshUndoState();
    rollMatch_.rederiveRoll();
    saveSession();
}

} // namespace morv
