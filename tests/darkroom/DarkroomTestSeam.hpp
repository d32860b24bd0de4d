#pragma once
// A test seam: states that only a long run of work or the outside world brings about (a finished render's
// pixels, a heal that ended just so, an export part-way through, an analysis kept for a frame),
// each set by a named operation through the same publish path the darkroom's own code takes. Only tests use it.
#include "darkroom/DarkroomPublish.hpp"
#include "darkroom/DarkroomViewModel.hpp"

namespace morv {

struct DarkroomTestSeam {
    using VM = DarkroomViewModel;

    // A finished render showing these pixels.
    static void showPreview(VM& vm, QImage image) { vm.preview().setPreviewImage(std::move(image)); }
    // A preview render whose heal left `failed` marks without a source.
    static void showDustHealFailed(VM& vm, int failed) { vm.preview().setDustHealFailed(failed); }
    // A heal or a check that ended with a note after another tool had taken over.
    static void showDustNote(VM& vm, QString note) { vm.tools().setDustNote(std::move(note)); }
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
