/*
 * Gives each film type its label for exported metadata and converts the type to and from its raw
 * string in JSON.
 */
#include "roll/FilmType.hpp"

#include "roll/JSONCoding.hpp"

namespace morv {

std::string exportLabel(FilmType type) {
    switch (type) {
    case FilmType::blackAndWhite: return "Black & white negative · Kelvarn";
    case FilmType::colorNegative: return "Color negative · Kelvarn";
    case FilmType::positive: return "Color positive (slide) · Kelvarn";
    }
    // Reached only by a value outside the enumerators.
    return "Color negative · Kelvarn";
}

void to_json(Json& j, FilmType type) { j = std::string(rawValue(type)); }

void from_json(const Json& j, FilmType& type) {
    std::string raw;
    coding::decodeValue(j, raw);
    const auto parsed = fromRawValue<FilmType>(raw);
    // The check comes before the assignment, so a failed read leaves type untouched.
    if (!parsed)
        throw DecodingError(DecodingError::Kind::dataCorrupted, {}, {}, "无法识别的 FilmType 值 \"" + raw + "\"");
    type = *parsed;
}

} // namespace morv
