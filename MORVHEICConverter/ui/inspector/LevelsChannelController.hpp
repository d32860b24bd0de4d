#pragma once
// The rules of one channel's levels rows (Black, Gamma, White): titles, defaults, the slider mapping (gamma
// moves in logarithmic steps) as a slider-row spec, and the writer of the channel's component. The kit's
// slider row does the rest (typed values clamped into the stored values at the slider's ends, reset, commits).
// Stored values outside a row's range are shown as they are and never written back by merely showing them.
#include "ui/inspector/InspectorRules.hpp"

#include <QString>

namespace morv {

class FrameEdits;
struct NegativeAdjustments;

class LevelsChannelController {
public:
    enum class Row { black, gamma, white };
    static constexpr Row rows[] = {Row::black, Row::gamma, Row::white};

    static QString title(Row row);
    // Slider range (slider space), default and mapping.
    static InspectorRules::SliderRowController::Spec spec(Row row);
    static double component(const NegativeAdjustments& adjustments, Row row, int channel);

    LevelsChannelController(FrameEdits& edits, int channel) : edits_(edits), channel_(channel) {}
    int channel() const { return channel_; }

    // The selected frame's value, or the row's default while none is selected.
    double value(Row row) const;
    // The value as given into the channel's component: a live change.
    void set(Row row, double value);
    void commit();

private:
    FrameEdits& edits_;
    int channel_;
};

} // namespace morv
