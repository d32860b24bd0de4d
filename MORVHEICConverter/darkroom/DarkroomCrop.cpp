// The crop draft while crop editing: aspect, straighten, move and corner drag, each keeping the rectangle
// inside the frame as the straighten angle turns it. Nothing here records history: finishing crop editing does.
#include "darkroom/DarkroomCropRules.hpp"
#include "darkroom/DarkroomToolCanvas.hpp"

#include <cmath>

namespace morv {

namespace {
void setRect(NegativeManualCrop& crop, const NegativeManualCrop::Rect& r) {
    crop.x = r.x, crop.y = r.y, crop.w = r.w, crop.h = r.h;
}
} // namespace

std::optional<double> DarkroomTools::selectedFrameAspect() const {
    const auto item = vm_.selectedItem();
    if (!item) return std::nullopt;
    const auto canvas = toolCanvas(*item);
    if (!canvas || !(canvas->canvas.image.extent.height > 0)) return std::nullopt;
    return canvas->canvas.image.extent.width / canvas->canvas.image.extent.height;
}

void DarkroomTools::resetCropDraft() {
    const double angle = cropDraft_.angle;
    publishField(this, cropDraft_, NegativeManualCrop::identity(), &DarkroomTools::cropDraftChanged);
    if (!(angle == 0)) vm_.preview().refreshPreview();
}

void DarkroomTools::setCropAspect(NegativeCropAspect aspect, bool portrait) {
    NegativeManualCrop draft = cropDraft_;
    draft.aspect = aspect;
    draft.portrait = portrait;
    publishField(this, cropDraft_, draft, &DarkroomTools::cropDraftChanged);
    const auto a = selectedFrameAspect();
    if (!a) return;
    const auto ratio = draft.aspectRatio(*a);
    if (!ratio) return;
    setRect(draft, NegativeManualCrop::fittedInsideFrame(draft.angle, *a, ratio));
    publishField(this, cropDraft_, draft, &DarkroomTools::cropDraftChanged);
}

void DarkroomTools::setCropAngle(double degrees) {
    const auto a = selectedFrameAspect();
    // A straighten angle that is not a number would turn every later step of the crop into NaN.
    if (!a || !std::isfinite(degrees)) return;
    NegativeManualCrop draft = cropDraft_;
    draft.angle = DarkroomCropRules::clampedAngle(degrees);
    setRect(draft, NegativeManualCrop::constrainedInsideFrame({draft.x, draft.y, draft.w, draft.h}, draft.angle, *a));
    publishField(this, cropDraft_, draft, &DarkroomTools::cropDraftChanged);
    vm_.preview().refreshPreview();
}

void DarkroomTools::moveCropDraft(const NegativeManualCrop::Rect& start, double tx, double ty) {
    const auto a = selectedFrameAspect();
    if (!a) return;
    NegativeManualCrop draft = cropDraft_;
    setRect(draft, DarkroomCropRules::moved(start, tx, ty, draft.angle, *a));
    publishField(this, cropDraft_, draft, &DarkroomTools::cropDraftChanged);
}

void DarkroomTools::dragCropHandle(int corner, const NegativeManualCrop::Rect& start, double px, double py) {
    const auto a = selectedFrameAspect();
    if (!a) return;
    NegativeManualCrop draft = cropDraft_;
    setRect(draft, DarkroomCropRules::draggedCorner(corner, start, px, py, draft.angle, *a, draft.aspectRatio(*a)));
    publishField(this, cropDraft_, draft, &DarkroomTools::cropDraftChanged);
}

} // namespace morv
