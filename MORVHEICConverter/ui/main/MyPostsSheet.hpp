#pragma once
// The "My posts" sheet: the signed-in user's posts made with this application, one row each with a thumbnail,
// the caption, the film stock and the date; a post's page opens in the browser, and a post can be deleted
// after a confirmation. It shows what the post-list model holds and keeps no list of its own: its rows are a
// view over that list, painted as they scroll into sight, so opening it costs the rows on screen, not the list.
#include <QAbstractItemModel>
#include <QDateTime>
#include <QDialog>
#include <QHash>
#include <QImage>
#include <QLocale>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <deque>
#include <optional>
#include <stop_token>

class QLabel;
class QListView;
class QMessageBox;

namespace morv {

class MorvGlassChip;
class MyPostsViewModel;
class PostRowDelegate;
class PostRowModel;
class Spinner;

class MyPostsSheet : public QDialog {
    Q_OBJECT
public:
    // What the rows' model answers besides the caption (Qt::DisplayRole).
    enum Role {
        PostIDRole = Qt::UserRole + 1,
        MetaRole,            // the film stock and the date, as the row shows them
        ThumbnailStateRole,  // "loading", "loaded" or "failed"
    };
    enum class RowAction { view, remove };

    explicit MyPostsSheet(MyPostsViewModel* vm, QWidget* parent = nullptr);
    ~MyPostsSheet() override;

    // The id whose deletion awaits the user's answer.
    const std::optional<QString>& confirmDelete() const { return confirmDelete_; }
    QMessageBox* confirmation() const;
    // One row per listed post, in order.
    QAbstractItemModel* rowModel() const;
    QListView* listView() const { return list_; }
    // Where a row's View or Delete is, in the list's viewport; empty when the row has none or is out of sight.
    QRect actionRect(int row, RowAction action) const;
    // The caption's lines as the row shows them at the list's width.
    QStringList captionLines(int row) const;
    // How many captions have been laid out since the sheet opened: those of rows that came into sight.
    int captionsLaidOut() const;

    // The row's date: the abbreviated date ("Jan 2, 2026") and the short time, in the system's locale and
    // time zone.
    static QString dateText(const QDateTime& at, const QLocale& locale = QLocale::system());
    // The locale's abbreviated date pattern: its long date without the weekday, with the month shortened.
    static QString abbreviatedDateFormat(const QLocale& locale);

    // Thumbnails fetched while the sheet is up, by address (let go when it hides); addresses that failed.
    const QHash<QString, QImage>& thumbnails() const { return thumbnails_; }
    bool thumbnailFailed(const QString& photoURL) const { return failedThumbnails_.contains(photoURL); }
    // Asks for the picture of a row in sight; fetched a few at a time.
    void requestThumbnail(const QString& photoURL);
    // What a row's thumbnail shows of its address: "loading", "loaded" or "failed".
    QString thumbnailState(const std::optional<QString>& photoURL) const;
    int spinnerAngle() const { return spinnerAngle_; }

    // Opens the confirmation for a post; its Delete starts the deletion.
    void askToDelete(const QString& id);
    // What a row's View or Delete does.
    void act(int row, RowAction action);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void retranslate();
    void refreshState();
    void startThumbnails();
    void thumbnailArrived(const QString& url);
    void turnSpinners();
    void letThumbnailsGo();

    QPointer<MyPostsViewModel> vm_;
    std::optional<QString> confirmDelete_;
    std::optional<std::stop_source> loading_;
    std::stop_source thumbnailStop_;
    // Bumped when the sheet hides: a fetch that started before brings nothing back.
    quint64 thumbnailRound_ = 0;
    QHash<QString, QImage> thumbnails_;
    QSet<QString> pendingThumbnails_;
    QSet<QString> failedThumbnails_;
    std::deque<QString> queuedThumbnails_;
    int fetchingThumbnails_ = 0;
    bool startScheduled_ = false;
    int spinnerAngle_ = 0;
    QTimer spinnerTimer_;

    QLabel* title_;
    Spinner* spinner_;
    MorvGlassChip* closeButton_;
    QLabel* refreshError_;
    QLabel* actionError_;
    QLabel* emptyState_;
    QListView* list_;
    PostRowModel* model_;
    PostRowDelegate* delegate_;
    QLabel* footnote_;
    QPointer<QMessageBox> confirmation_;
};

} // namespace morv
