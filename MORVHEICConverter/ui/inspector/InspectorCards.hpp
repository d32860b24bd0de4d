#pragma once
// The contents of the inspector's cards, one factory each. InspectorView builds every content once and puts
// it in its card (title, fold, gate and pin are the card's); the content keeps itself current by following
// what it shows with InspectorContext::follow() (see InspectorContext.hpp for the rules every content
// follows). A content only edits the selected frame or the roll; it never shows or hides its own card.
//
// The kit a content is built from:
//   InspectorContext.hpp    the context (view model, equipment, view state, open flags, follow(), confirm())
//   FrameEdits.hpp          update / commit of the selected frame (a recording fake in tests/ui/inspector)
//   InspectorSliderRow.hpp  the slider row (forAdjustment for a Double field of NegativeAdjustments)
//   InspectorSection.hpp    title line, collapsible header, card, rule
//   InspectorWidgets.hpp    reset glyph button, line edit that keeps Return/Esc, labelled field, link button, note
//   FrameGate.hpp           disable and dim at 0.72
//   FlowRow.hpp             wrapping row layout
//   InspectorRules.hpp      the shell's pure rules (title text, current look, card column, slider values)
#include <QStringList>

class QWidget;

namespace morv {

class InspectorContext;

// FINISHING: orientation, crop and straighten, frame edges and film edge, dust removal, likely-dust review.
QWidget* makeFinishingContent(InspectorContext& context, QWidget* parent);
// The inversion block (negatives only, no title line of its own): the inversion-mode controls.
QWidget* makeInversionBlock(InspectorContext& context, QWidget* parent);
// FILM BASE: the selected frame's film base, where it came from, pick it again or clear it.
QWidget* makeFilmBaseContent(InspectorContext& context, QWidget* parent);
// FILM: film type and stock of the roll, and the notes about them.
QWidget* makeFilmContent(InspectorContext& context, QWidget* parent);
// LOOK: the four look buttons.
QWidget* makeLookContent(InspectorContext& context, QWidget* parent);
// TONE: exposure, contrast and saturation rows and the "Reset" link.
QWidget* makeToneContent(InspectorContext& context, QWidget* parent);
// HISTOGRAM: the selected frame's histogram with its clipping figures and the clip-recovery controls.
QWidget* makeHistogramContent(InspectorContext& context, QWidget* parent);
// COLOR: the colour section (dial, fade restore, temperature, tint …).
QWidget* makeColorContent(InspectorContext& context, QWidget* parent);
// One channel of the LEVELS card: black point, white point and gamma of channel 0, 1 or 2; `names` is
// {"R", "G", "B"}. The card stacks the three rows.
QWidget* makeLevelsChannelRow(InspectorContext& context, const QStringList& names, int channel, QWidget* parent);
// CURVES: the eyedroppers with their hints and the tone-curve editor.
QWidget* makeCurvesContent(InspectorContext& context, QWidget* parent);
// EXIF: camera, lens and focal length, by hand or from the user's gear (context.equipment(), may be null).
QWidget* makeExifContent(InspectorContext& context, QWidget* parent);
// PRESETS: the preset strip and "+ Save as preset" (context.newPresetName(), showPresetNameField()).
QWidget* makePresetsContent(InspectorContext& context, QWidget* parent);

} // namespace morv
