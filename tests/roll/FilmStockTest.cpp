/*
 * Pins down the film stock catalogue and the film types its entries belong to. The stock tests go
 * from the catalogue as a whole to the types a single id fits, and then to the list of stocks for
 * each type. The last test covers the film type alone: its export label and its JSON form, which
 * must survive a round trip and refuse other values. Catalogue order matters here, since entries
 * are checked by position.
 */
#include "roll/FilmStock.hpp"
#include "roll/JSONCoding.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace morv;

TEST(FilmStock, CatalogueHasThirtyUniqueIdsEndingWithUnknown) {
    const auto& catalog = FilmStock::catalog();
    ASSERT_EQ(catalog.size(), 30u);
    // The set drops duplicates, so 30 ids left from 30 entries proves that no id occurs twice.
    std::set<std::string> ids;
    for (const auto& s : catalog) ids.insert(s.id);
    EXPECT_EQ(ids.size(), 30u);
    EXPECT_EQ(catalog.front(), (FilmStock{"kodak-portra-160", "Kodak Portra 160"}));
    EXPECT_EQ(catalog.back(), (FilmStock{"unknown", "未标注"}));
    // "custom" has no entry, yet the compatibility check below accepts it for all three film
    // types, just like "unknown".
    EXPECT_FALSE(ids.contains("custom"));
}

TEST(FilmStock, Compatibility) {
    using enum FilmType;
    struct Case { const char* id; bool bw, color, slide; };
    const Case cases[] = {
        {"unknown", true, true, true},
        {"custom", true, true, true},
        {"kodak-tri-x-400", true, false, false},
        {"kentmere-400", true, false, false},
        {"fuji-velvia-50", false, false, true},
        {"kodak-ektachrome-e100", false, false, true},
        {"kodak-portra-400", false, true, false},
        {"", false, true, false},                  // not in the catalogue: colour negative
        {"Kodak-Tri-X-400", false, true, false},   // ids compare exactly
        {"Unknown", false, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FilmStock::isCompatible(c.id, blackAndWhite), c.bw) << c.id;
        EXPECT_EQ(FilmStock::isCompatible(c.id, colorNegative), c.color) << c.id;
        EXPECT_EQ(FilmStock::isCompatible(c.id, positive), c.slide) << c.id;
    }
}

TEST(FilmStock, StocksPerFilmTypeInCatalogueOrder) {
    auto ids = [](FilmType t) {
        std::vector<std::string> out;
        for (const auto& s : FilmStock::stocks(t)) out.push_back(s.id);
        return out;
    };
    // The three lists hold 6, 8 and 18 stocks, 32 in all. That fits a catalogue of 30 in which
    // "unknown" is listed under each of the three types and the other 29 under one.
    EXPECT_EQ(ids(FilmType::positive),
              (std::vector<std::string>{"kodak-ektachrome-e100", "kodak-kodachrome-64", "fuji-provia-100f",
                                        "fuji-velvia-50", "fuji-velvia-100", "unknown"}));
    const auto bw = ids(FilmType::blackAndWhite);
    ASSERT_EQ(bw.size(), 8u);
    EXPECT_EQ(bw.front(), "kodak-tri-x-400");
    EXPECT_EQ(bw[6], "kentmere-400");
    const auto color = ids(FilmType::colorNegative);
    ASSERT_EQ(color.size(), 18u);
    EXPECT_EQ(color[16], "lomo-color-800");
    EXPECT_EQ(color.back(), "unknown");
}

TEST(FilmType, ExportLabelsAndJSON) {
    EXPECT_EQ(exportLabel(FilmType::positive), "Color positive (slide) · Kelvarn");
    EXPECT_EQ(exportLabel(FilmType::blackAndWhite), "Black & white negative · Kelvarn");
    EXPECT_EQ(exportLabel(FilmType::colorNegative), "Color negative · Kelvarn");
    for (FilmType t : allCases<FilmType>()) {
        EXPECT_EQ(Json(t).dump(), "\"" + std::string(rawValue(t)) + "\"");
        EXPECT_EQ(coding::decode<FilmType>(Json(t).dump()), t);
    }
    // Any string other than an exact raw value, a wrong capital included, must report
    // dataCorrupted. The number after the loop only has to raise a DecodingError, of whatever
    // kind.
    for (const char* bad : {"\"slide\"", "\"Positive\"", "\"\""}) {
        try {
            coding::decode<FilmType>(bad);
            ADD_FAILURE() << bad;
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind, DecodingError::Kind::dataCorrupted) << bad;
        }
    }
    EXPECT_THROW(coding::decode<FilmType>("3"), DecodingError);
}
