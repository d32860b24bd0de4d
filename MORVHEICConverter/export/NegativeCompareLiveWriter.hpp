#pragma once
// The live comparison of a frame: a three-second movie in which the negative fades in over the positive and
// a glowing line then wipes back to the positive, written as a live photo pair (HEIC key photo + QuickTime
// movie sharing a content identifier) and optionally as a plain MP4.
#include <QString>

#include <opencv2/core.hpp>

#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace morv {

// Thrown when a stop was requested while work was under way; never a failure of its own.
class CancellationError : public std::runtime_error {
public:
    CancellationError() : std::runtime_error("cancelled") {}
};

namespace NegativeCompareLiveWriter {

inline constexpr int kFramesPerSecond = 30;
inline constexpr int kFrameCount = 90;
inline constexpr int kKeyFrame = 75;
inline constexpr int kMaxLongSide = 3840;
inline constexpr double kStillQuality = 0.9;

// Pixels are 8-bit RGBA, sRGB, row 0 at the top. Positions in the algorithms below are measured, like the
// rest of the geometry, from the lower-left corner.
struct Composer {
    cv::Mat before;      // the negative, exactly `photo` pixels
    cv::Mat after;       // the positive, same size
    cv::Size photo;      // size of the photo area
    double mat = 0;      // mat width on each side, in photo pixels
    cv::Vec4b matColor;  // RGBA
    // Applied to the matted frame; returns the whole decorated picture (it may add pixels on any side).
    std::function<cv::Mat(const cv::Mat&)> decorate;
    double outputScale = 1;  // applied when below 1
    int width = 2;
    int height = 2;

    // One frame of the animation: `width` × `height`, RGBA. The same inputs always give the same pixels.
    cv::Mat compose(double fade, double wipe) const;

    // Buffers reused across the frames of one movie. When the decoration only adds pixels below the matted
    // frame and leaves it as it was (the brand band), it is drawn once and each frame redraws just the photo.
    struct Workspace {
        bool prepared = false;
        cv::Mat decorated;  // the decorated frame, nothing when the decoration can't be reused
        cv::Mat photoArea;  // the photo's place inside `decorated`
        cv::Mat scaled;
        cv::Mat padded;
    };
    // The same pixels as compose(fade, wipe), drawn into `workspace`; valid until its next use.
    cv::Mat compose(double fade, double wipe, Workspace& workspace) const;
    // Draws the wipe line at x (photo pixels) with the given strength over `photoImage` (photo-sized).
    void wipeLine(cv::Mat& photoImage, double x, double strength) const;
};

struct Phases {
    double fade = 0;
    double wipe = 0;
    bool operator==(const Phases&) const = default;
};

// RGBA 250/246/236, opaque.
const cv::Vec4b& paperMatColor();

// Photo size for a source of w × h pixels: room for a 6 % mat on both sides within 3840; never below 2.
cv::Size outputSize(double width, double height);
// An even whole number of pixels, at least 2.
int evenPixels(double x);
// The picture stretched to exactly `size` once (Lanczos), as 8-bit RGBA; nothing when it can't be made.
std::optional<cv::Mat> prepare(const cv::Mat& image, cv::Size size);
// The phase pair at frame i (30 frames per second).
Phases phases(int frame);
// The mat width for a photo: 6 % of the shorter side, rounded half away from zero.
double matWidth(cv::Size photo);

// --- Writing ---

// The failures of the writer and the export. Compared case by case; `writerFailed` also by its text.
class WriteError : public std::runtime_error {
public:
    enum class Case { writerFailed, encoderUnavailable, stillFailed, pairingBroken };
    // `systemError`: the errno behind the failure when the file system or the memory refused (0 otherwise).
    static WriteError writerFailed(const QString& text, int systemError = 0) {
        WriteError e(Case::writerFailed, text);
        e.systemError_ = systemError;
        return e;
    }
    static WriteError encoderUnavailable() { return WriteError(Case::encoderUnavailable); }
    static WriteError stillFailed() { return WriteError(Case::stillFailed); }
    static WriteError pairingBroken() { return WriteError(Case::pairingBroken); }

    Case errorCase() const { return case_; }
    const QString& text() const { return text_; }
    int systemError() const { return systemError_; }
    bool operator==(const WriteError& o) const {
        return case_ == o.case_ && (case_ != Case::writerFailed || text_ == o.text_);
    }

private:
    explicit WriteError(Case c, QString text = {})
        : std::runtime_error(text.isEmpty() ? "live comparison write error" : text.toStdString()), case_(c), text_(std::move(text)) {}
    Case case_;
    QString text_;
    int systemError_ = 0;
};

struct LiveTarget {
    QString url;
    QString identifier;
};

struct Output {
    QString still;
    QString video;
    std::optional<QString> mp4;
    QString identifier;
    bool operator==(const Output&) const = default;
};

struct PairReport {
    std::optional<QString> stillIdentifier;
    std::optional<QString> movieIdentifier;
    bool hasStillImageTime = false;
    bool operator==(const PairReport&) const = default;
};

// Codec names (FFmpeg encoders) tried for each movie, in order. Open for tests that need a missing encoder.
struct EncoderChoice {
    std::vector<std::string> live{"libx265", "libx264"};
    std::vector<std::string> mp4{"libx264"};
};

// Writes the requested movies (nothing when neither is given): 90 frames at 30 fps, each composed once and
// sent to both. The live movie also gets its content identifier and still-image-time track. Throws
// WriteError, or CancellationError when `stop` is requested (checked before every frame); partial files stay.
// `beforeFrame` (tests) is called with each frame's index before it is composed.
void write(const Composer& composer, const std::optional<LiveTarget>& live, const std::optional<QString>& mp4,
           std::stop_token stop = {}, const EncoderChoice& encoders = {},
           const std::function<void(int)>& beforeFrame = {});

// Writes the key frame as a HEIC photo whose Exif carries the identifier in an Apple maker note (entry 17).
// Throws WriteError::stillFailed.
void writeStill(const Composer& composer, const QString& identifier, const QString& url);

// Reads the pair back with our own box reader. A file that can't be read or parsed gives absent values.
PairReport verifyPair(const QString& still, const QString& movie);

// Average bit rate of the movies for a frame size.
std::int64_t averageBitRate(int width, int height);

} // namespace NegativeCompareLiveWriter
} // namespace morv
