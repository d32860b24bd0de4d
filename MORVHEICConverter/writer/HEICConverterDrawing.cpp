// The writer's two decorations, drawn at output resolution with QPainter straight into the pixels: the
// user's text watermark, and the brand band under darkroom exports. Sizes follow the layout rules in
// lower-left, y-up coordinates; they are turned into top-down rows only where the painter is called.
#include "writer/HEICConverter.hpp"

#include "platform/FontLookup.hpp"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace morv {
namespace {

// A painter-ready view of RGBA pixels (8-bit, 16-bit or float), sharing their memory.
QImage wrap(cv::Mat& m) {
    QImage::Format format = QImage::Format_RGBA8888;
    if (m.depth() == CV_16U) format = QImage::Format_RGBA64;
    else if (m.depth() == CV_32F) format = QImage::Format_RGBA32FPx4;
    QImage image(m.data, m.cols, m.rows, qsizetype(m.step), format);
    image.setDotsPerMeterX(kDotsPerMeter72dpi);
    image.setDotsPerMeterY(kDotsPerMeter72dpi);
    return image;
}

// One run of text in one font and colour; a line is a list of runs on a shared baseline.
struct Run {
    QString text;
    QFont font;
    QColor color;
};

struct LineMetrics {
    double width = 0, ascent = 0, descent = 0;
    double height() const { return ascent + descent; }
    bool empty() const { return !(width > 0) || !(height() > 0); }
};

LineMetrics measure(const std::vector<Run>& runs) {
    LineMetrics m;
    for (const Run& r : runs) {
        if (r.text.isEmpty()) continue;
        const QFontMetricsF fm(r.font, textMeasureDevice());
        m.width += fm.horizontalAdvance(r.text);
        m.ascent = std::max(m.ascent, fm.ascent());
        m.descent = std::max(m.descent, fm.descent());
    }
    return m;
}

// Draws a line whose box has its lower-left corner at (x, yUp) in y-up coordinates of an image `height`
// rows tall, scaled by `scale` about that corner.
void drawLine(QPainter& p, const std::vector<Run>& runs, const LineMetrics& m, double x, double yUp, double height,
              double scale = 1.0) {
    p.save();
    const double boxBottom = height - yUp;  // top-down row of the box's lower edge
    p.translate(x, boxBottom);
    p.scale(scale, scale);
    double pen = 0;
    const double baseline = -m.descent;
    for (const Run& r : runs) {
        if (r.text.isEmpty()) continue;
        p.setFont(r.font);
        p.setPen(r.color);
        p.drawText(QPointF(pen, baseline), r.text);
        pen += QFontMetricsF(r.font, textMeasureDevice()).horizontalAdvance(r.text);
    }
    p.restore();
}

struct Palette {
    QColor background, hairline, wordmark, label, filmName;
};

const Palette& palette(bool dark) {
    static const Palette paper{QColor(250, 246, 236), QColor(42, 37, 32, int(std::lround(0.1 * 255))), QColor(42, 37, 32),
                               QColor(168, 159, 142), QColor(139, 107, 61)};
    static const Palette night{QColor(0, 0, 0), QColor(), QColor(250, 246, 236), QColor(149, 142, 132), QColor(232, 201, 143)};
    return dark ? night : paper;
}

// The brand wordmark: the Chinese name in a serif face, then the Latin name in the bundled display face.
std::vector<Run> brandWordmark(const QColor& color, double size) {
    QFont serif = systemFont(size, QFont::DemiBold);
    serif.setFamilies({QStringLiteral("serif")});
    serif.setStyleHint(QFont::Serif);
    const QFont chinese = fontNamed(QStringLiteral("STSongti-SC-Bold"), size).value_or(serif);
    const QFont latin = fontNamed(QStringLiteral("PlayfairDisplay-Regular"), size).value_or(serif);
    return {{QStringLiteral("澄枢"), chinese, color}, {QStringLiteral(" Quorine"), latin, color}};
}

} // namespace

void HEICConverter::applyWatermark(cv::Mat& image, const WatermarkSettings& settings) {
    const int W = image.cols, H = image.rows;
    if (W <= 0 || H <= 0 || settings.text.isEmpty()) return;
    const double L = std::max(W, H);
    const double size = std::max(settings.sizePercent * L, 8.0);
    QColor color = settings.color == WatermarkColor::black ? QColor(0, 0, 0) : QColor(255, 255, 255);
    color.setAlphaF(float(std::clamp(settings.opacity, 0.0, 1.0)));
    const std::vector<Run> line{{settings.text, settings.fontStyle.nsFont(size), color}};
    const LineMetrics m = measure(line);
    if (m.empty()) return;

    const double margin = 0.02 * L;
    const int column = settings.position.column(), row = settings.position.row();
    const double x = column == 0 ? margin : column == 1 ? (W - m.width) * 0.5 : W - m.width - margin;
    const double y = row == 0 ? H - m.height() - margin : row == 1 ? (H - m.height()) * 0.5 : margin;

    QImage canvas = wrap(image);
    QPainter p(&canvas);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::Antialiasing);
    drawLine(p, line, m, x, y, H);
}

double HEICConverter::brandBandHeight(double width) { return std::clamp(width * 0.095, 80.0, 260.0); }

cv::Mat HEICConverter::applyBrandBand(const cv::Mat& image, const BrandBand& band) {
    const int W = image.cols, H = image.rows;
    if (W <= 0 || H <= 0) return image;
    const double B = brandBandHeight(W);
    const int bandRows = int(std::lround(B));
    const Palette& colors = palette(band.dark);

    cv::Mat out(H + bandRows, W, image.type());
    QImage canvas = wrap(out);
    canvas.fill(colors.background);
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The picture fills the top; where it is transparent the band's background shows through.
    cv::Mat alpha;
    cv::extractChannel(image, alpha, 3);
    double minAlpha = 0, maxAlpha = 0;
    cv::minMaxLoc(alpha, &minAlpha, &maxAlpha);
    if (minAlpha == maxAlpha && (image.depth() == CV_32F ? minAlpha >= 1.0 : minAlpha == (image.depth() == CV_16U ? 65535 : 255))) {
        cv::Mat top = out.rowRange(0, H);
        image.copyTo(top);
    } else {
        cv::Mat copy = image.clone();
        p.drawImage(QPointF(0, 0), wrap(copy));
    }

    if (!band.dark) {
        const double t = std::max(W / 2400.0, 0.5);
        p.fillRect(QRectF(0, H, W, t), colors.hairline);
    }

    // Band-local y-up coordinates: 0 at the band's lower edge, B at its top (row H).
    const double bandBottomRow = H + bandRows;
    const double edge = 0.025 * W;

    const std::vector<Run> wordmark = brandWordmark(colors.wordmark, 0.15 * B);
    const LineMetrics wm = measure(wordmark);
    if (!wm.empty()) drawLine(p, wordmark, wm, edge, (B - wm.height()) * 0.5, bandBottomRow);

    const QFont nameFont = fontNamed(QStringLiteral("PingFangSC-Semibold"), 0.13 * B).value_or(systemFont(0.13 * B, QFont::DemiBold));
    const QFont labelFont = fontNamed(QStringLiteral("DMMono-Regular"), 0.10 * B).value_or(systemFont(0.10 * B));
    std::vector<Run> name, label;
    if (band.filmName) name = {{*band.filmName, nameFont, colors.filmName}};
    label = {{band.filmTypeLabel, labelFont, colors.label}};
    const LineMetrics nm = name.empty() ? LineMetrics{} : measure(name);
    const LineMetrics lm = measure(label);
    const double R = std::max(nm.empty() ? 0.0 : nm.width, lm.empty() ? 0.0 : lm.width);
    const double Lw = wm.empty() ? 0.0 : wm.width;
    if (R > 0) {
        const double available = W - 2 * edge - Lw - 0.3 * B;
        const double s = available > 0 ? std::min(available / R, 1.0) : 0.0;
        if (s >= 0.4) {
            const bool both = !nm.empty() && !lm.empty();
            const double gap = both ? 0.06 * B * s : 0.0;
            const double block = (nm.empty() ? 0 : nm.height() * s) + (lm.empty() ? 0 : lm.height() * s) + gap;
            double y = (B - block) * 0.5;
            if (!lm.empty()) {
                drawLine(p, label, lm, W - edge - lm.width * s, y, bandBottomRow, s);
                y += lm.height() * s + gap;
            }
            if (!nm.empty()) drawLine(p, name, nm, W - edge - nm.width * s, y, bandBottomRow, s);
        }
    }
    p.end();
    return out;
}

} // namespace morv
