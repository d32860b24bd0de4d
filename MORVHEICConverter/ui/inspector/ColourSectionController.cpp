/*
 * Turns the colour card's input into edits of the selected frame and reads the values to show back
 * through the port. Nothing is cached here, so each getter asks the port again. Dial moves stay
 * uncommitted until commit(), while the nudge handlers edit and commit in one go.
 */
#include "ui/inspector/ColourSectionController.hpp"

#include "ui/inspector/ColourEditPort.hpp"

namespace morv {

namespace Nudge = NegativeColorNudge;

ColourSectionController::Layout ColourSectionController::layout(FilmType filmType) {
    switch (filmType) {
    case FilmType::blackAndWhite: return Layout::blackAndWhiteNote;
    case FilmType::positive: return Layout::slide;
    // Leaves the switch for the return below, which also gives the function a result for a value
    // outside the enum.
    case FilmType::colorNegative: break;
    }
    return Layout::colourNegative;
}

QString ColourSectionController::nudgeReadout(Nudge::Axis axis, double gamma) {
    return Nudge::label(axis, Nudge::amount(gamma));
}

ColourSectionController::Layout ColourSectionController::layout() const { return layout(port_.filmType()); }

NegativeAdjustments ColourSectionController::shown() const { return port_.selectedAdjustments().value_or(NegativeAdjustments{}); }

double ColourSectionController::dialAngle() const { return shown().dialAngle; }

double ColourSectionController::dialRadius() const { return shown().dialRadius; }

double ColourSectionController::gamma(Nudge::Axis axis) const { return shown().gamma[std::size_t(axis)]; }

QString ColourSectionController::readout(Nudge::Axis axis) const { return nudgeReadout(axis, gamma(axis)); }

// Tests the amount and not the gamma, so the muted look follows the same number that the readout
// prints.
bool ColourSectionController::readoutIsZero(Nudge::Axis axis) const { return Nudge::amount(gamma(axis)) == 0; }

void ColourSectionController::setDial(double angle, double radius) {
    port_.edit([&](NegativeAdjustments& a) {
        a.dialAngle = angle;
        a.dialRadius = radius;
    });
}

void ColourSectionController::nudge(Nudge::Axis axis, bool increase, bool shift) {
    // Commits only when edit() returns true, so a click that edits nothing does not end an edit.
    if (port_.edit([&](NegativeAdjustments& a) { a.gamma = Nudge::nudged(a.gamma, axis, increase, shift); })) port_.commitEdit();
}

void ColourSectionController::zeroNudge(Nudge::Axis axis) {
    if (port_.edit([&](NegativeAdjustments& a) { a.gamma[std::size_t(axis)] = 1.0; })) port_.commitEdit();
}

void ColourSectionController::commit() { port_.commitEdit(); }

} // namespace morv
