#pragma once
// The strip at the bottom of the darkroom: the roll's counts, an export run's progress with Cancel, and the
// roll-wide commands (clear after a confirmation, same as previous, apply to roll and its undo, the two
// switches) and the export commands (comparison, live comparison, post, export selected, export roll).
// Which control is open is the screen controller's action-bar rule; the commands hand the work to the view
// model (the export run) and its comparisons.
#include "ui/darkroom/ActionBarFit.hpp"
#include "ui/darkroom/DarkroomHost.hpp"

#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QAction;
class QCheckBox;
class QMenu;
class QLabel;
class QMessageBox;
class QProgressBar;

namespace morv {

class ControlsRow;
class ElidedLabel;
class DarkroomViewModel;

class DarkroomActionBar : public QWidget {
    Q_OBJECT
public:
    DarkroomActionBar(DarkroomViewModel& vm, DarkroomHost host, QWidget* parent = nullptr);
    ~DarkroomActionBar() override;

    // The export commands, as their buttons run them; each does nothing without what it needs.
    void exportSelected();
    void exportRoll();
    void exportComparison();
    void startLiveComparison();
    void cancelLiveComparison();
    void post();
    // "Clear": asks first, always.
    void requestClear();

    bool liveRunning() const;
    QMessageBox* clearConfirmation() const;
    // Where the export settings button goes (the window puts it in); shut while an export runs.
    // The export settings button (an empty, shut place when the window hands in no output settings).
    QWidget* exportSettingsSlot() const { return exportSettingsSlot_; }
    // The menu at the row's end holding the controls that do not fit (empty while all of them do).
    QMenu* overflowMenu() const { return menu_; }
    // Where the overflow menu opens (global): above the bar, within the window's width and the screen.
    QRect overflowMenuFrame() const;

private:
    void refresh();
    // Shows the controls that fit the row's width and puts the rest in the overflow menu.
    void fitControls();
    std::vector<ActionBarFit::Control> fitInput() const;
    int controlsWidth(bool natural) const;
    bool writeSidecar() const;

    DarkroomViewModel& vm_;
    DarkroomHost host_;
    QPointer<QWidget> confirmClear_;  // the clear confirmation while it is open

    QWidget* analysisSpinner_ = nullptr;
    QLabel* counts_ = nullptr;
    QWidget* runFace_ = nullptr;
    QProgressBar* runProgress_ = nullptr;
    QLabel* runCount_ = nullptr;
    QWidget* autoFace_ = nullptr;
    ControlsRow* controls_ = nullptr;
    QCheckBox* matchRoll_ = nullptr;
    QCheckBox* saveSettingsFile_ = nullptr;
    QAbstractButton* clear_ = nullptr;
    QAbstractButton* undoApply_ = nullptr;
    QAbstractButton* sameAsPrevious_ = nullptr;
    QAbstractButton* applyToRoll_ = nullptr;
    QAbstractButton* exportComparison_ = nullptr;
    QWidget* comparisonFace_ = nullptr;
    ElidedLabel* driveNote_ = nullptr;
    QAbstractButton* liveButton_ = nullptr;
    QWidget* liveFace_ = nullptr;
    QAbstractButton* post_ = nullptr;
    QWidget* exportSettingsSlot_ = nullptr;
    QAbstractButton* exportSelected_ = nullptr;
    QAbstractButton* exportRoll_ = nullptr;

    // One control of the row: what the row lays out, the button it stands for, and its menu entry.
    struct Slot {
        QWidget* widget;
        QAbstractButton* button;
        int moveOrder;
        bool stays = false;
        QAction* entry = nullptr;
    };
    std::vector<Slot> slots_;
    bool undoShown_ = false;
    QAbstractButton* overflow_ = nullptr;
    QMenu* menu_ = nullptr;
    QString settingsEntryTitle_;
};

} // namespace morv
