#pragma once
// The single frame: the filmstrip at the left, a bar with the file name, the "Negative" badge and a hint,
// and the picture (or what stands in for it) with the bottom notes. It owns the view's zoom and pan, hands
// deep zoom to the view model above 1.01, and watches its window's keys: the arrows step through the roll,
// space peeks at the negative (or pans, when zoomed), Esc steps out of the tool or back to the light table.
#include "darkroom/DarkroomScreenController.hpp"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QStackedLayout;
class QWindow;

namespace morv {

class DarkroomViewModel;
class FilmstripBar;
class FrameCanvas;
class HostWindowReader;
class MorvGlassChip;
class Spinner;
class SymbolView;

class FrameDetailView : public QWidget {
    Q_OBJECT
public:
    FrameDetailView(DarkroomViewModel& vm, std::function<void()> onBack, QWidget* parent = nullptr);
    ~FrameDetailView() override;

    DarkroomScreenController::ZoomState zoomState() const;
    bool spaceHeld() const { return spaceHeld_; }
    bool spaceHand() const { return spaceHand_; }
    bool zoomAllowed() const;
    FrameCanvas* canvas() const { return canvas_; }
    FilmstripBar* filmstrip() const { return filmstrip_; }
    QString hintText() const;
    QWidget* noteChip() const { return note_; }
    // The picture's area, over whose bottom the notes sit, and the top of the notes this view shows there
    // (the area's bottom without one): a notice stacked above them ends here.
    QWidget* noticeArea() const { return pictureArea_; }
    int noticesTop() const;
    QWidget* statusView() const { return status_; }

    // The gestures of the zoomable canvas, with its size and the picture's fitted size.
    void setZoom(double requested, std::optional<QPointF> anchor, QSizeF canvas, QSizeF fitted);
    void resetZoom();
    void doubleClickZoom(QPointF at, QSizeF canvas, QSizeF fitted, bool reserve);
    void pinchZoom(double magnification, QPointF anchor, QSizeF canvas, QSizeF fitted);
    void pinchEnded();
    // Whether the drag pans (zoomed, and with the reserve flag only on the space bar's hand).
    bool dragPan(QPointF translation, QSizeF canvas, QSizeF fitted, bool reserve);
    void dragPanEnded();

signals:
    // The notes moved, came or went.
    void noticesMoved();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    bool handleKey(QWindow* eventWindow, QKeyEvent* event);
    QWidget* hostWindow() const;
    bool isHostWindow(const QWindow* window) const;
    void releaseSpace();
    void step(int by);
    void refresh();
    void refreshNote();
    void placeNote();
    void watchedValuesChanged();
    void setCursorShape(Qt::CursorShape shape);
    void elideHint();

    DarkroomViewModel& vm_;
    std::function<void()> onBack_;
    FilmstripBar* filmstrip_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* badge_ = nullptr;
    QLabel* hint_ = nullptr;
    QString hintFull_;
    QWidget* pictureArea_ = nullptr;
    QStackedLayout* pictureStack_ = nullptr;
    QWidget* canvasHost_ = nullptr;
    FrameCanvas* canvas_ = nullptr;
    // The stand-ins for the picture: the error view, the queued-and-paused message, the progress indicator.
    QWidget* status_ = nullptr;
    SymbolView* statusSymbol_ = nullptr;
    QLabel* statusText_ = nullptr;
    MorvGlassChip* retry_ = nullptr;
    Spinner* spinner_ = nullptr;
    std::function<void()> retryAction_;
    QWidget* note_ = nullptr;
    SymbolView* noteSymbol_ = nullptr;
    QLabel* noteText_ = nullptr;

    // Which window shows the view; keys are ours only in that window, and none while it is unknown.
    HostWindowReader* reader_ = nullptr;
    // The application-wide key watch, live from show to hide.
    bool keyMonitor_ = false;
    double zoom_ = 1.0;
    QPointF pan_;
    std::optional<double> zoomStart_;
    std::optional<QPointF> panStart_;
    bool spaceHeld_ = false, spaceHand_ = false;
    // The watched values as last seen: the zoom resets on their changes only.
    std::optional<QUuid> lastSelected_;
    bool lastZoomAllowed_ = true, lastDustEditing_ = false;
};

} // namespace morv
