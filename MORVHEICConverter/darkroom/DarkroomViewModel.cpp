#include "darkroom/DarkroomViewModel.hpp"

#include "darkroom/DarkroomComparisons.hpp"
#include "darkroom/DarkroomExportService.hpp"
#include "darkroom/DarkroomFramePipeline.hpp"
#include "platform/MemoryPressureSource.hpp"
#include "platform/Paths.hpp"
#include "platform/UserDefaults.hpp"

#include <algorithm>

namespace morv {
namespace {

class SystemClock final : public DarkroomClock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
};

class SystemRandom final : public DarkroomRandom {
public:
    QUuid makeID() override { return QUuid::createUuid(); }
};

} // namespace

DarkroomServices DarkroomServices::withDefaults(DarkroomServices given) {
    if (!given.clock) given.clock = std::make_shared<SystemClock>();
    if (!given.random) given.random = std::make_shared<SystemRandom>();
    if (!given.memorySource) given.memorySource = std::make_shared<PsiMemoryPressureSource>();
    if (!given.settings) given.settings = &UserDefaults::standard();
    if (!given.pipeline) given.pipeline = std::make_shared<StandardDarkroomPipeline>();
    return given;
}

DarkroomViewModel::DarkroomViewModel(PresetStore& presetStore, DarkroomSessionStore& sessionStore,
                                     DarkroomServices services, QObject* parent)
    : QObject(parent),
      presetStore_(presetStore),
      sessionStore_(sessionStore),
      services_(DarkroomServices::withDefaults(std::move(services))),
      queue_(0, FilmType::colorNegative, 36),
      comparisons_(std::make_unique<DarkroomComparisons>(*this)) {
    installMemoryPressureSource();
}

DarkroomViewModel::~DarkroomViewModel() {
    if (memorySource_) memorySource_->cancel();
}

void DarkroomViewModel::setQueue(NegativeBatchQueue queue) {
    queue_ = std::move(queue);
    emit queueChanged();
}

void DarkroomViewModel::setFilmStock(const FilmStock& stock) { publish(filmStock_, stock, &DarkroomViewModel::filmStockChanged); }
void DarkroomViewModel::setFilmStockOrigin(FilmStockOrigin origin) {
    publish(filmStockOrigin_, origin, &DarkroomViewModel::filmStockOriginChanged);
}
void DarkroomViewModel::setExif(const NegativeSidecar::ExifDTO& exif) { publish(exif_, exif, &DarkroomViewModel::exifChanged); }
void DarkroomViewModel::setStage(Stage stage) { publish(stage_, stage, &DarkroomViewModel::stageChanged); }
void DarkroomViewModel::setCropEditingID(std::optional<QUuid> id) {
    publish(cropEditingID_, id, &DarkroomViewModel::cropEditingIDChanged);
}
void DarkroomViewModel::setDustBrush(double radius) { publish(dustBrush_, radius, &DarkroomViewModel::dustBrushChanged); }
void DarkroomViewModel::setMemoryPaused(bool paused) { publish(memoryPaused_, paused, &DarkroomViewModel::memoryPausedChanged); }
void DarkroomViewModel::setErrorBanner(std::optional<QString> banner) {
    publish(errorBanner_, std::move(banner), &DarkroomViewModel::errorBannerChanged);
}
void DarkroomViewModel::setIsRunning(bool running) { publish(isRunning_, running, &DarkroomViewModel::isRunningChanged); }
void DarkroomViewModel::setPreviewIsStale(bool stale) { publish(previewIsStale_, stale, &DarkroomViewModel::previewIsStaleChanged); }

// Images are not compared pixel by pixel: every assignment is announced. No picture is no canvas either.
void DarkroomViewModel::setPreviewImage(QImage image) {
    if (image.isNull() && previewImage_.isNull()) return;
    previewImage_ = std::move(image);
    if (previewImage_.isNull()) developedPreview_ = {};
    emit previewImageChanged();
    if (previewImage_.isNull()) {
        publish(previewIsCropCanvas_, false, &DarkroomViewModel::previewIsCropCanvasChanged);
        publish(previewIsDustCanvas_, false, &DarkroomViewModel::previewIsDustCanvasChanged);
    }
}

void DarkroomViewModel::setThumbnail(DarkroomImageMap& map, const QUuid& id, QImage image,
                                     void (DarkroomViewModel::*signal)()) {
    map.insert(id, std::move(image));
    if (signal) emit(this->*signal)();
}

std::optional<NegativeBatchItem> DarkroomViewModel::selectedItem() const {
    if (!selectedID_) return std::nullopt;
    for (const NegativeBatchItem& item : queue_.items)
        if (item.id == *selectedID_) return item;
    return std::nullopt;
}

namespace {
bool editingActive(const std::optional<QUuid>& editingID, const std::optional<QUuid>& selectedID,
                   const std::optional<NegativeBatchItem>& selected) {
    return editingID && editingID == selectedID && selected &&
           selected->state.kind == NegativeBatchItem::State::Kind::done;
}
} // namespace

bool DarkroomViewModel::cropEditingActive() const { return editingActive(cropEditingID_, selectedID_, selectedItem()); }
bool DarkroomViewModel::dustEditingActive() const { return editingActive(dustEditingID_, selectedID_, selectedItem()); }

void DarkroomViewModel::clearSuspectDust() {
    ++suspectGeneration_;
    if (suspectTask_) suspectTask_->cancel();
    suspectTask_.reset();
    publish(suspectBusy_, false, &DarkroomViewModel::suspectBusyChanged);
    publish(suspectRoll_, std::optional<SuspectDustRollProgress>(), &DarkroomViewModel::suspectRollChanged);
    publish(suspectDust_, DarkroomMarkMap(), &DarkroomViewModel::suspectDustChanged);
    publish(selectedSuspect_, std::optional<NegativeDustMark>(), &DarkroomViewModel::selectedSuspectChanged);
    suspectRanIDs_.clear();
    suspectIgnored_.clear();
}

std::optional<QUuid> DarkroomViewModel::currentFrameID(const QUuid& id) const {
    const auto has = [&](const QUuid& x) {
        return std::any_of(queue_.items.begin(), queue_.items.end(), [&](const NegativeBatchItem& i) { return i.id == x; });
    };
    if (has(id)) return id;
    if (const auto it = lastIDMap_.find(id); it != lastIDMap_.end() && has(it->second)) return it->second;
    return std::nullopt;
}

QString DarkroomViewModel::canonicalPath(const QString& path) { return resolvedPath(path); }

// --- Operations of later steps ---

// Built: a function set in LaterOperations still stands in for them (the run's tests count the calls).
void DarkroomViewModel::autoExportNext() { later_.autoExportNext ? later_.autoExportNext() : runAutoExportNext(); }
void DarkroomViewModel::updateEdgePrintSummary() {
    later_.updateEdgePrintSummary ? later_.updateEdgePrintSummary() : updateEdgePrintSummaryNow();
}
void DarkroomViewModel::startNextEdgeRead() { later_.startNextEdgeRead ? later_.startNextEdgeRead() : startNextEdgeReadNow(); }
bool DarkroomViewModel::shouldReadEdgePrint(const QString& key) {
    return later_.shouldReadEdgePrint ? later_.shouldReadEdgePrint(key) : shouldReadEdgePrintNow(key);
}

} // namespace morv
