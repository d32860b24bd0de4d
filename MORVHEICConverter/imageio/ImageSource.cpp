#include "imageio/ImageSource.hpp"

#include "imageio/MemoryHeadroom.hpp"

#include "imageio/ExivSupport.hpp"
#include "imageio/ImageCodecs.hpp"
#include "imageio/ImageEncoder.hpp"
#include "imageio/StageTimes.hpp"
#include "imageio/WorkStop.hpp"
#include "platform/PathCodec.hpp"

#include <QFile>
#include <QFileInfo>

#include <lcms2.h>
#include <libheif/heif.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <emmintrin.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morv {

namespace codec {

void failRead(const std::string& detail) { throw ImageReadError(ImageReadError::Kind::cannotReadImage, detail); }
void failOutOfMemory(const std::string& detail) { throw ImageReadError(ImageReadError::Kind::outOfMemory, detail); }
void failEncode(const std::string& detail) { throw ImageEncodeError(detail); }

void checkDimensions(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) failRead("image has no pixels");
    if (width > (1 << 20) || height > (1 << 20) || width * height > kMaxPixels) failRead("image is too large");
}

const QByteArray& sRGBProfileBytes() {
    static const QByteArray bytes = [] {
        QByteArray out;
        cmsHPROFILE profile = cmsCreate_sRGBProfile();
        if (!profile) return out;
        cmsUInt32Number size = 0;
        if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
            out.resize(int(size));
            if (!cmsSaveProfileToMem(profile, out.data(), &size)) out.clear();
        }
        cmsCloseProfile(profile);
        return out;
    }();
    return bytes;
}

void checkDecodeBudget(std::uint64_t bytes) {
    if (bytes > kDecodeBudget) failRead("image needs more memory than allowed");
}

QByteArray readWholeFile(const QString& path) {
    QFile file;
    if (!openForReading(file, path)) failRead("cannot open " + path.toStdString());
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) failRead("cannot read " + path.toStdString());
    return data;
}

// Runs `push` on each band handed over, one at a time, on its own thread.
struct RowSink::Worker {
    explicit Worker(std::function<void(const cv::Mat&)> push) : push(std::move(push)), thread([this] { run(); }) {}
    ~Worker() {
        {
            const std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
        thread.join();
    }

    // Waits for the band handed over before, then hands over this one, which stays untouched until the
    // next call or drain(). Throws what the work on an earlier band threw.
    void hand(const cv::Mat& band) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !busy; });
        if (error) std::rethrow_exception(error);
        pending = band;
        busy = true;
        changed.notify_all();
    }

    void drain() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !busy; });
        if (error) std::rethrow_exception(error);
    }

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return busy || stop; });
            if (stop) return;
            lock.unlock();
            std::exception_ptr failed;
            try {
                push(pending);
            } catch (...) {
                failed = std::current_exception();
            }
            lock.lock();
            if (failed && !error) error = failed;
            busy = false;
            changed.notify_all();
        }
    }

    std::function<void(const cv::Mat&)> push;
    std::mutex mutex;
    std::condition_variable changed;
    cv::Mat pending;
    bool busy = false, stop = false;
    std::exception_ptr error;
    std::thread thread;  // last: starts once everything it uses is there
};

RowSink::RowSink(cv::Size size, int type, const DecodeOptions& options) {
    const cv::Size sharp = options.sharpLongEdge ? fitLongEdge(size, *options.sharpLongEdge) : size;
    const cv::Size target = options.minimumLongEdge ? fitLongEdge(size, *options.minimumLongEdge) : size;
    if (sharp != size) sharp_.emplace(size, sharp, type);
    else if (target != size) reducer_.emplace(size, target, type);
    else full_.create(size, type);
    if (full_.empty()) band_.create(64, size.width, type);
    // The sharp reduction is worth a thread beside the decoder; a plain area average (thumbnails) is not.
    if (sharp_) {
        spare_.create(64, size.width, type);
        worker_ = std::make_unique<Worker>([this](const cv::Mat& band) { pushBand(band); });
    }
}

RowSink::~RowSink() = default;

void RowSink::pushBand(const cv::Mat& band) {
    if (sharp_) sharp_->push(band);
    else reducer_->push(band);
}

unsigned char* RowSink::nextRow() {
    if (!full_.empty()) return full_.ptr(rows_++);
    if (pending_ == band_.rows) {
        if (worker_) {
            worker_->hand(band_);
            std::swap(band_, spare_);
        } else {
            pushBand(band_);
        }
        pending_ = 0;
    }
    ++rows_;
    return band_.ptr(pending_++);
}

cv::Mat RowSink::finish() {
    if (!full_.empty()) return full_;
    if (pending_ > 0 && worker_) worker_->hand(band_.rowRange(0, pending_));
    else if (pending_ > 0) pushBand(band_.rowRange(0, pending_));
    pending_ = 0;
    if (worker_) worker_->drain();
    return sharp_ ? sharp_->result() : reducer_->result();
}

void toEightBit(const cv::Mat& rgba, cv::Mat& out, bool keepAlpha) {
    const stages::Scope timed(stages::Stage::colour);
    out.create(rgba.rows, rgba.cols, keepAlpha ? CV_8UC4 : CV_8UC3);
    const bool sixteen = rgba.depth() == CV_16U;
    cv::parallel_for_(cv::Range(0, rgba.rows), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y) {
            std::uint8_t* dst = out.ptr<std::uint8_t>(y);
            if (sixteen) {
                // round(v * 255 / 65535) = round(v / 257), exact for every 16-bit v, in shifts and adds.
                const auto eight = [](unsigned v) { return std::uint8_t((v + 128u - ((v + 128u) >> 8)) >> 8); };
                const auto* src = rgba.ptr<std::uint16_t>(y);
                if (keepAlpha) {
                    // Four pixels (sixteen samples) at a time in SSE2, which every x86-64 has; the formula in
                    // 32-bit lanes, where v + 128 fits.
                    const int samples = rgba.cols * 4;
                    const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi32(128);
                    const auto narrow = [&](__m128i half) {
                        const __m128i lo = _mm_add_epi32(_mm_unpacklo_epi16(half, zero), bias);
                        const __m128i hi = _mm_add_epi32(_mm_unpackhi_epi16(half, zero), bias);
                        return _mm_packs_epi32(_mm_srli_epi32(_mm_sub_epi32(lo, _mm_srli_epi32(lo, 8)), 8),
                                               _mm_srli_epi32(_mm_sub_epi32(hi, _mm_srli_epi32(hi, 8)), 8));
                    };
                    int i = 0;
                    for (; i + 16 <= samples; i += 16) {
                        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
                        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 8));
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(narrow(a), narrow(b)));
                    }
                    for (; i < samples; ++i) dst[i] = eight(src[i]);
                } else {
                    for (int x = 0; x < rgba.cols; ++x)
                        for (int c = 0; c < 3; ++c) dst[3 * x + c] = eight(src[4 * x + c]);
                }
            } else {
                const auto* src = rgba.ptr<std::uint8_t>(y);
                if (keepAlpha) {
                    std::memcpy(dst, src, std::size_t(rgba.cols) * 4);
                } else {
                    for (int x = 0; x < rgba.cols; ++x) dst[3 * x] = src[4 * x], dst[3 * x + 1] = src[4 * x + 1], dst[3 * x + 2] = src[4 * x + 2];
                }
            }
        }
    });
}

} // namespace codec

namespace {

bool startsWith(const unsigned char* data, std::size_t size, std::size_t at, const char* magic, std::size_t n) {
    return size >= at + n && std::memcmp(data + at, magic, n) == 0;
}

// Whether an ICC profile describes RGB data (grey and CMYK profiles don't fit RGBA pixels).
bool isRgbProfile(const QByteArray& icc) {
    return icc.size() >= 128 && std::memcmp(icc.constData() + 16, "RGB ", 4) == 0;
}

} // namespace

ImageFileType sniffImageType(const unsigned char* d, std::size_t n) {
    if (startsWith(d, n, 0, "\xFF\xD8\xFF", 3)) return ImageFileType::jpeg;
    if (startsWith(d, n, 0, "\x89PNG\r\n\x1A\n", 8)) return ImageFileType::png;
    if (startsWith(d, n, 0, "II*\0", 4) || startsWith(d, n, 0, "MM\0*", 4) || startsWith(d, n, 0, "II+\0", 4) ||
        startsWith(d, n, 0, "MM\0+", 4))
        return ImageFileType::tiff;
    if (startsWith(d, n, 4, "ftyp", 4) && heif_check_filetype(d, int(std::min<std::size_t>(n, 64))) == heif_filetype_yes_supported)
        return ImageFileType::heif;
    return ImageFileType::unknown;
}

struct ImageSource::OpenFile {
    int fd = -1;
    bool mappable = false;  // a private, unlinked copy: it can't shrink under a mapping
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }

    // What keeps the file from being read, looked at, opened anew through its descriptor as the decoders open it,
    // and read from start to end (as far as a photo goes): its card pulled, its drive gone or failing. 0: nothing.
    int unreadableBy() const {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return errno;
        const QByteArray name = QStringLiteral("/proc/self/fd/%1").arg(fd).toLatin1();
        const int again = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        // No descriptor or memory of our own to spare says nothing of the file.
        if (again < 0) return errno == EMFILE || errno == ENFILE || errno == ENOMEM ? 0 : errno;
        constexpr off_t kReadAtMost = off_t(512) << 20;
        std::vector<char> buffer(std::size_t(1) << 20);
        int error = 0;
        for (off_t at = 0; at < kReadAtMost;) {
            const ssize_t n = ::pread(again, buffer.data(), buffer.size(), at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error = errno;
            if (n <= 0) break;
            at += n;
        }
        ::close(again);
        return error;
    }
};

namespace {

// A file's whole content: mapped where the file can't shrink (a photo its conversion already copied off its card:
// sealed in memory, or spooled to a private file), so it isn't copied a second time; read otherwise, as a mapping
// of a file that can shrink under it (a card pulled) would end the process.
class WholeFile {
public:
    WholeFile(int fd, bool mappable, const QString& path) {
        struct stat st {};
        const int seals = ::fcntl(fd, F_GET_SEALS);
        if ((mappable || (seals >= 0 && (seals & F_SEAL_SHRINK))) && ::fstat(fd, &st) == 0 && st.st_size > 0) {
            void* at = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
            if (at != MAP_FAILED) {
                mapped_ = at;
                size_ = std::size_t(st.st_size);
                bytes_ = QByteArray::fromRawData(static_cast<const char*>(at), qsizetype(size_));
                return;
            }
        }
        bytes_ = codec::readWholeFile(path);
    }
    ~WholeFile() {
        bytes_ = QByteArray();
        if (mapped_) ::munmap(mapped_, size_);
    }
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;
    const QByteArray& bytes() const { return bytes_; }

private:
    void* mapped_ = nullptr;
    std::size_t size_ = 0;
    QByteArray bytes_;
};

} // namespace

QString ImageSource::readPath() const { return QStringLiteral("/proc/self/fd/%1").arg(file_->fd); }

ImageSource ImageSource::open(const QString& path, bool privateCopy) {
    const stages::Scope timed(stages::Stage::open);
    const auto cannot = [&](const char* what, int error) {
        return ImageReadError(ImageReadError::Kind::cannotCreateSource, what + (" " + path.toStdString()), error);
    };
    // Without blocking: a FIFO or device under the name is refused, not waited on.
    auto file = std::make_shared<OpenFile>();
    file->fd = ::open(encodePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (file->fd < 0 || ::fstat(file->fd, &st) != 0) throw cannot("cannot open", errno);
    if (!S_ISREG(st.st_mode)) throw cannot("cannot open", 0);
    // Taken at its word only for a file no name leads to.
    file->mappable = privateCopy && st.st_nlink == 0;
    unsigned char head[64];
    ssize_t got = 0;
    do {
        got = ::pread(file->fd, head, sizeof head, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) throw cannot("cannot read", errno);
    ImageSource source(path, ImageFileType::unknown, std::move(file));
    ImageFileType type = sniffImageType(head, std::size_t(got));
    // DNG and most camera RAW formats are TIFF inside; other RAW containers have signatures of their own.
    // LibRaw decides both.
    if ((type == ImageFileType::tiff || type == ImageFileType::unknown) && got >= 16 && codec::isRawFile(source.readPath()))
        type = ImageFileType::raw;
    source.type_ = type;
    return source;
}

ImageSource ImageSource::openArriving(const QString& path, ImageFileType type, std::shared_ptr<const ArrivingFile> arriving) {
    const stages::Scope timed(stages::Stage::open);
    auto file = std::make_shared<OpenFile>();
    file->fd = ::open(encodePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (file->fd < 0 || ::fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw ImageReadError(ImageReadError::Kind::cannotCreateSource, "cannot open " + path.toStdString());
    file->mappable = st.st_nlink == 0;
    ImageSource source(path, type, std::move(file));
    source.arriving_ = std::move(arriving);
    return source;
}

DecodedImage ImageSource::decode(const DecodeOptions& options) const {
    const stages::Scope timed(stages::Stage::decode);
    if (arriving_ && type_ != ImageFileType::tiff && !arriving_->waitFor(0, arriving_->size))
        throw ImageReadError(ImageReadError::Kind::cannotCreateSource, "cannot read " + path_.toStdString());
    try {
        return decodeOpenFile(options);
    } catch (const ImageReadError& e) {
        // A read cut short because the file went (its card pulled, its drive gone) says so, not that its content
        // is bad.
        if (e.kind() != ImageReadError::Kind::cannotReadImage) throw;
        if (const int error = file_->unreadableBy(); error != 0)
            throw ImageReadError(ImageReadError::Kind::cannotCreateSource, std::string("cannot read ") + e.what(), error);
        throw;
    }
}

DecodedImage ImageSource::decodeOpenFile(const DecodeOptions& options) const {
    DecodedImage out;
    try {
        switch (type_) {
        case ImageFileType::jpeg: out = codec::decodeJpeg(WholeFile(file_->fd, file_->mappable, readPath()).bytes(), options); break;
        case ImageFileType::png: {
            QFile file;
            if (!openForReading(file, readPath())) codec::failRead("cannot open " + readPath().toStdString());
            out = codec::decodePng(file, options);
            break;
        }
        case ImageFileType::tiff: out = codec::decodeTiff(readPath(), options, arriving_.get()); break;
        case ImageFileType::heif: out = codec::decodeHeif(WholeFile(file_->fd, file_->mappable, readPath()).bytes(), options); break;
        case ImageFileType::raw: out = codec::decodeRaw(readPath(), options); break;
        case ImageFileType::unknown: codec::failRead("not a recognised image format");
        }
    } catch (const ImageReadError&) {
        throw;
    } catch (const WorkStopped&) {
        throw;
    } catch (const std::exception& e) {
        if (isOutOfMemory(e)) codec::failOutOfMemory(e.what());
        // Library exceptions on hostile input end the same way as bad data.
        codec::failRead(e.what());
    }
    if (!isRgbProfile(out.iccProfile)) out.iccProfile.clear();
    // JPEG and PNG carry their orientation only in Exif.
    if (type_ == ImageFileType::jpeg || type_ == ImageFileType::png) out.orientation = properties().orientation();
    return out;
}

ImageProperties ImageSource::properties() const {
    if (properties_) return *properties_;
    const stages::Scope timed(stages::Stage::metadata);
    auto collected = std::make_shared<ImageProperties>();
    try {
        // A copy cut short has none to read.
        const bool whole = !arriving_ || arriving_->waitFor(0, arriving_->size);
        if (whole && type_ == ImageFileType::heif) {
            *collected = codec::heifProperties(WholeFile(file_->fd, file_->mappable, readPath()).bytes());
        } else if (whole && type_ != ImageFileType::unknown) {
            exiv::initialize();
            auto image = Exiv2::ImageFactory::open(encodePath(readPath()).toStdString());
            if (image.get()) {
                image->readMetadata();
                *collected = exiv::collect(image->exifData(), image->iptcData());
            }
        }
    } catch (const std::exception&) {
        // Unreadable metadata is no metadata.
    }
    properties_ = std::move(collected);
    return *properties_;
}

bool isOutOfMemory(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) return true;
    if (const auto* cv = dynamic_cast<const cv::Exception*>(&e)) return cv->code == cv::Error::StsNoMem;
    if (isThreadStartFailure(e)) return true;
    if (const auto* system = dynamic_cast<const std::system_error*>(&e)) return system->code() == std::errc::not_enough_memory;
    if (const auto* read = dynamic_cast<const ImageReadError*>(&e)) return read->kind() == ImageReadError::Kind::outOfMemory;
    if (const auto* encode = dynamic_cast<const ImageEncodeError*>(&e)) return encode->systemError() == ENOMEM;
    return false;
}

cv::Mat applyOrientation(const cv::Mat& pixels, int orientation) {
    const stages::Scope timed(stages::Stage::colour);
    cv::Mat out;
    switch (orientation) {
    case 2: cv::flip(pixels, out, 1); break;
    case 3: cv::rotate(pixels, out, cv::ROTATE_180); break;
    case 4: cv::flip(pixels, out, 0); break;
    case 5: cv::transpose(pixels, out); break;
    case 6: cv::rotate(pixels, out, cv::ROTATE_90_CLOCKWISE); break;
    case 7:
        cv::rotate(pixels, out, cv::ROTATE_90_CLOCKWISE);
        cv::flip(out, out, 0);
        break;
    case 8: cv::rotate(pixels, out, cv::ROTATE_90_COUNTERCLOCKWISE); break;
    default: return pixels;
    }
    return out;
}

} // namespace morv
