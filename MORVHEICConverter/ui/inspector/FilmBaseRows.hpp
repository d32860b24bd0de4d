#pragma once
// The rules of the film-base section: the pick button's state, which rows follow it for the selected frame
// and the base values as text.
#include "negative/NegativeEyedropper.hpp"
#include "negative/Vec3.hpp"

#include <QString>

#include <optional>

namespace morv {

class DarkroomViewModel;
struct BaseOriginLedger;
struct NegativeBatchItem;

namespace FilmBaseRows {

struct Rows {
    bool pickerArmed = false;   // the film-base picker is armed: the pick button reads "Cancel"
    std::optional<Vec3> base;   // the swatch, the values and "Clear"; none: the no-base note instead
    bool rollNote = false;      // the roll's shared base is in force for this frame
    bool autoNote = false;      // the frame's own automatic base is in force
    bool operator==(const Rows&) const = default;
};

Rows rows(const std::optional<DarkroomPickerMode>& picker, const std::optional<NegativeBatchItem>& frame,
          bool hasRollMatch, const BaseOriginLedger& ledger);
Rows rows(const DarkroomViewModel& vm);

// The pick button's toggle: an armed film-base picker is disarmed, anything else (an eyedropper) replaced.
std::optional<DarkroomPickerMode> toggledPicker(const std::optional<DarkroomPickerMode>& picker);

// "0.813  0.530  0.300": three decimals, two spaces apart, with "." whatever the locale.
QString valuesText(const Vec3& base);

QString pickTitle(bool armed);
QString pickHelp();
QString clearTitle();
QString noBaseNote();
QString rollNote();
QString autoNote();

} // namespace FilmBaseRows
} // namespace morv
