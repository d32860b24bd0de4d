/*
 * Builds two popup panels that open under an anchor widget, one for watching a folder and one for
 * the text watermark, on a shared base that scrolls, places and refits them. The base records the
 * frame it last placed, and a change in content height while open is refitted from that frame. The
 * folder panel throws its body away and builds it again from the view model when the folder, the
 * mode or the language changes. The watermark panel is built once: its controls write into the
 * output settings, whose change signal calls refresh() to bring the controls back in line.
 */
#include "ui/main/Popovers.hpp"

#include "app/Controls.hpp"
#include "platform/LanguageManager.hpp"
#include "app/Theme.hpp"
#include "converter/ConverterViewModel.hpp"
#include "app/PopupPlacement.hpp"
#include "window/MainWindowController.hpp"

#include <QDir>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QResizeEvent>
#include <QSlider>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace morv {
namespace {

// Between a popover and the header button it opens from.
constexpr int kGap = 6;

// Hands back the label it was given, so the call can wrap makeLabel() directly inside addWidget().
QLabel* wrapped(QLabel* l) {
    l->setWordWrap(true);
    return l;
}

// The title label carries a fixed object name because the row returns just its outer widget:
// WatermarkPopover finds the label by that name to give it a text that follows the language.
// Renaming it would make that lookup return null.
QWidget* titleRow(const QString& symbol, const QString& title, QWidget* parent, QWidget* trailing = nullptr) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Theme::Metric::small);
    row->addWidget(new SymbolView(symbol, 15, Theme::accent(), box));
    auto* label = makeLabel(title, Theme::systemFont(14, Theme::Weight::bold), Theme::textPrimary(), box);
    label->setObjectName(QStringLiteral("popoverTitle"));
    row->addWidget(label);
    // The stretch takes the spare width, which keeps the title at the left and pushes a trailing
    // control to the right edge.
    row->addStretch(1);
    // Adding the control to this layout also makes it a child of the row, whatever parent it was
    // created with.
    if (trailing) row->addWidget(trailing);
    return box;
}

CapsuleButton* wideCapsule(const QString& text, const QString& symbol, int symbolSize, Theme::Weight weight, const QColor& fill,
                           int padY, QWidget* parent) {
    CapsuleButton::Look look{.font = Theme::systemFont(12, weight),
                             .foreground = Theme::onHighlight(),
                             .fill = fill,
                             .symbol = symbol,
                             .symbolSize = symbolSize,
                             .padX = 10,
                             .padY = padY,
                             .fullWidth = true};
    return new CapsuleButton(text, look, parent);
}

// One cell of the 3 × 3 position grid: a dim square with a dot, lit when it is the chosen place.
class PositionCell : public QAbstractButton {
public:
    // The cell is checkable so that it can hold its lit state, but it knows nothing of the other
    // eight: refresh() checks the one whose position matches the settings and unchecks the rest.
    PositionCell(WatermarkPosition position, QWidget* parent) : QAbstractButton(parent), position_(position) {
        setFixedSize(28, 28);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
    }
    WatermarkPosition position() const { return position_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(roundedCornerShape(QRectF(rect()), 3), Theme::withOpacity(Theme::divider(), 0.5));
        p.setPen(Qt::NoPen);
        p.setBrush(isChecked() ? Theme::accentBright() : Theme::border());
        // A 14 px dot starting at 7 sits in the middle of the fixed 28 px cell (7 + 14 + 7), so
        // these numbers go with the size set in the constructor.
        p.drawEllipse(QRectF(7, 7, 14, 14));
    }

private:
    WatermarkPosition position_;
};

QLabel* sectionLabel(const QString& text, QWidget* parent) {
    return makeLabel(text, Theme::systemFont(11, Theme::Weight::medium), Theme::textTertiary(), parent);
}

// Sliders hold integers, so each one runs over thousandths of its span, and the caller maps those
// to the real range. Both directions of that mapping, in sliderRow and in refresh(), count on the
// 1000 set here.
QSlider* slider(QWidget* parent) {
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setRange(0, 1000);
    // The handle is 14 px high on a 4 px groove, so a margin of -5 px above and below, (14 - 4) /
    // 2, lets it stand out evenly on both sides.
    s->setStyleSheet(QStringLiteral(
        "QSlider::groove:horizontal { height: 4px; background: %1; border-radius: 2px; }"
        "QSlider::sub-page:horizontal { background: %2; border-radius: 2px; }"
        "QSlider::handle:horizontal { width: 14px; height: 14px; margin: -5px 0; border-radius: 7px; background: %3; }")
                         .arg(Theme::border().name(), Theme::accent().name(), Theme::textPrimary().name()));
    return s;
}


// A folder path on as many lines as it needs, broken anywhere (a path has no spaces to break at),
// selectable, and copied exactly as it stands.
class WrappedPath : public QTextEdit {
public:
    // Sets up a text edit that behaves like a label: read-only, frameless, with no scroll bars and
    // a height that follows from its width. With the scroll bars off, text beyond that height
    // would be out of view, so the size functions below have to be exact.
    WrappedPath(const QString& path, const QFont& font, const QColor& color, QWidget* parent) : QTextEdit(parent) {
        setFont(font);
        document()->setDefaultFont(font);
        // A text document has a margin of its own by default, which would be added to the measured
        // height and set the path in from its neighbours.
        document()->setDocumentMargin(0);
        setPlainText(path);
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        viewport()->setAutoFillBackground(false);
        QPalette pal = palette();
        pal.setColor(QPalette::Text, color);
        pal.setColor(QPalette::Base, Qt::transparent);
        setPalette(pal);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // The layout asks for heightForWidth() when the size policy carries this flag; the
        // vertical Fixed policy then holds the widget to the height it reports.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    // Measures on a copy of the document, because setting a trial width on the live one would lay
    // out the visible text again while the layout is merely asking. The copy has no parent, so the
    // unique_ptr owns it. The height is rounded up so that a fraction of a pixel doesn't cut into
    // the last line.
    int heightForWidth(int width) const override {
        std::unique_ptr<QTextDocument> doc(document()->clone());
        doc->setTextWidth(width);
        return int(std::ceil(doc->size().height()));
    }
    QSize sizeHint() const override { return {kWidth, heightForWidth(kWidth)}; }
    // A least width of 0 lets the layout squeeze the path as far as it likes. The height is the
    // one needed at the present width, with kWidth standing in while there is no width yet.
    QSize minimumSizeHint() const override { return {0, heightForWidth(width() > 0 ? width() : kWidth)}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QTextEdit::resizeEvent(event);
        // Its least height is its height at its width: a new width changes it, and the layout must ask again
        // (measured at a child's first width of 100 px, the path stood four lines high and the popover scrolled).
        if (event->size().width() != event->oldSize().width() || height() != heightForWidth(width())) updateGeometry();
    }

private:
    // Comes to 216 px. The 280 is the width WatchPopover passes to its base and the 28 is the
    // column's two side margins of 14 px. WatchPopover::rebuild() uses the same sum as lineWidth
    // to shorten the path, so the two must change together.
    static constexpr int kWidth = 280 - 28 - 16 - 20;
};

} // namespace

// The Popup flag makes this a window of its own that closes on a click outside it. The width is
// fixed for good, so later placement has just the height to work out. Subclasses put their widgets
// into column_, which lies inside the scrolling content, not into the panel's outer layout.
PopoverPanel::PopoverPanel(int width, QWidget* anchorWindow) : QWidget(anchorWindow, Qt::Popup) {
    setFixedWidth(width);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(14, 14, 14, 14);
    column_->setSpacing(Theme::Metric::section);
    auto* scroller = new PopupScrollColumn(content, width, this);
    outer->addWidget(scroller);
    connect(scroller, &PopupScrollColumn::contentChanged, this, [this] {
        // Queued, so the panel is placed after the code that changed the content has returned, not
        // in the middle of its layout work. With the panel as the context object, a call still
        // waiting is dropped if the panel is destroyed first.
        QMetaObject::invokeMethod(this, [this] { place(); }, Qt::QueuedConnection);
    });
}

// The order matters: placeAfresh() reads the anchor, and placing before show() lets the popover
// appear where it belongs instead of jumping there.
void PopoverPanel::openFrom(QWidget* anchor) {
    anchor_ = anchor;
    placeAfresh();
    show();
}

// Works out the position from scratch and keeps the resulting frame, which place() later takes as
// its starting point.
void PopoverPanel::placeAfresh() { placed_ = placePopupWindow(this, anchor_, PopupSide::below, PopupAlign::centre, kGap); }

// Called whenever the content may have a new height. Without an anchor there is nothing to place
// against, as when a subclass fills itself in its constructor. A hidden panel is placed from
// scratch; a visible one is refitted from its last frame, and the new frame is stored so that the
// next change builds on it.
void PopoverPanel::place() {
    if (!anchor_) return;
    if (!isVisible()) return placeAfresh();
    const QRect next = popupRefitFrame(placed_, sizeHint().height(), anchor_, kGap);
    refitPopupWindow(this, placed_, next);
    placed_ = next;
}

void PopoverPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::raisedFill());
    p.setPen(Theme::hairline());
    // A one-pixel line is centred on its coordinates, so moving the rectangle in by half a pixel
    // puts the border on whole pixels and keeps its right and bottom edges inside the widget.
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

// Emitting from the hide event reports the closing however it came about, whether by a click
// outside, Escape or a call to hide().
void PopoverPanel::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    emit closed();
}

// ---- Folder watch ------------------------------------------------------------------------------------------

WatchPopover::WatchPopover(MainWindowController& controller, QWidget* anchorWindow)
    : PopoverPanel(280, anchorWindow), controller_(controller) {
    setObjectName(QStringLiteral("watchPopover"));
    connect(&controller_.vm(), &ConverterViewModel::watchedFolderURLChanged, this, &WatchPopover::rebuild);
    connect(&controller_.vm(), &ConverterViewModel::watchModeRawChanged, this, &WatchPopover::rebuild);
    // Built once and kept: every text is read again in a new language, also while it is open.
    connect(&LanguageManager::shared(), &LanguageManager::localeChanged, this, &WatchPopover::rebuild);
    // Runs before openFrom() has given the panel an anchor, which is the case the anchor check in
    // place() is for.
    rebuild();
}

// Reads the whole state from the view model each time, so no widget needs updating on its own. The
// signals that lead here can come from a control inside the body, such as the mode picker, so
// nothing in the old body may be deleted directly.
void WatchPopover::rebuild() {
    ConverterViewModel& vm = controller_.vm();
    // The old body may be handling the click that changed the state: it goes once that returns.
    if (body_) {
        // Deletion waits for the event loop, so the old body is hidden and taken out of the column
        // first; otherwise both bodies would take up space when the panel is measured at the end.
        body_->hide();
        column_->removeWidget(body_);
        body_->deleteLater();
    }
    body_ = new QWidget(this);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Theme::Metric::section);
    column->addWidget(titleRow(QStringLiteral("eye.fill"), localized("文件夹监视", "Folder Watch"), body_));
    column->addWidget(wrapped(makeLabel(
        localized("选一个目录,新文件落进去就自动处理。\n联机翻拍底片:把 Imaging Edge / Capture One 的存储目录设成这里,模式选「底片反转」,相机 RAW 拍完直接进暗房。",
                  "Pick a folder — new files are processed as they land.\nTethered negative scans: point Imaging Edge / Capture One at "
                  "this folder and pick Invert negative — camera RAW goes straight to the darkroom.",
                  "選一個資料夾,新檔案放進去自動處理。\n聯機翻拍底片:把 Imaging Edge / Capture One 的儲存資料夾設成這裡,模式選「底片反轉」,相機 RAW 拍完直接進暗房。",
                  "フォルダを指定すると、新しいファイルを自動処理します。\nテザーでネガを複写:Imaging Edge / Capture One の保存先をここにし、「ネガ反転」を選ぶと、カメラ RAW "
                  "が撮影後すぐ暗室へ入ります。"),
        Theme::systemFont(11), Theme::textTertiary(), body_)));

    auto* mode = new QVBoxLayout;
    mode->setSpacing(Theme::Metric::tight);
    mode->addWidget(makeLabel(localized("落盘后怎么处理", "What to do with new files", "落盤後怎麼處理", "新規ファイルの処理"),
                              Theme::systemFont(11, Theme::Weight::medium), Theme::textSecondary(), body_));
    auto* picker = new MorvSegmented(body_);
    picker->setObjectName(QStringLiteral("watchModePicker"));
    picker->setOptions({{QStringLiteral("convert"), localized("转换格式", "Convert", "轉換格式", "変換")},
                        {QStringLiteral("darkroom"), localized("底片反转", "Invert negative", "底片反轉", "ネガ反転")}});
    // The current mode is set before the signal is connected, so filling in the picker can't reach
    // the view model as if the user had chosen it.
    picker->setSelection(vm.watchModeRaw());
    connect(picker, &MorvSegmented::selectionChanged, &vm, [&vm](const QVariant& v) { vm.setWatchModeRaw(v.toString()); });
    mode->addWidget(picker);
    // A mode other than "darkroom" gets the explanation for converting.
    const bool darkroom = vm.watchModeRaw() == QLatin1String("darkroom");
    auto* explanation = wrapped(makeLabel(
        darkroom ? localized("自动进暗房反转,分析完就按上面的输出设置导出(开着「整卷统一」时,连拍会等这一轮分析完再一起导)。之后在暗房调了参数,重新导出会覆盖同名文件。",
                             "New frames go to the darkroom and are exported with the output settings above once analyzed (with Match "
                             "whole roll on, a burst waits until the whole round is analyzed). Adjust later and export again to overwrite.",
                             "自動進暗房反轉,分析完就按上面的輸出設定匯出(開著「整卷統一」時,連拍會等這一輪分析完再一起匯出)。之後在暗房調了參數,重新匯出會覆蓋同名檔案。",
                             "新しいコマは暗室で反転し、解析が終わり次第、上の出力設定で書き出します(「ロール全体で統一」がオンのときは、連写分の解析がすべて終わってからまとめて書き出します)。あとで調整して書き出し直すと、同じ名前のファイルを上書きします。")
                 : localized("按上面的输出设置转换格式。", "Converted with the output settings above.", "按上面的輸出設定轉換格式。",
                             "上記の出力設定で変換します。"),
        Theme::systemFont(10), Theme::textTertiary(), body_));
    explanation->setObjectName(QStringLiteral("watchModeExplanation"));
    mode->addWidget(explanation);
    column->addLayout(mode);

    // A folder gone from its path is still the one watched for, and one the start still looks for (its drive hasn't
    // answered) the one to be watched: its path and Stop Watching stay.
    const auto folder = vm.watchedFolderURL() ? vm.watchedFolderURL() : vm.awaitedWatchFolder() ? vm.awaitedWatchFolder() : vm.soughtWatchFolder();
    // The folder shown is the watched one if there is one, else the awaited one, else the one
    // still sought. The tests below repeat that order to tell the three apart, so a new state has
    // to be added in both places.
    if (folder) {
        auto* folderRow = new CardFrame(Theme::withOpacity(Theme::divider(), 0.4), 6, body_);
        auto* row = new QHBoxLayout(folderRow);
        row->setContentsMargins(Theme::Metric::regular, Theme::Metric::regular, Theme::Metric::regular, Theme::Metric::regular);
        row->setSpacing(Theme::Metric::regular);
        row->addWidget(new SymbolView(QStringLiteral("folder.fill"), 12, Theme::accent(), folderRow), 0, Qt::AlignTop);
        const QFont mono = systemMono(11);
        // At most two lines; a longer path loses characters from its middle and stays selectable.
        const QFontMetrics fm(mono);
        const int lineWidth = 280 - 28 - 16 - 20;
        QString path = QDir::toNativeSeparators(*folder);
        // Two lines hold 2 × 216 = 432 px. A line seldom ends exactly at a character's edge, so
        // the text is cut two average characters shorter: at 7 px each that is 432 - 14 = 418 px,
        // which leaves room for the gap at the end of the first line.
        if (fm.horizontalAdvance(path) > 2 * lineWidth) path = fm.elidedText(path, Qt::ElideMiddle, 2 * lineWidth - fm.averageCharWidth() * 2);
        auto* pathLabel = new WrappedPath(path, mono, Theme::textSecondary(), folderRow);
        pathLabel->setObjectName(QStringLiteral("watchedPath"));
        row->addWidget(pathLabel, 1);
        column->addWidget(folderRow);
        // Neither watched nor awaited leaves the folder still being sought. The branch after it is
        // the awaited one, and a folder that is being watched gets no note at all.
        if (!vm.watchedFolderURL() && !vm.awaitedWatchFolder()) {
            auto* note = wrapped(makeLabel(localized("正在找这个文件夹;它所在的磁盘响应后就开始监视",
                                                     "Looking for this folder: watching starts once its drive answers",
                                                     "正在找這個資料夾;它所在的磁碟回應後就開始監視",
                                                     "このフォルダを探しています。ドライブが応答し次第、監視を始めます"),
                                           Theme::systemFont(10), Theme::textSecondary(), body_));
            note->setObjectName(QStringLiteral("watchSoughtNote"));
            column->addWidget(note);
        } else if (!vm.watchedFolderURL()) {
            // Said here too, where the warning above may have been dismissed: the path is waited for, not watched.
            auto* note = wrapped(makeLabel(localized("这个文件夹不见了,现在没有在监视;这个位置再有文件夹时会自动恢复监视",
                                                     "This folder is gone, so nothing is watched now. Watching resumes "
                                                     "when a folder is at this path again",
                                                     "這個資料夾不見了,現在沒有在監視;這個位置再有資料夾時會自動恢復監視",
                                                     "このフォルダが見つからないため、今は監視していません。このパスにフォルダが戻ると監視を再開します"),
                                           Theme::systemFont(10), Theme::danger(), body_));
            note->setObjectName(QStringLiteral("watchAwaitingNote"));
            column->addWidget(note);
        }
        auto* stop = wideCapsule(localized("停止监视", "Stop Watching"), QStringLiteral("stop.fill"), 10, Theme::Weight::semibold,
                                 Theme::danger(), 6, body_);
        stop->setObjectName(QStringLiteral("stopWatchingButton"));
        connect(stop, &QAbstractButton::clicked, &controller_, &MainWindowController::stopWatching);
        column->addWidget(stop);
    } else {
        auto* choose = wideCapsule(localized("选择监视目录…", "Choose Folder…"), QStringLiteral("folder.badge.plus"), 11, Theme::Weight::bold,
                                   Theme::accent(), 7, body_);
        choose->setObjectName(QStringLiteral("chooseWatchFolderButton"));
        connect(choose, &QAbstractButton::clicked, this, [this] { controller_.chooseWatchFolder(this); });
        column->addWidget(choose);
    }
    column_->addWidget(body_);
    // Shown at once, so that the popover is placed at its new height in one step.
    body_->show();
    // The new body may differ in height, for instance when a folder row and a note replace the
    // choose button, so an open popover is refitted here.
    place();
}

// ---- Text watermark ----------------------------------------------------------------------------------------

SwitchToggle::SwitchToggle(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    // Inside a constructor this call can't reach an override in a subclass, so the size is fixed
    // to the hint known at this level.
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
}

// The knob is 4 px smaller than the track is high, which leaves 2 px around it. For a 36 × 20
// widget the track is 35 × 19 and starts at 0.5, so the knob is 15 px wide and its left edge lies
// at 2.5 when off and at 35.5 - 2 - 15 = 18.5 when on.
void SwitchToggle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? Theme::accent() : Theme::border());
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const double d = track.height() - 4;
    p.setBrush(Theme::textPrimary());
    p.drawEllipse(QRectF(isChecked() ? track.right() - 2 - d : track.left() + 2, track.top() + 2, d, d));
}

WatermarkPopover::WatermarkPopover(ConverterViewModel& vm, QWidget* anchorWindow) : PopoverPanel(320, anchorWindow), vm_(vm) {
    setObjectName(QStringLiteral("watermarkPopover"));
    // The one way a control here writes: it copies the current settings, changes a single field
    // and stores the whole, so the other fields keep their values. The slots outlive this
    // constructor and hold copies of the lambda, which is sound because it captures nothing but
    // the panel.
    auto edit = [this](auto change) {
        WatermarkSettings w = vm_.outputSettings().watermark();
        change(w);
        vm_.outputSettings().watermark.set(w);
    };

    toggle_ = new SwitchToggle(this);
    toggle_->setObjectName(QStringLiteral("watermarkSwitch"));
    // Listens to clicked, not toggled: setChecked() in refresh() emits toggled but not clicked, so
    // showing the stored state doesn't write it again.
    connect(toggle_, &QAbstractButton::clicked, this, [edit](bool on) { edit([on](WatermarkSettings& w) { w.enabled = on; }); });
    // The title starts empty and gets its text from texts_ on the next line. This panel isn't
    // rebuilt on a language change, so its translated texts are handed over as functions that can
    // be asked again.
    QWidget* title = titleRow(QStringLiteral("textformat.alt"), QString(), this, toggle_);
    texts_.label(title->findChild<QLabel*>(QStringLiteral("popoverTitle")), [] { return localized("文字水印", "Text Watermark"); });
    column_->addWidget(title);

    text_ = new QLineEdit(this);
    text_->setObjectName(QStringLiteral("watermarkText"));
    text_->setFont(Theme::systemFont(12));
    texts_.bind(text_, [this](const QString& t) { text_->setPlaceholderText(t); },
        [] { return localized("例如：© 2026 林墨 · @linmo.film", "e.g. © 2026 Lin Mo · @linmo.film"); });
    text_->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                                        " border-radius: 5px; padding: 3px 6px; }"
                                        "QLineEdit:disabled { color: %4; background: rgb(30,28,26); }")
                             .arg(Theme::surface().name(), Theme::textPrimary().name(), Theme::border().name(),
                                  Theme::textTertiary().name()));
    // textEdited comes from the user's typing and not from setText(), so refresh() can fill in the
    // field without setting off another write.
    connect(text_, &QLineEdit::textEdited, this, [edit](const QString& t) { edit([&t](WatermarkSettings& w) { w.text = t; }); });
    column_->addWidget(text_);

    // Groups the options that are dimmed together while the watermark is off. The switch stays
    // outside so that it can turn the watermark on again, and the text field is enabled separately
    // in refresh().
    dimmed_ = new QWidget(this);
    dimmed_->setObjectName(QStringLiteral("watermarkOptions"));
    auto* options = new QVBoxLayout(dimmed_);
    options->setContentsMargins(0, 0, 0, 0);
    options->setSpacing(Theme::Metric::section);

    auto* positionSection = new QVBoxLayout;
    positionSection->setSpacing(Theme::Metric::tight);
    auto* positionLabel = sectionLabel(QString(), dimmed_);
    texts_.label(positionLabel, [] { return localized("位置", "Position"); });
    positionSection->addWidget(positionLabel);
    auto* grid = new QVBoxLayout;
    grid->setSpacing(Theme::Metric::tight);
    for (int r = 0; r < 3; ++r) {
        auto* row = new QHBoxLayout;
        row->setSpacing(Theme::Metric::tight);
        for (int c = 0; c < 3; ++c) {
            // The position takes the column first, while the object name below puts the row first:
            // the top right cell is fromColumnRow(2, 0) but is named "cell-0-2".
            auto* cell = new PositionCell(WatermarkPosition::fromColumnRow(c, r), dimmed_);
            cell->setObjectName(QStringLiteral("cell-%1-%2").arg(r).arg(c));
            connect(cell, &QAbstractButton::clicked, this,
                    [edit, p = cell->position()] { edit([p](WatermarkSettings& w) { w.position = p; }); });
            cells_ << cell;
            row->addWidget(cell);
        }
        row->addStretch(1);
        grid->addLayout(row);
    }
    positionSection->addLayout(grid);
    options->addLayout(positionSection);

    auto* style = new QHBoxLayout;
    style->setSpacing(Theme::Metric::regular);
    using Text = LiveTexts::Text;
    // Builds a heading with a row of chips under it and appends the chips to the given list in the
    // order of the cases. refresh() picks them by index, so the order of the cases is part of the
    // contract: serif before sans serif, white before black.
    auto chipSection = [&](const Text& label, QList<CapsuleButton*>& chips, const QList<std::pair<Text, std::function<void()>>>& cases) {
        auto* section = new QVBoxLayout;
        section->setSpacing(Theme::Metric::tight);
        auto* heading = sectionLabel(QString(), dimmed_);
        texts_.label(heading, label);
        section->addWidget(heading);
        auto* row = new QHBoxLayout;
        row->setSpacing(Theme::Metric::tight);
        for (const auto& [text, choose] : cases) {
            // Created without text and unselected: the text is bound on the next line, and the
            // chosen look comes from refresh() at the end of the constructor.
            auto* chip = settingsChip(QString(), false, dimmed_);
            texts_.button(chip, text);
            connect(chip, &QAbstractButton::clicked, this, choose);
            chips << chip;
            row->addWidget(chip);
        }
        section->addLayout(row);
        return section;
    };
    style->addLayout(chipSection([] { return localized("字体", "Font"); }, fontChips_,
                                 {{[] { return localized("衬线", "Serif"); },
                                   [edit] { edit([](WatermarkSettings& w) { w.fontStyle = WatermarkFont::serif; }); }},
                                  {[] { return QStringLiteral("SF"); },
                                   [edit] { edit([](WatermarkSettings& w) { w.fontStyle = WatermarkFont::sansSerif; }); }}}));
    style->addStretch(1);
    style->addLayout(chipSection([] { return localized("颜色", "Color"); }, colorChips_,
                                 {{[] { return localized("白", "White"); },
                                   [edit] { edit([](WatermarkSettings& w) { w.color = WatermarkColor::white; }); }},
                                  {[] { return localized("黑", "Black"); },
                                   [edit] { edit([](WatermarkSettings& w) { w.color = WatermarkColor::black; }); }}}));
    options->addLayout(style);

    auto* sliders = new QVBoxLayout;
    sliders->setSpacing(Theme::Metric::small);
    // Creates the slider and its value label and stores them through the two references, so the
    // members are valid once the call returns. The slot takes the range and the setter by value,
    // since these parameters are gone by the time the slider moves.
    auto sliderRow = [&](const Text& label, QSlider*& s, QLabel*& value, double lo, double hi, auto assign) {
        auto* row = new QHBoxLayout;
        row->setSpacing(Theme::Metric::regular);
        auto* l = sectionLabel(QString(), dimmed_);
        texts_.label(l, label);
        l->setFixedWidth(48);
        row->addWidget(l);
        s = slider(dimmed_);
        connect(s, &QSlider::valueChanged, this, [edit, lo, hi, assign](int v) {
            // Maps the slider's 0 to 1000 onto lo to hi. For the size, 500 gives 0.01 + 0.05 × 0.5
            // = 0.035; for the opacity, 250 gives 0.2 + 0.8 × 0.25 = 0.4.
            const double x = lo + (hi - lo) * v / 1000.0;
            edit([&](WatermarkSettings& w) { assign(w, x); });
        });
        row->addWidget(s, 1);
        value = makeLabel({}, systemMono(11), Theme::textSecondary(), dimmed_);
        value->setFixedWidth(44);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(value);
        sliders->addLayout(row);
    };
    // The ends of both ranges appear again in refresh() as offset and span (0.01 and 0.05, 0.2 and
    // 0.8). Changing one side alone would make the handle jump away from the value it has just
    // set.
    sliderRow([] { return localized("大小", "Size"); }, size_, sizeValue_, 0.01, 0.06, [](WatermarkSettings& w, double x) { w.sizePercent = x; });
    sliderRow([] { return localized("不透明", "Opacity"); }, opacity_, opacityValue_, 0.2, 1.0, [](WatermarkSettings& w, double x) { w.opacity = x; });
    size_->setObjectName(QStringLiteral("sizeSlider"));
    opacity_->setObjectName(QStringLiteral("opacitySlider"));
    sizeValue_->setObjectName(QStringLiteral("sizeValue"));
    opacityValue_->setObjectName(QStringLiteral("opacityValue"));
    options->addLayout(sliders);
    column_->addWidget(dimmed_);

    // The model reports changes to its other fields through the same signal, so those are passed
    // over here.
    connect(&vm_.outputSettings(), &OutputSettingsModel::changed, this, [this](OutputSettingsModel::Field field) {
        if (field == OutputSettingsModel::Field::watermark) refresh();
    });
    // Comes last because refresh() touches each control and indexes the chip lists, which must be
    // filled by then.
    refresh();
}

// Copies the stored settings into the controls without writing anything back. It also runs after
// each of the panel's own edits that the model reports, so it has to leave alone whatever the user
// is in the middle of doing.
void WatermarkPopover::refresh() {
    const WatermarkSettings& w = vm_.outputSettings().watermark();
    toggle_->setChecked(w.enabled);
    // setText() moves the cursor to the end, so the text is replaced only when it differs;
    // otherwise typing in the middle of the line would throw the cursor to its end at each key.
    if (text_->text() != w.text) text_->setText(w.text);
    text_->setEnabled(w.enabled);
    // The cast relies on cells_ holding nothing but PositionCell objects, which is what the
    // constructor puts there.
    for (QAbstractButton* cell : cells_) cell->setChecked(static_cast<PositionCell*>(cell)->position() == w.position);
    fontChips_[0]->setLook(chipLook(w.fontStyle == WatermarkFont::serif));
    fontChips_[1]->setLook(chipLook(w.fontStyle == WatermarkFont::sansSerif));
    colorChips_[0]->setLook(chipLook(w.color == WatermarkColor::white));
    colorChips_[1]->setLook(chipLook(w.color == WatermarkColor::black));
    // Moving a slider writes the field; setting it back here must not write again.
    const QSignalBlocker a(size_), b(opacity_);
    // The reverse of the mapping in sliderRow: 0.035 gives 0.025 / 0.05 × 1000 = 500. A handle
    // being dragged is left where the mouse holds it. The slider limits a stored value outside the
    // range to its nearest end, and with signals blocked that limited value isn't written back.
    if (!size_->isSliderDown()) size_->setValue(qRound((w.sizePercent - 0.01) / 0.05 * 1000));
    if (!opacity_->isSliderDown()) opacity_->setValue(qRound((w.opacity - 0.2) / 0.8 * 1000));
    // The labels show the stored values and not the slider positions, so they keep up during a
    // drag as well: 0.035 reads "3.5%" and an opacity of 0.4 reads "40%".
    sizeValue_->setText(QString::asprintf("%.1f%%", w.sizePercent * 100));
    opacityValue_->setText(QString::asprintf("%.0f%%", w.opacity * 100));
    setApplies(dimmed_, w.enabled);
}

} // namespace morv

#include "moc_Popovers.cpp"
