#include "ui/inspector/ColourEditPort.hpp"

#include "darkroom/DarkroomViewModel.hpp"

namespace morv {

std::optional<NegativeAdjustments> ViewModelColourPort::selectedAdjustments() const {
    const std::optional<NegativeBatchItem> item = vm_.selectedItem();
    if (!item) return std::nullopt;
    return item->adjustments;
}

FilmType ViewModelColourPort::filmType() const { return vm_.filmType(); }

void ViewModelColourPort::updateSelectedFrame(const NegativeAdjustments& adjustments) { vm_.updateSelectedFrame(adjustments); }

void ViewModelColourPort::commitEdit() { vm_.commitEdit(); }

void ViewModelColourPort::setCurve(const NegativeCurve& curve) { vm_.setCurve(curve); }

std::optional<DarkroomPickerMode> ViewModelColourPort::picker() const { return vm_.picker(); }

void ViewModelColourPort::setPicker(std::optional<DarkroomPickerMode> mode) { vm_.setPicker(mode); }

} // namespace morv
