#include "platform/TextRecognizer.hpp"

#include <QDebug>

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <memory>

namespace morv {

GreyImage8 orientedGreyImage(const GreyImage8& image, ImageOrientation orientation) {
    if (image.width < 1 || image.height < 1 ||
        image.pixels.size() != std::size_t(image.width) * std::size_t(image.height))
        return {};
    GreyImage8 out = image;
    const std::size_t w = std::size_t(image.width);
    auto& px = out.pixels;
    switch (orientation) {
    case ImageOrientation::up: break;
    case ImageOrientation::down: std::reverse(px.begin(), px.end()); break;
    case ImageOrientation::upMirrored:
        for (std::size_t r = 0; r < std::size_t(image.height); ++r)
            std::reverse(px.begin() + std::ptrdiff_t(r * w), px.begin() + std::ptrdiff_t((r + 1) * w));
        break;
    case ImageOrientation::downMirrored:
        for (std::size_t r = 0; r < std::size_t(image.height); ++r)
            std::copy_n(image.pixels.begin() + std::ptrdiff_t((std::size_t(image.height) - 1 - r) * w), w,
                        px.begin() + std::ptrdiff_t(r * w));
        break;
    }
    return out;
}

namespace {

class TesseractTextRecognizer final : public TextRecognizer {
public:
    TesseractTextRecognizer() {
        // Recognition runs on several background threads at once; the engine's own OpenMP teams would put
        // four spinning threads behind each of them and make every run several times slower on a busy
        // machine. Each run stays on its caller's thread.
        omp_set_max_active_levels(0);
        // Dictionaries can only be switched off while the model loads.
        std::vector<std::string> names{"load_system_dawg", "load_freq_dawg"};
        std::vector<std::string> values{"0", "0"};
        ready_ = api_.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) == 0;
        if (!ready_) {
            qWarning("Text recognition unavailable: the English Tesseract model could not be loaded");
            return;
        }
        api_.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
        api_.SetVariable("debug_file", "/dev/null");
    }
    ~TesseractTextRecognizer() override { api_.End(); }

    std::vector<std::string> recognizeTextLines(const GreyImage8& image, ImageOrientation orientation) override {
        if (!ready_) return {};
        const GreyImage8 oriented = orientedGreyImage(image, orientation);
        if (oriented.pixels.empty()) return {};
        api_.SetImage(oriented.pixels.data(), oriented.width, oriented.height, 1, oriented.width);
        api_.SetSourceResolution(300);
        std::vector<std::string> lines;
        if (api_.Recognize(nullptr) == 0) {
            std::unique_ptr<tesseract::ResultIterator> it(api_.GetIterator());
            if (it) {
                do {
                    std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                    if (!text) continue;
                    std::string line(text.get());
                    const auto end = line.find_last_not_of(" \t\r\n");
                    const auto begin = line.find_first_not_of(" \t\r\n");
                    if (end == std::string::npos) continue;
                    lines.push_back(line.substr(begin, end + 1 - begin));
                } while (it->Next(tesseract::RIL_TEXTLINE));
            }
        }
        api_.Clear();
        return lines;
    }

private:
    tesseract::TessBaseAPI api_;
    bool ready_ = false;
};

} // namespace

TextRecognizer& TextRecognizer::forCurrentThread() {
    thread_local TesseractTextRecognizer recognizer;
    return recognizer;
}

} // namespace morv
