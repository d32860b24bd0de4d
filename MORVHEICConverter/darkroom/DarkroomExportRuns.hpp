#pragma once
// The roll's export runs: one at a time, a cancelled run wound down before the next one writes to its drive (a run
// to another drive doesn't wait for it), the finished run's banner and notes, and the automatic export of files
// from the watched folder, one frame per run.
#include "darkroom/DarkroomTask.hpp"
#include "roll/BaseOriginLedger.hpp"
#include "roll/NegativeBatchQueue.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace morv {

class DarkroomViewModel;
class DarkroomExportBridge;
class DarkroomExportService;
struct DarkroomExportPlan;
struct DarkroomExportSettings;

class DarkroomExportRuns : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<morv::DarkroomExportRuns::ExportProgress> exportProgress READ exportProgress NOTIFY exportProgressChanged)

public:
    struct ExportProgress {
        int done = 0;
        int total = 0;
        bool operator==(const ExportProgress&) const = default;
    };
    // The finished-export banner of a manual run.
    struct ExportDone {
        int count = 0;              // distinct files written
        std::vector<QString> urls;  // those files, in export order
        std::optional<QString> note;
        bool operator==(const ExportDone&) const = default;
    };

    explicit DarkroomExportRuns(DarkroomViewModel& vm);
    ~DarkroomExportRuns() override;

    // A run over the frames; nothing while a run is active or without frames. Asked for while the roll's base is
    // being derived, the run is shown as started and exports once the derivation has landed.
    void startExport(std::vector<NegativeBatchItem> frames, const DarkroomExportSettings& settings, bool autoRun);
    // Ends the active run at once for the screens; the next run to its drive exports only after it has returned.
    void cancelExport();
    bool exportActive() const { return exportTask_ != nullptr; }
    const std::optional<ExportProgress>& exportProgress() const { return exportProgress_; }
    bool isAutoExporting() const { return isAutoExporting_; }
    const std::optional<BatchOperationResult>& lastResult() const { return lastResult_; }

    const std::optional<ExportDone>& exportDone() const { return exportDone_; }
    void dismissExportDone();
    // The export-done banner of a finished live comparison, and the notes banner's dismiss.
    void showExportDone(ExportDone done);
    void dismissExportNotes();
    // The notes banner with this one line in place of what it held (a cancelled live comparison).
    void showExportNote(const QString& note);
    const QStringList& exportNotes() const { return exportNotes_; }
    // The notes newest first, joined with " · "; absent without notes.
    std::optional<QString> exportNotesText() const;

    // The watched folder's files waiting for their frame, keyed by canonical path.
    const std::map<QString, std::shared_ptr<const DarkroomExportPlan>>& autoExportPending() const { return autoExportPending_; }
    void planAutoExport(const QString& key, std::shared_ptr<const DarkroomExportPlan> plan);
    // One frame of a watched file's export plan (the view model's override when one is set).
    void autoExportNext();

    // The view model as the exporter reads and marks it.
    DarkroomExportBridge& exportBridge();
    // Closing the roll: the banners and the waiting plans go.
    void clear();

signals:
    void exportProgressChanged();
    void exportDoneChanged();
    void exportNotesChanged();
    void isAutoExportingChanged();
    void lastResultChanged();

private:
    friend struct DarkroomTestSeam;  // tests only: states a long run or the outside world brings about
    struct ExportRunEnd;
    static QCoro::Task<void> runExport(QPointer<DarkroomExportRuns> self, QPointer<DarkroomViewModel> owner,
                                       DarkroomTask::Handle task, DarkroomTask::Handle predecessor,
                                       std::shared_ptr<DarkroomExportService> service,
                                       std::vector<NegativeBatchItem> frames,
                                       std::shared_ptr<const DarkroomExportSettings> settings, std::uint64_t generation,
                                       bool autoRun);
    void finishExport(const ExportRunEnd& end);
    void captureParamSamples(const std::vector<NegativeBatchItem>& exported);
    void reportExportProgress(std::uint64_t generation, int done, int total);
    void runAutoExportNext();

    DarkroomViewModel& vm_;
    std::optional<ExportProgress> exportProgress_;
    std::map<QString, std::shared_ptr<const DarkroomExportPlan>> autoExportPending_;
    DarkroomTask::Handle exportTask_;
    QString exportDrive_;                      // the drive the active run writes to
    std::shared_ptr<void> exportDriveHeld_;    // its drive looked at while it runs (DarkroomDrives)
    // For each drive, a task that ends when every cancelled run to it has ended.
    std::map<QString, DarkroomTask::Handle> finishingExports_;
    std::uint64_t exportGeneration_ = 0;
    bool isAutoExporting_ = false;
    std::optional<ExportDone> exportDone_;
    QStringList exportNotes_;
    std::optional<BatchOperationResult> lastResult_;
    std::shared_ptr<DarkroomExportBridge> exportBridge_;
    std::set<QString> paramSampleKeys_;  // parameter samples already taken this session
};

} // namespace morv
