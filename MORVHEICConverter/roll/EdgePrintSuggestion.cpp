/*
 * Condenses the edge-print readings of a roll's frames into one stock suggestion, then turns that
 * suggestion into a hint. Readings without a match drop out first; the rest are grouped by stock
 * id, and the largest group must hold a strict majority. The result has the same type as a single
 * reading, so it can go straight into the hint function, which compares it with the roll's current
 * stock and film type. Neither function keeps state.
 */
#include "roll/EdgePrintSuggestion.hpp"

#include <algorithm>
#include <map>

namespace morv {

std::optional<EdgePrintResult> summarizeEdgePrints(const std::vector<EdgePrintResult>& results) {
    // Pointers into results, used within this call only; the returned value copies the text and
    // the stock.
    std::vector<const EdgePrintResult*> kept;
    for (const EdgePrintResult& r : results)
        if (r.match) kept.push_back(&r);
    if (kept.empty()) return std::nullopt;

    std::map<std::string, std::vector<const EdgePrintResult*>> groups;
    for (const EdgePrintResult* r : kept) groups[r->match->stock.id].push_back(r);
    const auto best = std::max_element(groups.begin(), groups.end(),
                                       [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
    const std::vector<const EdgePrintResult*>& group = best->second;
    // With 5 naming frames, 3 pass (6 > 5); with 4, 2 do not (4 <= 4). A tie for the largest group
    // therefore never yields a suggestion, so it does not matter which group max_element picks.
    if (2 * group.size() <= kept.size()) return std::nullopt;

    // The most frequent text; std::map visits texts in string order, so the first of equal counts wins.
    std::map<std::string, int> textCounts;
    for (const EdgePrintResult* r : group) ++textCounts[r->ocrText];
    const auto text = std::max_element(textCounts.begin(), textCounts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });

    // One dissenting or suggest-only frame, or a single naming frame, lowers the result to a
    // suggestion.
    const bool unanimous = group.size() == kept.size() && group.size() >= 2 &&
                           std::all_of(group.begin(), group.end(), [](const EdgePrintResult* r) {
                               return r->match->kind == EdgePrintMatch::Case::autoFill;
                           });
    return EdgePrintResult{
        text->first,
        EdgePrintMatch{unanimous ? EdgePrintMatch::Case::autoFill : EdgePrintMatch::Case::suggest,
                       group.front()->match->stock}};
}

std::optional<EdgePrintHint> edgePrintHint(const std::optional<EdgePrintResult>& suggestion,
                                           std::string_view currentStockID, FilmType filmType) {
    if (!suggestion || !suggestion->match) return std::nullopt;
    const FilmStock& stock = suggestion->match->stock;
    if (stock.id == currentStockID) return std::nullopt;
    return EdgePrintHint{FilmStock::isCompatible(stock.id, filmType) ? EdgePrintHint::Case::adoptable
                                                                     : EdgePrintHint::Case::typeMismatch,
                         suggestion->ocrText, stock};
}

} // namespace morv
