/*
 * Builds the single-frame screen and keeps it in step with the view model. Change signals of the
 * model, its tools and its preview end in watchedValuesChanged(), which may reset the zoom and
 * then calls refresh(); that rebuilds labels, hint, picture or status page, and the bottom note
 * from current values. The view holds zoom and pan, which the canvas reads back through
 * zoomState() while it reports gestures here. Keys arrive through an application-wide filter that
 * exists while the view is shown; handleKey() collects the situation, lets the screen controller
 * decide, and carries the decision out.
 */
#include "ui/darkroom/FrameDetailView.hpp"

#include "app/Controls.hpp"
#include "app/Theme.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "platform/LanguageManager.hpp"
#include "ui/darkroom/FilmstripBar.hpp"
#include "ui/darkroom/FrameCanvas.hpp"
#include "ui/darkroom/HostWindowReader.hpp"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWindow>

namespace morv {

namespace C = DarkroomScreenController;
using Kind = NegativeBatchItem::State::Kind;

namespace {
void setColor(QLabel* l, const QColor& color) {
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
}

QFont tracked(QFont f, double tracking) {
    f.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return f;
}

// These widgets need the space bar and arrows for typing. A spin box is listed on its own because
// it holds the focus for its inner line edit.
bool isTextField(const QWidget* w) {
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w);
}

// The controller knows these four keys by name; the rest become other, and handleKey() still
// passes them on for a decision.
C::Key keyOf(int key) {
    switch (key) {
    case Qt::Key_Space: return C::Key::space;
    case Qt::Key_Escape: return C::Key::esc;
    case Qt::Key_Left: return C::Key::left;
    case Qt::Key_Right: return C::Key::right;
    default: return C::Key::other;
    }
}

QString retryText() {
    return localized(QStringLiteral("重试"), QStringLiteral("Retry"), QStringLiteral("重試"), QStringLiteral("再試行"));
}
} // namespace

FrameDetailView::FrameDetailView(DarkroomViewModel& vm, std::function<void()> onBack, QWidget* parent)
    : QWidget(parent), vm_(vm), onBack_(std::move(onBack)) {
    setObjectName(QStringLiteral("frameDetail"));
    Theme::fillBackground(*this, Theme::darkroomBackground());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    filmstrip_ = new FilmstripBar(vm_, this);
    row->addWidget(filmstrip_);
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    row->addLayout(column, 1);

    auto* bar = new QWidget(this);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(18, 10, 18, 10);
    barRow->setSpacing(Theme::Metric::roomy);
    name_ = makeLabel({}, Theme::monoFont(11), Theme::darkroomTextMuted(), bar);
    name_->setObjectName(QStringLiteral("frameName"));
    badge_ = makeLabel({}, tracked(Theme::monoFont(10), 1.2), Theme::accent(), bar);
    badge_->setObjectName(QStringLiteral("negativeBadge"));
    hint_ = makeLabel({}, Theme::systemFont(10), Theme::darkroomTextMuted(), bar);
    hint_->setObjectName(QStringLiteral("frameHint"));
    // A long hint gives way before the file name does.
    hint_->setMinimumWidth(0);
    hint_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    hint_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The filter reports the label's resizes, after which eventFilter() shortens the hint again
    // for the new width.
    hint_->installEventFilter(this);
    barRow->addWidget(name_);
    barRow->addWidget(badge_);
    barRow->addStretch(0);
    barRow->addWidget(hint_, 1);
    column->addWidget(bar);

    pictureArea_ = new QWidget(this);
    // The stack shows either the canvas or the status page. The note further down is a child of
    // the same area but not part of the stack, so it floats over both and is placed by hand in
    // placeNote().
    pictureStack_ = new QStackedLayout(pictureArea_);
    canvasHost_ = new QWidget(pictureArea_);
    auto* padded = new QVBoxLayout(canvasHost_);
    padded->setContentsMargins(Theme::Metric::panel, Theme::Metric::panel, Theme::Metric::panel, Theme::Metric::panel);
    canvas_ = new FrameCanvas(vm_, *this, canvasHost_);
    padded->addWidget(canvas_);
    pictureStack_->addWidget(canvasHost_);

    status_ = new QWidget(pictureArea_);
    status_->setObjectName(QStringLiteral("frameStatus"));
    auto* statusColumn = new QVBoxLayout(status_);
    statusColumn->setContentsMargins(Theme::Metric::sheet, Theme::Metric::sheet, Theme::Metric::sheet, Theme::Metric::sheet);
    statusColumn->setSpacing(Theme::Metric::roomy);
    statusColumn->addStretch(1);
    statusSymbol_ = new SymbolView(QStringLiteral("exclamationmark.triangle"), 28, Theme::darkroomText(), status_);
    statusText_ = makeLabel({}, Theme::systemFont(12), Theme::darkroomText(), status_);
    statusText_->setAlignment(Qt::AlignCenter);
    statusText_->setWordWrap(true);
    retry_ = new MorvGlassChip(retryText(), status_);
    spinner_ = new Spinner(24, status_);
    for (QWidget* w : {static_cast<QWidget*>(statusSymbol_), static_cast<QWidget*>(statusText_),
                       static_cast<QWidget*>(retry_), static_cast<QWidget*>(spinner_)})
        statusColumn->addWidget(w, 0, Qt::AlignHCenter);
    statusColumn->addStretch(1);
    connect(retry_, &QAbstractButton::clicked, this, [this] {
        // A copy runs: the action's own change of the roll refreshes the view, which replaces retryAction_.
        if (const std::function<void()> action = retryAction_) action();
    });
    pictureStack_->addWidget(status_);
    column->addWidget(pictureArea_, 1);

    // A capsule: the radius is cut to half the chip's height.
    note_ = new CardFrame(Theme::withOpacity(Theme::raisedFill(), 0.9), 999, pictureArea_);
    note_->setObjectName(QStringLiteral("frameNote"));
    auto* noteRow = new QHBoxLayout(note_);
    noteRow->setContentsMargins(12, 7, 12, 7);
    noteRow->setSpacing(Theme::Metric::regular);
    noteSymbol_ = new SymbolView(QStringLiteral("bandage"), 11, Theme::darkroomText(), note_);
    noteText_ = makeLabel({}, Theme::systemFont(11), Theme::darkroomText(), note_);
    noteText_->setWordWrap(false);
    auto* dismiss = new QPushButton(note_);
    dismiss->setObjectName(QStringLiteral("noteDismiss"));
    dismiss->setFlat(true);
    dismiss->setCursor(Qt::PointingHandCursor);
    dismiss->setFont(Theme::systemFont(11));
    dismiss->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0 2px; }").arg(Theme::accent().name()));
    noteRow->addWidget(noteSymbol_);
    noteRow->addWidget(noteText_);
    noteRow->addWidget(dismiss);
    // The button clears one note per click, the picker's before the dust note. If both are
    // present, the dust note can take its place on the next refresh.
    connect(dismiss, &QPushButton::clicked, this, [this] {
        if (vm_.tools().pickerNote()) vm_.tools().setPickerNote(std::nullopt);
        else vm_.tools().dismissDustNote();
    });
    note_->hide();

    // A braced list needs pointers of one type, so the signals are grouped by the class that emits
    // them and must share a signature.
    for (auto signal :
         {&DarkroomViewModel::selectedIDChanged, &DarkroomViewModel::queueChanged,
          &DarkroomViewModel::negativeThumbnailsChanged, &DarkroomViewModel::thumbnailsChanged,
          &DarkroomViewModel::memoryPausedChanged})
        connect(&vm_, signal, this, &FrameDetailView::watchedValuesChanged);
    for (auto signal :
         {&DarkroomTools::pickerChanged, &DarkroomTools::pickerNoteChanged, &DarkroomTools::showingNegativeChanged,
          &DarkroomTools::cropEditingIDChanged, &DarkroomTools::dustEditingIDChanged, &DarkroomTools::dustNoteChanged})
        connect(&vm_.tools(), signal, this, &FrameDetailView::watchedValuesChanged);
    for (auto signal :
         {&DarkroomPreview::previewImageChanged, &DarkroomPreview::previewIsStaleChanged,
          &DarkroomPreview::negativePreviewImageChanged, &DarkroomPreview::previewIsCropCanvasChanged,
          &DarkroomPreview::previewIsDustCanvasChanged, &DarkroomPreview::previewErrorChanged,
          &DarkroomPreview::zoomLoadingChanged, &DarkroomPreview::dustHealFailedChanged})
        connect(&vm_.preview(), signal, this, &FrameDetailView::watchedValuesChanged);
    reader_ = new HostWindowReader(this);

    // The last values are recorded before anything can change, so the first signal is compared
    // with the state the view was built in. refresh() comes last because it touches the widgets
    // created above.
    lastSelected_ = vm_.selectedID();
    lastZoomAllowed_ = zoomAllowed();
    lastDustEditing_ = vm_.tools().dustEditingActive();
    refresh();
}

FrameDetailView::~FrameDetailView() {
    if (keyMonitor_) qApp->removeEventFilter(this);
}

QWidget* FrameDetailView::hostWindow() const { return reader_->window(); }

// False as long as the host is unknown or has no native window yet, so keys and focus changes
// aren't taken for ours too early.
bool FrameDetailView::isHostWindow(const QWindow* window) const {
    return window && hostWindow() && hostWindow()->windowHandle() == window;
}

C::ZoomState FrameDetailView::zoomState() const { return {zoom_, pan_, vm_.preview().zoomActive()}; }

bool FrameDetailView::zoomAllowed() const {
    return C::zoomAllowed(vm_.tools().cropEditingActive(), C::pickerOf(vm_.tools().picker()), vm_.tools().showingNegative(),
                          vm_.tools().dustEditingActive(), vm_.preview().previewIsDustCanvas());
}

// The label may hold a shortened text; this is the hint in full.
QString FrameDetailView::hintText() const { return hintFull_; }

// A narrow window shortens the hint at its end; it never pushes the file name aside.
void FrameDetailView::elideHint() {
    // Shortening starts from hintFull_ and not from the label's text, so a widened window brings
    // the whole hint back. The tooltip carries the full text while it is cut.
    hint_->setText(hint_->fontMetrics().elidedText(hintFull_, Qt::ElideRight, std::max(0, hint_->width())));
    hint_->setToolTip(hint_->text() == hintFull_ ? QString() : hintFull_);
}

// The zoom returns to fit when the frame changes, dust editing starts or ends, or zoom stops being allowed.
void FrameDetailView::watchedValuesChanged() {
    const auto selected = vm_.selectedID();
    const bool allowed = zoomAllowed();
    const bool dust = vm_.tools().dustEditingActive();
    // Only a change from allowed to not allowed counts; zoom becoming allowed leaves the state
    // alone. The reset stands before refresh(), which reads the zoom for the hint and the canvas.
    if (selected != lastSelected_ || (allowed != lastZoomAllowed_ && !allowed) || dust != lastDustEditing_) resetZoom();
    lastSelected_ = selected;
    lastZoomAllowed_ = allowed;
    lastDustEditing_ = dust;
    refresh();
}

void FrameDetailView::refresh() {
    const auto item = vm_.selectedItem();
    name_->setVisible(item.has_value());
    if (item) name_->setText(C::sourceName(vm_.sourceURLs(), item->sourceIndex));
    badge_->setVisible(vm_.tools().showingNegative());
    badge_->setText(localized(QStringLiteral("负片"), QStringLiteral("Negative"), QStringLiteral("負片"), QStringLiteral("ネガ")));

    const bool dust = vm_.tools().dustEditingActive();
    const C::Picker picker = C::pickerOf(vm_.tools().picker());
    const bool zoomed = zoom_ > C::kZoomedAbove;
    hintFull_ = C::hintText(C::hint(dust, picker, vm_.preview().zoomLoading(), zoomed));
    elideHint();
    setColor(hint_, picker != C::Picker::none || dust ? Theme::accent() : Theme::darkroomTextMuted());

    // The negative's small thumbnail stands in until the larger preview negative has been made.
    QImage negative = vm_.preview().negativePreviewImage();
    if (negative.isNull() && item) negative = vm_.negativeThumbnails().value(item->id);
    const QImage thumbnail = item ? vm_.thumbnails().value(item->id) : QImage();
    const bool pending = item && item->state.kind == Kind::pending;
    const bool pausedPending = vm_.memoryPaused() && pending;
    // The controller picks what the picture area shows from these facts alone; the switch below
    // just fetches the matching image or text.
    C::CanvasInput in;
    in.picker = picker;
    in.showingNegative = vm_.tools().showingNegative();
    in.hasNegative = !negative.isNull();
    in.hasPreview = !vm_.preview().previewImage().isNull();
    in.frameFailed = item && item->state.kind == Kind::failed;
    in.previewError = vm_.preview().previewError().has_value();
    in.hasThumbnail = !thumbnail.isNull();

    // Fills and shows the status page. An empty symbol means waiting and brings up the spinner in
    // its place; an empty retry hides the button and clears the stored action, so an earlier
    // frame's retry can't run. The button's text is set again here to follow the interface
    // language.
    const auto showStatus = [&](const QString& symbol, const QString& text, std::function<void()> retry) {
        statusSymbol_->setVisible(!symbol.isEmpty());
        if (!symbol.isEmpty()) statusSymbol_->setSymbol(symbol, Theme::darkroomText());
        statusText_->setVisible(!text.isEmpty());
        statusText_->setText(text);
        retry_->setText(retryText());
        retry_->setVisible(bool(retry));
        retryAction_ = std::move(retry);
        spinner_->setVisible(symbol.isEmpty());
        pictureStack_->setCurrentWidget(status_);
    };
    FrameCanvas::Content content;
    switch (C::canvas(in)) {
    case C::Canvas::negative: content.image = negative; break;
    case C::Canvas::preview: {
        content.image = vm_.preview().previewImage();
        const bool dustCanvas = dust && vm_.preview().previewIsDustCanvas();
        // While dust is edited on its own canvas, exactly one of reserve and dustOverlay is set:
        // reserve if zooming is allowed, dustOverlay if not. FrameCanvas shows the dust overlay
        // for either.
        content.zoomable = zoomAllowed();
        content.reserve = content.zoomable && dustCanvas;
        // The crop handles wait until the preview is really the crop canvas; before that they
        // would lie over a picture with a different frame.
        content.cropOverlay = !content.zoomable && vm_.tools().cropEditingActive() && vm_.preview().previewIsCropCanvas();
        content.dustOverlay = !content.zoomable && dustCanvas;
        content.chip = C::previewChip(vm_.memoryPaused(), pending, vm_.preview().previewIsStale());
        break;
    }
    case C::Canvas::thumbnail:
        content.image = thumbnail;
        content.chip = pausedPending ? C::StatusChip::paused : C::StatusChip::loading;
        break;
    case C::Canvas::frameError: {
        // The action runs at a later click, when another frame may be selected, so it keeps the id
        // of the frame whose error is shown. This case relies on the controller choosing it only
        // when frameFailed is set, which requires an item.
        const QUuid id = item->id;
        showStatus(QStringLiteral("exclamationmark.triangle"), QString::fromStdString(item->state.reason), [this, id] {
            // The retry is made on a copy of the queue and handed back with setQueue(); processing
            // starts after that, so it finds the frame queued again.
            NegativeBatchQueue queue = vm_.queue();
            queue.retry(id);
            vm_.setQueue(std::move(queue));
            vm_.startProcessing();
        });
        break;
    }
    case C::Canvas::previewError:
        // The dereference relies on the controller choosing this case only when previewError was
        // reported as present.
        showStatus(QStringLiteral("exclamationmark.triangle"), *vm_.preview().previewError(), [this] { vm_.preview().refreshPreview(); });
        break;
    case C::Canvas::waiting:
        if (pausedPending)
            showStatus(QStringLiteral("pause.circle"),
                       localized(QStringLiteral("这张排在队列里,处理已因内存吃紧暂停 —— 点顶部「继续」"),
                                 QStringLiteral("Queued. Processing is paused for low memory — click Resume above"),
                                 QStringLiteral("這張排在佇列裡,處理已因記憶體吃緊暫停 —— 點頂部「繼續」"),
                                 QStringLiteral("キュー待ちです。メモリ不足で処理を一時停止中 —— 上部の「再開」をクリック")),
                       {});
        else
            showStatus({}, {}, {});
        break;
    }
    // The status cases leave the image null, so this test keeps their page in front. The canvas
    // then holds its former content unseen until an image comes.
    if (!content.image.isNull()) {
        pictureStack_->setCurrentWidget(canvasHost_);
        canvas_->setContent(std::move(content));
    }
    refreshNote();
}

void FrameDetailView::refreshNote() {
    const auto dust = C::dustMessage(vm_.tools().dustNote(), vm_.preview().dustHealFailed());
    switch (C::bottomNote(vm_.tools().pickerNote().has_value(), dust.has_value())) {
    case C::BottomNote::picker:
        noteSymbol_->setSymbol(QStringLiteral("eyedropper.halffull"), Theme::darkroomText());
        noteText_->setText(*vm_.tools().pickerNote());
        break;
    case C::BottomNote::dust:
        noteSymbol_->setSymbol(QStringLiteral("bandage"), Theme::darkroomText());
        noteText_->setText(*dust);
        break;
    case C::BottomNote::none:
        // isHidden() asks for the note's own state; isVisible() would also be false while the
        // whole view is hidden. The test lets noticesMoved go out once, when the note really
        // disappears.
        if (!note_->isHidden()) {
            note_->hide();
            emit noticesMoved();
        }
        return;
    }
    // The button is created without text and gets it here, in the language current at the time the
    // note is shown.
    if (auto* dismiss = note_->findChild<QPushButton*>(QStringLiteral("noteDismiss")))
        dismiss->setText(localized(QStringLiteral("知道了"), QStringLiteral("Dismiss"), QStringLiteral("知道了"),
                                   QStringLiteral("閉じる")));
    // The note must be shown before it is placed, since placeNote() returns at once for a hidden
    // one.
    note_->show();
    note_->raise();
    placeNote();
}

void FrameDetailView::placeNote() {
    if (note_->isHidden()) return;
    const QSize hint = note_->sizeHint();
    // At least 16 points stay free at both sides. In an area of 800 x 600 a note of 300 x 32 lands
    // at x = 250, y = 600 - 14 - 32 = 554.
    const int w = std::min(hint.width(), pictureArea_->width() - 32);
    note_->setGeometry((pictureArea_->width() - w) / 2, pictureArea_->height() - 14 - hint.height(), w, hint.height());
    emit noticesMoved();
}

// The notes stack with 8 px between them.
int FrameDetailView::noticesTop() const { return note_->isHidden() ? pictureArea_->height() : note_->y() - 8; }

void FrameDetailView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeNote();
}

// ---- Zoom and pan ------------------------------------------------------------------------------------------

void FrameDetailView::setZoom(double requested, std::optional<QPointF> anchor, QSizeF canvas, QSizeF fitted) {
    // The controller computes the new zoom and pan together, so the two can't be set apart here.
    // Besides the state it reports whether the full-resolution render has to be requested or given
    // up.
    const C::ZoomResult r = C::setZoom(zoomState(), requested, anchor, canvas, fitted);
    zoom_ = r.state.zoom;
    pan_ = r.state.pan;
    if (r.handOff != C::ZoomHandOff::none) {
        // The flag is set before the request or the end, so the preview already knows whether zoom
        // is active when either call runs.
        vm_.preview().setZoomActive(r.state.zoomActive);
        if (r.handOff == C::ZoomHandOff::request) vm_.preview().requestZoom();
        else vm_.preview().endZoom();
    }
    canvas_->relayout();
    refresh();
}

void FrameDetailView::resetZoom() {
    zoom_ = 1.0;
    pan_ = {};
    // Dropping the start values makes a pinch or drag still under way begin again from the fitted
    // picture instead of jumping back to its old zoom or pan.
    zoomStart_.reset();
    panStart_.reset();
    if (vm_.preview().zoomActive()) {
        vm_.preview().setZoomActive(false);
        vm_.preview().endZoom();
    }
    canvas_->relayout();
}

void FrameDetailView::doubleClickZoom(QPointF at, QSizeF canvas, QSizeF fitted, bool reserve) {
    // Over the dust canvas plain clicks belong to the brush, so a double click changes nothing.
    if (reserve) return;
    setZoom(zoom_ > C::kZoomedAbove ? C::kZoomMin : C::kDoubleClickZoom, at, canvas, fitted);
}

void FrameDetailView::pinchZoom(double magnification, QPointF anchor, QSizeF canvas, QSizeF fitted) {
    // The magnification is the total since the pinch began, so it multiplies the zoom held at that
    // moment. From 2, totals of 1.1 and 1.21 request 2.2 and 2.42; multiplying the current zoom
    // would reach 2.66.
    if (!zoomStart_) zoomStart_ = zoom_;
    setZoom(*zoomStart_ * magnification, anchor, canvas, fitted);
}

void FrameDetailView::pinchEnded() { zoomStart_.reset(); }

bool FrameDetailView::dragPan(QPointF translation, QSizeF canvas, QSizeF fitted, bool reserve) {
    // A fitted picture has nothing to pan, and over the dust canvas a drag pans only while the
    // space bar is held. The false result tells the canvas that no pan has begun.
    if (!(zoom_ > C::kZoomedAbove) || (reserve && !spaceHand_)) return false;
    // An empty panStart_ marks the first step of a drag, so the cursor change must come before the
    // next line fills it.
    if (spaceHand_ && !panStart_) setCursorShape(Qt::ClosedHandCursor);
    if (!panStart_) panStart_ = pan_;
    // The translation counts from the press and is added to the pan at that time: from 10,
    // translations of 5 and then 8 give 15 and 18, not 23.
    pan_ = C::clampPan(*panStart_ + translation, zoom_, canvas, fitted);
    canvas_->relayout();
    return true;
}

void FrameDetailView::dragPanEnded() {
    panStart_.reset();
    // With the space bar still down the hand opens again. If it was let go first, releaseSpace()
    // has already restored the cursor.
    if (spaceHand_) setCursorShape(Qt::OpenHandCursor);
}

void FrameDetailView::setCursorShape(Qt::CursorShape shape) {
    // Unsetting rather than setting an arrow lets the canvas take its parent's cursor again.
    if (shape == Qt::ArrowCursor) canvas_->unsetCursor();
    else canvas_->setCursor(shape);
}

// ---- Keys --------------------------------------------------------------------------------------------------

void FrameDetailView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // On the application: each key event passes here once as it reaches its window, before any widget
    // takes it; the handling then keeps only those of the host window.
    if (!keyMonitor_) {
        qApp->installEventFilter(this);
        keyMonitor_ = true;
    }
    watchedValuesChanged();
}

void FrameDetailView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The filter goes with the view, so a hidden view can't act on keys. A space release could no
    // longer arrive after this, so the peek or pan is ended right here.
    if (keyMonitor_) qApp->removeEventFilter(this);
    keyMonitor_ = false;
    if (spaceHeld_ && !spaceHand_) vm_.tools().setShowingNegative(false);
    spaceHeld_ = false;
    if (spaceHand_) setCursorShape(Qt::ArrowCursor);
    spaceHand_ = false;
    resetZoom();
}

bool FrameDetailView::eventFilter(QObject* watched, QEvent* event) {
    // The same filter serves two objects: the hint label for its resizes, and the application,
    // whose events are narrowed to those sent to windows.
    if (watched == hint_ && event->type() == QEvent::Resize) elideHint();
    if (keyMonitor_ && watched->isWindowType()) {
        auto* eventWindow = static_cast<QWindow*>(watched);
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease: return handleKey(eventWindow, static_cast<QKeyEvent*>(event));
        // The host window losing the keyboard ends a peek or pan: its space release never reaches us.
        case QEvent::FocusOut:
            if (isHostWindow(eventWindow)) releaseSpace();
            break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Runs for key events of any window in the application; host, sameWindow and modalSheet let the
// controller tell which concern this view. Its result goes back to Qt through eventFilter(), where
// true stops the event before a widget sees it.
bool FrameDetailView::handleKey(QWindow* eventWindow, QKeyEvent* event) {
    C::KeyEvent k;
    k.key = keyOf(event->key());
    k.press = event->type() == QEvent::KeyPress;
    k.autoRepeat = event->isAutoRepeat();
    QWidget* host = hostWindow();
    k.hostWindowKnown = host != nullptr;
    k.sameWindow = isHostWindow(eventWindow);
    k.modalSheet = QApplication::activeModalWidget() != nullptr;
    k.textFocus = host && isTextField(host->focusWidget());
    k.blockingModifiers = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    C::KeyContext c;
    c.spaceHeld = spaceHeld_;
    // spaceHeld says that the bar is down, spaceHand that it pans. Held without the hand means a
    // peek at the negative.
    c.spaceHand = spaceHand_;
    c.zoomed = zoom_ > C::kZoomedAbove;
    c.zoomAllowed = zoomAllowed();
    c.cropEditing = vm_.tools().cropEditingActive();
    c.dustEditing = vm_.tools().dustEditingActive();
    c.pickerActive = vm_.tools().picker().has_value();
    const C::KeyDecision d = C::handleKey(k, c);
    switch (d.action) {
    case C::KeyAction::none: break;
    case C::KeyAction::stepBack: step(-1); break;
    case C::KeyAction::stepForward: step(+1); break;
    case C::KeyAction::endCrop:
        // Crop editing is switched off first, so the refreshed preview is requested with it
        // already ended.
        vm_.tools().setCropEditingID(std::nullopt);
        vm_.preview().refreshPreview();
        break;
    case C::KeyAction::endDust: vm_.tools().endDustEditing(); break;
    case C::KeyAction::back:
        if (onBack_) onBack_();
        break;
    case C::KeyAction::clearPicker:
        vm_.tools().setPicker(std::nullopt);
        vm_.tools().setPickerNote(std::nullopt);
        break;
    case C::KeyAction::pan:
        spaceHeld_ = true;
        // The flag must be set before relayout(), which reads it to let drags pass through the
        // dust overlay to the canvas.
        spaceHand_ = true;
        setCursorShape(Qt::OpenHandCursor);
        canvas_->relayout();
        break;
    case C::KeyAction::peek:
        spaceHeld_ = true;
        vm_.tools().setShowingNegative(true);
        break;
    case C::KeyAction::releaseSpace: releaseSpace(); break;
    }
    return d.consumed;
}

void FrameDetailView::releaseSpace() {
    // Called for the key's release and for a loss of focus, so the second of the two finds nothing
    // held and does nothing.
    if (!spaceHeld_) return;
    // Undoes just what the press started: the cursor for a pan, the shown negative for a peek.
    if (spaceHand_) setCursorShape(Qt::ArrowCursor);
    else vm_.tools().setShowingNegative(false);
    spaceHeld_ = false;
    spaceHand_ = false;
    // With spaceHand_ cleared, this gives mouse presses back to the dust overlay.
    canvas_->relayout();
}

void FrameDetailView::step(int by) {
    const auto& items = vm_.queue().items;
    // Stays empty when nothing is selected or the selected id isn't in the queue. stepTarget()
    // decides what a step means then and at the ends of the roll; without a target the selection
    // stays.
    std::optional<int> index;
    if (const auto selected = vm_.selectedID())
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].id == *selected) index = static_cast<int>(i);
    if (const auto target = C::stepTarget(index, static_cast<int>(items.size()), by)) vm_.select(items[std::size_t(*target)].id);
}

} // namespace morv

#include "moc_FrameDetailView.cpp"
