#pragma once
// The border section's live preview: what a preview depends on (its key), the reduced render of one frame
// with its border, signature and brand band, and the controller that renders it off the GUI thread 150 ms
// after the last change of its key and keeps only the result of the latest key.
#include "roll/FilmStock.hpp"
#include "writer/FilmBorderPreview.hpp"

#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace morv {

class DarkroomViewModel;
class OutputSettingsModel;

// What the border preview renders: the selected frame's developed picture and the roll's film, and the
// details line the exporter would write for that frame.
struct DarkroomBorderPreviewInput {
    QImage photo;  // null when the frame has no picture yet
    FilmType filmType = FilmType::colorNegative;
    FilmStock filmStock;
    QString metaLine;
};
// Asked when the export settings open: the selected frame's input, or nothing when no frame is selected.
using DarkroomBorderPreviewProvider = std::function<std::optional<DarkroomBorderPreviewInput>()>;
// The input for the darkroom's selected frame: its developed preview picture, the roll's film, and the details
// line as the export writes it. Nothing when no frame is selected.
std::optional<DarkroomBorderPreviewInput> darkroomBorderPreviewInput(const DarkroomViewModel& vm);

// Two previews are the same exactly when their keys are equal. The photo is compared by identity (its
// cache key), so a re-rendered frame is a new preview. The film stock is part of the key because the
// brand band prints its name.
struct BorderPreviewKey {
    FilmBorderStyle style;
    double even = 0, bottom = 0, size = 0;
    bool meta = false;
    SignatureSource source;
    QString text;
    SignatureFontChoice font;
    SignatureTone tone;
    SignaturePosition position;
    qint64 version = 0;
    std::optional<qint64> photoID;
    std::optional<QString> metaLine;
    std::optional<FilmType> filmType;
    std::optional<FilmStock> filmStock;
    bool operator==(const BorderPreviewKey&) const = default;
};
BorderPreviewKey borderPreviewKey(const OutputSettingsModel& settings, const std::optional<DarkroomBorderPreviewInput>& input);

inline constexpr int kBorderPreviewDebounceMs = 150;
// The brand band of a preview: the stock's name (none for "unknown" or a blank name), the film type's label.
BrandBand borderPreviewBand(const FilmStock& stock, FilmType filmType, bool dark);

// A restartable one-shot timer, so the debounce can be driven by a test clock.
class DebounceTimer {
public:
    virtual ~DebounceTimer() = default;
    // Fires `fire` once after `ms`, replacing any pending start.
    virtual void start(int ms, std::function<void()> fire) = 0;
    virtual void stop() = 0;
};
std::unique_ptr<DebounceTimer> makeQtDebounceTimer();

class BorderPreviewController : public QObject {
    Q_OBJECT
public:
    struct Outcome {
        QImage image;               // null when the render failed
        std::optional<QString> error;  // the renderer's message
    };
    using Renderer = std::function<QImage(const QImage& photo, const std::optional<FilmBorderSettings>& border,
                                          const QString& metaLine, const BrandBand& band)>;
    // Runs `work` away from the GUI thread and hands its outcome to `done` on the GUI thread; `done` is
    // never called after `context` is destroyed.
    using Runner = std::function<void(QObject* context, std::function<Outcome()> work, std::function<void(Outcome)> done)>;
    static Runner concurrentRunner();

    BorderPreviewController(OutputSettingsModel& settings, QObject* parent = nullptr,
                            std::unique_ptr<DebounceTimer> timer = makeQtDebounceTimer(), Runner runner = concurrentRunner(),
                            Renderer renderer = renderBorderPreview);
    ~BorderPreviewController() override;

    void setInput(std::optional<DarkroomBorderPreviewInput> input);
    const std::optional<DarkroomBorderPreviewInput>& input() const { return input_; }
    bool hasPhoto() const { return input_ && !input_->photo.isNull(); }

    // The last finished render and the line under it.
    const QImage& image() const { return image_; }
    const std::optional<QString>& error() const { return error_; }

    // Renders are started by key changes from here on; until then, and after stop(), nothing runs.
    void start();
    // A render under way finishes but its result is dropped.
    void stop();

signals:
    void changed();

private:
    void keyMayHaveChanged();
    void refresh();

    OutputSettingsModel& settings_;
    std::unique_ptr<DebounceTimer> timer_;
    Runner runner_;
    Renderer renderer_;
    std::optional<DarkroomBorderPreviewInput> input_;
    std::optional<BorderPreviewKey> key_;
    qint64 generation_ = 0;
    bool running_ = false;
    QImage image_;
    std::optional<QString> error_;
};

} // namespace morv
