#pragma once
// A decoded image as the image I/O layer hands it out and the writer takes it: RGBA pixels top-down, the
// depth the source really had, its colour profile and the orientation still to apply for display.
#include <QByteArray>
#include <opencv2/core.hpp>

namespace morv {

struct DecodedImage {
    cv::Mat pixels;           // CV_8UC4 or CV_16UC4, straight (not premultiplied) alpha, row 0 at the top
    int bitDepth = 8;         // significant bits per component in the source: 8, 10, 12 or 16
    bool hasAlpha = false;    // the source carries transparency; otherwise alpha is fully opaque
    QByteArray iccProfile{};  // embedded colour profile; empty means untagged (device RGB)
    int orientation = 1;      // EXIF orientation (1…8) the pixels still need to be shown upright

    int width() const { return pixels.cols; }
    int height() const { return pixels.rows; }
    bool empty() const { return pixels.empty(); }
};

} // namespace morv
