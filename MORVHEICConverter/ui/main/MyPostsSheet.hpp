#pragma once
// The "My posts" sheet: the signed-in user's posts made with this application, one row each with a thumbnail,
// the caption, the film stock and the date; a post's page opens in the browser, and a post can be deleted
// after a confirmation. It shows what the post-list model holds and keeps no list of its own.
#include <QDateTime>
#include <QDialog>
#include <QHash>
#include <QImage>
#include <QLocale>
#include <QPointer>
#include <QSet>

#include <optional>
#include <stop_token>

class QLabel;
class QMessageBox;
class QScrollArea;
class QVBoxLayout;

namespace morv {

class MorvGlassChip;
class MyPostsViewModel;
class Spinner;

class MyPostsSheet : public QDialog {
    Q_OBJECT
public:
    explicit MyPostsSheet(MyPostsViewModel* vm, QWidget* parent = nullptr);
    ~MyPostsSheet() override;

    // The id whose deletion awaits the user's answer.
    const std::optional<QString>& confirmDelete() const { return confirmDelete_; }
    QMessageBox* confirmation() const;
    // One widget per listed post, in order ("postRow").
    QList<QWidget*> rows() const;

    // The row's date: the abbreviated date ("Jan 2, 2026") and the short time, in the system's locale and
    // time zone.
    static QString dateText(const QDateTime& at, const QLocale& locale = QLocale::system());
    // The locale's abbreviated date pattern: its long date without the weekday, with the month shortened.
    static QString abbreviatedDateFormat(const QLocale& locale);

    // Thumbnails already fetched, by address; addresses that failed.
    const QHash<QString, QImage>& thumbnails() const { return thumbnails_; }
    void requestThumbnail(const QString& photoURL);
    bool thumbnailFailed(const QString& photoURL) const { return failedThumbnails_.contains(photoURL); }

    // Opens the confirmation for a post; its Delete starts the deletion.
    void askToDelete(const QString& id);

signals:
    void thumbnailsChanged();

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void retranslate();
    void refreshState();
    void rebuildRows();

    QPointer<MyPostsViewModel> vm_;
    std::optional<QString> confirmDelete_;
    std::optional<std::stop_source> loading_;
    std::stop_source thumbnailStop_;
    QHash<QString, QImage> thumbnails_;
    QSet<QString> pendingThumbnails_;
    QSet<QString> failedThumbnails_;

    QLabel* title_;
    Spinner* spinner_;
    MorvGlassChip* closeButton_;
    QLabel* refreshError_;
    QLabel* actionError_;
    QLabel* emptyState_;
    QScrollArea* list_;
    QVBoxLayout* rowsLayout_;
    QLabel* footnote_;
    QPointer<QMessageBox> confirmation_;
};

} // namespace morv
