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

    // The lines read from the image shown in the given orientation, one best reading per line, in reading
    // order. Failures of the engine give no lines.
    virtual std::vector<std::string> recognizeTextLines(const GreyImage8& image, ImageOrientation orientation) = 0;

    // The calling thread's recogniser, created on its first use on that thread and kept until it ends
    // (an engine instance must not be shared between threads, and loading its model costs far more than a run).
    static TextRecognizer& forCurrentThread();
};

// `image` turned as `orientation` says: down is a half turn, upMirrored a left-right mirror, downMirrored a
// top-bottom flip. An image whose pixel count does not match its size gives an empty image.
GreyImage8 orientedGreyImage(const GreyImage8& image, ImageOrientation orientation);

} // namespace morv
