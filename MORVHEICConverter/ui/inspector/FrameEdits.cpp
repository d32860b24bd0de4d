/*
 * Implements the read, change and write-back of the selected frame's adjustments, with the view
 * model behind the interface.
 */
#include "ui/inspector/FrameEdits.hpp"

#include "darkroom/DarkroomViewModel.hpp"

namespace morv {

bool FrameEdits::edit(const std::function<void(NegativeAdjustments&)>& change) {
    std::optional<NegativeAdjustments> adjustments = selectedAdjustments();
    if (!adjustments) return false;
    // The callback works on a local copy, so the frame sees all its changes together in one
    // update.
    change(*adjustments);
    updateSelectedFrame(*adjustments);
    return true;
}

std::optional<NegativeAdjustments> ViewModelFrameEdits::selectedAdjustments() const {
    if (const std::optional<NegativeBatchItem> item = vm_.selectedItem()) return item->adjustments;
    return std::nullopt;
}

void ViewModelFrameEdits::updateSelectedFrame(const NegativeAdjustments& adjustments) { vm_.updateSelectedFrame(adjustments); }

void ViewModelFrameEdits::commitEdit() { vm_.commitEdit(); }

} // namespace morv
