#pragma once
// The colour card's rules: what it shows for the roll's film type, the dial's values, the nudge readouts
// and the handlers of the dial and the nudge buttons. Every handler does nothing without a selected frame.
// (Fade restore, temperature and tint are plain slider rows of the inspector kit.)
#include "negative/FilmType.hpp"
#include "negative/NegativeAdjustments.hpp"
#include "negative/NegativeColorNudge.hpp"

#include <QString>

namespace morv {

class ColourEditPort;

class ColourSectionController {
public:
    // B&W: the note alone; colour negative: no fade-restore row; slide: every control.
    enum class Layout { blackAndWhiteNote, colourNegative, slide };
    static Layout layout(FilmType filmType);

    // The readout of an axis for a channel gamma: "0", or "C 0.5", "R 2"…
    static QString nudgeReadout(NegativeColorNudge::Axis axis, double gamma);

    explicit ColourSectionController(ColourEditPort& port) : port_(port) {}

    Layout layout() const;
    // The selected frame's values, the defaults while none is selected.
    double dialAngle() const;
    double dialRadius() const;
    double gamma(NegativeColorNudge::Axis axis) const;
    QString readout(NegativeColorNudge::Axis axis) const;
    // The readout's amount is 0: drawn muted.
    bool readoutIsZero(NegativeColorNudge::Axis axis) const;

    // A dial move: a live change, no undo entry.
    void setDial(double angle, double radius);
    // One click: half a step (two with Shift) towards the left letter (`increase`) or the right; one undo entry.
    void nudge(NegativeColorNudge::Axis axis, bool increase, bool shift);
    // The channel becomes exactly 1.0; one undo entry.
    void zeroNudge(NegativeColorNudge::Axis axis);
    // The end of a dial drag.
    void commit();

private:
    NegativeAdjustments shown() const;

    ColourEditPort& port_;
};

} // namespace morv
