// Tool modes of the single-frame view: at most one of the picker, crop editing and dust editing is active;
// an eyedropper point turns the negative view off; leaving a mode brings the normal render back. Also the
// helpers every tool shares: the frame's canvas and the recording of an edit.
#include "darkroom/DarkroomDustRules.hpp"
#include "darkroom/DarkroomPreviewRender.hpp"
#include "darkroom/DarkroomSamplingRules.hpp"
#include "darkroom/DarkroomToolCanvas.hpp"
#include "darkroom/DarkroomToolServices.hpp"

#include <algorithm>

namespace morv {

void DarkroomViewModel::setToolServices(const DarkroomToolServices& services) {
    DarkroomToolServices merged = services;
    const DarkroomToolServices standard = DarkroomToolServices::standard();
    if (!merged.healSource) merged.healSource = standard.healSource;
    if (!merged.detectSuspects) merged.detectSuspects = standard.detectSuspects;
    if (!merged.loadSource) merged.loadSource = standard.loadSource;
    toolServices_ = std::make_shared<DarkroomToolServices>(std::move(merged));
}

const DarkroomToolServices& DarkroomViewModel::toolServices() const {
    if (!toolServices_) toolServices_ = std::make_shared<DarkroomToolServices>(DarkroomToolServices::standard());
    return *toolServices_;
}

// A decoded source given in place of the preview's (tests, benchmarks), else the preview's own.
std::optional<Image> DarkroomViewModel::toolSource(const NegativeBatchItem& item) const {
    const auto& lookup = toolServices().previewSource;
    if (!lookup) return std::nullopt;
    auto source = lookup(item);
    if (!source || source->empty()) return std::nullopt;
    return source;
}

std::optional<DarkroomViewModel::ToolCanvas> DarkroomViewModel::toolCanvas(const NegativeBatchItem& item) const {
    const bool keep = item.adjustments.keepFilmEdge;
    if (!toolServices().previewSource) {
        const auto preview = cachedPreviewSource(item);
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
    if (toolCanvasCache_ && toolCanvasCache_->builtFrom(item, *source)) return *toolCanvasCache_;
    const NegativeGeometry geometry{item.flipVertical, item.orientation, item.mirrorHorizontal};
    auto c = std::make_shared<ToolCanvas>();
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

QString DarkroomViewModel::sourcePath(const NegativeBatchItem& item) const {
    if (item.sourceIndex < 0 || item.sourceIndex >= sourceURLs_.size()) return {};
    return sourceURLs_.at(qsizetype(item.sourceIndex));
}

void DarkroomViewModel::checkpointHistory(const NegativeBatchItem& item) {
    auto it = histories_.find(item.id);
    if (it == histories_.end()) {
        histories_.insert(item.id, NegativeAdjustmentHistory{{item.adjustments}, 0});
        return;
    }
    NegativeAdjustmentHistory& h = *it;
    if (h.index < 0 || h.index >= std::ptrdiff_t(h.entries.size()) || !(h.entries[std::size_t(h.index)] == item.adjustments))
        h.push(item.adjustments);
}

// The frame's new adjustments, its state before them kept as the history's current entry.
void DarkroomViewModel::writeToolAdjustments(const QUuid& frame, const NegativeAdjustments& adjustments) {
    const auto it = std::find_if(queue_.items.begin(), queue_.items.end(), [&](const NegativeBatchItem& i) { return i.id == frame; });
    if (it == queue_.items.end()) return;
    checkpointHistory(*it);
    modifyQueue([&](NegativeBatchQueue& q) {
        for (auto& i : q.items)
            if (i.id == frame) i.adjustments = adjustments;
    });
    refreshPreview();
}

// One undoable edit of the frame as it is now. The history step goes to this frame whichever is selected.
void DarkroomViewModel::commitToolEdit(const QUuid& frame) {
    if (const auto& commit = toolServices().commitEdit) {
        commit(frame);
        return;
    }
    if (selectedID_ == frame) {
        commitEdit();
        return;
    }
    for (const auto& item : queue_.items)
        if (item.id == frame) histories_[frame].push(item.adjustments);
    saveSession();
}

// --- Published tool state ---

void DarkroomViewModel::setPicker(std::optional<DarkroomPickerMode> mode) {
    const bool changed = picker_ != mode;
    picker_ = mode;
    if (changed) emit pickerChanged();
    if (!picker_) return;
    if (cropEditingID_) {
        setCropEditingID(std::nullopt);  // the draft is dropped, not written
        refreshPreview();
    }
    if (dustEditingID_) endDustEditing();
    if (picker_->kind == DarkroomPickerMode::Kind::eyedropper && showingNegative_) setShowingNegative(false);
}

void DarkroomViewModel::setPickerNote(std::optional<QString> note) {
    publish(pickerNote_, std::move(note), &DarkroomViewModel::pickerNoteChanged);
}

void DarkroomViewModel::setShowingNegative(bool showing) {
    publish(showingNegative_, showing, &DarkroomViewModel::showingNegativeChanged);
    if (!showing && pickerNote_ == DarkroomSamplingRules::negativeShownNote()) setPickerNote(std::nullopt);
}

void DarkroomViewModel::setPreviewCanvasFlags(bool cropCanvas, bool dustCanvas) {
    publish(previewIsCropCanvas_, cropCanvas, &DarkroomViewModel::previewIsCropCanvasChanged);
    publish(previewIsDustCanvas_, dustCanvas, &DarkroomViewModel::previewIsDustCanvasChanged);
}

void DarkroomViewModel::setDustBrushPreview(bool shown) {
    publish(dustBrushPreview_, shown, &DarkroomViewModel::dustBrushPreviewChanged);
}

void DarkroomViewModel::setDustNote(std::optional<QString> note) {
    publish(dustNote_, std::move(note), &DarkroomViewModel::dustNoteChanged);
}

void DarkroomViewModel::dismissDustNote() {
    setDustNote(std::nullopt);
    publish(dustHealFailed_, 0, &DarkroomViewModel::dustHealFailedChanged);
}

// --- Modes ---

bool DarkroomViewModel::selectedFrameReady() const {
    const auto item = selectedItem();
    return item && item->state.kind == NegativeBatchItem::State::Kind::done && toolCanvas(*item);
}

// Leaving a frame: the picker goes, a crop draft is committed to the frame it was drawn on, dust editing ends.
void DarkroomViewModel::leaveToolsOfSelectedFrame() {
    setPicker(std::nullopt);
    if (cropEditingActive()) finishCropEditing();
    if (dustEditingID_) endDustEditing();
}

void DarkroomViewModel::beginDustEditing() {
    if (!selectedFrameReady()) return;
    setPicker(std::nullopt);
    setPickerNote(std::nullopt);
    setCropEditingID(std::nullopt);
    publish(dustShowBefore_, false, &DarkroomViewModel::dustShowBeforeChanged);
    setDustNote(std::nullopt);
    publish(dustEditingID_, selectedID_, &DarkroomViewModel::dustEditingIDChanged);
    refreshPreview();
}

void DarkroomViewModel::endDustEditing() {
    publish(dustEditingID_, std::optional<QUuid>(), &DarkroomViewModel::dustEditingIDChanged);
    publish(dustShowBefore_, false, &DarkroomViewModel::dustShowBeforeChanged);
    setDustBrushPreview(false);
    setDustNote(std::nullopt);
    refreshPreview();
}

void DarkroomViewModel::beginCropEditing() {
    if (!selectedFrameReady()) return;
    setPicker(std::nullopt);
    setPickerNote(std::nullopt);
    if (dustEditingID_) endDustEditing();
    publish(cropDraft_, selectedItem()->adjustments.crop, &DarkroomViewModel::cropDraftChanged);
    setCropEditingID(selectedID_);
    refreshPreview();
}

void DarkroomViewModel::finishCropEditing() {
    const auto item = selectedItem();
    if (!cropEditingActive() || !item) {
        setCropEditingID(std::nullopt);
        refreshPreview();
        return;
    }
    NegativeAdjustments adjustments = item->adjustments;
    adjustments.crop = cropDraft_;
    setCropEditingID(std::nullopt);
    writeToolAdjustments(item->id, adjustments);
    commitToolEdit(item->id);
}

} // namespace morv
