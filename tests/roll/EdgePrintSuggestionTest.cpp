/*
 * Checks how the edge-print readings of a roll's frames become one suggestion, and how that
 * suggestion becomes a hint. summarizeEdgePrints takes the readings of all frames and gives at
 * most one result; edgePrintHint weighs such a result against the roll's current stock id and film
 * type. The two are tested apart, each from a table of named cases, so the hint cases build their
 * suggestion by hand. A failing row prints its name.
 */
#include "roll/EdgePrintSuggestion.hpp"

#include <gtest/gtest.h>

using namespace morv;
using C = EdgePrintMatch::Case;

namespace {

// An id missing from the catalogue comes back as a stock named "?" instead of failing, so a
// mistyped id shows up only through the comparison it is used in.
FilmStock stock(std::string_view id) {
    for (const FilmStock& s : FilmStock::catalog())
        if (s.id == id) return s;
    return {std::string(id), "?"};
}

// The pair holds the stock id and the kind of match; without it the reading keeps its text but
// names no stock.
EdgePrintResult reading(std::string text, std::optional<std::pair<const char*, C>> match) {
    if (!match) return {std::move(text), std::nullopt};
    return {std::move(text), EdgePrintMatch{match->second, stock(match->first)}};
}

constexpr const char* A = "kodak-tri-x-400";
constexpr const char* B = "ilford-hp5";

} // namespace

TEST(EdgePrintSuggestion, StrictMajorityAndUnanimousAutoFill) {
    using R = std::vector<EdgePrintResult>;
    struct Case {
        const char* name;
        R readings;
        std::optional<EdgePrintResult> expected;
    };
    const auto auto_ = [](const char* s) { return std::optional{std::pair{s, C::autoFill}}; };
    const auto sugg = [](const char* s) { return std::optional{std::pair{s, C::suggest}}; };
    // A stock needs more than half: A A B gives 2 of 3, while A B and A A B B stop at exactly
    // half. Filling in also needs at least two frames that name the stock, no other stock and no
    // reading that only suggests; otherwise the winner is only suggested.
    const Case cases[] = {
        {"nothing read", {}, std::nullopt},
        {"no reading names a stock", {reading("KODAK", std::nullopt), reading("X", std::nullopt)}, std::nullopt},
        {"A A B: majority, not unanimous",
         {reading("T", auto_(A)), reading("T", auto_(A)), reading("H", auto_(B))},
         reading("T", sugg(A))},
        {"A B: no majority", {reading("T", auto_(A)), reading("H", auto_(B))}, std::nullopt},
        {"A A B B: no majority",
         {reading("T", auto_(A)), reading("H", auto_(B)), reading("T", auto_(A)), reading("H", auto_(B))},
         std::nullopt},
        {"single frame never fills in", {reading("T", auto_(A))}, reading("T", sugg(A))},
        {"three unanimous fill in", {reading("T", auto_(A)), reading("T", auto_(A)), reading("T", auto_(A))},
         reading("T", auto_(A))},
        {"unanimous but one suggests", {reading("T", auto_(A)), reading("T", sugg(A)), reading("T", auto_(A))},
         reading("T", sugg(A))},
        {"frames without a stock do not count against unanimity",
         {reading("T", auto_(A)), reading("noise", std::nullopt), reading("T", auto_(A))}, reading("T", auto_(A))},
        {"most frequent text of the group",
         {reading("400TX", auto_(A)), reading("KODAK 400TX", auto_(A)), reading("KODAK 400TX", auto_(A))},
         reading("KODAK 400TX", auto_(A))},
        {"equally frequent texts: first in string order",
         {reading("KODAK 400TX", auto_(A)), reading("400TX", auto_(A))}, reading("400TX", auto_(A))},
        {"the text comes from the winning group only",
         {reading("HP5", auto_(B)), reading("ZZ", auto_(A)), reading("ZZ", auto_(A))}, reading("ZZ", sugg(A))},
    };
    for (const Case& c : cases) EXPECT_EQ(summarizeEdgePrints(c.readings), c.expected) << c.name;
}

TEST(EdgePrintSuggestion, HintAgainstTheRollsStockAndType) {
    using H = EdgePrintHint::Case;
    const EdgePrintResult triX = reading("KODAK 400TX", std::pair{A, C::suggest});
    const EdgePrintResult unknown = reading("???X", std::pair{"unknown", C::autoFill});
    struct Case {
        const char* name;
        std::optional<EdgePrintResult> suggestion;
        std::string current;
        FilmType type;
        std::optional<EdgePrintHint> expected;
    };
    // The stock comparison goes before the type check: a roll already set to A gets no hint even
    // though its type, colour negative, does not fit A. The two adoptable rows come from a suggest
    // and an autoFill match, so the kind of match does not change the hint.
    const Case cases[] = {
        {"no suggestion", std::nullopt, "", FilmType::blackAndWhite, std::nullopt},
        {"suggestion without stock", EdgePrintResult{"KODAK", std::nullopt}, "", FilmType::blackAndWhite, std::nullopt},
        {"already the roll's stock", triX, A, FilmType::colorNegative, std::nullopt},
        {"fits", triX, "unknown", FilmType::blackAndWhite, EdgePrintHint{H::adoptable, "KODAK 400TX", stock(A)}},
        {"black-and-white stock on colour negative", triX, "kodak-portra-400", FilmType::colorNegative,
         EdgePrintHint{H::typeMismatch, "KODAK 400TX", stock(A)}},
        {"unknown fits every type", unknown, A, FilmType::positive, EdgePrintHint{H::adoptable, "???X", stock("unknown")}},
        {"unknown already set", unknown, "unknown", FilmType::positive, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(edgePrintHint(c.suggestion, c.current, c.type), c.expected) << c.name;
}
