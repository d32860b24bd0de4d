#include "converter/WatchedFolderController.hpp"

#include "converter/OwedRecordFile.hpp"

#include "platform/LanguageManager.hpp"
#include "platform/UserDefaults.hpp"

namespace morv {

void WatchedFolderController::endCleanly() {
    recordPost_->close();
    // A quit is a clean end: the next start takes none of what the folder holds then. The listing's removal and the
    // record's last write are the record's thread's, in that order, behind any record on its way. The quit waits for
    // them within its bound (its step after the duties).
    endListing();
    // What the quit's wait let finish is no longer owed, whether or not its change has been heard yet: the last
    // record is made and written all the same.
    makeOwedRecord();
}

void WatchedFolderController::endListing() {
    // The file goes on the record's thread, behind every record asked before: this thread never waits on the data
    // folder's drive, and the quit waits for it as for the records.
    runOn(recordPool_, [held = held_, ended = held_->end()] { held->removeEnded(ended); });
}

void WatchedFolderController::noteOwedLeftOut(qsizetype count) {
    if (count == owedLeftOut_) return;
    owedLeftOut_ = count;
    owedNoteShown_ = count > 0;
    emit watchWarningChanged();
}

void WatchedFolderController::keepRecordOf(const QString& folder) {
    const QString absolute = absolutePathOf(folder);
    // The record is one folder's: what other folders' cards owe is forgotten with theirs.
    photos_->forgetUnlistedBeside(absolute);
    recordFolder_ = absolute;
}

void WatchedFolderController::photosChanged(bool waiting) {
    if (!recordFolder_ || recordUnread_) return;
    if (waiting) noteOwedCount();
    askOwedRecord();
}

void WatchedFolderController::askOwedRecord() {
    if (!recordFolder_ || recordUnread_) return;
    // One at a time: the changes meanwhile are in the next.
    if (recordsOnTheirWay_ > 0) {
        recordWanted_ = true;
        return;
    }
    makeOwedRecord();
}

void WatchedFolderController::makeOwedRecord() {
    if (!recordFolder_ || recordUnread_) return;
    recordWanted_ = false;
    ++recordsOnTheirWay_;
    runOn(recordPool_, [self = this, post = recordPost_, file = recordFile_, photos = photos_, encode = codec_.encode,
                        folder = *recordFolder_, serial = ++recordSerial_, held = held_] {
        // The photos done with before the record is made. One still owed is not held: the record takes it at its
        // place, and, moved while no one heard (its folder renamed), the listing takes it where it is now.
        std::vector<HeldListing::File> read;
        for (const PhotoRecord& photo : photos->photosAt(folder)) {
            const OwedPhoto& known = photo.known;
            const bool doneWith = photo.state == PhotoRecord::State::done || photo.state == PhotoRecord::State::failed;
            if (known.seen() && doneWith) read.push_back({known.name, FileStamp{0, known.inode, known.size, known.modifiedNs, known.changedNs}});
        }
        const OwedPhotos owed = photos->owed(folder);
        qsizetype leftOut = 0;
        const QByteArray record = owed.isEmpty() ? QByteArray() : encode(folder, owed, &leftOut);
        // Written here and now: the window's thread is not waited for, and a cut after this loses nothing of it.
        int error = 0;
        const bool kept = file->store(serial, record, &error);
        // Held from now on: a start after a cut takes them by the record, not as files that came unheard. Landed
        // before the record is said to be: a photo the record owes no more is held by then (this thread waits on
        // the data folder's drive anyway).
        if ((kept && leftOut == 0) || owed.isEmpty()) {
            held->add(folder, read);
            held->settle();
        }
        // Runs only while the controller lives: it is the receiver.
        post->post([self, folder, leftOut, kept, error] {
            if (self->recordFolder_ == folder) self->noteOwedLeftOut(leftOut);
            self->recordLanded(kept, kept ? 0 : error);
        });
    });
}

void WatchedFolderController::ownRecordChange() {
    ++recordsOnTheirWay_;
    runOn(recordPool_, [self = this, post = recordPost_, file = recordFile_, serial = ++recordSerial_] {
        const bool kept = file->store(serial, {}, nullptr);
        post->post([self, kept] { self->recordLanded(kept, 0); });
    });
}

void WatchedFolderController::recordLanded(bool kept, int error) {
    --recordsOnTheirWay_;
    recordLags_ = !kept;
    // Said once as it starts failing, and gone once a record is kept again.
    if (kept || error != 0) {
        const bool starts = error != 0 && recordWriteError_ == 0;
        const bool changed = std::exchange(recordWriteError_, error) != error;
        if (starts) recordWriteNoteShown_ = true;
        if (changed) emit watchWarningChanged();
    }
    if (recordWanted_) askOwedRecord();
}

void WatchedFolderController::forgetRecordInSettings() {
    if (defaults_.contains(kOwedPhotosKey)) defaults_.remove(kOwedPhotosKey);
}

void WatchedFolderController::afterOwedRecords(std::function<void()> then) {
    if (recordsOnTheirWay_ == 0) {
        then();
        return;
    }
    // Behind every record asked so far on their thread, and behind their stores here.
    runOn(recordPool_, [post = recordPost_, then = std::move(then)] { post->post(then); });
}

void WatchedFolderController::noteOwedCount() {
    if (!watchedFolderURL_ || awaitedFolder_ || soughtFolder_ || !recordFolder_) return;
    // Every photo that waits for its card: owed by the watcher, or listed.
    const qsizetype count = photos_->waitingCount(*recordFolder_);
    if (count == 0) {
        if (owedWarningShown_) showWarning({});
        owedShown_ = 0;
        return;
    }
    if (owedWarningShown_ && count == owedShown_) return;
    showWarning([n = QString::number(count)] {
        return localized("%1 张照片在等它们的存储卡:卡插回后就会转换",
                         "%1 photo(s) wait for their card: they are converted once it is put in again",
                         "%1 張照片在等它們的記憶卡:卡插回後就會轉換",
                         "%1 枚の写真がカードを待っています:カードを挿し直すと変換します")
            .arg(n);
    });
    owedShown_ = count;
    owedWarningShown_ = true;
}

} // namespace morv
