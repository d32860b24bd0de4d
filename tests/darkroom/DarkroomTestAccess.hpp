#pragma once
// A seam into the darkroom view model and the concerns it owns, for tests that need a state only a long run of
// operations produces (a roll's sources without an analysis, a check's results, a run's progress). The view
// model and each concern name it as a friend; only tests and benchmarks use it.
#include "darkroom/DarkroomViewModel.hpp"

namespace morv {

struct DarkroomViewModelTestAccess {
    using VM = DarkroomViewModel;
    static QStringList& sourceURLs(VM& vm) { return vm.sourceURLs_; }
    static FilmType& filmType(VM& vm) { return vm.filmType_; }
    static QHash<QUuid, VM::KeptAnalysis>& keptProfiles(VM& vm) { return vm.keptProfiles_; }
    static BaseOriginLedger& baseLedger(VM& vm) { return vm.baseLedger_; }
    static std::optional<DarkroomHistory::CopiedSettings>& copiedSettings(VM& vm) { return vm.history_.copiedSettings_; }
    static std::optional<QHash<QUuid, DarkroomHistory::ApplyAllEntry>>& applyAllSnapshot(VM& vm) { return vm.history_.applyAllSnapshot_; }
    static bool& canUndoApplyAll(VM& vm) { return vm.history_.canUndoApplyAll_; }
    static DarkroomIDSet& frameCropOff(VM& vm) { return vm.frameCropOff_; }
    static DarkroomIDSet& suspectRanIDs(VM& vm) { return vm.tools_.suspectRanIDs_; }
    static DarkroomMarkMap& suspectDust(VM& vm) { return vm.tools_.suspectDust_; }
    static DarkroomTools::ClipRecoveryMap& clipRecovery(VM& vm) { return vm.tools_.clipRecovery_; }
    static std::optional<QUuid>& dustEditingID(VM& vm) { return vm.tools_.dustEditingID_; }
    static std::optional<VM::ExportProgress>& exportProgress(VM& vm) { return vm.exportRuns_.exportProgress_; }
    static QStringList& exportNotes(VM& vm) { return vm.exportRuns_.exportNotes_; }
    static bool& isAutoExporting(VM& vm) { return vm.exportRuns_.isAutoExporting_; }
    static DarkroomTask::Handle& suspectTask(VM& vm) { return vm.tools_.suspectTask_; }
    static QHash<QUuid, NegativeAdjustmentHistory>& histories(VM& vm) { return vm.history_.histories_; }
    static DarkroomMarkMap& suspectIgnored(VM& vm) { return vm.tools_.suspectIgnored_; }
    static void setPreviewImage(VM& vm, QImage image) { vm.preview_.setPreviewImage(std::move(image)); }
    static int& dustHealFailed(VM& vm) { return vm.preview_.dustHealFailed_; }
    static void setDustNote(VM& vm, QString note) { vm.tools_.setDustNote(std::move(note)); }
};

} // namespace morv
