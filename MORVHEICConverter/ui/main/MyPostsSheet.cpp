#include "ui/main/MyPostsSheet.hpp"

#include "account/MacAPIClient.hpp"
#include "app/Controls.hpp"
#include "app/FolderNotOpened.hpp"
#include "app/Theme.hpp"
#include "community/MyPostsViewModel.hpp"
#include "community/PostThumbnail.hpp"
#include "platform/LanguageManager.hpp"
#include "ui/main/RoundedPicture.hpp"

#include <QHBoxLayout>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>

namespace morv {

namespace {

constexpr int kMyPostsWidth = 560;
constexpr int kMyPostsPadding = 20;
constexpr int kThumb = 54;

QPushButton* linkButton(const QString& name, const QColor& color, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Theme::systemFont(12));
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; padding: 2px 4px; }"
                                         " QPushButton:pressed { color: %2; }")
                              .arg(color.name(), Theme::withOpacity(color, 0.6).name(QColor::HexArgb)));
    return button;
}

// Text on at most two lines, the rest cut with an ellipsis.
class TwoLineText : public QWidget {
public:
    TwoLineText(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
        : QWidget(parent), text_(text), color_(color) {
        setFont(font);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    QString text() const { return text_; }
    // The lines as shown at a width: laid out once per width (a layout pass asks for the height many times).
    const QStringList& lines(int width) const {
        if (width != linesWidth_) {
            lines_ = layOut(width);
            linesWidth_ = width;
        }
        return lines_;
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        return int(std::max<qsizetype>(1, lines(std::max(width, 1)).size())) * QFontMetrics(font()).lineSpacing();
    }
    QSize sizeHint() const override { return {200, heightForWidth(200)}; }
    QSize minimumSizeHint() const override { return {40, QFontMetrics(font()).lineSpacing()}; }

protected:
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::FontChange) linesWidth_ = -1;
        QWidget::changeEvent(event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(color_);
        const int step = QFontMetrics(font()).lineSpacing();
        int y = 0;
        for (const QString& line : lines(width())) {
            p.drawText(QRect(0, y, width(), step), Qt::AlignLeft | Qt::AlignVCenter, line);
            y += step;
        }
    }

private:
    QStringList layOut(int width) const {
        QStringList out;
        // Two lines of a row hold no more than about 250 characters however narrow the letters: shaping stops
        // there, and a caption cut by it still ends in an ellipsis.
        const QString shown = text_.left(kLayoutWindow);
        QTextLayout layout(shown, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            if (out.size() == 1) {
                // The second line takes everything left, elided.
                const QString rest = shown.mid(line.textStart()).simplified() + (shown.size() < text_.size() ? QStringLiteral("\u2026") : QString());
                out << QFontMetrics(font()).elidedText(rest, Qt::ElideRight, width);
                break;
            }
            out << shown.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        return out;
    }

    static constexpr qsizetype kLayoutWindow = 250;
    mutable int linesWidth_ = -1;
    mutable QStringList lines_;
private:
    QString text_;
    QColor color_;
};

// A post's picture: a spinner while nothing has loaded, the picture filling the square once it has, the
// photo symbol when loading failed.
class PostThumbnailView : public RoundedPicture {
public:
    PostThumbnailView(QWidget* parent) : RoundedPicture(4, parent), spinner_(new Spinner(16, this)) {
        setObjectName(QStringLiteral("postThumbnail"));
        setFixedSize(kThumb, kThumb);
        spinner_->move((kThumb - spinner_->width()) / 2, (kThumb - spinner_->height()) / 2);
        setProperty("state", QStringLiteral("loading"));
    }
    void showImage(const QImage& image) {
        spinner_->hide();
        setProperty("state", QStringLiteral("loaded"));
        setImage(image);
    }
    void showFailure() {
        failed_ = true;
        spinner_->hide();
        setProperty("state", QStringLiteral("failed"));
        update();
    }

protected:
    void paintPlaceholder(QPainter& p) override {
        if (failed_) Symbols::paint(p, QStringLiteral("photo"), QRectF(rect()).adjusted(15, 15, -15, -15), Theme::textTertiary());
    }

private:
    Spinner* spinner_;
    bool failed_ = false;
};

QWidget* makeRow(MyPostsSheet& sheet, const MyPostsViewModel::Post& post, const ServiceEndpoints* endpoints) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("postRow"));
    row->setProperty("postID", post.id);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 4);
    line->setSpacing(Theme::Metric::roomy);

    auto* thumb = new PostThumbnailView(row);
    line->addWidget(thumb, 0, Qt::AlignVCenter);
    if (post.photoURL) {
        const QString url = *post.photoURL;
        auto update = [&sheet, thumb, url] {
            if (const auto it = sheet.thumbnails().constFind(url); it != sheet.thumbnails().constEnd()) thumb->showImage(*it);
            else if (sheet.thumbnailFailed(url)) thumb->showFailure();
        };
        QObject::connect(&sheet, &MyPostsSheet::thumbnailsChanged, thumb, update);
        sheet.requestThumbnail(url);
        update();
    }

    auto* text = new QVBoxLayout;
    text->setSpacing(Theme::Metric::tiny);
    // The two lines stay together, centred against the thumbnail.
    text->addStretch(1);
    const QString caption = post.caption.isEmpty() ? localized("(无文案)", "(no caption)", "(無文案)", "(キャプションなし)") : post.caption;
    auto* captionText = new TwoLineText(caption, Theme::systemFont(12), Theme::textPrimary(), row);
    captionText->setObjectName(QStringLiteral("postCaption"));
    captionText->setAccessibleName(caption);
    text->addWidget(captionText);
    auto* meta = new QHBoxLayout;
    meta->setSpacing(Theme::Metric::small);
    QStringList metaParts;
    if (post.filmStock && !post.filmStock->isEmpty()) metaParts << *post.filmStock;
    if (post.createdAt) metaParts << MyPostsSheet::dateText(*post.createdAt);
    for (const QString& part : metaParts) meta->addWidget(makeLabel(part, Theme::monoFont(10), Theme::textTertiary(), row));
    meta->addStretch(1);
    auto* metaHolder = new QWidget(row);
    metaHolder->setObjectName(QStringLiteral("postMeta"));
    metaHolder->setAccessibleName(metaParts.join(QLatin1Char(' ')));
    metaHolder->setLayout(meta);
    meta->setContentsMargins(0, 0, 0, 0);
    metaHolder->setMinimumHeight(QFontMetrics(Theme::monoFont(10)).height());
    text->addWidget(metaHolder);
    text->addStretch(1);
    line->addLayout(text, 1);

    if (const std::optional<QUrl> page = endpoints ? MyPostsViewModel::postPageURL(*endpoints, post.id) : std::nullopt) {
        auto* view = linkButton(QStringLiteral("viewButton"), Theme::accent(), row);
        view->setText(localized("查看", "View", "查看", "表示"));
        QObject::connect(view, &QPushButton::clicked, view, [view, url = *page] { openAddressOrTell(url, view); });
        line->addWidget(view, 0, Qt::AlignVCenter);
    }
    auto* remove = linkButton(QStringLiteral("deleteButton"), Theme::danger(), row);
    remove->setText(localized("删除", "Delete", "刪除", "削除"));
    QObject::connect(remove, &QPushButton::clicked, &sheet, [&sheet, id = post.id] { sheet.askToDelete(id); });
    line->addWidget(remove, 0, Qt::AlignVCenter);
    return row;
}

} // namespace

MyPostsSheet::MyPostsSheet(MyPostsViewModel* vm, QWidget* parent) : QDialog(parent), vm_(vm) {
    setObjectName(QStringLiteral("myPostsSheet"));
    setModal(true);
    setFixedWidth(kMyPostsWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kMyPostsPadding, kMyPostsPadding, kMyPostsPadding, kMyPostsPadding);
    column->setSpacing(Theme::Metric::section);
    column->setSizeConstraint(QLayout::SetFixedSize);

    auto* header = new QHBoxLayout;
    title_ = makeLabel(QString(), Theme::displayFont(18, Theme::Weight::bold), Theme::textPrimary(), this);
    header->addWidget(title_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    spinner_ = new Spinner(14, this);
    spinner_->setObjectName(QStringLiteral("loadingSpinner"));
    header->addWidget(spinner_, 0, Qt::AlignVCenter);
    header->addSpacing(8);
    closeButton_ = new MorvGlassChip(QString(), this);
    closeButton_->setObjectName(QStringLiteral("closeButton"));
    header->addWidget(closeButton_, 0, Qt::AlignVCenter);
    column->addLayout(header);

    refreshError_ = makeLabel(QString(), Theme::systemFont(11), Theme::textTertiary(), this);
    refreshError_->setObjectName(QStringLiteral("refreshError"));
    refreshError_->setWordWrap(true);
    column->addWidget(refreshError_);
    actionError_ = makeLabel(QString(), Theme::systemFont(11), Theme::danger(), this);
    actionError_->setObjectName(QStringLiteral("actionError"));
    actionError_->setWordWrap(true);
    column->addWidget(actionError_);

    emptyState_ = makeLabel(QString(), Theme::systemFont(12), Theme::textTertiary(), this);
    emptyState_->setObjectName(QStringLiteral("emptyState"));
    emptyState_->setAlignment(Qt::AlignCenter);
    emptyState_->setContentsMargins(0, 30, 0, 30);
    emptyState_->setFixedWidth(kMyPostsWidth - 2 * kMyPostsPadding);
    column->addWidget(emptyState_);

    list_ = new QScrollArea(this);
    list_->setObjectName(QStringLiteral("postList"));
    list_->setFixedSize(kMyPostsWidth - 2 * kMyPostsPadding, 320);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* rowsHolder = new QWidget;
    rowsHolder->setAttribute(Qt::WA_TranslucentBackground);
    rowsHolder->setStyleSheet(QStringLiteral("background: transparent;"));
    rowsLayout_ = new QVBoxLayout(rowsHolder);
    rowsLayout_->setContentsMargins(0, 0, 6, 0);
    rowsLayout_->setSpacing(0);
    rowsLayout_->addStretch(1);
    list_->setWidget(rowsHolder);
    list_->viewport()->setAutoFillBackground(false);
    column->addWidget(list_);

    footnote_ = makeLabel(QString(), Theme::systemFont(10), Theme::textTertiary(), this);
    footnote_->setObjectName(QStringLiteral("footnote"));
    footnote_->setWordWrap(true);
    footnote_->setFixedWidth(kMyPostsWidth - 2 * kMyPostsPadding);
    column->addWidget(footnote_);

    connect(closeButton_, &QAbstractButton::clicked, this, &QDialog::accept);
    connect(&LanguageManager::shared(), &LanguageManager::localeChanged, this, &MyPostsSheet::retranslate);
    if (vm_) {
        connect(vm_, &MyPostsViewModel::postsChanged, this, &MyPostsSheet::rebuildRows);
        for (auto signal : {&MyPostsViewModel::isLoadingChanged, &MyPostsViewModel::hasLoadedOnceChanged,
                            &MyPostsViewModel::refreshErrorChanged, &MyPostsViewModel::actionErrorChanged, &MyPostsViewModel::postsChanged})
            connect(vm_, signal, this, &MyPostsSheet::refreshState);
    }
    retranslate();
}

MyPostsSheet::~MyPostsSheet() {
    if (loading_) loading_->request_stop();
    thumbnailStop_.request_stop();
}

QString MyPostsSheet::abbreviatedDateFormat(const QLocale& locale) {
    QString format = locale.dateFormat(QLocale::LongFormat);
    // The weekday goes with the separators around it ("dddd, MMMM d, yyyy", "yyyy年M月d日dddd").
    static const QRegularExpression weekday(QStringLiteral(R"(^[\s,]*dddd[\s,]*|[\s,]*dddd[\s,]*$)"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format;
}

QString MyPostsSheet::dateText(const QDateTime& at, const QLocale& locale) {
    const QDateTime local = at.toLocalTime();
    // Qt does not know the day-period letter "B" some locales' short time uses; their AM/PM stands in for it.
    QString time = locale.timeFormat(QLocale::ShortFormat);
    time.replace(QLatin1Char('B'), QStringLiteral("AP"));
    // The short time is hours and minutes, though some locales' (the C locale's "HH:mm:ss") carry seconds.
    static const QRegularExpression seconds(QStringLiteral(R"([:.]?ss?(?:[.,]z+)?秒?)"));
    time.remove(seconds);
    return locale.toString(local.date(), abbreviatedDateFormat(locale)) + QStringLiteral(", ") + locale.toString(local.time(), time);
}

QMessageBox* MyPostsSheet::confirmation() const { return confirmation_; }

QList<QWidget*> MyPostsSheet::rows() const {
    QList<QWidget*> out;
    for (int i = 0; i < rowsLayout_->count(); ++i)
        if (QWidget* w = rowsLayout_->itemAt(i)->widget()) out << w;
    return out;
}

void MyPostsSheet::retranslate() {
    setWindowTitle(localized("我发的", "My posts", "我發的", "自分の投稿"));
    title_->setText(windowTitle());
    closeButton_->setText(localized("关闭", "Close", "關閉", "閉じる"));
    emptyState_->setText(localized("还没有从这台电脑发过帖子", "Nothing posted from this computer yet", "還沒有從這台電腦發過貼文",
                                   "このコンピュータからの投稿はまだありません"));
    footnote_->setText(localized("文案暂时只能在 iPhone 上改 —— 服务端的编辑接口还不支持照片帖的文案。",
                                 "Captions can only be edited on iPhone for now: the server's edit endpoint doesn't cover "
                                 "photo-post captions yet.",
                                 "文案暫時只能在 iPhone 上改 —— 伺服器的編輯介面還不支援照片貼文的文案。",
                                 "キャプションの編集は当面 iPhone のみです。サーバーの編集 API が写真投稿のキャプションに未対応のためです。"));
    rebuildRows();
    refreshState();
}

void MyPostsSheet::refreshState() {
    if (!vm_) return;
    spinner_->setVisible(vm_->isLoading());
    refreshError_->setVisible(vm_->refreshError().has_value());
    refreshError_->setText(vm_->refreshError().value_or(QString()));
    actionError_->setVisible(vm_->actionError().has_value());
    actionError_->setText(vm_->actionError().value_or(QString()));
    emptyState_->setVisible(vm_->posts().empty() && vm_->hasLoadedOnce() && !vm_->refreshError());
}

void MyPostsSheet::rebuildRows() {
    while (rowsLayout_->count() > 1) {
        QLayoutItem* item = rowsLayout_->takeAt(0);
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    if (!vm_) return;
    const MacAPIClient* api = vm_->api();
    int index = 0;
    for (const MyPostsViewModel::Post& post : vm_->posts())
        rowsLayout_->insertWidget(index++, makeRow(*this, post, api ? &api->endpoints() : nullptr));
}

void MyPostsSheet::requestThumbnail(const QString& photoURL) {
    if (thumbnails_.contains(photoURL) || failedThumbnails_.contains(photoURL) || pendingThumbnails_.contains(photoURL)) return;
    MacAPIClient* api = vm_ ? vm_->api() : nullptr;
    if (!MyPostsViewModel::thumbnailURL(photoURL) || !api) {
        failedThumbnails_.insert(photoURL);
        return;
    }
    pendingThumbnails_.insert(photoURL);
    const QSize fill = QSize(kThumb, kThumb) * devicePixelRatioF();
    [](QPointer<MyPostsSheet> self, QNetworkAccessManager* network, QString url, QSize fill,
       std::stop_token stop) -> QCoro::Task<void> {
        auto loading = loadPostThumbnail(network, url, fill, stop);
        const std::optional<QImage> image = co_await loading;
        if (!self) co_return;
        self->pendingThumbnails_.remove(url);
        if (image) self->thumbnails_.insert(url, *image);
        else self->failedThumbnails_.insert(url);
        emit self->thumbnailsChanged();
    }(this, api->networkManager(), photoURL, fill, thumbnailStop_.get_token());
}

void MyPostsSheet::askToDelete(const QString& id) {
    confirmDelete_ = id;
    if (confirmation_) confirmation_->close();
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("deleteConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(localized("删除这条帖子?", "Delete this post?", "刪除這條貼文?", "この投稿を削除しますか?"));
    box->setText(box->windowTitle());
    box->setInformativeText(localized("删除后在所有设备上都看不到了。", "It will disappear on every device.",
                                      "刪除後在所有裝置上都看不到了。", "すべてのデバイスから削除されます。"));
    QPushButton* remove = box->addButton(localized("删除", "Delete", "刪除", "削除"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("confirmDeleteButton"));
    QPushButton* cancel = box->addButton(localized("取消", "Cancel", "取消", "キャンセル"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelDeleteButton"));
    box->setDefaultButton(cancel);
    box->setStyleSheet(QStringLiteral("QLabel#qt_msgbox_label, QLabel#qt_msgbox_informativelabel { min-width: 240px; }"));
    // The box has closed by the time its buttons report; any way of closing it ends the confirmation.
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        if (box->clickedButton() == remove && confirmDelete_ && vm_) vm_->deletePost(*confirmDelete_);
        confirmDelete_.reset();
    });
    confirmation_ = box;
    box->open();
}

void MyPostsSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::charcoalGradient(QRectF(rect())));
}

void MyPostsSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (loading_) loading_->request_stop();
    loading_.emplace();
    if (vm_) vm_->loadCachedThenRefresh(loading_->get_token());
}

void MyPostsSheet::hideEvent(QHideEvent* event) {
    if (loading_) loading_->request_stop();
    loading_.reset();
    if (confirmation_) confirmation_->close();
    QDialog::hideEvent(event);
}

} // namespace morv

#include "moc_MyPostsSheet.cpp"
