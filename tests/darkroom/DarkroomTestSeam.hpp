#pragma once
// A test seam: states that only a long run of work or the outside world brings about (a finished render's
// pixels, a heal or check that ended just so, an export part-way through, an analysis kept for a frame),
// each set by a named operation through the same publish path the darkroom's own code takes. Only tests use it.
#include "darkroom/DarkroomPublish.hpp"
#include "darkroom/DarkroomViewModel.hpp"

namespace morv {

struct DarkroomTestSeam {
    using VM = DarkroomViewModel;

    // The source list without source `index`, as a frame's removal leaves it just before it rebuilds the roll.
    // By then the removal has deselected the frame, which ends every crop editing: only this lets a test see the
    // rebuild itself move the selection off a removed frame while another frame's crop editing follows its id.
    static void dropSource(VM& vm, qsizetype index) { vm.sourceURLs_.removeAt(index); }
    // A finished render showing these pixels.
    static void showPreview(VM& vm, QImage image) { vm.preview().setPreviewImage(std::move(image)); }
    // A preview render whose heal left `failed` marks without a source.
    static void showDustHealFailed(VM& vm, int failed) { vm.preview().setDustHealFailed(failed); }
    // A heal or a check that ended with a note after another tool had taken over.
    static void showDustNote(VM& vm, QString note) { vm.tools().setDustNote(std::move(note)); }
    // Dust editing on a frame that is not the selected one: no operation leaves it so, yet the tools must not
    // count it as active if it ever were.
    static void leaveDustEditingOn(VM& vm, const QUuid& frame) {
        DarkroomTools& tools = vm.tools();
        publishField(&tools, tools.dustEditingID_, std::optional(frame), &DarkroomTools::dustEditingIDChanged);
    }
    // A likely-dust check running as `task`, as the check's start records it.
    static void runSuspectCheck(VM& vm, DarkroomTask::Handle task) { vm.tools().suspectTask_ = std::move(task); }
    // The check of `frame` finished with `spots` listed.
    static void finishSuspectCheck(VM& vm, const QUuid& frame, std::vector<NegativeDustMark> spots) {
        vm.tools().suspectRanIDs_.insert(frame);
        vm.tools().setSuspects(std::move(spots), frame, std::nullopt);
    }
    // A clip recovery of `frame` worked out from its pixels.
    static void recordClipRecovery(VM& vm, const QUuid& frame, const DarkroomTools::ClipRecoveryRecord& record) {
        DarkroomTools::ClipRecoveryMap records = vm.tools().clipRecovery_;
        records.insert(frame, record);
        DarkroomTools& tools = vm.tools();
        publishField(&tools, tools.clipRecovery_, std::move(records), &DarkroomTools::clipRecoveryChanged);
    }
    // The analysis a geometry change keeps for `frame` until the frame is analysed again.
    static void keepAnalysis(VM& vm, const QUuid& frame, VM::KeptAnalysis kept) { vm.keptProfiles_.insert(frame, std::move(kept)); }

    // An export run part-way through, as its exporter reports it.
    static void showExportProgress(VM& vm, std::optional<VM::ExportProgress> progress) {
        DarkroomExportRuns& runs = vm.exportRuns();
        publishField(&runs, runs.exportProgress_, std::move(progress), &DarkroomExportRuns::exportProgressChanged);
    }
    static void showAutoExporting(VM& vm, bool exporting) {
        DarkroomExportRuns& runs = vm.exportRuns();
        publishField(&runs, runs.isAutoExporting_, exporting, &DarkroomExportRuns::isAutoExportingChanged);
    }
    // The notes a finished run left.
    static void showExportNotes(VM& vm, QStringList notes) {
        DarkroomExportRuns& runs = vm.exportRuns();
        publishField(&runs, runs.exportNotes_, std::move(notes), &DarkroomExportRuns::exportNotesChanged);
    }
};

} // namespace morv
