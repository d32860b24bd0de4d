#pragma once
// A photo whose name isn't text and its twin whose name is that name's U+FFFD spelling: a plain red picture at
// the first, a plain blue one at the second. A path read as text instead of by its bytes reaches the blue one,
// so which picture an output or a frame shows tells which file was taken.
#include "imageio/ImageEncoder.hpp"
#include "imageio/ImageSource.hpp"
#include "platform/PathCodec.hpp"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QTemporaryDir>
#include <opencv2/core.hpp>

#include <filesystem>

namespace morv::test {

// "caf\xe9" and its U+FFFD spelling "caf\xef\xbf\xbd", as a name's bytes.
inline QByteArray rawName(const QByteArray& before, const QByteArray& after) { return before + "\xe9" + after; }
inline QByteArray twinName(const QByteArray& before, const QByteArray& after) { return before + "\xef\xbf\xbd" + after; }

// A temporary folder removed by its bytes: QTemporaryDir lists it by Qt's names, which can't reach such a file.
struct BytesFolder {
    QTemporaryDir dir;
    QByteArray path() const { return encodePath(dir.path()); }
    ~BytesFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path().toStdString(), ignored);
    }
};

enum class Shown { red, blue, neither };

// Writes a plain 32×24 picture, red or blue, at the path of these bytes.
inline void writePlain(const QByteArray& path, bool red, ImageFileType type) {
    DecodedImage picture;
    picture.pixels = cv::Mat(24, 32, CV_8UC4, red ? cv::Scalar(230, 20, 20, 255) : cv::Scalar(20, 20, 230, 255));
    encodeImage(picture, type, decodePath(path), {.threads = 1});
}

// Writes the pair: red at `folder/<before>\xe9<after>`, blue at its twin.
inline void writeTwins(const QByteArray& folder, const QByteArray& before, const QByteArray& after, ImageFileType type) {
    writePlain(folder + '/' + rawName(before, after), true, type);
    writePlain(folder + '/' + twinName(before, after), false, type);
}

inline Shown shownBy(double red, double blue) {
    if (red > blue + 80) return Shown::red;
    if (blue > red + 80) return Shown::blue;
    return Shown::neither;
}

// Which of the two the image file at `path` shows.
inline Shown shownAt(const QString& path) {
    try {
        const DecodedImage image = ImageSource::open(path).decode();
        if (image.empty()) return Shown::neither;
        cv::Mat eight;
        image.pixels.convertTo(eight, CV_8UC4, image.pixels.depth() == CV_16U ? 1.0 / 257.0 : 1.0);
        const cv::Scalar mean = cv::mean(eight);
        return shownBy(mean[0], mean[2]);
    } catch (...) {
        return Shown::neither;
    }
}

// Which of the two a picture on the screen shows (its middle pixel).
inline Shown shownIn(const QImage& image) {
    if (image.isNull()) return Shown::neither;
    const QRgb middle = image.pixel(image.width() / 2, image.height() / 2);
    return shownBy(qRed(middle), qBlue(middle));
}

inline const char* nameOf(Shown shown) { return shown == Shown::red ? "red" : shown == Shown::blue ? "blue" : "neither"; }

} // namespace morv::test
