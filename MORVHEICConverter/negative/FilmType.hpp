#pragma once
// The kind of film on a roll, an input of the develop chain; stored everywhere by its raw value (the case name).
// Its JSON coding and labels live in roll/FilmType.hpp.
#include "platform/RawValue.hpp"

#include <string>
#include <string_view>

namespace morv {

enum class FilmType { blackAndWhite, colorNegative, positive };

constexpr std::string_view rawValue(FilmType t) {
    switch (t) {
    case FilmType::blackAndWhite: return "blackAndWhite";
    case FilmType::colorNegative: return "colorNegative";
    case FilmType::positive: return "positive";
    }
    return {};
}

template <>
struct EnumCases<FilmType> {
    static constexpr std::array values{FilmType::blackAndWhite, FilmType::colorNegative, FilmType::positive};
};

} // namespace morv
