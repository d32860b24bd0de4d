#pragma once
// The converter's queue of files and its runs: the files in flight chosen by their pictures' sizes (PhotosInFlight),
// cancellation, and the notice at the end of a run. Main thread only; the conversions themselves run on the queue's
// worker threads.
#include "converter/ConversionTask.hpp"
#include "converter/DriveWaits.hpp"
#include "converter/PhotosInFlight.hpp"
#include "converter/PhotoRecords.hpp"
#include "writer/OutputSettings.hpp"
#include "platform/DriveQuestion.hpp"
#include "platform/FileStamp.hpp"
#include "platform/WorkPools.hpp"
#include "writer/WriteRequest.hpp"

#include <QList>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <atomic>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace morv {

class NotificationCenter;

// What one conversion worker needs: the file, and the write of its run with the file's output URL as
// `request.store.to`. The source's metadata goes into the request when it is kept.
struct ConversionJob {
    QString sourceURL;
    bool keepMetadata = true;
    WriteRequest request;
    // A watched photo, as its record has it when its conversion begins: what the file read must be (identityOf);
    // another file at its path is not converted (OtherFileAtItsPath).
    std::optional<PhotoRecord> watched{};
    // An added file (no watched photo), as it was listed: where its drive was mounted, so that a read that failed
    // can tell its drive out from the file gone, and what it was (its drive's identity, size, times and print): only
    // the file at its place that is still it is converted, never another card's file of its name.
    struct AddedFrom {
        QString path;  // its resolved path, where its drive is mounted now as far as the queue knows
        AddedFile file;
    };
    std::optional<AddedFrom> addedFrom{};
};

// Thrown by a conversion that found another file than its watched photo at the path: another card's photo of
// that name, or one copied over it. Its entry waits for its own photo.
class OtherFileAtItsPath : public std::runtime_error {
public:
    OtherFileAtItsPath() : std::runtime_error("another file is at the watched photo's path") {}
};

// What a conversion hands back: the written file's size, the name it took when that is not the job's (its
// own earlier output's, or the next free one), and the name a file that isn't ours held, which was kept.
struct ConvertedFile {
    ConvertedFile(std::int64_t size = 0, QString writtenTo = {}, QString kept = {}, QString sourceDigest = {})
        : size(size), writtenTo(std::move(writtenTo)), kept(std::move(kept)), sourceDigest(std::move(sourceDigest)) {}
    std::int64_t size;
    QString writtenTo;     // empty: the job's name
    QString kept;          // empty: none was in the way
    QString sourceDigest;  // the source's content digest (FileDigest) as converted; empty when not taken
    QStringList superseded;  // earlier outputs of the same source that went for this one (HEICConverter::Stored)
};

// Converts one file; throws on failure. Runs off the main thread.
using FileConverter = std::function<ConvertedFile(const ConversionJob& job)>;

// The outputs a converter writes (by resolved path), also read by the watched folder's filter on its thread.
class OwnOutputs {
public:
    void insert(const QString& key) {
        std::lock_guard lock(mutex_);
        keys_.insert(key);
    }
    bool contains(const QString& key) const {
        std::lock_guard lock(mutex_);
        return keys_.contains(key);
    }

private:
    mutable std::mutex mutex_;
    QSet<QString> keys_;
};

class ConversionQueue : public QObject {
    Q_OBJECT

public:
    // The output settings at the moment they are needed: where new entries go, and the settings of a run
    // (the job's URLs are left empty).
    struct Settings {
        OutputMode outputMode = OutputMode::downloads();
        ConversionJob run;
    };
    using SettingsSource = std::function<Settings()>;

    // `photos`: the watched photos, of which the watched entries are; the queue says what becomes of each.
    ConversionQueue(SettingsSource settings, NotificationCenter& notifications, FileConverter convertFile,
                    std::shared_ptr<PhotoRecords> photos = std::make_shared<PhotoRecords>(), QObject* parent = nullptr);
    ~ConversionQueue() override;

    const QList<ConversionTask>& tasks() const { return tasks_; }
    bool isConverting() const { return isConverting_; }
    int completedCount() const;
    std::int64_t totalOriginalSize() const;
    std::int64_t totalConvertedSize() const;
    // Bytes saved by the completed entries: their source sizes minus their written sizes, never below 0.
    std::int64_t savedBytes() const;

    // Every file-system call of an add (folder walks, links resolved, sizes, output names) runs on the thread of
    // the drives it asks (its files' and the output folder's), one add after another for the same drives in the
    // order asked; an add waiting for a drive that hangs holds no add of other drives. The entries arrive (with
    // one tasksChanged) when their add is done, and `added` is then told the ids of the new ones. See isAdding().
    using Added = std::function<void(const QList<QUuid>& ids)>;
    // A file already listed is not listed again, whatever its entry's state; another file at a listed path
    // (another card's photo of that name, one copied over it) is a new entry. Where the times can't tell the two
    // apart (FileStamp::coarseTimes) and both contents are known, the content does.
    struct AddOptions {
        // A failed entry of a file at the path is listed afresh (a watched file taken again once it changed).
        bool replacingFailed = false;
        // A file whose times can't tell it from another is listed with its content's digest: a photo just written
        // (a watched one), which is read from memory.
        bool withContentWhereTimesCantTell = false;
    };
    // A file to add, and the watched photo it is (its record in the queue's PhotoRecords), if it is one: its entry
    // knows it by its record from then on, which says what becomes of it; a photo not listed (a file listed
    // already) goes.
    struct Incoming {
        QString url;
        PhotoRecord::Id photo = 0;
    };
    void add(const QList<Incoming>& files, AddOptions options, Added added);
    void addFiles(const QStringList& urls, AddOptions options, Added added);
    void addFiles(const QStringList& urls);
    bool isAdding() const { return pendingAdds_ > 0; }
    // The drives an add waits for that have answered nothing of it for a moment (kDriveNotAnswering), each once: a
    // long add whose drive keeps answering names none. isAddingChanged tells of a change.
    QStringList addsWaitFor() const;
    // What tells one file at a path from another: a photo of another card (its file system), or one copied over
    // it, differs in one. The same card put in again is the same file system (fileSystemIdentity).
    struct ListedStamp {
        QString fileSystem;
        FileStamp file;
        // The device and inode say nothing here: the same card put in again gives its files others.
        bool operator==(const ListedStamp& o) const { return fileSystem == o.fileSystem && file.sameContent(o.file); }
    };
    // The entries whose source's content is known by a print, by resolved path: a whole file's (converted, or
    // listed with it) or its first blocks' (an added file's). A file there of the same file system and size whose
    // times alone changed, or whose times can't tell, is then told by its content, print against print of one kind.
    struct KnownPrint {
        ListedStamp stamp;
        bool whole = false;
        bool head = false;
    };
    using KnownContent = QMultiHash<QString, KnownPrint>;
    // A file to add, as far as it is made before it meets the queue.
    struct PreparedEntry;
    void collectSupportedFiles(const QString& folder);
    void addTask(const QString& url);
    void removeTask(const QUuid& id);
    // Names the pending entries' outputs on the thread of the drives naming asks (the output folder's, the
    // sources'), behind no add, then converts them; isConverting() from the call on.
    void startConversion();
    // A run of the entries of `due` (what driveWaits() found due) that wait for a drive only: added files' whose own
    // drive is in again, and, with `outputDriveIn`, those that wait for the output folder's drive. Nothing when none
    // waits; put off while a run converts. An added file's drive with an identity of its own (canBeFoundElsewhere)
    // is looked for wherever it is mounted, on a thread of its own (that reads the mounts' sources), and its files
    // are then taken at their places there (put off where it is not found); a drive without one is looked for at
    // its place, by the table of mounts alone. The run starts once that is known.
    void retryDriveWaits(const QSet<QUuid>& due, bool outputDriveIn);
    // Every entry that waits on a drive: why, its counted tries, and when it is next tried. A conversion that ends
    // waiting is timed there; its `due` wakes whoever tries it again.
    DriveWaits& driveWaits() { return driveWaits_; }
    const DriveWaits& driveWaits() const { return driveWaits_; }
    // Stops the run; added files that waited for a drive wait for Convert from then on.
    void cancelConversion();

    const std::shared_ptr<OwnOutputs>& ownOutputs() const { return ownOutputs_; }
    // The entries, watched or not, that wait for the output folder's drive.
    qsizetype waitingForOutputDrive() const;
    // The output folder's drive is back: watched photos it refused while it was in (read-only, full) are pending
    // again, as no one may be at the window to press Convert. Returns how many.
    qsizetype pendAgainWhatTheOutputDriveRefused();
    // What a pending entry says of what it waits for, in the interface language: its turn behind a stopped
    // conversion, else what its photo waits for as its record has it (an added file's names where the drive it was
    // added from is looked for). Nothing for any other entry.
    std::optional<QString> waitNote(const ConversionTask& entry) const;
    // Whether a pending entry waits its turn behind a stopped conversion.
    bool behindStoppedConversion(const QUuid& entry) const;
    // The watched photo an entry is, as its record has it now.
    std::optional<PhotoRecord> watchedPhoto(const QUuid& entry) const;

signals:
    void tasksChanged();
    // isAdding() changed: an add began while none was under way; or an add ended (the last one, or one whose
    // drive addsWaitFor() may have named); or addsWaitFor() changed otherwise.
    void isAddingChanged();
    // An entry's conversion failed; `sourceURL` is the entry's.
    void taskFailed(const QString& sourceURL);
    void isConvertingChanged();
    // The latest run has ended on its own, not by a cancel (after its end-of-run notice).
    void runFinished();

private:
    struct Run;
    struct Handout;
    struct LaneWait;

    int indexOfTask(const QUuid& id) const;
    void forget(const QUuid& id);
    void prepareThenAppend(const QStringList& urls, std::function<QList<PreparedEntry>(const Settings&, const KnownContent&)> prepare,
                           AddOptions options, Added added);
    // `work` on the thread of the drives `paths` lie on, in `lane` (DriveQuestion); false when no thread can be had.
    // `slow`, where given, is told as the question becomes slow (kDriveNotAnswering) and stops being
    // (DriveQuestion::setOnSlow).
    DriveQuestion* onDrives(const QString& lane, const QStringList& paths, DriveQuestion::Question work,
                            std::function<void()> slow = {});
    QList<QUuid> appendPrepared(const QList<PreparedEntry>& entries, AddOptions options);
    // What became of an entry's photo, written in its record alone (in PhotoRecords, where the watcher changes a
    // watched one too) and then shown by the entry (showRecord). What the entry waited for ends with it.
    void setPhotoState(ConversionTask& task, PhotoRecord::State state, PhotoRecord::Wait wait = PhotoRecord::Wait::cardOut,
                       const QString& failure = {}, bool mayMend = false);
    // An entry's status, failure and whether Convert takes it again, as its photo's record has them now; false when
    // it showed them already.
    bool showRecord(ConversionTask& task) const;
    // Every entry shows its record: as the watcher changes a watched one, and before the queue decides by them.
    bool showRecords();
    // A watched entry whose photo waits for its card, or is being found again on it (claimed, read by the watcher):
    // the watcher's to hand back once it has read it at its place, and no run's before that. A run that took it
    // meanwhile would read the card beside the watcher, and the photo would come to a run twice.
    bool leftToTheWatcher(const QUuid& entry) const;
    // Starts a run of the entries `takes` (convertible ones); isConverting() from the call on. `quietUnlessWritten`:
    // its end-of-run notice only once it has written a file.
    void startRun(const std::function<bool(const ConversionTask&)>& takes, bool quietUnlessWritten = false);
    void nameAndRun(std::shared_ptr<Run> run, QStringList sources, QStringList resolvedSources, Settings settings);
    void runNamed(const std::shared_ptr<Run>& run);
    QCoro::Task<void> runLane(std::shared_ptr<Run> run);
    QCoro::Task<std::optional<Handout>> nextJob(std::shared_ptr<Run> run);
    // Reads the picture size of the run's entry `id` from the header of its file at `path`, on its drive's thread,
    // and wakes the lanes once it is known.
    void readPictureSize(const std::shared_ptr<Run>& run, const QUuid& id, const QString& path);
    void finishLane(const std::shared_ptr<Run>& run);
    void wakeLanes();
    void conversionDidFinish(qsizetype fileCount);
    // retryDriveWaits once it is known where the sought drives are: by "<identity>\n<place>", the mount point of
    // each found (its place, or where it is now).
    void runDriveWaits(const QSet<QUuid>& due, bool outputDriveIn, const QHash<QString, QString>& found);
    void setIsConverting(bool on);

    SettingsSource settings_;
    NotificationCenter& notifications_;
    FileConverter convertFile_;

    QList<ConversionTask> tasks_;
    // Each entry's record: its file's resolved path; its photo, whose record in the queue's PhotoRecords says what
    // it is, what became of it and what it waits for; and what the entry waits for that the record doesn't say: what
    // the output folder's drive said of itself as an added file waits for it; a watched photo's refusal by the
    // output folder's drive; any entry's turn behind a stopped conversion, which a Stop ends where a watched photo's
    // own wait lasts. Any state the queue gives its photo next ends it. The entry (ConversionTask) only shows them.
    struct EntryRecord {
        QString key;
        PhotoRecord::Id photo = 0;
        std::optional<PhotoWait> wait;
    };
    // What tells an entry's file from another at its path: its stamp, its content digest and its first blocks'
    // print (empty: not known).
    struct KnownFile {
        ListedStamp stamp;
        QString digest;
        HeadPrint head;
    };
    KnownFile listing(const EntryRecord& file) const;
    // What an entry waits for where its photo's record doesn't say it (EntryRecord::wait); null when nothing.
    const PhotoWait* entryWait(const QUuid& entry) const;
    // An entry's photo, watched or added, as its record has it now; what it is doing now alone (PhotoRecords::now).
    std::optional<PhotoRecord> photoOf(const QUuid& entry) const;
    std::optional<PhotoRecords::Now> nowOf(const QUuid& entry) const;
    // The added file an entry is, as its photo's record has it now; nothing for a watched photo's entry.
    std::optional<AddedFile> addedFile(const QUuid& entry) const;
    // The added file of an entry that waits for the drive it was added from; nothing otherwise.
    std::optional<AddedFile> waitsForItsDrive(const ConversionTask& task) const;
    KnownContent knownContent() const;
    QHash<QUuid, EntryRecord> listed_;
    QMultiHash<QString, QUuid> entriesAt_;  // by resolved path: the entries of every file listed there
    DriveWaits driveWaits_;
    int pendingAdds_ = 0;
    // The adds and namings waiting for their drives' answers, one question each.
    std::list<std::unique_ptr<DriveQuestion>> driveWork_;
    std::vector<const DriveQuestion*> addQuestions_;  // those of driveWork_ that are adds
    // Where the drives that added files wait for are mounted now.
    DriveQuestion drivesSought_{QStringLiteral("drive waits")};
    bool isConverting_ = false;
    std::shared_ptr<Run> conversionTask_;
    // Outputs being written (by any run, cancelled ones included), keyed by their planned name's normalised path,
    // with the run writing each.
    QHash<QString, const Run*> outputsInFlight_;
    // The photos being converted, by any run (a stopped run's still finishing included), by size.
    PhotosAtOnce inFlight_;
    // Lanes waiting for a busy output to be released, a picture's size, room beside the photos in flight, or for
    // their run to be cancelled.
    QList<std::coroutine_handle<>> laneWaiters_;
    // Every output this converter has written or is writing; the watched folder never picks them up.
    std::shared_ptr<OwnOutputs> ownOutputs_ = std::make_shared<OwnOutputs>();
    std::shared_ptr<PhotoRecords> photos_;
    WorkPool workers_;
    // The watched photos being converted, by entry, and whether each was written, as its worker says: a photo the
    // quit's wait let finish is owed no more, though its lane never hears of it.
    struct Writing {
        PhotoRecord::Id photo = 0;
        std::shared_ptr<std::atomic<bool>> written;
    };
    QHash<QUuid, Writing> writing_;
    DeliveredAtQuit writtenAtTheQuit_{[this] {
        for (const Writing& w : std::as_const(writing_))
            if (w.written->load()) photos_->set(w.photo, PhotoRecord::State::done);
    }};
    PhotoRecords::Listening listening_;
};

} // namespace morv
