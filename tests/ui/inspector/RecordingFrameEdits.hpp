#pragma once
// A selected frame held in memory that counts the inspector's updates and commits, for the sections' rules.
#include "ui/inspector/FrameEdits.hpp"

#include <functional>
#include <optional>
#include <vector>

namespace morv::test {

class RecordingFrameEdits final : public FrameEdits {
public:
    std::optional<NegativeAdjustments> frame = NegativeAdjustments{};  // none: no frame selected
    std::vector<NegativeAdjustments> updates;                          // every update, in order
    int commits = 0;
    // Run after each update, as the view model announces its change (e.g. emit its queueChanged()).
    std::function<void()> afterUpdate;

    std::optional<NegativeAdjustments> selectedAdjustments() const override { return frame; }
    void updateSelectedFrame(const NegativeAdjustments& adjustments) override {
        updates.push_back(adjustments);
        frame = adjustments;
        if (afterUpdate) afterUpdate();
    }
    void commitEdit() override { ++commits; }
};

} // namespace morv::test
