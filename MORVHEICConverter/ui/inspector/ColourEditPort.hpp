#pragma once
// What the colour, levels and curves controls read and change of the darkroom, as one small interface: the
// selected frame's adjustments, the live update, the commit that makes an undo entry, the curve setter and
// the sampling picker. The view model serves it in the application; tests hand in a recording fake.
#include "negative/NegativeAdjustments.hpp"
#include "negative/NegativeEyedropper.hpp"
#include "negative/FilmType.hpp"

#include <optional>

namespace morv {

class DarkroomViewModel;

class ColourEditPort {
public:
    virtual ~ColourEditPort() = default;
    // The selected frame's adjustments; none while no frame is selected.
    virtual std::optional<NegativeAdjustments> selectedAdjustments() const = 0;
    virtual FilmType filmType() const = 0;
    // A live change: no undo entry. The frame's film base stays.
    virtual void updateSelectedFrame(const NegativeAdjustments& adjustments) = 0;
    virtual void commitEdit() = 0;
    virtual void setCurve(const NegativeCurve& curve) = 0;
    virtual std::optional<DarkroomPickerMode> picker() const = 0;
    virtual void setPicker(std::optional<DarkroomPickerMode> mode) = 0;
};

// The port over the darkroom view model.
class ViewModelColourPort final : public ColourEditPort {
public:
    explicit ViewModelColourPort(DarkroomViewModel& vm) : vm_(vm) {}
    std::optional<NegativeAdjustments> selectedAdjustments() const override;
    FilmType filmType() const override;
    void updateSelectedFrame(const NegativeAdjustments& adjustments) override;
    void commitEdit() override;
    void setCurve(const NegativeCurve& curve) override;
    std::optional<DarkroomPickerMode> picker() const override;
    void setPicker(std::optional<DarkroomPickerMode> mode) override;

private:
    DarkroomViewModel& vm_;
};

} // namespace morv
