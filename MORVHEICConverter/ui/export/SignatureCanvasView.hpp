#pragma once
// The drawing surface of the handwritten-signature pad, and the ink renderer shared by the screen and the
// saved image.
#include <QColor>
#include <QPainterPath>
#include <QSizeF>
#include <QWidget>
#include <nlohmann/json_fwd.hpp>
#include <opencv2/core.hpp>

#include <functional>
#include <optional>
#include <vector>

namespace morv {

// One captured point: position in points from the canvas's top-left corner (y down, never clamped) and
// seconds since the first point of its stroke.
struct SignatureStrokePoint {
    double x = 0, y = 0, t = 0;
    bool operator==(const SignatureStrokePoint&) const = default;
};
using SignatureStroke = std::vector<SignatureStrokePoint>;
using SignatureDrawing = std::vector<SignatureStroke>;

void to_json(nlohmann::json& j, const SignatureStrokePoint& p);
// Requires "x", "y" and "t", each a number.
void from_json(const nlohmann::json& j, SignatureStrokePoint& p);

class SignatureCanvasView : public QWidget {
    Q_OBJECT
public:
    // A path and its width in points; width 0 is a filled dot.
    struct InkSegment {
        QPainterPath path;
        double width = 0;
    };

    explicit SignatureCanvasView(QWidget* parent = nullptr);

    const SignatureDrawing& strokes() const { return strokes_; }
    // Takes the drawing when it differs from the one shown (how undo and clear reach the screen).
    void setStrokes(const SignatureDrawing& strokes);
    // Called with the whole drawing when a stroke ends.
    std::function<void(const SignatureDrawing&)> onChange;

    // Velocity ink: fast movement thins the line, slow movement thickens it, smoothed point to point.
    static std::vector<InkSegment> inkSegments(const SignatureDrawing& strokes);
    static void drawInk(const SignatureDrawing& strokes, QPainter& painter, const QColor& color);
    // White ink on transparent, at most 2048 pixels on the longer side (and at most 4× the canvas), cropped to
    // the ink; nothing when no pixel's alpha exceeds 8.
    static std::optional<cv::Mat> renderInkImage(const SignatureDrawing& strokes, QSizeF size);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    SignatureDrawing strokes_;
    quint64 strokeStart_ = 0;  // time stamp of the current stroke's press, in milliseconds
    bool pressed_ = false;
};

} // namespace morv
