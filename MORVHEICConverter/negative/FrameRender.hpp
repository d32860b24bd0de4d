#pragma once
// The frame renders (bounded preview, full-size export, HDR), the suspect-dust search and the frame
// analysis: one chain of load, geometry and frame crop, profile, dust healing and develop.
#include "negative/DustCanvas.hpp"
#include "negative/EdgePrintStrip.hpp"
#include "negative/FilmType.hpp"
#include "negative/NegativeAdjustments.hpp"
#include "negative/NegativeAutoProfile.hpp"
#include "negative/NegativeCrop.hpp"
#include "negative/NegativeDustDetect.hpp"
#include "negative/NegativeFramePipeline.hpp"
#include "negative/NegativeGeometry.hpp"
#include "negative/NegativeViewGeometry.hpp"
#include "negative/Vec3.hpp"
#include "platform/Image.hpp"

#include <QUrl>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace morv::NegativeFramePipeline {

// What the render chain reads of a roll frame.
struct FrameSettings {
    std::optional<NegativeAutoProfile> profile;  // measured during the render when absent
    NegativeAdjustments adjustments;
    std::optional<Vec3> sampledBase;
    NegativeGeometry geometry;
    std::optional<NegativeCrop> frameCrop;
};

// The source with the frame's geometry, cut to its frame crop, or to the default inset without one: the
// frame's dust canvas unless the film edge is kept.
Image framedImage(const Image& source, const NegativeGeometry& geometry, const std::optional<NegativeCrop>& frameCrop);
// A developed (float) image as RGBA sRGB values, 16-bit when deep, else 8-bit. Throws deepRenderFailed or
// renderFailed when there is nothing to rasterise or no memory for it.
cv::Mat rasterize(const Image& developed, bool deep);

// The bounded render (source at most `maxPixel` on its longer side), 8-bit RGBA.
cv::Mat render(const QUrl& url, const FrameSettings& frame, FilmType filmType, double maxPixel);
// The full-resolution render, 16-bit RGBA when deep, else 8-bit.
cv::Mat renderForExport(const QUrl& url, const FrameSettings& frame, FilmType filmType, bool deep);

// The frame's negative as the comparisons show it, 8-bit RGBA: the healed dust canvas of the source (at most
// `maxPixel`), then the manual crop. Throws what loadSource throws, dustFailed or renderFailed.
cv::Mat renderNegative(const QUrl& url, const FrameSettings& frame, FilmType filmType, double maxPixel);

struct HDRRender {
    cv::Mat base;           // as renderForExport
    // Half the base's size rounded up, values 1…64 at half-float precision, alpha 1; held as CV_32FC4,
    // the type the HDR writer takes.
    cv::Mat gain;
    double headroom = 1.0;  // the largest gain present, at least 1
};
HDRRender renderHDR(const QUrl& url, const FrameSettings& frame, FilmType filmType, bool deep, double headroom);
// Half size (pixels rounded up), clamped to 1…64 (alpha 1); its extent is its pixel grid at whole coordinates.
Image hdrGainFinish(const Image& gain);
// The largest red value of a gain image; 1.0 when below or not finite.
double hdrHeadroom(const Image& gain);

// --- Suspect-dust search. ---

class SuspectDustError : public std::runtime_error {
public:
    enum class Case { emptyCanvas, positiveFilm };
    explicit SuspectDustError(Case c) : std::runtime_error("suspect dust search refused"), errorCase(c) {}
    Case errorCase;
};
class DetectError : public std::runtime_error {
public:
    explicit DetectError(NegativeAutoDust::DetectError c) : std::runtime_error("nothing to search"), errorCase(c) {}
    NegativeAutoDust::DetectError errorCase;
};

inline constexpr int kSuspectDustLimit = 300;

struct SuspectDustOutcome {
    std::vector<NegativeDustMark> candidates;  // stored full-frame coordinates
    std::int64_t found = 0;
    std::int64_t overlapped = 0;
    std::int64_t truncated = 0;
    bool operator==(const SuspectDustOutcome&) const = default;
};

// Candidates on the frame's dust canvas, away from the frame's marks and `avoid`; throws SuspectDustError
// or DetectError.
SuspectDustOutcome detectSuspectDust(const NegativeDust::Canvas& canvas, const std::vector<NegativeDustMark>& marks,
                                     const std::vector<NegativeDustMark>& avoid, FilmType filmType, double sensitivity);

// --- Frame analysis. ---

struct Analysis {
    NegativeAutoProfile profile;
    cv::Mat positiveThumb;  // RGBA 8-bit, at most 200 px on the longer side
    cv::Mat negativeThumb;
    cv::Mat orientedThumb;
    Probe probe;
    std::optional<NegativeCrop> frameCrop;
    std::optional<Vec3> detectedBase;
    bool looksLikeSlide = false;
    std::optional<std::vector<EdgePrintStrip>> edgeStrips;
};

struct PreviousCrop {
    NegativeCrop crop;
    NegativeGeometry geometry;  // under which the crop was measured
};

Analysis analyze(const QUrl& url, FilmType filmType, const NegativeGeometry& geometry, bool frameCropping,
                 const std::optional<PreviousCrop>& previous, bool readEdgePrint);

// The affine map of the geometry step for a width × height source, ending at the origin.
Affine geometryTransform(const NegativeGeometry& geometry, double width, double height);
// A frame crop measured under one geometry, expressed under another; each side kept within 0…0.49.
NegativeCrop carryCrop(const NegativeCrop& crop, const NegativeGeometry& from, const NegativeGeometry& to, double width,
                       double height);
// Scaled down uniformly to at most `maxSide` on the longer side; never enlarged.
Image thumbnail(const Image& image, double maxSide);

} // namespace morv::NegativeFramePipeline
