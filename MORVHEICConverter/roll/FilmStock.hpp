#pragma once
// The fixed catalogue of film stocks the picker offers, and which stock ids fit which film type.
#include "roll/FilmType.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace morv {

struct FilmStock {
    std::string id;
    std::string displayName;

    bool operator==(const FilmStock&) const = default;

    // The 30 stocks in picker order; "unknown" is last.
    static const std::vector<FilmStock>& catalog();
    // The catalogue's last entry, "unknown": what a roll starts with and falls back to.
    static const FilmStock& unknown();
    // True when the stock may be used on a roll of the given type; "unknown" and "custom" fit every type.
    static bool isCompatible(std::string_view id, FilmType filmType);
    // The catalogue entries offered for a type, in catalogue order, always ending with "unknown".
    static std::vector<FilmStock> stocks(FilmType filmType);
};

} // namespace morv
