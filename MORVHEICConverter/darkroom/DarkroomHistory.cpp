/*
 * Keeps the undo history of each frame, the copied settings and the one-step undo of an apply-all.
 * A frame's adjustment entries and its film-base steps lie in two hashes under the same id, and
 * slot i of the second tells which base change came with entry i. Edits enter through push, which
 * keeps both lists in step; stepHistory moves the index and writes the entry back into the view
 * model's queue. When the roll is rebuilt, followRebuild moves all of this to the new ids.
 */
#include "darkroom/DarkroomHistory.hpp"

#include "darkroom/DarkroomFrameRekey.hpp"
#include "darkroom/DarkroomPublish.hpp"
#include "darkroom/DarkroomViewModel.hpp"

#include <algorithm>

namespace morv {

DarkroomHistory::DarkroomHistory(DarkroomViewModel& vm) : vm_(vm) {}

void DarkroomHistory::commitEdit(std::optional<BaseStep> baseStep) {
    const std::optional<NegativeBatchItem> item = vm_.selectedItem();
    if (!item) return;
    // A frame without a history starts one from its settings as they are now, after the edit. To
    // be able to go back, the state before the edit must have been recorded earlier, as
    // recordPaste does.
    beginHistory(item->id, item->adjustments);
    push(item->id, item->adjustments, baseStep);
    refreshUndoState();
    vm_.refreshThumbnail(*item);
    vm_.saveSession();
}

void DarkroomHistory::stepHistory(int direction) {
    if (vm_.tools().cropEditingActive()) return;
    if (!vm_.selectedID()) return;
    const QUuid id = *vm_.selectedID();
    const auto history = histories_.find(id);
    if (history == histories_.end()) return;
    // The direction is meant to be -1 or 1: only one slot is looked up below, so a longer jump
    // would miss the base changes in between.
    const std::ptrdiff_t next = history->index + direction;
    if (next < 0 || next >= std::ptrdiff_t(history->entries.size())) return;
    // The entry stepped over carries the base change that came with it, if any.
    std::optional<std::optional<Vec3>> base;
    const std::vector<std::optional<BaseStep>>& bases = historyBases_.value(id);
    // Undo from entry 2 to 1 crosses slot 2 and takes its before value; redo from 1 to 2 crosses
    // slot 2 again and takes its after value. A slot beyond the end of the list counts as no base
    // change.
    const std::size_t crossed = std::size_t(direction < 0 ? history->index : next);
    if (crossed < bases.size() && bases[crossed]) base = direction < 0 ? bases[crossed]->before : bases[crossed]->after;
    history->index = next;
    const NegativeAdjustments state = history->entries[std::size_t(next)];

    const std::optional<NegativeBatchItem> current = vm_.selectedItem();
    const bool edgeChanged = !current || current->adjustments.keepFilmEdge != state.keepFilmEdge;
    // Dust marks live on the canvas the film-edge switch chooses: a step that changes it ends dust editing.
    if (edgeChanged)
        vm_.tools().dropDustEditing();
    // Written straight into the queue without a push, so that stepping adds no entry and the redo
    // tail survives.
    vm_.modifyQueue([&](NegativeBatchQueue& q) {
        for (NegativeBatchItem& item : q.items) {
            if (item.id != id) continue;
            item.adjustments = state;
            // An unset outer optional leaves the base alone, while a set one holding nothing
            // clears it.
            if (base) item.sampledBase = *base;
        }
    });
    refreshUndoState();
    vm_.preview().refreshPreview();
    vm_.tools().dropSuspectsCoveredByMarks(id);
    if (edgeChanged)
        vm_.refreshFinishedThumbnails();
    else if (const std::optional<NegativeBatchItem> now = vm_.selectedItem())
        vm_.refreshThumbnail(*now);
    vm_.saveSession();
}

void DarkroomHistory::refreshUndoState() {
    const auto history = vm_.selectedID() ? histories_.constFind(*vm_.selectedID()) : histories_.cend();
    const bool has = history != histories_.cend();
    // With three entries and index 1 both flags are true; with a single entry both are false.
    publishField(this, canUndo_, has && history->index > 0, &DarkroomHistory::canUndoChanged);
    publishField(this, canRedo_, has && history->index < std::ptrdiff_t(history->entries.size()) - 1,
                 &DarkroomHistory::canRedoChanged);
}

void DarkroomHistory::setCopiedSettings(CopiedSettings copied) {
    publishField(this, copiedSettings_, std::optional(std::move(copied)), &DarkroomHistory::copiedSettingsChanged);
}

std::optional<DarkroomHistory::FrameHistory> DarkroomHistory::frameHistory(const QUuid& frame) const {
    const auto it = histories_.constFind(frame);
    if (it == histories_.cend()) return std::nullopt;
    // A frame without base steps yields an empty list here, which later reads as no base change at
    // each entry.
    return FrameHistory{*it, historyBases_.value(frame)};
}

void DarkroomHistory::restoreFrameHistory(const QUuid& frame, FrameHistory history) {
    histories_.insert(frame, std::move(history.entries));
    historyBases_.insert(frame, std::move(history.bases));
}

void DarkroomHistory::beginHistory(const QUuid& frame, const NegativeAdjustments& adjustments) {
    // An existing history is left as it is, so callers may call this before each edit.
    if (!histories_.contains(frame)) histories_.insert(frame, NegativeAdjustmentHistory{{adjustments}, 0});
}

void DarkroomHistory::restartHistory(const QUuid& frame, const NegativeAdjustments& adjustments) {
    histories_.insert(frame, NegativeAdjustmentHistory{{adjustments}, 0});
    // Slots left over from the old entries would otherwise pair their base changes with new ones.
    historyBases_.remove(frame);
}

void DarkroomHistory::checkpoint(const QUuid& frame, const NegativeAdjustments& adjustments) {
    const auto it = histories_.find(frame);
    if (it == histories_.end()) {
        histories_.insert(frame, NegativeAdjustmentHistory{{adjustments}, 0});
        return;
    }
    const NegativeAdjustmentHistory& h = *it;
    // Pushes only when the current entry differs from the given state, or when the index points at
    // no entry; repeated checkpoints of one state add nothing.
    if (h.index < 0 || h.index >= std::ptrdiff_t(h.entries.size()) || !(h.entries[std::size_t(h.index)] == adjustments))
        push(frame, adjustments, std::nullopt);
}

void DarkroomHistory::pushEntry(const QUuid& frame, const NegativeAdjustments& adjustments) {
    push(frame, adjustments, std::nullopt);
}

void DarkroomHistory::push(const QUuid& frame, const NegativeAdjustments& adjustments, std::optional<BaseStep> baseStep) {
    NegativeAdjustmentHistory& history = histories_[frame];
    // The copy shows afterwards whether the push changed anything and where the index stood before
    // it.
    const NegativeAdjustmentHistory before = history;
    history.push(adjustments);
    // The base slots follow the entries: the redo tail cut, the new entry's slot appended, the oldest dropped.
    std::vector<std::optional<BaseStep>>& bases = historyBases_[frame];
    // Brings a missing or short list up to one slot per old entry; the added slots are empty.
    bases.resize(before.entries.size());
    if (history == before) return;
    // With five entries and index 2, slots 0 to 2 stay, so kept is 3 and the new slot becomes
    // number 3. An empty history keeps none.
    const std::size_t kept =
        before.entries.empty() ? 0 : std::size_t(std::clamp<std::ptrdiff_t>(before.index, 0, std::ptrdiff_t(before.entries.size()) - 1)) + 1;
    bases.resize(kept);
    bases.push_back(baseStep);
    // Trims from the front to the number of entries: if the push dropped the oldest entry, there
    // is one slot too many and the first goes. This relies on the history holding at most kept + 1
    // entries.
    bases.erase(bases.begin(), bases.end() - std::ptrdiff_t(history.entries.size()));
}

void DarkroomHistory::recordPaste(const QUuid& frame, const NegativeAdjustments& before, const NegativeAdjustments& after,
                                  std::optional<BaseStep> baseStep) {
    beginHistory(frame, before);
    // commitEdit reads the selected frame from the queue and ignores the after argument, so the
    // pasted settings must already be in the queue.
    if (vm_.selectedID() == frame) {
        commitEdit(baseStep);
        return;
    }
    pushEntry(frame, after);
    historyBases_.remove(frame);
    refreshUndoState();
    vm_.saveSession();
}

void DarkroomHistory::forgetFrame(const QUuid& frame) {
    histories_.remove(frame);
    historyBases_.remove(frame);
}

void DarkroomHistory::clearHistories() {
    histories_.clear();
    historyBases_.clear();
}

void DarkroomHistory::recordApplyAll(QHash<QUuid, ApplyAllEntry> snapshot) {
    applyAllSnapshot_ = std::move(snapshot);
    // The snapshot brings the entries, the base steps are copied here: this must run before the
    // apply-all pushes its own steps.
    applyAllBases_ = historyBases_;
    publishField(this, canUndoApplyAll_, true, &DarkroomHistory::canUndoApplyAllChanged);
}

void DarkroomHistory::restoreApplyAllHistory(const QUuid& frame, const ApplyAllEntry& entry) {
    // A frame that had no history before the apply-all goes back to having none.
    if (entry.history) histories_.insert(frame, *entry.history);
    else histories_.remove(frame);
    if (const auto bases = applyAllBases_.constFind(frame); bases != applyAllBases_.cend())
        historyBases_.insert(frame, *bases);
    else
        historyBases_.remove(frame);
}

void DarkroomHistory::clearApplyAll() {
    applyAllSnapshot_.reset();
    applyAllBases_.clear();
    publishField(this, canUndoApplyAll_, false, &DarkroomHistory::canUndoApplyAllChanged);
}

// Moves the state at once but emits nothing; the signals wait in the returned function, which the
// caller runs when listeners may look. That function captures this object, so it must not outlive
// it.
std::function<void()> DarkroomHistory::followRebuild(const DarkroomFrameRekey& rekey) {
    // The film-base steps go with the entries they belong to.
    histories_ = rekey.carry(histories_);
    historyBases_ = rekey.carry(historyBases_);
    const bool hadSnapshot = applyAllSnapshot_.has_value(), couldUndoApplyAll = canUndoApplyAll_;
    if (applyAllSnapshot_) {
        // Unlike the histories above, which go to both new frames that share an old one, the
        // snapshot goes only to the first of them.
        applyAllBases_ = rekey.rekeyed(applyAllBases_);
        QHash<QUuid, ApplyAllEntry> snapshot = rekey.rekeyed(*applyAllSnapshot_);
        // Once no frame of the snapshot is left in the roll, there is nothing to restore and the
        // undo is withdrawn.
        applyAllSnapshot_ = snapshot.isEmpty() ? std::nullopt : std::optional(std::move(snapshot));
        canUndoApplyAll_ = applyAllSnapshot_.has_value();
    }
    // The copied settings' source follows its frame too.
    bool copiedMoved = false;
    // If the source frame has left the roll, the copied settings stay and keep the old id.
    if (copiedSettings_)
        if (const std::optional<QUuid> to = rekey.mapped(copiedSettings_->sourceID); to && *to != copiedSettings_->sourceID) {
            copiedSettings_->sourceID = *to;
            copiedMoved = true;
        }
    return [this, hadSnapshot, couldUndoApplyAll, copiedMoved] {
        if (hadSnapshot && couldUndoApplyAll != canUndoApplyAll_) emit canUndoApplyAllChanged();
        if (copiedMoved) emit copiedSettingsChanged();
    };
}

} // namespace morv

#include "moc_DarkroomHistory.cpp"
