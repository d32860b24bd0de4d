#pragma once
// HDR output: the gain image of a frame and the writer that stores it beside the standard-range picture.
#include "writer/OutputSettings.hpp"
#include "platform/Image.hpp"
#include "imageio/ImageProperties.hpp"
#include "platform/LocalizedError.hpp"

#include <QByteArray>
#include <QString>
#include <opencv2/core.hpp>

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

// Writes the decorated standard-range image with its gain map as HEIC or JPEG. `photoRect` is where the
// photograph lies in the image (lower-left origin); `colorSpace` is the image's ICC profile (empty: untagged).
// The caller has created the folder and cleared the destination.
void writeHDRImage(const Image& image, const HDRPayload& hdr, const RectD& photoRect, const QString& destination,
                   OutputFormat format, const QByteArray& colorSpace, const ImageProperties& properties, double quality);

} // namespace morv
