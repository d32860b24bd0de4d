#pragma once
// The converter's watched folder: its bookmark, the watcher, and where each settled batch goes: to the
// conversion queue or, in the darkroom watch mode, to the darkroom with an export plan. Main thread only.
#include "converter/FolderWatcher.hpp"
#include "platform/OwnerPost.hpp"
#include "platform/WorkPools.hpp"
#include "writer/DarkroomExportSettings.hpp"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace morv {

class ConverterViewModel;
class OwnOutputs;
class UserDefaults;
// The owed record's file, as the threads that write and read it know it.
struct OwedRecordFile;

// How the owed record is made and read (encodeOwedPhotos, decodeOwedPhotos), and where it is kept. Both run on the
// record's own thread, never the window's: a full record takes tens of ms either way.
struct OwedRecordCodec {
    std::function<QByteArray(const QString& folder, const OwedPhotos& owed, qsizetype* dropped)> encode =
        [](const QString& folder, const OwedPhotos& owed, qsizetype* dropped) { return encodeOwedPhotos(folder, owed, dropped); };
    std::function<OwedPhotos(const QByteArray& record, const QString& folder, bool* unreadable, qsizetype* leftOut,
                             qsizetype* unreadEntries)>
        decode = [](const QByteArray& record, const QString& folder, bool* unreadable, qsizetype* leftOut, qsizetype* unreadEntries) {
            return decodeOwedPhotos(record, folder, unreadable, leftOut, unreadEntries);
        };
    // Empty: "<data folder>/<application identifier>/watched-owed.json" (none without a data folder).
    QString file;
};

class WatchedFolderController : public QObject {
    Q_OBJECT

public:
    using DarkroomIntake =
        std::function<void(const QStringList& files, const std::optional<DarkroomExportSettings>& plan)>;

    // `owner` gives the watch mode and the output settings and takes batches to convert. The photos the watch
    // brings are kept in `photos`, and what the folder is owed of them in the record's file, across a quit.
    WatchedFolderController(ConverterViewModel& owner, UserDefaults& defaults, std::shared_ptr<PhotoRecords> photos,
                            std::shared_ptr<const OwnOutputs> ownOutputs, FolderWatcherOptions watcherOptions,
                            std::chrono::milliseconds previewHold, OwedRecordCodec codec = {}, QObject* parent = nullptr);
    ~WatchedFolderController() override;

    std::optional<QString> watchedFolderURL() const { return watchedFolderURL_; }
    // The folder whose path is waited for while it is gone (removed, moved away, its drive unplugged); it is
    // watched again once a folder is there. Absent otherwise.
    std::optional<QString> awaitedFolder() const { return awaitedFolder_; }
    // The folder the start looks for while its drive hasn't answered (a card that hangs); absent otherwise.
    std::optional<QString> soughtFolder() const { return soughtFolder_; }
    // Made again at every read, so that it follows the interface language.
    std::optional<QString> watchWarning() const;
    // The photos on the card at the path that the watch didn't take, as it couldn't be told from a card never seen
    // (said in the warning until then): Convert takes them.
    QStringList takeUntaken();
    // A text set from outside (nothing, to dismiss) stays as given.
    void setWatchWarning(std::optional<QString> warning);
    void setDarkroomIntake(DarkroomIntake intake) { darkroomIntake_ = std::move(intake); }

    void restoreWatchFolder();
    // Watches `folder` once what its stored record owes is read (off this thread): at once when there is none.
    void startWatching(const QString& folder, bool keepBookmark);
    // Nothing of the owed record is on its way: no start reads it (the folder chosen is then watched, or refused)
    // and every record asked for is written.
    bool owedRecordSettled() const { return !starting_ && recordsOnTheirWay_ == 0 && !recordWanted_; }
    void stopWatching();
    void stopWatchingAndForget();
    // Files the watch settled, as plain files (no photo of the watch's record).
    void handleWatchedFiles(const QStringList& files);
    // What the watcher hands over, routed by the watch mode.
    void handleHandOver(const QList<FolderWatcher::Handed>& files);
    void cancelPendingIntakes();
    void convertWatchedFiles(const QStringList& files, bool darkroomNotReady);
    // Watched files whose conversion or development failed: each is taken again once it has changed.
    void retakeOnChange(const QStringList& files);
    // Photos began to wait for their card: the watcher looks for them at once, their card may be in.
    void lookForWaitingPhotos();
    // The batches the darkroom intake holds: while their folder is looked at, and while their previews wait for
    // their RAW.
    int heldPreviewCount() const { return int(heldIntakes_.size()); }

signals:
    void watchedFolderURLChanged();
    void watchWarningChanged();

private:
    static inline const QString kWatchBookmarkKey = QStringLiteral("watchFolderBookmark");
    // Where an earlier version kept the owed record: read once where there is no file, and gone once the file holds it.
    static inline const QString kOwedPhotosKey = QStringLiteral("watchFolderOwedPhotos");

    void setWatchedFolderURL(std::optional<QString> folder);
    // Ends the watch; `untakenGo`: the photos it had seen and not read are owed no more (a stop, not a new start).
    void endWatch(bool untakenGo);
    // A watcher, which keeps in the record what the folder's cards are owed (keepRecordOf).
    std::unique_ptr<FolderWatcher> makeWatcher();
    // The darkroom watch's intake of a batch: its files, less the previews beside their RAW, go to the darkroom
    // with an export plan; previews alone wait a moment for their RAW first.
    void scheduleDarkroomIntake(const QStringList& files);
    // The plan for frames the watch brings; none, and a warning, when it would export into the watched folder.
    std::optional<DarkroomExportSettings> darkroomAutoExportPlan(bool outputInsideWatchedFolder);
    // Runs `look` (which asks the watched folder's drive) on the watcher's thread, then the function it returns on
    // this one, unless the intake was cancelled meanwhile.
    void lookAtFolder(const QUuid& intake, std::function<std::function<void()>()> look);
    void convertHandedOver(const QList<FolderWatcher::Handed>& files, bool darkroomNotReady);
    void folderWentAway();
    void noteFolderGone(const QString& folder);
    void folderCameBack();
    void clearGoneWarning();
    // The record of what this folder is owed: its photos not converted yet (PhotoRecords::owed). Made and written
    // on the record's thread at once, so that a cut loses none of them: one in flight, and the changes meanwhile
    // in the one after it.
    void askOwedRecord();
    // Asks for one at once, behind any on its way.
    void makeOwedRecord();
    // Asks the record's thread for the clean end's writes; never waits for them.
    void endCleanly();
    // The watch ended cleanly: its kept listing goes, on the record's thread.
    void endListing();
    // The record is removed here, behind every record asked before: none of those is written after it.
    void ownRecordChange();
    // A record made or removed on its thread is back here; `kept`: the file holds it. The next is asked if wanted.
    // `error`: why a record that owes photos couldn't be written (0: kept, or nothing to say).
    void recordLanded(bool kept, int error);
    // An earlier version kept the record in the settings: gone once the file holds it.
    void forgetRecordInSettings();
    // Runs `then` here once every record asked so far has come back (at once when none is on its way).
    void afterOwedRecords(std::function<void()> then);
    // What the stored record owes at the folder a start watches, read and loaded on the record's thread.
    struct RecordRead {
        bool unreadable = false;
        qsizetype leftOut = 0;
        qsizetype unreadEntries = 0;  // entries of it that can't be read, where the rest could
        bool empty = true;  // it owes nothing at that folder
        bool inFile = false;  // the file holds the record (the settings' copy of an earlier version may go)
    };
    // The start, once the stored record is read and what it owes is known.
    // `askedMs`: when it was asked for, where the start comes later (askedWatcher_ noted what the folder held then).
    void startWatchingRead(const QString& folder, bool keepBookmark, const RecordRead& read,
                           std::optional<std::int64_t> askedMs = std::nullopt);
    // This watch keeps the record of `folder`, whose photos owed from before are known already.
    void keepRecordOf(const QString& folder);
    void photosChanged(bool waiting);
    // While the folder is there, how many photos still wait for their card.
    void noteOwedCount();
    // The start's look for the folder is over (found, gone, refused or stopped).
    void stopSeeking();
    using Text = std::function<QString()>;
    void showWarning(Text text);
    // How many owed photos the stored record left out (the watcher still knows them, until a quit).
    void noteOwedLeftOut(qsizetype count);
    // What the stored record read last left out: photos past its bounds, entries that can't be read.
    void noteRecordRead(const RecordRead& read);
    static QString watchFailureText(FileSystemEventStream::Failure failure, bool whileWatching);

    ConverterViewModel& owner_;
    UserDefaults& defaults_;
    std::shared_ptr<PhotoRecords> photos_;
    std::shared_ptr<const OwnOutputs> ownOutputs_;
    FolderWatcherOptions watcherOptions_;
    std::chrono::milliseconds previewHold_;

    std::optional<QString> watchedFolderURL_;
    std::unique_ptr<FolderWatcher> folderWatcher_;
    DarkroomIntake darkroomIntake_;
    Text watchWarning_;
    std::optional<QString> awaitedFolder_;
    bool goneWarningShown_ = false;  // the warning is the one set when the folder went away
    qsizetype owedLeftOut_ = 0;
    bool owedNoteShown_ = false;  // not dismissed since that count changed
    int recordWriteError_ = 0;          // why the last record that owes photos couldn't be written (0: it was)
    bool recordWriteNoteShown_ = false;  // not dismissed since the writes began to fail
    qsizetype recordLeftOut_ = 0;  // how many photos of the stored record read last were past its bounds (until dismissed)
    qsizetype recordUnreadEntries_ = 0;  // how many of its entries couldn't be read (until dismissed)
    std::optional<QString> soughtFolder_;
    bool soughtWarningShown_ = false;  // the warning is the one that says the sought folder's drive isn't answering
    struct HeldIntake {
        QTimer* timer = nullptr;  // the hold of previews for their RAW; none while the folder is looked at
        QStringList files;        // not handed over yet
    };
    QHash<QUuid, HeldIntake> heldIntakes_;
    OwedRecordCodec codec_;
    std::optional<QString> recordFolder_;  // the folder whose owed record this watch keeps
    bool recordUnread_ = false;  // its stored record is still being read (off this thread): not written meanwhile
    std::shared_ptr<OwedRecordFile> recordFile_;
    std::shared_ptr<HeldListing> held_;  // what the folder watched holds, beside the record, until a clean end
    quint64 recordSerial_ = 0;            // each record asked for, and each removal, in order
    qsizetype recordsOnTheirWay_ = 0;     // asked, and not heard back from yet
    bool recordWanted_ = false;           // a change came while one was on its way: another is asked after
    bool recordLags_ = false;             // the last one couldn't be written: the file holds an older one
    // Each start's read of the stored record, in order: a read whose start was overtaken (another start, a stop)
    // loads nothing and starts nothing.
    std::shared_ptr<std::atomic<quint64>> recordRead_ = std::make_shared<std::atomic<quint64>>(0);
    bool starting_ = false;  // a start's read is on its way
    std::unique_ptr<FolderWatcher> askedWatcher_;  // the watcher that start makes, which noted the folder at the ask
    std::shared_ptr<OwnerPost> recordPost_;  // what is made on the record's thread comes back through it
    WorkPool recordPool_{1};              // makes, writes and reads them, one at a time, in the order asked
    // A clean end's writes (the kept listing's end, the owed record's last write), asked of the record's thread in the
    // quit's sequence, which waits for them within its bound: a quit whose wait ran out cuts the process before this
    // goes.
    QuitDuty cleanEnd_{[this] { endCleanly(); }, &recordPool_};
    qsizetype owedShown_ = 0;
    bool owedWarningShown_ = false;  // the warning is the one that counts the photos waiting for their card
    // See takeUntaken; with the photos waiting by their name alone at their places (OnNotTaken).
    struct Untaken {
        QStringList files;
        QList<PhotoRecord::Id> owedThere;
    } untaken_;
    PhotoRecords::Listening listening_;  // last: goes first
};

} // namespace morv
