#include "platform/TextRecognizer.hpp"

#include <QDebug>

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <tesseract/ocrclass.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>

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

constexpr std::size_t maxReadingsPerLine = 3;
constexpr const char* whitespace = " \t\r\n";

std::string trimmed(std::string_view text) {
    const auto begin = text.find_first_not_of(whitespace);
    if (begin == std::string_view::npos) return {};
    return std::string(text.substr(begin, text.find_last_not_of(whitespace) + 1 - begin));
}

bool isBlank(std::string_view text) { return text.find_first_not_of(whitespace) == std::string_view::npos; }

// The places of the line the iterator stands at, word by word with a gap between words; leaves the iterator
// at the line's last word. A word whose symbol choices do not spell its text stays one place, read as is.
std::vector<SymbolChoices> linePlaces(tesseract::ResultIterator& it) {
    std::vector<SymbolChoices> places;
    do {
        std::unique_ptr<char[]> word(it.GetUTF8Text(tesseract::RIL_WORD));
        if (!word || isBlank(word.get())) continue;
        if (!places.empty()) places.push_back({{" ", 0}});
        std::vector<SymbolChoices> symbols;
        std::string spelled;
        if (const auto* choices = it.GetBestLSTMSymbolChoices()) {
            for (const auto& symbol : *choices) {
                // The gap before the word comes as a symbol read as a space.
                if (symbol.empty() || !symbol.front().first || isBlank(symbol.front().first)) continue;
                SymbolChoices& place = symbols.emplace_back();
                for (const auto& [text, rating] : symbol)
                    if (text) place.push_back({text, rating});
                spelled += place.front().text;
            }
        }
        if (spelled == word.get())
            places.insert(places.end(), std::make_move_iterator(symbols.begin()), std::make_move_iterator(symbols.end()));
        else
            places.push_back({{word.get(), 0}});
    } while (!it.IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_WORD) && it.Next(tesseract::RIL_WORD));
    return places;
}

class TesseractTextRecognizer final {
public:
    TesseractTextRecognizer() {
        // Dictionaries can only be switched off while the model loads.
        std::vector<std::string> names{"load_system_dawg", "load_freq_dawg"};
        std::vector<std::string> values{"0", "0"};
        ready_ = api_.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) == 0;
        if (!ready_) {
            qWarning("Text recognition unavailable: the English Tesseract model could not be loaded");
            return;
        }
        api_.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
        // Keep each symbol's other readings from the recognition itself (mode 2: per character), best plus
        // two more: enough for a line's best three readings, at two more beam searches per line.
        api_.SetVariable("lstm_choice_mode", "2");
        api_.SetVariable("lstm_choice_iterations", "2");
        api_.SetVariable("debug_file", "/dev/null");
    }
    ~TesseractTextRecognizer() { api_.End(); }

    // `stop` is read at every word: a reading stopped halfway gives no lines.
    std::vector<std::string> recognize(const GreyImage8& image, ImageOrientation orientation, const std::atomic<bool>& stop) {
        if (!ready_) return {};
        // Recognition runs on several background threads at once; the engine's own OpenMP teams would put
        // four spinning threads behind each of them and make every run several times slower on a busy
        // machine. Each run stays on its caller's thread. The setting belongs to the calling thread, and an
        // engine made on one thread may be lent to another, so it is made here, for the thread that reads.
        omp_set_max_active_levels(0);
        const GreyImage8 oriented = orientedGreyImage(image, orientation);
        if (oriented.pixels.empty()) return {};
        api_.SetImage(oriented.pixels.data(), oriented.width, oriented.height, 1, oriented.width);
        api_.SetSourceResolution(300);
        std::vector<std::string> lines;
        tesseract::ETEXT_DESC monitor;
        monitor.cancel = [](void* flag, int) { return static_cast<const std::atomic<bool>*>(flag)->load(); };
        monitor.cancel_this = const_cast<std::atomic<bool>*>(&stop);
        if (api_.Recognize(&monitor) == 0 && !stop.load()) {
            std::unique_ptr<tesseract::ResultIterator> it(api_.GetIterator());
            if (it) {
                do {
                    std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                    if (!text) continue;
                    const std::string plain = trimmed(text.get());
                    if (plain.empty()) continue;
                    std::vector<std::string> readings = lineReadings(linePlaces(*it));
                    // Alternatives only where they are built on the engine's own reading of the line.
                    if (readings.empty() || readings.front() != plain) readings = {plain};
                    lines.insert(lines.end(), std::make_move_iterator(readings.begin()),
                                 std::make_move_iterator(readings.end()));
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

// The engines of the open TextRecognition, idle or lent to a reading. Never destroyed: it holds no engine
// once the owner has ended, and readings that come later find it closed.
struct EnginePool {
    std::mutex mutex;
    std::condition_variable returned;
    bool open = false;
    int owners = 0;
    int engines = 0;  // loaded and not yet ended
    int lent = 0;     // readings running
    std::atomic<bool> stopping{false};
    std::vector<std::unique_ptr<TesseractTextRecognizer>> idle;
};

EnginePool& pool() {
    static EnginePool* shared = new EnginePool;
    return *shared;
}

class PooledTextRecognizer final : public TextRecognizer {
public:
    std::vector<std::string> recognizeTextLines(const GreyImage8& image, ImageOrientation orientation) override {
        EnginePool& p = pool();
        std::unique_ptr<TesseractTextRecognizer> engine;
        {
            std::lock_guard lock(p.mutex);
            if (!p.open) return {};
            ++p.lent;
            if (!p.idle.empty()) {
                engine = std::move(p.idle.back());
                p.idle.pop_back();
            }
        }
        std::vector<std::string> lines;
        try {
            if (!engine) {
                engine = std::make_unique<TesseractTextRecognizer>();
                std::lock_guard lock(p.mutex);
                ++p.engines;
            }
            lines = engine->recognize(image, orientation, p.stopping);
        } catch (...) {
            giveBack(std::move(engine));
            throw;
        }
        giveBack(std::move(engine));
        return lines;
    }

private:
    // Kept for the next reading while the owner is open, else ended here, before the owner's wait is over.
    static void giveBack(std::unique_ptr<TesseractTextRecognizer> engine) {
        EnginePool& p = pool();
        std::unique_lock lock(p.mutex);
        if (engine && p.open) {
            p.idle.push_back(std::move(engine));
        } else if (engine) {
            lock.unlock();
            engine.reset();
            lock.lock();
            --p.engines;
        }
        --p.lent;
        p.returned.notify_all();
    }
};

} // namespace

TextRecognition::TextRecognition() {
    // Leptonica writes its errors on standard error itself: Tesseract's layout analysis trips over some images
    // (a grainy rebate) and goes on. Nothing of it is the user's to read, and a reading that fails reads nothing.
    static std::once_flag quiet;
    std::call_once(quiet, [] { setMsgSeverity(L_SEVERITY_NONE); });
    EnginePool& p = pool();
    std::lock_guard lock(p.mutex);
    ++p.owners;
    p.open = true;
    p.stopping = false;
}

TextRecognition::~TextRecognition() {
    EnginePool& p = pool();
    std::vector<std::unique_ptr<TesseractTextRecognizer>> ending;
    {
        std::unique_lock lock(p.mutex);
        if (--p.owners > 0) return;
        p.open = false;
        p.stopping = true;
        p.returned.wait(lock, [&] { return p.lent == 0; });
        ending.swap(p.idle);
    }
    const int ended = int(ending.size());
    ending.clear();
    std::lock_guard lock(p.mutex);
    p.engines -= ended;
}

int TextRecognition::engineCount() {
    std::lock_guard lock(pool().mutex);
    return pool().engines;
}

int TextRecognition::readingCount() {
    std::lock_guard lock(pool().mutex);
    return pool().lent;
}

std::vector<std::string> lineReadings(const std::vector<SymbolChoices>& places) {
    std::vector<std::string> readings;
    const auto add = [&readings](std::string_view line) {
        std::string reading = trimmed(line);
        if (!reading.empty() && std::find(readings.begin(), readings.end(), reading) == readings.end())
            readings.push_back(std::move(reading));
    };
    std::string best;
    std::vector<std::size_t> starts;
    starts.reserve(places.size());
    for (const SymbolChoices& place : places) {
        starts.push_back(best.size());
        if (!place.empty()) best += place.front().text;
    }
    add(best);
    if (readings.empty()) return readings;

    struct Change {
        float rise;
        std::size_t place, choice;
    };
    std::vector<Change> changes;
    for (std::size_t p = 0; p < places.size(); ++p)
        for (std::size_t c = 1; c < places[p].size(); ++c) {
            const SymbolReading& other = places[p][c];
            if (isBlank(other.text) || other.text == places[p].front().text) continue;
            const float rise = other.rating - places[p].front().rating;
            // The engine's own reading stays first even where another of the place's rates better; a rating
            // that is no number ranks last.
            changes.push_back({std::isnan(rise) ? std::numeric_limits<float>::infinity() : std::max(rise, 0.0f), p, c});
        }
    std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.rise < b.rise; });
    for (const Change& change : changes) {
        if (readings.size() == maxReadingsPerLine) break;
        std::string line = best;
        line.replace(starts[change.place], places[change.place].front().text.size(),
                     places[change.place][change.choice].text);
        add(line);
    }
    return readings;
}

TextRecognizer& TextRecognizer::forCurrentThread() {
    // Holds no engine of its own (each reading borrows one), so nothing of Tesseract's ends with the thread.
    thread_local PooledTextRecognizer recognizer;
    return recognizer;
}

} // namespace morv
