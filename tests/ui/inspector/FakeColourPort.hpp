#pragma once
// A recording stand-in for the view model behind the colour, levels and curves controls: it keeps one
// frame's adjustments (or none selected) and counts live updates, commits and curve writes.
#include "ui/inspector/ColourEditPort.hpp"

#include <vector>

namespace morv::test {

class FakeColourPort final : public ColourEditPort {
public:
    std::optional<NegativeAdjustments> adjustments = NegativeAdjustments{};
    FilmType type = FilmType::colorNegative;
    std::optional<DarkroomPickerMode> pickerMode;
    int updates = 0;
    int commits = 0;
    std::vector<std::optional<DarkroomPickerMode>> pickerWrites;

    std::optional<NegativeAdjustments> selectedAdjustments() const override { return adjustments; }
    FilmType filmType() const override { return type; }
    void updateSelectedFrame(const NegativeAdjustments& a) override {
        ++updates;
        if (adjustments) adjustments = a;
    }
    void commitEdit() override { ++commits; }
    // As the view model does it: the exact flag goes on when the points change.
    void setCurve(const NegativeCurve& curve) override {
        if (!adjustments) return;
        NegativeAdjustments a = *adjustments;
        if (a.curve.points != curve.points) a.curveExact = true;
        a.curve = curve;
        updateSelectedFrame(a);
    }
    std::optional<DarkroomPickerMode> picker() const override { return pickerMode; }
    void setPicker(std::optional<DarkroomPickerMode> mode) override {
        pickerMode = mode;
        pickerWrites.push_back(mode);
    }
};

} // namespace morv::test
