#pragma once
// The darkroom view model's inside, for tests that set up state only later steps of the view model produce.
#include "darkroom/DarkroomViewModel.hpp"

namespace morv {

// The tests set up state that only later steps of the view model produce (removal, geometry, paste…).
struct DarkroomViewModelTestAccess {
    using VM = DarkroomViewModel;
    static QStringList& sourceURLs(VM& vm) { return vm.sourceURLs_; }
    static FilmType& filmType(VM& vm) { return vm.filmType_; }
    static QHash<QUuid, VM::KeptAnalysis>& keptProfiles(VM& vm) { return vm.keptProfiles_; }
    static BaseOriginLedger& baseLedger(VM& vm) { return vm.baseLedger_; }
    static std::optional<VM::CopiedSettings>& copiedSettings(VM& vm) { return vm.copiedSettings_; }
    static std::optional<QHash<QUuid, VM::ApplyAllEntry>>& applyAllSnapshot(VM& vm) { return vm.applyAllSnapshot_; }
    static bool& canUndoApplyAll(VM& vm) { return vm.canUndoApplyAll_; }
    static DarkroomIDSet& frameCropOff(VM& vm) { return vm.frameCropOff_; }
    static DarkroomIDSet& suspectRanIDs(VM& vm) { return vm.suspectRanIDs_; }
    static DarkroomMarkMap& suspectDust(VM& vm) { return vm.suspectDust_; }
    static QHash<QUuid, VM::ClipRecoveryRecord>& clipRecovery(VM& vm) { return vm.clipRecovery_; }
    static std::optional<QUuid>& dustEditingID(VM& vm) { return vm.dustEditingID_; }
    static std::optional<VM::ExportProgress>& exportProgress(VM& vm) { return vm.exportProgress_; }
    static QStringList& exportNotes(VM& vm) { return vm.exportNotes_; }
    static bool& isAutoExporting(VM& vm) { return vm.isAutoExporting_; }
    static DarkroomTask::Handle& suspectTask(VM& vm) { return vm.suspectTask_; }
    static QHash<QUuid, NegativeAdjustmentHistory>& histories(VM& vm) { return vm.histories_; }
    static DarkroomMarkMap& suspectIgnored(VM& vm) { return vm.suspectIgnored_; }
    static void setPreviewImage(VM& vm, QImage image) { vm.setPreviewImage(std::move(image)); }
    static int& dustHealFailed(VM& vm) { return vm.dustHealFailed_; }
    static void setDustNote(VM& vm, QString note) { vm.setDustNote(std::move(note)); }
};

} // namespace morv
