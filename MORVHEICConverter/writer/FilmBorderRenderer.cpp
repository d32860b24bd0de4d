/*
 * Draws a border, a signature and a details line around a photo held as an Image. renderFilmBorder
 * runs the whole path: it renders the mark and the line first, because filmBorderLayout needs
 * their real sizes, then copies the photo onto an opaque black canvas, flattens its transparency
 * and blends the two overlays on top. Text is rendered twice, once at a probe size to measure it
 * and once at the size that gives the wanted height. Layout rectangles have their origin at the
 * lower left with y upwards, and are turned into top-down rows only when pixels are written.
 */
#include "writer/FilmBorderRenderer.hpp"

#include "platform/FontLookup.hpp"
#include "platform/FontRegistry.hpp"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QRawFont>
#include <QImage>
#include <QPainter>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace morv {
namespace {

// Font size of the measuring render. Height is taken as proportional to size, so a probe 125
// pixels high and a target of 250 give a font size of 200.
constexpr double kProbeSize = 100;
constexpr double kMinFontSize = 2;
// Applied after the gallery cap in signatureTargetHeight, so on a very small photo the mark may
// exceed its share of the bottom margin.
constexpr double kMinSignatureHeight = 4;
// A details line that would have to shrink below this share of its rendered width is dropped
// instead of drawn unreadably small.
constexpr double kMinMetaLineScale = 0.4;
// The alpha comes to 153, so the canvas shows through the line at 40 %.
const QColor kMetaLineColor(250, 246, 236, int(std::lround(0.6 * 255)));

// Halves away from zero.
double nearest(double x) { return std::round(x); }

// Resamples straight-alpha float RGBA to the given size (area for reduction, bilinear for enlargement).
cv::Mat resized(const cv::Mat& px, cv::Size size) {
    // The result shares its pixels with the input here, so callers may only read it. The other
    // path works on a clone for the same reason: placed images share their pixels with the source.
    if (size == px.size()) return px;
    cv::Mat out;
    // One smaller axis is enough to choose area averaging, even if the other axis grows.
    const bool shrink = size.width < px.cols || size.height < px.rows;
    // Premultiplied, so transparent pixels don't bleed their colour into the edges.
    cv::Mat pre = px.clone();
    pre.forEach<cv::Vec4f>([](cv::Vec4f& p, const int*) { p[0] *= p[3]; p[1] *= p[3]; p[2] *= p[3]; });
    cv::resize(pre, out, size, 0, 0, shrink ? cv::INTER_AREA : cv::INTER_LINEAR);
    out.forEach<cv::Vec4f>([](cv::Vec4f& p, const int*) {
        // Back to straight alpha. Pixels with practically no alpha are skipped, which avoids a
        // division by zero; they add next to nothing to a blend.
        if (p[3] > 1e-6f) { p[0] /= p[3]; p[1] /= p[3]; p[2] /= p[3]; }
    });
    return out;
}

// Composites a placed straight-alpha float RGBA image over the opaque canvas.
template <class T>
void compositeOver(cv::Mat& canvas, const Image& placed) {
    // Full intensity at the canvas's depth; overlay colours run from 0 to 1 and are scaled by it.
    const double unit = Image::unitValue(canvas.depth());
    const int w = int(nearest(placed.extent.width)), h = int(nearest(placed.extent.height));
    if (w <= 0 || h <= 0) return;
    const cv::Mat src = resized(placed.pixels, {w, h});
    const int x0 = int(nearest(placed.extent.x));
    // From y-up to a row index: on a canvas of 1000 rows, an overlay 50 high at y = 20 starts at
    // row 930.
    const int y0 = canvas.rows - int(nearest(placed.extent.y)) - h;  // top row
    // Clipping keeps both the canvas access and the source offsets r - y0 and c - x0 in range when
    // an overlay reaches past the edge.
    const cv::Rect target = cv::Rect(x0, y0, w, h) & cv::Rect(0, 0, canvas.cols, canvas.rows);
    for (int r = target.y; r < target.y + target.height; ++r) {
        T* d = canvas.ptr<T>(r);
        const cv::Vec4f* s = src.ptr<cv::Vec4f>(r - y0);
        for (int c = target.x; c < target.x + target.width; ++c) {
            const cv::Vec4f& p = s[c - x0];
            const float a = std::clamp(p[3], 0.f, 1.f);
            if (a <= 0) continue;
            for (int k = 0; k < 3; ++k) {
                // With 8-bit pixels, a canvas value of 100 under full white at alpha 0.6 becomes
                // 100 × 0.4 + 255 × 0.6 = 193. The canvas's own alpha isn't written, so it stays
                // full.
                const double v = d[c * 4 + k] * (1 - a) + std::clamp(p[k], 0.f, 1.f) * a * unit;
                d[c * 4 + k] = cv::saturate_cast<T>(v);
            }
        }
    }
}

void compositeOver(cv::Mat& canvas, const Image& placed) {
    // Any depth other than 8 or 16 bit unsigned is read as 32-bit float, so the canvas must have
    // one of these three.
    switch (canvas.depth()) {
    case CV_8U: compositeOver<std::uint8_t>(canvas, placed); break;
    case CV_16U: compositeOver<std::uint16_t>(canvas, placed); break;
    default: compositeOver<float>(canvas, placed); break;
    }
}

// The photo over opaque black: colours weighted by their alpha, alpha full.
void flattenOnBlack(cv::Mat& roi) {
    std::vector<cv::Mat> ch;
    cv::split(roi, ch);
    double minAlpha = 0;
    const double unit = Image::unitValue(roi.depth());
    cv::minMaxLoc(ch[3], &minAlpha);
    // An opaque photo is left untouched, bit for bit.
    if (minAlpha >= unit) return;
    // Dividing by the unit keeps the product in range: an 8-bit 200 at alpha 128 becomes 200 × 128
    // / 255, about 100.
    for (int k = 0; k < 3; ++k) cv::multiply(ch[k], ch[3], ch[k], 1.0 / unit);
    ch[3].setTo(unit);
    // The size and type are unchanged, so merge writes into the existing memory. That matters
    // because roi is a window into the canvas, not a copy.
    cv::merge(ch, roi);
}

// Renders `text` at the height the fitted font gives; nothing when the face can't be made at that size.
std::optional<Image> renderFitted(const QString& text, const QFont& probeFont, const QColor& color, double height,
                                  const std::optional<Image>& probe) {
    const double probeHeight = std::max(probe->extent.height, 1.0);
    // The probe font must have been given a point size, since pointSizeF is -1 for a font set in
    // pixels. The floor of 1 on the probe height keeps the quotient bounded.
    const double size = std::max(height * probeFont.pointSizeF() / probeHeight, kMinFontSize);
    QFont font = probeFont;
    font.setPointSizeF(size);
    return renderAttributedText(text, font, color);
}

} // namespace

// Whole pixels, at least 1 for a visible style, and the gallery's bottom is never narrower than
// its sides. With m = 4000, fractions of 0.02 and 0.1 give 80 and 400.
void filmBorderMargins(const FilmBorderSettings& settings, double m, double* side, double* bottom) {
    *side = 0;
    *bottom = 0;
    if (settings.style == FilmBorderStyle::none) return;
    *side = std::max(1.0, nearest(settings.evenFraction * m));
    *bottom = settings.style == FilmBorderStyle::gallery ? std::max(*side, nearest(settings.bottomFraction * m)) : *side;
}

// Margins grow with the photo, so the bordered size scales linearly and one ratio solves it. For
// 6000 × 4000 with fractions 0.05 and 0.15 the bordered size is 6400 × 4800; a limit of 3200 gives
// 3000, less 1. Without a border style the limit stands, as a signature alone adds no margin.
int filmBorderFitLongEdge(int limit, const FilmBorderSettings& settings, double width, double height) {
    if (!(width > 0) || !(height > 0) || settings.style == FilmBorderStyle::none) return limit;
    const double m = std::min(width, height);
    const double e = settings.evenFraction;
    const double f = settings.style == FilmBorderStyle::gallery ? std::max(settings.bottomFraction, e) : e;
    const double borderedWidth = width + 2 * e * m;
    const double borderedHeight = height + (e + f) * m;
    const double r = std::floor(std::max(width, height) * limit / std::max(borderedWidth, borderedHeight)) - 1;
    // The 1 subtracted leaves room for the margins' rounding to whole pixels.
    return int(std::max(r, 1.0));
}

double signatureTargetHeight(const FilmBorderSettings& settings, double width, double height) {
    if (!settings.signature) return 0;
    const double m = std::min(width, height);
    double t = settings.signature->sizeFraction * m;
    if (settings.style == FilmBorderStyle::gallery) {
        double side = 0, bottom = 0;
        filmBorderMargins(settings, m, &side, &bottom);
        // The mark takes at most 55 % of the bottom margin: of 400 pixels it gets 220, and
        // filmBorderLayout's centring leaves 90 above and below.
        t = std::min(t, 0.55 * bottom);
    }
    return std::max(t, kMinSignatureHeight);
}

namespace {

// A text's canvas of w × h, painted by `paint` with text antialiasing in `color`, as straight float RGBA.
template <typename Paint>
std::optional<Image> paintedText(double widthF, double heightF, const QColor& color, Paint paint) {
    const int w = int(std::ceil(widthF)), h = int(std::ceil(heightF));
    // Text without width, such as an empty string, ends here, as does a canvas too large to be
    // reasonable; callers get nothing instead of an image.
    if (w <= 0 || h <= 0 || w > 32768 || h > 32768) return std::nullopt;
    QImage canvas(w, h, QImage::Format_RGBA8888_Premultiplied);
    // Point sizes are resolved against the image's resolution, so it is set before the painter
    // opens. With a default resolution the glyphs could come out at another size than the box was
    // measured for.
    canvas.setDotsPerMeterX(kDotsPerMeter72dpi);
    canvas.setDotsPerMeterY(kDotsPerMeter72dpi);
    canvas.fill(Qt::transparent);
    {
        // The inner block ends the painter before the canvas is read.
        QPainter p(&canvas);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setPen(color);
        paint(p);
    }
    const QImage straight = canvas.convertToFormat(QImage::Format_RGBA8888);
    cv::Mat px;
    // The Mat only wraps the QImage's memory, with its row stride; convertTo makes px a copy of
    // its own that outlives the QImage.
    cv::Mat(h, w, CV_8UC4, const_cast<uchar*>(straight.constBits()), size_t(straight.bytesPerLine())).convertTo(px, CV_32FC4, 1.0 / 255);
    return Image(px);
}

} // namespace

std::optional<Image> renderAttributedText(const QString& text, const QFont& font, const QColor& color) {
    const QFontMetricsF fm(font, textMeasureDevice());
    const QStringList lines = text.split(u'\n');
    // One line box per line; glyphs that overhang their advance (script swashes) widen the box.
    double left = 0, right = 0;
    for (const QString& line : lines) {
        right = std::max(right, fm.horizontalAdvance(line));
        if (!line.isEmpty()) {
            // An advance of 200 with ink from -12 to 215 gives a box 227 wide, and the text is
            // then drawn from x = 12 so that the left swash isn't cut.
            const QRectF ink = fm.boundingRect(line);
            left = std::min(left, ink.left());
            right = std::max(right, ink.right());
        }
    }
    // Spacing counts only between lines. split returns at least one entry, so the factor is never
    // negative.
    const double height = fm.ascent() + fm.descent() + (lines.size() - 1) * fm.lineSpacing();
    return paintedText(right - left, height, color, [&](QPainter& p) {
        p.setFont(font);
        for (qsizetype i = 0; i < lines.size(); ++i) p.drawText(QPointF(-left, fm.ascent() + i * fm.lineSpacing()), lines[i]);
    });
}

namespace {

// The same for a handwriting face, which is never in the font database (FontRegistry): its glyphs are laid out
// from the face alone, with its kerning, and nothing falls back to another face.
std::optional<Image> renderHandwriting(const QString& text, const QRawFont& font, const QColor& color) {
    const QStringList lines = text.split(u'\n');
    const double lineSpacing = font.ascent() + font.descent() + font.leading();
    QList<QGlyphRun> runs;
    double left = 0, right = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QList<quint32> glyphs = font.glyphIndexesForString(lines[i]);
        const QList<QPointF> advances = font.advancesForGlyphIndexes(glyphs, QRawFont::KernedAdvances);
        QList<QPointF> positions;
        // The baseline of line i is already part of each glyph's position, so drawing the runs
        // later needs only the horizontal shift.
        QPointF pen(0, font.ascent() + double(i) * lineSpacing);
        for (qsizetype g = 0; g < glyphs.size(); ++g) {
            positions.append(pen);
            // Glyphs that overhang their advance (script swashes) widen the box.
            const QRectF ink = font.boundingRect(glyphs[g]);
            if (!ink.isEmpty()) {
                left = std::min(left, pen.x() + ink.left());
                right = std::max(right, pen.x() + ink.right());
            }
            // value() yields a zero step if there are fewer advances than glyphs, where indexing
            // would run past the end.
            pen += advances.value(g);
        }
        right = std::max(right, pen.x());
        QGlyphRun run;
        run.setRawFont(font);
        run.setGlyphIndexes(glyphs);
        run.setPositions(positions);
        runs.append(run);
    }
    const double height = font.ascent() + font.descent() + double(lines.size() - 1) * lineSpacing;
    return paintedText(right - left, height, color, [&](QPainter& p) {
        for (const QGlyphRun& run : std::as_const(runs)) p.drawGlyphRun(QPointF(-left, 0), run);
    });
}

} // namespace

Image renderSignatureMark(const SignatureSpec::Mark& mark, SignatureTone tone, double height) {
    const QColor color = tone.color();
    if (const auto* drawn = std::get_if<SignatureSpec::Drawn>(&mark)) {
        const cv::Mat& source = drawn->image;
        if (source.empty() || source.channels() != 4) throw FilmBorderError::emptyMark();
        // Only the alpha counts: it is the shape of the ink.
        cv::Mat alpha;
        cv::extractChannel(source, alpha, 3);
        alpha.convertTo(alpha, CV_32F, 1.0 / Image::unitValue(source.depth()));
        // The height decides and the width keeps the proportions: a 1200 × 300 drawing at height
        // 150 becomes 600 × 150.
        const double k = height / source.rows;
        const cv::Size size(std::max(1, int(nearest(source.cols * k))), std::max(1, int(nearest(source.rows * k))));
        cv::Mat shape;
        // Lanczos can overshoot 0 and 1 at hard edges, which is why the alpha is clamped below.
        cv::resize(alpha, shape, size, 0, 0, k < 1 ? cv::INTER_LANCZOS4 : cv::INTER_LINEAR);
        cv::Mat px(size, CV_32FC4);
        // Every pixel gets the ink colour, even fully transparent ones; only alpha carries the
        // shape.
        const cv::Vec4f ink(float(color.redF()), float(color.greenF()), float(color.blueF()), 0.f);
        px.forEach<cv::Vec4f>([&](cv::Vec4f& p, const int* pos) {
            p = ink;
            p[3] = std::clamp(shape.at<float>(pos[0], pos[1]), 0.f, 1.f);
        });
        return Image(px);
    }
    const auto& typed = std::get<SignatureSpec::Text>(mark);
    const QString text = typed.text.trimmed();
    if (text.isEmpty()) throw FilmBorderError::emptyMark();
    const std::optional<QRawFont> probeFont = FontRegistry::handwritingFace(typed.font.faceName(), kProbeSize);
    if (!probeFont) throw FilmBorderError::fontMissing(typed.font.displayName());
    const auto probe = renderHandwriting(text, *probeFont, color);
    if (!probe) throw FilmBorderError::emptyMark();
    // The canvas height is rounded up and the font size has a floor, so the result may differ from
    // the requested height. The layout therefore works with the rendered size.
    const double size = std::max(height * kProbeSize / std::max(probe->extent.height, 1.0), kMinFontSize);
    const std::optional<QRawFont> font = FontRegistry::handwritingFace(typed.font.faceName(), size);
    const auto fitted = font ? renderHandwriting(text, *font, color) : std::nullopt;
    if (!fitted) throw FilmBorderError::emptyMark();
    return *fitted;
}

std::optional<Image> renderMetaLineText(const QString& text, double height) {
    QFont font;
    if (const auto mono = FontRegistry::face(QStringLiteral("DMMono-Regular"), kProbeSize)) {
        font = *mono;
    } else {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setWeight(QFont::Normal);
    }
    // Set for both fonts, because renderFitted scales from this point size.
    font.setPointSizeF(kProbeSize);
    const auto probe = renderAttributedText(text, font, kMetaLineColor);
    if (!probe) return std::nullopt;
    return renderFitted(text, font, kMetaLineColor, height, probe);
}

FilmBorderLayout filmBorderLayout(const FilmBorderSettings& settings, double width, double height,
                                  std::optional<SizeD> signatureSize, std::optional<SizeD> metaLineSize) {
    const double m = std::min(width, height);
    double s = 0, b = 0;
    filmBorderMargins(settings, m, &s, &b);
    FilmBorderLayout layout;
    // A 6000 × 4000 photo with margins 80 and 400 gives a 6160 × 4480 canvas with the photo at
    // (80, 400), as y counts from the bottom.
    layout.canvas = {0, 0, width + 2 * s, height + s + b};
    layout.photo = {s, b, width, height};
    const RectD& photo = layout.photo;
    const bool gallery = settings.style == FilmBorderStyle::gallery;

    if (settings.signature && signatureSize && signatureSize->width > 0 && signatureSize->height > 0) {
        // A mark wider than 45 % of the photo shrinks in proportion: at width 4000, a mark of 2400
        // × 300 becomes 1800 × 225.
        const double limit = 0.45 * width;
        double w = signatureSize->width, h = signatureSize->height;
        if (w > limit) {
            h = h * limit / w;
            w = limit;
        }
        // In the gallery style the mark lies in the bottom margin, flush with the photo's edge;
        // otherwise it lies on the photo itself, set in by 2 % of the shorter side.
        const double inset = gallery ? 0 : 0.02 * m;
        double x = photo.minX() + inset;
        if (settings.signature->position == SignaturePosition::center) x = photo.midX() - w / 2;
        else if (settings.signature->position == SignaturePosition::right) x = photo.maxX() - inset - w;
        const double y = gallery ? (b - h) / 2 : photo.minY() + 0.02 * m;
        layout.signature = RectD{x, y, w, h};
    }

    if (gallery && settings.metaLine && metaLineSize && metaLineSize->width > 0 && metaLineSize->height > 0) {
        const double lw = metaLineSize->width, lh = metaLineSize->height;
        // The line goes to the side opposite a left mark, and to the left in the other cases.
        const bool markLeft = layout.signature && settings.signature->position == SignaturePosition::left;
        double available = width;
        if (layout.signature) {
            available = markLeft ? photo.maxX() - layout.signature->maxX() - lh : layout.signature->minX() - lh - photo.minX();
        }
        const double r = available / lw;
        double w = lw, h = lh;
        bool fits = true;
        if (r < 1) {
            if (available <= 0 || r < kMinMetaLineScale) fits = false;
            w = lw * r;
            h = lh * r;
        }
        if (fits) layout.metaLine = RectD{markLeft ? photo.maxX() - w : photo.minX(), (b - h) / 2, w, h};
    }
    return layout;
}

// Only the rectangle's width sets the scale; its height is ignored. A difference of up to 0.1 %
// keeps the image's own size, so compositeOver can use the pixels without resampling them.
Image placeImage(const Image& image, const RectD& rect) {
    const double k = image.extent.width > 0 ? rect.width / image.extent.width : 1.0;
    Image out = image;
    double w = image.extent.width, h = image.extent.height;
    if (std::abs(k - 1) > 0.001) {
        w *= k;
        h *= k;
    }
    out.extent = {rect.x, rect.y, w, h};
    return out;
}

Image renderFilmBorder(const Image& photo, const FilmBorderSettings& settings, const std::optional<QString>& metaLine) {
    if (!settings.isDrawn()) return photo;
    const double W = photo.extent.width, H = photo.extent.height;
    // The negated comparisons also catch NaN.
    if (!(W > 0) || !(H > 0) || !std::isfinite(W) || !std::isfinite(H) || photo.pixels.empty()) return photo;

    std::optional<Image> mark;
    if (settings.signature) mark = renderSignatureMark(settings.signature->mark, settings.signature->tone,
                                                       signatureTargetHeight(settings, W, H));
    std::optional<Image> line;
    if (settings.style == FilmBorderStyle::gallery && settings.metaLine && metaLine) {
        const QString text = trimmingSpacesAndTabs(*metaLine);
        if (!text.isEmpty()) {
            double s = 0, b = 0;
            filmBorderMargins(settings, std::min(W, H), &s, &b);
            // The line aims at a fifth of the bottom margin: 80 pixels of 400.
            line = renderMetaLineText(text, std::max(0.2 * b, 4.0));
        }
    }
    const auto sizeOf = [](const std::optional<Image>& i) {
        return i ? std::optional(SizeD{i->extent.width, i->extent.height}) : std::nullopt;
    };
    const FilmBorderLayout layout = filmBorderLayout(settings, W, H, sizeOf(mark), sizeOf(line));

    // The photo's pixels are drawn one to one; the layout is in the same pixel units.
    const cv::Size canvasSize(int(nearest(layout.canvas.width)), int(nearest(layout.canvas.height)));
    const int type = photo.pixels.type();
    // The photo's own type keeps its bit depth, and full alpha makes the border opaque black.
    cv::Mat canvas(canvasSize, type, cv::Scalar(0, 0, 0, Image::unitValue(photo.pixels.depth())));
    // The casts lose nothing, since the margins are whole numbers.
    const cv::Rect roi(int(layout.photo.x), canvasSize.height - int(layout.photo.y) - photo.pixels.rows, photo.pixels.cols,
                       photo.pixels.rows);
    // Clipped on the canvas, with the photo cropped to match below, because pixel dimensions and
    // extent may disagree. Equal size and type make copyTo write into the canvas.
    cv::Mat target = canvas(roi & cv::Rect({}, canvasSize));
    photo.pixels(cv::Rect(0, 0, target.cols, target.rows)).copyTo(target);
    // Must come before the overlays, whose blending treats the canvas as opaque.
    flattenOnBlack(target);
    if (mark && layout.signature) compositeOver(canvas, placeImage(*mark, *layout.signature));
    if (line && layout.metaLine) compositeOver(canvas, placeImage(*line, *layout.metaLine));
    return Image(canvas);
}

} // namespace morv
