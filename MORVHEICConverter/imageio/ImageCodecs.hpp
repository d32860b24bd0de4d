#pragma once
// Internal to the image I/O layer: one decoder and one encoder per file format. Decoders throw
// ImageReadError(cannotReadImage); encoders throw ImageEncodeError. Nothing here writes to the console.
#include "imageio/AreaReducer.hpp"
#include "imageio/DecodedImage.hpp"
#include "imageio/ImageEncoder.hpp"
#include "imageio/ImageSource.hpp"

#include <QByteArray>
#include <QString>

class QIODevice;

#include <cstdint>
#include <memory>
#include <vector>

namespace morv::codec {

// Images with more pixels than this are refused before any pixel memory is taken.
inline constexpr std::int64_t kMaxPixels = 400'000'000;

// What one decode may allocate in all (the full-size 16-bit picture at the pixel limit fits), and the most
// any one scratch buffer sized from header fields may take.
inline constexpr std::uint64_t kDecodeBudget = std::uint64_t(4) << 30;
inline constexpr std::size_t kScratchLimit = std::size_t(256) << 20;

[[noreturn]] void failRead(const std::string& detail);
// ImageReadError(outOfMemory): no memory or thread for the decode.
[[noreturn]] void failOutOfMemory(const std::string& detail);
[[noreturn]] void failEncode(const std::string& detail);
// Throws when a header announces an image this layer won't allocate.
void checkDimensions(std::int64_t width, std::int64_t height);
// Throws when a decode would need more than the budget.
void checkDecodeBudget(std::uint64_t bytes);

QByteArray readWholeFile(const QString& path);
// The bytes of an sRGB colour profile, made once.
const QByteArray& sRGBProfileBytes();

// Where a decoder puts its rows, top to bottom: straight into the full-size image, or, when the caller
// wants less than the full size, through a reducer in bands (the writer's sharp reduction when the options
// name its size, else area averaging), so the full size is never held. The sharp reduction works on a
// thread of its own, one band behind the decoder.
class RowSink {
public:
    RowSink(cv::Size size, int type, const DecodeOptions& options);
    ~RowSink();
    // Memory for the next source row (RGBA of the sink's type). Throws what the reducer threw.
    unsigned char* nextRow();
    cv::Mat finish();

private:
    struct Worker;
    void pushBand(const cv::Mat& band);
    cv::Mat full_;
    std::optional<AreaReducer> reducer_;
    std::optional<SharpReducer> sharp_;
    std::unique_ptr<Worker> worker_;
    cv::Mat band_, spare_;
    int rows_ = 0;
    int pending_ = 0;
};

DecodedImage decodeJpeg(const QByteArray& data, const DecodeOptions& options);
// The JPEG decoder works at 1/2, 1/4 or 1/8 size in the DCT itself (each side rounded up) when the result
// still reaches the wanted long edge: the denominator it takes.
unsigned jpegScaleDenominator(unsigned longEdge, const DecodeOptions& options);
// Decodes the bytes as they arrive in the pipe; a pipe that ends early is a failure like a file cut short.
DecodedImage decodeJpeg(BytePipe& pipe, const DecodeOptions& options);
DecodedImage decodePng(QIODevice& input, const DecodeOptions& options);
// With `arriving`, each read of the file waits for its bytes.
DecodedImage decodeTiff(const QString& path, const DecodeOptions& options, const ArrivingFile* arriving = nullptr);
// Whether a TIFF of this layout is read in rows at its own depth (8- or 16-bit, or float, RGB or grey, samples
// interleaved), reduced while it is read; any other goes whole through libtiff's RGBA reader at 8 bits.
bool tiffReadsRows(std::uint16_t photometric, std::uint16_t samples, std::uint16_t bits, std::uint16_t sampleFormat,
                   std::uint16_t planar);
DecodedImage decodeHeif(const QByteArray& data, const DecodeOptions& options = {});
DecodedImage decodeRaw(const QString& path, const DecodeOptions& options);
// Whether LibRaw recognises the file as a camera RAW.
bool isRawFile(const QString& path);

ImageProperties heifProperties(const QByteArray& data);
// Initialises libheif once, before its first use: every caller of libheif calls it.
void readyLibheif();

// Each encoder returns the encoded bytes (JPEG, PNG) or writes the file itself (TIFF, HEIF).
// `copy`, when given, also receives the JPEG bytes as they are made; closing it is the caller's.
std::vector<unsigned char> encodeJpeg(const DecodedImage& image, double quality, BytePipe* copy = nullptr);
std::vector<unsigned char> encodePng(const DecodedImage& image);
std::vector<unsigned char> encodePng16(const std::uint16_t* samples, int width, int height, int channels);
void encodeTiff(const DecodedImage& image, const QString& path);
void encodeHeif(const DecodedImage& image, const QString& path, const EncodeOptions& options);
std::vector<unsigned char> encodeHeifBytes(const DecodedImage& image, const EncodeOptions& options);

// The image as 8-bit RGB or RGBA rows (16-bit input is rounded), converted in parallel into `out`, which
// is reused when it already has the right size and type.
void toEightBit(const cv::Mat& rgba, cv::Mat& out, bool keepAlpha);
inline cv::Mat toEightBit(const cv::Mat& rgba, bool keepAlpha) {
    cv::Mat out;
    toEightBit(rgba, out, keepAlpha);
    return out;
}

} // namespace morv::codec
