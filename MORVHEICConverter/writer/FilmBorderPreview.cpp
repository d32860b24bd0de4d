#include "writer/FilmBorderPreview.hpp"

#include "writer/FilmBorderRenderer.hpp"
#include "writer/HEICConverter.hpp"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace morv {

std::optional<double> borderPreviewScale(int width, int height) {
    const int longSide = std::max(width, height);
    if (longSide <= 0) return std::nullopt;
    const double scale = double(kBorderPreviewLongSide) / longSide;
    if (std::abs(scale - 1) <= 0.001) return std::nullopt;
    return scale;
}

QImage renderBorderPreview(const QImage& photo, const std::optional<FilmBorderSettings>& border, const QString& metaLine,
                           const BrandBand& band) {
    const QImage rgba = photo.convertToFormat(QImage::Format_RGBA8888);
    if (rgba.isNull()) return {};
    cv::Mat pixels(rgba.height(), rgba.width(), CV_8UC4, const_cast<uchar*>(rgba.constBits()), rgba.bytesPerLine());
    if (const auto scale = borderPreviewScale(pixels.cols, pixels.rows)) {
        const cv::Size size(std::max(1, int(std::floor(pixels.cols * *scale))), std::max(1, int(std::floor(pixels.rows * *scale))));
        // Lanczos to enlarge; the area average to reduce, which for a large frame costs a fraction of Lanczos
        // and looks the same at the preview's size.
        cv::Mat scaled;
        cv::resize(pixels, scaled, size, 0, 0, *scale > 1 ? cv::INTER_LANCZOS4 : cv::INTER_AREA);
        pixels = scaled;
    } else {
        pixels = pixels.clone();  // the band and border are drawn into new pixels, but never over the caller's
    }
    if (border) pixels = renderFilmBorder(Image(pixels), *border, metaLine.isEmpty() ? std::nullopt : std::optional(metaLine)).pixels;
    pixels = HEICConverter::applyBrandBand(pixels, band);
    if (pixels.depth() != CV_8U) pixels.convertTo(pixels, CV_8U, 255.0 / Image::unitValue(pixels.depth()));
    if (pixels.channels() != 4) return {};
    return QImage(pixels.data, pixels.cols, pixels.rows, int(pixels.step), QImage::Format_RGBA8888).copy();
}

} // namespace morv
