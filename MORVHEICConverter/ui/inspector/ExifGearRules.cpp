/*
 * Turns typed text and equipment picks into new EXIF details without holding state: the details
 * come in by value and go back changed, and storing them is left to the caller. Typed text, kits
 * and single items all go through withText, so the rules for clearing and shortening a value sit
 * in one place. The rest reads the cached equipment for the menus and supplies the localized
 * wording.
 */
#include "ui/inspector/ExifGearRules.hpp"

#include "export/ExportMetadata.hpp"
#include "platform/LanguageManager.hpp"

namespace morv::ExifGearRules {
namespace {

// One lookup serves reading and writing: the doubled parentheses in decltype make the result a
// reference, const when exif is const. The focal length is returned after the switch so that every
// path returns a value.
template <class DTO>
auto slot(DTO& exif, Field field) -> decltype((exif.body)) {
    switch (field) {
    case Field::camera: return exif.body;
    case Field::lens: return exif.lens;
    case Field::focalLength: break;
    }
    return exif.focalLength;
}

} // namespace

QString text(const ExifDTO& exif, Field field) {
    const auto& value = slot(exif, field);
    return value ? QString::fromStdString(*value) : QString();
}

ExifDTO withText(ExifDTO exif, Field field, const QString& text) {
    auto& value = slot(exif, field);
    // Only an empty string clears the value; a focal length of a single space is stored as it is.
    if (text.isEmpty()) {
        value.reset();
        return exif;
    }
    // The focal length is only ever read as a number; the other two go into the metadata verbatim.
    value = (field == Field::focalLength ? text : capExifText(text)).toStdString();
    return exif;
}

QString kitLabel(const EquipmentKit& kit) {
    QStringList parts;
    if (kit.bodyName) parts << *kit.bodyName;
    if (kit.lensName) parts << *kit.lensName;
    if (parts.isEmpty()) return kit.name;
    return kit.name + QStringLiteral(" — ") + parts.join(QStringLiteral(" · "));
}

ExifDTO applyKit(ExifDTO exif, const EquipmentKit& kit) {
    // A name that is present but empty passes this test and clears the camera text, since withText
    // turns an empty string into an absent value.
    if (kit.bodyName) exif = withText(std::move(exif), Field::camera, *kit.bodyName);
    if (kit.lensName) exif = withText(std::move(exif), Field::lens, *kit.lensName);
    return exif;
}

ExifDTO applyGearItem(ExifDTO exif, const EquipmentItem& item) {
    return withText(std::move(exif), item.kind == EquipmentItem::Kind::lens ? Field::lens : Field::camera, item.name);
}

Menus menus(const EquipmentProvider& equipment) {
    Menus m;
    if (!equipment.hasUser()) return m;
    m.shown = true;
    m.kits = equipment.cachedKits();
    m.items = equipment.cachedItems();
    return m;
}

QString kitsTitle() {
    // The texts are told apart by position alone: simplified Chinese, English, traditional
    // Chinese, Japanese. The functions below keep the same order.
    return localized(QStringLiteral("套装"), QStringLiteral("Kits"), QStringLiteral("套裝"), QStringLiteral("セット"));
}

QString gearTitle() {
    return localized(QStringLiteral("从器材库选"), QStringLiteral("From my gear"), QStringLiteral("從器材庫選"),
                     QStringLiteral("機材ライブラリから"));
}

QString noGearLine() {
    return localized(QStringLiteral("器材库为空 —— 在 iPhone 上添加"), QStringLiteral("No gear yet — add it on iPhone"),
                     QStringLiteral("器材庫為空 —— 在 iPhone 上新增"),
                     QStringLiteral("機材がありません。iPhone で追加してください"));
}

QString fieldLabel(Field field) {
    switch (field) {
    case Field::camera:
        return localized(QStringLiteral("机身"), QStringLiteral("Camera"), QStringLiteral("機身"), QStringLiteral("カメラ"));
    case Field::lens:
        return localized(QStringLiteral("镜头"), QStringLiteral("Lens"), QStringLiteral("鏡頭"), QStringLiteral("レンズ"));
    case Field::focalLength: break;
    }
    return localized(QStringLiteral("焦距 (mm)"), QStringLiteral("Focal length (mm)"), QStringLiteral("焦距 (mm)"),
                     QStringLiteral("焦点距離 (mm)"));
}

QString note() {
    return localized(QStringLiteral("底片何时拍的无从得知,所以只写「数字化时间」,不写「拍摄时间」。"),
                     QStringLiteral("We can't know when the negative was shot, so only the digitized time is written."),
                     QStringLiteral("底片何時拍的無從得知,所以只寫「數位化時間」,不寫「拍攝時間」。"),
                     QStringLiteral("ネガの撮影時刻は不明なため、デジタル化日時のみ記録します。"));
}

} // namespace morv::ExifGearRules
