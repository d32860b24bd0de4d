#include "negative/FrameRender.hpp"

#include "negative/DevelopChain.hpp"
#include "negative/ImageSizing.hpp"
#include "negative/NegativeDust.hpp"
#include "negative/NegativeFrameDetector.hpp"
#include "negative/PositiveMatrixCache.hpp"
#include "negative/RegionSampling.hpp"

#include "imageio/ImageSource.hpp"
#include "imageio/WorkStop.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <system_error>

namespace morv::NegativeFramePipeline {
namespace {

bool finiteExtent(const RectD& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

// Loaded, framed, profiled and healed: what both develop passes of a render start from.
struct Prepared {
    Image healed;
    NegativeAutoProfile profile;
};

// Whether nothing but this header (and its copies made here) holds the pixels: a render may then write over them.
bool heldAlone(const cv::Mat& m) { return m.u && CV_XADD(&m.u->refcount, 0) == 1; }

// The frame's dust canvas with its marks healed; throws dustFailed when any mark could not be. The patches go
// into the canvas's own pixels when nothing else holds them.
Image healed(const NegativeDust::Canvas& canvas, const FrameSettings& frame) {
    NegativeDust::HealResult h = NegativeDust::heal(canvas, frame.adjustments.dust, heldAlone(canvas.image.pixels));
    if (h.failed != 0) throw FrameError::dustFailed(h.failed);
    return std::move(h.image);
}

NegativeDust::Canvas canvasOf(const Image& source, const FrameSettings& frame) {
    return NegativeDust::frameCanvas(source, frame.geometry, frame.frameCrop, frame.adjustments.keepFilmEdge);
}

// Each step of a render may be long at full size: a stopped render gives up between them (and within the
// decode and develop passes).
Prepared prepare(const QUrl& url, const FrameSettings& frame, FilmType filmType, std::optional<double> maxPixel) {
    Image source = loadSource(url, maxPixel, filmType);
    throwIfWorkStopped();
    const NegativeDust::Canvas canvas = canvasOf(source, frame);
    throwIfWorkStopped();
    // A kept film edge still measures its profile on the framed picture.
    const bool keepEdge = frame.adjustments.keepFilmEdge;
    const NegativeAutoProfile profile =
        frame.profile ? *frame.profile
                      : NegativeAutoProfile::analyze(keepEdge ? framedImage(source, frame.geometry, frame.frameCrop)
                                                              : canvas.image,
                                                     filmType, cachedPositiveMatrix(url, filmType));
    throwIfWorkStopped();
    // Only the canvas is needed from here: a turned or flipped copy lets the source go before the healing.
    source = Image();
    return {healed(canvas, frame), profile};
}

FrameError rasterError(bool deep) { return deep ? FrameError::deepRenderFailed() : FrameError::renderFailed(); }
// No memory for the render: the 16-bit text already says so and what to do instead.
FrameError memoryError(bool deep) { return deep ? FrameError::deepRenderFailed() : FrameError::outOfMemory(); }

// Runs a develop-and-rasterise step, turning memory exhaustion into the render's own error.
template <class F>
auto guarded(bool deep, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        throw memoryError(deep);
    } catch (const cv::Exception& e) {
        throw isOutOfMemory(e) ? memoryError(deep) : rasterError(deep);
    } catch (const FrameError& e) {
        // The loader's out-of-memory failure, named for the depth being rendered.
        if (e.errorCase() == FrameError::Case::outOfMemory) throw memoryError(deep);
        if (e.errorCase() == FrameError::Case::renderFailed) throw rasterError(deep);
        throw;
    } catch (const std::system_error& e) {
        if (isOutOfMemory(e)) throw memoryError(deep);
        throw;
    }
}

// With `consume`, the caller needs `p` no more: a canvas held by nothing else is developed over its own pixels,
// so that a full-size render keeps one frame, not the canvas and the picture side by side.
cv::Mat developAndRasterize(const Prepared& p, const FrameSettings& frame, FilmType filmType, bool deep, bool consume) {
    return guarded(deep, [&] {
        // The develop pass writes the raster's own depth: no float frame in between.
        const Image developed = developNegative(p.healed, filmType, p.profile, frame.sampledBase, frame.adjustments, 0,
                                                true, deep ? CV_16U : CV_8U, consume && heldAlone(p.healed.pixels));
        throwIfWorkStopped();
        return rasterize(developed, deep);
    });
}

} // namespace

Image framedImage(const Image& source, const NegativeGeometry& geometry, const std::optional<NegativeCrop>& frameCrop) {
    return NegativeDust::frameCanvas(source, geometry, frameCrop, false).image;
}

cv::Mat rasterize(const Image& developed, bool deep) {
    if (developed.empty() || !finiteExtent(developed.extent)) throw rasterError(deep);
    const int depth = deep ? CV_16U : CV_8U;
    if (developed.pixels.type() == CV_MAKETYPE(depth, 4)) return developed.pixels;
    try {
        cv::Mat out;
        const double unit = deep ? 65535.0 : 255.0;
        developed.pixels.convertTo(out, depth, unit / Image::unitValue(developed.pixels.depth()));
        if (out.channels() == 4) return out;
        cv::Mat rgba;
        cv::cvtColor(out, rgba, out.channels() == 3 ? cv::COLOR_RGB2RGBA : cv::COLOR_GRAY2RGBA);
        return rgba;
    } catch (const std::bad_alloc&) {
        throw memoryError(deep);
    } catch (const cv::Exception& e) {
        throw isOutOfMemory(e) ? memoryError(deep) : rasterError(deep);
    }
}

cv::Mat render(const QUrl& url, const FrameSettings& frame, FilmType filmType, double maxPixel) {
    return developAndRasterize(guarded(false, [&] { return prepare(url, frame, filmType, maxPixel); }), frame, filmType,
                               false, true);
}

cv::Mat renderNegative(const QUrl& url, const FrameSettings& frame, FilmType filmType, double maxPixel) {
    const Image negative = guarded(false, [&] { return healed(canvasOf(loadSource(url, maxPixel, filmType), frame), frame); });
    return guarded(false, [&] { return rasterize(frame.adjustments.crop.apply(negative, false), false); });
}

cv::Mat renderForExport(const QUrl& url, const FrameSettings& frame, FilmType filmType, bool deep) {
    return developAndRasterize(guarded(deep, [&] { return prepare(url, frame, filmType, std::nullopt); }), frame,
                               filmType, deep, true);
}

Image hdrGainFinish(const Image& gain) {
    if (gain.pixels.empty()) return {};
    const cv::Size size(std::max(1, int(std::ceil(gain.pixels.cols * 0.5))), std::max(1, int(std::ceil(gain.pixels.rows * 0.5))));
    // Whole pixels sized by the pixels themselves: the outward rectangle of a half-scaled extent with a
    // fractional or odd origin is a row or column larger than the half-size grid.
    const RectD whole{std::floor(gain.extent.x * 0.5), std::floor(gain.extent.y * 0.5), double(size.width),
                      double(size.height)};
    // A float gain is scaled as it is: a converted copy would be a second full-size float frame.
    cv::Mat source = gain.pixels;
    if (source.depth() != CV_32F) gain.pixels.convertTo(source, CV_32F, 1.0 / Image::unitValue(gain.pixels.depth()));
    cv::Mat scaled;
    cv::resize(source, scaled, size, 0, 0, cv::INTER_AREA);
    const int ch = scaled.channels();
    for (int y = 0; y < scaled.rows; ++y) {
        float* p = scaled.ptr<float>(y);
        for (int x = 0; x < scaled.cols * ch; ++x) {
            if (ch == 4 && x % 4 == 3) p[x] = 1.0f;
            else p[x] = std::isnan(p[x]) ? 1.0f : std::clamp(p[x], 1.0f, 64.0f);
        }
    }
    return Image(scaled, whole);
}

double hdrHeadroom(const Image& gain) {
    if (gain.pixels.empty()) return 1.0;
    cv::Mat red;
    cv::extractChannel(gain.pixels, red, 0);
    red.convertTo(red, CV_64F, 1.0 / Image::unitValue(gain.pixels.depth()));
    double peak = -1;
    for (int y = 0; y < red.rows; ++y) {
        const double* p = red.ptr<double>(y);
        for (int x = 0; x < red.cols; ++x)
            if (!std::isnan(p[x])) peak = std::max(peak, p[x]);
    }
    if (!std::isfinite(peak) || peak < 1.0) return 1.0;
    return peak;
}

HDRRender renderHDR(const QUrl& url, const FrameSettings& frame, FilmType filmType, bool deep, double headroom) {
    // The gain kernels are compiled in, so there is no unavailable kernel to refuse.
    const Prepared p = guarded(deep, [&] { return prepare(url, frame, filmType, std::nullopt); });
    HDRRender out;
    // The gain first, down to its half size, so that the full-size float gain has gone before the base is
    // developed over the canvas it was made from.
    const Image finished = [&] {
        const Image gain = guarded(deep, [&] {
            return developNegative(p.healed, filmType, p.profile, frame.sampledBase, frame.adjustments, headroom, false);
        });
        throwIfWorkStopped();
        if (gain.empty() || !finiteExtent(gain.extent)) throw FrameError::hdrGainEmpty();
        return hdrGainFinish(gain);
    }();
    if (finished.empty() || !finiteExtent(finished.extent)) throw FrameError::hdrGainEmpty();
    out.base = developAndRasterize(p, frame, filmType, deep, true);
    throwIfWorkStopped();
    try {
        cv::Mat half;
        finished.pixels.convertTo(half, CV_16F);
        half.convertTo(out.gain, CV_32F);
    } catch (...) {
        throw FrameError::hdrGainBitmapFailed(std::int64_t(finished.extent.width), std::int64_t(finished.extent.height));
    }
    out.headroom = hdrHeadroom(finished);
    return out;
}

SuspectDustOutcome detectSuspectDust(const NegativeDust::Canvas& canvas, const std::vector<NegativeDustMark>& marks,
                                     const std::vector<NegativeDustMark>& avoid, FilmType filmType, double sensitivity) {
    const Image& image = canvas.image;
    const NegativeViewGeometry& view = canvas.view;
    if (filmType == FilmType::positive) throw SuspectDustError(SuspectDustError::Case::positiveFilm);
    const auto [w, h] = pixelSize(image);
    if (!(w > 0 && h > 0)) throw SuspectDustError(SuspectDustError::Case::emptyCanvas);
    if (!finiteExtent(image.extent) || image.extent.isEmpty() || image.pixels.empty())
        throw DetectError(NegativeAutoDust::DetectError::emptyImage);
    const Image reduced = lanczosDownscale(image);
    const int rw = reduced.pixelWidth(), rh = reduced.pixelHeight();
    if (rw < 1 || rh < 1) throw DetectError(NegativeAutoDust::DetectError::emptyImage);

    const NegativeDust::RgbPixels pixels = NegativeDust::readRgb(reduced.pixels, {0, 0, rw - 1, rh - 1});
    NegativeDustDetect::Detection detection =
        NegativeDustDetect::detect(rw, rh, pixels.rgb, filmType, sensitivity, kSuspectDustLimit);

    std::vector<NegativeDustMark> existing;
    for (const auto* list : {&marks, &avoid})
        for (const auto& m : *list)
            if (m.isPlaceable()) existing.push_back(view.mapMarkToView(m, int(w), int(h)));
    NegativeDustDetect::OverlapResult kept =
        NegativeDustDetect::removingOverlaps(detection.marks, existing, int(w), int(h));

    SuspectDustOutcome out;
    for (const auto& c : kept.kept) out.candidates.push_back(view.mapMarkFromView(c, int(w), int(h)));
    out.found = detection.found;
    out.overlapped = kept.removed;
    out.truncated = detection.found - std::int64_t(detection.marks.size());
    return out;
}

Affine geometryTransform(const NegativeGeometry& g, double width, double height) {
    Affine t;
    if (g.flipVertical) t = t.then(Affine::scale(1, -1)).then(Affine::translation(0, height));
    if (g.mirrorHorizontal) t = t.then(Affine::scale(-1, 1)).then(Affine::translation(width, 0));
    double angle = 0;
    switch (g.orientation) {
    case NegativeOrientation::upright: break;
    case NegativeOrientation::rotate90: angle = -std::numbers::pi / 2; break;
    case NegativeOrientation::rotate180: angle = std::numbers::pi; break;
    case NegativeOrientation::rotate270: angle = std::numbers::pi / 2; break;
    }
    t = t.then(Affine::rotation(angle));
    const RectD moved = t.apply(RectD{0, 0, width, height});
    return t.then(Affine::translation(-moved.x, -moved.y));
}

NegativeCrop carryCrop(const NegativeCrop& crop, const NegativeGeometry& from, const NegativeGeometry& to, double width,
                       double height) {
    if (!(width > 0 && height > 0)) return crop;
    const Affine tp = geometryTransform(from, width, height), tc = geometryTransform(to, width, height);
    const RectD rp = tp.apply(RectD{0, 0, width, height}), rc = tc.apply(RectD{0, 0, width, height});
    const RectD previous{rp.x + rp.width * crop.left, rp.y + rp.height * crop.bottom, rp.width * (1 - crop.left - crop.right),
                         rp.height * (1 - crop.top - crop.bottom)};
    const RectD r = tp.inverted().then(tc).apply(previous);
    const auto kept = [](double v) { return v > 0 ? std::min(v, 0.49) : 0.0; };  // NaN → 0
    return {kept((r.minX() - rc.minX()) / rc.width), kept((rc.maxX() - r.maxX()) / rc.width),
            kept((rc.maxY() - r.maxY()) / rc.height), kept((r.minY() - rc.minY()) / rc.height)};
}

Image thumbnail(const Image& image, double maxSide) {
    const double w = image.extent.width, h = image.extent.height;
    if (!(w > 0 && h > 0) || image.pixels.empty()) return image;
    const double s = maxSide / std::max(w, h);
    if (!(s < 1)) return image;
    const cv::Size size(std::max(1, int(std::lround(image.pixels.cols * s))), std::max(1, int(std::lround(image.pixels.rows * s))));
    cv::Mat scaled;
    cv::resize(image.pixels, scaled, size, 0, 0, cv::INTER_AREA);
    return Image(scaled, RectD{image.extent.x * s, image.extent.y * s, w * s, h * s});
}

Analysis analyze(const QUrl& url, FilmType filmType, const NegativeGeometry& geometry, bool frameCropping,
                 const std::optional<PreviousCrop>& previous, bool readEdgePrint) {
    Analysis out;
    out.probe = probe(url);
    const Image source = loadSource(url, kPreviewMaxPixel, filmType);
    const Image oriented = geometry.apply(source);

    Image framed = oriented;
    if (frameCropping) {
        const NegativeCrop crop =
            previous ? carryCrop(previous->crop, previous->geometry, geometry, source.extent.width, source.extent.height)
                     : NegativeFrameDetector::detect(oriented, filmType == FilmType::positive);
        framed = crop.apply(oriented);
        out.frameCrop = crop;
    }

    if (readEdgePrint) {
        const NegativeCrop margins = out.frameCrop.value_or(NegativeCrop::defaultInset());
        out.edgeStrips = extractEdgePrintStrips(oriented, margins);
    }

    out.profile = NegativeAutoProfile::analyze(framed, filmType, cachedPositiveMatrix(url, filmType));

    if (filmType == FilmType::colorNegative) {
        const BorderReading border = readFilmBorder(oriented);
        out.detectedBase = border.base;
        out.looksLikeSlide = border.looksLikeSlide;
    }

    NegativeAdjustments preview;
    preview.densityInversion = filmType == FilmType::colorNegative;
    preview.densityBrightnessAligned = true;
    const Image developed = developNegative(framed, filmType, out.profile, out.detectedBase, preview, 0, true);

    out.positiveThumb = rasterize(thumbnail(developed, 200), false);
    out.negativeThumb = rasterize(thumbnail(oriented, 200), false);
    out.orientedThumb = rasterize(thumbnail(framed, 200), false);
    return out;
}

} // namespace morv::NegativeFramePipeline
