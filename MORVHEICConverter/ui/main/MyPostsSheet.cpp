/*
 * Shows the user's posts in a modal dialog with thumbnails, captions, film stock, dates and View
 * and Delete links. PostRowModel reads the rows straight from the view model's post list, and
 * PostRowDelegate works out each row's geometry, which both painting and mouse hit tests use.
 * Painting a row is what asks the sheet for its thumbnail; the sheet queues the address, fetches a
 * few at a time and has the affected rows repainted. PostListView turns presses and keys into act,
 * which opens the post's page or asks for confirmation before deleting. Showing the sheet starts a
 * load, and hiding it cancels that load, stops the spinner timer and drops every picture and
 * laid-out caption.
 */
#include "ui/main/MyPostsSheet.hpp"

#include "account/MacAPIClient.hpp"
#include "app/Controls.hpp"
#include "app/FolderNotOpened.hpp"
#include "app/Theme.hpp"
#include "community/MyPostsViewModel.hpp"
#include "community/PostThumbnail.hpp"
#include "platform/IdleHeapRelease.hpp"
#include "platform/LanguageManager.hpp"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace morv {

namespace {

// Sizes are in device-independent pixels; the list gets 560 - 2 * 20 = 520 of the sheet's width.
constexpr int kMyPostsWidth = 560;
constexpr int kMyPostsPadding = 20;
constexpr int kThumb = 54;
constexpr int kRowPadding = 4;
// Room at the right of the rows beside the scroll bar.
constexpr int kScrollRoom = 6;
// A link's padding around its text.
constexpr int kLinkPadX = 4, kLinkPadY = 2;
// Thumbnails fetched at once: a list of large pictures holds no more than these in memory before they are scaled.
constexpr int kThumbnailFetches = 4;
// Two lines of a row hold no more than about 250 characters however narrow the letters: shaping stops there, and
// a caption cut by it still ends in an ellipsis.
constexpr qsizetype kLayoutWindow = 250;

QString captionShown(const MyPostsViewModel::Post& post) {
    return post.caption.isEmpty() ? localized("(无文案)", "(no caption)", "(無文案)", "(キャプションなし)") : post.caption;
}

// A missing or empty film stock and a missing date are left out, so the list can be empty and
// joining it leaves no stray space.
QStringList metaParts(const MyPostsViewModel::Post& post) {
    QStringList parts;
    if (post.filmStock && !post.filmStock->isEmpty()) parts << *post.filmStock;
    if (post.createdAt) parts << MyPostsSheet::dateText(*post.createdAt);
    return parts;
}

QString viewText() { return localized("查看", "View", "查看", "表示"); }
QString deleteText() { return localized("删除", "Delete", "刪除", "削除"); }

// The caption on at most two lines at `width`, the rest cut with an ellipsis.
QStringList layOutCaption(const QString& text, const QFont& font, int width) {
    QStringList out;
    // Only this prefix is shaped. For a 300-character caption, shown holds 250, and the length
    // difference is what later adds the ellipsis to the second line.
    const QString shown = text.left(kLayoutWindow);
    QTextLayout layout(shown, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    // A line's width must be set before the next line is created, since that width decides where
    // the next one starts.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // With one line stored, this line is the second: it serves only to give the start of the
        // remaining text, which simplified() folds to single spaces before eliding.
        if (out.size() == 1) {
            // The second line takes everything left, elided.
            const QString rest = shown.mid(line.textStart()).simplified() + (shown.size() < text.size() ? QStringLiteral("\u2026") : QString());
            out << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        out << shown.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    // Callers get at least one line, so the height worked out from the line count is never that of
    // an empty block.
    if (out.isEmpty()) out << QString();
    return out;
}

} // namespace

// The rows: a view of the post-list model's list, with what the sheet knows of each row's thumbnail.
class PostRowModel : public QAbstractListModel {
public:
    PostRowModel(MyPostsSheet& sheet, MyPostsViewModel* vm) : QAbstractListModel(&sheet), sheet_(sheet), vm_(vm) {}

    // The pointer leads into the view model's own vector: use it at once and don't keep it past a
    // change of the list. A row out of range, or a view model that is gone, gives null.
    const MyPostsViewModel::Post* post(int row) const {
        if (!vm_ || row < 0 || std::size_t(row) >= vm_->posts().size()) return nullptr;
        return &vm_->posts()[std::size_t(row)];
    }
    // The post's page, where the service's address makes one.
    std::optional<QUrl> page(int row) const {
        const MyPostsViewModel::Post* p = post(row);
        const MacAPIClient* api = vm_ ? vm_->api() : nullptr;
        return p && api ? MyPostsViewModel::postPageURL(api->endpoints(), p->id) : std::nullopt;
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        // A flat list has no children, so a valid parent has zero rows, as Qt's model contract
        // asks.
        return parent.isValid() || !vm_ ? 0 : int(vm_->posts().size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        const MyPostsViewModel::Post* p = post(index.row());
        if (!p) return {};
        switch (role) {
        case Qt::DisplayRole: return captionShown(*p);
        // A screen reader hears the caption and the film stock and date as one string, since the
        // links and text are painted and not separate widgets.
        case Qt::AccessibleTextRole: return (QStringList{captionShown(*p)} + metaParts(*p)).join(QLatin1Char(' '));
        case MyPostsSheet::PostIDRole: return p->id;
        case MyPostsSheet::MetaRole: return metaParts(*p).join(QLatin1Char(' '));
        case MyPostsSheet::ThumbnailStateRole: return sheet_.thumbnailState(p->photoURL);
        default: return {};
        }
    }
    // The list was replaced: the view asks again for the rows it shows, and only those.
    void reload() {
        // The reset also clears the view's current row, so the list's own keys do nothing until a
        // row is current again.
        beginResetModel();
        endResetModel();
    }
    void allChanged(const QList<int>& roles = {}) {
        // An empty list has no last row to name, hence the check. An empty role list tells the
        // view that all roles may have changed.
        if (rowCount() > 0) emit dataChanged(index(0), index(rowCount() - 1), roles);
    }
    void thumbnailChanged(const QString& url) {
        // Posts may share one picture address, so the search goes on after a match; a post without
        // a picture matches no address.
        for (int row = 0; row < rowCount(); ++row)
            if (post(row)->photoURL == url) emit dataChanged(index(row), index(row), {MyPostsSheet::ThumbnailStateRole});
    }

private:
    MyPostsSheet& sheet_;
    // Guarded because the view model may be destroyed before the sheet; the rows then count as
    // zero.
    QPointer<MyPostsViewModel> vm_;
};

// Paints a row: the thumbnail, the caption on two lines over the film stock and date, and the View and Delete links.
// A caption is laid out when its row is first painted, once per width, and kept while its text stays.
class PostRowDelegate : public QStyledItemDelegate {
public:
    // One row's areas in viewport coordinates. view stays a null rectangle when the post has no
    // page, which makes it neither painted nor clickable.
    struct Parts {
        QRect thumb, text, view, remove;
    };

    PostRowDelegate(MyPostsSheet& sheet, PostRowModel& model) : QStyledItemDelegate(&sheet), sheet_(sheet), model_(model) {
        takeFonts();
    }
    void takeFonts() {
        caption_ = Theme::systemFont(12);
        meta_ = Theme::monoFont(10);
        link_ = Theme::systemFont(12);
        // Stored lines were broken with the old caption font, so they go whenever the fonts are
        // taken anew.
        lines_.clear();
    }
    // Room for two caption lines is reserved even when a caption has one, so the height doesn't
    // depend on the post and the list's uniform item sizes hold. The tallest of thumbnail, text
    // and links decides.
    int rowHeight() const {
        const int text = 2 * QFontMetrics(caption_).lineSpacing() + Theme::Metric::tiny + QFontMetrics(meta_).height();
        return 2 * kRowPadding + std::max({kThumb, text, QFontMetrics(link_).height() + 2 * kLinkPadY});
    }
    // Places the thumbnail at the left, then the links from the right edge inwards, and gives the
    // text what is left between. A row 520 wide at x 0 has its inner area end at 514, leaving 6
    // beside the scroll bar. Painting and actionRect both rely on this, so a link is clickable
    // just where it is drawn.
    Parts parts(const QRect& row, bool hasPage) const {
        const QRect inner = row.adjusted(0, kRowPadding, -kScrollRoom, -kRowPadding);
        const int middle = inner.center().y();
        Parts out;
        out.thumb = QRect(inner.left(), middle - kThumb / 2, kThumb, kThumb);
        const QFontMetrics link(link_);
        const int linkHeight = link.height() + 2 * kLinkPadY;
        auto linkAt = [&](int right, const QString& text) {
            const int width = link.horizontalAdvance(text) + 2 * kLinkPadX;
            return QRect(right - width, middle - linkHeight / 2, width, linkHeight);
        };
        // QRect::right() is the last pixel inside the rectangle, so one is added to get the edge
        // that linkAt counts back from.
        out.remove = linkAt(inner.right() + 1, deleteText());
        int right = out.remove.left() - Theme::Metric::roomy;
        if (hasPage) {
            out.view = linkAt(right, viewText());
            right = out.view.left() - Theme::Metric::roomy;
        }
        const int left = out.thumb.right() + 1 + Theme::Metric::roomy;
        // Long link words could use up the space; the width stays at least 1 so that text layout
        // never gets zero or less.
        out.text = QRect(left, inner.top(), std::max(1, right - left), inner.height());
        return out;
    }
    // Lays a caption out only if its text or width differs from what is stored under the post's
    // id. The reference points into the hash, so finish with it before calling this for another
    // post or clearing the store.
    const QStringList& lines(const MyPostsViewModel::Post& post, int width) const {
        Lines& kept = lines_[post.id];
        const QString text = captionShown(post);
        // A new entry has width -1, which no real width equals, so its first use always lays it
        // out.
        if (kept.width != width || kept.text != text) {
            kept.lines = layOutCaption(text, caption_, width);
            kept.text = text;
            kept.width = width;
            ++laidOut_;
        }
        return kept.lines;
    }
    int laidOut() const { return laidOut_; }
    // What the list no longer holds goes; the rest stays laid out.
    void keepOnly(const std::vector<MyPostsViewModel::Post>& posts) {
        QSet<QString> ids;
        for (const auto& post : posts) ids.insert(post.id);
        // erase() returns the next entry, so the loop must not step forward again after removing
        // one.
        for (auto it = lines_.begin(); it != lines_.end();) it = ids.contains(it.key()) ? std::next(it) : lines_.erase(it);
    }
    // Unlike takeFonts, this also sets the layout counter back to zero, for a sheet that starts
    // afresh when next shown.
    void forgetAll() {
        lines_.clear();
        laidOut_ = 0;
    }
    // The link being pressed, drawn dimmer.
    std::optional<std::pair<int, MyPostsSheet::RowAction>> pressed;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), rowHeight()};
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    struct Lines {
        QString text;
        int width = -1;
        QStringList lines;
    };
    void paintThumbnail(QPainter& p, const QRect& box, const MyPostsViewModel::Post& post) const;
    void paintLink(QPainter& p, const QRect& box, const QString& text, QColor color, bool down) const {
        if (down) color = Theme::withOpacity(color, 0.6);
        p.setFont(link_);
        p.setPen(color);
        p.drawText(box, Qt::AlignCenter, text);
    }

    MyPostsSheet& sheet_;
    PostRowModel& model_;
    QFont caption_, meta_, link_;
    // Keyed by post id, so lines survive a reload that moves a post to another row. Mutable
    // because painting is const yet fills it.
    mutable QHash<QString, Lines> lines_;
    mutable int laidOut_ = 0;
};

void PostRowDelegate::paintThumbnail(QPainter& p, const QRect& box, const MyPostsViewModel::Post& post) const {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPainterPath shape = roundedCornerShape(QRectF(box), 4);
    p.fillPath(shape, Theme::surface());
    // Ask before reading the state: a request that can't be fetched is marked failed at once, and
    // this same paint then shows the photo symbol. Since only painted rows ask, rows never
    // scrolled to cost no download.
    if (post.photoURL) sheet_.requestThumbnail(*post.photoURL);
    const QString state = sheet_.thumbnailState(post.photoURL);
    if (state == QLatin1String("loaded")) {
        // The lookup needs no check, because "loaded" is returned only when the address is in the
        // thumbnail store.
        const QImage& image = *sheet_.thumbnails().constFind(*post.photoURL);
        p.setClipPath(shape);
        // Scales the picture to cover the box without distortion. A 108 by 72 picture in the 54 by
        // 54 box becomes 81 by 54, and the clip path hides the overhang at the sides.
        const QSizeF filled = QSizeF(image.size()).scaled(QSizeF(box.size()), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF(QPointF(box.center().x() + 0.5 - filled.width() / 2, box.center().y() + 0.5 - filled.height() / 2), filled), image);
    } else if (state == QLatin1String("failed")) {
        Symbols::paint(p, QStringLiteral("photo"), QRectF(box).adjusted(15, 15, -15, -15), Theme::textTertiary());
    } else {
        paintSpinner(p, QRectF(box).center(), 16, sheet_.spinnerAngle());
    }
    p.restore();
}

void PostRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const MyPostsViewModel::Post* post = model_.post(index.row());
    if (!post) return;
    p->save();
    // Selection is turned off in this list, so this faint tint is what shows which row the keys
    // act on, and it appears only while the list has the focus.
    if ((option.state & QStyle::State_HasFocus) && option.widget && option.widget->hasFocus())
        p->fillRect(option.rect.adjusted(0, 0, -kScrollRoom, 0), Theme::withOpacity(Theme::textPrimary(), 0.06));
    const QRect r = option.rect;
    // The page test must match the one in actionRect; otherwise the painted links and their
    // clickable areas would part.
    const Parts at = parts(r, model_.page(index.row()).has_value());
    paintThumbnail(*p, at.thumb, *post);

    const QFontMetrics captionMetrics(caption_), metaMetrics(meta_);
    const QStringList& shown = lines(*post, at.text.width());
    const int step = captionMetrics.lineSpacing();
    const int block = int(shown.size()) * step + Theme::Metric::tiny + metaMetrics.height();
    // Centres the caption and the line under it as one block. With 54 of height and a block of 40,
    // the text starts 7 down, so a one-line caption sits lower than a two-line one.
    int y = at.text.top() + (at.text.height() - block) / 2;
    p->setFont(caption_);
    p->setPen(Theme::textPrimary());
    for (const QString& line : shown) {
        p->drawText(QRect(at.text.left(), y, at.text.width(), step), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += step;
    }
    y += Theme::Metric::tiny;
    p->setFont(meta_);
    p->setPen(Theme::textTertiary());
    int x = at.text.left();
    for (const QString& part : metaParts(*post)) {
        // Each part may use only what the ones before it left. A long film stock is elided and can
        // leave no room, in which case the date isn't drawn.
        const int room = at.text.right() + 1 - x;
        if (room <= 0) break;
        const QString fitted = metaMetrics.elidedText(part, Qt::ElideRight, room);
        p->drawText(QRect(x, y, room, metaMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, fitted);
        x += metaMetrics.horizontalAdvance(fitted) + Theme::Metric::small;
    }

    // Row and action must both match, so pressing Delete in one row dims neither its View link nor
    // another row's Delete.
    auto down = [&](MyPostsSheet::RowAction action) { return pressed && pressed->first == index.row() && pressed->second == action; };
    if (at.view.isValid()) paintLink(*p, at.view, viewText(), Theme::accent(), down(MyPostsSheet::RowAction::view));
    paintLink(*p, at.remove, deleteText(), Theme::danger(), down(MyPostsSheet::RowAction::remove));
    p->restore();
}

namespace {

// The list: a press on a row's link acts on its release over the same link, as a button does; Return opens the
// current row's page and Delete asks to delete it.
class PostListView : public QListView {
public:
    PostListView(MyPostsSheet& sheet, PostRowDelegate& delegate, QWidget* parent)
        : QListView(parent), sheet_(sheet), delegate_(delegate) {
        // Without tracking, moves arrive only while a button is held, and the pointing hand would
        // not appear on hover.
        setMouseTracking(true);
    }

protected:
    std::optional<std::pair<int, MyPostsSheet::RowAction>> linkAt(QPoint at) const {
        const QModelIndex index = indexAt(at);
        if (!index.isValid()) return std::nullopt;
        // A row without a page has a null View rectangle, which contains no point, so only its
        // Delete link can be hit.
        for (auto action : {MyPostsSheet::RowAction::view, MyPostsSheet::RowAction::remove})
            if (sheet_.actionRect(index.row(), action).contains(at)) return std::pair{index.row(), action};
        return std::nullopt;
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            if (const auto link = linkAt(event->position().toPoint())) {
                // The press is kept from the base class, so clicking a link doesn't make its row
                // current. The viewport is repainted to dim the link.
                delegate_.pressed = link;
                viewport()->update();
                event->accept();
                return;
            }
        }
        QListView::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        viewport()->setCursor(linkAt(event->position().toPoint()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // The base class never saw this press, so it isn't given the drag that follows either.
        if (delegate_.pressed) return;
        QListView::mouseMoveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The press is cleared before anything else, so the link is drawn normally again even if
        // act opens a dialog. Pressing Delete in row 2 and releasing over Delete in row 3 does
        // nothing, because the row differs; releasing another button also ends the press without
        // acting.
        if (const auto pressed = std::exchange(delegate_.pressed, std::nullopt)) {
            viewport()->update();
            if (event->button() == Qt::LeftButton && linkAt(event->position().toPoint()) == pressed)
                sheet_.act(pressed->first, pressed->second);
            event->accept();
            return;
        }
        QListView::mouseReleaseEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        const int row = currentIndex().row();
        // With no current row the keys go on to the base class. With one, Return and Delete are
        // used up here and don't reach the dialog, even when the post has no page to open.
        if (row >= 0) {
            switch (event->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter: sheet_.act(row, MyPostsSheet::RowAction::view); return;
            case Qt::Key_Delete:
            case Qt::Key_Backspace: sheet_.act(row, MyPostsSheet::RowAction::remove); return;
            default: break;
            }
        }
        QListView::keyPressEvent(event);
    }

private:
    MyPostsSheet& sheet_;
    PostRowDelegate& delegate_;
};

} // namespace

MyPostsSheet::MyPostsSheet(MyPostsViewModel* vm, QWidget* parent) : QDialog(parent), vm_(vm) {
    setObjectName(QStringLiteral("myPostsSheet"));
    setModal(true);
    setFixedWidth(kMyPostsWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kMyPostsPadding, kMyPostsPadding, kMyPostsPadding, kMyPostsPadding);
    column->setSpacing(Theme::Metric::section);
    // The dialog follows its layout's size, so it grows and shrinks as the error lines and the
    // empty note come and go.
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

    // The order matters: the delegate needs the model, and the list needs the delegate to record
    // presses. The sheet is parent to all three, as a view doesn't take ownership of its delegate
    // or model.
    model_ = new PostRowModel(*this, vm_);
    delegate_ = new PostRowDelegate(*this, *model_);
    list_ = new PostListView(*this, *delegate_, this);
    list_->setObjectName(QStringLiteral("postList"));
    list_->setFixedSize(kMyPostsWidth - 2 * kMyPostsPadding, 320);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Every row is as tall as the first: the view places rows without asking each for its size.
    list_->setUniformItemSizes(true);
    // The list is transparent so that the gradient painted by the sheet shows behind the rows.
    list_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    list_->viewport()->setAutoFillBackground(false);
    list_->setItemDelegate(delegate_);
    list_->setModel(model_);
    column->addWidget(list_);

    footnote_ = makeLabel(QString(), Theme::systemFont(10), Theme::textTertiary(), this);
    footnote_->setObjectName(QStringLiteral("footnote"));
    footnote_->setWordWrap(true);
    footnote_->setFixedWidth(kMyPostsWidth - 2 * kMyPostsPadding);
    column->addWidget(footnote_);

    connect(closeButton_, &QAbstractButton::clicked, this, &QDialog::accept);
    connect(&LanguageManager::shared(), &LanguageManager::localeChanged, this, &MyPostsSheet::retranslate);
    if (vm_) {
        // Lines of posts that are gone are dropped before the reset, so the repaint that follows
        // finds the remaining ones still laid out.
        connect(vm_, &MyPostsViewModel::postsChanged, this, [this] {
            delegate_->keepOnly(vm_->posts());
            model_->reload();
        });
        // postsChanged has two connections. Qt calls them in the order they were made, so the rows
        // are renewed before the empty note is decided.
        for (auto signal : {&MyPostsViewModel::isLoadingChanged, &MyPostsViewModel::hasLoadedOnceChanged,
                            &MyPostsViewModel::refreshErrorChanged, &MyPostsViewModel::actionErrorChanged, &MyPostsViewModel::postsChanged})
            connect(vm_, signal, this, &MyPostsSheet::refreshState);
    }
    spinnerTimer_.setInterval(80);
    connect(&spinnerTimer_, &QTimer::timeout, this, &MyPostsSheet::turnSpinners);
    // Comes last because it fills in every label made empty above and uses the delegate, the model
    // and the list; it also sets the first visibility through refreshState.
    retranslate();
}

// Both stop sources are asked to stop, so a load or fetch under way learns that its result is no
// longer wanted.
MyPostsSheet::~MyPostsSheet() {
    if (loading_) loading_->request_stop();
    thumbnailStop_.request_stop();
}

// Turns the locale's long date format into one without weekday and with a short month: "dddd, MMMM
// d, yyyy" loses "dddd, " and becomes "MMM d, yyyy". The weekday is removed only at either end of
// the format.
QString MyPostsSheet::abbreviatedDateFormat(const QLocale& locale) {
    QString format = locale.dateFormat(QLocale::LongFormat);
    // The weekday goes with the separators around it ("dddd, MMMM d, yyyy", "yyyy年M月d日dddd").
    static const QRegularExpression weekday(QStringLiteral(R"(^[\s,]*dddd[\s,]*|[\s,]*dddd[\s,]*$)"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format;
}

QString MyPostsSheet::dateText(const QDateTime& at, const QLocale& locale) {
    // Converted first, because the date itself can differ between the stored zone and the local
    // one.
    const QDateTime local = at.toLocalTime();
    // Qt does not know the day-period letter "B" some locales' short time uses; their AM/PM stands in for it.
    QString time = locale.timeFormat(QLocale::ShortFormat);
    time.replace(QLatin1Char('B'), QStringLiteral("AP"));
    // The short time is hours and minutes, though some locales' (the C locale's "HH:mm:ss") carry seconds.
    static const QRegularExpression seconds(QStringLiteral(R"([:.]?ss?(?:[.,]z+)?秒?)"));
    // The separator before the seconds goes with them: "HH:mm:ss" becomes "HH:mm", and "h:mm:ss
    // AP" becomes "h:mm AP".
    time.remove(seconds);
    return locale.toString(local.date(), abbreviatedDateFormat(locale)) + QStringLiteral(", ") + locale.toString(local.time(), time);
}

QMessageBox* MyPostsSheet::confirmation() const { return confirmation_; }

QAbstractItemModel* MyPostsSheet::rowModel() const { return model_; }

// The link's area in viewport coordinates, the same ones mouse events carry. A row that doesn't
// exist or is scrolled out of sight gives a null rectangle, as does View for a post without a
// page.
QRect MyPostsSheet::actionRect(int row, RowAction action) const {
    const QModelIndex index = model_->index(row);
    if (!index.isValid()) return {};
    const QRect shown = list_->visualRect(index);
    if (!shown.intersects(list_->viewport()->rect())) return {};
    const PostRowDelegate::Parts parts = delegate_->parts(shown, model_->page(row).has_value());
    return action == RowAction::view ? parts.view : parts.remove;
}

QStringList MyPostsSheet::captionLines(int row) const {
    const MyPostsViewModel::Post* post = model_->post(row);
    if (!post) return {};
    // A made-up row rectangle of the viewport's width stands in for the real one, so rows out of
    // sight can be asked too. The result goes through the same store as painting and can raise the
    // layout count.
    const QRect shown(0, 0, list_->viewport()->width(), delegate_->rowHeight());
    return delegate_->lines(*post, delegate_->parts(shown, model_->page(row).has_value()).text.width());
}

int MyPostsSheet::captionsLaidOut() const { return delegate_->laidOut(); }

// The row is looked up again when the action happens, so a row that is gone does nothing; neither
// does View when no page address can be formed.
void MyPostsSheet::act(int row, RowAction action) {
    const MyPostsViewModel::Post* post = model_->post(row);
    if (!post) return;
    if (action == RowAction::remove) {
        askToDelete(post->id);
    } else if (const std::optional<QUrl> page = model_->page(row)) {
        openAddressOrTell(*page, list_);
    }
}

void MyPostsSheet::retranslate() {
    setWindowTitle(localized("我发的", "My posts", "我發的", "自分の投稿"));
    // Reads back the window title, so it must follow setWindowTitle.
    title_->setText(windowTitle());
    closeButton_->setText(localized("关闭", "Close", "關閉", "閉じる"));
    emptyState_->setText(localized("还没有从这台电脑发过帖子", "Nothing posted from this computer yet", "還沒有從這台電腦發過貼文",
                                   "このコンピュータからの投稿はまだありません"));
    footnote_->setText(localized("文案暂时只能在 iPhone 上改 —— 服务端的编辑接口还不支持照片帖的文案。",
                                 "Captions can only be edited on iPhone for now: the server's edit endpoint doesn't cover "
                                 "photo-post captions yet.",
                                 "文案暫時只能在 iPhone 上改 —— 伺服器的編輯介面還不支援照片貼文的文案。",
                                 "キャプションの編集は当面 iPhone のみです。サーバーの編集 API が写真投稿のキャプションに未対応のためです。"));
    // The links' words change the rows' widths: the captions are laid out again as they are painted.
    delegate_->takeFonts();
    model_->allChanged({Qt::DisplayRole, Qt::AccessibleTextRole, MetaRole});
    // The link words and fonts belong to the delegate and not to the model's data, so the whole
    // viewport is repainted as well.
    list_->viewport()->update();
    refreshState();
}

void MyPostsSheet::refreshState() {
    if (!vm_) return;
    spinner_->setVisible(vm_->isLoading());
    refreshError_->setVisible(vm_->refreshError().has_value());
    refreshError_->setText(vm_->refreshError().value_or(QString()));
    actionError_->setVisible(vm_->actionError().has_value());
    actionError_->setText(vm_->actionError().value_or(QString()));
    // "Nothing posted" needs an empty list, a finished load and no refresh error; otherwise it
    // would show during the first load or beside an error that explains the gap.
    emptyState_->setVisible(vm_->posts().empty() && vm_->hasLoadedOnce() && !vm_->refreshError());
}

// The state is derived from the sets and not stored. "loading" covers an address not yet asked for
// as well as one queued or being fetched.
QString MyPostsSheet::thumbnailState(const std::optional<QString>& photoURL) const {
    // A row without a picture keeps its spinner, as a picture view given no address does.
    if (!photoURL) return QStringLiteral("loading");
    if (thumbnails_.contains(*photoURL)) return QStringLiteral("loaded");
    // An address that yields no thumbnail URL counts as failed even before anything has asked for
    // it.
    if (failedThumbnails_.contains(*photoURL) || !MyPostsViewModel::thumbnailURL(*photoURL)) return QStringLiteral("failed");
    return QStringLiteral("loading");
}

// Takes each address at most once per showing: one that is loaded, failed or pending is passed
// over. A failure is therefore not tried again on each repaint, only after the sheet has been
// hidden and shown.
void MyPostsSheet::requestThumbnail(const QString& photoURL) {
    if (!isVisible() || thumbnails_.contains(photoURL) || failedThumbnails_.contains(photoURL) || pendingThumbnails_.contains(photoURL)) return;
    if (!MyPostsViewModel::thumbnailURL(photoURL) || !vm_ || !vm_->api()) {
        failedThumbnails_.insert(photoURL);
        return;
    }
    // The set answers whether an address is already under way and keeps it until the fetch ends;
    // the queue only holds the order of those not yet started.
    pendingThumbnails_.insert(photoURL);
    queuedThumbnails_.push_back(photoURL);
    // Asked for while a row paints: the fetches start after the paint.
    if (!std::exchange(startScheduled_, true)) QTimer::singleShot(0, this, &MyPostsSheet::startThumbnails);
}

void MyPostsSheet::startThumbnails() {
    // Cleared before the early return, so that a later request can schedule a start again.
    startScheduled_ = false;
    MacAPIClient* api = vm_ ? vm_->api() : nullptr;
    if (!api) return;
    // Pictures are scaled to real pixels: at a device pixel ratio of 2, the 54-pixel box asks for
    // 108 by 108.
    const QSize fill = QSize(kThumb, kThumb) * devicePixelRatioF();
    while (fetchingThumbnails_ < kThumbnailFetches && !queuedThumbnails_.empty()) {
        const QString url = queuedThumbnails_.front();
        queuedThumbnails_.pop_front();
        // The address is taken off the queue and counted before the coroutine is called, because
        // the task starts running at once and on arrival calls this method again.
        ++fetchingThumbnails_;
        // Everything the coroutine needs is passed by value and not captured: the lambda object is
        // gone after this statement, while the parameters live on in the coroutine's frame.
        [](QPointer<MyPostsSheet> self, QNetworkAccessManager* network, QString url, QSize fill, std::stop_token stop,
           quint64 round) -> QCoro::Task<void> {
            auto loading = loadPostThumbnail(network, url, fill, stop);
            std::optional<QImage> image = co_await loading;
            // A result from before the last hide is ignored, as the counter has been set to zero
            // since. If three old fetches still counted down, it would reach -3 and let seven run
            // at once instead of four.
            if (!self || self->thumbnailRound_ != round) co_return;
            --self->fetchingThumbnails_;
            self->pendingThumbnails_.remove(url);
            if (image) self->thumbnails_.insert(url, std::move(*image));
            else self->failedThumbnails_.insert(url);
            self->thumbnailArrived(url);
        }(this, api->networkManager(), url, fill, thumbnailStop_.get_token(), thumbnailRound_);
    }
}

void MyPostsSheet::thumbnailArrived(const QString& url) {
    // Ending one fetch frees a place, so after the rows are updated the next queued address starts
    // at once.
    model_->thumbnailChanged(url);
    startThumbnails();
}

void MyPostsSheet::turnSpinners() {
    // At 30 degrees every 80 ms, a turn takes 12 steps, or 0.96 seconds.
    spinnerAngle_ = (spinnerAngle_ + 30) % 360;
    // Only the spinners in sight are painted again.
    const QRect sight = list_->viewport()->rect();
    const QModelIndex first = list_->indexAt(sight.topLeft());
    // An empty list has no row at the top corner, so there is nothing to turn.
    if (!first.isValid()) return;
    for (int row = first.row(); row < model_->rowCount(); ++row) {
        const QRect shown = list_->visualRect(model_->index(row));
        // Rows run downwards, so the first one below the visible area ends the search.
        if (!shown.intersects(sight)) break;
        const MyPostsViewModel::Post* post = model_->post(row);
        // Only the thumbnail's rectangle is repainted. It doesn't depend on the links, so parts is
        // called without looking up the page.
        if (thumbnailState(post->photoURL) == QLatin1String("loading"))
            list_->viewport()->update(delegate_->parts(shown, false).thumb);
    }
}

void MyPostsSheet::letThumbnailsGo() {
    thumbnailStop_.request_stop();
    // A stop source can't be reset once it has been asked to stop; without a new one, each fetch
    // after the next show would start already cancelled.
    thumbnailStop_ = std::stop_source();
    ++thumbnailRound_;
    thumbnails_ = {};
    pendingThumbnails_ = {};
    // Failures are forgotten too, so the next showing tries those pictures again.
    failedThumbnails_ = {};
    queuedThumbnails_ = {};
    fetchingThumbnails_ = 0;
    delegate_->forgetAll();
    // The pictures' pages go back to the system, not only to the heap.
    releaseFreeHeap();
}

// Only asks; the deletion runs from the box's finished signal, as open() returns at once.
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
    // Cancel is the default, so pressing Return in the box doesn't delete the post.
    box->setDefaultButton(cancel);
    box->setStyleSheet(QStringLiteral("QLabel#qt_msgbox_label, QLabel#qt_msgbox_informativelabel { min-width: 240px; }"));
    // The box has closed by the time its buttons report; any way of closing it ends the confirmation.
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        // Compares with the button itself, so Cancel, Escape or a close from the sheet leaves the
        // post alone.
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
    // A load still under way from an earlier show is stopped first; emplace then makes a source
    // whose token belongs to this showing alone.
    if (loading_) loading_->request_stop();
    loading_.emplace();
    spinnerTimer_.start();
    if (vm_) vm_->loadCachedThenRefresh(loading_->get_token());
}

void MyPostsSheet::hideEvent(QHideEvent* event) {
    if (loading_) loading_->request_stop();
    loading_.reset();
    // A question left open would otherwise outlive the sheet it belongs to.
    if (confirmation_) confirmation_->close();
    spinnerTimer_.stop();
    // After this, the next show lays out its captions and fetches its pictures anew, in exchange
    // for holding none of them while hidden.
    letThumbnailsGo();
    QDialog::hideEvent(event);
}

} // namespace morv

#include "moc_MyPostsSheet.cpp"
