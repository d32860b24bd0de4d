#pragma once
// The rules of the darkroom screens, free of widgets: which view fills the stage, tile widths, which frame
// commands are open, the action bar's enabling, hints and canvases of the single frame, zoom and pan, the
// picker's point, the crop and dust presses, the histogram and the captions. The widgets only ask these.
#include "darkroom/DarkroomViewModel.hpp"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class QImage;

namespace morv::DarkroomScreenController {

using Stage = DarkroomViewModel::Stage;

// ---- Stage -----------------------------------------------------------------------------------------------

enum class StageView { emptyState, lightTable, frameDetail };
// The view of the stage area: the empty state for an empty roll whatever the stage says.
StageView stageView(bool rollEmpty, Stage stage);

// The four stage rules, each on a new value: the stage to assign, or none to leave it.
enum class StageTrigger { picker, cropEditing, dustEditing, rollEmpty };
std::optional<Stage> stageRule(StageTrigger trigger, bool newValue, Stage current);

// ---- Light table -----------------------------------------------------------------------------------------

inline constexpr double kThumbWidthDefault = 240;
inline constexpr std::array<double, 4> kThumbWidthSteps{160, 240, 360, 560};
inline constexpr double kGridPadding = 24;
inline constexpr double kGridGap = 18;
inline constexpr double kGridMinContent = 120;
inline constexpr double kColumnGrowth = 1.35;

// A stored width outside the steps' range or not finite cannot come from the step buttons: it reads as
// the default.
double usableThumbWidth(double stored);
// The tile width for a view W wide, the chosen width t and n frames.
double cellWidth(double viewWidth, double thumbWidth, int frameCount);
// Columns across the content width C (inside the padding) for tiles at least w wide; each column is
// `columnWidth` wide (at most 1.35 × w) and the row is centred in C.
struct Columns {
    int count = 1;
    double columnWidth = 0;
    double leading = 0; // space before the first column, inside the padding
};
Columns columns(double contentWidth, double tileWidth);
// The light table across a view W wide: the tile width for the chosen width t and n frames, and its columns
// inside the padding.
struct LightTableLayout {
    double tile = 0;
    Columns columns;
};
LightTableLayout lightTableLayout(double viewWidth, double thumbWidth, int frameCount);
std::optional<double> thumbWidthStepDown(double t);
std::optional<double> thumbWidthStepUp(double t);

// The frame menu of a tile or a filmstrip cell.
struct FrameMenuInput {
    bool frameDone = false;
    int rollCount = 0;
    std::optional<QUuid> copiedSourceID; // none: nothing copied
    QUuid frameID;
    bool canApplyPrevious = false;
    bool exportRunning = false;
};
struct FrameMenu {
    bool applyToRoll = false, copy = false, paste = false, sameAsPrevious = false;
    bool reanalyze = true, reveal = true, remove = true;
    bool operator==(const FrameMenu&) const = default;
};
// Entries that change frames (apply, paste, same as previous, re-analyze, remove) stay shut while an export
// runs: the run renders the frames it was given.
FrameMenu frameMenu(const FrameMenuInput& in);

// The "Whole roll" target takes the first text when it names a done frame of a roll of at least two frames
// and no export runs; the frame to select, else none (refused).
std::optional<QUuid> wholeRollDrop(const QStringList& texts, const NegativeBatchQueue& queue, bool exportRunning);

// ---- Captions --------------------------------------------------------------------------------------------

QString frameNumberText(int number);      // "%02d"
QString filmstripCaption(int number);     // "%02d ▸ %02dA"
// The source file's name, "—" when the index is outside the list.
QString sourceName(const QStringList& sources, std::int64_t index);
// "7 / 12 processed · 3 to export" in the interface language; empty for an empty roll.
QString countsText(const NegativeBatchQueue& queue);

// ---- Action bar ------------------------------------------------------------------------------------------

struct ActionBarInput {
    int rollCount = 0;
    int doneCount = 0;
    bool selected = false;         // a frame is selected
    bool selectedDone = false;     // … and it is done
    bool canApplyPrevious = false; // for the selected frame
    bool isRunning = false;
    bool exportRunning = false;
    bool autoExporting = false;
    bool liveRunning = false;
    bool canUndoApplyAll = false;
    bool comparisonRunning = false;  // a comparison image is being made
    // A cancelled comparison still waits on the drive of the output folder (a card that hangs): none is stacked
    // behind it there.
    bool comparisonWaitsOnDrive = false;
};
struct ActionBar {
    enum class Face { idle, manualRun, autoExport };
    Face face = Face::idle;
    bool controlsShown = false;
    bool matchRoll = false, saveSettingsFile = false, clear = false, undoApplyShown = false, undoApply = false,
         sameAsPrevious = false, applyToRoll = false, exportComparison = false, liveComparison = false,
         post = false, exportSettings = false, exportSelected = false, exportRoll = false;
    bool operator==(const ActionBar&) const = default;
};
ActionBar actionBar(const ActionBarInput& in);

// The clear confirmation's message for n frames not exported yet.
QString clearMessage(int unexported);
// The film-stock label a post carries: empty for the unknown stock.
QString postFilmStock(const FilmStock& stock);
// The frames "Export roll" sends: the done ones, in roll order, exported before or not.
std::vector<NegativeBatchItem> doneFrames(const NegativeBatchQueue& queue);
// The selected frame when it is done.
std::optional<NegativeBatchItem> selectedDoneFrame(const DarkroomViewModel& vm);
// The tip of a finished live comparison, and the note of a cancelled one.
QString liveComparisonTip();
QString liveComparisonCancelled();

// ---- Banners ---------------------------------------------------------------------------------------------

// "Exported 3:" in the interface language.
QString exportDoneTitle(int count);
// The folder of the first written file; empty without files.
QString exportDoneFolder(const std::vector<QString>& urls);
// What "Show in Finder" does with the written files: select those still there, else open their folder when
// it is there, else beep.
struct RevealPlan {
    enum class Kind { select, openFolder, beep };
    Kind kind = Kind::beep;
    QStringList paths; // the files to select, or the folder
    bool operator==(const RevealPlan&) const = default;
};
RevealPlan revealPlan(const std::vector<QString>& urls, const std::function<bool(const QString&)>& exists);

// ---- Single frame ----------------------------------------------------------------------------------------

enum class Picker { none, blackPoint, whitePoint, grayPoint, filmBase };
enum class Hint { dust, black, white, gray, filmBase, loadingDetail, pan, browse };
Hint hint(bool dustEditing, Picker picker, bool zoomLoading, bool zoomed);
QString hintText(Hint hint);

struct CanvasInput {
    Picker picker = Picker::none;
    bool showingNegative = false;
    bool hasNegative = false;
    bool hasPreview = false;
    bool frameFailed = false;
    bool previewError = false;
    bool hasThumbnail = false;
};
enum class Canvas { negative, preview, frameError, previewError, thumbnail, waiting };
Canvas canvas(const CanvasInput& in);

// Zoom and pan of the single frame.
inline constexpr double kZoomMin = 1.0, kZoomMax = 8.0, kZoomedAbove = 1.01, kDoubleClickZoom = 3.0;
struct ZoomState {
    double zoom = 1.0;
    QPointF pan;
    bool zoomActive = false; // the full-resolution render is asked for
};
enum class ZoomHandOff { none, request, end };
struct ZoomResult {
    ZoomState state;
    ZoomHandOff handOff = ZoomHandOff::none;
};
ZoomResult setZoom(const ZoomState& current, double requested, std::optional<QPointF> anchor, QSizeF canvas,
                   QSizeF fitted);
// The pan kept inside what the zoomed picture covers; centred on an axis it does not fill.
QPointF clampPan(QPointF pan, double zoom, QSizeF canvas, QSizeF fitted);
QSizeF fittedSize(QSizeF image, QSizeF canvas);
QRectF pictureRect(QSizeF canvas, QSizeF fitted, double zoom = 1.0, QPointF pan = {});
// A click as fractions of the picture, (0, 0) bottom left; none outside it (right and bottom edges outside).
std::optional<QPointF> pickerPoint(const QRectF& picture, QPointF location);

// Crop drags as fractions of the picture; none when the picture has no area.
std::optional<QPointF> cropMoveDelta(const QRectF& picture, QPointF translation);
std::optional<QPointF> cropHandlePoint(const QRectF& picture, QPointF location);

// One press of the dust overlay: idle → pressed → stroke → idle.
class DustPress {
public:
    static constexpr double kDragThreshold = 4, kClickTolerance = 8;
    struct Click {
        QPointF point;
        double tolerance = 0;
    };
    struct Stroke {
        std::vector<QPointF> points;
    };
    struct Outcome {
        std::optional<Click> click;
        std::optional<Stroke> stroke;
    };
    // Every change of the drag: the start, the current location and the translation from the start.
    void change(const QRectF& picture, QPointF start, QPointF location);
    // The end of the press: what goes to the view model (nothing for a press begun outside the picture or
    // a picture without area).
    Outcome end(const QRectF& picture);
    const std::vector<QPointF>& stroke() const { return stroke_; }
    bool dragging() const { return dragging_; }

private:
    std::vector<QPointF> stroke_;
    bool dragging_ = false;
    bool cancelled_ = false;
};

// ---- Single frame: tools, status, keys --------------------------------------------------------------------

Picker pickerOf(const std::optional<DarkroomPickerMode>& mode);

// Zoom and pan stay with the user only while no tool owns the picture: no crop editing, no picker, no peek
// at the negative, and in dust editing only once the dust canvas is shown.
bool zoomAllowed(bool cropEditing, Picker picker, bool showingNegative, bool dustEditing, bool previewIsDustCanvas);

// The chip over the preview's top-trailing corner.
enum class StatusChip { none, paused, loading };
StatusChip previewChip(bool memoryPaused, bool selectedPending, bool previewIsStale);
QString statusChipText(StatusChip chip);

// The dust note of the single frame: the view model's note, else the failed heals counted; none without.
std::optional<QString> dustMessage(const std::optional<QString>& dustNote, int healFailed);
// The bottom note: the picker's note wins over the dust message.
enum class BottomNote { none, picker, dust };
BottomNote bottomNote(bool hasPickerNote, bool hasDustMessage);

// What a press on the crop overlay drives: a corner within 14 points along each axis (the handle's 28 × 28
// area, drawn above the rectangle), else the move inside the rectangle, else nothing (the press falls through).
inline constexpr double kCropHandleHit = 28;
enum class CropHit { none, move, corner };
struct CropPress {
    CropHit hit = CropHit::none;
    int corner = -1; // 0 top left, 1 top right, 2 bottom left, 3 bottom right
};
QRectF cropRect(const QRectF& picture, const NegativeManualCrop& draft);
CropPress cropPress(const QRectF& crop, QPointF location);

// The keys of the single frame. The monitor sees every key event of its window before any widget.
enum class Key { space, esc, left, right, other };
struct KeyEvent {
    Key key = Key::other;
    bool press = true;          // else a release
    bool autoRepeat = false;    // X11 repeats a held key as release/press pairs
    bool hostWindowKnown = true;
    bool sameWindow = true;     // the event's window is the host window
    bool modalSheet = false;    // a modal sheet or dialog is up
    bool textFocus = false;     // a text field has the keyboard
    bool blockingModifiers = false; // command (control here), option (alt) or control (meta)
};
struct KeyContext {
    bool spaceHeld = false, spaceHand = false;
    bool zoomed = false, zoomAllowed = false;
    bool cropEditing = false, dustEditing = false;
    bool pickerActive = false;
};
enum class KeyAction { none, stepBack, stepForward, endCrop, endDust, back, clearPicker, pan, peek, releaseSpace };
struct KeyDecision {
    KeyAction action = KeyAction::none;
    bool consumed = false;
    bool operator==(const KeyDecision&) const = default;
};
KeyDecision handleKey(const KeyEvent& event, const KeyContext& context);
// The index an arrow leads to; none at either end of the roll (no wrap) or without a selection in it.
std::optional<int> stepTarget(std::optional<int> selectedIndex, int count, int step);

// ---- Histogram -------------------------------------------------------------------------------------------

struct NegativeHistogram {
    std::array<int, 256> r{}, g{}, b{}, luma{};
    std::int64_t total = 0;
    std::array<double, 3> shadowClipFractions() const;
    std::array<double, 3> highlightClipFractions() const;
    // The 99.5th percentile of the 1,024 counts, at least 1.
    double peak() const;
};
// The image drawn into an sRGB bitmap at most `maxSide` on its long side (never enlarged); none for a null
// image.
std::optional<NegativeHistogram> computeHistogram(const QImage& image, int maxSide = 512);
// "Shadows clipped R 2.3% · B 0.5%"; none when no channel passes 0.1 %.
std::optional<QString> clipLine(const QString& label, const std::array<double, 3>& fractions);

} // namespace morv::DarkroomScreenController
