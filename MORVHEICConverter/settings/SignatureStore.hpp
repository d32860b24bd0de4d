#pragma once
// The user's one handwritten signature: a white-on-transparent mark in "signature.png" and, when it was drawn
// on the pad, the pen strokes in "strokes.json". No state in memory: every call works on the two files.
#include "platform/LocalizedError.hpp"

#include <QByteArray>
#include <QString>
#include <opencv2/core.hpp>

#include <optional>

namespace morv {

class SignatureStore {
public:
    class StoreError : public LocalizedError {
    public:
        enum class Kind { writeFailed, missing, unreadable, importTooLarge, importUnreadable, importBlank };

        static StoreError writeFailed(QString detail) { return StoreError(Kind::writeFailed, std::move(detail)); }
        static StoreError missing() { return StoreError(Kind::missing); }
        static StoreError unreadable() { return StoreError(Kind::unreadable); }
        static StoreError importTooLarge() { return StoreError(Kind::importTooLarge); }
        static StoreError importUnreadable() { return StoreError(Kind::importUnreadable); }
        static StoreError importBlank() { return StoreError(Kind::importBlank); }

        Kind kind() const { return kind_; }
        QString detail() const { return detail_; }
        QString errorDescription() const override;

    private:
        explicit StoreError(Kind kind, QString detail = {}) : kind_(kind), detail_(std::move(detail)) {}
        Kind kind_;
        QString detail_;
    };

    // An imported mark, and whether its background was keyed out by brightness (the source had no transparency).
    struct Import {
        cv::Mat image;
        bool keyedByBrightness = false;
    };

    // Files larger than this are refused before anything is read.
    static constexpr qint64 kImportMaxBytes = 10 * 1024 * 1024;
    // Headers declaring more pixels than this are refused before decoding.
    static constexpr qint64 kImportMaxPixels = 100'000'000;
    // The longer side of the bitmap a mark is made in.
    static constexpr int kMaxSide = 2048;

    // The signature folder (created only by save()).
    static QString directory();
    static bool hasSignature();
    // The stored mark as 8-bit RGBA. Throws missing or unreadable.
    static cv::Mat loadImage();
    // Writes the mark ("signature.png") and, when given, the strokes ("strokes.json"), each atomically; without
    // strokes an older "strokes.json" is removed. Throws writeFailed.
    static void save(const cv::Mat& image, const std::optional<QByteArray>& strokes);
    // Removes both files; missing files are no failure. Throws writeFailed.
    static void deleteSignature();
    // Turns an image file into a mark (ink from its alpha, or keyed out of a light background). Writes nothing.
    // Throws importTooLarge, importUnreadable or importBlank.
    static Import importImage(const QString& path);
    // The image cropped to the pixels whose alpha exceeds the threshold, with a 2-pixel margin clipped to the
    // image; nothing when there are none.
    static std::optional<cv::Mat> trimToInk(const cv::Mat& image, int alphaThreshold);
    // Whether any pixel's alpha is below 250.
    static bool hasTransparency(const cv::Mat& image);
};

} // namespace morv
