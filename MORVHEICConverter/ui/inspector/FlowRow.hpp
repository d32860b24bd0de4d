#pragma once
// Children left to right, a new row when the next child would pass the right edge (ending exactly on it
// fits); rows as tall as their tallest child, children at the top of their row, `spacing` between
// neighbours and between rows. Every child keeps its size hint, except that a child wider than the row is
// given the row's width and sits alone on its row. A child aligned right moves to the end of its row, with
// what follows it there; one aligned to the vertical centre sits in the middle of its row. The reported
// width is the full width offered (280 when none is), and the layout asks for no minimum width.
#include <QLayout>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

namespace morv {

class FlowRowLayout : public QLayout {
    Q_OBJECT
public:
    static constexpr double kDefaultWidth = 280;

    struct Arrangement {
        QSizeF size;                 // width offered (or 280) × the rows' height
        std::vector<QRectF> frames;  // one per child, from the top-left corner (0, 0)
    };
    // The rows for children of these ideal sizes and alignments (one per child, or none at all).
    static Arrangement arrange(const std::vector<QSizeF>& sizes, std::optional<double> width, double spacing,
                               const std::vector<Qt::Alignment>& alignments = {});

    explicit FlowRowLayout(double spacing = 6, QWidget* parent = nullptr);
    ~FlowRowLayout() override;
    double flowSpacing() const { return spacing_; }

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    struct Hints {
        std::vector<QSizeF> sizes;
        std::vector<Qt::Alignment> alignments;
    };
    Hints hints() const;
    Arrangement arrangement(std::optional<double> width) const;
    std::vector<QLayoutItem*> items_;
    double spacing_;
};

} // namespace morv
