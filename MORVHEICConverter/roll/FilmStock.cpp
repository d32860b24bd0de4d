/*
 * Holds the fixed stock list and sorts stock ids into film types. Two id sets name the
 * black-and-white and the slide stocks; an id in neither set counts as colour negative. The
 * compatibility test and the per-type list both build on that classification, and both treat the
 * "unknown" entry as fitting every type. The tables are built on first use and only read
 * afterwards.
 */
#include "roll/FilmStock.hpp"

#include <string>
#include <unordered_set>

namespace morv {

namespace {

// Function-local statics: built once, safely, on first use from any thread.
const std::unordered_set<std::string_view>& blackAndWhiteIds() {
    // The views point at string literals, which live as long as the program. A black-and-white
    // stock added to the catalogue needs its id here too, or it is classed as colour negative.
    static const std::unordered_set<std::string_view> ids{"kodak-tri-x-400", "kodak-tmax-100", "kodak-tmax-400",
                                                          "ilford-hp5",      "ilford-fp4",     "ilford-delta-3200",
                                                          "kentmere-400"};
    return ids;
}

const std::unordered_set<std::string_view>& slideIds() {
    static const std::unordered_set<std::string_view> ids{"kodak-ektachrome-e100", "kodak-kodachrome-64",
                                                          "fuji-provia-100f", "fuji-velvia-50", "fuji-velvia-100"};
    return ids;
}

constexpr std::string_view kUnknown = "unknown";
constexpr std::string_view kCustom = "custom";

// "unknown" and "custom" would also come out as colour negative here, so callers test for the
// special ids first.
FilmType stockClass(std::string_view id) {
    if (blackAndWhiteIds().contains(id)) return FilmType::blackAndWhite;
    if (slideIds().contains(id)) return FilmType::positive;
    return FilmType::colorNegative;
}

} // namespace

// The order carries meaning: unknown() takes the last entry, so new stocks go above it.
const std::vector<FilmStock>& FilmStock::catalog() {
    static const std::vector<FilmStock> stocks{
        {"kodak-portra-160", "Kodak Portra 160"},
        {"kodak-portra-400", "Kodak Portra 400"},
        {"kodak-portra-800", "Kodak Portra 800"},
        {"kodak-ektar-100", "Kodak Ektar 100"},
        {"kodak-gold-200", "Kodak Gold 200"},
        {"kodak-colorplus-200", "Kodak ColorPlus 200"},
        {"kodak-ultramax-400", "Kodak UltraMax 400"},
        {"kodak-proimage-100", "Kodak Pro Image 100"},
        {"fuji-c200", "Fujifilm C200"},
        {"fuji-superia-200", "Fujifilm Superia 200"},
        {"fuji-superia-400", "Fujifilm Superia X-TRA 400"},
        {"fuji-pro-400h", "Fujifilm Pro 400H"},
        {"cinestill-800t", "CineStill 800T"},
        {"cinestill-400d", "CineStill 400D"},
        {"cinestill-50d", "CineStill 50D"},
        {"lomo-color-400", "Lomography Color 400"},
        {"lomo-color-800", "Lomography Color 800"},
        {"kodak-tri-x-400", "Kodak Tri-X 400"},
        {"kodak-tmax-100", "Kodak T-Max 100"},
        {"kodak-tmax-400", "Kodak T-Max 400"},
        {"ilford-hp5", "Ilford HP5 Plus"},
        {"ilford-fp4", "Ilford FP4 Plus"},
        {"ilford-delta-3200", "Ilford Delta 3200"},
        {"kentmere-400", "Kentmere 400"},
        {"kodak-ektachrome-e100", "Kodak Ektachrome E100"},
        {"kodak-kodachrome-64", "Kodak Kodachrome 64"},
        {"fuji-provia-100f", "Fujifilm Provia 100F"},
        {"fuji-velvia-50", "Fujifilm Velvia 50"},
        {"fuji-velvia-100", "Fujifilm Velvia 100"},
        {"unknown", "未标注"},
    };
    return stocks;
}

// The reference stays valid because the catalogue is a static that is never changed.
const FilmStock& FilmStock::unknown() { return catalog().back(); }

bool FilmStock::isCompatible(std::string_view id, FilmType filmType) {
    // "custom" is accepted although the catalogue has no such entry, so a compatible id need not
    // be found there.
    if (id == kUnknown || id == kCustom) return true;
    return stockClass(id) == filmType;
}

std::vector<FilmStock> FilmStock::stocks(FilmType filmType) {
    std::vector<FilmStock> kept;
    // Walking the catalogue in order keeps its order and leaves "unknown" at the end.
    for (const FilmStock& stock : catalog())
        if (stock.id == kUnknown || stockClass(stock.id) == filmType) kept.push_back(stock);
    return kept;
}

} // namespace morv
