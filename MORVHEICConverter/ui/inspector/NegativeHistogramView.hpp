#pragma once
// The histogram of the frame being developed: the luminance area with red, green and blue outlines, marks at
// the edges where shadows or highlights clip, and the clip lines. It is measured away from the GUI thread;
// the last histogram stays on screen until the next one replaces it.
#include "darkroom/DarkroomScreenController.hpp"

#include <QImage>
#include <QWidget>

#include <optional>

class QLabel;

namespace morv {

class NegativeHistogramView : public QWidget {
    Q_OBJECT
public:
    explicit NegativeHistogramView(QWidget* parent = nullptr);
    // A null image shows the empty graph once the histogram is cleared; measuring starts at once.
    void setImage(const QImage& image);
    const std::optional<DarkroomScreenController::NegativeHistogram>& histogram() const { return hist_; }
    QString shadowLine() const;
    QString highlightLine() const;
    // True while a histogram is being measured for an image that was set.
    bool measuring() const { return measuring_ > 0; }

signals:
    void histogramChanged();

private:
    class Graph;
    void show(std::optional<DarkroomScreenController::NegativeHistogram> hist);

    Graph* graph_ = nullptr;
    QLabel* shadow_ = nullptr;
    QLabel* highlight_ = nullptr;
    std::optional<DarkroomScreenController::NegativeHistogram> hist_;
    quint64 generation_ = 0;
    int measuring_ = 0;
};

} // namespace morv
