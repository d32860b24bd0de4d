#pragma once
// What a sample says about its source file (film, kind, bit depth, device class), and the small builders of
// parameter samples: the seven adjustment values as meta, luminance percentiles of a frame image, and the key
// that keeps the view model from sending the same parameter sample twice. Pure; any thread.
#include "samples/DarkroomSample.hpp"

#include <QImage>
#include <QString>

#include <array>
#include <optional>
#include <set>
#include <vector>

namespace morv {

struct Image;
enum class FilmType;

struct DarkroomSampleParams {
    double temperature = 0, tint = 0, gammaR = 1, gammaG = 1, gammaB = 1, exposure = 0, contrast = 0;
    bool operator==(const DarkroomSampleParams&) const = default;
};

// {"unknown", "custom"}: stocks that are never sent.
const std::set<QString>& paramExcludedStockIDs();

std::optional<DarkroomSampleSource> readSampleSourceInfo(const QString& path, FilmType filmType);
std::optional<DarkroomSampleSource::SourceKind> sampleSourceKind(const QString& pathExtension, bool isRaw);
// 16 for RAW, 8 for JPEG; TIFF and HEIC by the probed depth: 16, 10 or 8.
int sampleBitDepth(DarkroomSampleSource::SourceKind kind, int probedDepth);
DarkroomSampleSource::DeviceClass sampleDeviceClass(const std::optional<QString>& make, const std::optional<QString>& software, bool isRaw);
DarkroomJSON makeParamSampleMeta(const DarkroomSampleParams& params);
// The 1st, 5th, 50th, 95th and 99th percentile of the image's luminance in 8-bit sRGB; nothing for an empty image.
std::optional<std::array<double, 5>> luminancePercentiles(const Image& image);
// The same for a picture the views hold (the view model's thumbnails).
std::optional<std::array<double, 5>> luminancePercentiles(const QImage& image);
// An 8-bit RGBA copy of a QImage as the image type the capture works on; empty for a null picture.
Image imageFromQImage(const QImage& image);
std::vector<double> percentileValues(const std::vector<double>& sorted, const std::vector<double>& fractions);
QString paramSampleKey(const QString& path, const DarkroomSampleParams& values, const std::optional<QString>& stockID);

} // namespace morv
