#include "ui/main/FileListView.hpp"

#include "platform/LanguageManager.hpp"
#include "app/Theme.hpp"
#include "converter/ConverterViewModel.hpp"
#include "platform/ByteCountFormatter.hpp"
#include "ui/main/MainControls.hpp"
#include "ui/main/MainWindowController.hpp"

#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace morv {
namespace {

CapsuleButton* symbolButton(const QString& symbol, int size, const QColor& color, QWidget* parent) {
    CapsuleButton::Look look{.font = Theme::systemFont(size, Theme::Weight::semibold),
                             .foreground = color,
                             .symbol = symbol,
                             .symbolSize = size,
                             .padX = 3,
                             .padY = 2};
    return new CapsuleButton({}, look, parent);
}

} // namespace

FileListView::FileListView(MainWindowController& controller, QWidget* parent) : QWidget(parent), controller_(controller) {
    setObjectName(QStringLiteral("fileList"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    empty_ = new QWidget(this);
    empty_->setMinimumHeight(90);
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setSpacing(8);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(new SymbolView(QStringLiteral("tray"), 24, Theme::textTertiary(), empty_), 0, Qt::AlignHCenter);
    auto* line = makeLabel(localized("等待添加文件", "Waiting for files"), Theme::systemFont(13), Theme::textTertiary(), empty_);
    line->setAlignment(Qt::AlignHCenter);
    emptyColumn->addWidget(line);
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
    counter_ = makeLabel({}, systemMono(13, QFont::Bold), Theme::accentBright(), list_);
    counter_->setObjectName(QStringLiteral("fileCounter"));
    header->addWidget(counter_);
    listColumn->addLayout(header);
    scroll_ = new QScrollArea(list_);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setWidgetResizable(true);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setMinimumHeight(40);
    scroll_->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
        "QScrollBar::handle:vertical { background: rgba(149,142,132,90); border-radius: 2px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    rowsHolder_ = new QWidget;
    rowsHolder_->setAutoFillBackground(false);
    rowsLayout_ = new QVBoxLayout(rowsHolder_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(0);
    rowsLayout_->addStretch(1);
    scroll_->setWidget(rowsHolder_);
    listColumn->addWidget(scroll_, 1);
    stack->addWidget(list_, 1);

    connect(&controller_.vm(), &ConverterViewModel::tasksChanged, this, &FileListView::refresh);
    refresh();
}

void FileListView::refresh() {
    const QList<ConversionTask>& tasks = controller_.vm().tasks();
    empty_->setVisible(tasks.isEmpty());
    list_->setVisible(!tasks.isEmpty());
    counter_->setText(QString::asprintf("%lld/%lld", qlonglong(controller_.vm().completedCount()), qlonglong(tasks.size())));

    QList<QUuid> order;
    order.reserve(tasks.size());
    for (const ConversionTask& t : tasks) order << t.id;
    if (order != order_) {
        // The queue gained or lost files: drop the rows that went, add the new ones, keep the queue's order.
        QSet<QUuid> keep(order.begin(), order.end());
        for (auto it = rows_.begin(); it != rows_.end();) {
            if (!keep.contains(it.key())) {
                rowsLayout_->removeWidget(it.value());
                it.value()->deleteLater();
                it = rows_.erase(it);
            } else {
                ++it;
            }
        }
        for (int i = 0; i < order.size(); ++i) {
            FileRow*& row = rows_[order[i]];
            if (!row) row = new FileRow(controller_, rowsHolder_);
            if (rowsLayout_->indexOf(row) != i) {
                rowsLayout_->removeWidget(row);
                rowsLayout_->insertWidget(i, row);
            }
        }
        order_ = order;
    }
    for (const ConversionTask& t : tasks) rows_.value(t.id)->show(t);
}

FileRow::FileRow(MainWindowController& controller, QWidget* parent) : QWidget(parent), controller_(controller) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 6, 18, 6);
    column->setSpacing(3);
    auto* main = new QHBoxLayout;
    main->setSpacing(10);
    indicatorBox_ = new QWidget(this);
    indicatorBox_->setFixedSize(18, 18);
    main->addWidget(indicatorBox_);
    name_ = new ElidedLabel({}, Theme::systemFont(13), Theme::textPrimary(), this);
    main->addWidget(name_, 1);
    sizes_ = makeLabel({}, systemMono(11), Theme::textTertiary(), this);
    main->addWidget(sizes_);
    ratio_ = makeLabel({}, systemMono(11, QFont::Bold), Theme::accentBright(), this);
    ratio_->setStyleSheet(QStringLiteral("background: rgba(197,169,125,26); border-radius: 4px; padding: 2px 5px;"));
    main->addWidget(ratio_);
    auto* reveal = symbolButton(QStringLiteral("arrow.up.forward.app"), 11, Theme::withOpacity(Theme::accentBright(), 0.8), this);
    reveal->setObjectName(QStringLiteral("revealButton"));
    reveal->setToolTip(localized("在访达中显示", "Show in Finder"));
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
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    error_->setContentsMargins(28, 0, 0, 0);
    error_->setCursor(Qt::IBeamCursor);
    column->addWidget(error_);
}

void FileRow::show(const ConversionTask& task) {
    using S = ConversionTask::Status;
    id_ = task.id;
    outputURL_ = task.outputURL;
    name_->setText(QFileInfo(task.sourceURL).fileName());
    const auto ratio = task.sizeRatioText();
    const bool both = task.convertedSize && ratio;
    const QString sizes = both ? ByteCountFormatter::fileString(task.originalSize) + QStringLiteral(" → ") +
                                     ByteCountFormatter::fileString(*task.convertedSize)
                               : ByteCountFormatter::fileString(task.originalSize);
    if (sizes_->text() != sizes) sizes_->setText(sizes);
    ratio_->setVisible(both);
    if (both && ratio_->text() != *ratio) ratio_->setText(*ratio);
    const QString error = task.status == S::failed ? task.errorMessage.value_or(QString()) : QString();
    error_->setVisible(!error.isEmpty());
    if (error_->text() != error) {
        error_->setText(error);
        fitError();
    }

    if (lastStatus_ == int(task.status)) return;
    lastStatus_ = int(task.status);
    reveal_->setVisible(task.status == S::completed);
    remove_->setVisible(task.status != S::converting);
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
    indicatorWidget_->show();
    update();
}

QString FileRow::sizesText() const { return sizes_->text(); }
QString FileRow::ratioText() const { return ratio_->isVisibleTo(this) ? ratio_->text() : QString(); }
QString FileRow::errorText() const { return error_->isVisibleTo(this) ? error_->text() : QString(); }

void FileRow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    fitError();
}

// The error line wraps onto as many lines as it needs; the row grows with it.
void FileRow::fitError() {
    if (error_->text().isEmpty()) return;
    const int h = error_->heightForWidth(width() - 36);
    if (h > 0 && h != error_->minimumHeight()) error_->setFixedHeight(h);
}

void FileRow::paintEvent(QPaintEvent*) {
    if (tint_.alpha() == 0) return;
    QPainter p(this);
    p.fillRect(rect(), tint_);
}

} // namespace morv
