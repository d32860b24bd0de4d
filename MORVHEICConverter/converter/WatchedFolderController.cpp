/*
 * Takes what a folder watcher has settled and passes it on by watch mode, to the conversion queue
 * through the owner or to the darkroom intake with an export plan. makeWatcher ties the watcher's
 * callbacks to the methods here, which move the folder between watched and awaited as it goes and
 * comes back. Questions to the folder's drive run on the watcher's thread; each answer is a
 * function run on this one, and for a darkroom batch it counts only while the batch is still in
 * heldIntakes_. Warnings are kept as functions that make their text, not as text. A watch ends in
 * endWatch, where several steps read state that later steps clear, so their order matters.
 */
#include "converter/WatchedFolderController.hpp"

#include "converter/ConversionQueue.hpp"
#include "converter/ConverterViewModel.hpp"
#include "converter/OwedRecordFile.hpp"

#include "platform/LanguageManager.hpp"
#include "platform/PathCodec.hpp"
#include "platform/Paths.hpp"
#include "writer/HEICConverter.hpp"
#include "negative/RawCompanions.hpp"
#include "platform/SecurityScopedBookmark.hpp"
#include "platform/UserDefaults.hpp"

#include <QDir>
#include <QPointer>
#include <QTimer>

#include <cstring>
#include <utility>

namespace morv {
namespace {

// "a.jpg, b.tif" for a status line.
QString fileNames(const QStringList& paths) {
    QStringList names;
    for (const QString& p : paths) names << withRawBytesAs(fileNameOf(p));
    return names.join(QStringLiteral(", "));
}

} // namespace

// Members are built in the order the header declares them: codec_ gives recordFile_ its file, and
// recordFile_ gives held_ its path. Moving one of these declarations could read a member that
// isn't built yet.
WatchedFolderController::WatchedFolderController(ConverterViewModel& owner, UserDefaults& defaults,
                                                 std::shared_ptr<PhotoRecords> photos,
                                                 std::shared_ptr<const OwnOutputs> ownOutputs,
                                                 FolderWatcherOptions watcherOptions,
                                                 std::chrono::milliseconds previewHold, OwedRecordCodec codec, QObject* parent)
    : QObject(parent),
      owner_(owner),
      defaults_(defaults),
      photos_(std::move(photos)),
      ownOutputs_(std::move(ownOutputs)),
      watcherOptions_(watcherOptions),
      previewHold_(previewHold),
      codec_(std::move(codec)),
      recordFile_(std::make_shared<OwedRecordFile>(owedRecordFileOf(codec_.file))),
      held_(std::make_shared<HeldListing>(heldFileBeside(recordFile_->path))),
      recordPost_(std::make_shared<OwnerPost>(*this)) {
    // makeWatcher passes these options on, so the kept listing has to be in them before the first
    // watcher is made.
    watcherOptions_.held = held_;
    listening_ = photos_->listen(*this, [this](PhotoRecords::Change change) { photosChanged(change.waiting); });
}

WatchedFolderController::~WatchedFolderController() {
    cleanEnd_.run();
    cancelPendingIntakes();
    // Reset here, not left to the members' own destruction: heldIntakes_ is declared after the
    // watcher and would go before it, while the watcher's callbacks still use it.
    folderWatcher_.reset();
}


// Side notes are gathered in `note`, joined by a full stop, and go behind the main warning. The
// result is absent only where there is neither, so a note can show with no warning set.
std::optional<QString> WatchedFolderController::watchWarning() const {
    // Said beside any other warning until dismissed: a card's going, said just after, must not hide it.
    std::optional<QString> note;
    if (!untaken_.files.isEmpty()) {
        note = localized("这张存储卡上已有的 %1 张照片没有处理(无法确认它是否插入过):按“转换格式”即可处理",
                         "%1 photo(s) already on this card weren't taken, as it can't be told from a card never seen: "
                         "Convert takes them",
                         "這張記憶卡上已有的 %1 張照片沒有處理(無法確認它是否插入過):按「轉換格式」即可處理",
                         "このカードにあった %1 枚の写真は、以前に挿したカードか判別できないため取り込んでいません。「変換」で取り込みます")
                   .arg(untaken_.files.size());
    }
    // Both are asked because a dismissal clears the flag and leaves the count: the number stays
    // known while its note is hidden.
    if (owedNoteShown_ && owedLeftOut_ > 0) {
        note = localized("拔出的存储卡欠下的照片太多,记录装不下:最早的 %1 张没有记下,存储卡插回前若退出程序,它们不会被转换",
                         "More photos are owed by cards that are out than their record holds: the %1 oldest aren't kept "
                         "in it, and won't be converted if the app quits before their card is back",
                         "拔出的記憶卡欠下的照片太多,記錄裝不下:最早的 %1 張沒有記下,記憶卡插回前若結束程式,它們不會被轉換",
                         "取り出されたカードの未変換の写真が記録に収まりません:古い %1 枚は記録されず、カードが戻る前に終了すると変換されません")
                   .arg(owedLeftOut_);
    }
    // The error is an errno number; strerror gives its text in the locale's encoding, hence
    // fromLocal8Bit below.
    if (recordWriteNoteShown_ && recordWriteError_ != 0) {
        const QString unwritten =
            localized("拔出的存储卡欠下的照片无法记录到 %1(%2):存储卡插回前若退出程序,它们不会被转换",
                      "Photos owed by cards that are out can't be recorded in %1 (%2): if the app quits before their card "
                      "is back, they won't be converted",
                      "拔出的記憶卡欠下的照片無法記錄到 %1(%2):記憶卡插回前若結束程式,它們不會被轉換",
                      "取り出されたカードの未変換の写真を %1 に記録できません(%2):カードが戻る前に終了すると変換されません")
                .arg(QDir::toNativeSeparators(recordFile_->path), QString::fromLocal8Bit(std::strerror(recordWriteError_)));
        note = note ? *note + localized("。", ". ", "。", "。") + unwritten : unwritten;
    }
    // This count and the next have no flag beside them: a dismissal sets them to 0 instead.
    if (recordLeftOut_ > 0) {
        const QString read = localized("拔出的存储卡欠下的照片记录超出了上限:最早的 %1 张没有读入,不会被转换",
                                       "The record of photos owed by cards that are out held more than it can: the %1 "
                                       "oldest were left out and won't be converted",
                                       "拔出的記憶卡欠下的照片記錄超出了上限:最早的 %1 張沒有讀入,不會被轉換",
                                       "取り出されたカードの未変換の写真の記録が上限を超えていました:古い %1 枚は読み込まれず、変換されません")
                                 .arg(recordLeftOut_);
        note = note ? *note + localized("。", ". ", "。", "。") + read : read;
    }
    if (recordUnreadEntries_ > 0) {
        const QString unread = localized("拔出的存储卡欠下的照片记录中有 %1 项无法读取:其中的照片不会被转换,其余照片照常等待",
                                         "%1 entries of the record of photos owed by cards that are out can't be read: "
                                         "their photos won't be converted, the others still wait for their card",
                                         "拔出的記憶卡欠下的照片記錄中有 %1 項無法讀取:其中的照片不會被轉換,其餘照片照常等待",
                                         "取り出されたカードの未変換の写真の記録のうち %1 件を読み込めません:その写真は変換されず、"
                                         "ほかの写真は引き続きカードを待ちます")
                                   .arg(recordUnreadEntries_);
        note = note ? *note + localized("。", ". ", "。", "。") + unread : unread;
    }
    if (!watchWarning_) return note;
    // Two sentences, each without its own full stop: one goes between them.
    return note ? watchWarning_() + localized("。", ". ", "。", "。") + *note : watchWarning_();
}

void WatchedFolderController::setWatchWarning(std::optional<QString> warning) {
    // Dismissing the note gives up its offer as well: takeUntaken returns nothing after this.
    untaken_ = {};
    owedNoteShown_ = false;
    recordWriteNoteShown_ = false;
    recordLeftOut_ = 0;
    recordUnreadEntries_ = 0;
    // No warning is an empty function, not one that returns an empty string: watchWarning tests
    // the function itself.
    showWarning(warning ? Text([text = *warning] { return text; }) : Text());
}


// Fills the one slot for the main warning; what was there is lost. The flags say which kind of
// text holds the slot, and clearing them at each change keeps clearGoneWarning from wiping a
// later, unrelated text. A caller that wants its flag must set it after this call, as
// noteFolderGone does.
void WatchedFolderController::showWarning(Text text) {
    watchWarning_ = std::move(text);
    goneWarningShown_ = false;
    soughtWarningShown_ = false;
    owedWarningShown_ = false;
    emit watchWarningChanged();
}

void WatchedFolderController::setWatchedFolderURL(std::optional<QString> folder) {
    if (watchedFolderURL_ == folder) return;
    watchedFolderURL_ = std::move(folder);
    emit watchedFolderURLChanged();
}

// `whileWatching` matters for the watch limit alone: true speaks of new sub-folders whose files
// will be missed, false of a folder that can't be watched at all. The two cases that break share
// the last text.
QString WatchedFolderController::watchFailureText(FileSystemEventStream::Failure failure, bool whileWatching) {
    switch (failure) {
    case FileSystemEventStream::Failure::watchLimit:
        if (whileWatching) {
            return localized("新的子文件夹超出了系统的文件监视上限,里面的新文件不会被发现",
                             "New sub-folders exceed the system's file-watch limit, so new files in them won't be picked up",
                             "新的子資料夾超出了系統的檔案監視上限,裡面的新檔案不會被發現",
                             "新しいサブフォルダがシステムのファイル監視上限を超えたため、その中の新しいファイルは検出されません");
        }
        return localized("无法监视这个文件夹:子文件夹太多,超出了系统的文件监视上限",
                         "Couldn't watch this folder: it has more sub-folders than the system's file-watch limit allows",
                         "無法監視這個資料夾:子資料夾太多,超出了系統的檔案監視上限",
                         "このフォルダを監視できません:サブフォルダが多すぎてシステムのファイル監視上限を超えています");
    case FileSystemEventStream::Failure::cannotCreate:
        return localized("无法监视这个文件夹:系统的文件监视不可用", "Couldn't watch this folder: file watching is unavailable on this system",
                         "無法監視這個資料夾:系統的檔案監視無法使用", "このフォルダを監視できません:このシステムではファイル監視を使えません");
    case FileSystemEventStream::Failure::folderGone:
    case FileSystemEventStream::Failure::notAFolder: break;
    }
    return localized("无法监视这个文件夹:它不存在或无法读取", "Couldn't watch this folder: it doesn't exist or can't be read",
                     "無法監視這個資料夾:它不存在或無法讀取", "このフォルダを監視できません:存在しないか読み込めません");
}


std::unique_ptr<FolderWatcher> WatchedFolderController::makeWatcher() {
    // The filter runs on the watcher's thread: it reads only the fixed extension sets and the shared, locked
    // record of this converter's own outputs, which are never taken back in.
    const std::shared_ptr<const OwnOutputs> own = ownOutputs_;
    const auto accepts = [own](const QString& path) {
        // RAW files pass in either watch mode, as the mode is looked at only at the hand-over;
        // convertHandedOver skips and counts those it can't take. This test comes first, so that a
        // path is resolved only when its extension fits.
        if (!HEICConverter::hasSupportedExtension(path) && !NegativeFramePipeline::isRaw(path)) return false;
        return !own->contains(resolvedPath(path));
    };
    // A QPointer turns null once this object is destroyed, so each callback tests it before use.
    QPointer<WatchedFolderController> self(this);
    auto watcher = std::make_unique<FolderWatcher>(
        photos_, accepts,
        [self](const QList<FolderWatcher::Handed>& files) {
            if (self) self->handleHandOver(files);
        },
        [self](FileSystemEventStream::Failure failure) {
            // Whether a folder was awaited is noted at the failure, not when the text is made: the
            // text is made again at later reads, when awaitedFolder_ may have changed.
            if (!self) return;
            if (failure == FileSystemEventStream::Failure::folderGone) self->folderWentAway();
            // A folder back at the path that can't be watched is refused as one chosen would be.
            else self->showWarning([failure, whileWatching = !self->awaitedFolder_] { return watchFailureText(failure, whileWatching); });
        },
        watcherOptions_);
    watcher->setOnDropped([self](const QStringList& files) {
        if (!self) return;
        // The list is captured by value, since the text outlives this call and is made again at
        // each read.
        self->showWarning([files] {
            return localized("%1 个文件一直是空的,没有处理:%2", "%1 file(s) stayed empty and were not taken: %2",
                             "%1 個檔案一直是空的,沒有處理:%2", "%1 個のファイルが空のままだったため取り込みませんでした:%2")
                .arg(files.size())
                .arg(fileNames(files));
        });
    });
    watcher->setOnResumed([self] {
        if (self) self->folderCameBack();
    });
    watcher->setOnNotTaken([self](const QStringList& files, const QList<PhotoRecord::Id>& owedThere) {
        if (!self) return;
        // No showWarning here: watchWarning makes this note from untaken_, so the main warning and
        // its flags stay as they are.
        self->untaken_ = {files, owedThere};
        emit self->watchWarningChanged();
    });
    return watcher;
}


void WatchedFolderController::folderWentAway() {
    // A second report of the same loss ends here, since the first one cleared watchedFolderURL_.
    if (!watchedFolderURL_) return;
    const QString folder = *watchedFolderURL_;
    // The watcher stays: it waits for a folder at the path. Previews held for their RAW left with the folder
    // before they were handed over: it takes them again when the folder is back.
    QStringList held;
    // Gathered before cancelPendingIntakes empties heldIntakes_; the other way round the watcher
    // would be asked to retake nothing.
    for (const HeldIntake& h : std::as_const(heldIntakes_)) held += h.files;
    cancelPendingIntakes();
    if (folderWatcher_) folderWatcher_->retakeOnChange(held);
    SecurityScopedBookmark::stopAccessing(folder);
    setWatchedFolderURL(std::nullopt);
    // Left with their card: an add of them now would find nothing.
    untaken_ = {};
    noteFolderGone(folder);
}

QStringList WatchedFolderController::takeUntaken() {
    if (untaken_.files.isEmpty()) return {};
    // Emptied before the signal, so that a listener reading watchWarning finds the note gone and a
    // second call returns nothing.
    const Untaken untaken = std::exchange(untaken_, {});
    // Photos that may be those files wait for their card no more: the files are taken as what they are.
    for (const PhotoRecord::Id id : untaken.owedThere) photos_->forgetWaiting(id);
    emit watchWarningChanged();
    return untaken.files;
}

void WatchedFolderController::noteFolderGone(const QString& folder) {
    awaitedFolder_ = folder;
    // Emitted though watchedFolderURL_ isn't touched here: the same signal tells of a change of
    // awaitedFolder_.
    emit watchedFolderURLChanged();
    showWarning([folder] {
        return localized("监视的文件夹 %1 不见了(被删除、移走或所在磁盘已拔出),监视已停止;那里再有文件夹时会自动恢复监视",
                         "The watched folder %1 is gone (deleted, moved away or its drive unplugged). Watching has "
                         "stopped; it resumes when a folder is there again",
                         "監視的資料夾 %1 不見了(被刪除、移走或所在磁碟已拔出),監視已停止;那裡再有資料夾時會自動恢復監視",
                         "監視フォルダ %1 が見つかりません(削除・移動されたか、ドライブが取り外されました)。監視を停止しました。"
                         "そこにフォルダが戻ると監視を再開します")
            .arg(QDir::toNativeSeparators(folder));
    });
    goneWarningShown_ = true;
}

void WatchedFolderController::folderCameBack() {
    // A return counts only while a folder is awaited; otherwise nothing is changed.
    if (!awaitedFolder_) return;
    const QString folder = *awaitedFolder_;
    // The watcher has just found it there; gone again already, it says so at its next check.
    SecurityScopedBookmark::startAccessingFound(folder);
    awaitedFolder_.reset();
    clearGoneWarning();
    // The bookmark names the folder now at the path (its identity changed when it was made again): made on the
    // watcher's thread, where waiting for the drive holds up no one else.
    const auto named = [this, folder] {
        const auto data = defaults_.dataValue(kWatchBookmarkKey);
        return data && SecurityScopedBookmark::storedPath(*data) == folder;
    };
    // The settings are asked twice whether their bookmark is for this folder: before the work, and
    // again when the result is back. Another folder may have been chosen meanwhile, or the watch
    // forgotten, and the new bookmark must not overwrite that.
    if (named() && folderWatcher_) {
        // Only the bookmark is made over there; the settings are read and written in the returned
        // function, on this thread. Where no bookmark could be made, the stored one stays.
        folderWatcher_->runOnWatcherThread([this, folder, named]() -> std::function<void()> {
            const auto bookmark = SecurityScopedBookmark::create(folder);
            return [this, bookmark, named] {
                if (bookmark && named()) defaults_.setData(kWatchBookmarkKey, *bookmark);
            };
        });
    }
    // Set after awaitedFolder_ is cleared, so that a listener to this signal doesn't find the
    // folder both watched and awaited.
    setWatchedFolderURL(folder);
    noteOwedCount();
}

void WatchedFolderController::clearGoneWarning() {
    // Any warning shown since has cleared the flag, and so stays.
    if (goneWarningShown_) showWarning({});
}


void WatchedFolderController::stopWatching() { endWatch(true); }

// Also runs where no folder is being watched: one may be awaited or sought, or a start may still
// be reading its record. Each step therefore copes with a missing watcher or folder.
void WatchedFolderController::endWatch(bool untakenGo) {
    untaken_ = {};
    // A clean end: the next start takes none of what the folder holds then.
    if (untakenGo && (folderWatcher_ || askedWatcher_)) endListing();
    // A start still reading its record is overtaken.
    ++*recordRead_;
    starting_ = false;
    // Dropped only now, as the test for a clean end above counts a watcher made at the ask as a
    // watch.
    askedWatcher_.reset();
    // What was still being written is not taken (said below): it is owed no more.
    if (recordFolder_ && untakenGo) photos_->forgetUnread(*recordFolder_);
    // Comes after forgetUnread, so that the record made now no longer holds what was just
    // forgotten. recordFolder_ is reset only further down.
    makeOwedRecord();
    // Batches still held for the darkroom are dropped here, not handed over.
    cancelPendingIntakes();
    noteOwedLeftOut(0);
    // stop() returns the files still being written. They are kept for the warning below, as the
    // watcher itself goes next.
    const QStringList pending = folderWatcher_ ? folderWatcher_->stop() : QStringList();
    folderWatcher_.reset();
    // Read before both are reset. Where a folder was only awaited or sought, watchedFolderURL_ is
    // empty already, so setWatchedFolderURL sees no change and emits nothing; the signal is then
    // sent by hand below.
    const bool wasAwaiting = awaitedFolder_.has_value() || soughtFolder_.has_value();
    awaitedFolder_.reset();
    clearGoneWarning();
    stopSeeking();
    if (!pending.isEmpty()) {
        showWarning([pending] {
            return localized("停止监视时还有 %1 个文件在写入,没有处理:%2",
                             "Watching stopped while %1 file(s) were still being written; they were not taken: %2",
                             "停止監視時還有 %1 個檔案在寫入,沒有處理:%2",
                             "監視を停止した時点で %1 個のファイルがまだ書き込み中だったため取り込みませんでした:%2")
                .arg(pending.size())
                .arg(fileNames(pending));
        });
    }
    // Has to come before watchedFolderURL_ is cleared. A folder that went away had its access
    // stopped in folderWentAway.
    if (watchedFolderURL_) SecurityScopedBookmark::stopAccessing(*watchedFolderURL_);
    recordFolder_.reset();
    recordUnread_ = false;
    if (wasAwaiting && !watchedFolderURL_) emit watchedFolderURLChanged();
    setWatchedFolderURL(std::nullopt);
}

void WatchedFolderController::retakeOnChange(const QStringList& files) {
    if (folderWatcher_) folderWatcher_->retakeOnChange(files);
}

void WatchedFolderController::stopWatchingAndForget() {
    // What the cards that are out still owe is forgotten with the folder: the user hears how much.
    // The queue's waiting entries are not counted: they stay in the list.
    const std::optional<QString> folder = recordFolder_;
    // Counted before the stop and before forgetOwed, which drops what is counted. The folder was
    // copied for the same reason: stopWatching resets recordFolder_.
    const qsizetype owed = folder ? photos_->waitingCount(*folder, true) : 0;
    stopWatching();
    if (folder) photos_->forgetOwed(*folder);
    // With the bookmark gone, one still being made for a folder that came back isn't stored
    // either: folderCameBack looks for the old one first.
    defaults_.remove(kWatchBookmarkKey);
    forgetRecordInSettings();
    ownRecordChange();
    if (owed == 0) return;
    // Set after stopWatching, so it takes the place of a warning about files still being written.
    showWarning([n = QString::number(owed)] {
        return localized("已停止监视:拔出的存储卡上还有 %1 张照片没有转换",
                         "Watching stopped: %1 photo(s) of the card that is out were not converted",
                         "已停止監視:拔出的記憶卡上還有 %1 張照片沒有轉換",
                         "監視を停止しました:取り出されたカードの %1 枚の写真は変換されていません")
            .arg(n);
    });
}

void WatchedFolderController::handleWatchedFiles(const QStringList& files) {
    QList<FolderWatcher::Handed> handed;
    for (const QString& f : files) handed.append({f});
    handleHandOver(handed);
}

// Three ways out: any mode but darkroom converts; darkroom mode with no intake set converts too,
// and says so; otherwise the batch goes to the darkroom.
void WatchedFolderController::handleHandOver(const QList<FolderWatcher::Handed>& files) {
    if (ConverterViewModel::watchModeFromRawValue(owner_.watchModeRaw()) != ConverterViewModel::WatchMode::darkroom) {
        convertHandedOver(files, false);
        return;
    }
    if (!darkroomIntake_) {
        convertHandedOver(files, true);
        return;
    }
    // The darkroom takes them from here: a failure there brings a file back once it changes (retakeOnChange).
    QStringList paths;
    // A file marked `again` is neither forgotten nor passed on, so a batch of nothing but those
    // schedules no intake.
    for (const FolderWatcher::Handed& f : files) {
        if (f.photo && !f.again) photos_->forget(f.photo->id);
        if (!f.again) paths.append(f.path);
    }
    if (!paths.isEmpty()) scheduleDarkroomIntake(paths);
}

std::optional<DarkroomExportSettings> WatchedFolderController::darkroomAutoExportPlan(bool outputInsideWatchedFolder) {
    // Without a plan the frames still enter the darkroom: the caller hands them over with an empty
    // plan, and only the export is left out.
    if (outputInsideWatchedFolder) {
        showWarning([] {
            return localized(
                "输出目录在监视的文件夹里,自动导出会把成片又当成底片读回来 —— 这次只进了暗房,没有导出。请把输出目录换到监视文件夹以外",
                "The output folder is inside the watched folder, so auto-export would read its own results back as new negatives. These frames went to the darkroom but were not exported. Pick an output folder outside the watched one",
                "輸出目錄在監視的資料夾裡,自動匯出會把成片又當成底片讀回來 —— 這次只進了暗房,沒有匯出。請把輸出目錄換到監視資料夾以外",
                "出力先が監視フォルダの中にあるため、自動書き出しすると結果を新しいネガとして読み込み直してしまいます。今回は暗室に入れただけで書き出していません。出力先を監視フォルダの外にしてください");
        });
        return std::nullopt;
    }
    return owner_.outputSettings().darkroomExportSettings();
}

// Works in up to two rounds, each a look on the watcher's thread and an answer here, tied together
// by `id`. Say a.jpg counts as a preview and b.tif doesn't: b.tif goes to the darkroom after the
// first look, while a.jpg waits for previewHold_ and goes after the second, unless its RAW has
// landed by then.
void WatchedFolderController::scheduleDarkroomIntake(const QStringList& files) {
    const QUuid id = QUuid::createUuid();
    // Entered before the look is asked for, as lookAtFolder runs an answer only for an id that is
    // still listed.
    heldIntakes_.insert(id, {nullptr, files});
    // Noted at arrival and compared after the hold, so that previews of one folder aren't handed
    // over once another, or none, is watched.
    const std::optional<QString> folderAtArrival = watchedFolderURL_;
    // Read here, so that the look works on a copy and doesn't touch the settings from the
    // watcher's thread.
    const QString output = owner_.outputSettings().outputMode().directoryURL();
    // Each look and its answer: the files and the folders they lie in (links resolved) are asked of the watched
    // folder's drive, on the watcher's thread; what they found is used here.
    lookAtFolder(id, [this, id, files, folderAtArrival, output]() -> std::function<void()> {
        const QStringList candidates = NegativeFramePipeline::dropRawCompanionsOnDisk(files);
        const bool outputInside = folderAtArrival && isURLInside(output, *folderAtArrival);
        return [this, id, candidates, outputInside, folderAtArrival] {
            // The plan is taken as the batch arrives; held previews go with it.
            const std::optional<DarkroomExportSettings> plan = darkroomAutoExportPlan(outputInside);
            const auto handOver = [this, plan](const QStringList& urls) {
                if (darkroomIntake_) darkroomIntake_(urls, plan);
            };
            QStringList previews, others;
            for (const QString& f : candidates) (NegativeFramePipeline::isRawCompanionPreview(f) ? previews : others).append(f);
            if (previews.isEmpty()) {
                heldIntakes_.remove(id);
            } else {
                // A camera writes its JPEG or HEIC preview first and the RAW just after; give the RAW time to land,
                // then leave out every preview whose RAW has turned up.
                auto* timer = new QTimer(this);
                timer->setSingleShot(true);
                connect(timer, &QTimer::timeout, this, [this, id, previews, folderAtArrival, handOver] {
                    // deleteLater, because this runs inside the timer's own signal. The entry
                    // stays for the second look, and its null timer tells cancelPendingIntakes
                    // that there is nothing to stop.
                    heldIntakes_[id].timer->deleteLater();
                    heldIntakes_[id].timer = nullptr;
                    lookAtFolder(id, [this, id, previews, folderAtArrival, handOver]() -> std::function<void()> {
                        QStringList remaining;
                        // Two things take a preview out here: its RAW is now on the disk, or the
                        // preview itself has been moved or deleted during the hold.
                        for (const QString& f : NegativeFramePipeline::dropRawCompanionsOnDisk(previews))
                            if (pathExists(f)) remaining.append(f);
                        return [this, id, remaining, folderAtArrival, handOver] {
                            heldIntakes_.remove(id);
                            if (watchedFolderURL_ == folderAtArrival && !remaining.isEmpty()) handOver(remaining);
                        };
                    });
                });
                // From now on the entry lists the previews alone. The others are handed over just
                // below, and folderWentAway must not ask for them a second time.
                heldIntakes_[id] = {timer, previews};
                timer->start(previewHold_);
            }
            if (!others.isEmpty()) handOver(others);
        };
    });
}

void WatchedFolderController::lookAtFolder(const QUuid& intake, std::function<std::function<void()>()> look) {
    // Without a watch, nothing it handed over is waited for any more.
    if (!folderWatcher_) {
        // The entry goes, or heldPreviewCount would go on counting a batch whose answer can't
        // come.
        heldIntakes_.remove(intake);
        return;
    }
    // `look` runs off this thread, so it should work on what it captured and leave this object's
    // members to the function it returns.
    folderWatcher_->runOnWatcherThread([this, intake, look = std::move(look)]() -> std::function<void()> {
        // look() is called in the capture list, so it runs now, on the watcher's thread; only
        // `then`, its result, is carried back.
        return [this, intake, then = look()] {
            // Cancelled meanwhile (the watch stopped, the folder gone): what it found is no one's.
            if (heldIntakes_.contains(intake)) then();
        };
    });
}

// A look already asked for can't be called back. Clearing the ids is what cancels it: lookAtFolder
// finds its own missing and drops the answer.
void WatchedFolderController::cancelPendingIntakes() {
    for (const HeldIntake& held : std::as_const(heldIntakes_)) {
        if (!held.timer) continue;
        // Stopped at once, as deleteLater acts only when control is back in the event loop and the
        // timer could fire before that.
        held.timer->stop();
        held.timer->deleteLater();
    }
    heldIntakes_.clear();
}

// Goes straight to conversion, whatever the watch mode; handleWatchedFiles is the one that chooses
// by mode.
void WatchedFolderController::convertWatchedFiles(const QStringList& files, bool darkroomNotReady) {
    QList<FolderWatcher::Handed> handed;
    for (const QString& f : files) handed.append({f});
    convertHandedOver(handed, darkroomNotReady);
}

// Splits a batch three ways. From one file of a supported extension, two of others and one marked
// `again`, one is converted, two are skipped and counted in the warning, and the last counts in
// neither number.
void WatchedFolderController::convertHandedOver(const QList<FolderWatcher::Handed>& files, bool darkroomNotReady) {
    QList<FolderWatcher::Handed> convertible;
    qsizetype skipped = 0;
    bool back = false;
    for (const FolderWatcher::Handed& f : files) {
        // Listed already: the same photo under new times is the same photo; one that waited is converted now.
        if (f.again) {
            // Gathered over the whole batch, so that the owner is asked once however many photos
            // came back.
            back = back || f.back;
            continue;
        }
        if (HEICConverter::hasSupportedExtension(f.path)) {
            convertible.append(f);
        } else {
            // The photo of a skipped file is forgotten too, or it would stay among those not
            // converted yet.
            ++skipped;
            if (f.photo) photos_->forget(f.photo->id);
        }
    }
    if (back) owner_.convertWaitingPhotos();
    // Both counts are made strings, so that the text naming the two can fill %1 and %2 in a single
    // arg call.
    const QString n = QString::number(skipped);
    const QString m = QString::number(convertible.size());
    // With the darkroom not at issue and nothing skipped, no branch is taken and an earlier
    // warning stays.
    if (!darkroomNotReady && skipped > 0) {
        showWarning([n] {
            return localized(
                       "有 %1 个相机 RAW 没处理:「转换格式」不支持 RAW。翻拍底片请把监视模式切到「底片反转」",
                       "%1 camera RAW file(s) were skipped: Convert doesn't take RAW. For negative scans, switch the watch mode to Invert negative",
                       "有 %1 個相機 RAW 沒處理:「轉換格式」不支援 RAW。翻拍底片請把監視模式切到「底片反轉」",
                       "カメラ RAW %1 件は未処理です:「変換」は RAW 非対応です。ネガの複写は監視モードを「ネガ反転」にしてください")
                .arg(n);
        });
    } else if (darkroomNotReady && skipped == 0) {
        showWarning([m] {
            return localized("暗房还没就绪,刚落盘的 %1 个文件按「转换格式」处理了",
                             "The darkroom wasn't ready, so %1 new file(s) were converted instead of inverted",
                             "暗房還沒就緒,剛落盤的 %1 個檔案按「轉換格式」處理了", "暗室が未準備のため、新しい %1 件は反転ではなく変換で処理しました")
                .arg(m);
        });
    } else if (darkroomNotReady) {
        showWarning([n, m] {
            return localized("暗房还没就绪:%1 个相机 RAW 没处理,%2 个文件按「转换格式」处理了",
                             "The darkroom wasn't ready: %1 camera RAW file(s) were skipped and %2 file(s) were converted instead",
                             "暗房還沒就緒:%1 個相機 RAW 沒處理,%2 個檔案按「轉換格式」處理了",
                             "暗室が未準備です:カメラ RAW %1 件は未処理、%2 件は変換で処理しました")
                .arg(n, m);
        });
    }
    // Skipped files don't hold up the rest: what can be converted goes on whichever warning was
    // set.
    if (!convertible.isEmpty()) owner_.enqueueAndConvert(convertible);
}

void WatchedFolderController::lookForWaitingPhotos() {
    // With no watcher nothing is looked for, and the request isn't kept for a later one.
    if (folderWatcher_) folderWatcher_->lookForWaitingPhotos();
}

} // namespace morv

#include "moc_WatchedFolderController.cpp"
