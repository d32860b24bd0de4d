#pragma once
// The source side of the frame pipeline: a frame's file into its decoded source image, its probe (size and
// depth from the header) and its fingerprint. Negatives that are camera RAW or DNG are decoded for inversion
// (through the RAW decoder hook, else the RAW filter with camera colour and gamut compression), leaving the
// camera's positive matrix in the cache; slides and every other file go through the image decoder first.
#include "negative/FrameError.hpp"
#include "negative/PositiveMatrixCache.hpp"
#include "negative/RawCameraMatrix.hpp"
#include "negative/RawCompanions.hpp"
#include "negative/RawDecoderHookSlots.hpp"
#include "negative/RawGamutCompression.hpp"
#include "platform/Image.hpp"
#include "imageio/ImageSource.hpp"
#include "negative/FilmType.hpp"

#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <vector>

namespace morv::NegativeFramePipeline {

// Largest frame, in pixels, that the pipeline processes.
inline constexpr std::int64_t kMaxPixels = 200'000'000;
// Longer side of every preview-sized source: the analysis, the darkroom's preview, its tools and comparisons.
inline constexpr double kPreviewMaxPixel = 1400;

QString lastPathComponent(const QUrl& url);

// The frame's source image: 8- or 16-bit RGBA, upright, at most `maxPixel` on its longer side (absent: full
// size; +∞ too). Throws FrameError, or std::invalid_argument for a NaN, zero or negative `maxPixel`.
Image loadSource(const QUrl& url, std::optional<double> maxPixel, FilmType filmType);

// The long-edge limit handed to the image decoder: `maxPixel` rounded half away from zero; nothing for no
// limit or a limit beyond any image. Throws std::invalid_argument for NaN, zero or negative values.
std::optional<int> decoderLongEdge(std::optional<double> maxPixel);

struct Probe {
    std::int64_t width = 0;   // as stored, before orientation
    std::int64_t height = 0;
    int bitDepth = 8;
    bool operator==(const Probe&) const = default;
};

// Size and depth from the file's header; throws FrameError unreadable or tooLarge.
Probe probe(const QUrl& url);

// SHA-256 of the file's bytes, 64 lowercase hexadecimal digits, streamed in 1 MiB pieces. Throws FrameError
// unreadable when the file can't be opened, std::system_error when reading fails part way.
QString sourceSHA256(const QUrl& url);

// The `dustFailed` text for `count` in the current interface language.
QString dustFailureMessage(std::int64_t count);

// --- The steps of the RAW routes, open for the tests. ---

// An image source of the file; throws FrameError unreadable (file name).
ImageSource makeImageSource(const QUrl& url);
// The file's EXIF orientation (1…8), nothing when it has none; throws what makeImageSource throws.
std::optional<int> exifOrientation(const QUrl& url);
// sRGB → camera matrix of the file's camera (by make and model, else the generic matrix).
RawCameraMatrix::Rows cameraMatrix(const QUrl& url);
// Scale factor of the RAW filter for a native size and a long-edge limit; never above 1.
float rawScaleFactor(cv::Size nativeSize, std::optional<double> maxPixel);
// Whether the installed RAW filter opens and renders the file.
bool rawFilterCanDecode(const QUrl& url);
// Linear camera-RGB samples of the file for the gamut statistics, at most `targetLongEdge` on the long side.
std::vector<RawGamutCompression::Sample> gamutSamples(const QUrl& url, double targetLongEdge);

} // namespace morv::NegativeFramePipeline
