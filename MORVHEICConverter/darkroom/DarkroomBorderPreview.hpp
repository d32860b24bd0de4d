#pragma once
// The export settings' border preview below the widgets: what it shows for the selected frame, and the render
// of one preview away from the GUI thread, of which only the latest request's result is handed back.
#include "roll/FilmStock.hpp"
#include "writer/FilmBorderPreview.hpp"

#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace morv {

class DarkroomViewModel;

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

// The brand band of a preview: the stock's name (none for "unknown" or a blank name), the film type's label.
BrandBand borderPreviewBand(const FilmStock& stock, FilmType filmType, bool dark);

class DarkroomBorderPreviewRender : public QObject {
    Q_OBJECT
public:
    struct Request {
        QImage photo;
        std::optional<FilmBorderSettings> border;
        QString metaLine;
        BrandBand band;
    };
    struct Outcome {
        QImage image;                  // null when the render failed
        std::optional<QString> error;  // the renderer's message
    };
    using Renderer = std::function<QImage(const QImage& photo, const std::optional<FilmBorderSettings>& border,
                                          const QString& metaLine, const BrandBand& band)>;
    // Runs `work` away from the GUI thread and hands its outcome to `done` on the GUI thread; `done` is
    // never called after `context` is destroyed.
    using Runner = std::function<void(QObject* context, std::function<Outcome()> work, std::function<void(Outcome)> done)>;
    static Runner concurrentRunner();

    explicit DarkroomBorderPreviewRender(QObject* parent = nullptr, Runner runner = concurrentRunner(),
                                         Renderer renderer = renderBorderPreview);

    // Starts rendering `request`. A render still under way finishes, but its result is dropped.
    void render(Request request);
    // Drops the result of the render under way, if any.
    void cancel() { ++generation_; }

signals:
    // The outcome of the latest request, on the GUI thread; a failed render brings its message.
    void rendered(const morv::DarkroomBorderPreviewRender::Outcome& outcome);

private:
    Runner runner_;
    Renderer renderer_;
    qint64 generation_ = 0;
};

} // namespace morv
