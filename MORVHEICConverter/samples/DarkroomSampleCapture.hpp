#pragma once
// Turning darkroom work into samples: the 16-bit PNG of a patch, the face check that keeps faces out of clean
// patches, and the capture jobs the darkroom view model's hooks start (a healed dust mark: one dust patch and,
// once per source file, up to two clean patches; an export run: one parameter sample per frame). The hooks'
// decisions are plain functions over the view model's values, so the view model only copies values and starts
// the jobs off the GUI thread.
#include "samples/DarkroomPatchGeometry.hpp"
#include "samples/DarkroomSample.hpp"
#include "samples/DarkroomSampleSourceInfo.hpp"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace morv {

struct NegativeDustMark;

// The patch of `image` (pixels from the top-left corner) scaled with Lanczos to the output size when it differs,
// as 16-bit grey ((R + G + B) / 3) or RGB; nothing for an empty rectangle or output.
std::optional<QByteArray> renderPatchPNG(const Image& image, const DarkroomPatchGeometry::PixelRect& rect, int outputWidth,
                                         int outputHeight, bool grey);
// Nothing unless there are 1 or 3 channels and exactly width × height × channels samples.
std::optional<QByteArray> encodeSamplePNG(const std::vector<std::uint16_t>& samples, int width, int height, int channels);

// The distribution's frontal-face cascade.
QString defaultFaceCascadePath();
// Normalised face rectangles (top-left origin), possibly none; nothing when the check could not run (the
// cascade did not load): then no clean patch may be cut.
std::optional<std::vector<RectD>> detectFaceRects(const Image& image, const QString& cascadePath = defaultFaceCascadePath());
std::optional<std::vector<RectD>> detectFaceRects(const QImage& image, const QString& cascadePath = defaultFaceCascadePath());

using SampleSink = std::function<void(DarkroomSample)>;

namespace DarkroomSampleHooks {

inline constexpr int patchSize = 128;
inline constexpr int cleanPatchCount = 2;
inline constexpr int cleanPatchAttempts = 40;

// After a manual heal, on the GUI thread: whether to capture, and whether clean patches are due (then the path
// joins `cleanSampledPaths` at once, so a file gets clean patches at most once even when none can be made).
struct DustDecision {
    bool capture = false;
    bool cleanPatches = false;
};
DustDecision decideDustCapture(bool consent, const std::optional<QString>& healedPath, const std::optional<QString>& selectedSourcePath,
                               bool previewIsDustCanvas, bool hasPreviewImage, std::set<QString>& cleanSampledPaths);

struct DustPatchJob {
    QString sourcePath;
    FilmType filmType;
    Image image;                          // the frame as shown on the dust canvas
    std::vector<PointD> markPoints;       // the healed mark, normalised to the image
    double markRadius = 0;
    std::vector<NegativeDustMark> marks;  // every mark of the frame, normalised to the image
    std::optional<QImage> faceCheckImage; // the preview, set when clean patches are due
    QString cascadePath = defaultFaceCascadePath();
};
// The patch job, off the GUI thread: the dust patch first, then the clean patches in order.
void captureDustPatchSamples(const DustPatchJob& job, const SampleSink& sink, const std::optional<DarkroomSampleSource>& source);
void captureDustPatchSamples(const DustPatchJob& job, const SampleSink& sink);

struct ExportedFrame {
    int sourceIndex = 0;
    QImage thumbnail;  // null when the frame has none
    std::optional<std::array<double, 3>> filmBase;
    DarkroomSampleParams finalValues;
};
struct ParamJob {
    QString sourcePath;
    FilmType filmType;
    std::optional<QString> stockID;
    std::array<double, 3> base{};
    DarkroomSampleParams autoValues;
    DarkroomSampleParams finalValues;
    std::array<double, 5> percentiles{};
};
// After an export run, on the GUI thread: one job per frame whose key is new (the key joins `paramSampleKeys`).
std::vector<ParamJob> paramSampleJobs(bool consent, const std::vector<ExportedFrame>& frames, const std::vector<QString>& sourcePaths,
                                      FilmType filmType, const std::optional<QString>& usableStockID, std::set<QString>& paramSampleKeys);
std::optional<DarkroomSample> makeParamSample(const ParamJob& job, const DarkroomSampleSource& source);
// The parameter job, off the GUI thread.
void captureParamSample(const ParamJob& job, const SampleSink& sink);

} // namespace DarkroomSampleHooks
} // namespace morv
