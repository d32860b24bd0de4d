// Tool modes of the single-frame view: at most one of the picker, crop editing and dust editing is active;
// an eyedropper point turns the negative view off; leaving a mode brings the normal render back. Also the
// helpers every tool shares: the frame's canvas and the recording of an edit.
#include "darkroom/DarkroomTools.hpp"

#include "darkroom/DarkroomDustRules.hpp"
#include "darkroom/DarkroomFrameRekey.hpp"
#include "darkroom/DarkroomPreviewRender.hpp"
#include "darkroom/DarkroomSamplingRules.hpp"
#include "darkroom/DarkroomToolCanvas.hpp"
#include "darkroom/DarkroomToolServices.hpp"

#include <algorithm>

namespace morv {

// Only a reference is kept, so the view model must outlive the tools.
DarkroomTools::DarkroomTools(DarkroomViewModel& vm) : vm_(vm) {}
DarkroomTools::~DarkroomTools() = default;

// Only the three engine calls are filled in when empty. An empty previewSource or commitEdit is
// kept, because it has a meaning: toolCanvas and commitToolEdit then go through the view model.
// Don't hold a reference from toolServices() across this call, since the set it points to is
// replaced.
void DarkroomTools::setToolServices(const DarkroomToolServices& services) {
    DarkroomToolServices merged = services;
    const DarkroomToolServices standard = DarkroomToolServices::standard();
    if (!merged.healSource) merged.healSource = standard.healSource;
    if (!merged.detectSuspects) merged.detectSuspects = standard.detectSuspects;
    if (!merged.loadSource) merged.loadSource = standard.loadSource;
    toolServices_ = std::make_shared<DarkroomToolServices>(std::move(merged));
}

const DarkroomToolServices& DarkroomTools::toolServices() const {
    // Created on the first request, which is why the member is mutable. The standard set brings no
    // preview source and no commit, so tools without injected services work on the view model's
    // preview and history.
    if (!toolServices_) toolServices_ = std::make_shared<DarkroomToolServices>(DarkroomToolServices::standard());
    return *toolServices_;
}

// A decoded source given in place of the preview's (tests, benchmarks), else the preview's own.
std::optional<Image> DarkroomTools::toolSource(const NegativeBatchItem& item) const {
    const auto& lookup = toolServices().previewSource;
    if (!lookup) return std::nullopt;
    auto source = lookup(item);
    // An empty image counts as no source, so callers need not test for it again.
    if (!source || source->empty()) return std::nullopt;
    return source;
}

// Takes the canvas from the preview's cache when no previewSource is set, else cuts it from the
// injected source and remembers it. An empty result means there is no picture to work on yet, and
// selectedFrameReady then refuses to start a mode.
std::optional<DarkroomTools::ToolCanvas> DarkroomTools::toolCanvas(const NegativeBatchItem& item) const {
    const bool keep = item.adjustments.keepFilmEdge;
    if (!toolServices().previewSource) {
        const auto preview = vm_.preview().cachedPreviewSource(item);
        if (!preview) return std::nullopt;
        ToolCanvas c;
        c.whole = preview->whole.image;
        c.framed = preview->framed.image;
        c.canvas = keep ? preview->whole : preview->framed;
        c.width = c.canvas.image.pixelWidth();
        c.height = c.canvas.image.pixelHeight();
        return c;
    }
    auto source = toolSource(item);
    if (!source) return std::nullopt;
    // The cache holds one canvas. A different frame id, geometry, crop or film edge choice, or
    // another pixel buffer, makes it rebuild; pixels are compared by address, not by content.
    if (toolCanvasCache_ && toolCanvasCache_->builtFrom(item, *source)) return *toolCanvasCache_;
    const NegativeGeometry geometry = item.geometry();
    auto c = std::make_shared<ToolCanvas>();
    // Both cuts are made whatever the film edge choice is, because ToolCanvas offers both; the
    // choice only decides which one becomes the canvas that width and height describe.
    const NegativeDust::Canvas whole = NegativeDust::frameCanvas(*source, geometry, item.frameCrop, true);
    const NegativeDust::Canvas framed = NegativeDust::frameCanvas(*source, geometry, item.frameCrop, false);
    c->whole = whole.image;
    c->framed = framed.image;
    c->canvas = keep ? whole : framed;
    c->width = c->canvas.image.pixelWidth();
    c->height = c->canvas.image.pixelHeight();
    c->frame = item.id;
    c->geometry = geometry;
    c->frameCrop = item.frameCrop;
    c->keepFilmEdge = keep;
    c->sourcePixels = source->pixels.data;
    toolCanvasCache_ = c;
    return *c;
}

QString DarkroomTools::sourcePath(const NegativeBatchItem& item) const {
    // An index outside the roll's list gives an empty path, which a dust job reads as having no
    // source file.
    if (item.sourceIndex < 0 || item.sourceIndex >= vm_.sourceURLs().size()) return {};
    return vm_.sourceURLs().at(qsizetype(item.sourceIndex));
}

// The frame's new adjustments, its state before them kept as the history's current entry.
void DarkroomTools::writeToolAdjustments(const QUuid& frame, const NegativeAdjustments& adjustments) {
    const NegativeBatchItem* item = vm_.queue().find(frame);
    if (!item) return;
    // Has to come before modifyQueue: item points into the queue, so afterwards it could show the
    // new adjustments or no longer be valid.
    vm_.history().checkpoint(item->id, item->adjustments);
    vm_.modifyQueue([&](NegativeBatchQueue& q) {
        for (auto& i : q.items)
            if (i.id == frame) i.adjustments = adjustments;
    });
    vm_.preview().refreshPreview();
}

// One undoable edit of the frame as it is now. The history step goes to this frame whichever is selected.
void DarkroomTools::commitToolEdit(const QUuid& frame) {
    // An injected commit replaces everything below, including the thumbnail refresh and the
    // session save.
    if (const auto& commit = toolServices().commitEdit) {
        commit(frame);
        return;
    }
    if (vm_.selectedID() == frame) {
        vm_.commitEdit();
        return;
    }
    if (const NegativeBatchItem* found = vm_.queue().find(frame)) {
        // Copied because the calls below go back into the view model, and the pointer into the
        // queue need not survive them.
        const NegativeBatchItem item = *found;
        vm_.history().pushEntry(frame, item.adjustments);
        // Its light-table picture shows the edit too, as a commit on the selected frame does.
        vm_.refreshThumbnail(item);
    }
    vm_.saveSession();
}

// --- Published tool state ---

void DarkroomTools::setPicker(std::optional<DarkroomPickerMode> mode) {
    // Compared before the assignment, as the old value is gone afterwards. It guards only the
    // signal; the steps below also run when the same picker is set again.
    const bool changed = picker_ != mode;
    picker_ = mode;
    if (changed) emit pickerChanged();
    // Clearing the picker ends here and leaves crop and dust editing alone.
    // leaveToolsOfSelectedFrame relies on this: it clears the picker first and can still commit
    // the crop draft.
    if (!picker_) return;
    if (cropEditingID_) {
        setCropEditingID(std::nullopt);  // the draft is dropped, not written
        vm_.preview().refreshPreview();
    }
    if (dustEditingID_) endDustEditing();
    if (picker_->kind == DarkroomPickerMode::Kind::eyedropper && showingNegative_) setShowingNegative(false);
}

void DarkroomTools::setPickerNote(std::optional<QString> note) {
    publishField(this, pickerNote_, std::move(note), &DarkroomTools::pickerNoteChanged);
}

void DarkroomTools::setShowingNegative(bool showing) {
    publishField(this, showingNegative_, showing, &DarkroomTools::showingNegativeChanged);
    // Only the note about the shown negative goes with the negative view; any other picker note
    // stays.
    if (!showing && pickerNote_ == DarkroomSamplingRules::negativeShownNote()) setPickerNote(std::nullopt);
}

void DarkroomTools::setDustBrushPreview(bool shown) {
    publishField(this, dustBrushPreview_, shown, &DarkroomTools::dustBrushPreviewChanged);
}

void DarkroomTools::setDustNote(std::optional<QString> note) {
    publishField(this, dustNote_, std::move(note), &DarkroomTools::dustNoteChanged);
}

void DarkroomTools::dismissDustNote() {
    setDustNote(std::nullopt);
    vm_.preview().clearDustHealFailed();
}

// --- Modes ---

bool DarkroomTools::selectedFrameReady() const {
    const auto item = vm_.selectedItem();
    // The canvas is asked for last, so a frame that isn't done costs no canvas work. With an
    // injected source this test also builds and caches the canvas the tool will then use.
    return item && item->isDone() && toolCanvas(*item);
}

void DarkroomTools::leaveToolsOfSelectedFrame() {
    setPicker(std::nullopt);
    // Must run while the frame is still selected, since finishCropEditing writes to the selected
    // item. If the selection had already moved, the draft would be dropped instead.
    if (cropEditingActive()) finishCropEditing();
    if (dustEditingID_) endDustEditing();
}

void DarkroomTools::beginDustEditing() {
    if (!selectedFrameReady()) return;
    setPicker(std::nullopt);
    setPickerNote(std::nullopt);
    // Clears only the id, so an open crop draft is discarded rather than written; the refresh at
    // the end covers this change too.
    setCropEditingID(std::nullopt);
    publishField(this, dustShowBefore_, false, &DarkroomTools::dustShowBeforeChanged);
    setDustNote(std::nullopt);
    // Set after the before view and the note are reset, so whoever reacts to the new id finds the
    // mode in its starting state.
    publishField(this, dustEditingID_, vm_.selectedID(), &DarkroomTools::dustEditingIDChanged);
    vm_.preview().refreshPreview();
}

// The full exit from the mode: besides the id, it resets the before view, the brush preview and
// the note, then renders again. dropDustEditing clears the id alone and leaves any refresh to its
// caller.
void DarkroomTools::endDustEditing() {
    dropDustEditing();
    publishField(this, dustShowBefore_, false, &DarkroomTools::dustShowBeforeChanged);
    setDustBrushPreview(false);
    setDustNote(std::nullopt);
    vm_.preview().refreshPreview();
}

void DarkroomTools::dropDustEditing() {
    publishField(this, dustEditingID_, std::optional<QUuid>(), &DarkroomTools::dustEditingIDChanged);
}

void DarkroomTools::dropEditing() {
    setCropEditingID(std::nullopt);
    dropDustEditing();
    publishField(this, dustShowBefore_, false, &DarkroomTools::dustShowBeforeChanged);
}

void DarkroomTools::beginCropEditing() {
    if (!selectedFrameReady()) return;
    setPicker(std::nullopt);
    setPickerNote(std::nullopt);
    if (dustEditingID_) endDustEditing();
    // The draft is loaded before the id is set, so listeners to cropEditingIDChanged read this
    // frame's crop and not the previous draft. Dereferencing the selected item relies on the
    // selectedFrameReady check above.
    publishField(this, cropDraft_, vm_.selectedItem()->adjustments.crop, &DarkroomTools::cropDraftChanged);
    setCropEditingID(vm_.selectedID());
    vm_.preview().refreshPreview();
}

void DarkroomTools::finishCropEditing() {
    const auto item = vm_.selectedItem();
    // If the id belongs to another frame, or the selected frame is missing or not done, the mode
    // is closed without writing, so a draft can't land on a frame it wasn't drawn on.
    if (!cropEditingActive() || !item) {
        setCropEditingID(std::nullopt);
        vm_.preview().refreshPreview();
        return;
    }
    // Starts from the adjustments as they are now and replaces only the crop, so other settings
    // changed while cropping are kept.
    NegativeAdjustments adjustments = item->adjustments;
    adjustments.crop = cropDraft_;
    // Cleared before the write, because writeToolAdjustments refreshes the preview and that
    // refresh should already find crop editing over.
    setCropEditingID(std::nullopt);
    writeToolAdjustments(item->id, adjustments);
    // Second half of the edit: the write checkpointed the old state, and this records the new one
    // as a single undoable step.
    commitToolEdit(item->id);
}

void DarkroomTools::setCropEditingID(std::optional<QUuid> id) {
    publishField(this, cropEditingID_, id, &DarkroomTools::cropEditingIDChanged);
}

void DarkroomTools::setDustBrush(double radius) {
    publishField(this, dustBrush_, radius, &DarkroomTools::dustBrushChanged);
}

namespace {
bool editingActive(const std::optional<QUuid>& editingID, const std::optional<QUuid>& selectedID,
                   const std::optional<NegativeBatchItem>& selected) {
    // The first test matters because two empty optionals compare equal: with nothing edited and
    // nothing selected, editingID == selectedID alone would be true. An id left over from another
    // frame also counts as inactive.
    return editingID && editingID == selectedID && selected && selected->isDone();
}
} // namespace

bool DarkroomTools::cropEditingActive() const { return editingActive(cropEditingID_, vm_.selectedID(), vm_.selectedItem()); }
bool DarkroomTools::dustEditingActive() const { return editingActive(dustEditingID_, vm_.selectedID(), vm_.selectedItem()); }

void DarkroomTools::clearSuspectDust() {
    // A check is handed the generation it started under. One started at 4 is out of date once this
    // makes it 5, even if its worker finishes later, because cancel() only requests a stop.
    ++suspectGeneration_;
    if (suspectTask_) suspectTask_->cancel();
    // Drops just this reference; the running coroutine holds its own handle until its body ends.
    suspectTask_.reset();
    publishField(this, suspectBusy_, false, &DarkroomTools::suspectBusyChanged);
    publishField(this, suspectRoll_, std::optional<SuspectDustRollProgress>(), &DarkroomTools::suspectRollChanged);
    publishField(this, suspectDust_, DarkroomMarkMap(), &DarkroomTools::suspectDustChanged);
    publishField(this, selectedSuspect_, std::optional<NegativeDustMark>(), &DarkroomTools::selectedSuspectChanged);
    suspectRanIDs_.clear();
    suspectIgnored_.clear();
}

// Forgets one frame only. The generation and the running task are left alone, so a check under way
// goes on, unlike in clearSuspectDust.
void DarkroomTools::forgetSuspects(const QUuid& frame) {
    if (suspectDust_.remove(frame) > 0) emit suspectDustChanged();
    suspectIgnored_.remove(frame);
    suspectRanIDs_.remove(frame);
    if (vm_.selectedID() == frame) setSelectedSuspect(std::nullopt);
}

void DarkroomTools::clearClipRecovery() {
    publishField(this, clipRecovery_, ClipRecoveryMap(), &DarkroomTools::clipRecoveryChanged);
}

// Works in two phases. The fields are assigned directly, without signals, because listeners could
// otherwise read other parts of the view model that still use the old ids. The canvas cache is not
// moved: its key holds the old id, so a frame with a new id gets a fresh canvas.
std::function<void()> DarkroomTools::followRebuild(const DarkroomFrameRekey& rekey) {
    const std::optional<QUuid> cropEditingID = rekey.mapped(cropEditingID_), dustEditingID = rekey.mapped(dustEditingID_);
    // Worked out before the assignments below, which overwrite the old ids needed for the
    // comparison.
    const bool cropEditingMoved = cropEditingID != cropEditingID_, dustEditingMoved = dustEditingID != dustEditingID_;
    cropEditingID_ = cropEditingID;
    dustEditingID_ = dustEditingID;
    suspectDust_ = rekey.carry(suspectDust_);
    suspectIgnored_ = rekey.carry(suspectIgnored_);
    suspectRanIDs_ = rekey.carry(suspectRanIDs_);
    clipRecovery_ = rekey.rekeyed(clipRecovery_);
    // Captures this as a plain pointer, so it must be called while the tools still exist. The two
    // maps are announced on every rebuild, the editing ids only if they changed.
    return [this, cropEditingMoved, dustEditingMoved] {
        emit suspectDustChanged();
        emit clipRecoveryChanged();
        if (cropEditingMoved) emit cropEditingIDChanged();
        if (dustEditingMoved) emit dustEditingIDChanged();
    };
}

} // namespace morv

#include "moc_DarkroomTools.cpp"
