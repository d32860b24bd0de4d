#include "negative/NegativeFramePipeline.hpp"

#include "negative/DensityMath.hpp"
#include "negative/DevelopChain.hpp"
#include "imageio/AreaReducer.hpp"
#include "imageio/ImageHeader.hpp"
#include "imageio/MemoryLimits.hpp"
#include "imageio/WorkStop.hpp"
#include "platform/PathCodec.hpp"
#include "platform/RawFilter.hpp"

#include <QFile>
#include <QFileInfo>
#include <opencv2/imgproc.hpp>
#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morv::NegativeFramePipeline {
namespace {

QString localPath(const QUrl& url) { return url.isLocalFile() ? url.toLocalFile() : url.path(); }

// +∞ means no limit; NaN, zero and negative limits are caller errors.
std::optional<double> checkedMaxPixel(std::optional<double> maxPixel) {
    if (!maxPixel) return std::nullopt;
    if (std::isnan(*maxPixel) || !(*maxPixel > 0)) throw std::invalid_argument("maxPixel must be a positive size");
    if (std::isinf(*maxPixel)) return std::nullopt;
    return maxPixel;
}

// Linear float RGBA into 16-bit sRGB-encoded RGBA, clamped to the range.
cv::Mat bakeSixteenBit(const cv::Mat& linear) {
    const auto& table = srgbEncodeTable16();
    cv::Mat out(linear.size(), CV_16UC4);
    cv::parallel_for_(cv::Range(0, linear.rows), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y) {
            const float* s = linear.ptr<float>(y);
            auto* d = out.ptr<std::uint16_t>(y);
            for (int x = 0; x < linear.cols * 4; ++x) {
                const float v = std::isfinite(s[x]) ? std::clamp(s[x], 0.0f, 1.0f) : 0.0f;
                const auto q = std::uint16_t(std::lround(v * 65535.0f));
                d[x] = (x % 4 == 3) ? q : table[q];
            }
        }
    });
    return out;
}

bool usableImage(const Image& image) {
    return !image.pixels.empty() && std::isfinite(image.extent.width) && std::isfinite(image.extent.height) &&
           !image.extent.isEmpty();
}

// The positive matrix of a decode: the decoder's own, else the inverse of the camera's matrix.
std::optional<std::vector<double>> positiveMatrixOf(const QUrl& url, const std::optional<std::vector<double>>& decoderMatrix) {
    if (decoderMatrix) return decoderMatrix;
    return RawCameraMatrix::invert(cameraMatrix(url));
}

// A negative RAW or DNG decoded for inversion; nothing when neither the hook nor the RAW filter decodes it.
std::optional<Image> decodeRawNegative(const QUrl& url, std::optional<double> maxPixel) {
    if (rawDecodeHook) {
        if (auto decoded = rawDecodeHook(url, maxPixel)) {
            storePositiveMatrix(url, positiveMatrixOf(url, decoded->matrix));
            return decoded->image;
        }
    }
    const QString path = localPath(url);
    const RawFilter& filter = rawFilter();
    const auto native = filter.nativeSize(path);
    if (!native) return std::nullopt;
    const float scale = rawScaleFactor(*native, maxPixel);
    const std::optional<int> orientation = exifOrientation(url);
    const Image output = filter.outputImage(path, scale, orientation);
    if (!usableImage(output)) throw FrameError::renderFailed();

    const RawCameraMatrix::Rows m = cameraMatrix(url);
    const Image converted = RawCameraMatrix::apply(m, output);
    storePositiveMatrix(url, RawCameraMatrix::invert(m));

    const auto stats = RawGamutCompression::statsFor(RawGamutCompression::cacheKey(url),
                                                     [&] { return gamutSamples(url, 256); });
    const Image compressed = RawGamutCompression::apply(converted, stats ? stats->limits : RawGamutCompression::Limits{});
    cv::Mat linear;
    if (compressed.pixels.depth() == CV_32F) linear = compressed.pixels;
    else compressed.pixels.convertTo(linear, CV_32F, 1.0 / Image::unitValue(compressed.pixels.depth()));
    cv::Mat baked = bakeSixteenBit(linear);
    if (baked.empty()) throw FrameError::renderFailed();
    return Image(baked);
}

// A slide's RAW through the decoder hook, with its positive matrix applied; nothing without a hook or image.
std::optional<Image> decodeRawPositive(const QUrl& url, std::optional<double> maxPixel) {
    if (!rawDecodeHook) return std::nullopt;
    auto decoded = rawDecodeHook(url, maxPixel);
    if (!decoded) return std::nullopt;
    const auto matrix = positiveMatrixOf(url, decoded->matrix);
    if (!matrix) return decoded->image;
    return applyPositiveMatrix(decoded->image, matrix);
}

// The image decoder's picture of an ordinary image file, upright and at most `longEdge` on its longer side;
// nothing when it can't make one. Camera RAW and DNG are never read here: a TIFF reader would hand out the
// embedded preview.
std::optional<Image> decoderPicture(const QUrl& url, std::optional<int> longEdge) {
    if (isRawOrDng(localPath(url))) return std::nullopt;
    try {
        const ImageSource source = makeImageSource(url);
        if (source.type() == ImageFileType::raw) return std::nullopt;
        const DecodeOptions options{.minimumLongEdge = longEdge, .sharpLongEdge = std::nullopt};
        // Under a memory cgroup's limit an allocation doesn't fail, the process is killed: a decode that has no
        // room under the limits is refused first.
        const std::optional<ImageHeader> header = readImageHeader(source.readPath(), source.type(), options);
        if (header && !haveMemoryFor(header->pictureBytes + header->decodeBytes))
            throw ImageReadError(ImageReadError::Kind::outOfMemory, "no room to decode the frame");
        DecodedImage decoded = source.decode(options);
        cv::Mat pixels = decoded.pixels;
        if (longEdge) {
            const cv::Size target = fitLongEdge(pixels.size(), *longEdge);
            if (target != pixels.size()) {
                cv::Mat scaled;
                cv::resize(pixels, scaled, target, 0, 0, cv::INTER_AREA);
                pixels = scaled;
            }
        }
        pixels = applyOrientation(pixels, decoded.orientation);
        if (pixels.empty()) return std::nullopt;
        return Image(pixels);
    } catch (const FrameError&) {
        return std::nullopt;
    } catch (const ImageReadError& e) {
        // A file the decoder had no memory for is a failed render, not an unreadable file.
        if (e.kind() == ImageReadError::Kind::outOfMemory) throw FrameError::outOfMemory();
        return std::nullopt;
    } catch (const cv::Exception& e) {
        if (e.code == cv::Error::StsNoMem) throw FrameError::outOfMemory();
        throw;
    } catch (const std::bad_alloc&) {
        throw FrameError::outOfMemory();
    }
}

std::int64_t checkedPixelCount(std::int64_t width, std::int64_t height, const QUrl& url) {
    if (width <= 0 || height <= 0) throw FrameError::unreadable(lastPathComponent(url));
    std::int64_t n = 0;
    if (__builtin_mul_overflow(width, height, &n)) throw FrameError::tooLarge(INT64_MAX);
    if (n > kMaxPixels) throw FrameError::tooLarge(n);
    return n;
}

} // namespace

QString lastPathComponent(const QUrl& url) { return QFileInfo(url.path()).fileName(); }

std::optional<int> decoderLongEdge(std::optional<double> maxPixel) {
    const auto limit = checkedMaxPixel(maxPixel);
    if (!limit) return std::nullopt;
    const double rounded = std::round(*limit);  // halves away from zero
    if (rounded >= double(INT_MAX)) return std::nullopt;
    return std::max(1, int(rounded));
}

float rawScaleFactor(cv::Size nativeSize, std::optional<double> maxPixel) {
    const double L = std::max(nativeSize.width, nativeSize.height);
    if (maxPixel && std::isfinite(*maxPixel) && *maxPixel > 0 && L > 0 && L > *maxPixel) return float(*maxPixel / L);
    return 1.0f;
}

ImageSource makeImageSource(const QUrl& url) {
    try {
        return ImageSource::open(localPath(url));
    } catch (const ImageReadError&) {
        throw FrameError::unreadable(lastPathComponent(url));
    }
}

std::optional<int> exifOrientation(const QUrl& url) {
    const ImageProperties props = makeImageSource(url).properties();
    const auto it = props.tiff.find("Exif.Image.Orientation");
    if (it == props.tiff.end()) return std::nullopt;
    bool ok = false;
    const uint value = it->second.toString().trimmed().toUInt(&ok);
    if (!ok || value < 1 || value > 8) return std::nullopt;
    return int(value);
}

RawCameraMatrix::Rows cameraMatrix(const QUrl& url) {
    std::optional<QString> make, model;
    try {
        const ImageProperties props = makeImageSource(url).properties();
        if (auto it = props.tiff.find("Exif.Image.Make"); it != props.tiff.end()) make = it->second.toString();
        if (auto it = props.tiff.find("Exif.Image.Model"); it != props.tiff.end()) model = it->second.toString();
    } catch (const FrameError&) {
        // No source: no make and no model.
    }
    return RawCameraMatrix::lookup(make, model).matrix;
}

bool rawFilterCanDecode(const QUrl& url) {
    const QString path = localPath(url);
    const auto native = rawFilter().nativeSize(path);
    if (!native || native->width <= 0 || native->height <= 0) return false;
    return usableImage(rawFilter().outputImage(path, 1.0f, std::nullopt));
}

std::vector<RawGamutCompression::Sample> gamutSamples(const QUrl& url, double targetLongEdge) {
    const QString path = localPath(url);
    const auto native = rawFilter().nativeSize(path);
    if (!native) return {};
    const Image output = rawFilter().outputImage(path, rawScaleFactor(*native, targetLongEdge), std::nullopt);
    if (!usableImage(output)) return {};
    Image converted = RawCameraMatrix::apply(cameraMatrix(url), output);
    const double s = targetLongEdge / std::max(converted.pixels.cols, converted.pixels.rows);
    if (s < 1) {
        const cv::Size size(int(std::floor(converted.pixels.cols * s)), int(std::floor(converted.pixels.rows * s)));
        if (size.width < 1 || size.height < 1) return {};
        cv::Mat scaled;
        cv::resize(converted.pixels, scaled, size, 0, 0, cv::INTER_AREA);
        converted = Image(scaled);
    }
    std::vector<RawGamutCompression::Sample> samples;
    samples.reserve(std::size_t(converted.pixels.total()));
    for (int y = 0; y < converted.pixels.rows; ++y) {
        const float* p = converted.pixels.ptr<float>(y);
        for (int x = 0; x < converted.pixels.cols; ++x, p += 4) samples.push_back({p[0], p[1], p[2]});
    }
    return samples;
}

Image loadSource(const QUrl& url, std::optional<double> maxPixel, FilmType filmType) {
    const std::optional<int> longEdge = decoderLongEdge(maxPixel);
    const std::optional<double> limit = checkedMaxPixel(maxPixel);
    const QString path = localPath(url);
    const bool raw = isRawOrDng(path);
    // The RAW decoder opens the file by its name and would wait for a writer on a FIFO: refuse anything but
    // a regular file first, without blocking. (The other decoders open it that way themselves.)
    if (raw) (void)makeImageSource(url);

    if (filmType != FilmType::positive) {
        if (raw) {
            if (auto image = decodeRawNegative(url, limit)) return *image;
        }
        removePositiveMatrix(url);
    }
    if (auto image = decoderPicture(url, longEdge)) return *image;

    const QString name = lastPathComponent(url);
    if (filmType != FilmType::positive || !raw) throw FrameError::unreadable(name);
    if (rawFilterCanDecode(url)) throw FrameError::unreadable(name);
    if (auto image = decodeRawPositive(url, limit)) return *image;
    if (!rawProbeHook || !rawProbeHook(url)) throw FrameError::unreadable(name);
    throw FrameError::positiveRawUnsupported();
}

Probe probe(const QUrl& url) {
    const QString path = localPath(url);
    // Opened first, without blocking: a FIFO or device under the name is refused. Everything after reads the
    // opened file, whatever the name stands for by then.
    const ImageSource source = makeImageSource(url);
    if (isRawOrDng(path) && rawProbeHook) {
        if (const auto size = rawProbeHook(QUrl::fromLocalFile(source.readPath()))) {
            checkedPixelCount(size->first, size->second, url);
            return {size->first, size->second, 16};
        }
    }
    const auto header = readImageHeader(source.readPath(), source.type());
    if (!header) throw FrameError::unreadable(lastPathComponent(url));
    checkedPixelCount(header->width, header->height, url);
    return {header->width, header->height, header->bitDepth.value_or(8)};
}

QString sourceSHA256(const QUrl& url) {
    // Without blocking, and only a regular file: reading a FIFO would wait for a writer for ever.
    const int fd = ::open(encodePath(localPath(url)).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw FrameError::unreadable(lastPathComponent(url));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw FrameError::unreadable(lastPathComponent(url));
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 unavailable");
    std::vector<unsigned char> buffer(1 << 20);
    const std::stop_token& stop = workStopToken();
    for (;;) {
        throwIfStopped(stop);
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "read");
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), std::size_t(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

QString dustFailureMessage(std::int64_t count) { return FrameError::dustFailed(count).errorDescription(); }

} // namespace morv::NegativeFramePipeline
