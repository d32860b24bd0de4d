/*
 * Reads the print along a film's edge and names the film stock it stands for. Strips of 16-bit
 * pixels are stretched to 8 bits, cut into overlapping windows and stacked into one image, which a
 * text recogniser reads in several orientations and, if it finds no text, once more inverted. The
 * lines read are cleaned, split into tokens and joined into keys that are looked up among the
 * known rows, where the longest key found decides. Row texts and recognised lines get their keys
 * by the same token and digit rules, so a change to those rules has to reach both sides.
 */
#include "roll/EdgePrint.hpp"

#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace morv {

namespace {

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Full Unicode upper-casing (ß becomes SS).
QString upperCased(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size())).toUpper();
}

} // namespace

const std::vector<EdgePrintRow>& edgePrintRows() {
    static const std::vector<EdgePrintRow> rows;
    return rows;
}

// The order counts: recognition stops at the first orientation whose lines give a match.
const std::array<ImageOrientation, 4>& edgePrintOrientations() {
    static constexpr std::array orientations{ImageOrientation::up, ImageOrientation::down,
                                             ImageOrientation::upMirrored, ImageOrientation::downMirrored};
    return orientations;
}

// Keeps ASCII letters, digits and hyphens in upper case and turns each run of anything else into
// one space, with none at either end. " ab--12 / c " becomes "AB--12 C".
std::string normalizeEdgePrintLine(std::string_view line) {
    const QString upper = upperCased(line);
    std::string out;
    bool previousAppended = false;
    // Walking by grapheme keeps a letter and its combining accent together, so the pair counts as
    // a separator instead of leaving a bare letter behind.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, upper);
    qsizetype start = 0;
    for (qsizetype end = graphemes.toNextBoundary(); end != -1; start = end, end = graphemes.toNextBoundary()) {
        const QStringView g = QStringView(upper).mid(start, end - start);
        const bool ascii = (g.size() == 1 && g[0].unicode() < 128) || g == u"\r\n";
        const char c = g.size() == 1 ? char(g[0].unicode()) : '\0';
        // The ASCII test must stay, since the cast to char drops the high byte: Ł (U+0141) would
        // otherwise pass as 'A' (0x41).
        if (ascii && (isAsciiLetter(c) || isAsciiDigit(c) || c == '-')) {
            out.push_back(c);
            previousAppended = true;
        } else {
            if (previousAppended) out.push_back(' ');
            previousAppended = false;
        }
    }
    // Everything kept is ASCII, so the cut can't split a character. It comes before the trimming
    // because it may itself leave a space at the end.
    if (out.size() > 64) out.resize(64);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Hyphens separate tokens too, and so do the UTF-8 bytes of non-ASCII characters, none of which
// fall in the letter or digit ranges.
std::vector<std::string> edgePrintTokens(std::string_view text) {
    const std::string upper = upperCased(text).toStdString();
    std::vector<std::string> tokens;
    std::string run;
    for (char c : upper) {
        if (isAsciiLetter(c) || isAsciiDigit(c)) {
            run.push_back(c);
        } else if (!run.empty()) {
            tokens.push_back(std::move(run));
            run.clear();
        }
    }
    if (!run.empty()) tokens.push_back(std::move(run));
    return tokens;
}

// Corrects a letter O read in place of a zero, taking each run of O's and digits as a unit. O's
// that open a run right after a letter are kept as part of the word; in the rest, O becomes 0 if
// there is a digit among them. "4OO" gives "400", "PRO4OO" gives "PRO400", and "OO" stays as it
// is. Only the capital O is handled, so the token must be upper-cased already.
std::string repairEdgePrintDigits(std::string_view token) {
    std::string out, run;
    bool runAfterLetter = false, previousLetter = false;
    const auto flush = [&] {
        std::size_t i = 0;
        if (runAfterLetter)
            while (i < run.size() && run[i] == 'O') out.push_back(run[i++]);
        std::string rest = run.substr(i);
        if (std::any_of(rest.begin(), rest.end(), isAsciiDigit)) std::replace(rest.begin(), rest.end(), 'O', '0');
        out += rest;
        run.clear();
    };
    for (char c : token) {
        if (c == 'O' || isAsciiDigit(c)) {
            // Decided once, at the start of the run: what matters is the character before the
            // whole run, not the one before each O.
            if (run.empty()) runAfterLetter = previousLetter;
            run.push_back(c);
            previousLetter = false;
        } else {
            flush();
            out.push_back(c);
            previousLetter = isAsciiLetter(c);
        }
    }
    flush();
    return out;
}

// Joining without separators makes spacing and hyphens irrelevant: "AB 100", "AB-100" and "AB1OO"
// all give "AB100". The repair works on single tokens before they are joined, and
// matchEdgePrintText has to keep that order to reach the same keys.
std::string edgePrintKey(std::string_view text) {
    std::string key;
    for (const std::string& token : edgePrintTokens(text)) key += repairEdgePrintDigits(token);
    return key;
}

// Rows that share a key are all kept, so the matcher can see when they name different stocks.
std::unordered_map<std::string, std::vector<EdgePrintRow>> edgePrintIndex(const std::vector<EdgePrintRow>& rows) {
    std::unordered_map<std::string, std::vector<EdgePrintRow>> index;
    for (const EdgePrintRow& row : rows) index[edgePrintKey(row.edgeText)].push_back(row);
    return index;
}

// Gives nothing when no line holds a letter or digit. Otherwise a result with a line to show comes
// back, and it carries a match only if the longest keys found agree on one stock that the
// catalogue has.
std::optional<EdgePrintResult> matchEdgePrintText(const std::vector<std::string>& lines,
                                                  const std::vector<EdgePrintRow>& rows,
                                                  const std::vector<FilmStock>& catalogue) {
    std::vector<std::string> kept;
    for (const std::string& line : lines) {
        std::string cleaned = normalizeEdgePrintLine(line);
        // A line such as "--" survives the cleaning but has no token, so it is dropped here.
        if (!edgePrintTokens(cleaned).empty()) kept.push_back(std::move(cleaned));
    }
    if (kept.empty()) return std::nullopt;

    const auto index = edgePrintIndex(rows);
    std::vector<EdgePrintHit> hits;
    for (const std::string& line : kept) {
        std::vector<std::string> tokens = edgePrintTokens(line);
        for (std::string& t : tokens) t = repairEdgePrintDigits(t);
        for (std::size_t s = 0; s < tokens.size(); ++s) {
            // Trying every start finds a print surrounded by misread text. Tokens A, 100, B give
            // the keys A, A100, A100B, 100, 100B and B.
            std::string key;
            // Keys of one to four consecutive tokens.
            for (std::size_t j = s; j < tokens.size() && j <= s + 3; ++j) {
                key += tokens[j];
                if (index.empty()) continue;
                const auto found = index.find(key);
                if (found == index.end()) continue;
                for (const EdgePrintRow& row : found->second) hits.push_back({row, line, int(key.size())});
            }
        }
    }

    if (hits.empty()) {
        const std::string* longest = &kept.front();
        // The strict comparison keeps the earliest of equally long lines.
        for (const std::string& line : kept)
            if (line.size() > longest->size()) longest = &line;
        return EdgePrintResult{*longest, std::nullopt};
    }

    // A longer key is the more specific one: if both "AB" and "AB100" are found, only the hits of
    // length 5 count, and a short row contained in a longer print can't cause a disagreement.
    int longestKey = 0;
    for (const EdgePrintHit& hit : hits) longestKey = std::max(longestKey, hit.keyLength);
    std::vector<const EdgePrintHit*> top;
    for (const EdgePrintHit& hit : hits)
        if (hit.keyLength == longestKey) top.push_back(&hit);

    EdgePrintResult result{top.front()->line, std::nullopt};
    const std::string& stockID = top.front()->row.stockID;
    // Different stocks under equally long keys leave no ground for a choice, so the line is
    // returned without a match.
    const bool agree = std::all_of(top.begin(), top.end(), [&](const EdgePrintHit* h) { return h->row.stockID == stockID; });
    const auto entry = std::find_if(catalogue.begin(), catalogue.end(), [&](const FilmStock& s) { return s.id == stockID; });
    if (agree && entry != catalogue.end()) {
        // One weaker row among the top hits is enough to lower the whole match to a suggestion.
        const bool onlySuggest = std::any_of(top.begin(), top.end(), [](const EdgePrintHit* h) {
            return h->row.verified == EdgePrintRow::Verified::sources || h->row.suggestOnly;
        });
        result.match = EdgePrintMatch{onlySuggest ? EdgePrintMatch::Case::suggest : EdgePrintMatch::Case::autoFill, *entry};
    }
    return result;
}

// Maps the value at the 2% rank to 0 and the one at 98% to 255, clamping what lies beyond, so a
// few extreme pixels don't set the scale. Gives nothing for an empty strip or one with too little
// contrast.
std::optional<std::vector<std::uint8_t>> stretchEdgePrintStrip(const std::vector<std::uint16_t>& values) {
    if (values.empty()) return std::nullopt;
    // Order statistics through a histogram: the same values as sorting, in linear time.
    std::vector<std::uint32_t> histogram(65536, 0);
    for (std::uint16_t v : values) ++histogram[v];
    const std::size_t n = values.size();
    // Ranks count from zero in sorted order: for 5, 5, 9, rank 1 gives 5 and rank 2 gives 9.
    const auto valueAt = [&](std::size_t rank) {
        std::size_t seen = 0;
        for (std::size_t v = 0; v < histogram.size(); ++v) {
            seen += histogram[v];
            if (seen > rank) return double(v);
        }
        return 65535.0;
    };
    const double lo = valueAt(std::size_t(double(n - 1) * 0.02));
    const double hi = valueAt(std::size_t(double(n - 1) * 0.98));
    // This also keeps the division below away from zero. With lo 1000 and hi 2600 the span just
    // passes, and 1800 becomes 127.5, rounded to 128.
    if (hi - lo < 1600) return std::nullopt;
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = std::uint8_t(std::clamp(std::round((values[i] - lo) / (hi - lo) * 255.0), 0.0, 255.0));
    return out;
}

// Windows are ten times as long as the strip is high and start 70% of a length apart, so print cut
// by one window's end can appear whole in the next. The last is pulled back to end at the strip's
// edge: 2000 by 100 gives 0 to 1000, 700 to 1700 and 1000 to 2000.
std::vector<ColumnRange> edgePrintWindows(int width, int height) {
    if (width <= 0 || height <= 0) return {};
    const long long length = 10LL * height;
    if (width <= length) return {{0, width}};
    const long long step = std::max(1LL, (long long)std::floor(0.7 * double(length)));
    std::vector<ColumnRange> windows;
    for (long long start = 0;; start += step) {
        const long long begin = std::min(start, width - length);
        windows.push_back({int(begin), int(begin + length)});
        if (begin + length >= width) break;
    }
    return windows;
}

int edgePrintStackGap(const std::vector<EdgePrintPiece>& pieces) {
    int tallest = 0;
    for (const EdgePrintPiece& p : pieces) tallest = std::max(tallest, p.height);
    return tallest < 8 ? 4 : tallest / 2;
}

// Each piece must hold exactly width × height pixels. Narrower ones are filled out on the right to
// the widest: 100×20 over 60×20 with a gap of 10 gives an image of 100×50.
GreyImage8 stackEdgePrintPieces(const std::vector<EdgePrintPiece>& pieces, int gap) {
    GreyImage8 image;
    for (const EdgePrintPiece& p : pieces) image.width = std::max(image.width, p.width);
    if (image.width < 1) return {};
    const std::size_t W = std::size_t(image.width);
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const EdgePrintPiece& piece = pieces[k];
        // A copy, because finding the median reorders the values. The median serves as the piece's
        // background, so the filling adds no strong edge that could be read as a stroke.
        std::vector<std::uint8_t> sorted = piece.pixels;
        const auto mid = sorted.begin() + std::ptrdiff_t(sorted.size() / 2);
        std::nth_element(sorted.begin(), mid, sorted.end());
        const std::uint8_t median = sorted.empty() ? 0 : *mid;
        for (int r = 0; r < piece.height; ++r) {
            const auto row = piece.pixels.begin() + std::ptrdiff_t(std::size_t(r) * std::size_t(piece.width));
            image.pixels.insert(image.pixels.end(), row, row + piece.width);
            image.pixels.insert(image.pixels.end(), W - std::size_t(piece.width), median);
        }
        // The gap takes the median of the piece above it; none follows the last piece, and a
        // negative gap counts as zero.
        if (k + 1 < pieces.size()) image.pixels.insert(image.pixels.end(), std::size_t(std::max(gap, 0)) * W, median);
    }
    image.height = int(image.pixels.size() / W);
    return image;
}

std::vector<std::uint8_t> invertGrey(const std::vector<std::uint8_t>& values) {
    std::vector<std::uint8_t> out(values.size());
    std::transform(values.begin(), values.end(), out.begin(), [](std::uint8_t v) { return std::uint8_t(255 - v); });
    return out;
}

namespace {

std::vector<EdgePrintPiece> edgePrintPieces(const std::vector<EdgePrintStrip>& strips) {
    std::vector<EdgePrintPiece> pieces;
    for (const EdgePrintStrip& strip : strips) {
        // A strip whose pixels do not fill its size is not a strip.
        if (strip.width < 1 || strip.height < 1 ||
            strip.pixels.size() != std::size_t(strip.width) * std::size_t(strip.height))
            continue;
        // Stretched before it is cut, so all windows of a strip share one scale and a blank
        // stretch isn't blown up into noise by itself.
        const auto stretched = stretchEdgePrintStrip(strip.pixels);
        if (!stretched) continue;
        for (const ColumnRange& window : edgePrintWindows(strip.width, strip.height)) {
            EdgePrintPiece piece;
            piece.width = window.end - window.start;
            piece.height = strip.height;
            piece.pixels.reserve(std::size_t(piece.width) * std::size_t(piece.height));
            for (int r = 0; r < strip.height; ++r) {
                const auto row = stretched->begin() + std::ptrdiff_t(std::size_t(r) * std::size_t(strip.width));
                piece.pixels.insert(piece.pixels.end(), row + window.start, row + window.end);
            }
            pieces.push_back(std::move(piece));
        }
    }
    return pieces;
}

} // namespace

std::optional<EdgePrintResult> recognizeEdgePrint(const std::vector<EdgePrintStrip>& strips,
                                                  const std::vector<EdgePrintRow>& rows) {
    return recognizeEdgePrint(strips, rows, TextRecognizer::forCurrentThread());
}

std::optional<EdgePrintResult> recognizeEdgePrint(const std::vector<EdgePrintStrip>& strips,
                                                  const std::vector<EdgePrintRow>& rows, TextRecognizer& recognizer) {
    const std::vector<EdgePrintPiece> pieces = edgePrintPieces(strips);
    if (pieces.empty()) return std::nullopt;
    GreyImage8 image = stackEdgePrintPieces(pieces, edgePrintStackGap(pieces));
    const auto& catalogue = FilmStock::catalog();

    std::vector<std::string> allLines;
    for (int pass = 0; pass < 2; ++pass) {
        // Light print on dark film reads as dark print on light once inverted.
        if (pass == 1) {
            // One line read in the first pass, even without a match, rules out the inverted one.
            if (!allLines.empty()) break;
            image.pixels = invertGrey(image.pixels);
        }
        if (image.width < 1 || image.height < 1 ||
            image.pixels.size() != std::size_t(image.width) * std::size_t(image.height))
            return std::nullopt;
        for (ImageOrientation orientation : edgePrintOrientations()) {
            const std::vector<std::string> lines = recognizer.recognizeTextLines(image, orientation);
            allLines.insert(allLines.end(), lines.begin(), lines.end());
            // Each orientation is judged by its own lines, so misread text from another can't
            // spoil a match.
            if (auto result = matchEdgePrintText(lines, rows, catalogue); result && result->match) return result;
        }
    }
    // No orientation matched alone, and the joined lines can't either, since their longest keys
    // come from orientations that already failed on them. This picks the line to show, or gives
    // nothing when no usable text was read.
    return matchEdgePrintText(allLines, rows, catalogue);
}

} // namespace morv
