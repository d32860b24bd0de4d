/*
 * Builds the darkroom's state object, fills in the services it was not given, and holds the
 * setters through which its published fields change. Most setters go through publish, while the
 * queue is assigned and announced directly. Changing the selection is an ordered sequence: the old
 * frame's tools are left first, then the new id is announced, and only then are preview, notes and
 * undo state brought in line with it. Work in flight shares its frame id with this object through
 * holdFrame.
 */
#include "darkroom/DarkroomViewModel.hpp"

#include "darkroom/DarkroomComparisons.hpp"
#include "darkroom/DarkroomExportService.hpp"
#include "darkroom/DarkroomFramePipeline.hpp"
#include "platform/IdleHeapRelease.hpp"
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

// Only empty slots are filled, so a caller can replace a single service and get the defaults for
// the rest. settings is a plain pointer and is not owned here.
DarkroomServices DarkroomServices::withDefaults(DarkroomServices given) {
    if (!given.clock) given.clock = std::make_shared<SystemClock>();
    if (!given.random) given.random = std::make_shared<SystemRandom>();
    if (!given.memorySource) given.memorySource = std::make_shared<PsiMemoryPressureSource>();
    if (!given.settings) given.settings = &UserDefaults::standard();
    if (!given.pipeline) given.pipeline = std::make_shared<StandardDarkroomPipeline>();
    if (!given.heapRelease) given.heapRelease = std::make_shared<IdleHeapRelease>();
    return given;
}

DarkroomViewModel::DarkroomViewModel(PresetStore& presetStore, DarkroomSessionStore& sessionStore,
                                     DarkroomServices services, QObject* parent)
    : QObject(parent),
      presetStore_(presetStore),
      sessionStore_(sessionStore),
      services_(DarkroomServices::withDefaults(std::move(services))),
      comparisons_(std::make_unique<DarkroomComparisons>(*this)),
      queue_(0, FilmType::colorNegative, 36) {
    // The members are all constructed by now. comparisons_ was handed this object earlier, before
    // queue_ existed, because members are built in declaration order.
    installMemoryPressureSource();
    // Analysis and export both count as work: when a run ends during an export, the heap release
    // is still told busy, and it hears false only once both have ended.
    const auto workChanged = [this] { services_.heapRelease->setBusy(isRunning_ || exportRuns_.exportProgress().has_value()); };
    connect(this, &DarkroomViewModel::isRunningChanged, this, workChanged);
    connect(&exportRuns_, &DarkroomExportRuns::exportProgressChanged, this, workChanged);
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
void DarkroomViewModel::pickFilmStock(const FilmStock& stock, FilmStockOrigin origin) {
    // Both must match to skip the save: the same stock with a new origin is still stored.
    if (stock == filmStock_ && origin == filmStockOrigin_) return;
    setFilmStock(stock);
    setFilmStockOrigin(origin);
    saveSession();
}
void DarkroomViewModel::setExif(const NegativeSidecar::ExifDTO& exif) { publish(exif_, exif, &DarkroomViewModel::exifChanged); }
void DarkroomViewModel::setStage(Stage stage) { publish(stage_, stage, &DarkroomViewModel::stageChanged); }
void DarkroomViewModel::setMemoryPaused(bool paused) { publish(memoryPaused_, paused, &DarkroomViewModel::memoryPausedChanged); }
void DarkroomViewModel::setErrorBanner(std::optional<QString> banner) {
    publish(errorBanner_, std::move(banner), &DarkroomViewModel::errorBannerChanged);
}
void DarkroomViewModel::setIsRunning(bool running) { publish(isRunning_, running, &DarkroomViewModel::isRunningChanged); }
void DarkroomViewModel::setThumbnail(DarkroomImageMap& map, const QUuid& id, QImage image,
                                     void (DarkroomViewModel::*signal)()) {
    map.insert(id, std::move(image));
    // With a null signal the image is stored silently and any announcement is left to the caller.
    if (signal) emit(this->*signal)();
}

// Returns a copy, so callers can keep it as the state before an edit while the queue is replaced.
std::optional<NegativeBatchItem> DarkroomViewModel::selectedItem() const {
    if (!selectedID_) return std::nullopt;
    for (const NegativeBatchItem& item : queue_.items)
        if (item.id == *selectedID_) return item;
    return std::nullopt;
}

DarkroomHeldFrame DarkroomViewModel::holdFrame(const QUuid& id) {
    // Entries whose work has let go are dropped here, so the list does not grow with each call.
    std::erase_if(heldFrames_, [](const std::weak_ptr<std::optional<QUuid>>& held) { return held.expired(); });
    // The list and the worker share this one optional, so an id written through the list is seen
    // by work already under way.
    auto held = std::make_shared<std::optional<QUuid>>(id);
    heldFrames_.push_back(held);
    return held;
}

// --- Operations a test may override ---

void DarkroomViewModel::select(std::optional<QUuid> id) {
    if (id == selectedID_) return;
    // Has to run while selectedID_ still names the frame being left.
    tools_.leaveToolsOfSelectedFrame();
    publish(selectedID_, id, &DarkroomViewModel::selectedIDChanged);
    preview_.clearPreviewImage();
    preview_.resetPreviewSource();
    // The notes speak of the frame being left.
    tools_.setPickerNote(std::nullopt);
    tools_.dropEditing();
    tools_.dismissDustNote();
    tools_.setSelectedSuspect(std::nullopt);
    // Undo state and preview come last, once the new id is set and the old frame's image, source
    // and notes are cleared.
    history_.refreshUndoState();
    preview_.refreshPreview();
}

void DarkroomViewModel::openDetail() {
    // The stage stays as it is when the selected id no longer names a frame.
    if (selectedItem()) setStage(Stage::detail);
}

} // namespace morv

#include "moc_DarkroomViewModel.cpp"
