#pragma once
// Coding and labels of the film type; the enum itself is an input of the develop chain and lives below.
#include "negative/FilmType.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace morv {

// The film-type label written into exported metadata; English in every interface language.
std::string exportLabel(FilmType type);

// A single JSON string holding the raw value; any other string fails as corrupted data.
void to_json(nlohmann::json& j, FilmType type);
void from_json(const nlohmann::json& j, FilmType& type);

} // namespace morv
