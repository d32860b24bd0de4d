#pragma once
// HDR output: the gain image of a frame and the writer that stores it beside the standard-range picture.
#include "writer/OutputSettings.hpp"
#include "platform/Image.hpp"
#include "imageio/ImageProperties.hpp"
#include "platform/LocalizedError.hpp"

#include <QByteArray>
#include <QString>
#include <opencv2/core.hpp>

#include <functional>
#include <optional>

namespace morv {

struct HDRPayload {
    cv::Mat gain;         // linear RGB gain over the photograph (1 leaves a pixel as it is), any size
    double headroom = 1;  // peak gain, at least 1
};

class DarkroomHDRError : public LocalizedError {
public:
    enum class Kind { renderFailed, needsMacOS15, unsupportedFormat, writeFailed, gainMapMissing, blankImage };

    static DarkroomHDRError renderFailed(int stage) { return DarkroomHDRError(Kind::renderFailed, stage); }
    static DarkroomHDRError needsMacOS15() { return DarkroomHDRError(Kind::needsMacOS15); }
    static DarkroomHDRError unsupportedFormat() { return DarkroomHDRError(Kind::unsupportedFormat); }
    static DarkroomHDRError writeFailed() { return DarkroomHDRError(Kind::writeFailed); }
    static DarkroomHDRError gainMapMissing() { return DarkroomHDRError(Kind::gainMapMissing); }
    static DarkroomHDRError blankImage() { return DarkroomHDRError(Kind::blankImage); }

    Kind kind() const { return kind_; }
    int stage() const { return stage_; }
    QString errorDescription() const override;

private:
    explicit DarkroomHDRError(Kind kind, int stage = 0) : kind_(kind), stage_(stage) {}
    Kind kind_;
    int stage_;
};

// Whether this build can write gain-map files. Always true here; tests turn it off to see the refusal that
// takes its place.
bool hdrGainMapWriterAvailable();
void setHDRGainMapWriterAvailable(bool available);
// Tests only: runs on every encoded file before it is checked, so a test can damage it as a faulty encoder would.
void setHDRAfterEncodeHook(std::function<void(const QString& path)> hook);

// Writes the decorated standard-range image with its gain map as HEIC or JPEG. `photoRect` is where the
// photograph lies in the image (lower-left origin); `colorSpace` is the image's ICC profile (empty: untagged).
// The caller has created the folder and cleared the destination. `threads` limits the encoder (0: all cores).
// Throws DarkroomHDRError; a file without its gain map, decoding as blank or not decoding at all is deleted.
void writeHDRImage(const Image& image, const HDRPayload& hdr, const RectD& photoRect, const QString& destination,
                   OutputFormat format, const QByteArray& colorSpace, const ImageProperties& properties, double quality,
                   int threads = 0);

// Whether the file carries a gain map of an accepted kind: an ISO 21496-1 map, or with `isoOnly` false also
// the platform's older HDR gain map.
bool hdrFileHasGainMap(const QString& path, bool isoOnly);

// The spread between the darkest and brightest luma (0…255) in a region of a small copy of 8-bit RGBA pixels.
// `normalised` is in 0…1 image coordinates with the origin at the top left. Nothing when the region is empty.
std::optional<int> lumaRange(const cv::Mat& rgba, const RectD& normalised);
// The same measure on a thumbnail of a file's primary image; nothing when it can't be decoded.
std::optional<int> fileLumaRange(const QString& path, const RectD& normalised);

} // namespace morv
