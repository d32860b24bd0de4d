/*
 * Cuts training samples out of the user's work and hands them to a sink: patches around healed
 * dust marks, clean patches without dust or faces, and records of exported film parameters.
 * Decision functions first check consent and repeats against sets the caller keeps. Capture
 * functions then read the source's details, render pixels to 16-bit PNG or assemble metadata, and
 * pass finished samples on. Failures are logged or skipped and yield fewer samples, so the editing
 * work that triggered them is not interrupted by a failed encode or face search.
 */
#include "samples/DarkroomSampleCapture.hpp"

#include "imageio/ImageEncoder.hpp"
#include "negative/FilmType.hpp"
#include "negative/NegativeDustMark.hpp"
#include "samples/DarkroomSampleAPI.hpp"

#include <QMutex>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <cmath>

namespace morv {

std::optional<QByteArray> encodeSamplePNG(const std::vector<std::uint16_t>& samples, int width, int height, int channels) {
    // The product is formed in size_t, so large dimensions do not overflow int. A buffer that is
    // too short is refused here, before encodePng16() would read past its end.
    if ((channels != 1 && channels != 3) || width <= 0 || height <= 0 ||
        samples.size() != std::size_t(width) * std::size_t(height) * std::size_t(channels))
        return std::nullopt;
    try {
        const std::vector<unsigned char> png = encodePng16(samples.data(), width, height, channels);
        return QByteArray(reinterpret_cast<const char*>(png.data()), qsizetype(png.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Converts the rectangle to floats from 0 to 1, fills up what lies outside the image, scales to
// the output size and packs 16-bit samples without alpha. Width and height are scaled
// independently, so a rectangle of another shape than the output is stretched.
std::optional<QByteArray> renderPatchPNG(const Image& image, const DarkroomPatchGeometry::PixelRect& rect, int outputWidth,
                                         int outputHeight, bool grey) {
    if (rect.width <= 0 || rect.height <= 0 || outputWidth <= 0 || outputHeight <= 0 || image.pixels.empty() ||
        image.pixels.channels() != 4)
        return std::nullopt;
    const cv::Mat& px = image.pixels;
    // Only the patch's pixels are converted; edge pixels repeat where the rectangle leaves the image.
    const cv::Rect wanted(rect.x, rect.y, rect.width, rect.height);
    const cv::Rect inside = wanted & cv::Rect(0, 0, px.cols, px.rows);
    // A rectangle wholly outside has no edge pixels to repeat, so there is no patch.
    if (inside.empty()) return std::nullopt;
    cv::Mat patch;
    px(inside).convertTo(patch, CV_32F, 1.0 / Image::unitValue(px.depth()));
    // The four borders are the overhang on each side. With x = -4 and width 64, the inside part
    // starts at 0 and 4 columns are repeated on the left.
    if (inside != wanted)
        cv::copyMakeBorder(patch, patch, inside.y - wanted.y, wanted.br().y - inside.br().y, inside.x - wanted.x, wanted.br().x - inside.br().x,
                           cv::BORDER_REPLICATE);
    const double sx = double(outputWidth) / rect.width, sy = double(outputHeight) / rect.height;
    // At a scale of 1 the resize is skipped, so the pixels stay exactly as they were.
    if (std::fabs(sx - 1) > 1e-9 || std::fabs(sy - 1) > 1e-9)
        cv::resize(patch, patch, cv::Size(outputWidth, outputHeight), 0, 0, cv::INTER_LANCZOS4);
    const int channels = grey ? 1 : 3;
    std::vector<std::uint16_t> samples(std::size_t(outputWidth) * std::size_t(outputHeight) * std::size_t(channels));
    std::size_t i = 0;
    for (int y = 0; y < outputHeight; ++y) {
        const cv::Vec4f* row = patch.ptr<cv::Vec4f>(y);
        for (int x = 0; x < outputWidth; ++x) {
            std::uint32_t v[3];
            // Lanczos can overshoot at hard edges, so the clamp is needed: 1.02 becomes 65535
            // instead of wrapping round in 16 bits.
            for (int c = 0; c < 3; ++c) v[c] = std::uint32_t(std::lround(std::clamp(row[x][c], 0.0f, 1.0f) * 65535.0f));
            // The sum can reach 196605, which is why v holds 32-bit values. The plain mean is
            // rounded down: 100, 101 and 101 give 100.
            if (grey) samples[i++] = std::uint16_t((v[0] + v[1] + v[2]) / 3);
            else for (int c = 0; c < 3; ++c) samples[i++] = std::uint16_t(v[c]);
        }
    }
    return encodeSamplePNG(samples, outputWidth, outputHeight, channels);
}

QString defaultFaceCascadePath() { return QStringLiteral("/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml"); }

// An empty list means that no face was found, while nothing means that the search itself failed.
// Callers must keep the two apart. The rectangles are fractions of the picture, so they also fit a
// version of another size.
std::optional<std::vector<RectD>> detectFaceRects(const Image& image, const QString& cascadePath) {
    // One classifier per cascade file, shared and used under a lock.
    static QMutex mutex;
    static QString loadedPath;
    static cv::CascadeClassifier classifier;
    if (image.pixels.empty() || image.pixels.channels() != 4) {
        qCCritical(lcDarkroomSamples, "darkroom-samples hop=face_detect error=no_results");
        return std::nullopt;
    }
    // Faces in a frame are large against the preview: a picture of at most 640 pixels finds them at a fraction
    // of the cost.
    const cv::Mat& px = image.pixels;
    // A 2560 by 1600 picture gets 0.25 and becomes 640 by 400. Smaller pictures are not enlarged.
    const double shrink = std::min(1.0, 640.0 / std::max(px.cols, px.rows));
    cv::Mat small;
    if (shrink < 1) cv::resize(px, small, cv::Size(), shrink, shrink, cv::INTER_AREA);
    else small = px;
    cv::Mat grey;
    cv::Mat eight;
    small.convertTo(eight, CV_8U, 255.0 / Image::unitValue(px.depth()));
    cv::cvtColor(eight, grey, cv::COLOR_RGBA2GRAY);
    std::vector<cv::Rect> found;
    {
        // The lock covers loading and detection, since both use the shared classifier; the image
        // preparation above runs outside it.
        QMutexLocker lock(&mutex);
        if (loadedPath != cascadePath) {
            // Forgetting the old path first means that a failed load is tried again next time,
            // instead of the old path matching a classifier that is now empty.
            loadedPath.clear();
            try {
                if (!classifier.load(cascadePath.toStdString())) classifier = cv::CascadeClassifier();
            } catch (const cv::Exception&) {
                classifier = cv::CascadeClassifier();
            }
            if (classifier.empty()) {
                qCCritical(lcDarkroomSamples, "darkroom-samples hop=face_detect error=cascade_not_loaded");
                return std::nullopt;
            }
            loadedPath = cascadePath;
        }
        try {
            // The minimum of 24 pixels applies to the shrunken picture; at a scale of 0.25 it
            // stands for 96 pixels of the original.
            classifier.detectMultiScale(grey, found, 1.1, 3, 0, cv::Size(24, 24));
        } catch (const cv::Exception& e) {
            qCCritical(lcDarkroomSamples, "darkroom-samples hop=face_detect error=%s", e.what());
            return std::nullopt;
        }
    }
    std::vector<RectD> faces;
    for (const cv::Rect& r : found)
        faces.push_back({double(r.x) / grey.cols, double(r.y) / grey.rows, double(r.width) / grey.cols, double(r.height) / grey.rows});
    return faces;
}

std::optional<std::vector<RectD>> detectFaceRects(const QImage& image, const QString& cascadePath) {
    return detectFaceRects(imageFromQImage(image), cascadePath);
}

namespace DarkroomSampleHooks {

// Allows a capture only with consent and while the healed image is still the selected one. Clean
// patches are granted once per path, and the path is marked at the decision, so a later failure to
// make them does not bring a second try with the same set.
DustDecision decideDustCapture(bool consent, const std::optional<QString>& healedPath, const std::optional<QString>& selectedSourcePath,
                               bool previewIsDustCanvas, bool hasPreviewImage, std::set<QString>& cleanSampledPaths) {
    DustDecision d;
    if (!consent || !healedPath || !selectedSourcePath || *healedPath != *selectedSourcePath) return d;
    d.capture = true;
    if (previewIsDustCanvas && hasPreviewImage && !cleanSampledPaths.contains(*healedPath)) {
        cleanSampledPaths.insert(*healedPath);
        d.cleanPatches = true;
    }
    return d;
}

void captureDustPatchSamples(const DustPatchJob& job, const SampleSink& sink) {
    captureDustPatchSamples(job, sink, readSampleSourceInfo(job.sourcePath, job.filmType));
}

// Makes at most one dust patch and then, if a face-check image is given, the clean ones. The two
// parts are independent: a dust patch that fails does not hold back the clean patches.
void captureDustPatchSamples(const DustPatchJob& job, const SampleSink& sink, const std::optional<DarkroomSampleSource>& source) {
    if (!source) return;
    const bool grey = source->film == DarkroomSampleSource::Film::bw;
    const int width = job.image.pixelWidth(), height = job.image.pixelHeight();
    if (const auto patch = DarkroomPatchGeometry::markPatch(job.markPoints, job.markRadius, width, height)) {
        DarkroomSample dust{QUuid::createUuid(), DarkroomSample::Kind::dustPatch,
                            markPatchMeta(*source, patchSize, patch->radiusFrac, patch->points), std::nullopt};
        // Metadata is checked before rendering, so no encoding work is spent on a sample that
        // cannot be used.
        if (!dust.hasFiniteMeta())
            qCCritical(lcDarkroomSamples, "darkroom-samples hop=capture kind=dust_patch non-finite meta, not made");
        else if (auto png = renderPatchPNG(job.image, patch->rect, patchSize, patchSize, grey))
            sink({dust.id, dust.kind, std::move(dust.meta), std::move(png)});
        else
            qCCritical(lcDarkroomSamples, "darkroom-samples hop=patch_encode kind=%s", "dust_patch");
    }
    if (!job.faceCheckImage) return;
    const auto faces = detectFaceRects(*job.faceCheckImage, job.cascadePath);
    // A failed face search stops here, since clean patches could otherwise show a face. An empty
    // list goes on.
    if (!faces) return;
    const auto rects = DarkroomPatchGeometry::cleanPatchRects(width, height, job.marks, *faces, cleanPatchCount, patchSize, cleanPatchAttempts);
    std::vector<DarkroomSample> clean;
    for (const auto& rect : rects) {
        auto png = renderPatchPNG(job.image, rect, patchSize, patchSize, grey);
        if (!png) {
            qCCritical(lcDarkroomSamples, "darkroom-samples hop=patch_encode kind=clean_patch");
            continue;
        }
        DarkroomMeta meta = sampleSourceMeta(*source);
        meta["patch_px"] = double(patchSize);
        clean.push_back({QUuid::createUuid(), DarkroomSample::Kind::cleanPatch, std::move(meta), std::move(png)});
    }
    // Delivery waits until all the patches are rendered; one that failed to encode was left out
    // above without stopping the rest.
    for (DarkroomSample& s : clean) sink(std::move(s));
}

// Picks the exported frames worth recording. An excluded stock only loses its ID, and the frame
// still counts. Frames without a valid source index, thumbnail, film base or percentiles are
// passed over.
std::vector<ParamJob> paramSampleJobs(bool consent, const std::vector<ExportedFrame>& frames, const std::vector<QString>& sourcePaths,
                                      FilmType filmType, const std::optional<QString>& usableStockID, std::set<QString>& paramSampleKeys) {
    std::vector<ParamJob> jobs;
    if (!consent) return jobs;
    const std::optional<QString> stock =
        usableStockID && !paramExcludedStockIDs().contains(*usableStockID) ? usableStockID : std::nullopt;
    for (const ExportedFrame& frame : frames) {
        if (frame.sourceIndex < 0 || std::size_t(frame.sourceIndex) >= sourcePaths.size() || frame.thumbnail.isNull() || !frame.filmBase)
            continue;
        const auto percentiles = luminancePercentiles(frame.thumbnail);
        if (!percentiles) continue;
        const QString& path = sourcePaths[std::size_t(frame.sourceIndex)];
        const QString key = paramSampleKey(path, frame.finalValues, stock);
        // The key is inserted only after the other checks, so a frame skipped for a missing
        // measurement can still be recorded later. A repeat of the same path, values and stock is
        // dropped, also within one export.
        if (!paramSampleKeys.insert(key).second) continue;
        jobs.push_back({path, filmType, stock, *frame.filmBase, DarkroomSampleParams{}, frame.finalValues, *percentiles});
    }
    return jobs;
}

std::optional<DarkroomSample> makeParamSample(const ParamJob& job, const DarkroomSampleSource& source) {
    DarkroomMeta meta{{"film_type", DarkroomSampleSource::wireText(DarkroomSampleSource::filmOf(job.filmType))},
                      {"source_kind", DarkroomSampleSource::wireText(source.sourceKind)},
                      {"device_class", DarkroomSampleSource::wireText(source.deviceClass)},
                      {"auto", makeParamSampleMeta(job.autoValues)},
                      {"final", makeParamSampleMeta(job.finalValues)}};
    DarkroomJSON::Array hist, base;
    // Slight overshoot is pulled into range, so 1.03 becomes 1. NaN compares false with both
    // bounds and passes through the clamp unchanged, which is why the finite check below is still
    // needed.
    for (double p : job.percentiles) hist.emplace_back(std::clamp(p, 0.0, 1.0));
    for (double b : job.base) base.emplace_back(std::clamp(b, 0.0, 1.0));
    meta["hist_p"] = std::move(hist);
    meta["base_rgb"] = std::move(base);
    if (job.stockID) meta["stock_id"] = job.stockID->toStdString();
    DarkroomSample sample{QUuid::createUuid(), DarkroomSample::Kind::param, std::move(meta), std::nullopt};
    // A NaN film base or value is no measurement: the sample is not made.
    if (!sample.hasFiniteMeta()) {
        qCCritical(lcDarkroomSamples, "darkroom-samples hop=capture kind=param non-finite meta, not made");
        return std::nullopt;
    }
    return sample;
}

// Without readable source details there is no sample, because the source kind and device class are
// taken from them.
void captureParamSample(const ParamJob& job, const SampleSink& sink) {
    const auto source = readSampleSourceInfo(job.sourcePath, job.filmType);
    if (!source) return;
    if (auto sample = makeParamSample(job, *source)) sink(std::move(*sample));
}

} // namespace DarkroomSampleHooks
} // namespace morv
