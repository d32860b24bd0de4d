#pragma once
// The rules of the EXIF section: the three texts over the view model's camera details, the kit labels, the
// two pick actions and which menus the signed-in user's equipment gives.
#include "account/EquipmentProvider.hpp"
#include "roll/NegativeSidecar.hpp"

#include <QString>

#include <vector>

namespace morv::ExifGearRules {

using ExifDTO = NegativeSidecar::ExifDTO;

enum class Field { camera, lens, focalLength };

// The field's text; an absent value reads as empty.
QString text(const ExifDTO& exif, Field field);
// The details with one field replaced: an empty text stores an absent value, any other text is kept as typed
// (untrimmed). Camera and lens texts are cut to the length the exporter writes.
ExifDTO withText(ExifDTO exif, Field field, const QString& text);

// "N — B · L", "N — L", or "N" alone: the present parts, an empty one included.
QString kitLabel(const EquipmentKit& kit);
// A part the kit lacks leaves its text; the focal length is never touched.
ExifDTO applyKit(ExifDTO exif, const EquipmentKit& kit);
// A lens goes into the lens text, a body into the camera text.
ExifDTO applyGearItem(ExifDTO exif, const EquipmentItem& item);

struct Menus {
    bool shown = false;                // somebody is signed in
    std::vector<EquipmentKit> kits;    // the "Kits" menu, left out when empty
    std::vector<EquipmentItem> items;  // "From my gear"; empty: only the no-gear line
};
// Reads the lists only when somebody is signed in; never fetches.
Menus menus(const EquipmentProvider& equipment);

QString kitsTitle();
QString gearTitle();
QString noGearLine();
QString fieldLabel(Field field);
QString note();

} // namespace morv::ExifGearRules
