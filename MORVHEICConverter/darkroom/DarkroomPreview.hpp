#pragma once
// The live preview of the selected frame and its zoom: one decode per source key, renders of one frame coalesced
// to the one in flight plus one follow-up, results of overtaken renders dropped; the zoom render.
#include "darkroom/DarkroomTask.hpp"
#include "negative/NegativeDustMark.hpp"
#include "roll/NegativeBatchQueue.hpp"

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace morv {

class DarkroomViewModel;
struct DarkroomFrameRekey;
struct DarkroomPreviewSource;
struct DarkroomDustHeal;
struct DarkroomPreviewRequest;

class DarkroomPreview : public QObject {
    Q_OBJECT
    Q_PROPERTY(QImage previewImage READ previewImage NOTIFY previewImageChanged)
    Q_PROPERTY(bool previewIsStale READ previewIsStale NOTIFY previewIsStaleChanged)
    Q_PROPERTY(QImage negativePreviewImage READ negativePreviewImage NOTIFY negativePreviewImageChanged)
    Q_PROPERTY(std::optional<QString> previewError READ previewError NOTIFY previewErrorChanged)
    Q_PROPERTY(bool previewIsCropCanvas READ previewIsCropCanvas NOTIFY previewIsCropCanvasChanged)
    Q_PROPERTY(bool previewIsDustCanvas READ previewIsDustCanvas NOTIFY previewIsDustCanvasChanged)
    Q_PROPERTY(int dustHealFailed READ dustHealFailed NOTIFY dustHealFailedChanged)
    Q_PROPERTY(QImage zoomImage READ zoomImage NOTIFY zoomImageChanged)
    Q_PROPERTY(bool zoomLoading READ zoomLoading NOTIFY zoomLoadingChanged)

public:
    // What a decoded preview source depends on: the file, the frame's geometry and frame crop, the film type.
    struct SourceKey {
        QString path;
        NegativeGeometry geometry;
        std::optional<NegativeCrop> frameCrop;
        FilmType filmType = FilmType::colorNegative;
        bool operator==(const SourceKey&) const = default;
    };
    // What a dust heal depends on.
    struct DustCacheKey {
        SourceKey source;
        bool keepFilmEdge = false;
        std::vector<NegativeDustMark> marks;
        bool operator==(const DustCacheKey&) const = default;
    };
    struct PreviewRenderInFlight {
        QUuid id;
        QDateTime since;
        bool operator==(const PreviewRenderInFlight&) const = default;
    };
    static constexpr double kZoomMaxPixel = 4000;
    static constexpr qint64 kRenderCoalesceMs = 5000;

    explicit DarkroomPreview(DarkroomViewModel& vm);
    ~DarkroomPreview() override;

    void refreshPreview();
    void resetPreviewSource();
    // The loaded source when it was decoded for this frame as it is now; never starts a load.
    std::shared_ptr<const DarkroomPreviewSource> cachedPreviewSource(const NegativeBatchItem& item) const;
    std::optional<SourceKey> sourceKey(const NegativeBatchItem& item) const;
    void requestZoom();
    void endZoom();
    // The dust tool's before/after switch: the zoom of the other state goes.
    void dropZoom();
    // Stops the render: the next refresh starts afresh (closing the roll).
    void stopRender();
    // The frame shown goes (another is selected, the roll closes or the frame failed).
    void clearPreviewImage() { setPreviewImage({}); }
    // The view model marks the shown preview stale while its frame is analysed again.
    void setPreviewIsStale(bool stale);
    // The dust note's dismiss: the failed-heal count returns to 0.
    void clearDustHealFailed() { setDustHealFailed(0); }
    // The rebuild: a render in flight follows its frame to the new id.
    void followRebuild(const DarkroomFrameRekey& rekey);

    const QImage& previewImage() const { return previewImage_; }
    // The selected frame's last developed picture: the preview, except that while the crop or dust tool shows
    // its canvas it is the picture shown before. Null when the preview is.
    const QImage& developedPreviewImage() const { return developedPreview_; }
    bool previewIsStale() const { return previewIsStale_; }
    const std::optional<PreviewRenderInFlight>& previewRenderInFlight() const { return previewRenderInFlight_; }
    const QImage& negativePreviewImage() const { return negativePreviewImage_; }
    const std::optional<QString>& previewError() const { return previewError_; }
    bool previewIsCropCanvas() const { return previewIsCropCanvas_; }
    bool previewIsDustCanvas() const { return previewIsDustCanvas_; }
    int dustHealFailed() const { return dustHealFailed_; }
    const QImage& zoomImage() const { return zoomImage_; }
    bool zoomLoading() const { return zoomLoading_; }
    bool zoomActive() const { return zoomActive_; }
    // Written by the single-frame view when its zoom crosses 1.01; it then calls requestZoom() or endZoom().
    void setZoomActive(bool active) { zoomActive_ = active; }
    bool zoomPending() const { return zoomPending_; }
    std::int64_t zoomGeneration() const { return zoomGeneration_; }
    std::int64_t previewRenderGeneration() const { return previewRenderGeneration_; }
    bool previewRenderPending() const { return previewRenderPending_; }

signals:
    void previewImageChanged();
    void previewIsStaleChanged();
    void negativePreviewImageChanged();
    void previewErrorChanged();
    void previewIsCropCanvasChanged();
    void previewIsDustCanvasChanged();
    void dustHealFailedChanged();
    void zoomImageChanged();
    void zoomLoadingChanged();

private:
    friend struct DarkroomTestSeam;  // tests only: states a long run or the outside world brings about

    void setPreviewImage(QImage image);
    void setPreviewError(std::optional<QString> error);
    void setDustHealFailed(int failed);
    void loadPreviewSource(const NegativeBatchItem& item, const SourceKey& key);
    static QCoro::Task<void> runPreviewRender(QPointer<DarkroomPreview> self, DarkroomTask::Handle task,
                                              std::int64_t generation, QUuid id, DarkroomPreviewRequest request,
                                              std::optional<DustCacheKey> dustKey, bool cropCanvas, bool dustCanvas);
    static QCoro::Task<void> runZoom(QPointer<DarkroomPreview> self, std::int64_t generation, SourceKey key, QUuid id,
                                     DarkroomPreviewRequest request);
    std::optional<DustCacheKey> dustKey(const NegativeBatchItem& item, const SourceKey& key) const;

    DarkroomViewModel& vm_;
    QImage previewImage_;
    QImage developedPreview_;
    bool previewIsStale_ = false;
    std::optional<PreviewRenderInFlight> previewRenderInFlight_;
    QImage negativePreviewImage_;
    std::optional<QString> previewError_;
    bool previewIsCropCanvas_ = false;
    bool previewIsDustCanvas_ = false;
    int dustHealFailed_ = 0;
    std::shared_ptr<const DarkroomPreviewSource> previewSource_;
    std::optional<SourceKey> previewSourceKey_;
    DarkroomTask::Handle sourceTask_;
    std::optional<SourceKey> pendingSourceKey_;
    struct DustCache {
        DustCacheKey key;
        std::shared_ptr<const DarkroomDustHeal> heal;
    };
    std::optional<DustCache> dustCache_;
    DarkroomTask::Handle previewTask_;
    std::int64_t previewRenderGeneration_ = 0;
    bool previewRenderPending_ = false;
    bool zoomActive_ = false;
    QImage zoomImage_;
    bool zoomLoading_ = false;
    struct ZoomSource {
        SourceKey key;
        std::shared_ptr<const DarkroomPreviewSource> source;
    };
    std::optional<ZoomSource> zoomSource_;
    DarkroomTask::Handle zoomTask_;
    std::int64_t zoomGeneration_ = 0;
    bool zoomPending_ = false;
};

} // namespace morv
