/*
 * Passes each call straight on to the inspector context and keeps no copy of any value, so a read
 * reflects what the context holds at that moment.
 */
#include "ui/inspector/ColourEditPort.hpp"

#include "darkroom/DarkroomViewModel.hpp"
#include "ui/inspector/InspectorContext.hpp"

namespace morv {

std::optional<NegativeAdjustments> ContextColourPort::selectedAdjustments() const { return context_.edits().selectedAdjustments(); }

void ContextColourPort::updateSelectedFrame(const NegativeAdjustments& adjustments) { context_.edits().updateSelectedFrame(adjustments); }

void ContextColourPort::commitEdit() { context_.edits().commitEdit(); }

FilmType ContextColourPort::filmType() const { return context_.vm().filmType(); }

// Takes the view model's own curve setter instead of updateSelectedFrame(), and does not commit:
// the caller ends the edit with commitEdit().
void ContextColourPort::setCurve(const NegativeCurve& curve) { context_.vm().setCurve(curve); }

std::optional<DarkroomPickerMode> ContextColourPort::picker() const { return context_.vm().tools().picker(); }

void ContextColourPort::setPicker(std::optional<DarkroomPickerMode> mode) { context_.vm().tools().setPicker(mode); }

} // namespace morv
