// The intake: the folder's events in, what is new among them, and the hand-over of what is settled and read.
#include "converter/FolderWatcherQueue.hpp"

#include "platform/FileDigest.hpp"
#include "platform/PathCodec.hpp"

#include <algorithm>
#include <cstdlib>

#include <sys/stat.h>

namespace morv {

void FolderWatcherQueue::retakeOnChange(const QStringList& files, quint64 generation) {
    if (generation != generation_) return;
    QStringList now;
    FolderHere here(*this);
    CardMemory& current = cards_[card_];
    for (const QString& f : files) {
        if (inFlight_.contains(f)) continue;
        if (!current.delivered.contains(f)) {
            // Handed over from a card no longer at the path (another one may be, with a file of that name):
            // taken when that card is back.
            for (auto card = cards_.begin(); card != cards_.end(); ++card) {
                if (&*card == &current) continue;
                if (const auto was = card->delivered.constFind(f); was != card->delivered.cend()) {
                    oweHandedOver(*card, card.key(), f, *was);
                    card->delivered.erase(was);
                }
            }
            continue;
        }
        if (gone_ || (!pathExists(f) && !here())) {
            // Its folder is gone (a card taken out during its take, or before the hand-over ended), which is
            // no fault of what it holds: it is taken again, as never handed over, when the folder is back
            // (whose return the checks may not have seen yet).
            oweHandedOver(current, card_, f, current.delivered.value(f));
            current.delivered.remove(f);
        } else if (changedSinceDelivery(f)) {
            now.append(f);
        } else {
            current.retake.insert(f);
        }
    }
    if (now.isEmpty()) return;
    const auto at = Clock::now();
    for (const QString& f : now) {
        if (const auto stamp = fileStampAt(f)) {
            recentlySeen_.insert(f, {at, {*stamp, {}}});
            follow(f, *stamp);
        }
        beginSettling(current, f);
    }
    scheduleSettleCheck(now, {}, 0);
}

// Also for the last batch of a stream that ended with its folder gone: the names it brings are owed to its
// card.
// `written`: the paths closed after writing, whose content is read again whatever their stamps say.
void FolderWatcherQueue::handleEventPaths(const QStringList& paths, quint64 generation, Window window,
                      const QSet<QString>& written) {
    if (generation != generation_ || folder_.isEmpty()) return;
    const auto now = Clock::now();
    forgetOldSightings(now);
    QStringList batch;
    FolderHere here(*this);
    CardMemory& card = cards_[card_];
    // A file handed over that left its path while the folder is here may have moved within it (the move names
    // both paths): what it was is kept a while, so that the same file at its new path is known as that photo.
    for (const QString& path : paths) {
        const auto was = card.delivered.constFind(path);
        if (was == card.delivered.cend() || fileStampAt(path) || !here()) continue;
        movedAway_.insert({was->stamp.device, was->stamp.inode}, {now, path, *was});
        // One whose conversion is still to come would read it at its old place: at its new one it is taken anew.
        for (const PhotoRecord& p : photos_->photosAt(watch_)) {
            if (p.path() == path && (p.state == PhotoRecord::State::read || p.state == PhotoRecord::State::waitingForOutputDrive))
                leftUnconverted_.insert(p.id);
        }
    }
    for (const QString& path : paths) {
        const std::optional<FileStamp> stamp = fileStampAt(path);
        if (!stamp) {
            if (!here()) {
                listed(card, path, stamp);
                // One being settled is owed with what it held, when its chain ends; one looked at only for a
                // waiting photo's content is none of its card's.
                if (onlyLookedAt(path)) byContent_.remove(path);
                else if (accepts_(path) && !inFlight_.contains(path)) oweNamed(card, path);
                // Named after the card was found gone: the moment it left is known already.
                if (gone_) markLoss(card);
            } else {
                listed(card, path, stamp);
                forgetGone(card, path);
            }
            continue;
        }
        const bool wasWritten = written.contains(path);
        if (stamp->device == rootDevice()) {
            listed(card, path, stamp);
            if (wasWritten) {
                const std::int64_t ahead = stamp->modifiedNs / 1'000'000 - QDateTime::currentMSecsSinceEpoch();
                // A time set by hand (or kept by a copy) that far off is not its writer's clock.
                if (std::abs(ahead) <= OwedPhoto::kMaxClockOffsetMs)
                    card.clockOffsetMs = std::max(card.clockOffsetMs.value_or(ahead), ahead);
            }
        }
        if (!accepts_(path)) continue;
        if (movedWithin(card, path, *stamp)) continue;
        // A file still settling in another chain is that chain's business, but for what it holds now.
        if (inFlight_.contains(path)) {
            follow(path, *stamp, wasWritten);
            continue;
        }
        // A file whose taking failed comes back once it has changed, window or not.
        const bool retake = card.retake.contains(path) && changedSinceDelivery(path, wasWritten);
        if (retake) card.retake.remove(path);
        else if (window == Window::apply && (seenRecently(path, *stamp, wasWritten) || (!wasWritten && heldAsItIs(card, path, *stamp))))
            continue;
        recentlySeen_.insert(path, {now, {*stamp, {}}});
        beginSettling(card, path);
        follow(path, *stamp);
        batch.append(path);
    }
    if (!batch.isEmpty()) scheduleSettleCheck(batch, {}, 0);
}

// `path`, heard of though nothing wrote it, is a file the watch holds as it is: its change of mode or owner, a hard
// link to it or its folder's rename moved only its change time. Files there before the watch began are not taken,
// and one done with is not taken again. Known by the held listing's print, on a drive that keeps its files' inodes:
// on a card only what a file holds tells it from another of its name, size and time.
bool FolderWatcherQueue::heldAsItIs(const CardMemory& card, const QString& path, const FileStamp& stamp) const {
    if (!options_.held || !path.startsWith(card.root + u'/')) return false;
    return options_.held->holdsNow(heldSession_, watch_, path.mid(card.root.size() + 1), stamp, true).value_or(false);
}

// `path`, not handed over from it before, is a file handed over from another path that moved here within the
// folder, its content unchanged (its size and modification time; a move sets only its change time): that photo,
// not a new one, and not taken again. What was kept of it moves with it; its output keeps its name. One whose
// conversion is still to come (its entry reads it at its old place) is taken at its new place, as before.
// The two events of a move may come in batches of their own, in either order: the file at its new path heard
// before its old path is heard gone is found by its identity among those handed over, its old path still
// naming it (a move made as a link and an unlink, or an unlink not heard yet).
bool FolderWatcherQueue::movedWithin(CardMemory& card, const QString& path, const FileStamp& stamp) {
    if (card.delivered.contains(path) || inFlight_.contains(path)) return false;
    const auto same = [&](const FileStamp& was) {
        return was.device == stamp.device && was.inode == stamp.inode && was.size == stamp.size && was.modifiedNs == stamp.modifiedNs;
    };
    std::optional<MovedAway> from;
    if (const auto it = movedAway_.find({stamp.device, stamp.inode}); it != movedAway_.end()) {
        if (same(it->print.stamp)) from = *it;
    } else if (struct stat st {}; ::stat(encodePath(path).constData(), &st) == 0 && st.st_nlink > 1) {
        // Only a file of more than one name may still be at the path it was handed over at.
        for (auto d = card.delivered.cbegin(); d != card.delivered.cend(); ++d) {
            if (!same(d->stamp)) continue;
            from = MovedAway{Clock::now(), d.key(), *d};
            break;
        }
    }
    if (!from) return false;
    const QList<PhotoRecord> photos = photos_->photosAt(watch_);
    if (std::any_of(photos.cbegin(), photos.cend(), [&](const PhotoRecord& p) {
            return p.path() == from->from && p.state != PhotoRecord::State::done;
        }))
        return false;
    // Its record knows it where it is now: its old place may hold another photo.
    for (const PhotoRecord& p : photos) {
        if (p.path() == from->from && path.startsWith(p.root + u'/')) photos_->moved(p.id, path.mid(p.root.size() + 1));
    }
    Print print = from->print;
    print.stamp = stamp;
    movedAway_.remove({stamp.device, stamp.inode});
    card.delivered.insert(path, print);
    recentlySeen_.insert(path, {Clock::now(), print});
    return true;
}

// Settled files go as each is read (at once when what it holds was read as it is now), not once the whole
// batch is: a card of thousands starts converting after one read, not after all of them.
void FolderWatcherQueue::handOver(const QStringList& files) {
    for (const QString& f : files) {
        settled_.insert(f);
        const auto print = prints_.constFind(f);
        if (print != prints_.cend() && !print->digest.isEmpty()) handing_.append(f);
        else toRead(f);
    }
    flushHandOver();
    readSoon();
}

// Hands over what is read and settled; one group a latency at most, the first at once.
void FolderWatcherQueue::flushHandOver() {
    if (handing_.isEmpty() || flushTimer_->isActive()) return;
    const auto since = Clock::now() - lastHandOver_;
    if (since < options_.latency) {
        flushTimer_->start(std::chrono::duration_cast<std::chrono::milliseconds>(options_.latency - since) + std::chrono::milliseconds(1));
        return;
    }
    lastHandOver_ = Clock::now();
    deliver(std::exchange(handing_, {}));
}

void FolderWatcherQueue::deliver(const QStringList& files) {
    const auto now = Clock::now();
    CardMemory& card = cards_[card_];
    QList<FolderWatcher::Handed> handed;
    const std::int64_t nowMs = QDateTime::currentMSecsSinceEpoch();
    for (const QString& f : files) {
        // Gone with its card meanwhile (owed), or changed and settling again.
        if (!inFlight_.contains(f) || !settled_.contains(f)) continue;
        settled_.remove(f);
        const auto print = takePrint(f);
        if (!print || (print->digest.isEmpty() && !unreadable_.remove(f))) {
            // Changed since it was read: it settles again.
            if (print) prints_.insert(f, *print);
            scheduleSettleCheck({f}, {}, 0);
            continue;
        }
        const Moved moved = movedPhoto(card, f, *print);
        if (moved.converting) {
            // Renamed while its conversion reads it at its old place: known once that ends (written, it is that
            // photo; failed, the file here is taken).
            prints_.insert(f, *print);
            scheduleSettleCheck({f}, {}, 0);
            continue;
        }
        inFlight_.remove(f);
        byContent_.remove(f);
        // The window restarts at delivery, so the events of the last writes do not bring the file back.
        card.retake.remove(f);
        recentlySeen_.insert(f, {now, *print});
        card.delivered.insert(f, *print);
        listed(card, f, print->stamp);
        FolderWatcher::Handed file{f};
        const PhotoRecord::Id id = settling_.take(f);
        if (id != 0 && print->stamp.size > 0 && !print->digest.isEmpty()) {
            // Owed from here on, if its card leaves before it is converted.
            const PhotoRecords::HandedOver photo = photos_->handOver(id, card_, card.root, print->stamp, print->digest, nowMs, moved.id);
            file.photo = photo.photo;
            file.again = photo.again;
            file.back = photo.back;
        } else if (id != 0) {
            // Handed over as it is, for its taking to say what it is: no photo read whole.
            photos_->drop(id);
        }
        handed.append(file);
    }
    if (handed.isEmpty()) return;
    handOver_(generation_, handed);
    // The card at the path grows: what is kept of the others may have to give way.
    forgetCards();
}

// Sightings past the de-duplication window go, whether or not more events come.
void FolderWatcherQueue::forgetOldSightings(Clock::time_point now) {
    for (auto it = recentlySeen_.begin(); it != recentlySeen_.end();) {
        if (now - it.value().at < options_.dedupeWindow) ++it;
        else it = recentlySeen_.erase(it);
    }
    for (auto it = movedAway_.begin(); it != movedAway_.end();) {
        if (now - it->at < options_.dedupeWindow) ++it;
        else it = movedAway_.erase(it);
    }
}

// Whether `path` was batched or handed over within the window as the very file `stamp` says is there now:
// on its file system, of its size and times.
bool FolderWatcherQueue::seenRecently(const QString& path, const FileStamp& stamp, bool written) const {
    const auto seen = recentlySeen_.constFind(path);
    return seen != recentlySeen_.cend() && seen->print.stamp.device == stamp.device &&
           stillTheFile(seen->print, stamp, path, written);
}

} // namespace morv
