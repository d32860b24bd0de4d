#pragma once
// The darkroom's export of developed frames: the export run over a list of frames (render, colour
// conversion, encode with verification, sidecar), its three frame tasks, and the negative/positive
// comparison image.
#include "export/DarkroomExportViewModel.hpp"
#include "export/NegativeCompareLiveWriter.hpp"
#include "imageio/DecodedImage.hpp"
#include "imageio/ImageProperties.hpp"
#include "negative/NegativeFramePipeline.hpp"
#include "platform/Image.hpp"
#include "writer/DarkroomColorSpace.hpp"
#include "writer/DarkroomExportSettings.hpp"
#include "writer/FilmBorderSettings.hpp"
#include "writer/HDRGainMapWriter.hpp"
#include "writer/HEICConverter.hpp"
#include "writer/OutputSettings.hpp"
#include "writer/WatermarkSettings.hpp"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <variant>
#include <vector>

#include <qcoro/qcorotask.h>

namespace morv {

// The film type's name in the current interface language ("B&W negative", "Color negative", "Slide").
QString localizedLabel(FilmType type);

class DarkroomExporter {
public:
    // The settings of one export run, assembled by the caller from the output settings.
    using Settings = DarkroomExportSettings;

    struct FrameFailure {
        QUuid id;
        QString reason;  // in the interface language
        bool operator==(const FrameFailure&) const = default;
    };

    // What a run returns; each list fills in the order in which frames settle.
    struct RunResult {
        std::vector<QUuid> exported;
        std::vector<FrameFailure> failed;
        std::vector<QString> urls;         // the written image of each exported frame
        std::vector<QUuid> noHeadroom;     // exported without the gain map that was asked for
        std::vector<FrameFailure> sidecarFailed;  // exported, but the settings file next to it was not written
    };

    // A developed frame: its pixels (8- or 16-bit RGBA) and, for an HDR render worth keeping, its gain.
    struct RenderedFrame {
        DecodedImage image;
        std::optional<HDRPayload> hdr;
    };
    using RenderValue = std::variant<RenderedFrame, std::exception_ptr>;

    // Everything the encode task needs, copied. `request.store.to` is the name asked for; the file takes the
    // first free name beside it, leaving the sidecar's name free too when one is written.
    struct EncodeJob {
        DecodedImage image;
        WriteRequest request;
        // The source's content digest (FileDigest) and its place (OutputRecord::placeOfFile): a taken name that
        // the record of our outputs says we wrote from both is this frame's own earlier export, and is replaced.
        // Empty when the source can't be read.
        QString source;
        QString place;
        // The digest a settings file names its source by, when one is written beside the export: an earlier
        // export's settings file is replaced with it only when it names the same source.
        std::optional<QString> sourceSHA256;
        std::vector<QString> writtenThisRun;  // never replaced: two frames of one run keep two files
    };
    struct EncodeOutcome {
        std::optional<QString> failure;  // absent when the file was written, verified and put in place
        QString written;                 // where it was put
        std::optional<QString> sidecarFailure;  // why the settings file beside it was not written
        bool replaced = false;                  // an earlier export of the same source was replaced
        bool stopped = false;                   // given up on request: nothing was put in place
    };

    // The heavy steps of a frame, replaceable. Each may run on any thread and must be safe to call from
    // several at once; the renders throw the pipeline's errors.
    struct Steps {
        struct HDRRender {
            cv::Mat base;
            HDRPayload payload;
        };
        std::function<NegativeFramePipeline::Probe(const QString& url)> probe;
        std::function<QString(const QString& url)> sourceSHA256;
        // Full-size render: RGBA sRGB values, 16-bit when deep, else 8-bit.
        std::function<cv::Mat(const QString& url, const NegativeBatchItem& item, FilmType filmType, bool deep)> renderForExport;
        std::function<HDRRender(const QString& url, const NegativeBatchItem& item, FilmType filmType, bool deep,
                                double headroom)> renderHDR;
        // Bounded 8-bit render of the positive, and of the negative framed, healed and cropped but not developed.
        std::function<cv::Mat(const QString& url, const NegativeBatchItem& item, FilmType filmType, double maxPixel)> render;
        std::function<cv::Mat(const QString& url, const NegativeBatchItem& item, FilmType filmType, double maxPixel)> renderNegative;
        // The image in the colour space (tagged with its profile), or nothing.
        std::function<std::optional<DecodedImage>(const DecodedImage& image, DarkroomColorSpace space, bool sixteenBit)> convert;
        // The sRGB profile the renders are tagged with (empty: untagged).
        std::function<QByteArray()> sRGBProfile;
        std::function<ImageProperties(FilmType filmType, const FilmStock& stock, const NegativeSidecar::ExifDTO& exif,
                                      const QDateTime& date)> metadata;
        // The shared image writer decorating and encoding the job's picture into `to`.
        std::function<void(const EncodeJob& job, const QString& to)> write;

        static Steps standard();
    };

    using Progress = std::function<void(int settled, int total)>;

    explicit DarkroomExporter(DarkroomExportViewModel& vm, Steps steps = Steps::standard());

    // Exports the frames in order and never throws. Cancelling `stop` lets no further frame start and gives
    // up the render and the encode under way within a band of rows: they leave no file and are not recorded;
    // frames written before stay. Progress is reported on the main thread once per settled frame. The run
    // needs nothing of the exporter after it has started.
    QCoro::Task<RunResult> exportItems(std::vector<NegativeBatchItem> items, Settings settings, Progress progress,
                                       std::stop_token stop = {});

    // The band under an export, from the view model's film stock and type as they are now.
    HEICConverter::BrandBand brandBand(bool dark) const;
    // Stock name (absent for "unknown"), camera body, lens, focal length.
    static std::vector<std::optional<QString>> metaLineParts(const FilmStock& stock, const NegativeSidecar::ExifDTO& details);

    // The frame tasks; each runs off the main thread and reports by its value. Each gives up when the stop
    // token bound to its thread (WorkStopScope) is cancelled.
    static RenderValue renderFrame(const Steps& steps, const QString& url, const NegativeBatchItem& item, FilmType filmType,
                                   bool deep, std::optional<double> headroom, bool fallbackDeep);
    static std::optional<DecodedImage> convertFrame(const Steps& steps, const DecodedImage& image, DarkroomColorSpace space);
    static EncodeOutcome encodeFrame(const Steps& steps, const EncodeJob& job);

    // Writes "<source name>-compare.png" (negative left, positive right, brand band below) into the mode's
    // folder and returns its path: over an earlier comparison of the same source (by the output record), else
    // beside whatever holds the name, as "<source name>-compare-2.png", …. Throws the pipeline's errors or
    // HEICConverter::ConversionError; once `stop` is requested the render gives up and nothing is put in place
    // (WorkStopped), also where its drive kept it waiting meanwhile.
    QCoro::Task<QString> exportComparison(NegativeBatchItem item, OutputMode mode, std::stop_token stop = {});

    // Writes the frame's live comparison (photo, movie and, when asked, the MP4) into the mode's folder from
    // the steps' negative and positive renders. Throws the pipeline's errors, NegativeCompareLiveWriter's
    // WriteError, or CancellationError once `stop` is requested; a failed or cancelled run leaves no file.
    QCoro::Task<NegativeCompareLiveWriter::Output> exportLiveComparison(NegativeBatchItem item, OutputMode mode,
                                                                        bool alsoMP4, std::stop_token stop = {});

    // The drive an export into `mode`'s folder writes to (its noted drive, else the one the table of mounts says
    // holds the folder): the exports to one drive wait for each other, never for another drive's.
    static QString outputDrive(const OutputMode& mode);

    // Pixel limits above which a frame never overlaps another.
    static constexpr std::int64_t kOverlapLimit = 60'000'000;
    static constexpr std::int64_t kOverlapLimitHDR = 30'000'000;

private:
    QPointer<QObject> lifetime_;
    DarkroomExportViewModel* vm_;
    Steps steps_;
};

// Where the two pictures of a comparison lie on its canvas: lower-left origin, fractional, nothing rounded.
struct ComparisonLayout {
    double canvasHeight = 0;  // the canvas is 1080 wide
    RectD negative;
    RectD positive;
};
ComparisonLayout comparisonLayout(double negativeWidth, double negativeHeight, double positiveWidth, double positiveHeight);
// The canvas with both pictures (8-bit RGBA, opaque black where no picture lies), its height rounded up.
cv::Mat composeComparison(const cv::Mat& negative, const cv::Mat& positive);

// The sidecar beside an image: its extension replaced by "quorine-neg.json".
QString sidecarPath(const QString& imagePath);

} // namespace morv
