#include "export/LiveComparisonExport.hpp"

#include "imageio/ImageSource.hpp"
#include "negative/FrameError.hpp"
#include "platform/FileDigest.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/OutputRecord.hpp"
#include "platform/PathCodec.hpp"
#include "platform/Paths.hpp"
#include "platform/ReplacementJournal.hpp"
#include "platform/WriteGate.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/stat.h>

namespace morv::LiveComparisonExport {

namespace NCLW = NegativeCompareLiveWriter;

Job makeJob(const NegativeBatchQueue& queue, const std::vector<QUrl>& sourceURLs, const NegativeBatchItem& frame,
            FilmType filmType, const HEICConverter::BrandBand& band, const OutputMode& mode, bool alsoMP4) {
    Job job;
    job.item = queue.effectiveItem(frame);
    if (job.item.sourceIndex < 0 || job.item.sourceIndex >= std::int64_t(sourceURLs.size()))
        throw NegativeFramePipeline::FrameError::unreadable(QStringLiteral("—"));
    job.source = sourceURLs[std::size_t(job.item.sourceIndex)];
    job.filmType = filmType;
    job.band = band;
    job.outputFolder = mode.directoryURL();
    job.drive = mode.drive();
    job.driveIdentity = mode.driveIdentity();
    // Only the last extension goes: "roll.01.tif" gives "roll.01".
    job.baseName = QFileInfo(job.source.toLocalFile()).completeBaseName();
    job.alsoMP4 = alsoMP4;
    return job;
}

NCLW::Composer makeComposer(const cv::Mat& negative, const cv::Mat& positive, const HEICConverter::BrandBand& band) {
    NCLW::Composer c;
    c.photo = NCLW::outputSize(positive.cols, positive.rows);
    auto before = NCLW::prepare(negative, c.photo);
    auto after = NCLW::prepare(positive, c.photo);
    if (!before || !after) throw NCLW::WriteError::stillFailed();
    c.before = std::move(*before);
    c.after = std::move(*after);
    c.mat = NCLW::matWidth(c.photo);
    c.matColor = NCLW::paperMatColor();
    c.decorate = [band](const cv::Mat& image) { return HEICConverter::applyBrandBand(image, band); };
    const int m = int(c.mat);
    const cv::Vec4b& p = c.matColor;
    const cv::Mat canvas(c.photo.height + 2 * m, c.photo.width + 2 * m, CV_8UC4, cv::Scalar(p[0], p[1], p[2], p[3]));
    const cv::Mat decorated = c.decorate(canvas);
    const double longSide = std::max(decorated.cols, decorated.rows);
    const double s = double(NCLW::kMaxLongSide) / longSide;
    c.outputScale = longSide > 0 && std::isfinite(longSide) && s < 1 ? s : 1.0;
    c.width = NCLW::evenPixels(decorated.cols * c.outputScale);
    c.height = NCLW::evenPixels(decorated.rows * c.outputScale);
    return c;
}

NCLW::Output targets(const Job& job, int n) {
    const QString& folder = job.outputFolder;
    const QString number = n > 1 ? u'-' + QString::number(n) : QString();
    const QString still = QStringLiteral("-live") + number + QStringLiteral(".HEIC"),
                  video = QStringLiteral("-live") + number + QStringLiteral(".MOV"),
                  mp4 = QStringLiteral("-compare") + number + QStringLiteral(".mp4");
    const QString base = stemWithin(job.baseName, encodePath(job.alsoMP4 ? mp4 : still).size());
    NCLW::Output out;
    out.still = pathInFolder(folder, base + still);
    out.video = pathInFolder(folder, base + video);
    if (job.alsoMP4) out.mp4 = pathInFolder(folder, base + mp4);
    return out;
}

NCLW::Output freeTargets(const Job& job, const QString& source, const QString& place, OutputRecord* record) {
    const auto ours = [&](const QString& path) {
        struct stat st {};
        return ::lstat(encodePath(path).constData(), &st) != 0 ||
               (record && !source.isEmpty() && record->wroteFrom(path, source, place));
    };
    for (int n = 1; n < 10000; ++n) {
        const NCLW::Output set = targets(job, n);
        if (ours(set.still) && ours(set.video) && (!set.mp4 || ours(*set.mp4))) return set;
    }
    throw NCLW::WriteError::writerFailed(QStringLiteral("no free name"), EEXIST);
}

void moveOver(const QString& from, const QString& to) {
    if (::rename(encodePath(from).constData(), encodePath(to).constData()) != 0)
        {
        const int error = errno;
        throw NCLW::WriteError::writerFailed(QStringLiteral("rename: ") + QString::fromLocal8Bit(std::strerror(error)), error);
    }
}

namespace {

// A held temporary beside the target for the file while it is written and checked.
QString temporaryFor(const QString& target) {
    int error = 0;
    const QString path = createTemporaryBeside(target, QStringLiteral("part"), &error);
    if (path.isEmpty()) throw NCLW::WriteError::writerFailed(QStringLiteral("temporary: ") + QString::fromLocal8Bit(std::strerror(error)), error);
    return path;
}

// Something a move would replace (a folder in the way is never replaced: its move fails).
bool replaceable(const QString& path) {
    struct stat st {};
    return ::lstat(encodePath(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

} // namespace

void putInPlace(const std::vector<Placement>& placements, const Steps& steps) {
    struct Move {
        QString from, to;
        QString earlier;  // a second name for the file `to` held before, if any
        bool done = false;
    };
    std::vector<Move> moves;
    for (const Placement& p : placements) moves.push_back({p.from, p.to, {}, false});
    const auto dropKept = [&] {
        for (Move& m : moves)
            if (!m.earlier.isEmpty()) removeTemporary(m.earlier);
    };
    for (Move& m : moves) {
        if (!replaceable(m.to)) continue;
        int error = 0;
        m.earlier = keepBeside(m.to, &error);
        if (m.earlier.isEmpty()) {
            dropKept();
            throw NCLW::WriteError::writerFailed(QStringLiteral("keep: ") + QString::fromLocal8Bit(std::strerror(error)), error);
        }
    }
    // Written down before the first rename: a process killed between them leaves a set the next sweep of the
    // folder completes (or, once putting the earlier set back had begun, undoes).
    std::vector<ReplacementJournal::Entry> entries;
    for (const Move& m : moves) entries.push_back({m.from, m.to, m.earlier});
    int journalError = 0;
    const std::unique_ptr<ReplacementJournal> journal = ReplacementJournal::begin(entries, &journalError);
    if (!journal) {
        dropKept();
        throw NCLW::WriteError::writerFailed(QStringLiteral("journal: ") + QString::fromLocal8Bit(std::strerror(journalError)), journalError);
    }
    try {
        for (Move& m : moves) {
            steps.move(m.from, m.to);
            m.done = true;
        }
    } catch (...) {
        journal->undoing();
        bool whole = true;
        for (auto m = moves.rbegin(); m != moves.rend(); ++m) {
            if (!m->done) continue;
            if (m->earlier.isEmpty()) {
                ::unlink(encodePath(m->to).constData());
                continue;
            }
            try {
                steps.moveBack(m->earlier, m->to);
                removeTemporary(m->earlier);  // its name is gone; this lets its lock go
                m->earlier.clear();
            } catch (...) {
                whole = false;
            }
        }
        // An earlier file that couldn't be put back stays with the journal, for the folder's next sweep.
        if (whole) {
            journal->end();
            dropKept();
        }
        throw;
    }
    journal->end();
    dropKept();
}

NCLW::Output run(const Job& job, const RenderPictures& render, std::stop_token stop, const Steps& steps) {
    Pictures pictures = render(job.source, job.item, job.filmType, kMaxRenderSize, stop);
    if (pictures.negative.empty() || pictures.positive.empty()) throw NegativeFramePipeline::FrameError::renderFailed();
    if (stop.stop_requested()) throw CancellationError();

    // The frame's source by content: a set at these names is replaced only when it is this frame's own.
    const QString source = fileContentDigest(job.source.toLocalFile()), place = OutputRecord::placeOfFile(job.source.toLocalFile());
    // A drive's folder with the drive gone is a bare folder of the disk below: never written into.
    const auto requireDrive = [&] { HEICConverter::requireDrive(job.outputFolder, job.drive, job.driveIdentity); };
    requireDrive();
    const std::shared_ptr<OutputRecord> record = job.outputRecord ? job.outputRecord : OutputRecord::shared();
    const NCLW::Output final = freeTargets(job, source, place, record.get());
    NCLW::Output partial;
    const auto removePartials = [&] {
        for (const QString& path : {partial.still, partial.video, partial.mp4.value_or(QString())})
            if (!path.isEmpty()) removeTemporary(path);
    };
    try {
        partial.still = temporaryFor(final.still);
        partial.video = temporaryFor(final.video);
        if (final.mp4) partial.mp4 = temporaryFor(*final.mp4);
        const NCLW::Composer composer = makeComposer(pictures.negative, pictures.positive, job.band);
        // The composer holds its own photo-size copies: the full-size renders go before the encoders start.
        pictures = {};
        const QString identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        steps.writeMovies(composer, NCLW::LiveTarget{partial.video, identifier}, partial.mp4, stop);
        steps.writeStill(composer, identifier, partial.still);
        const NCLW::PairReport report = steps.verifyPair(partial.still, partial.video);
        if (report.stillIdentifier != identifier || report.movieIdentifier != identifier || !report.hasStillImageTime)
            throw NCLW::WriteError::pairingBroken();
        // The checked files replace the earlier ones only now, and only while the export goes on (not once it
        // is cancelled or the application quits); the photo goes last, so the new movie is in place before a
        // photo that points to it.
        std::vector<Placement> moves;
        if (final.mp4) moves.push_back({*partial.mp4, *final.mp4});
        moves.push_back({partial.video, final.video});
        moves.push_back({partial.still, final.still});
        std::vector<std::optional<OutputRecord::Written>> written;
        for (const Placement& m : moves) written.push_back(OutputRecord::describe(m.from, source, place));
        // Names found free at the start may have been taken while the set was written: what is there now is
        // kept as well.
        if (freeTargets(job, source, place, record.get()) != final)
            throw NCLW::WriteError::writerFailed(QStringLiteral("the names were taken meanwhile"), EEXIST);
        requireDrive();
        {
            const WritePlacement placement(stop);
            if (!placement) throw CancellationError();
            putInPlace(moves, steps);
        }
        removePartials();  // in place: their locks go
        for (std::size_t i = 0; i < moves.size(); ++i)
            if (record && !source.isEmpty() && written[i]) record->add(moves[i].to, *written[i]);
        NCLW::Output out = final;
        out.identifier = identifier;
        return out;
    } catch (...) {
        removePartials();
        throw;
    }
}

QString failureMessage(const std::exception_ptr& error) {
    QString reason;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return {};
    } catch (const NegativeFramePipeline::FrameError& e) {
        reason = e.errorDescription();
    } catch (const NCLW::WriteError& e) {
        switch (e.errorCase()) {
        case NCLW::WriteError::Case::encoderUnavailable:
            reason = localized(QStringLiteral("这台电脑编不了这个尺寸的视频"), QStringLiteral("This computer can't encode video at this size"),
                               QStringLiteral("這台電腦編不了這個尺寸的影片"), QStringLiteral("このコンピュータではこのサイズの動画を書き出せません"));
            break;
        case NCLW::WriteError::Case::writerFailed:
            // A full disk, a read-only folder or a folder in the way is the write error; no memory is the
            // render's failure. Only what is left is the encoder's.
            if (e.systemError() == ENOMEM) {
                reason = NegativeFramePipeline::FrameError::outOfMemory().errorDescription();
                break;
            }
            if (e.systemError() != 0) break;
            reason = localized(QStringLiteral("视频编码失败,请重试"), QStringLiteral("Video encoding failed — please try again"),
                               QStringLiteral("影片編碼失敗,請重試"), QStringLiteral("動画のエンコードに失敗しました。もう一度お試しください"));
            break;
        case NCLW::WriteError::Case::pairingBroken:
            reason = localized(QStringLiteral("照片与视频没能配对,请重试"), QStringLiteral("The photo and video didn't pair — try again"),
                               QStringLiteral("照片與影片沒能配對,請重試"), QStringLiteral("写真と動画をペアにできませんでした。もう一度お試しください"));
            break;
        case NCLW::WriteError::Case::stillFailed:
            break;
        }
    } catch (const LocalizedError& e) {
        reason = e.errorDescription();
    } catch (const std::exception& e) {
        if (isOutOfMemory(e)) reason = NegativeFramePipeline::FrameError::outOfMemory().errorDescription();
    } catch (...) {
    }
    if (reason.isEmpty())
        reason = localized(QStringLiteral("写入失败,请检查保存位置后重试"), QStringLiteral("Write failed — check the save location and try again"),
                           QStringLiteral("寫入失敗,請檢查儲存位置後重試"), QStringLiteral("書き込みに失敗しました。保存先を確認してもう一度お試しください"));
    const QString title = localized(QStringLiteral("Live 对比导出失败"), QStringLiteral("Couldn't export the Live comparison"),
                                    QStringLiteral("Live 對比匯出失敗"), QStringLiteral("Live 比較を書き出せませんでした"));
    return title + QStringLiteral(" · ") + reason;
}

} // namespace morv::LiveComparisonExport
