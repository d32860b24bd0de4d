/*
 * Decodes a camera RAW into an sRGB-encoded 16-bit image, together with its camera matrix when
 * that is usable. A probe of the dimensions comes first, because it separates unsupported files
 * from unreadable ones and decides whether a half-size decode is enough. The bridge's buffer is
 * then taken over, reduced to the requested size while still linear, and encoded last.
 */
#include "negative/rawbridge/RawDecoder.hpp"

#include "negative/DensityMath.hpp"
#include "negative/FrameError.hpp"
#include "negative/Matrix3.hpp"
#include "negative/rawbridge/RawBridge.hpp"
#include "platform/PathCodec.hpp"

#include <QFile>
#include <QFileInfo>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace morv::RawDecoder {

using NegativeFramePipeline::FrameError;

namespace {

// Path handed to the bridge; empty (passed as null) for a URL that is not a local file.
QByteArray bridgePath(const QUrl& url) {
    return url.isLocalFile() ? encodePath(url.toLocalFile()) : QByteArray();
}

// The bridge answers null with an error, so a URL that is not a local file ends up as a failed
// probe.
const char* cPath(const QByteArray& path) { return path.isEmpty() ? nullptr : path.constData(); }

QString lastPathComponent(const QUrl& url) { return QFileInfo(url.path()).fileName(); }

bool isInvertible(const std::vector<double>& m) {
    return invert3x3({{m[0], m[1], m[2]}, {m[3], m[4], m[5]}, {m[6], m[7], m[8]}}).has_value();
}

// The pixels come from malloc, so they must go back through free, not delete.
struct FreeDeleter {
    void operator()(uint16_t* p) const { std::free(p); }
};

} // namespace

ProbeOutcome probe(const QUrl& url) {
    const QByteArray path = bridgePath(url);
    int32_t w = 0, h = 0;
    const int32_t code = rawbridge_get_size(cPath(path), &w, &h);
    // These two codes make decode return nothing, where other failures make it throw.
    if (code == -8 || code == -2) return {ProbeOutcome::Kind::unsupported, 0, 0, code};
    if (code == 0 && w > 0 && h > 0) return {ProbeOutcome::Kind::size, w, h, 0};
    return {ProbeOutcome::Kind::failed, 0, 0, code};
}

// Half size is taken only if it still covers the request, so the later resize never has to
// enlarge: 6000 × 4000 is halved for a maxSize of 2500 (3000 remain) but not for 3200.
bool decodesAtHalfSize(int width, int height, std::optional<double> maxSize) {
    return maxSize && std::max(width, height) * 0.5 >= *maxSize;
}

std::optional<std::vector<double>> usableCameraMatrix(const std::vector<double>& m) {
    if (m.size() != 9) return std::nullopt;
    bool identity = true;
    // Indices 0, 4 and 8 are the diagonal. An identity matrix is treated as no matrix at all.
    for (int i = 0; i < 9; ++i)
        if (std::abs(m[i] - (i % 4 == 0 ? 1.0 : 0.0)) >= 1e-6) identity = false;
    if (identity) return std::nullopt;
    for (double v : m)
        if (!std::isfinite(v)) return std::nullopt;
    // Each row must sum to 1, so that camera white (1, 1, 1) stays white.
    for (int r = 0; r < 3; ++r)
        if (!(std::abs(m[3 * r] + m[3 * r + 1] + m[3 * r + 2] - 1.0) < 0.001)) return std::nullopt;
    if (!isInvertible(m)) return std::nullopt;
    return m;
}

std::optional<NegativeFramePipeline::RawDecodeResult> decode(const QUrl& url, std::optional<double> maxSize) {
    const ProbeOutcome probed = probe(url);
    if (probed.kind == ProbeOutcome::Kind::unsupported) return std::nullopt;
    if (probed.kind == ProbeOutcome::Kind::failed) throw FrameError::unreadable(lastPathComponent(url));

    const bool half = decodesAtHalfSize(probed.width, probed.height, maxSize);
    const QByteArray path = bridgePath(url);
    RawBridgeImage record{};
    const int32_t code = rawbridge_decode(cPath(path), half ? 1 : 0, &record);
    if (code != 0) {
        rawbridge_free_image(&record);
        if (code == RAWBRIDGE_ERROR_NO_MEMORY) throw FrameError::deepRenderFailed();
        // Reports the probed full-size pixel count, even for a half-size decode; widening before
        // the product avoids int overflow.
        if (code == RAWBRIDGE_ERROR_TOO_LARGE) throw FrameError::tooLarge(int64_t(probed.width) * probed.height);
        throw FrameError::renderFailed();
    }
    if (!record.pixels || record.width <= 0 || record.height <= 0) {
        rawbridge_free_image(&record);
        throw FrameError::renderFailed();
    }

    // Copied now because freeing the record below zeroes its matrix.
    std::vector<double> matrix(record.matrix, record.matrix + 9);
    // Take the buffer over: the record forgets it, the guard frees it.
    std::unique_ptr<uint16_t, FreeDeleter> buffer(record.pixels);
    const int width = record.width, height = record.height;
    // Without this the next call would free the pixels that the guard now owns.
    record.pixels = nullptr;
    rawbridge_free_image(&record);

    // The Mat only borrows the pixels, so the guard must keep them until a scaled copy replaces
    // them or the encoding is done.
    cv::Mat linear(height, width, CV_16UC4, buffer.get());
    if (maxSize) {
        const double s = *maxSize / std::max(width, height);
        if (s < 1) {
            // 3000 × 2000 at maxSize 1000 becomes 1000 × 667. The small subtraction keeps rounding
            // noise from lifting an exact 1000 to 1001, and the minimum of 1 keeps a very thin
            // frame from vanishing.
            const int w = std::max(1, int(std::ceil(width * s - 1e-9)));
            const int h = std::max(1, int(std::ceil(height * s - 1e-9)));
            cv::Mat scaled;
            // Area averaging for strong reductions (Lanczos alone would alias), Lanczos otherwise.
            cv::resize(linear, scaled, cv::Size(w, h), 0, 0, s < 0.5 ? cv::INTER_AREA : cv::INTER_LANCZOS4);
            linear = scaled;
            buffer.reset();
        }
    }

    // The final render: linear light into sRGB-encoded values (same primaries), as a fresh bitmap.
    cv::Mat out(linear.size(), CV_16UC4);
    const auto& table = srgbEncodeTable16();
    // Each row is written by one worker alone, so no locking is needed. Alpha is copied without
    // the curve.
    cv::parallel_for_(cv::Range(0, linear.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uint16_t* src = linear.ptr<uint16_t>(y);
            uint16_t* dst = out.ptr<uint16_t>(y);
            for (int x = 0; x < linear.cols; ++x) {
                dst[4 * x + 0] = table[src[4 * x + 0]];
                dst[4 * x + 1] = table[src[4 * x + 1]];
                dst[4 * x + 2] = table[src[4 * x + 2]];
                dst[4 * x + 3] = src[4 * x + 3];
            }
        }
    });
    return NegativeFramePipeline::RawDecodeResult{Image(out), usableCameraMatrix(matrix)};
}

} // namespace morv::RawDecoder
