#pragma once
// The darkroom's live comparison of one frame: its negative and positive rendered, composed into the
// animation, written as a HEIC + MOV live photo pair (and optionally an MP4), checked, and only then put in
// place under the final names, so a failure or a cancel never leaves a half pair or breaks an earlier one.
#include "export/NegativeCompareLiveWriter.hpp"
#include "negative/FilmType.hpp"
#include "roll/NegativeBatchQueue.hpp"
#include "writer/HEICConverter.hpp"
#include "writer/OutputSettings.hpp"

#include <QString>
#include <QUrl>

#include <opencv2/core.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace morv {
class OutputRecord;
}

namespace morv::LiveComparisonExport {

// Long side, in pixels, at which both pictures are rendered.
inline constexpr double kMaxRenderSize = 4608;

// The frame as the scan shows it (geometry, dust and crops applied) and as developed: 8-bit RGBA, sRGB.
struct Pictures {
    cv::Mat negative;
    cv::Mat positive;
};
// Renders both pictures of a frame, at most `maxPixel` on the long side. Throws the frame pipeline's errors.
using RenderPictures = std::function<Pictures(const QUrl& source, const NegativeBatchItem& item, FilmType filmType,
                                              double maxPixel, std::stop_token stop)>;

// Everything the work needs, copied from the darkroom on the main thread.
struct Job {
    QUrl source;
    NegativeBatchItem item;  // as it develops (roll match applied)
    FilmType filmType = FilmType::colorNegative;
    HEICConverter::BrandBand band;
    QString outputFolder;
    QString drive;  // OutputMode::drive of the folder: nothing is written while it is not mounted
    QString driveIdentity;  // and its identity, where noted
    QString baseName;
    bool alsoMP4 = false;
    // Where the written files are recorded and asked whether files at the set's names are ours to replace:
    // the data folder's record (OutputRecord::shared) when absent.
    std::shared_ptr<OutputRecord> outputRecord;
};

// Gathers the job of a frame of the roll. Throws FrameError unreadable ("—") when the frame's source index
// is outside the source list.
Job makeJob(const NegativeBatchQueue& queue, const std::vector<QUrl>& sourceURLs, const NegativeBatchItem& frame,
            FilmType filmType, const HEICConverter::BrandBand& band, const OutputMode& mode, bool alsoMP4);

// Moves the checked file `from` over `to`. Throws WriteError writerFailed.
void moveOver(const QString& from, const QString& to);

// The writer's steps, replaceable so tests can make one of them fail.
struct Steps {
    std::function<void(const NegativeCompareLiveWriter::Composer&, const std::optional<NegativeCompareLiveWriter::LiveTarget>&,
                       const std::optional<QString>&, std::stop_token)>
        writeMovies = [](const auto& c, const auto& live, const auto& mp4, std::stop_token stop) {
            NegativeCompareLiveWriter::write(c, live, mp4, stop);
        };
    std::function<void(const NegativeCompareLiveWriter::Composer&, const QString&, const QString&)> writeStill =
        NegativeCompareLiveWriter::writeStill;
    std::function<NegativeCompareLiveWriter::PairReport(const QString&, const QString&)> verifyPair =
        NegativeCompareLiveWriter::verifyPair;
    std::function<void(const QString&, const QString&)> move = moveOver;
    // Putting an earlier file back after a failed move.
    std::function<void(const QString&, const QString&)> moveBack = moveOver;
};

// A checked file (a held temporary) and its final name.
struct Placement {
    QString from, to;
};
// Puts the files in place in order, as one set: a failure at any of them puts back the files the names held
// before (or removes the new one where there was none); a process killed at any point leaves a journal with
// which the next sweep of the folder (sweepStaleTemporaries, run by the next write there) completes the set or
// puts the earlier one back while the folder is as it left it. Throws WriteError writerFailed, or what
// `steps.move` throws.
void putInPlace(const std::vector<Placement>& placements, const Steps& steps = {});

// The composer for a pair of pictures: photo size, mat, brand band below, scaled into 3840 pixels.
// Throws WriteError stillFailed when a picture can't be prepared.
NegativeCompareLiveWriter::Composer makeComposer(const cv::Mat& negative, const cv::Mat& positive,
                                                 const HEICConverter::BrandBand& band);

// The final names: "<base>-live.HEIC", "<base>-live.MOV" and, when asked, "<base>-compare.mp4"; for n ≥ 2
// each numbered "-n" before its extension ("<base>-live-2.HEIC"). A base too long for the longest of them is
// cut, the same for all.
NegativeCompareLiveWriter::Output targets(const Job& job, int n = 1);

// The names the set takes: the first numbered set (targets) whose every name is free or holds what `record`
// says we wrote there from the source at `place` with digest `source` (a comparison of that frame exported
// again). A file of anyone else, another roll's of that name or another file's of the same bytes included, is
// kept. Reads the files: off the main thread.
NegativeCompareLiveWriter::Output freeTargets(const Job& job, const QString& source, const QString& place, OutputRecord* record);

// Runs the export (off the main thread) into freeTargets, and records the files written. Throws the frame
// pipeline's errors, WriteError, or CancellationError when `stop` is requested.
NegativeCompareLiveWriter::Output run(const Job& job, const RenderPictures& render, std::stop_token stop = {},
                                      const Steps& steps = {});

// What the darkroom shows for a failed export in the interface language; empty for a cancellation.
QString failureMessage(const std::exception_ptr& error);

} // namespace morv::LiveComparisonExport
