#pragma once
// Reading the film's edge print: the rebate strips of one frame go through text recognition, the lines are
// cleaned and matched against the edge-print table to name a stock of the catalogue.
#include "negative/EdgePrintStrip.hpp"
#include "platform/RawValue.hpp"
#include "platform/TextRecognizer.hpp"
#include "roll/FilmStock.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morv {

struct EdgePrintRow {
    enum class Verified { photo, sources };

    std::string edgeText;  // as printed; only its key matters
    std::string stockID;
    Verified verified = Verified::photo;
    bool suggestOnly = false;

    bool operator==(const EdgePrintRow&) const = default;
};

constexpr std::string_view rawValue(EdgePrintRow::Verified v) {
    return v == EdgePrintRow::Verified::photo ? "photo" : "sources";
}

template <>
struct EnumCases<EdgePrintRow::Verified> {
    static constexpr std::array values{EdgePrintRow::Verified::photo, EdgePrintRow::Verified::sources};
};

// The shipped edge-print table. It holds no rows yet; matching works on whatever rows it is given.
const std::vector<EdgePrintRow>& edgePrintRows();

struct EdgePrintMatch {
    enum class Case { autoFill, suggest };

    Case kind = Case::suggest;
    FilmStock stock;

    bool operator==(const EdgePrintMatch&) const = default;
};

struct EdgePrintResult {
    std::string ocrText;  // one cleaned line
    std::optional<EdgePrintMatch> match;

    bool operator==(const EdgePrintResult&) const = default;
};

struct EdgePrintHit {
    EdgePrintRow row;
    std::string line;
    int keyLength = 0;
};

struct EdgePrintPiece {
    std::vector<std::uint8_t> pixels;  // row-major, width × height
    int width = 0;
    int height = 0;
};

// Columns [start, end) of a strip.
struct ColumnRange {
    int start = 0;
    int end = 0;

    bool operator==(const ColumnRange&) const = default;
};

// Up, down, up-mirrored, down-mirrored.
const std::array<ImageOrientation, 4>& edgePrintOrientations();

// The whole reading of one frame: strips in, a result when any line survives cleaning. Blocks while the
// recogniser runs; call it off the main thread.
std::optional<EdgePrintResult> recognizeEdgePrint(const std::vector<EdgePrintStrip>& strips,
                                                  const std::vector<EdgePrintRow>& rows);
std::optional<EdgePrintResult> recognizeEdgePrint(const std::vector<EdgePrintStrip>& strips,
                                                  const std::vector<EdgePrintRow>& rows, TextRecognizer& recognizer);

std::optional<EdgePrintResult> matchEdgePrintText(const std::vector<std::string>& lines,
                                                  const std::vector<EdgePrintRow>& rows,
                                                  const std::vector<FilmStock>& catalogue);

// --- Text functions of matching ---

// Upper-cased; only A–Z, 0–9, "-" and single spaces; at most 64 characters; no space at either end.
std::string normalizeEdgePrintLine(std::string_view line);
// Maximal runs of ASCII letters and digits of the upper-cased text.
std::vector<std::string> edgePrintTokens(std::string_view text);
// O read where the film prints 0: turned into 0 inside numbers, kept inside words.
std::string repairEdgePrintDigits(std::string_view token);
// The repaired tokens joined without separator.
std::string edgePrintKey(std::string_view text);
std::unordered_map<std::string, std::vector<EdgePrintRow>> edgePrintIndex(const std::vector<EdgePrintRow>& rows);

// --- Image functions of recognition ---

// 16-bit grey stretched from its 2 % and 98 % values to 0…255; nothing when empty or too flat to hold print.
std::optional<std::vector<std::uint8_t>> stretchEdgePrintStrip(const std::vector<std::uint16_t>& values);
// Windows of at most 10 : 1 overlapping by 30 %, the last one ending at the strip's end.
std::vector<ColumnRange> edgePrintWindows(int width, int height);
// Rows between stacked pieces: 4 below 8 rows of the tallest piece, else half its height.
int edgePrintStackGap(const std::vector<EdgePrintPiece>& pieces);
// The pieces one below the other, each padded and separated with its own median grey.
GreyImage8 stackEdgePrintPieces(const std::vector<EdgePrintPiece>& pieces, int gap);
std::vector<std::uint8_t> invertGrey(const std::vector<std::uint8_t>& values);

} // namespace morv
