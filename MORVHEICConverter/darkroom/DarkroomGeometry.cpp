// Rotating, flipping and mirroring a frame, and switching its frame detection: both analyse the frame again
// and carry across what the user set by hand.
#include "darkroom/DarkroomViewModel.hpp"

namespace morv {
// After the re-analysis reset the frame: its settings and base in one change, its geometry flag by flag,
// and the base's origin.
void DarkroomViewModel::restoreHandWork(const QUuid& id, const NegativeAdjustments& adjustments, const std::optional<Vec3>& base,
                                        const NegativeGeometry& geometry, NegativeSidecar::BaseOrigin origin) {
    modifyQueue([&](NegativeBatchQueue& q) {
        for (NegativeBatchItem& item : q.items)
            if (item.id == id) {
                item.adjustments = adjustments;
                item.sampledBase = base;
            }
    });
    modifyQueue([&](NegativeBatchQueue& q) { q.setFlipVertical(geometry.flipVertical, id); });
    modifyQueue([&](NegativeBatchQueue& q) { q.setOrientation(geometry.orientation, id); });
    modifyQueue([&](NegativeBatchQueue& q) { q.setMirrorHorizontal(geometry.mirrorHorizontal, id); });
    baseLedger_.record(origin, id);
}

// Captures the selected frame's work, lets reanalyze reset the frame, then writes the work back
// under the new geometry.
void DarkroomViewModel::setGeometry(const NegativeGeometry& geometry) {
    const std::optional<NegativeBatchItem> frame = selectedItem();
    if (!frame) return;
    const NegativeGeometry old = frame->geometry();
    if (old.flipVertical == geometry.flipVertical && old.orientation == geometry.orientation &&
        old.mirrorHorizontal == geometry.mirrorHorizontal)
        return;
    const QUuid id = frame->id;
    const std::optional<Vec3> base = frame->sampledBase;
    // Read before reanalyze, together with the base it describes; restoreHandWork records it
    // again.
    const NegativeSidecar::BaseOrigin origin = baseLedger_.decision(id, base.has_value());
    NegativeAdjustments adjustments = frame->adjustments;
    // The crop was drawn on the old view: after a mirror, a cut at the left edge would lie on the
    // wrong side.
    adjustments.crop = NegativeManualCrop::identity();
    std::optional<KeptAnalysis> kept;
    // Without a profile of its own, the frame hands on the analysis kept by an earlier change,
    // along with the geometry that one was made under. Several turns in a row thus still start
    // from the last finished analysis.
    if (frame->profile) kept = KeptAnalysis{*frame->profile, frame->frameCrop, old};
    else if (const auto it = keptProfiles_.constFind(id); it != keptProfiles_.cend()) kept = *it;

    reanalyze(id);
    if (kept) keptProfiles_.insert(id, *kept);
    restoreHandWork(id, adjustments, base, geometry, origin);
    rollMatch_.syncManualBaseFlags();
    // The old entries hold crops for the former geometry, so undo must not reach them: the history
    // starts again with one entry.
    history_.restartHistory(id, adjustments);
    history_.refreshUndoState();
    preview_.resetPreviewSource();
    saveSession();
}

void DarkroomViewModel::setFrameDetection(bool on) {
    const std::optional<NegativeBatchItem> frame = selectedItem();
    if (!frame) return;
    const QUuid id = frame->id;
    // The set holds the frames with detection off. Asking for on when the id is absent, or off
    // when it is present, changes nothing and starts no analysis.
    if (on == !frameCropOff_.contains(id)) return;
    if (on) frameCropOff_.remove(id);
    else frameCropOff_.insert(id);

    const NegativeAdjustments adjustments = frame->adjustments;
    const std::optional<Vec3> base = frame->sampledBase;
    const NegativeGeometry geometry = frame->geometry();
    const NegativeSidecar::BaseOrigin origin = baseLedger_.decision(id, base.has_value());
    // The view keeps its orientation here, so the crop and the undo steps are carried over, unlike
    // in setGeometry. The copy is taken before reanalyze and put back after it.
    std::optional<DarkroomHistory::FrameHistory> history = history_.frameHistory(id);

    reanalyze(id);
    restoreHandWork(id, adjustments, base, geometry, origin);
    if (history) history_.restoreFrameHistory(id, std::move(*history));
    history_.refreshUndoState();
    preview_.resetPreviewSource();
    saveSession();
}

void DarkroomViewModel::setKeepFilmEdge(bool keep) {
    const std::optional<NegativeBatchItem> frame = selectedItem();
    if (!frame || frame->adjustments.keepFilmEdge == keep) return;
    // The crop and the dust marks live on the canvas this switch chooses: an open crop draft is dropped.
    tools_.setCropEditingID(std::nullopt);
    // Both editors are closed before the settings change, so that neither goes on working on the
    // canvas being left.
    tools_.dropDustEditing();
    NegativeAdjustments adjustments = frame->adjustments;
    adjustments.keepFilmEdge = keep;
    // Only the crop is reset; the other settings go along, and commitEdit takes the switch in as
    // an edit.
    adjustments.crop = NegativeManualCrop::identity();
    updateSelectedFrame(adjustments);
    commitEdit();
    refreshFinishedThumbnails();
}

// True just when the selected frame keeps its film edge, the roll is not a positive one and the
// queue finds no effective base for the frame.
bool DarkroomViewModel::keepFilmEdgeNeedsBase() const {
    if (filmType_ == FilmType::positive) return false;
    const std::optional<NegativeBatchItem> frame = selectedItem();
    if (!frame || !frame->adjustments.keepFilmEdge) return false;
    return !queue_.effectiveBase(*frame).has_value();
}

} // namespace morv
