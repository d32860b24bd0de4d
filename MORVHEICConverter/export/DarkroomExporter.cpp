#include "export/DarkroomExporter.hpp"

#include "export/ExportMetadata.hpp"
#include "export/LiveComparisonExport.hpp"
#include "imageio/ImageEncoder.hpp"
#include "imageio/ImageSource.hpp"
#include "imageio/WorkStop.hpp"
#include "negative/FrameRender.hpp"
#include "platform/DataFile.hpp"
#include "platform/FileDigest.hpp"
#include "platform/FileSystemIdentity.hpp"
#include "platform/JsonReader.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/LocalizedError.hpp"
#include "platform/OutputRecord.hpp"
#include "platform/PathCodec.hpp"
#include "platform/Paths.hpp"
#include "platform/WorkPools.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <opencv2/imgproc.hpp>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace morv {

QString localizedLabel(FilmType type) {
    switch (type) {
    case FilmType::blackAndWhite: return localized("黑白负片", "B&W negative", "黑白負片", "白黒ネガ");
    case FilmType::colorNegative: return localized("彩色负片", "Color negative", "彩色負片", "カラーネガ");
    case FilmType::positive: return localized("反转片", "Slide", "正片", "リバーサル");
    }
    return {};
}

namespace {

// The exports' threads, a pool for each drive written to: an export waits only for its own drive's, so a card
// that hangs holds its own exports and no other. One render or conversion beside one encode, plus a comparison:
// an export to one drive never claims more threads. Never destroyed: a thread may wait on its drive past main.
WorkPool& exportWorkers(const QString& drive) {
    static std::mutex mutex;
    static auto* pools = new std::map<QString, WorkPool*>;
    std::lock_guard lock(mutex);
    WorkPool*& pool = (*pools)[drive];
    if (!pool) pool = new WorkPool(3);
    return *pool;
}

template <class F>
auto inBackground(const QString& drive, F&& work) {
    return runOn(exportWorkers(drive), std::forward<F>(work));
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The description of a render error: its own text when it has one.
QString renderFailureText(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        if (!dynamic_cast<const LocalizedError*>(&e) && isOutOfMemory(e))
            return NegativeFramePipeline::FrameError::outOfMemory().errorDescription();
    } catch (...) {
    }
    return describeError(error, localized("渲染失败", "Rendering failed", "渲染失敗", "レンダリングに失敗しました"));
}

QString notFoundText(const QString& path) {
    return localized("写入后未在保存位置找到文件：%1", "The file wasn't found at the save location after writing: %1",
                     "寫入後未在儲存位置找到檔案：%1", "書き込み後、保存先にファイルが見つかりませんでした：%1")
        .arg(path);
}

// Removed unless it was put in place; its lock goes either way.
struct RemoveOnExit {
    QString path;
    ~RemoveOnExit() {
        if (!path.isEmpty()) removeTemporary(path);
    }
};

// A written file that failed its check; the text says how.
class CheckFailed : public LocalizedError {
public:
    explicit CheckFailed(QString text) : text_(std::move(text)) {}
    QString errorDescription() const override { return text_; }

private:
    QString text_;
};

// Writes the bytes under a temporary name and moves them to `path`, which must not exist yet (unless
// `replace`: then it takes the place of the file there).
std::optional<QString> writeNewFile(const QString& path, const QByteArray& bytes, bool replace = false) {
    int error = 0;
    RemoveOnExit temporary{createTemporaryBeside(path, QStringLiteral("part"), &error)};
    if (!temporary.path.isEmpty()) {
        QFile file(temporary.path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
            return file.errorString();
        }
        file.close();
        const bool moved = replace ? ::rename(encodePath(temporary.path).constData(), encodePath(path).constData()) == 0
                                   : renameNoReplace(temporary.path, path, &error);
        if (replace && !moved) error = errno;
        if (moved) return std::nullopt;
    }
    return errnoText(error);
}

// A frame whose encode is in flight.
struct PendingEncode {
    QFuture<DarkroomExporter::EncodeOutcome> task;
    NegativeBatchItem item;    // as rendered
    NegativeBatchItem queued;  // as passed in
    QString url;
    QString outURL;
    bool noHeadroom = false;
    bool marked = false;  // by the quit, which came before the run saw the encode end
};

struct Prepared {
    QString plain;   // the output's name before any number: asked of the output's drive
    QString source;  // content digest and place, for the record of our outputs
    QString place;
    std::optional<QString> digest;
    std::optional<std::int64_t> pixels;  // absent when the probe failed or was not asked for
};

QByteArray sidecarBytes(const NegativeSidecar& document, bool withDigest) {
    Json j = document;
    // A source that could not be read has no digest: better none than an empty one.
    if (!withDigest) j.erase("sourceSHA256");
    return QByteArray::fromStdString(coding::encode(j, true));
}

// What the render chain reads of a roll frame.
NegativeFramePipeline::FrameSettings frameSettings(const NegativeBatchItem& item) {
    return {item.profile, item.adjustments, item.sampledBase, item.geometry(), item.frameCrop};
}

} // namespace

namespace {
const QString kSidecarEnding = QStringLiteral(".quorine-neg.json");

// The n-th name of an exported frame whose plain name is `plain` ("<base>-<n>.<ext>" for n ≥ 2), its base cut
// where the name, or its settings file's (`room` bytes longer), would be too long.
QString exportName(const QString& plain, int n, qsizetype room) {
    const QFileInfo info(plain);
    const QString number = n > 1 ? u'-' + QString::number(n) : QString();
    return pathInFolder(info.path(), nameWithin(info.completeBaseName(), number + u'.' + info.suffix(), room));
}
} // namespace

QString sidecarPath(const QString& imagePath) {
    const QFileInfo info(imagePath);
    return pathInFolder(info.path(), info.completeBaseName() + kSidecarEnding);
}

DarkroomExporter::Steps DarkroomExporter::Steps::standard() {
    Steps s;
    s.probe = [](const QString& url) { return NegativeFramePipeline::probe(QUrl::fromLocalFile(url)); };
    s.sourceSHA256 = [](const QString& url) { return NegativeFramePipeline::sourceSHA256(QUrl::fromLocalFile(url)); };
    s.renderForExport = [](const QString& url, const NegativeBatchItem& item, FilmType filmType, bool deep) {
        return NegativeFramePipeline::renderForExport(QUrl::fromLocalFile(url), frameSettings(item), filmType, deep);
    };
    s.renderHDR = [](const QString& url, const NegativeBatchItem& item, FilmType filmType, bool deep, double headroom) {
        NegativeFramePipeline::HDRRender r =
            NegativeFramePipeline::renderHDR(QUrl::fromLocalFile(url), frameSettings(item), filmType, deep, headroom);
        return Steps::HDRRender{std::move(r.base), HDRPayload{std::move(r.gain), r.headroom}};
    };
    s.render = [](const QString& url, const NegativeBatchItem& item, FilmType filmType, double maxPixel) {
        return NegativeFramePipeline::render(QUrl::fromLocalFile(url), frameSettings(item), filmType, maxPixel);
    };
    s.renderNegative = [](const QString& url, const NegativeBatchItem& item, FilmType filmType, double maxPixel) {
        return NegativeFramePipeline::renderNegative(QUrl::fromLocalFile(url), frameSettings(item), filmType, maxPixel);
    };
    s.convert = [](const DecodedImage& image, DarkroomColorSpace space, bool sixteenBit) {
        return space.convert(image, sixteenBit);
    };
    s.sRGBProfile = [] { return DarkroomColorSpace(DarkroomColorSpace::sRGB).iccProfile(); };
    s.metadata = &exportMetadataProperties;
    s.write = [](const EncodeJob& job, const QString& to) {
        HEICConverter::encode(HEICConverter::decorate(job.image, job.request), job.request.encode, to);
    };
    return s;
}

DarkroomExporter::DarkroomExporter(DarkroomExportViewModel& vm, Steps steps)
    : lifetime_(vm.exportLifetime()), vm_(&vm), steps_(std::move(steps)) {}

HEICConverter::BrandBand DarkroomExporter::brandBand(bool dark) const {
    HEICConverter::BrandBand band;
    band.dark = dark;
    if (!lifetime_) return band;
    const FilmStock stock = vm_->filmStock();
    if (stock.id != "unknown" && !stock.displayName.empty()) band.filmName = QString::fromStdString(stock.displayName);
    band.filmTypeLabel = localizedLabel(vm_->filmType());
    return band;
}

std::vector<std::optional<QString>> DarkroomExporter::metaLineParts(const FilmStock& stock,
                                                                    const NegativeSidecar::ExifDTO& details) {
    const auto text = [](const std::optional<std::string>& s) -> std::optional<QString> {
        if (!s) return std::nullopt;
        return QString::fromStdString(*s);
    };
    std::optional<QString> name;
    if (stock.id != "unknown") name = QString::fromStdString(stock.displayName);
    return {name, text(details.body), text(details.lens), text(details.focalLength)};
}

// MARK: Frame tasks

namespace {
DarkroomExporter::EncodeOutcome failedWith(QString reason) {
    DarkroomExporter::EncodeOutcome outcome;
    outcome.failure = std::move(reason);
    return outcome;
}
} // namespace

DarkroomExporter::RenderValue DarkroomExporter::renderFrame(const Steps& steps, const QString& url,
                                                            const NegativeBatchItem& item, FilmType filmType, bool deep,
                                                            std::optional<double> headroom, bool fallbackDeep) {
    const auto asImage = [&](cv::Mat pixels) {
        DecodedImage image;
        image.bitDepth = pixels.depth() == CV_16U ? 16 : 8;
        image.pixels = std::move(pixels);
        image.iccProfile = steps.sRGBProfile ? steps.sRGBProfile() : QByteArray();
        return image;
    };
    try {
        if (!headroom) return RenderedFrame{asImage(steps.renderForExport(url, item, filmType, deep)), std::nullopt};
        Steps::HDRRender hdr = steps.renderHDR(url, item, filmType, deep, *headroom);
        // A frame without highlights to expand gets no gain map.
        if (hdr.payload.headroom > 1.01) return RenderedFrame{asImage(std::move(hdr.base)), std::move(hdr.payload)};
        if (fallbackDeep == deep) return RenderedFrame{asImage(std::move(hdr.base)), std::nullopt};
        hdr = {};
        return RenderedFrame{asImage(steps.renderForExport(url, item, filmType, fallbackDeep)), std::nullopt};
    } catch (...) {
        return std::current_exception();
    }
}

std::optional<DecodedImage> DarkroomExporter::convertFrame(const Steps& steps, const DecodedImage& image,
                                                           DarkroomColorSpace space) {
    try {
        return steps.convert(image, space, image.pixels.depth() == CV_16U || image.bitDepth > 8);
    } catch (...) {
        return std::nullopt;
    }
}

namespace {
// Whether the settings file `side` is one we wrote beside an export of the source with this digest: a small
// regular file that names that source.
bool isOwnSettingsFile(const QString& side, const QString& digest) {
    struct stat st {};
    if (digest.isEmpty() || ::lstat(encodePath(side).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20))
        return false;
    std::optional<nlohmann::json> doc;
    try {
        doc = readJsonOrNothing(readWholeFile(side, 1 << 20), JsonLimits{.maxBytes = 1 << 20});
    } catch (const std::filesystem::filesystem_error&) {
        return false;
    }
    if (!doc || !doc->is_object()) return false;
    const auto recorded = doc->find("sourceSHA256");
    return recorded != doc->end() && recorded->is_string() && QString::fromStdString(recorded->get<std::string>()) == digest;
}

bool exists(const QString& path) {
    struct stat st {};
    return ::lstat(encodePath(path).constData(), &st) == 0;
}
} // namespace

DarkroomExporter::EncodeOutcome DarkroomExporter::encodeFrame(const Steps& steps, const EncodeJob& job) {
    // The image is written and checked under a temporary name, and only then given its own: a failed or
    // cancelled export leaves no partial file and touches no file but the frame's own earlier export.
    const QString& destination = job.request.store.to;
    try {
        EncodeOutcome done;
        WriteRequest::Storage storage = job.request.store;
        // Exported again, whatever the options: the frame's own earlier export (as the record of our outputs says)
        // is replaced, never a file of this run, nor one whose settings file beside it isn't ours to replace.
        storage.replaceable = [&](const QString& candidate) {
            if (std::find(job.writtenThisRun.begin(), job.writtenThisRun.end(), candidate) != job.writtenThisRun.end()) return false;
            if (!storage.companion) return true;
            const QString side = storage.companion(candidate);
            return !exists(side) || (job.sourceSHA256 && isOwnSettingsFile(side, *job.sourceSHA256));
        };
        const QString& source = job.source;
        const HEICConverter::Stored stored = HEICConverter::storeOwn(
            storage, OutputRecord::shared().get(), job.place, [&]() -> const QString& { return source; }, [&](const QString& temporary) {
            throwIfWorkStopped();
            steps.write(job, temporary);
            struct stat st {};
            if (::stat(encodePath(temporary).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
                throw CheckFailed(notFoundText(destination));
            try {
                DecodeOptions small;
                small.minimumLongEdge = 64;
                if (ImageSource::open(temporary).decode(small).empty()) throw ImageReadError(ImageReadError::Kind::cannotReadImage, "");
            } catch (const ImageReadError&) {
                throw CheckFailed(localized("写入的文件无法读回：%1", "The written file couldn't be read back: %1",
                                            "寫入的檔案無法讀回：%1", "書き込んだファイルを読み戻せませんでした：%1")
                                      .arg(destination));
            }
        });
        done.written = stored.path;
        done.replaced = stored.replaced;
        return done;
    } catch (const WorkStopped&) {
        // The temporary went with the store; any file at the name is as it was.
        EncodeOutcome stopped;
        stopped.stopped = true;
        return stopped;
    } catch (const LocalizedError& e) {
        return failedWith(e.errorDescription());
    } catch (const std::exception& e) {
        // No memory is the render's failure; a write the file system refused is the folder's.
        if (isOutOfMemory(e)) return failedWith(NegativeFramePipeline::FrameError::outOfMemory().errorDescription());
        if (const auto* encode = dynamic_cast<const ImageEncodeError*>(&e); encode && encode->systemError() != 0)
            return failedWith(HEICConverter::ConversionError::outputDirectoryUnwritable(QFileInfo(destination).path(),
                                                                                      errnoText(encode->systemError()))
                                  .errorDescription());
        return failedWith(QString::fromLocal8Bit(e.what()));
    }
}

// MARK: The run

QCoro::Task<DarkroomExporter::RunResult> DarkroomExporter::exportItems(std::vector<NegativeBatchItem> items,
                                                                       Settings settings, Progress progress,
                                                                       std::stop_token stop) {
    // Everything the run uses is its own: the exporter may go away while it runs; the view model may too,
    // which is checked after every wait.
    const QPointer<QObject> lifetime = lifetime_;
    DarkroomExportViewModel* const vm = vm_;
    const Steps steps = steps_;
    const QString drive = outputDrive(settings.outputMode);

    RunResult result;
    const int total = int(items.size());
    int settled = 0;
    const auto report = [&] {
        ++settled;
        if (progress) progress(settled, total);
    };
    const auto fail = [&](const QUuid& id, const QString& reason) {
        result.failed.push_back({id, reason});
        report();
    };

    if (settings.filmBorder.isUnavailable()) {
        for (const NegativeBatchItem& item : items) fail(item.id, settings.filmBorder.reason());
        co_return result;
    }
    if (!lifetime) co_return result;
    const std::optional<FilmBorderSettings> border =
        settings.filmBorder.isOn() ? std::optional(*settings.filmBorder.settings()) : std::nullopt;
    const std::optional<QString> metaLine = filmBorderMetaLine(metaLineParts(vm->filmStock(), vm->exif()));
    const bool borderDrawn = border && border->style != FilmBorderStyle::none;

    std::optional<PendingEncode> pending;
    const auto record = [&](PendingEncode& p, const EncodeOutcome& outcome) {
        if (outcome.stopped) return;  // given up: neither written nor failed
        if (outcome.failure) {
            result.failed.push_back({p.item.id, *outcome.failure});
        } else {
            result.urls.push_back(outcome.written);
            if (p.noHeadroom) result.noHeadroom.push_back(p.item.id);
            if (lifetime && !p.marked) vm->markExported(p.url, p.queued);
            result.exported.push_back(p.item.id);
            if (outcome.sidecarFailure) result.sidecarFailed.push_back({p.item.id, *outcome.sidecarFailure});
        }
        report();
    };
    // The encode of frame N is only ever recorded on the main thread, in export order.
    const auto finishPending = [&]() -> QCoro::Task<void> {
        if (!pending) co_return;
        // Left in `pending` while awaited, where the quit's delivery finds it.
        EncodeOutcome outcome;
        outcome = co_await pending->task;
        PendingEncode p = std::move(*pending);
        pending.reset();
        record(p, outcome);
    };
    // A quit right after a frame is placed ends the event loop before the encode's end reaches this run: the frame
    // is marked all the same, before the view model goes, or the next start offers it again.
    const DeliveredAtQuit markPlacedAtQuit([&] {
        if (!pending || pending->marked || !pending->task.isFinished() || pending->task.resultCount() == 0 || !lifetime) return;
        const EncodeOutcome& outcome = pending->task.result();
        if (outcome.stopped || outcome.failure) return;
        pending->marked = true;
        vm->markExported(pending->url, pending->queued);
    });

    for (const NegativeBatchItem& queued : items) {
        if (stop.stop_requested() || !lifetime) break;

        const NegativeBatchQueue roll = vm->queue();
        const NegativeBatchItem item = roll.effectiveItem(queued);
        const bool usesRollBase = roll.hasRollMatch() && !queued.baseIsManual;
        const std::vector<QString> sources = vm->sourceURLs();
        if (queued.sourceIndex < 0 || std::uint64_t(queued.sourceIndex) >= sources.size()) {
            fail(queued.id, localized("源文件已不存在", "Source file is gone", "來源檔案已不存在", "元のファイルが見つかりません"));
            continue;
        }
        const QString url = sources[std::size_t(queued.sourceIndex)];
        const bool hdrAsked = settings.hdrHeadroom.has_value();
        const std::int64_t limit = hdrAsked ? kOverlapLimitHDR : kOverlapLimit;

        // Digest, probe and the output's name read drives: off the main thread.
        const bool wantDigest = settings.writeSidecar, wantProbe = pending.has_value();
        auto preparing = inBackground(drive, [steps, url, wantDigest, wantProbe, stop, mode = settings.outputMode, format = settings.format] {
            const WorkStopScope stoppable(stop);
            Prepared p;
            p.plain = HEICConverter::outputURL(url, mode, format);
            p.source = fileContentDigest(url);
            p.place = OutputRecord::placeOfFile(url);
            if (wantDigest) {
                try {
                    p.digest = steps.sourceSHA256(url);
                } catch (...) {
                }
            }
            if (wantProbe) {
                try {
                    const auto probe = steps.probe(url);
                    p.pixels = probe.width * probe.height;
                } catch (...) {
                }
            }
            return p;
        });
        Prepared prepared;
        prepared = co_await preparing;
        if (stop.stop_requested()) break;
        if (pending && (!prepared.pixels || *prepared.pixels > limit)) co_await finishPending();
        if (!lifetime) break;

        const FilmType filmType = vm->filmType();
        const bool deepFormat = settings.format.isDeep();
        const std::optional<double> headroom = filmType == FilmType::positive ? std::nullopt : settings.hdrHeadroom;
        const bool deep = deepFormat && !headroom;

        auto rendering = inBackground(drive, [steps, url, item, filmType, deep, headroom, deepFormat, stop] {
            const WorkStopScope stoppable(stop);
            return renderFrame(steps, url, item, filmType, deep, headroom, deepFormat);
        });
        RenderValue rendered;
        rendered = co_await rendering;
        if (stop.stop_requested()) break;  // a render given up is no failure
        if (const auto* error = std::get_if<std::exception_ptr>(&rendered)) {
            fail(queued.id, renderFailureText(*error));
            continue;
        }
        RenderedFrame frame = std::move(std::get<RenderedFrame>(rendered));
        rendered = {};

        if (settings.colorSpace != DarkroomColorSpace::sRGB) {
            const DarkroomColorSpace space = settings.colorSpace;
            auto converting = inBackground(drive, [steps, image = frame.image, space] { return convertFrame(steps, image, space); });
            std::optional<DecodedImage> converted;
            converted = co_await converting;
            if (stop.stop_requested()) break;
            if (!converted) {
                fail(queued.id, localized("无法转换为 %1", "Couldn't convert to %1", "無法轉換為 %1", "%1 に変換できませんでした")
                                    .arg(space.label()));
                continue;
            }
            frame.image = std::move(*converted);
        }
        if (!lifetime) break;

        // The settings file beside it ends longer than the image: a long name leaves it room.
        const qsizetype ending = 1 + settings.format.fileExtension().size();
        const qsizetype room = settings.writeSidecar ? std::max<qsizetype>(0, kSidecarEnding.size() - ending) : 0;
        const QString plain = prepared.plain;
        const QString destination = exportName(plain, 1, room);
        const ImageProperties properties = steps.metadata(vm->filmType(), vm->filmStock(), vm->exif(), QDateTime::currentDateTime());

        if (pending) co_await finishPending();
        if (!lifetime || stop.stop_requested()) break;

        // The sidecar document is made now, from the view model as it is; it is written next to the image
        // once the image is in place.
        std::optional<NegativeSidecar> document;
        if (settings.writeSidecar) {
            document = vm->sidecar(item, prepared.digest.value_or(QString()),
                                   usesRollBase ? std::optional(NegativeSidecar::BaseOrigin::roll) : std::nullopt);
        }

        EncodeJob job;
        job.image = std::move(frame.image);
        job.request.decorate = {.maxLongEdge = settings.maxLongEdge,
                                .watermark = settings.watermark,
                                .border = border,
                                .metaLine = metaLine,
                                .brandBand = brandBand(borderDrawn)};
        job.request.encode = {.format = settings.format, .quality = settings.quality, .properties = properties, .hdr = frame.hdr};
        job.request.store.to = destination;
        job.request.store.keepExisting = true;
        job.request.store.numbered = [plain, room](int n) { return exportName(plain, n, room); };
        job.request.store.drive = settings.outputMode.drive();
        job.request.store.driveIdentity = settings.outputMode.driveIdentity();
        // Cancelled while the drive kept the frame waiting (a card that hangs): it is not put in place once the
        // drive answers.
        job.request.store.stop = stop;
        if (settings.writeSidecar) job.request.store.companion = &sidecarPath;
        job.source = prepared.source;
        job.place = prepared.place;
        job.sourceSHA256 = prepared.digest;
        job.writtenThisRun = result.urls;  // the frame before has been recorded by now
        const std::int64_t imagePixels = std::int64_t(job.image.width()) * job.image.height();
        const std::int64_t finalLimit = frame.hdr ? kOverlapLimitHDR : kOverlapLimit;
        const bool hasDigest = prepared.digest.has_value();

        PendingEncode p;
        p.item = item;
        p.queued = queued;
        p.url = url;
        p.outURL = destination;
        p.noHeadroom = !frame.hdr && hdrAsked;
        frame = {};
        p.task = inBackground(drive, [steps, job = std::move(job), document, hasDigest, stop]() mutable {
            EncodeOutcome outcome;
            {
                const WorkStopScope stoppable(stop);
                outcome = encodeFrame(steps, job);
            }
            job = {};  // the pixels go before the sidecar is written
            // A written image always gets its sidecar, stop or not: the pair stays whole.
            if (!outcome.failure && !outcome.stopped && document) {
                const QString path = sidecarPath(outcome.written);
                std::optional<QString> problem;
                try {
                    if (auto written = writeNewFile(path, sidecarBytes(*document, hasDigest), outcome.replaced))
                        problem = localized("无法写入设置文件 %1：%2", "Couldn't write the settings file %1: %2",
                                            "無法寫入設定檔 %1：%2", "設定ファイル %1 を書き込めませんでした：%2")
                                      .arg(path, *written);
                } catch (const std::exception& e) {
                    problem = localized("无法生成设置文件 %1：%2", "Couldn't make the settings file %1: %2",
                                        "無法產生設定檔 %1：%2", "設定ファイル %1 を作成できませんでした：%2")
                                  .arg(path, QString::fromLocal8Bit(e.what()));
                }
                if (problem) outcome.sidecarFailure = problem;
            }
            return outcome;
        });
        pending = std::move(p);
        if (imagePixels > finalLimit) co_await finishPending();
    }
    co_await finishPending();
    co_return result;
}

} // namespace morv

// MARK: Comparison image

namespace morv {

ComparisonLayout comparisonLayout(double wN, double hN, double wP, double hP) {
    constexpr double half = 540;
    ComparisonLayout layout;
    layout.canvasHeight = half * std::max(hN, hP) / std::max(1.0, wN);
    const double H = layout.canvasHeight;
    const double sN = std::min(half / wN, H / hN);
    const double sP = std::min(half / wP, H / hP);
    // Both pictures sit on the canvas's bottom edge, at the left of their halves.
    layout.negative = {0, 0, wN * sN, hN * sN};
    layout.positive = {half, 0, wP * sP, hP * sP};
    return layout;
}

cv::Mat composeComparison(const cv::Mat& negative, const cv::Mat& positive) {
    const ComparisonLayout layout = comparisonLayout(negative.cols, negative.rows, positive.cols, positive.rows);
    const int rows = std::max(1, int(std::ceil(layout.canvasHeight - 1e-9)));
    cv::Mat canvas(rows, 1080, CV_8UC4, cv::Scalar(0, 0, 0, 255));
    const auto place = [&](const cv::Mat& picture, const RectD& where) {
        const int w = std::clamp(int(std::lround(where.width)), 1, 540);
        const int h = std::clamp(int(std::lround(where.height)), 1, rows);
        cv::Mat scaled;
        const bool shrinking = w < picture.cols || h < picture.rows;
        cv::resize(picture, scaled, cv::Size(w, h), 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
        // Lower-left placement: the picture's bottom row is the canvas's bottom row.
        scaled.copyTo(canvas(cv::Rect(int(where.x), rows - h, w, h)));
    };
    place(negative, layout.negative);
    place(positive, layout.positive);
    return canvas;
}

QString DarkroomExporter::outputDrive(const OutputMode& mode) {
    if (!mode.drive().isEmpty()) return mode.drive();
    return driveHolding(QDir::cleanPath(absolutePathOf(mode.directoryURL())));
}

QCoro::Task<QString> DarkroomExporter::exportComparison(NegativeBatchItem item, OutputMode mode, std::stop_token stop) {
    const QPointer<QObject> lifetime = lifetime_;
    DarkroomExportViewModel* const vm = vm_;
    const Steps steps = steps_;
    if (!lifetime) throw NegativeFramePipeline::FrameError::renderFailed();

    // Everything read of the view model is read now; the renders work on copies.
    const NegativeBatchItem frame = vm->queue().effectiveItem(item);
    const std::vector<QString> sources = vm->sourceURLs();
    if (frame.sourceIndex < 0 || std::uint64_t(frame.sourceIndex) >= sources.size())
        throw NegativeFramePipeline::FrameError::unreadable(QStringLiteral("—"));
    const QString url = sources[std::size_t(frame.sourceIndex)];
    const FilmType filmType = vm->filmType();
    const HEICConverter::BrandBand band = brandBand(false);

    const QString out = pathInFolder(mode.directoryURL(), nameWithin(QFileInfo(url).completeBaseName(), QStringLiteral("-compare.png")));
    const QString drive = mode.drive(), driveIdentity = mode.driveIdentity();
    // Rendered, composed, encoded and put in place off the main thread.
    auto writing = inBackground(outputDrive(mode), [steps, url, frame, filmType, band, out, drive, driveIdentity,
                                                    stop]() -> std::variant<QString, std::exception_ptr> {
        const WorkStopScope stoppable(stop);
        try {
            const cv::Mat negative = steps.renderNegative(url, frame, filmType, NegativeFramePipeline::kPreviewMaxPixel);
            const cv::Mat positive = steps.render(url, frame, filmType, NegativeFramePipeline::kPreviewMaxPixel);
            if (negative.empty() || positive.empty()) throw NegativeFramePipeline::FrameError::renderFailed();
            DecodedImage file;
            file.pixels = HEICConverter::applyBrandBand(composeComparison(negative, positive), band);
            file.iccProfile = steps.sRGBProfile ? steps.sRGBProfile() : QByteArray();
            // Written beside its name and moved over an earlier comparison of this frame's source only when
            // complete; any other file of that name (another roll's) is kept, and this one is numbered.
            const QString source = fileContentDigest(url);
            return HEICConverter::storeOwn({.to = out, .stop = stop, .drive = drive, .driveIdentity = driveIdentity},
                                           OutputRecord::shared().get(), OutputRecord::placeOfFile(url),
                                           [&]() -> const QString& { return source; },
                                           [&](const QString& temporary) {
                                               try {
                                                   encodeImage(file, ImageFileType::png, temporary, {});
                                               } catch (const ImageEncodeError&) {
                                                   throw HEICConverter::ConversionError::cannotFinalize();
                                               }
                                           })
                .path;
        } catch (...) {
            return std::current_exception();
        }
    });
    std::variant<QString, std::exception_ptr> written;
    written = co_await writing;
    if (const auto* error = std::get_if<std::exception_ptr>(&written)) std::rethrow_exception(*error);
    co_return std::get<QString>(written);
}

QCoro::Task<NegativeCompareLiveWriter::Output> DarkroomExporter::exportLiveComparison(NegativeBatchItem item, OutputMode mode,
                                                                                    bool alsoMP4, std::stop_token stop) {
    if (!lifetime_) throw NegativeFramePipeline::FrameError::renderFailed();
    if (stop.stop_requested()) throw CancellationError();
    // The job is read of the view model now; the work runs on copies.
    const std::vector<QString> paths = vm_->sourceURLs();
    std::vector<QUrl> sources;
    sources.reserve(paths.size());
    for (const QString& path : paths) sources.push_back(QUrl::fromLocalFile(path));
    const LiveComparisonExport::Job job =
        LiveComparisonExport::makeJob(vm_->queue(), sources, item, vm_->filmType(), brandBand(false), mode, alsoMP4);
    const Steps steps = steps_;
    const LiveComparisonExport::RenderPictures render = [steps](const QUrl& source, const NegativeBatchItem& frame,
                                                                FilmType filmType, double maxPixel, std::stop_token token) {
        LiveComparisonExport::Pictures pictures;
        pictures.negative = steps.renderNegative(source.toLocalFile(), frame, filmType, maxPixel);
        if (token.stop_requested()) throw CancellationError();
        pictures.positive = steps.render(source.toLocalFile(), frame, filmType, maxPixel);
        return pictures;
    };
    using Value = std::variant<NegativeCompareLiveWriter::Output, std::exception_ptr>;
    auto writing = inBackground(outputDrive(mode), [job, render, stop]() -> Value {
        try {
            return LiveComparisonExport::run(job, render, stop);
        } catch (...) {
            return std::current_exception();
        }
    });
    Value written = co_await writing;
    if (const auto* error = std::get_if<std::exception_ptr>(&written)) std::rethrow_exception(*error);
    co_return std::get<NegativeCompareLiveWriter::Output>(std::move(written));
}

} // namespace morv
