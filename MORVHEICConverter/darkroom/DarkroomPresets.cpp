// Presets: a frame's develop settings put onto the selected frame (its crop, film-edge choice and dust
// marks stay; a film base only between frames of the same decode kind), and saved under a name.
#include "darkroom/DarkroomSamplingRules.hpp"
#include "darkroom/DarkroomPublish.hpp"
#include "darkroom/DarkroomTools.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "negative/RawCompanions.hpp"
#include "roll/DarkroomSupport.hpp"

#include <algorithm>

namespace morv {

// Works on a copy of the selected item: first the film base is settled, then the adjustments and
// geometry are built, and last everything is written to the queue in one step. Without a selection
// nothing happens.
void DarkroomTools::applyPreset(const NegativePreset& preset) {
    const auto item = vm_.selectedItem();
    if (!item) return;
    const QUuid id = item->id;
    std::optional<Vec3> base;
    if (const auto presetBase = preset.sidecar.sampledBaseVector()) {
        // A preset that names no decode kind counts as a scan. On a mismatch the frame keeps its
        // own base and recorded origin, and the rest of the preset still applies.
        if (preset.baseDecode.value_or(NegativePreset::BaseDecode::scan) == vm_.baseDecode(*item)) {
            vm_.recordBaseOrigin(NegativeSidecar::BaseOrigin::manual, id);
            base = presetBase;
        } else {
            vm_.setErrorBanner(DarkroomSamplingRules::presetDecodeMismatchBanner());
            base = item->sampledBase;
        }
    } else {
        // A preset without a base takes the frame's base away too, since `base` stays empty.
        vm_.recordBaseOrigin(NegativeSidecar::BaseOrigin::cleared, id);
    }
    NegativeAdjustments adjustments = preset.sidecar.makeAdjustments();
    adjustments.autoColorBalance = false;
    adjustments.crop = item->adjustments.crop;
    adjustments.keepFilmEdge = item->adjustments.keepFilmEdge;
    adjustments.dust = item->adjustments.dust;

    const bool flip = preset.sidecar.flipVertical;
    NegativeOrientation orientation = NegativeOrientation::upright;
    // A missing or unknown orientation means upright, so a rotated frame is turned back.
    if (preset.sidecar.orientation)
        orientation = fromRawValue<NegativeOrientation>(*preset.sidecar.orientation).value_or(NegativeOrientation::upright);
    const bool mirror = preset.sidecar.mirrorHorizontal.value_or(false);
    // Dust editing ends before the frame is flipped, turned or mirrored under it.
    if (flip != item->flipVertical || orientation != item->orientation || mirror != item->mirrorHorizontal)
        publishField(this, dustEditingID_, std::optional<QUuid>(), &DarkroomTools::dustEditingIDChanged);

    // Has to come before the queue changes, so that undo can return to the adjustments the frame
    // had until now.
    vm_.history().checkpoint(item->id, item->adjustments);
    vm_.modifyQueue([&](NegativeBatchQueue& q) {
        for (auto& i : q.items)
            if (i.id == id) {
                i.adjustments = adjustments;
                i.sampledBase = base;
            }
        q.setFlipVertical(flip, id);
        q.setOrientation(orientation, id);
        q.setMirrorHorizontal(mirror, id);
    });
    commitToolEdit(id);
    vm_.rollMatch().rederiveRoll();
    // Comes last, so that the render reads the queue with the preset already in it.
    vm_.preview().refreshPreview();
}

// Returns false without a message when nothing is selected, and with a banner when writing fails.
bool DarkroomTools::savePreset(const QString& name) {
    const auto item = vm_.selectedItem();
    if (!item) return false;
    NegativeAdjustments adjustments = item->adjustments;
    // Crop and film edge belong to the one frame; applyPreset keeps the target's own anyway.
    adjustments.crop = NegativeManualCrop::identity();
    adjustments.keepFilmEdge = false;
    NegativeSidecar::Contents contents;
    contents.filmType = vm_.filmType();
    contents.geometry = {item->flipVertical, item->orientation, item->mirrorHorizontal};
    contents.sampledBase = item->sampledBase;
    contents.baseOrigin = vm_.baseLedger().decision(item->id, item->sampledBase.has_value());
    contents.adjustments = adjustments;
    contents.filmStock = {vm_.filmStock().id, vm_.filmStock().displayName};
    contents.exif = vm_.exif();
    try {
        ensureDirectory(vm_.presetStore().dir());
        // The file is named by a fresh ID, so two presets with the same name don't overwrite each
        // other.
        const QString id = vm_.services().random->makeID().toString(QUuid::WithoutBraces).toUpper();
        const PresetStore::PresetFile file{name.toStdString(), NegativeSidecar::make(contents), currentTimestamp(),
                                           vm_.baseDecode(*item)};
        // The decode kind stored in the file is what applyPreset later compares with the target
        // frame. The atomic write leaves no half-written preset under the final name.
        writeFileAtomically(vm_.presetStore().filePath(id.toStdString()),
                            NegativeSidecar::makeEncoder().encode(file));
    } catch (const std::exception&) {
        vm_.setErrorBanner(DarkroomSamplingRules::presetSaveFailedBanner());
        return false;
    }
    // The store is read again before the signal, so that listeners find the new preset in it.
    vm_.presetStore().reload();
    emit presetsChanged();
    return true;
}

} // namespace morv
