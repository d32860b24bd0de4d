#pragma once
// One stock suggestion for a roll from the edge-print readings of its frames, and what the inspector
// offers about it given the roll's current stock and film type.
#include "roll/EdgePrint.hpp"
#include "negative/FilmType.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morv {

// Where the roll's current stock came from.
enum class FilmStockOrigin { none, manual, edgePrint };

struct EdgePrintHint {
    enum class Case {
        adoptable,     // differs from the roll's stock and fits its film type
        typeMismatch,  // differs from the roll's stock and does not fit its film type
    };

    Case kind = Case::adoptable;
    std::string ocrText;
    FilmStock stock;

    bool operator==(const EdgePrintHint&) const = default;
};

// The roll's suggestion: the stock a strict majority of the naming frames agree on; autoFill only when every
// naming frame (at least two) agrees and may fill in.
std::optional<EdgePrintResult> summarizeEdgePrints(const std::vector<EdgePrintResult>& results);

std::optional<EdgePrintHint> edgePrintHint(const std::optional<EdgePrintResult>& suggestion,
                                           std::string_view currentStockID, FilmType filmType);

} // namespace morv
