// The converter view model: the shared output settings, the queue and the watched folder composed, the queue's
// and watcher's signals relayed.
#include "converter/ConverterViewModel.hpp"

#include "platform/LanguageManager.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/Paths.hpp"
#include "platform/UserDefaults.hpp"

#include <QDir>

#include <algorithm>
#include <utility>

namespace morv {
namespace {

UserDefaults& chosenDefaults(const ConverterEnvironment& environment) {
    return environment.defaults ? *environment.defaults : UserDefaults::standard();
}

} // namespace

QString ConverterViewModel::watchModeRawValue(WatchMode mode) {
    return mode == WatchMode::darkroom ? QStringLiteral("darkroom") : QStringLiteral("convert");
}

std::optional<ConverterViewModel::WatchMode> ConverterViewModel::watchModeFromRawValue(const QString& raw) {
    if (raw == u"convert") return WatchMode::convert;
    if (raw == u"darkroom") return WatchMode::darkroom;
    return std::nullopt;
}

QString ConverterViewModel::watchModeLabel(WatchMode mode) {
    if (mode == WatchMode::darkroom) return localized("底片反转", "Invert negative", "底片反轉", "ネガ反転");
    return localized("转换格式", "Convert", "轉換格式", "変換");
}

ConverterViewModel::ConverterViewModel(ConverterEnvironment environment, QObject* parent)
    : QObject(parent),
      defaults_(chosenDefaults(environment)),
      ownSettings_(environment.outputSettings ? nullptr : std::make_unique<OutputSettingsModel>(defaults_)),
      settings_(environment.outputSettings ? *environment.outputSettings : *ownSettings_),
      // Taken as stored, unchecked: an unknown mode reads as convert where it is used.
      watchModeRaw_(defaults_, QStringLiteral("watchFolderMode"), QStringLiteral("convert"),
                    [this](const QString&) { emit watchModeRawChanged(); }, {.restoreWritesBack = false}) {
    NotificationCenter& notifications =
        environment.notifications ? *environment.notifications : NotificationCenter::current();
    queue_ = std::make_unique<ConversionQueue>([this] { return queueSettings(); }, notifications,
                                               std::move(environment.convertFile), photos_);
    watch_ = std::make_unique<WatchedFolderController>(*this, defaults_, photos_, queue_->ownOutputs(),
                                                       environment.watcherOptions, environment.previewHold,
                                                       std::move(environment.owedRecord));
    connect(queue_.get(), &ConversionQueue::tasksChanged, this, &ConverterViewModel::tasksChanged);
    connect(queue_.get(), &ConversionQueue::isAddingChanged, this, &ConverterViewModel::isAddingFilesChanged);
    connect(queue_.get(), &ConversionQueue::isConvertingChanged, this, &ConverterViewModel::isConvertingChanged);
    connect(queue_.get(), &ConversionQueue::isConvertingChanged, this, [this] { heapRelease_.setBusy(queue_->isConverting()); });
    connect(watch_.get(), &WatchedFolderController::watchedFolderURLChanged, this,
            &ConverterViewModel::watchedFolderURLChanged);
    connect(watch_.get(), &WatchedFolderController::watchWarningChanged, this, &ConverterViewModel::watchWarningChanged);
    // A watched file that failed (taken half written, say) is taken again once it changes.
    connect(queue_.get(), &ConversionQueue::taskFailed, watch_.get(),
            [w = watch_.get()](const QString& source) { w->retakeOnChange({source}); });
    // Nobody may be at the window to press Convert again: watched files that waited behind a run get one of
    // their own when it ends, or when their folder is back if it went away meanwhile.
    connect(queue_.get(), &ConversionQueue::runFinished, this, &ConverterViewModel::startRunForWaitingWatchedFiles);
    connect(watch_.get(), &WatchedFolderController::watchedFolderURLChanged, this, &ConverterViewModel::startRunForWaitingWatchedFiles);
    connect(&settings_, &OutputSettingsModel::changed, this, &ConverterViewModel::outputSettingsChanged);
    // What waits on a drive is tried again when the queue's scheduler says: a watched photo by a look on its card,
    // the rest by the queue.
    connect(&queue_->driveWaits(), &DriveWaits::due, this, &ConverterViewModel::driveWaitsDue);
    // A drive mounted: the one an entry waits for may be back.
    connect(&mounts_, &MountTableWatch::changed, &queue_->driveWaits(), &DriveWaits::driveCameOrWent);
    connect(&mounts_, &MountTableWatch::changed, this, [] { removeTemporariesLeftInBackground(); });
}

ConverterViewModel::~ConverterViewModel() {
    // The watcher goes first, so that nothing feeds the queue while it winds down.
    watch_.reset();
    queue_.reset();
}

void ConverterViewModel::startConversion() {
    const QStringList untaken = watch_->takeUntaken();
    if (untaken.isEmpty()) {
        queue_->startConversion();
        return;
    }
    // Listed as any added file is, then the run takes them with every pending entry.
    QList<ConversionQueue::Incoming> incoming;
    for (const QString& f : untaken) incoming.append({f});
    queue_->add(incoming, {}, [this](const QList<QUuid>&) { queue_->startConversion(); });
}

void ConverterViewModel::enqueueAndConvert(const QStringList& files) {
    QList<FolderWatcher::Handed> handed;
    for (const QString& f : files) handed.append({f});
    enqueueAndConvert(handed);
}

void ConverterViewModel::enqueueAndConvert(const QList<FolderWatcher::Handed>& files) {
    QList<ConversionQueue::Incoming> incoming;
    for (const FolderWatcher::Handed& f : files) incoming.append({f.path, f.photo ? f.photo->id : 0});
    // A file that failed before and is delivered again is queued afresh where it changed since; as it was, it
    // stays failed.
    const ConversionQueue::AddOptions options{.replacingFailed = true, .withContentWhereTimesCantTell = true};
    queue_->add(incoming, options, [this](const QList<QUuid>& added) {
        if (!added.isEmpty()) convertWaitingPhotos();
    });
}

QString ConverterViewModel::addingText() const {
    const QStringList drives = addsWaitFor();
    if (drives.isEmpty()) return localized("正在添加文件…", "Adding files…", "正在加入檔案…", "ファイルを追加しています…");
    QStringList shown;
    for (const QString& drive : drives) shown.append(QDir::toNativeSeparators(drive));
    return localized("正在添加文件 —— 正在等待磁盘 %1 响应", "Adding files — waiting for the drive %1 to answer",
                     "正在加入檔案 —— 正在等待磁碟 %1 回應", "ファイルを追加しています —— ドライブ %1 の応答を待っています")
        .arg(shown.join(QStringLiteral(", ")));
}

void ConverterViewModel::convertWaitingPhotos() {
    if (!queue_->isConverting() && !watch_->awaitedFolder()) {
        queue_->startConversion();
        return;
    }
    // The run going on has its list already; these wait for the run that starts when it ends. Their folder gone
    // meanwhile (a card pulled out while they were listed), they wait for it to be back.
    runOwed_ = true;
}

void ConverterViewModel::startRunForWaitingWatchedFiles() {
    if (!runOwed_ || queue_->isConverting()) return;
    // Their folder gone (a card pulled out): converting now would only fail them. The run waits for it.
    if (!watch_->watchedFolderURL()) return;
    runOwed_ = false;
    // Like any run, it takes every pending entry but those that wait for their card: the watcher, reading the card
    // as it comes back, hands those back once it has found them, and a run takes them then.
    const bool pending = std::any_of(queue_->tasks().cbegin(), queue_->tasks().cend(),
                                     [](const ConversionTask& t) { return t.status == ConversionTask::Status::pending; });
    if (pending) queue_->startConversion();
}

void ConverterViewModel::outputSettingsChanged(OutputSettingsModel::Field field) {
    if (field != OutputSettingsModel::Field::outputMode) return;
    if (settings_.outputDriveOut()) return;
    queue_->driveWaits().driveCameOrWent();
    const qsizetype refused = queue_->pendAgainWhatTheOutputDriveRefused();
    if (refused > 0 || queue_->waitingForOutputDrive() > 0) convertWaitingPhotos();
}

void ConverterViewModel::driveWaitsDue(DriveWaits::Lane lane, const QSet<QUuid>& photos) {
    if (lane == DriveWaits::Lane::itsCard) {
        watch_->lookForWaitingPhotos();
        return;
    }
    // The output folder's drive known out: its entries wait for its return (outputSettingsChanged).
    queue_->retryDriveWaits(photos, !settings_.outputDriveOut());
}

std::optional<QString> ConverterViewModel::waitNote(const ConversionTask& task) const {
    // Between counted tries its drive is in: it isn't waited for, the photo is tried again.
    if (task.status == ConversionTask::Status::pending && !queue_->behindStoppedConversion(task.id))
        if (auto note = driveTryNote(queue_->driveWaits().wait(task.id))) return note;
    return queue_->waitNote(task);
}

void ConverterViewModel::cancelConversion() {
    // The user stopped the run: what was pending then stays pending until they press Convert again.
    runOwed_ = false;
    queue_->cancelConversion();
}

void ConverterViewModel::stopWatching() {
    runOwed_ = false;
    watch_->stopWatching();
}

void ConverterViewModel::stopWatchingAndForget() {
    runOwed_ = false;
    watch_->stopWatchingAndForget();
}

ConversionQueue::Settings ConverterViewModel::queueSettings() const {
    ConversionQueue::Settings s;
    s.outputMode = settings_.outputMode();
    s.run.keepMetadata = settings_.metadataMode() == MetadataMode::keep;
    s.run.request.decorate.maxLongEdge = settings_.maxLongEdge();
    s.run.request.decorate.watermark = settings_.watermark();
    s.run.request.encode.format = settings_.outputFormat();
    s.run.request.encode.quality = settings_.qualityPreset().rawValue();
    return s;
}

} // namespace morv

#include "moc_ConverterViewModel.cpp"
