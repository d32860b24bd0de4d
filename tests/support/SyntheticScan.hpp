#pragma once
// Scans of film made from a known positive through the develop chain's own negative model, with a film
// rebate and a dark holder around the frame: colour negatives (log density between a dense end and an orange
// base), black-and-white negatives (linear between the levels) and slides (the positive squeezed between
// the levels). Used by the measurement tests and benchmark, which know what the analysis should find.
#include "imageio/ImageEncoder.hpp"
#include "negative/DensityMath.hpp"
#include "negative/DevelopValues.hpp"
#include "negative/Vec3.hpp"
#include "platform/Image.hpp"
#include "negative/FilmType.hpp"

#include <opencv2/core.hpp>

#include <QString>

#include <cmath>

namespace morv::test {

struct SyntheticScan {
    Image scan;         // float RGBA, the whole scan
    cv::Mat positive;   // CV_32FC3, the known positive at each scan pixel (NaN outside the picture)
    double left = 0, right = 0, top = 0, bottom = 0;  // fractions of the scan outside the picture
    Vec3 lo, hi;        // the film's levels (dense end and base for negatives; black and white for slides)
};

// The picture, in fractions of the picture (v from the top), as the positive it should develop into.
// `white` is the brightest value the chain can give. A grey ramp fills the bottom third; the top half holds
// a white block, six colour patches and a black block; a softly textured grey margin runs round it all so
// that the picture's edge is a clear step against any border.
inline Vec3 scenePositive(double u, double v, double white) {
    if (u < 0.06 || u >= 0.94 || v < 0.06 || v >= 0.94) {
        const double t = 0.6 + 0.12 * std::sin(u * 40) * std::cos(v * 30);
        return {t, t, t};
    }
    if (v >= 0.6) {
        const double r = 0.05 + 0.8 * (u - 0.06) / 0.88;
        return {r, r, r};
    }
    if (v >= 0.5) return {0.4, 0.4, 0.4};
    if (u < 0.4) return {white, white, white};
    if (u >= 0.8) return v < 0.26 ? Vec3{0, 0, 0} : Vec3{0.3, 0.3, 0.3};
    // Red, green, blue above cyan, magenta, yellow: every channel is high in three patches and low in three.
    const int column = std::min(2, int((u - 0.4) / (0.4 / 3)));
    const bool upper = v < 0.28;
    Vec3 c{0.15, 0.15, 0.15};
    c[std::size_t(column)] = 0.75;
    if (!upper)
        for (double& x : c) x = x > 0.5 ? 0.15 : 0.75;
    return c;
}

// A scan of `width` × `height` with the given holder and rebate widths in pixels (left, right, top, bottom).
inline SyntheticScan syntheticScan(FilmType film, int width, int height, const int holder[4], const int rebate[4]) {
    SyntheticScan s;
    const bool slide = film == FilmType::positive, colour = film == FilmType::colorNegative;
    s.lo = colour ? Vec3{56 / 255.0, 31 / 255.0, 20 / 255.0} : slide ? Vec3{20 / 255.0, 15 / 255.0, 26 / 255.0} : Vec3{40 / 255.0, 40 / 255.0, 40 / 255.0};
    s.hi = colour ? Vec3{217 / 255.0, 153 / 255.0, 102 / 255.0} : slide ? Vec3{240 / 255.0, 235 / 255.0, 230 / 255.0} : Vec3{225 / 255.0, 225 / 255.0, 225 / 255.0};
    // Colour negatives develop in density with the brightness alignment; the others linearly.
    const double g = colour ? densityAlignment(s.lo, s.hi) : 1.0;
    const double white = slide ? 1.0 : std::pow(0.95, g);
    const Vec3 rebateValue = slide ? Vec3{0.03, 0.03, 0.035} : s.hi;
    const Vec3 holderValue{0.01, 0.01, 0.012};

    const int x0 = holder[0] + rebate[0], x1 = width - holder[1] - rebate[1];
    const int y0 = holder[2] + rebate[2], y1 = height - holder[3] - rebate[3];
    s.left = double(x0) / width;
    s.right = double(width - x1) / width;
    s.top = double(y0) / height;
    s.bottom = double(height - y1) / height;

    DensityNormalization norm[3];
    for (int c = 0; c < 3; ++c) norm[c] = densityNormalization(s.lo[c], s.hi[c]);
    cv::Mat px(height, width, CV_32FC4), positive(height, width, CV_32FC3, cv::Scalar::all(std::nan("")));
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y)
            for (int x = 0; x < width; ++x) {
                const bool inHolder = x < holder[0] || x >= width - holder[1] || y < holder[2] || y >= height - holder[3];
                const bool inPicture = x >= x0 && x < x1 && y >= y0 && y < y1;
                Vec3 v = inHolder ? holderValue : rebateValue;
                if (inPicture) {
                    Vec3 p = scenePositive((x - x0 + 0.5) / (x1 - x0), (y - y0 + 0.5) / (y1 - y0), white);
                    if (film == FilmType::blackAndWhite) p[0] = p[1] = p[2] = std::min(white, 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]);
                    positive.at<cv::Vec3f>(y, x) = cv::Vec3f(float(p[0]), float(p[1]), float(p[2]));
                    for (int c = 0; c < 3; ++c) {
                        if (slide) {
                            v[c] = s.lo[c] + p[c] * (s.hi[c] - s.lo[c]);
                        } else if (colour) {
                            const double d = std::pow(p[c], 1 / g) / 0.95;  // normalised density
                            v[c] = srgbEncode(std::clamp(std::exp(norm[c].logBase - d / norm[c].inverseRange) - norm[c].flare, 0.0, 1.0));
                        } else {
                            v[c] = s.hi[c] - p[c] / 0.95 * (s.hi[c] - s.lo[c]);
                        }
                    }
                }
                px.at<cv::Vec4f>(y, x) = cv::Vec4f(float(v[0]), float(v[1]), float(v[2]), 1);
            }
    });
    s.scan = Image(px);
    s.positive = positive;
    return s;
}

// A scan (float RGBA) written as a 16-bit TIFF file, as a scanner would deliver it.
inline void writeScanTiff(const Image& scan, const QString& path) {
    DecodedImage img;
    scan.pixels.convertTo(img.pixels, CV_16U, 65535.0);
    img.bitDepth = 16;
    encodeImage(img, ImageFileType::tiff, path, {});
}

} // namespace morv::test
