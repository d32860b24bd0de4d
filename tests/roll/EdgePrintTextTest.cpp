// The text side of edge-print matching: cleaning, tokens, digit repair, keys and the match rule.
#include "roll/EdgePrint.hpp"

#include <gtest/gtest.h>

using namespace morv;
using Verified = EdgePrintRow::Verified;

TEST(EdgePrintText, NormalizesLines) {
    // Characters that are not kept act as separators, but the hyphen is kept, which is why "---"
    // survives cleaning while a line of other punctuation becomes empty.
    const std::pair<std::string, std::string> cases[] = {
        {"kodak 400tx", "KODAK 400TX"},
        {"KODAK 400TX-5063!", "KODAK 400TX-5063"},
        {"  ..kodak,,, 400tx  ", "KODAK 400TX"},  // leading separators add nothing, runs become one space
        {"---", "---"},
        {"!!! ... ???", ""},
        {"éü ☃", ""},
        {"straße", "STRASSE"},              // full upper-casing may produce ASCII letters
        {"ae\u0301b", "A B"},               // e + combining accent is one non-ASCII character
        {"a\r\nb", "A B"},                  // the CR LF pair is one (separating) character
        {"tri-x\t400", "TRI-X 400"},
        {std::string(70, 'a'), std::string(64, 'A')},
        {std::string(63, 'a') + " b", std::string(63, 'A')},  // cut at 64, then trimmed
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalizeEdgePrintLine(in), out) << in;
}

TEST(EdgePrintText, SplitsTokens) {
    using V = std::vector<std::string>;
    // Here the hyphen separates, although line cleaning keeps it, so "---" gives no token at all.
    // The lower-case inputs show that the function also upper-cases by itself and does not rely on
    // a cleaned line.
    EXPECT_EQ(edgePrintTokens("KODAK 400TX-5063"), (V{"KODAK", "400TX", "5063"}));
    EXPECT_EQ(edgePrintTokens("tri-x  400"), (V{"TRI", "X", "400"}));
    EXPECT_EQ(edgePrintTokens("a\u00e9b"), (V{"A", "B"}));
    EXPECT_EQ(edgePrintTokens("---"), V{});
    EXPECT_EQ(edgePrintTokens(""), V{});
}

TEST(EdgePrintText, RepairsDigitsInsideNumbersOnly) {
    // An O turns into 0 when it follows a digit or a zero just repaired, so 4OOTX becomes 400TX.
    // Ahead of a digit it changes only at the start of the token: O4O gives 040, but TOO4 and the
    // first O of XO1O stay. Zeros are not turned back into letters, as P0RTRA shows.
    const std::pair<const char*, const char*> cases[] = {
        {"4OOTX", "400TX"}, {"PORTRA4OO", "PORTRA400"}, {"PRO4OO", "PRO400"}, {"KODAK", "KODAK"},
        {"OO", "OO"},       {"P0RTRA", "P0RTRA"},       {"O4O", "040"},       {"TOO4", "TOO4"},
        {"5O63", "5063"},   {"XO1O", "XO10"},           {"", ""},             {"O", "O"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(repairEdgePrintDigits(in), out) << in;
}

TEST(EdgePrintText, KeysIgnoreCaseSpacingPunctuationAndMisreadZeros) {
    EXPECT_EQ(edgePrintKey("Kodak Portra-400"), "KODAKPORTRA400");
    EXPECT_EQ(edgePrintKey("KODAK PORTRA 4OO"), "KODAKPORTRA400");
    // The first and third rows differ in case and in O against 0 but share the key KODAK400TX, so
    // three rows give two entries. Rows under one key keep their table order.
    const std::vector<EdgePrintRow> rows{{"Kodak 400TX", "kodak-tri-x-400", Verified::photo, false},
                                         {"PORTRA 160", "kodak-portra-160", Verified::photo, false},
                                         {"kodak 4OOTX", "kodak-tri-x-400", Verified::sources, true}};
    const auto index = edgePrintIndex(rows);
    ASSERT_EQ(index.size(), 2u);
    EXPECT_EQ(index.at("KODAK400TX"), (std::vector<EdgePrintRow>{rows[0], rows[2]}));
}

namespace {

// The defaults give the strongest kind of row, one that may fill in the stock; a case weakens it
// through either of the last two arguments.
EdgePrintRow row(std::string text, std::string stock, Verified verified = Verified::photo, bool suggestOnly = false) {
    return {std::move(text), std::move(stock), verified, suggestOnly};
}

// Throws on an id the catalogue lacks, so a typing slip ends the test instead of putting a
// placeholder into the expected values.
const FilmStock& stockNamed(std::string_view id) {
    for (const FilmStock& s : FilmStock::catalog())
        if (s.id == id) return s;
    throw std::runtime_error("no stock");
}

EdgePrintResult named(std::string text, EdgePrintMatch::Case kind, std::string_view id) {
    return {std::move(text), EdgePrintMatch{kind, stockNamed(id)}};
}

} // namespace

TEST(EdgePrintText, TriesKeysOfOneToFourConsecutiveTokens) {
    // KODAK 400TX-5063 gives the keys KODAK, KODAK400TX, KODAK400TX5063, 400TX, 400TX5063 and 5063.
    for (const char* key : {"KODAK", "KODAK400TX", "KODAK400TX5063", "400TX", "400TX5063", "5063"}) {
        const auto r = matchEdgePrintText({"kodak 400tx-5063!"}, {row(key, "kodak-tri-x-400")}, FilmStock::catalog());
        ASSERT_TRUE(r && r->match) << key;
        // The returned text is the cleaned line, hyphen included, and not the key that hit.
        EXPECT_EQ(*r, named("KODAK 400TX-5063", EdgePrintMatch::Case::autoFill, "kodak-tri-x-400")) << key;
    }
    // KODAK5063 skips the middle token, while TX5063 and ODAK begin inside one, so no run of whole
    // neighbouring tokens spells them. The text still comes back, only without a match.
    for (const char* key : {"KODAK5063", "TX5063", "ODAK"}) {
        const auto r = matchEdgePrintText({"kodak 400tx-5063!"}, {row(key, "kodak-tri-x-400")}, FilmStock::catalog());
        ASSERT_TRUE(r) << key;
        EXPECT_FALSE(r->match) << key;
    }
    // Four tokens are tried as one key, five never are.
    const auto four = matchEdgePrintText({"A B C D E"}, {row("ABCD", "ilford-hp5")}, FilmStock::catalog());
    const auto five = matchEdgePrintText({"A B C D E"}, {row("ABCDE", "ilford-hp5")}, FilmStock::catalog());
    EXPECT_TRUE(four && four->match);
    EXPECT_TRUE(five && !five->match);
}

TEST(EdgePrintText, MatchRule) {
    using C = EdgePrintMatch::Case;
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<EdgePrintRow> rows;
        std::optional<EdgePrintResult> expected;
    };
    // The longest key that hits on any line decides: KODAK400TX with 10 characters beats 400 with
    // 3. Without a hit the longest cleaned line is returned, the earlier one on a tie, so KODAK
    // 400 wins over XYZ 12345 at 9 characters each. "---" is not empty after cleaning but holds no
    // token, and so counts as nothing read. When two stocks tie, the text follows the order of the
    // lines, not of the table: AAA comes back though BBB is the first row.
    const Case cases[] = {
        {"no lines", {}, {}, std::nullopt},
        {"only punctuation or non-ASCII", {"!!!", "ÉÜ", "---"}, {row("KODAK", "ilford-hp5")}, std::nullopt},
        {"empty table: longest cleaned line", {"ab", "kodak 400", "xyz 12345"}, {}, EdgePrintResult{"KODAK 400", std::nullopt}},
        {"no hit: longest line, earlier on ties", {"abc", "xyz"}, {row("HP5", "ilford-hp5")}, EdgePrintResult{"ABC", std::nullopt}},
        {"photo row fills in", {"noise", "ILFORD HP5 PLUS"}, {row("HP5 PLUS", "ilford-hp5")},
         named("ILFORD HP5 PLUS", C::autoFill, "ilford-hp5")},
        {"sources row only suggests", {"HP5"}, {row("HP5", "ilford-hp5", Verified::sources)},
         named("HP5", C::suggest, "ilford-hp5")},
        {"suggest-only row only suggests", {"HP5"}, {row("HP5", "ilford-hp5", Verified::photo, true)},
         named("HP5", C::suggest, "ilford-hp5")},
        {"one weak row among agreeing top hits makes it suggest",
         {"HP5"},
         {row("HP5", "ilford-hp5"), row("H P 5", "ilford-hp5", Verified::sources)},
         named("HP5", C::suggest, "ilford-hp5")},
        {"the longest key wins", {"X 400", "KODAK 400TX"}, {row("400", "kodak-portra-400"), row("KODAK 400TX", "kodak-tri-x-400")},
         named("KODAK 400TX", C::autoFill, "kodak-tri-x-400")},
        {"equally long keys naming two stocks: no match, first hit's text", {"AAA", "BBB"},
         {row("BBB", "ilford-hp5"), row("AAA", "ilford-fp4")}, EdgePrintResult{"AAA", std::nullopt}},
        {"stock not in the catalogue: no match", {"QQ 1"}, {row("QQ1", "made-up-stock")}, EdgePrintResult{"QQ 1", std::nullopt}},
        {"misread zeros still match", {"portra 4OO"}, {row("Portra 400", "kodak-portra-400")},
         named("PORTRA 4OO", C::autoFill, "kodak-portra-400")},
    };
    for (const Case& c : cases) EXPECT_EQ(matchEdgePrintText(c.lines, c.rows, FilmStock::catalog()), c.expected) << c.name;
}

TEST(EdgePrintText, ShippedTableIsEmptyAndRawValuesRoundTrip) {
    // Once the shipped table gets rows, this expectation must change with it, and so may the
    // recognition test that expects text without a match from the same table.
    EXPECT_TRUE(edgePrintRows().empty());
    for (Verified v : allCases<Verified>()) EXPECT_EQ(fromRawValue<Verified>(rawValue(v)), v);
    EXPECT_EQ(rawValue(Verified::sources), "sources");
    // Raw values compare with case, so the capital P is enough for a refusal.
    EXPECT_FALSE(fromRawValue<Verified>("Photo"));
}
