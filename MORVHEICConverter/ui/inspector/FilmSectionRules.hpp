#pragma once
// The FILM card's rules: the stocks offered per film type, what choosing one stores, when a film-type change
// asks first, the RAW decode note, the edge-print line and the seeding of the custom-name field.
#include "negative/FilmType.hpp"
#include "negative/RawGamutCompression.hpp"
#include "roll/EdgePrintSuggestion.hpp"
#include "roll/FilmStock.hpp"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace morv::FilmSectionRules {

inline constexpr const char* kCustomID = "custom";

struct StockEntry {
    QString id;
    QString title;  // the catalogue's display name, untranslated; "(Custom)" in the interface language
    bool operator==(const StockEntry&) const = default;
};
// The catalogue's stocks for the type (ending with "unknown"), then "(Custom)".
std::vector<StockEntry> stockEntries(FilmType type);

struct StockChoice {
    FilmStock stock;
    FilmStockOrigin origin = FilmStockOrigin::manual;
    bool operator==(const StockChoice&) const = default;
};
// "custom": the custom name as typed (maybe empty); any other id is looked up in the whole catalogue, an
// unknown id giving "unknown". The origin is manual either way.
StockChoice selectStock(const QString& id, const QString& customStock);
// Return in the custom-name field.
StockChoice commitCustomStock(const QString& customStock);

// Choosing a film type: nothing when it is the current one; at once on an empty roll; otherwise only after
// a confirmation, since the whole roll is analysed again and its settings reset with no undo.
enum class TypeChange { none, apply, confirmFirst };
TypeChange filmTypeChange(FilmType current, FilmType chosen, bool rollHasFrames);

// The selected frame's source file, whose measured statistics the note shows; none without a frame or with an
// index out of range.
std::optional<QString> rawStatsPath(std::optional<std::int64_t> sourceIndex, const QStringList& sources);
// "RAW decode: A% … B% …" in the interface language when the compression was active and one fraction is at
// least 0.001; else none.
std::optional<QString> rawDecodeNote(const std::optional<RawGamutCompression::Stats>& stats);

// The edge-print line: the hint's row (with "Use" when adoptable), else "Filled in from the film's edge
// print" for a stock taken from the edge print, else none.
struct EdgeLine {
    QString text;
    bool offersUse = false;
    bool operator==(const EdgeLine&) const = default;
};
std::optional<EdgeLine> edgePrintLine(const std::optional<EdgePrintHint>& hint, FilmStockOrigin origin);

// What the empty custom-name field takes from a stored custom stock (after a restore), so that Return does
// not store an empty name; none when the field holds text or the stock is not custom.
std::optional<QString> seededCustomStock(const QString& customStock, const FilmStock& stock);

} // namespace morv::FilmSectionRules
