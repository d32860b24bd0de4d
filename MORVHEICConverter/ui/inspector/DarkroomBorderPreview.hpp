#pragma once
// The border section's live preview: what a preview depends on (its key), and the controller that asks the
// darkroom's border preview render for it 150 ms after the last change of its key and keeps only the result
// of the latest key.
#include "darkroom/DarkroomBorderPreview.hpp"

#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace morv {

class OutputSettingsModel;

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
    using Outcome = DarkroomBorderPreviewRender::Outcome;
    using Renderer = DarkroomBorderPreviewRender::Renderer;
    using Runner = DarkroomBorderPreviewRender::Runner;

    BorderPreviewController(OutputSettingsModel& settings, QObject* parent = nullptr,
                            std::unique_ptr<DebounceTimer> timer = makeQtDebounceTimer(),
                            Runner runner = DarkroomBorderPreviewRender::concurrentRunner(),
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
    void show(const Outcome& outcome);

    OutputSettingsModel& settings_;
    std::unique_ptr<DebounceTimer> timer_;
    DarkroomBorderPreviewRender render_;
    std::optional<QString> renderMessage_;  // what the export would say of the settings being rendered
    std::optional<DarkroomBorderPreviewInput> input_;
    std::optional<BorderPreviewKey> key_;
    bool running_ = false;
    QImage image_;
    std::optional<QString> error_;
};

} // namespace morv
