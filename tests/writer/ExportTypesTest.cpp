/*
 * Pins down the export types' stored names and the arithmetic and text rules of the film border.
 * The tests are independent calls with fixed expectations, apart from the language, which is set
 * on a shared object.
 */
#include "platform/LanguageManager.hpp"
#include "writer/DarkroomColorSpace.hpp"
#include "writer/FilmBorderRenderer.hpp"
#include "writer/FilmBorderSettings.hpp"

#include <gtest/gtest.h>

using namespace morv;

TEST(ExportTypes, RawValuesAreExact) {
    EXPECT_EQ(DarkroomColorSpace::fromRawValue("rec2020"), DarkroomColorSpace(DarkroomColorSpace::rec2020));
    for (const char* bad : {"Rec.2020", "srgb", "", "Display P3"}) EXPECT_EQ(DarkroomColorSpace::fromRawValue(bad), std::nullopt) << bad;
    EXPECT_TRUE(DarkroomColorSpace(DarkroomColorSpace::adobeRGB).isWideGamut());
    EXPECT_FALSE(DarkroomColorSpace(DarkroomColorSpace::displayP3).isWideGamut());

    EXPECT_EQ(FilmBorderStyle::fromRawValue("gallery"), FilmBorderStyle(FilmBorderStyle::gallery));
    for (const char* bad : {"Gallery", " gallery", ""}) EXPECT_EQ(FilmBorderStyle::fromRawValue(bad), std::nullopt) << bad;
    QStringList fonts;
    for (auto f : SignatureFontChoice::allCases) fonts << SignatureFontChoice(f).rawValue();
    // Checks the order of allCases as well as the spelling of the names.
    EXPECT_EQ(fonts, QStringList({"sacramento", "greatVibes", "longcang"}));
    EXPECT_EQ(SignaturePosition::fromRawValue("center"), SignaturePosition(SignaturePosition::center));
    EXPECT_EQ(SignatureTone::fromRawValue("gold")->color(), QColor(232, 201, 143));
}

TEST(ExportTypes, FontMissingNamesTheFace) {
    // The message depends on the app's language, so it is fixed before the English text is
    // compared.
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    EXPECT_EQ(FilmBorderError::fontMissing("Great Vibes").errorDescription(),
              "Signature font missing (Great Vibes); this frame wasn't exported");
}

TEST(FilmBorderFit, LongEdge) {
    FilmBorderSettings gallery;
    gallery.style = FilmBorderStyle::gallery;
    gallery.evenFraction = 0.02;
    gallery.bottomFraction = 0.09;
    // Margins are fractions of the short side: 0.02 × 4000 = 80 on the left and right makes the
    // width 6160. 3000 × 6000 / 6160 is 2922.08, and the expected 2921 lies one below its whole
    // part.
    EXPECT_EQ(filmBorderFitLongEdge(3000, gallery, 6000, 4000), 2921);
    // The result never drops below 1 here, although the margins would leave less than a pixel.
    EXPECT_EQ(filmBorderFitLongEdge(1, gallery, 6000, 4000), 1);

    FilmBorderSettings even = gallery;
    even.style = FilmBorderStyle::even;
    // Portrait: the gallery bottom margin (0.09 of the short side) makes the height decide; even ignores it.
    EXPECT_EQ(filmBorderFitLongEdge(3000, gallery, 4000, 6000), 2794);
    // Equal margins give a height of 6160, as in landscape. The gallery's 80 + 360 gives 6440,
    // hence 2795.03 and the smaller 2794 above.
    EXPECT_EQ(filmBorderFitLongEdge(3000, even, 4000, 6000), 2921);

    FilmBorderSettings none = gallery;
    none.style = FilmBorderStyle::none;
    EXPECT_EQ(filmBorderFitLongEdge(3000, none, 6000, 4000), 3000);
    // A picture without a width has no proportions to work with, so the requested edge comes back
    // unchanged.
    EXPECT_EQ(filmBorderFitLongEdge(3000, gallery, 0, 4000), 3000);
}

TEST(FilmBorderMetaLine, TrimsSpacesAndTabsAndDropsBlankParts) {
    EXPECT_EQ(filmBorderMetaLine({std::nullopt, QStringLiteral("   "), QStringLiteral("Roll 12"), QStringLiteral("\tf/8\t")}),
              QStringLiteral("Roll 12  ·  f/8"));
    // The no-break space and the ideographic space are trimmed like ordinary ones, while the line
    // break inside the second part stays.
    EXPECT_EQ(filmBorderMetaLine({QStringLiteral("\u00A0Portra\u3000"), QStringLiteral("a\nb ")}),
              QStringLiteral("Portra  ·  a\nb"));
    EXPECT_EQ(filmBorderMetaLine({QStringLiteral("\n")}), QStringLiteral("\n"));  // line breaks are not trimmed
    // With no part left the result is nullopt, not an empty string.
    EXPECT_EQ(filmBorderMetaLine({std::nullopt, QStringLiteral(" \t ")}), std::nullopt);
    EXPECT_EQ(filmBorderMetaLine({}), std::nullopt);
}
