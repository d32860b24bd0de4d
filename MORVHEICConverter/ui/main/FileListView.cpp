/*
 * Shows the view model's tasks as a scrolling list in which widgets exist only for rows near the
 * viewport. A change of the tasks, the language or the viewport's size leads to refresh(), which
 * has heights_ measure the rows and then calls placeRows(); a scroll calls placeRows() directly.
 * Placing relies on offsets that were measured for the current list, so a mismatch sends it back
 * to refresh(). A FileRow is filled again by display() whenever it is placed, and its static
 * measuring functions have to agree with the layout its constructor builds.
 */
#include "ui/main/FileListView.hpp"

#include "platform/LanguageManager.hpp"
#include "platform/Workspace.hpp"
#include "app/Theme.hpp"
#include "converter/ConverterViewModel.hpp"
#include "platform/ByteCountFormatter.hpp"
#include "app/Controls.hpp"
#include "window/MainWindowController.hpp"

#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QScopeGuard>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace morv {
namespace {

CapsuleButton* symbolButton(const QString& symbol, int size, const QColor& color, QWidget* parent) {
    CapsuleButton::Look look{.font = Theme::systemFont(size, Theme::Weight::semibold),
                             .foreground = color,
                             .symbol = symbol,
                             .symbolSize = size,
                             .padX = 3,
                             .padY = 2};
    auto* button = new CapsuleButton({}, look, parent);
    // Rows come and go while scrolling; a row holding the focus would pull the list back to itself.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

// The empty state and the list share one column, and showCount() decides which of them is shown.
// The row height is measured before the first refresh(), because both the measuring and the
// placing of rows build on it.
FileListView::FileListView(MainWindowController& controller, QWidget* parent) : QWidget(parent), controller_(controller) {
    setObjectName(QStringLiteral("fileList"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    empty_ = new QWidget(this);
    empty_->setMinimumHeight(90);
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setSpacing(Theme::Metric::regular);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(new SymbolView(QStringLiteral("tray"), 24, Theme::textTertiary(), empty_), 0, Qt::AlignHCenter);
    emptyLine_ = makeLabel({}, Theme::systemFont(13), Theme::textTertiary(), empty_);
    emptyLine_->setObjectName(QStringLiteral("emptyLine"));
    emptyLine_->setAlignment(Qt::AlignHCenter);
    emptyColumn->addWidget(emptyLine_);
    emptyColumn->addStretch(1);
    stack->addWidget(empty_, 1);

    list_ = new QWidget(this);
    auto* listColumn = new QVBoxLayout(list_);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(18, 8, 18, 8);
    header->addWidget(makeLabel(localized("文件列表", "Files"), Theme::systemFont(13, Theme::Weight::medium), Theme::textTertiary(), list_));
    header->addStretch(1);
    adding_ = makeLabel(controller_.vm().addingText(), Theme::systemFont(12), Theme::textTertiary(), list_);
    adding_->setObjectName(QStringLiteral("addingNote"));
    header->addWidget(adding_);
    header->addSpacing(Theme::Metric::regular);
    counter_ = makeLabel({}, systemMono(13, QFont::Bold), Theme::accentBright(), list_);
    counter_->setObjectName(QStringLiteral("fileCounter"));
    header->addWidget(counter_);
    listColumn->addLayout(header);
    scroll_ = new QScrollArea(list_);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The scroll area must not size the holder itself: refresh() gives it the summed height of all
    // rows, including those that have no widget at the moment.
    scroll_->setWidgetResizable(false);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setMinimumHeight(40);
    scroll_->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
        "QScrollBar::handle:vertical { background: %1; border-radius: 2px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
                                                    .arg(Theme::cssColor(Theme::textTertiary(), 90)));
    rowsHolder_ = new QWidget;
    rowsHolder_->setAutoFillBackground(false);
    scroll_->setWidget(rowsHolder_);
    // The viewport is watched rather than this widget, since it also changes width when the
    // vertical scroll bar appears or goes, and a new width can wrap the second lines differently.
    scroll_->viewport()->installEventFilter(this);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, &FileListView::placeRows);
    listColumn->addWidget(scroll_, 1);
    stack->addWidget(list_, 1);

    // A throwaway row without a task gives the height of a row with no second line. Its error
    // label is hidden, so the layout counts neither the label nor the spacing above it.
    FileRow probe(controller_, nullptr);
    baseRowHeight_ = probe.sizeHint().height();

    // The count follows each change at once, while the costly measuring waits for the end of the
    // event loop's turn.
    connect(&controller_.vm(), &ConverterViewModel::tasksChanged, this, [this] {
        showCount();
        refreshSoon();
    });
    connect(&controller_.vm(), &ConverterViewModel::isAddingFilesChanged, this, &FileListView::showAdding);
    // Every row's line is in the language: a switch measures them all again.
    connect(&LanguageManager::shared(), &LanguageManager::localeChanged, this, &FileListView::refreshSoon);
    connect(&LanguageManager::shared(), &LanguageManager::localeChanged, this, &FileListView::showAdding);
    showAdding();
    refresh();
}

// Writes the state of an add in both places, since the empty line is on screen while the queue is
// empty and the header's note once it has entries.
void FileListView::showAdding() {
    // An add from a slow drive may take a while before its first entry: the list says it is under way.
    const bool adding = controller_.vm().isAddingFiles();
    emptyLine_->setText(adding ? controller_.vm().addingText() : localized("等待添加文件", "Waiting for files"));
    adding_->setText(controller_.vm().addingText());
    adding_->setVisible(adding);
}

bool FileListView::eventFilter(QObject* watched, QEvent* event) {
    // A resize is measured immediately rather than through refreshSoon(). The event itself is
    // passed on, so the scroll area still handles it.
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) refresh();
    return QWidget::eventFilter(watched, event);
}

// A row with a second line is the base height, plus 3 for the spacing of the row's column, plus
// the wrapped text. With a base of 30 and a text 28 high, that makes 61.
int FileListView::rowHeight(const ConversionTask& task, int width) const {
    const QString line = FileRow::secondLine(controller_.vm(), task, width);
    return line.isEmpty() ? baseRowHeight_ : baseRowHeight_ + 3 + FileRow::errorLineHeight(line, width);
}

void FileListView::refreshSoon() {
    // The first call in a turn sets the flag and starts the timer; later ones find it set and
    // return. If a resize refreshes in between, refresh() clears the flag and the timer then has
    // nothing to do.
    if (std::exchange(refreshAsked_, true)) return;
    QTimer::singleShot(0, this, [this] {
        if (refreshAsked_) refresh();
    });
}

// Empty state and list get opposite visibility, so one of them always fills the column. With 3 of
// 12 files finished the counter reads 3/12.
void FileListView::showCount() {
    const QList<ConversionTask>& tasks = controller_.vm().tasks();
    empty_->setVisible(tasks.isEmpty());
    list_->setVisible(!tasks.isEmpty());
    counter_->setText(QString::asprintf("%lld/%lld", qlonglong(controller_.vm().completedCount()), qlonglong(tasks.size())));
}

// Measures first and places second. Clearing the flag at the start lets a change that arrives
// during this pass ask for another one.
void FileListView::refresh() {
    refreshAsked_ = false;
    showCount();
    const QList<ConversionTask>& tasks = controller_.vm().tasks();

    const int width = scroll_->viewport()->width();
    const ConverterViewModel& vm = controller_.vm();
    // Besides the task itself, these three decide a row's height: a narrower row wraps its text
    // into more lines, another language changes the words, and another font changes their size.
    heights_.update({.width = width, .language = int(LanguageManager::shared().locale()), .font = Theme::systemFont(11).key()},
                    tasks,
                    [&vm](const ConversionTask& t) {
                        // A pending entry may show what it waits for under its name, so that text
                        // goes into the row's key along with the task.
                        return rowKey(t, t.status == ConversionTask::Status::pending ? vm.waitNote(t) : std::nullopt);
                    },
                    [&](qsizetype i) { return rowHeight(tasks[i], width); });
    // The last offset is the bottom edge of the last row and so the height of the whole list. The
    // holder takes it before the rows are placed, which also gives the scroll bar its range.
    rowsHolder_->resize(width, heights_.offsets().last());
    placeRows();
}

// Keeps the row widgets in step with the scroll position: finds the band of rows to build, keeps
// the widgets already showing those files, turns the others into spares, and fills the gaps from
// the spares before making new ones.
void FileListView::placeRows() {
    // Showing and hiding rows can change the scroll bar and resize the viewport, which asks again.
    if (placing_) {
        // Placed again once this pass is over, with the sizes it ends with.
        QMetaObject::invokeMethod(this, &FileListView::refresh, Qt::QueuedConnection);
        return;
    }
    placing_ = true;
    // The guard clears the flag on both ways out below, the early return included; a flag left set
    // would block later placing.
    const auto done = qScopeGuard([this] { placing_ = false; });
    const QList<ConversionTask>& tasks = controller_.vm().tasks();
    const QList<int>& offsets = heights_.offsets();
    // A scroll before the list's change was measured measures it first.
    if (offsets.size() != tasks.size() + 1) {
        QMetaObject::invokeMethod(this, &FileListView::refresh, Qt::QueuedConnection);
        return;
    }
    // The scroll bar's value is the y position in the holder that lies at the viewport's top edge,
    // so it can be compared with the offsets directly.
    const int top = scroll_->verticalScrollBar()->value();
    const int bottom = top + scroll_->viewport()->height();
    const int margin = 2 * baseRowHeight_;
    // The rows that reach into the visible band, plus a margin on either side.
    const auto firstIt = std::upper_bound(offsets.begin(), offsets.end() - 1, top - margin);
    // The search finds the first row that starts below the band's upper edge, and the row before
    // it is the one that edge runs through. With offsets 0, 30, 60, 90 and an edge at 40 it finds
    // 60, index 2, so first is 1. At the top of the list the edge is negative, the search gives
    // index 0, and the -1 is raised to 0.
    const qsizetype first = std::max<qsizetype>(0, (firstIt - offsets.begin()) - 1);
    qsizetype last = first;
    while (last < tasks.size() && offsets[last] < bottom + margin) ++last;

    QHash<QUuid, FileRow*> keep;
    // Taking the wanted rows out by id leaves in rows_ just those that have moved out of the band.
    // A file that stays in view keeps its widget, even when its index in the list changed.
    for (qsizetype i = first; i < last; ++i) {
        if (FileRow* r = rows_.take(tasks[i].id)) keep.insert(tasks[i].id, r);
    }
    const QList<FileRow*> gone = rows_.values();
    rows_ = std::move(keep);
    for (FileRow* r : gone) {
        // Hidden instead of deleted, so the next rows to scroll in can use these widgets again.
        // They remain children of rowsHolder_.
        r->hide();
        spare_ << r;
    }
    for (qsizetype i = first; i < last; ++i) {
        FileRow*& row = rows_[tasks[i].id];
        // A spare still carries the data of its former file until display() overwrites it on the
        // next line, so it must not be shown before that.
        if (!row) row = spare_.isEmpty() ? new FileRow(controller_, rowsHolder_) : spare_.takeLast();
        row->display(tasks[i], rowsHolder_->width());
        // Neighbouring offsets give the height: a row between 30 and 91 is 61 high. The width is
        // the one display() and the measuring used, otherwise the text would wrap differently from
        // what was measured.
        row->setGeometry(0, offsets[i], rowsHolder_->width(), offsets[i + 1] - offsets[i]);
        row->setVisible(true);
    }
    // A long queue that shrank keeps only a few spare rows.
    while (spare_.size() > 8) delete spare_.takeLast();
}

// Builds the row's fixed parts once; whatever depends on the task comes from display(). The
// margins here and the indent of the error line are repeated as numbers in secondLineWidth(), so a
// change to one needs the other.
FileRow::FileRow(MainWindowController& controller, QWidget* parent) : QWidget(parent), controller_(controller) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 6, 18, 6);
    column->setSpacing(3);
    auto* main = new QHBoxLayout;
    main->setSpacing(Theme::Metric::roomy);
    indicatorBox_ = new QWidget(this);
    // The box keeps its size while the indicator inside is replaced, so the name beside it does
    // not shift when the status changes.
    indicatorBox_->setFixedSize(18, 18);
    main->addWidget(indicatorBox_);
    name_ = new ElidedLabel({}, Theme::systemFont(13), Theme::textPrimary(), this);
    main->addWidget(name_, 1);
    sizes_ = makeLabel({}, systemMono(11), Theme::textTertiary(), this);
    sizes_->setObjectName(QStringLiteral("fileSizes"));
    main->addWidget(sizes_);
    ratio_ = makeLabel({}, systemMono(11, QFont::Bold), Theme::accentBright(), this);
    ratio_->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 4px; padding: 2px 5px;").arg(Theme::cssColor(Theme::accent(), 26)));
    main->addWidget(ratio_);
    auto* reveal = symbolButton(QStringLiteral("arrow.up.forward.app"), 11, Theme::withOpacity(Theme::accentBright(), 0.8), this);
    reveal->setObjectName(QStringLiteral("revealButton"));
    reveal->setToolTip(Workspace::showInFilesTitle());
    // The path is read at the moment of the click, not when the connection is made: the row may
    // show another file by then. The remove button reads id_ in the same way.
    connect(reveal, &QAbstractButton::clicked, this, [this] { controller_.revealConvertedFile(outputURL_); });
    reveal_ = reveal;
    main->addWidget(reveal_);
    auto* remove = symbolButton(QStringLiteral("xmark"), 9, Theme::textTertiary(), this);
    remove->setObjectName(QStringLiteral("removeButton"));
    connect(remove, &QAbstractButton::clicked, this, [this] { controller_.vm().removeTask(id_); });
    remove_ = remove;
    main->addWidget(remove_);
    column->addLayout(main);
    error_ = makeLabel({}, Theme::systemFont(11), Theme::danger(), this);
    error_->setObjectName(QStringLiteral("errorLine"));
    error_->setWordWrap(true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error_->setFocusPolicy(Qt::NoFocus);
    // This indent is the 28 that secondLineWidth() takes off along with twice the side margin of
    // 18. A row 400 wide leaves 336 for the text.
    error_->setContentsMargins(28, 0, 0, 0);
    error_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The list gives the row its height, measured from the text; the line takes what is left.
    error_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    error_->setCursor(Qt::IBeamCursor);
    column->addWidget(error_, 1);
    error_->hide();
}

namespace {
// The width the line under the name wraps in: the row less its margins and the indent under the indicator.
int secondLineWidth(int rowWidth) { return std::max(40, rowWidth - 36 - 28); }
} // namespace

// The first match wins: a failed task shows its error text or nothing, then comes the note on the
// output's name, then the wait note. rowHeight() and display() both call this, so the height
// reserved and the text shown come from the same choice.
QString FileRow::secondLine(const ConverterViewModel& vm, const ConversionTask& task, int rowWidth) {
    if (task.status == ConversionTask::Status::failed) return task.errorMessage.value_or(QString());
    // A name wraps only at its spaces: one longer than the line would be cut at the row's edge.
    const QFontMetrics fm(Theme::systemFont(11));
    const int width = secondLineWidth(rowWidth);
    if (auto output = task.outputNote([&](const QString& name) { return fm.elidedText(name, Qt::ElideMiddle, width); }))
        return *output;
    return vm.waitNote(task).value_or(QString());
}

int FileRow::errorLineHeight(const QString& text, int rowWidth) {
    // Selectable, the label lays its text out as a document does: each line with the face's line gap. The font's
    // plain measure leaves the gap out, which cut the last line of a face that has one.
    QTextLayout layout(text, Theme::systemFont(11));
    // Wrapping at word boundaries has to match the label's own word wrap, or the number of lines
    // counted here would differ from the number drawn.
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(wrap);
    layout.beginLayout();
    qreal height = 0;
    // Lines are stacked until the layout runs out of text, each starting where the previous one
    // ended. The sum is rounded up, so a height of 30.2 becomes 31 and the last line is not cut.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(secondLineWidth(rowWidth));
        line.setLeadingIncluded(true);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return int(std::ceil(height));
}

// Fills the row for a task and may be called again at any time, for the same file or another.
// Texts are refreshed on each call; the buttons, indicator and tint change only with the status.
void FileRow::display(const ConversionTask& task, int rowWidth) {
    using S = ConversionTask::Status;
    id_ = task.id;
    outputURL_ = task.outputURL;
    name_->setText(task.shownFileName());
    const auto ratio = task.sizeRatioText();
    // The second size and the ratio appear together or not at all. Without a converted size or a
    // ratio text, the original size stands alone.
    const bool both = task.convertedSize && ratio;
    const QString sizes = both ? ByteCountFormatter::fileString(task.originalSize) + QStringLiteral(" → ") +
                                     ByteCountFormatter::fileString(*task.convertedSize)
                               : ByteCountFormatter::fileString(task.originalSize);
    if (sizes_->text() != sizes) sizes_->setText(sizes);
    ratio_->setVisible(both);
    if (both && ratio_->text() != *ratio) ratio_->setText(*ratio);
    // Under the name: why it failed, the name the output took where it is not its source's plain one, or what it waits for.
    const QString line = secondLine(controller_.vm(), task, rowWidth);
    error_->setVisible(!line.isEmpty());
    // Scrolling calls display() for all built rows, so the label is written only if its text
    // differs. The colour below is compared first for the same reason.
    if (error_->text() != line) error_->setText(line);
    const QColor lineColor = task.status == S::failed ? Theme::danger() : Theme::textSecondary();
    if (error_->palette().color(QPalette::WindowText) != lineColor) {
        QPalette palette = error_->palette();
        palette.setColor(QPalette::WindowText, lineColor);
        error_->setPalette(palette);
    }

    // Nothing below depends on the file, only on its status, so a reused row whose former file had
    // the same status can keep its indicator and tint.
    if (lastStatus_ == int(task.status)) return;
    lastStatus_ = int(task.status);
    reveal_->setVisible(task.status == S::completed);
    // An entry that is being converted offers no remove button; it comes back when the status
    // changes.
    remove_->setVisible(task.status != S::converting);
    // The old indicator is gone from here on, so each case has to assign a new one: the lines
    // after the switch use the pointer without a check.
    delete indicatorWidget_;
    switch (task.status) {
    case S::pending:
        indicator_ = QStringLiteral("circle");
        indicatorWidget_ = new SymbolView(indicator_, 14, Theme::textTertiary(), indicatorBox_, 18);
        tint_ = Qt::transparent;
        break;
    case S::converting:
        indicator_ = QStringLiteral("progress");
        indicatorWidget_ = new Spinner(12, indicatorBox_);
        // A spinner of 12 in a box of 18 is centred by 3 on either side. The symbols are placed
        // after the switch instead.
        indicatorWidget_->move(3, 3);
        tint_ = Qt::transparent;
        break;
    case S::completed:
        indicator_ = QStringLiteral("checkmark.circle.fill");
        indicatorWidget_ = new SymbolView(indicator_, 14, Theme::success(), indicatorBox_, 18);
        tint_ = Theme::withOpacity(Theme::success(), 0.03);
        break;
    case S::failed:
        indicator_ = QStringLiteral("xmark.circle.fill");
        indicatorWidget_ = new SymbolView(indicator_, 14, Theme::danger(), indicatorBox_, 18);
        tint_ = Theme::withOpacity(Theme::danger(), 0.03);
        break;
    }
    if (indicator_ != QLatin1String("progress")) indicatorWidget_->move(0, 2);
    // A child created after its parent is already on screen stays hidden until it is shown
    // explicitly.
    indicatorWidget_->show();
    update();
}

QString FileRow::sizesText() const { return sizes_->text(); }
// The check is made relative to the row, so the answer is right even while the row itself or the
// list around it is hidden. errorText() does the same.
QString FileRow::ratioText() const { return ratio_->isVisibleTo(this) ? ratio_->text() : QString(); }
QString FileRow::errorText() const { return error_->isVisibleTo(this) ? error_->text() : QString(); }

void FileRow::paintEvent(QPaintEvent*) {
    // Pending and converting rows have a transparent tint and paint nothing; finished and failed
    // ones get a faint wash behind their labels.
    if (tint_.alpha() == 0) return;
    QPainter p(this);
    p.fillRect(rect(), tint_);
}

} // namespace morv

#include "moc_FileListView.cpp"
