#pragma once
// Text recognition of small grey rasters (the film's edge print). English only, no dictionary correction:
// edge print is codes and stock names, which a word list would "correct" into other words.
#include <cstdint>
#include <string>
#include <vector>

namespace morv {

// An 8-bit grey raster, row-major without padding, top row first.
struct GreyImage8 {
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;

    bool operator==(const GreyImage8&) const = default;
};

// How the raster is to be turned before reading, numbered as image-property orientations are.
enum class ImageOrientation { up = 1, upMirrored = 2, down = 3, downMirrored = 4 };

class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;

    // The lines read from the image shown in the given orientation, in reading order: for each line up to
    // three distinct readings, best first (see `lineReadings`). Failures of the engine give no lines.
    virtual std::vector<std::string> recognizeTextLines(const GreyImage8& image, ImageOrientation orientation) = 0;

    // The calling thread's recogniser, created on its first use on that thread and kept until it ends
    // (an engine instance must not be shared between threads, and loading its model costs far more than a run).
    static TextRecognizer& forCurrentThread();
};

// One place of a read line: the engine's readings of it, best first, each with its rating (a cost: lower
// is likelier). The gap between words is a place with the one reading " ".
struct SymbolReading {
    std::string text;
    float rating = 0;
};
using SymbolChoices = std::vector<SymbolReading>;

// Up to three readings of one line, distinct, trimmed and not empty. The first takes every place's best
// reading; the others each change one place to another of its readings, the smallest rise in rating first
// (earlier places first on ties). Ratings add along a line, so changing two places never costs less than
// changing either alone: the cheapest single changes are the line's next best readings. Blank readings of
// a place are passed over; they would split or shorten the text rather than read it another way.
std::vector<std::string> lineReadings(const std::vector<SymbolChoices>& places);

// `image` turned as `orientation` says: down is a half turn, upMirrored a left-right mirror, downMirrored a
// top-bottom flip. An image whose pixel count does not match its size gives an empty image.
GreyImage8 orientedGreyImage(const GreyImage8& image, ImageOrientation orientation);

} // namespace morv
