#include "ui/inspector/ColourSectionController.hpp"

#include "ui/inspector/ColourEditPort.hpp"

namespace morv {

namespace Nudge = NegativeColorNudge;

ColourSectionController::Layout ColourSectionController::layout(FilmType filmType) {
    switch (filmType) {
    case FilmType::blackAndWhite: return Layout::blackAndWhiteNote;
    case FilmType::positive: return Layout::slide;
    case FilmType::colorNegative: break;
    }
    return Layout::colourNegative;
}

QString ColourSectionController::nudgeReadout(Nudge::Axis axis, double gamma) {
    return Nudge::label(axis, Nudge::amount(gamma));
}

ColourSectionController::Layout ColourSectionController::layout() const { return layout(port_.filmType()); }

// The selected frame's values, or the defaults while none is selected.
NegativeAdjustments ColourSectionController::shown() const { return port_.selectedAdjustments().value_or(NegativeAdjustments{}); }

double ColourSectionController::dialAngle() const { return shown().dialAngle; }
double ColourSectionController::dialRadius() const { return shown().dialRadius; }
double ColourSectionController::fadeRestore() const { return shown().fadeRestore; }
double ColourSectionController::temperature() const { return shown().temperature; }
double ColourSectionController::tint() const { return shown().tint; }
double ColourSectionController::gamma(Nudge::Axis axis) const { return shown().gamma[std::size_t(axis)]; }

QString ColourSectionController::readout(Nudge::Axis axis) const { return nudgeReadout(axis, gamma(axis)); }

bool ColourSectionController::readoutIsZero(Nudge::Axis axis) const { return Nudge::amount(gamma(axis)) == 0; }

template <class Edit>
bool ColourSectionController::edit(Edit&& change) {
    std::optional<NegativeAdjustments> a = port_.selectedAdjustments();
    if (!a) return false;
    change(*a);
    port_.updateSelectedFrame(*a);
    return true;
}

void ColourSectionController::setDial(double angle, double radius) {
    edit([&](NegativeAdjustments& a) {
        a.dialAngle = angle;
        a.dialRadius = radius;
    });
}

void ColourSectionController::setFadeRestore(double value) { edit([&](NegativeAdjustments& a) { a.fadeRestore = value; }); }

void ColourSectionController::setTemperature(double value) { edit([&](NegativeAdjustments& a) { a.temperature = value; }); }

void ColourSectionController::setTint(double value) { edit([&](NegativeAdjustments& a) { a.tint = value; }); }

void ColourSectionController::nudge(Nudge::Axis axis, bool increase, bool shift) {
    if (edit([&](NegativeAdjustments& a) { a.gamma = Nudge::nudged(a.gamma, axis, increase, shift); })) port_.commitEdit();
}

void ColourSectionController::zeroNudge(Nudge::Axis axis) {
    if (edit([&](NegativeAdjustments& a) { a.gamma[std::size_t(axis)] = 1.0; })) port_.commitEdit();
}

void ColourSectionController::commit() { port_.commitEdit(); }

} // namespace morv
