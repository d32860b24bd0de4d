// The converter view model: the shared output settings, the queue and the watched folder composed, the queue's
// and watcher's signals relayed.
#include "converter/ConverterViewModel.hpp"

#include "platform/LanguageManager.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/Paths.hpp"
#include "platform/UserDefaults.hpp"

#include <QDir>
#include <QTimer>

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
    // A photo that waits for its card is looked for at once: its card may be in.
    connect(queue_.get(), &ConversionQueue::photosWaitForTheirCard, watch_.get(), &WatchedFolderController::lookForWaitingPhotos);
    connect(&settings_, &OutputSettingsModel::changed, this, &ConverterViewModel::outputSettingsChanged);
    connect(queue_.get(), &ConversionQueue::photosWaitForOutputDrive, this, &ConverterViewModel::photosWaitForOutputDrive);
    connect(queue_.get(), &ConversionQueue::addedPhotosWaitForTheirDrive, this, [this] { retryDriveWaits(false); });
    driveRetry_.setSingleShot(true);
    connect(&driveRetry_, &QTimer::timeout, this, &ConverterViewModel::driveRetryDue);
    // A drive mounted: the one an entry waits for may be back.
    connect(&mounts_, &MountTableWatch::changed, this, [this] { retryDriveWaits(true); });
    connect(&mounts_, &MountTableWatch::changed, this, [] { removeTemporariesLeftInBackground(); });
    connect(queue_.get(), &ConversionQueue::runFinished, this, [this] {
        if (queue_->waitingForTheirDrive() == 0 && queue_->waitingForOutputDrive() == 0) driveRetries_ = 0;
    });
}

ConverterViewModel::~ConverterViewModel() {
    // The watcher goes first, so that nothing feeds the queue while it winds down.
    watch_.reset();
    queue_.reset();
}

void ConverterViewModel::enqueueAndConvert(const QStringList& files) {
    QList<FolderWatcher::Handed> handed;
    for (const QString& f : files) handed.append({f});
    enqueueAndConvert(handed);
}

void ConverterViewModel::enqueueAndConvert(const QList<FolderWatcher::Handed>& files) {
    QList<ConversionQueue::Incoming> incoming;
    for (const FolderWatcher::Handed& f : files) incoming.append({f.path, f.photo ? f.photo->id : 0});
    // A file that failed before and was delivered again has changed since: it is queued afresh.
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
    // Like any run, it takes every pending entry.
    const bool pending = std::any_of(queue_->tasks().cbegin(), queue_->tasks().cend(),
                                     [](const ConversionTask& t) { return t.status == ConversionTask::Status::pending; });
    if (pending) queue_->startConversion();
}

void ConverterViewModel::outputSettingsChanged(OutputSettingsModel::Field field) {
    if (field != OutputSettingsModel::Field::outputMode) return;
    driveRetries_ = 0;
    if (settings_.outputDriveOut()) return;
    const qsizetype refused = queue_->pendAgainWhatTheOutputDriveRefused();
    if (refused > 0 || queue_->waitingForOutputDrive() > 0) convertWaitingPhotos();
}

void ConverterViewModel::photosWaitForOutputDrive() {
    // Known out, it is back when the settings say so (outputSettingsChanged).
    if (!settings_.outputDriveOut()) retryDriveWaits(false);
}

namespace {
constexpr std::chrono::milliseconds kLongestDriveRetry{32000};
}

void ConverterViewModel::retryDriveWaits(bool soon) {
    if (soon) {
        driveRetries_ = 0;
        // A mount brings the next try nearer, never puts it off: mounts that come and go faster than that (other
        // cards, a desktop's automounts) would otherwise hold the waiting photos for good.
        if (driveRetry_.isActive() && driveRetry_.remainingTimeAsDuration() <= kDriveNotAnswering) return;
        driveRetry_.stop();
    }
    if (driveRetry_.isActive()) return;
    const auto wait = std::min<std::chrono::milliseconds>(kDriveNotAnswering * (1 << std::min(driveRetries_, 5)), kLongestDriveRetry);
    ++driveRetries_;
    driveRetry_.start(wait);
}

void ConverterViewModel::driveRetryDue() {
    const bool outputDriveIn = !settings_.outputDriveOut();
    if (queue_->waitingForTheirDrive() == 0 && (!outputDriveIn || queue_->waitingForOutputDrive() == 0)) {
        driveRetries_ = 0;
        return;
    }
    // A run going on: they are tried after the next wait.
    if (queue_->isConverting()) {
        retryDriveWaits(false);
        return;
    }
    queue_->retryDriveWaits(outputDriveIn);
}

std::optional<QString> ConverterViewModel::waitNote(const ConversionTask& task) const {
    if (task.status == ConversionTask::Status::pending && !task.waitsForStoppedConversion) {
        if (const auto photo = queue_->watchedPhoto(task.id)) return morv::waitNote(*photo);
        if (auto note = queue_->itsDriveWaitNote(task.id)) return note;
    }
    return task.waitNote();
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
