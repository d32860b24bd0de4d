#pragma once
// The converter's one state object: the application-wide output settings (the shared OutputSettingsModel),
// the conversion queue and its runs, and the watched folder that feeds the queue or the darkroom. It composes
// the three; the views bind the settings object itself and the queue's and watcher's state through it.
// Main thread only.
#include "converter/ConversionQueue.hpp"
#include "converter/FolderWatcher.hpp"
#include "converter/WatchedFolderController.hpp"
#include "platform/IdleHeapRelease.hpp"
#include "platform/MountTableWatch.hpp"
#include "platform/StoredProperty.hpp"
#include "settings/OutputSettingsModel.hpp"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace morv {

class NotificationCenter;
class UserDefaults;

// The services the view model works with; tests replace them.
struct ConverterEnvironment {
    UserDefaults* defaults = nullptr;               // the standard store when absent
    OutputSettingsModel* outputSettings = nullptr;  // the application's; absent: the view model keeps one over `defaults`
    NotificationCenter* notifications = nullptr;    // the desktop's centre when absent
    FileConverter convertFile;                      // reads the source and writes it with the image writer when empty
    FolderWatcherOptions watcherOptions;
    std::chrono::milliseconds previewHold{3000};    // how long a watched JPEG/HEIC waits for its RAW twin
    OwedRecordCodec owedRecord;                     // how the watched folder's owed record is made, read and kept
};

class ConverterViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isConverting READ isConverting NOTIFY isConvertingChanged)
    Q_PROPERTY(QString watchModeRaw READ watchModeRaw WRITE setWatchModeRaw NOTIFY watchModeRawChanged)

public:
    enum class WatchMode { convert, darkroom };
    static constexpr std::array<WatchMode, 2> allWatchModes{WatchMode::convert, WatchMode::darkroom};
    static QString watchModeRawValue(WatchMode mode);
    static std::optional<WatchMode> watchModeFromRawValue(const QString& raw);
    static QString watchModeLabel(WatchMode mode);

    using DarkroomIntake = WatchedFolderController::DarkroomIntake;

    explicit ConverterViewModel(ConverterEnvironment environment = {}, QObject* parent = nullptr);
    ~ConverterViewModel() override;

    // ---- Output settings --------------------------------------------------------------------------------
    // The shared settings object: the converter's runs read it, views bind it and its changed() directly.
    OutputSettingsModel& outputSettings() const { return settings_; }

    // ---- Queue and run ------------------------------------------------------------------------------------
    const QList<ConversionTask>& tasks() const { return queue_->tasks(); }
    // What an entry says while it waits (ConversionQueue::waitNote), or, between a drive's counted tries, that its
    // drive answered with an error.
    std::optional<QString> waitNote(const ConversionTask& task) const;
    // The watched photos, from their arrival to their output.
    const PhotoRecords& watchedPhotos() const { return *photos_; }
    bool isConverting() const { return queue_->isConverting(); }
    int completedCount() const { return queue_->completedCount(); }
    std::int64_t totalOriginalSize() const { return queue_->totalOriginalSize(); }
    std::int64_t totalConvertedSize() const { return queue_->totalConvertedSize(); }
    // Bytes saved by the completed entries: their source sizes minus their written sizes, never below 0.
    std::int64_t savedBytes() const { return queue_->savedBytes(); }

    void addFiles(const QStringList& urls) { queue_->addFiles(urls); }
    bool isAddingFiles() const { return queue_->isAdding(); }
    // The drives an add waits for that have answered nothing of it for a moment (isAddingFilesChanged tells).
    QStringList addsWaitFor() const { return queue_->addsWaitFor(); }
    // What the list says while files are added, in the interface language: the drives it waits for, where it does.
    QString addingText() const;
    void collectSupportedFiles(const QString& folder) { queue_->collectSupportedFiles(folder); }
    void addTask(const QString& url) { queue_->addTask(url); }
    void removeTask(const QUuid& id) { queue_->removeTask(id); }
    // Also takes the photos on the watched card that the watch left untaken (WatchedFolderController::takeUntaken).
    void startConversion();
    // Also drops the run owed to watched files waiting behind the cancelled run: they wait for Convert.
    void cancelConversion();

    // ---- Watched folder -----------------------------------------------------------------------------------
    std::optional<QString> watchedFolderURL() const { return watch_->watchedFolderURL(); }
    // The watched folder while it is gone from its path and waited for; absent otherwise.
    std::optional<QString> awaitedWatchFolder() const { return watch_->awaitedFolder(); }
    std::optional<QString> soughtWatchFolder() const { return watch_->soughtFolder(); }
    QString watchModeRaw() const { return watchModeRaw_(); }
    void setWatchModeRaw(const QString& raw) { watchModeRaw_.set(raw); }
    std::optional<QString> watchWarning() const { return watch_->watchWarning(); }
    // The main window clears it on Dismiss.
    void setWatchWarning(std::optional<QString> warning) { watch_->setWatchWarning(std::move(warning)); }
    void setDarkroomIntake(DarkroomIntake intake) { watch_->setDarkroomIntake(std::move(intake)); }

    void restoreWatchFolder() { watch_->restoreWatchFolder(); }
    void startWatching(const QString& folder, bool keepBookmark) { watch_->startWatching(folder, keepBookmark); }
    bool owedRecordSettled() const { return watch_->owedRecordSettled(); }
    // A stopped watch owes its waiting files no run: they wait for Convert like any other entry.
    void stopWatching();
    void stopWatchingAndForget();
    void handleWatchedFiles(const QStringList& files) { watch_->handleWatchedFiles(files); }
    void cancelPendingIntakes() { watch_->cancelPendingIntakes(); }
    void convertWatchedFiles(const QStringList& files, bool darkroomNotReady) {
        watch_->convertWatchedFiles(files, darkroomNotReady);
    }
    // Queues watched files and starts a run; while one converts, a run starts for them when it has ended. A
    // watched photo's entry knows it by its record.
    void enqueueAndConvert(const QStringList& files);
    void enqueueAndConvert(const QList<FolderWatcher::Handed>& files);
    // Listed photos that waited are here again (found on their card): converted now, or when the run going on has
    // ended.
    void convertWaitingPhotos();
    // Watched files that failed elsewhere (in the darkroom): each is handed over again once it has changed.
    void retakeWatchedFiles(const QStringList& files) { watch_->retakeOnChange(files); }
    int heldPreviewCount() const { return watch_->heldPreviewCount(); }

signals:
    void tasksChanged();
    void isAddingFilesChanged();
    void isConvertingChanged();
    void watchedFolderURLChanged();
    void watchModeRawChanged();
    void watchWarningChanged();

private:
    ConversionQueue::Settings queueSettings() const;
    void startRunForWaitingWatchedFiles();
    // The output folder changed, or its drive is back: photos that waited for the drive are converted.
    void outputSettingsChanged(OutputSettingsModel::Field field);
    // Entries the queue's scheduler found due: a watched photo's card is looked at; added files and what waits for
    // the output folder's drive (while the settings know it in) are tried again by the queue.
    void driveWaitsDue(DriveWaits::Lane lane, const QSet<QUuid>& photos);

    UserDefaults& defaults_;
    std::unique_ptr<OutputSettingsModel> ownSettings_;  // when the environment brings none
    OutputSettingsModel& settings_;
    StoredProperty<QString> watchModeRaw_;

    std::shared_ptr<PhotoRecords> photos_ = std::make_shared<PhotoRecords>();
    std::unique_ptr<ConversionQueue> queue_;
    std::unique_ptr<WatchedFolderController> watch_;
    // The watch queued photos while a run converted (or while its folder was gone): a run is owed to its photos
    // still pending when it ends (or when the folder is back). A Stop, or Stop Watching, leaves them to Convert.
    bool runOwed_ = false;
    MountTableWatch mounts_;
    // What the conversions' threads freed is given back once a run has ended and none follows at once.
    IdleHeapRelease heapRelease_;
};

} // namespace morv
