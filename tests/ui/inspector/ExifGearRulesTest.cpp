// The EXIF section's rules: kit labels, the two pick actions, the field writes with their cap, and the menus
// the signed-in user's equipment gives.
#include "FakeEquipment.hpp"
#include "export/ExportMetadata.hpp"
#include "ui/inspector/ExifGearRules.hpp"

#include <gtest/gtest.h>

using namespace morv;
using namespace morv::ExifGearRules;

namespace {

std::optional<std::string> s(const char* text) { return std::string(text); }

TEST(ExifGearRules, KitLabels) {
    struct Case {
        std::optional<QString> body, lens;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("Nikon FM2"), QStringLiteral("Nikkor 50mm"), QStringLiteral("Street — Nikon FM2 · Nikkor 50mm")},
        {std::nullopt, QStringLiteral("Nikkor 50mm"), QStringLiteral("Street — Nikkor 50mm")},
        {QStringLiteral("Nikon FM2"), std::nullopt, QStringLiteral("Street — Nikon FM2")},
        {std::nullopt, std::nullopt, QStringLiteral("Street")},
        // A present empty part is kept.
        {QString(), std::nullopt, QStringLiteral("Street — ")},
        {QString(), QString(), QStringLiteral("Street —  · ")},
    };
    for (const Case& c : cases) EXPECT_EQ(kitLabel({"k1", QStringLiteral("Street"), c.body, c.lens}), c.expected);
}

TEST(ExifGearRules, PicksReplaceOnlyTheirTexts) {
    ExifDTO exif{s("Old body"), s("Old lens"), s("50mm")};
    exif = applyKit(exif, {"k1", "Kit", QStringLiteral("Nikon FM2"), QStringLiteral("Nikkor 50mm")});
    EXPECT_EQ(exif, (ExifDTO{s("Nikon FM2"), s("Nikkor 50mm"), s("50mm")}));
    // A kit with a body and no lens changes the camera only.
    exif = applyKit(exif, {"k2", "Kit", QStringLiteral("Leica M6"), std::nullopt});
    EXPECT_EQ(exif, (ExifDTO{s("Leica M6"), s("Nikkor 50mm"), s("50mm")}));
    exif = applyKit(exif, {"k3", "Empty", std::nullopt, std::nullopt});
    EXPECT_EQ(exif, (ExifDTO{s("Leica M6"), s("Nikkor 50mm"), s("50mm")}));

    exif = applyGearItem(exif, {"i1", QStringLiteral("Zeiss Planar 50"), EquipmentItem::Kind::lens});
    EXPECT_EQ(exif, (ExifDTO{s("Leica M6"), s("Zeiss Planar 50"), s("50mm")}));
    exif = applyGearItem(exif, {"i2", QStringLiteral("Canon AE-1"), EquipmentItem::Kind::body});
    EXPECT_EQ(exif, (ExifDTO{s("Canon AE-1"), s("Zeiss Planar 50"), s("50mm")}));
}

TEST(ExifGearRules, FieldWrites) {
    ExifDTO exif;
    for (const Field f : {Field::camera, Field::lens, Field::focalLength}) EXPECT_EQ(text(exif, f), "");
    exif = withText(exif, Field::focalLength, QStringLiteral("50mm"));
    exif = withText(exif, Field::camera, QStringLiteral("   "));  // spaces are a present value: the export trims
    EXPECT_EQ(exif, (ExifDTO{s("   "), std::nullopt, s("50mm")}));
    EXPECT_EQ(text(exif, Field::focalLength), "50mm");
    exif = withText(exif, Field::camera, QString());
    EXPECT_EQ(exif, (ExifDTO{std::nullopt, std::nullopt, s("50mm")}));
    exif = withText(exif, Field::lens, QStringLiteral("Ø 35 – 2.0 ✓"));
    EXPECT_EQ(text(exif, Field::lens), QStringLiteral("Ø 35 – 2.0 ✓"));
}

// Camera and lens texts never exceed what the exporter writes, however they arrive; a multi-byte character
// at the limit is dropped whole.
TEST(ExifGearRules, CameraAndLensTextsAreCapped) {
    const QString longText = QString(kExportFreeTextLimit - 1, u'a') + QStringLiteral("é") + QStringLiteral("tail");
    const QString capped = QString(kExportFreeTextLimit - 1, u'a');
    ExifDTO exif = withText({}, Field::camera, longText);
    EXPECT_EQ(text(exif, Field::camera), capped);
    exif = applyGearItem(exif, {"i", longText, EquipmentItem::Kind::lens});
    EXPECT_EQ(text(exif, Field::lens), capped);
    exif = applyKit(exif, {"k", "Kit", longText + longText, longText});
    EXPECT_EQ(text(exif, Field::camera), capped);
    EXPECT_EQ(text(exif, Field::lens), capped);
    const QString exact(kExportFreeTextLimit, u'b');
    EXPECT_EQ(text(withText({}, Field::lens, exact), Field::lens), exact);
}

TEST(ExifGearRules, MenusFollowTheSignedInUser) {
    test::FakeEquipment equipment;
    equipment.user = false;
    equipment.kits = {{"k", "Kit", std::nullopt, std::nullopt}};
    Menus m = menus(equipment);
    EXPECT_FALSE(m.shown);
    EXPECT_EQ(equipment.reads, 0);  // nobody signed in: the lists are not read

    equipment.user = true;
    equipment.items = {{"b", "Nikon FM2", EquipmentItem::Kind::body}, {"l", "Nikkor 50", EquipmentItem::Kind::lens}};
    m = menus(equipment);
    EXPECT_TRUE(m.shown);
    EXPECT_EQ(m.kits, equipment.kits);
    EXPECT_EQ(m.items, equipment.items);  // bodies and lenses stay mixed, in the stored order
    EXPECT_EQ(equipment.fetches, 0);
    EXPECT_TRUE(menus(NullEquipmentProvider()).kits.empty());
}

} // namespace
