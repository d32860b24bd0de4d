// The picker's click (black, white and grey points; the film base), forgetting a sampled base, and clip
// recovery of the black and white points with its own undo.
#include "darkroom/DarkroomSamplingRules.hpp"
#include "darkroom/DarkroomToolCanvas.hpp"
#include "darkroom/DarkroomToolServices.hpp"
#include "negative/FrameColorSampling.hpp"
#include "negative/NegativeClipRecovery.hpp"

#include <algorithm>

namespace morv {

namespace {

// The colour under the point: the film base on the whole image with the geometry applied (no crop at all);
// an eyedropper point on the frame's canvas (whole with the film edge kept, else framed), the point mapped
// through the frame's manual crop.
std::optional<Vec3> sampleOn(const Image& whole, const Image& framed, const NegativeBatchItem& item, PointD point,
                             bool filmBase) {
    try {
        const Image& image = filmBase || item.adjustments.keepFilmEdge ? whole : framed;
        // The crop mapping needs the aspect ratio, width over height; the height test keeps an
        // empty image from causing a division by zero.
        if (!filmBase && image.extent.height > 0)
            point = item.adjustments.crop.sourcePoint(point, image.extent.width / image.extent.height);
        // A read that throws ends as no colour, which the caller turns into a note for the user.
        return NegativeFramePipeline::sampleColor(point, image);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Builds both canvases from a freshly loaded image, the whole one with true and the framed one
// with false, so a click without a ready tool canvas follows the same sampling rule as one with
// it.
std::optional<Vec3> sampleOnSource(const Image& source, const NegativeBatchItem& item, PointD point, bool filmBase) {
    try {
        const NegativeGeometry g = item.geometry();
        return sampleOn(NegativeDust::frameCanvas(source, g, item.frameCrop, true).image,
                        NegativeDust::frameCanvas(source, g, item.frameCrop, false).image, item, point, filmBase);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

// Checks that the click can be used, freezes what the solver needs, then samples either at once
// from the tool canvas or after loading the source. Both ways end in the same apply step.
void DarkroomTools::sampleColor(double x, double y) {
    if (!picker_) return;
    if (cropEditingActive() || vm_.preview().previewIsCropCanvas() || vm_.preview().previewIsDustCanvas()) return;
    const auto item = vm_.selectedItem();
    if (!item || item->sourceIndex < 0 || item->sourceIndex >= vm_.sourceURLs().size()) return;
    const DarkroomPickerMode mode = *picker_;
    const bool filmBase = mode.kind == DarkroomPickerMode::Kind::filmBase;
    // The picker stays on after this note, so the user can leave the negative and click again. The
    // film base is exempt and can be sampled while the negative shows.
    if (!filmBase && showingNegative_) {
        setPickerNote(DarkroomSamplingRules::negativeShownNote());
        return;
    }
    const PointD point{x, y};
    std::optional<NegativeAutoProfile> profile;
    std::optional<Vec3> base;
    if (!filmBase) {
        // Profile and base are taken at the moment of the click, so a sample that returns after a
        // slow load is solved against the values the user was looking at.
        profile = vm_.queue().effectiveProfile(*item);
        if (!profile) {
            setPickerNote(DarkroomSamplingRules::reanalyzingNote());
            setPicker(std::nullopt);
            return;
        }
        base = vm_.queue().effectiveBase(*item);
    }
    setPickerNote(std::nullopt);
    const NegativeBatchItem clicked = *item;
    // The tools object comes in as a parameter instead of a captured this, so the coroutine can
    // pass its checked pointer. The profile is dereferenced only for an eyedropper point, where it
    // was tested above.
    const auto apply = [filmBase, kind = mode.point, profile, base, clicked](DarkroomTools& vm, const std::optional<Vec3>& color,
                                                                            const QUuid& frame) {
        if (!color) vm.setPickerNote(DarkroomSamplingRules::colorReadFailedNote());
        else if (filmBase) vm.applyFilmBaseSample(*color, frame);
        else vm.applyEyedropperSample(*color, kind, *profile, base, clicked.adjustments, frame);
    };
    if (const auto canvas = toolCanvas(*item)) {
        apply(*this, sampleOn(canvas->whole, canvas->framed, clicked, point, filmBase), clicked.id);
    } else {
        // No generation: the colour goes to the frame that was clicked, found by its held id (which follows it
        // through a rebuild of the roll) when it comes back; a frame that has left the roll takes nothing.
        const QPointer<DarkroomTools> self(this);
        const QString path = sourcePath(clicked);
        const FilmType filmType = vm_.filmType();
        const DarkroomHeldFrame held = vm_.holdFrame(clicked.id);
        DarkroomTask::start([self, path, filmType, clicked, held, point, filmBase, apply](DarkroomTask::Handle) -> QCoro::Task<void> {
            // The loader is copied into the coroutine before the wait, so the call does not depend
            // on the tools object staying alive.
            const auto load = self->toolServices().loadSource;
            const DarkroomLoadedSource loaded = co_await load(path, filmType, DarkroomWorkPriority::userInitiated);
            // Either the tools object or the frame may be gone after the load; in both cases the
            // sample is dropped without a note.
            if (!self || !*held) co_return;
            const auto* source = std::get_if<Image>(&loaded);
            apply(*self, source ? sampleOnSource(*source, clicked, point, filmBase) : std::nullopt, **held);
        });
    }
    // The picker closes at once, also when the source is still loading; the colour or the failure
    // note then arrives later.
    setPicker(std::nullopt);
}

// Only the base is written, onto the frame's adjustments as they are now: edits made while a background
// sample ran are kept, and the history step goes to the sampled frame.
void DarkroomTools::applyFilmBaseSample(const Vec3& color, const QUuid& frame) {
    vm_.recordBaseOrigin(NegativeSidecar::BaseOrigin::manual, frame);
    if (const NegativeBatchItem* now = vm_.queue().find(frame)) {
        // The checkpoint has to come before the write, since it stores the settings that undo
        // returns to.
        vm_.history().checkpoint(now->id, now->adjustments);
        vm_.modifyQueue([&](NegativeBatchQueue& q) { q.find(frame)->sampledBase = color; });
        commitToolEdit(frame);
    }
    // The shared base is derived from the roll's finished frames, so a changed base asks for a new
    // derivation.
    vm_.rollMatch().rederiveRoll();
    vm_.preview().refreshPreview();
}

// The solver starts from the adjustments held at the click and returns a full set, unlike the
// film-base path, which writes a single field. When it refuses, a note is shown and nothing is
// written.
void DarkroomTools::applyEyedropperSample(const Vec3& color, NegativeEyedropper kind, const NegativeAutoProfile& profile,
                                              const std::optional<Vec3>& base, const NegativeAdjustments& clicked,
                                              const QUuid& frame) {
    const auto result = NegativeEyedropperSolver::solve(kind, color, profile, base, vm_.filmType(), clicked);
    if (!result) {
        setPickerNote(DarkroomSamplingRules::eyedropperRefusedNote(kind));
        return;
    }
    if (vm_.queue().find(frame)) {
        writeToolAdjustments(frame, result->adjustments);
        commitToolEdit(frame);
    }
    vm_.preview().refreshPreview();
    // A clamped result is still applied; the note says that the slider ended at its limit. An
    // unclamped one clears the note.
    setPickerNote(result->clamped ? std::optional(DarkroomSamplingRules::sliderLimitNote()) : std::nullopt);
}

// The base origin is recorded as cleared, apart from the manual origin of a picked base, before
// the value is removed and the shared base derived again.
void DarkroomTools::clearSampledBase() {
    const auto item = vm_.selectedItem();
    if (!item) return;
    vm_.recordBaseOrigin(NegativeSidecar::BaseOrigin::cleared, item->id);
    vm_.modifyQueue([&](NegativeBatchQueue& q) { q.find(item->id)->sampledBase = std::nullopt; });
    commitToolEdit(item->id);
    vm_.rollMatch().rederiveRoll();
    vm_.preview().refreshPreview();
}

// --- Clip recovery ---

void DarkroomTools::recoverClipping() {
    // Canvas and profile are looked up only when a frame is selected, so the single test below
    // covers no selection, an unfinished frame, a missing canvas and a missing profile.
    const auto item = vm_.selectedItem();
    const auto canvas = item ? toolCanvas(*item) : std::nullopt;
    const auto profile = item ? vm_.queue().effectiveProfile(*item) : std::nullopt;
    if (!item || item->state.kind != NegativeBatchItem::State::Kind::done || !canvas || !profile) {
        setPickerNote(DarkroomSamplingRules::frameNotReadyNote());
        return;
    }
    const bool central = DarkroomSamplingRules::clipStatsFrameCropFlag(item->frameCrop);
    const Image& frame = canvas->framed;
    const auto stats = NegativeClipRecovery::clipStats(frame, vm_.filmType(), central);
    if (!stats) {
        setPickerNote(DarkroomSamplingRules::pixelsUnreadableNote());
        return;
    }
    const NegativeAdjustments& a = item->adjustments;
    DarkroomSamplingRules::ClipResult r;
    // Positives take the recovery rule of NegativeClipRecovery, the other film types the
    // per-channel rule, which also needs the effective base. Both are brought into one ClipResult
    // so that the steps below are shared.
    if (vm_.filmType() == FilmType::positive) {
        const auto p = NegativeClipRecovery::recover(a, *profile, stats->first, stats->second);
        r = {p.adjustments, p.clamped, p.unchanged};
    } else {
        r = DarkroomSamplingRules::clipChannelRule(a, stats->first, stats->second, *profile, vm_.filmType(),
                                                   vm_.queue().effectiveBase(*item));
    }
    if (r.unchanged) {
        setPickerNote(DarkroomSamplingRules::notClippingNote());
        return;
    }
    // Reached only when the levels really have to move, so a frame without clipping gets no
    // history step.
    vm_.history().checkpoint(item->id, item->adjustments);
    // The record holds the levels before and after the recovery. It is built on a copy of the map
    // and published as a whole, with the change signal passed along.
    ClipRecoveryMap records = clipRecovery_;
    records.insert(item->id, {a.black, a.white, r.adjustments.black, r.adjustments.white});
    publishField(this, clipRecovery_, records, &DarkroomTools::clipRecoveryChanged);
    writeToolAdjustments(item->id, r.adjustments);
    commitToolEdit(item->id);
    setPickerNote(r.clamped ? DarkroomSamplingRules::clipClampedNote() : DarkroomSamplingRules::clipRecoveredNote());
}

// The undo is offered only while both levels still equal the recovered values exactly. If recovery
// set white to 0.4 and the user then drags it to 0.5, the comparison fails and the undo is
// withdrawn.
bool DarkroomTools::canUndoClipRecovery() const {
    const auto item = vm_.selectedItem();
    if (!item) return false;
    const auto it = clipRecovery_.constFind(item->id);
    return it != clipRecovery_.constEnd() && item->adjustments.black == it->afterBlack &&
           item->adjustments.white == it->afterWhite;
}

void DarkroomTools::undoClipRecovery() {
    if (!canUndoClipRecovery()) return;
    const auto item = vm_.selectedItem();
    const ClipRecoveryRecord record = clipRecovery_.value(item->id);
    // Starts from the current adjustments and puts back black and white alone, so exposure, curve
    // or other edits made after the recovery survive. The record stays in the map.
    NegativeAdjustments a = item->adjustments;
    a.black = record.beforeBlack;
    a.white = record.beforeWhite;
    writeToolAdjustments(item->id, a);
    commitToolEdit(item->id);
    setPickerNote(DarkroomSamplingRules::clipUndoneNote());
}

} // namespace morv
