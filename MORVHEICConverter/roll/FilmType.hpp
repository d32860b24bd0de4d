#pragma once
// The roll's kind of film, stored everywhere by its raw value (the case name).
#include "platform/RawValue.hpp"

#include <nlohmann/json_fwd.hpp>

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

// The film-type label written into exported metadata; English in every interface language.
std::string exportLabel(FilmType type);

// A single JSON string holding the raw value; any other string fails as corrupted data.
void to_json(nlohmann::json& j, FilmType type);
void from_json(const nlohmann::json& j, FilmType& type);

} // namespace morv
