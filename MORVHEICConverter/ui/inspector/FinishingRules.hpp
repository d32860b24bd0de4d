#pragma once
// The rules of the FINISHING card and the inversion block, free of widgets: what the card shows for one state of
// the darkroom (which rows, which are lit, enabled or hidden, every text) and the edits its buttons make. The
// widgets read a FinishingState from the view model, show present(state) and hand clicks to FinishingController.
#include "darkroom/DarkroomViewModel.hpp"

#include <QString>

#include <optional>
#include <vector>

namespace morv {

class InspectorContext;

// What the card reads of the view model, copied once per refresh.
struct FinishingState {
    bool frameSelected = false;
    bool frameReady = false;  // selected, done and its source available
    FilmType filmType = FilmType::colorNegative;
    NegativeGeometry geometry;          // the default when no frame is selected
    NegativeManualCrop frameCrop;       // the selected frame's manual crop
    bool cropEditing = false;
    NegativeManualCrop cropDraft;
    bool dustEditing = false;
    int marks = 0;                      // the selected frame's dust marks
    std::vector<NegativeDustMark> suspects;
    std::optional<NegativeDustMark> currentSuspect;
    bool suspectBusy = false;
    bool suspectCheckAvailable = false;
    std::optional<DarkroomTools::SuspectDustRollProgress> suspectRoll;
    bool canUndo = false, canRedo = false;
    double dustBrush = 0.012;
    bool isRunning = false;
    bool frameEdgeDetection = true;     // on unless the frame is among frameCropOff
    bool keepFilmEdge = false;
    bool keepFilmEdgeNeedsBase = false;
    bool densityInversion = false;

    static FinishingState read(const DarkroomViewModel& vm);
};

namespace FinishingRules {

// --- Orientation ---
// The quarter turn after one click: +1 "Rotate right" (clockwise), -1 "Rotate left".
NegativeOrientation rotated(NegativeOrientation orientation, int direction);

// --- Crop ---
inline constexpr double kAngleLimit = 10;
// The frame carries a crop the badge reports: a rectangle or angle away from the identity (aspect and portrait
// do not count).
bool isCropped(const NegativeManualCrop& crop);
// "%+.1f°".
QString angleText(double degrees);
struct AspectOption {
    NegativeCropAspect aspect;
    QString label;
};
// The picker's options in order, labels in the interface language (the ratios as written).
std::vector<AspectOption> aspectOptions();
bool portraitApplies(NegativeCropAspect aspect);

// --- Dust ---
inline constexpr double kBrushMin = 0.004, kBrushMax = 0.05;
// Into the brush range; a value that is not a number keeps `current`.
double clampedBrush(double radius, double current);
// "%.1f%%" of the radius × 100.
QString brushText(double radius);
QString healedText(int marks);
QString toReviewText(int spots);
QString clearTitle(int marks);

// --- Likely dust ---
// "%.0f" of the sensitivity × 100.
QString sensitivityText(double sensitivity);
// Position from 1 of the current spot in the list, comparing whole marks; 0 when there is none or it is not listed.
int suspectPosition(const std::vector<NegativeDustMark>& listed, const std::optional<NegativeDustMark>& current);
QString likelyText(int position, int count);
QString checkingText(int done, int total);
// The progress bar's fraction: done of max(total, 1), within 0…1.
double rollFraction(int done, int total);

// --- Edges and inversion ---
QString keepFilmEdgeHelp(FilmType filmType);

} // namespace FinishingRules

// Everything the card shows for one state.
struct FinishingPresentation {
    // Orientation
    bool mirrorLit = false, flipLit = false;
    // Crop
    bool croppedBadge = false;
    bool cropEditor = false;        // the editor in place of "Crop / Straighten…"
    bool cropBeginEnabled = false;
    int aspectIndex = 0;
    bool portraitShown = false;
    bool portraitChecked = false;
    double angle = 0;
    QString angleText;
    // Dust section
    std::optional<QString> healed, toReview;
    std::optional<QString> rollText;  // the roll check's progress row
    double rollFraction = 0;
    bool dustEditor = false;
    bool dustBeginEnabled = false;
    double brush = 0;
    QString brushText;
    bool undoEnabled = false, redoEnabled = false, clearEnabled = false;
    bool beforeAccent = false;       // "Hold for before" drawn in the accent colour
    QString clearTitle;
    // Likely dust
    bool findEnabled = false;        // both find buttons
    bool findBusy = false;           // the small indicator
    bool slidesNote = false;         // the note in place of the sensitivity control
    bool sensitivityEnabled = false;
    bool suspectList = false;
    QString likelyText;
    QString likelyWidest;            // the count's widest position, which its place is kept for while stepping
    bool adoptEnabled = false;       // "Adopt" and "Ignore"
    // Edges and inversion
    bool frameEdgeChecked = true;
    bool frameEdgeEnabled = true;
    bool keepFilmEdgeChecked = false;
    QString keepFilmEdgeHelp;
    bool keepFilmEdgeNote = false;
    bool inversionShown = true;      // the block exists (not for slides)
    bool densitySelected = false;

    static FinishingPresentation present(const FinishingState& state);
};

// The edits behind the card's buttons: the frame's adjustments through the context's edits(), the rest on the
// view model. Every handler does nothing without a selected frame.
class FinishingController {
public:
    explicit FinishingController(InspectorContext& context) : context_(context) {}

    void rotate(int direction);
    void toggleMirror();
    void toggleFlip();
    // Leaves crop editing without touching the frame.
    void cancelCropEditing();
    // The aspect picker and the portrait toggle, each keeping the other's current value.
    void chooseAspect(NegativeCropAspect aspect);
    void choosePortrait(bool portrait);
    // Brush slider: every move writes the clamped radius; the preview ring shows while `dragging`.
    void moveBrush(double radius, bool dragging);
    void endBrushDrag();
    // Press and release of "Hold for before": the before view only for a frame with marks.
    void holdBefore(bool pressed);
    // "Clear all": asks through the context (its confirmClearDust flag up while it asks), then clears.
    void askClearAllDust();
    // "Clear" of the confirmation: every mark of the frame in one undoable edit.
    void clearAllDust();
    // The sensitivity slider: `released` at the end of a drag or on a key; a frame already checked is checked again.
    void setSensitivity(double value, bool released);
    void findSuspects();
    void findSuspectsInRoll();
    void setInversionMode(bool density);

private:
    InspectorContext& context_;
};

} // namespace morv
