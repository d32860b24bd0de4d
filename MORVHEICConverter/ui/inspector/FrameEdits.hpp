#pragma once
// The one way the inspector edits the selected frame: a copy of its adjustments goes back through
// updateSelectedFrame (a live change: the preview follows, no undo entry, the film base kept), and a
// finished gesture, typed value or button calls commitEdit once (one undo entry, the session saved).
// An interface so that the sections' rules are tested with a recording fake (tests/ui/inspector).
#include "negative/NegativeAdjustments.hpp"

#include <functional>
#include <optional>

namespace morv {

class DarkroomViewModel;

class FrameEdits {
public:
    virtual ~FrameEdits() = default;
    // The selected frame's adjustments; none without a selected frame.
    virtual std::optional<NegativeAdjustments> selectedAdjustments() const = 0;
    virtual void updateSelectedFrame(const NegativeAdjustments& adjustments) = 0;
    virtual void commitEdit() = 0;

    // Copies the selected frame's adjustments, lets `change` edit the copy and updates the frame with it.
    // Nothing (false) without a selected frame. Records no undo entry.
    bool edit(const std::function<void(NegativeAdjustments&)>& change);
};

// The edits of the darkroom view model's selected frame.
class ViewModelFrameEdits final : public FrameEdits {
public:
    explicit ViewModelFrameEdits(DarkroomViewModel& vm) : vm_(vm) {}
    std::optional<NegativeAdjustments> selectedAdjustments() const override;
    void updateSelectedFrame(const NegativeAdjustments& adjustments) override;
    void commitEdit() override;

private:
    DarkroomViewModel& vm_;
};

} // namespace morv
