#pragma once
// The light table: every frame of the roll as a tile in a scrolling grid over a ruled background, with the
// thumbnail size control in the bottom-right corner. Only the tiles in view are painted. A click selects, a
// double click asks to open the frame, a drag carries the frame's id as text.
#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <optional>

class QMenu;
class QTimer;
class QVariantAnimation;

namespace morv {

class DarkroomViewModel;
class UserDefaults;
class WholeRollDropTarget;

class LightTableGrid : public QAbstractScrollArea {
    Q_OBJECT
public:
    LightTableGrid(DarkroomViewModel& vm, UserDefaults& defaults, QWidget* parent = nullptr);

    double thumbWidth() const;
    void stepThumbWidth(bool up);
    // The tile width and the rectangle of frame `index` in content coordinates (tests, screenshots).
    double tileWidth() const;
    QRectF tileRect(int index) const;
    std::optional<int> indexAt(QPoint viewportPoint) const;
    // Tiles painted by the last paint (the grid paints only those in view).
    int lastPaintedTiles() const { return lastPainted_; }
    WholeRollDropTarget* wholeRollTarget() const { return wholeRoll_; }
    // How "Show in Finder" of the frame menu shows a source file.
    void setRevealFiles(std::function<void(const QStringList&)> reveal) { revealFiles_ = std::move(reveal); }
    // The frame menu of the tile under a viewport point (null off the tiles), as a secondary click opens it.
    QMenu* frameMenuAt(QPoint viewportPoint);
    // The clock, in milliseconds, that tiles turn over and spinners turn by; a test holds it still to take
    // the same picture every time.
    void setClock(std::function<qint64()> now) { now_ = std::move(now); }

signals:
    void openDetail(const QUuid& id);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent*) override;

private:
    struct Layout {
        double tile = 240, column = 240, leading = 0, rowHeight = 0;
        int columns = 1, rows = 0;
    };
    Layout layoutFor(int frameCount) const;
    void updateScrollRange();
    void followQueue();
    void scrollToSelection();
    void tick();

    DarkroomViewModel& vm_;
    UserDefaults& defaults_;
    QWidget* sizeControl_ = nullptr;
    WholeRollDropTarget* wholeRoll_ = nullptr;
    std::function<void(const QStringList&)> revealFiles_;
    QTimer* animationTimer_ = nullptr;
    QElapsedTimer clock_;
    std::function<qint64()> now_ = [this] { return clock_.elapsed(); };
    QHash<QUuid, qint64> turnStarted_; // frames turning over since (clock ms); absent and done: turned
    QHash<QUuid, int> lastKind_;
    QPointer<QVariantAnimation> scrollAnimation_;
    std::optional<QPoint> pressAt_;
    std::optional<QUuid> pressedID_;
    int lastPainted_ = 0;
};

} // namespace morv
