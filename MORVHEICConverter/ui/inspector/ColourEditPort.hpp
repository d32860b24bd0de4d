#pragma once
// What the colour, levels and curves controls read and change: the selected frame's edits (FrameEdits),
// plus the roll's film type, the curve setter and the sampling picker. The inspector's context serves it
// in the application; tests hand in a recording fake.
#include "negative/FilmType.hpp"
#include "negative/NegativeEyedropper.hpp"
#include "ui/inspector/FrameEdits.hpp"

#include <optional>

namespace morv {

class InspectorContext;

class ColourEditPort : public FrameEdits {
public:
    virtual FilmType filmType() const = 0;
    // The curve into the selected frame (its exact flag on when the points change); a live change.
    virtual void setCurve(const NegativeCurve& curve) = 0;
    virtual std::optional<DarkroomPickerMode> picker() const = 0;
    virtual void setPicker(std::optional<DarkroomPickerMode> mode) = 0;
};

// The port over the inspector's context: frame edits through its edits(), the rest through the view model.
class ContextColourPort final : public ColourEditPort {
public:
    explicit ContextColourPort(InspectorContext& context) : context_(context) {}
    std::optional<NegativeAdjustments> selectedAdjustments() const override;
    void updateSelectedFrame(const NegativeAdjustments& adjustments) override;
    void commitEdit() override;
    FilmType filmType() const override;
    void setCurve(const NegativeCurve& curve) override;
    std::optional<DarkroomPickerMode> picker() const override;
    void setPicker(std::optional<DarkroomPickerMode> mode) override;

private:
    InspectorContext& context_;
};

} // namespace morv
