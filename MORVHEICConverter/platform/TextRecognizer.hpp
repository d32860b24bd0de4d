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

    // The calling thread's recogniser. Each reading borrows an engine of the process's TextRecognition for
    // its length (one thread at a time per engine; loading a model costs far more than a run, so engines are
    // kept for the next reading). While no TextRecognition is open it reads nothing.
    static TextRecognizer& forCurrentThread();
};

// The owner of every recognition engine of the process. Made by the program's entry before anything reads
// text, and ended before it returns: the end of the last one stops the readings running (at their next
// word), waits for them, and ends every engine while the libraries' own statics still stand.
class TextRecognition {
public:
    TextRecognition();
    ~TextRecognition();
    TextRecognition(const TextRecognition&) = delete;
    TextRecognition& operator=(const TextRecognition&) = delete;

    // Engines loaded and not ended; readings running now.
    static int engineCount();
    static int readingCount();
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
