#include "converter/WatchedFolderController.hpp"

#include "converter/OwedRecordFile.hpp"

#include "account/MacUpdateConfig.hpp"
#include "platform/DriveQuestion.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/PathCodec.hpp"
#include "platform/SecurityScopedBookmark.hpp"
#include "platform/UserDefaults.hpp"

#include <QDir>
#include <QTimer>

#include <sys/stat.h>

namespace morv {
namespace {

// How long the start waits for the watched folder's drive before the window comes up without its answer.
constexpr std::chrono::milliseconds kRestorePatience{200};

} // namespace

void WatchedFolderController::restoreWatchFolder() {
    if (MacUpdateGate::shared().isBlocked()) return;
    const auto data = defaults_.dataValue(kWatchBookmarkKey);
    if (!data) return;
    const std::optional<QString> stored = SecurityScopedBookmark::storedPath(*data);
    if (!stored || isInTrash(*stored)) {
        defaults_.remove(kWatchBookmarkKey);
        forgetRecordInSettings();
        ownRecordChange();
        return;
    }
    // The record it reads is the newest: one a stop just asked for is written first.
    if (recordsOnTheirWay_ > 0) {
        afterOwedRecords([this] { restoreWatchFolder(); });
        return;
    }
    stopWatching();
    // The folder is looked for on the watcher's thread: its drive may not answer (a card whose reader hangs),
    // and the window comes up meanwhile.
    auto renewed = std::make_shared<std::optional<QByteArray>>();
    // The record of what the folder is owed is read there too (a large one takes a while), and known before the
    // watch looks. Until it is, the record is not written.
    auto read = std::make_shared<RecordRead>();
    const auto find = [bookmark = *data, stored = *stored, renewed, photos = photos_, read, decode = codec_.decode,
                       file = recordFile_, earlier = defaults_.dataValue(kOwedPhotosKey)]() -> FolderWatcher::Target {
        const OwedRecordFile::Read record = file->read(earlier);
        read->inFile = record.inFile;
        const OwedPhotos owed = record.record ? decode(*record.record, stored, &read->unreadable, &read->leftOut, &read->unreadEntries) : OwedPhotos();
        if (read->unreadable && record.inFile) file->setAsideUnusable(*record.record);
        photos->load(absolutePathOf(stored), owed);
        const auto resolved = SecurityScopedBookmark::resolve(bookmark);
        // A drive's mount point with the drive out leaves an empty folder of the disk below at the path.
        const bool needsMountRoot = resolved && resolved->wasMountRoot;
        if (!resolved || !isFolderAt(stored) || !isReadableAt(stored) || (needsMountRoot && !isMountRoot(stored))) {
            // Gone while the application was closed (a drive not plugged in), or something else in its place:
            // watched once the folder is back.
            return {stored, true, needsMountRoot};
        }
        // A folder made again at the path is the one the user watches: the bookmark is to name it.
        if (resolved->isStale) *renewed = SecurityScopedBookmark::create(resolved->path);
        // Found elsewhere (its drive at another place): what it is owed is owed there, before the watch looks.
        if (absolutePathOf(resolved->path) != absolutePathOf(stored)) photos->load(absolutePathOf(resolved->path), owed);
        return {resolved->path};
    };
    auto watcher = makeWatcher();
    keepRecordOf(*stored);
    recordUnread_ = true;
    watcher->startWhenFound(find,
                            [this, renewed, read](const FolderWatcher::Target& target, std::optional<FileSystemEventStream::Failure> failure) {
                                stopSeeking();
                                recordUnread_ = false;
                                if (read->inFile) forgetRecordInSettings();
                                // Read at every start otherwise, however large it is.
                                if (read->unreadable) {
                                    forgetRecordInSettings();
                                    ownRecordChange();
                                }
                                noteRecordRead(*read);
                                if (absolutePathOf(target.folder) != recordFolder_) keepRecordOf(target.folder);
                                if (target.await) {
                                    noteFolderGone(absolutePathOf(target.folder));
                                } else if (failure) {
                                    // The watcher stays, stopped: it is the one telling.
                                    showWarning([failure] { return watchFailureText(*failure, false); });
                                    emit watchedFolderURLChanged();
                                } else {
                                    SecurityScopedBookmark::startAccessingFound(target.folder);
                                    setWatchedFolderURL(absolutePathOf(target.folder));
                                    if (*renewed) defaults_.setData(kWatchBookmarkKey, **renewed);
                                }
                                // What changed while it was read is kept now.
                                photosChanged(true);
                            });
    folderWatcher_ = std::move(watcher);
    soughtFolder_ = absolutePathOf(*stored);
    // A drive that answers at once has the window open as the watch leaves it (with its warning, when the folder
    // is gone); one that doesn't holds the start up no longer than this.
    if (folderWatcher_->hearStartWithin(kRestorePatience)) return;
    // Meanwhile the folder is shown as looked for, and Stop Watching ends the look.
    emit watchedFolderURLChanged();
    QTimer::singleShot(kDriveNotAnswering - kRestorePatience, this, [this, sought = soughtFolder_, watcher = folderWatcher_.get()] {
        if (soughtFolder_ != sought || folderWatcher_.get() != watcher) return;
        showWarning([folder = *sought] {
            return localized("监视的文件夹 %1 所在的磁盘没有响应;磁盘响应后就开始监视",
                             "The drive of the watched folder %1 isn't answering; watching starts once it answers",
                             "監視的資料夾 %1 所在的磁碟沒有回應;磁碟回應後就開始監視",
                             "監視フォルダ %1 のドライブが応答しません。応答があり次第、監視を始めます")
                .arg(QDir::toNativeSeparators(folder));
        });
        soughtWarningShown_ = true;
    });
}

void WatchedFolderController::stopSeeking() {
    if (!soughtFolder_) return;
    soughtFolder_.reset();
    if (soughtWarningShown_) showWarning({});
}

void WatchedFolderController::noteRecordRead(const RecordRead& read) {
    // More than a record holds (one written by hand): the newest are kept, and the user hears of the others. So for
    // entries that can't be read beside others that can; a record of which nothing can be read is set aside and
    // said as that.
    const qsizetype unread = read.unreadable ? 0 : read.unreadEntries;
    const bool changed = std::exchange(recordLeftOut_, read.leftOut) != read.leftOut;
    if (std::exchange(recordUnreadEntries_, unread) != unread || changed) emit watchWarningChanged();
}

void WatchedFolderController::startWatching(const QString& folder, bool keepBookmark) {
    if (MacUpdateGate::shared().isBlocked()) return;
    // What an earlier run owed at the folder is known before the watch starts (it takes what they hold, and knows
    // their cards): the stored record is read and loaded on the record's thread, and the start goes on here.
    const quint64 read = ++*recordRead_;
    starting_ = false;
    const QString absolute = absolutePathOf(folder);
    std::optional<QByteArray> earlier = defaults_.dataValue(kOwedPhotosKey);
    // No record anywhere, and none on its way: nothing to read. A look at our own data folder's one name, as the
    // settings are read here; none where a record is on its way (a Stop's, the start at once after it): the start
    // then reads behind it on the record's thread, and this one never waits on that drive.
    const auto noFile = [&] {
        struct stat st {};
        return recordFile_->path.isEmpty() || ::lstat(encodePath(recordFile_->path).constData(), &st) != 0;
    };
    if (!earlier && recordsOnTheirWay_ == 0 && !recordLags_ && noFile()) {
        startWatchingRead(folder, keepBookmark, {});
        return;
    }
    starting_ = true;
    // The start comes once the record is read: what the folder holds now is what was there when it was asked
    // for, noted by the watcher that starts it; what comes meanwhile is taken.
    askedWatcher_ = makeWatcher();
    const std::int64_t asked = askedWatcher_->noteAsk(folder);
    // Behind every record asked before it on the record's thread: the file then holds the newest.
    runOn(recordPool_, [self = this, post = recordPost_, token = recordRead_, read, photos = photos_, file = recordFile_,
                        decode = codec_.decode, earlier = std::move(earlier), folder, absolute, keepBookmark, asked] {
        const OwedRecordFile::Read record = file->read(earlier);
        RecordRead r;
        r.inFile = record.inFile;
        if (record.record) {
            const OwedPhotos owed = decode(*record.record, folder, &r.unreadable, &r.leftOut, &r.unreadEntries);
            if (r.unreadable && record.inFile) file->setAsideUnusable(*record.record);
            r.empty = owed.isEmpty();
            // A start overtaken meanwhile loads nothing more.
            if (token->load() == read) photos->load(absolute, owed);
        }
        post->post([self, read, folder, keepBookmark, r, asked] {
            if (self->recordRead_->load() == read) self->startWatchingRead(folder, keepBookmark, r, asked);
        });
    });
}

void WatchedFolderController::startWatchingRead(const QString& folder, bool keepBookmark, const RecordRead& read,
                                                std::optional<std::int64_t> askedMs) {
    starting_ = false;
    std::unique_ptr<FolderWatcher> asked = std::move(askedWatcher_);
    const QString absolute = absolutePathOf(folder);
    noteRecordRead(read);
    if (read.inFile) forgetRecordInSettings();
    // Read at every start otherwise, however large it is.
    const auto forgetRecord = [this] {
        forgetRecordInSettings();
        ownRecordChange();
    };
    // A refused folder changes nothing but the warning: a folder already watched stays watched (and
    // remembered). With nothing watched, the refused folder is not resumed at the next launch either.
    const auto fail = [&](FileSystemEventStream::Failure failure) {
        if (read.unreadable) forgetRecord();
        if (absolute != recordFolder_) photos_->forgetOwed(absolute, false);
        if (!(folderWatcher_ && folderWatcher_->isWatching()) && keepBookmark) defaults_.remove(kWatchBookmarkKey);
        showWarning([failure] { return watchFailureText(failure, false); });
    };
    if (!SecurityScopedBookmark::startAccessing(folder)) {
        fail(FileSystemEventStream::Failure::notAFolder);
        return;
    }
    auto watcher = asked && askedMs ? std::move(asked) : makeWatcher();
    if (const auto failure = watcher->start(folder, askedMs)) {
        SecurityScopedBookmark::stopAccessing(folder);
        fail(*failure);
        return;
    }
    // The new folder is watched: only now does the old watch end. What it was settling is the new watch's to
    // take, where it watches the same folder.
    endWatch(false);
    keepRecordOf(folder);
    if (keepBookmark) {
        if (auto bookmark = SecurityScopedBookmark::create(folder)) defaults_.setData(kWatchBookmarkKey, *bookmark);
    }
    // The user chose it: what the cards of another folder were owed is forgotten.
    if (read.unreadable || (keepBookmark && read.empty)) forgetRecord();
    folderWatcher_ = std::move(watcher);
    setWatchedFolderURL(absolute);
    // What it owes, loaded before this record was kept, is kept now, and counted.
    if (!read.empty) photosChanged(true);
}

} // namespace morv
