#pragma once
// The pure rules of the sampling and levels tools: where clip recovery moves the black and white points,
// and the notes of the eyedropper, the film-base picker, clip recovery and presets.
#include "negative/FilmType.hpp"
#include "negative/NegativeAdjustments.hpp"
#include "negative/NegativeAutoProfile.hpp"
#include "negative/NegativeCrop.hpp"
#include "negative/NegativeEyedropper.hpp"
#include "negative/Vec3.hpp"

#include <QString>

#include <optional>

namespace morv::DarkroomSamplingRules {

struct ClipResult {
    NegativeAdjustments adjustments;
    bool clamped = false;
    bool unchanged = true;
};

// Black and white moved per channel just far enough that the shadow tail `lo` and highlight tail `hi` of the
// frame's values fall inside the levels (negatives: the level of a white value w is R + 0.3 w, R the film
// base on a colour negative with one, else the profile's hi).
ClipResult clipChannelRule(const NegativeAdjustments& adjustments, const Vec3& lo, const Vec3& hi,
                           const NegativeAutoProfile& profile, FilmType filmType, const std::optional<Vec3>& base);

// The clip statistics look at the middle of the frame when the frame edge may still be in the picture: no
// detected crop, or a side at the default inset.
bool clipStatsFrameCropFlag(const std::optional<NegativeCrop>& frameCrop);

QString negativeShownNote();
QString colorReadFailedNote();
QString eyedropperRefusedNote(NegativeEyedropper point);
QString reanalyzingNote();
QString sliderLimitNote();
QString frameNotReadyNote();
QString pixelsUnreadableNote();
QString notClippingNote();
QString clipClampedNote();
QString clipRecoveredNote();
QString clipUndoneNote();
QString presetDecodeMismatchBanner();
QString presetSaveFailedBanner();

} // namespace morv::DarkroomSamplingRules
