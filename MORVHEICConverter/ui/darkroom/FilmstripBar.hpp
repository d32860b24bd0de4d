#pragma once
// The narrow strip of the whole roll at the left of the single frame: a small 3:2 picture and a numbered
// caption per frame, the selected one framed and kept in view; a click selects. Only the cells in view are
// painted.
#include <QAbstractScrollArea>
#include <QFont>
#include <QPointer>
#include <QString>

#include <optional>

class QMenu;
class QVariantAnimation;

namespace morv {

class DarkroomViewModel;

class FilmstripBar : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kWidth = 176;
    explicit FilmstripBar(DarkroomViewModel& vm, QWidget* parent = nullptr);

    // A cell's caption line: the frame numbers at the left, the mark ("Failed", "Exported before") at the right,
    // at least 4 points apart. When both do not fit in `width` with the caption's tracking they are set
    // without it; only what still does not fit shortens the mark.
    struct Caption {
        QFont font;
        QString mark;
    };
    static Caption caption(const QString& numbers, const QString& mark, double width);
    // The caption's width: the strip's less its padding.
    static double captionWidth();

    // Cell `index` in content coordinates (below the header), and the cell under a viewport point.
    QRectF cellRect(int index) const;
    std::optional<int> indexAt(QPoint viewportPoint) const;
    int lastPaintedCells() const { return lastPainted_; }
    QSize sizeHint() const override;
    // The settings menu of the cell under a viewport point (null off the cells), as a secondary click opens it.
    QMenu* frameMenuAt(QPoint viewportPoint);

protected:
    bool event(QEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;
    void scrollContentsBy(int, int) override;

private:
    double headerHeight() const;
    double cellHeight() const;
    void updateScrollRange();
    void scrollToSelection();

    DarkroomViewModel& vm_;
    QPointer<QVariantAnimation> scrollAnimation_;
    int lastPainted_ = 0;
};

} // namespace morv
