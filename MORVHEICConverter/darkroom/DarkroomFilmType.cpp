// Changing the roll's film type: every frame goes back to analysis under the new type and keeps what the
// user set by hand that still means the same thing.
#include "darkroom/DarkroomErrorText.hpp"
#include "darkroom/DarkroomViewModel.hpp"

namespace morv {
namespace {

bool isIdentity(const NegativeManualCrop& crop) {
    return crop.x == 0 && crop.y == 0 && crop.w == 1 && crop.h == 1 && crop.angle == 0;
}

} // namespace

void DarkroomViewModel::setFilmType(FilmType type) {
    if (type == filmType_) return;
    // A slide's manual crop was drawn on a differently framed image: it only carries over where the frame
    // was not cut by detection (detection off or film edge kept).
    const bool crossesPositive = (filmType_ == FilmType::positive) != (type == FilmType::positive);
    publish(filmType_, type, &DarkroomViewModel::filmTypeChanged);
    // The slide hint asked for another type: once one is chosen, it has said what it had to.
    if (slideHint_ && errorBanner_) setErrorBanner(bannerWithoutHint(*errorBanner_, *slideHint_));
    if (!FilmStock::isCompatible(filmStock_.id, type)) {
        setFilmStock(FilmStock::unknown());
        setFilmStockOrigin(FilmStockOrigin::none);
    }
    edgePrint_.updateEdgePrintSummary();
    history_.clearHistories();
    tools_.clearClipRecovery();
    thumbnails_.clear();
    negativeThumbnails_.clear();
    orientedThumbs_.clear();
    emit thumbnailsChanged();
    emit negativeThumbnailsChanged();
    preview_.resetPreviewSource();
    preview_.clearPreviewImage();
    history_.clearApplyAll();

    struct Kept {
        NegativeGeometry geometry;
        bool keepFilmEdge = false;
        NegativeManualCrop crop = NegativeManualCrop::identity();
        std::vector<NegativeDustMark> dust;
    };
    QHash<QUuid, Kept> kept;
    for (const NegativeBatchItem& item : queue_.items) {
        Kept k;
        k.geometry = item.geometry();
        k.keepFilmEdge = item.adjustments.keepFilmEdge;
        if (!crossesPositive || frameCropOff_.contains(item.id) || k.keepFilmEdge) k.crop = item.adjustments.crop;
        k.dust = item.adjustments.dust;
        kept.insert(item.id, std::move(k));
    }

    tools_.setCropEditingID(std::nullopt);
    tools_.dropDustEditing();
    tools_.clearSuspectDust();
    // The tools' notes speak of frames that go back to analysis.
    tools_.setPicker(std::nullopt);
    tools_.setPickerNote(std::nullopt);
    tools_.setDustNote(std::nullopt);
    keptProfiles_.clear();

    NegativeBatchQueue roll = queue_;
    for (NegativeBatchItem& original : roll.items) {
        const QUuid id = original.id;
        roll.resetItem(id, type);
        const Kept& k = kept[id];
        if (!isIdentity(k.crop) || k.keepFilmEdge || !k.dust.empty()) {
            for (NegativeBatchItem& item : roll.items)
                if (item.id == id) {
                    item.adjustments = NegativeBatchQueue::freshAdjustments(type);
                    item.adjustments.crop = k.crop;
                    item.adjustments.keepFilmEdge = k.keepFilmEdge;
                    item.adjustments.dust = k.dust;
                    item.sampledBase.reset();
                }
        }
        baseLedger_.manual.erase(id);
        baseLedger_.autoAllowed.erase(id);
        roll.setFlipVertical(k.geometry.flipVertical, id);
        roll.setOrientation(k.geometry.orientation, id);
        roll.setMirrorHorizontal(k.geometry.mirrorHorizontal, id);
    }
    setQueue(std::move(roll));
    history_.refreshUndoState();
    startProcessing();
}

} // namespace morv
