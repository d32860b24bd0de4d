#pragma once
// Roll matching: the switch, its explanation, the manual-base flags and the shared base derived from the finished
// frames off the main thread, a newer derivation superseding a running one.
#include "darkroom/DarkroomTask.hpp"

#include <QObject>
#include <QString>

#include <cstdint>

namespace morv {

class DarkroomViewModel;

class DarkroomRollMatch : public QObject {
    Q_OBJECT

public:
    explicit DarkroomRollMatch(DarkroomViewModel& vm);

    void setRollUnified(bool unified);
    QString rollUnifyExplanation() const;
    // Re-derives the shared base off the main thread; a newer call supersedes a running one.
    void rederiveRoll();
    void syncManualBaseFlags();
    std::int64_t rollDerivationGeneration() const { return rollDerivationGeneration_; }
    const DarkroomTask::Handle& rollDerivationTask() const { return rollDerivationTask_; }
    // Auto export waits for the running derivation before it picks its frame: true when it has to wait.
    bool holdAutoExport();
    // Closing the roll: the running derivation ends and nothing is held for it.
    void stop();

private:
    DarkroomViewModel& vm_;
    DarkroomTask::Handle rollDerivationTask_;
    std::int64_t rollDerivationGeneration_ = 0;
    bool autoExportHeld_ = false;
};

} // namespace morv
