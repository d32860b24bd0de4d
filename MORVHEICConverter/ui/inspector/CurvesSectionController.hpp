#pragma once
// The curves card's rules: the three eyedroppers (one press arms a dropper, a press on the armed one
// disarms it, a dropper replaces the film-base picker), the curve shown and edited, and the Reset link.
#include "negative/NegativeCurve.hpp"
#include "negative/NegativeEyedropper.hpp"

#include <QString>

#include <optional>

namespace morv {

class ColourEditPort;

class CurvesSectionController {
public:
    // Left to right: Black, Gray, White.
    static constexpr NegativeEyedropper droppers[] = {NegativeEyedropper::blackPoint, NegativeEyedropper::grayPoint,
                                                      NegativeEyedropper::whitePoint};
    // The picker after a press on a dropper that was (or was not) the armed one.
    static std::optional<DarkroomPickerMode> toggled(NegativeEyedropper pressed, bool wasActive);
    static QString dropperTitle(NegativeEyedropper point);
    // The hint under the droppers, for an armed eyedropper or none.
    static QString dropperHint(bool armed);
    // The curve hint with its fixed number of inner points.
    static QString curveHint();
    static QString resetTitle();
    // Points a curve may hold besides its two ends.
    static constexpr int innerPointLimit = 14;

    explicit CurvesSectionController(ColourEditPort& port) : port_(port) {}

    // The selected frame's curve, the identity while none is selected.
    NegativeCurve shownCurve() const;
    bool eyedropperArmed() const;
    bool isActive(NegativeEyedropper point) const;
    void toggleDropper(NegativeEyedropper point, bool wasActive);
    // The editor's change and commit.
    void applyCurve(const NegativeCurve& curve);
    void commit();
    // Enabled for a selected frame whose curve is not the identity.
    bool resetEnabled() const;
    void resetCurve();

private:
    ColourEditPort& port_;
};

} // namespace morv
