#pragma once
// The roll's kind of film, stored everywhere by its raw text.
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace morv {

enum class FilmType { blackAndWhite, colorNegative, positive };

inline constexpr std::array<FilmType, 3> allFilmTypes{FilmType::blackAndWhite, FilmType::colorNegative,
                                                      FilmType::positive};

inline constexpr std::string_view rawValue(FilmType type) {
    switch (type) {
    case FilmType::blackAndWhite: return "blackAndWhite";
    case FilmType::colorNegative: return "colorNegative";
    case FilmType::positive: return "positive";
    }
    return "colorNegative";
}

inline std::optional<FilmType> filmTypeFromRawValue(std::string_view raw) {
    for (FilmType t : allFilmTypes)
        if (rawValue(t) == raw) return t;
    return std::nullopt;
}

// The film-type label written into exported metadata; English in every interface language.
std::string exportLabel(FilmType type);

// A single JSON string holding the raw value; any other string fails as corrupted data.
void to_json(nlohmann::json& j, FilmType type);
void from_json(const nlohmann::json& j, FilmType& type);

} // namespace morv
