// The settling: files looked at until their sizes stop changing, and read for what they hold.
#include "converter/FolderWatcherQueue.hpp"

#include "platform/FileDigest.hpp"
#include "platform/PathCodec.hpp"

namespace morv {

// A file being settled begins its record: owed from here on, known by the moment it was seen and its card's
// times then, until it is read. One read only to tell whether it is a photo waiting for its card begins none:
// what the read says decides, and the card leaving before it has said owes nothing.
void FolderWatcherQueue::beginSettling(CardMemory& card, const QString& path) {
    const bool onlyToCompare = onlyLookedAt(path);
    inFlight_.insert(path, onlyToCompare);
    if (settling_.contains(path) || !path.startsWith(card.root + u'/')) return;
    if (onlyToCompare) {
        settling_.insert(path, 0);
        return;
    }
    OwedPhoto seen = knownBy(path.mid(card.root.size() + 1), std::nullopt);
    withItsCardsTimes(seen, card);
    settling_.insert(path, photos_->settle(watch_, card_, card.root, seen));
    // Held as it is no more, before anything says it is owed: a cut from here on takes it at the next start.
    if (options_.held) {
        if (const auto stamp = fileStampAt(path)) options_.held->remove(heldSession_, {seen.name, *stamp});
    }
}

// `f` is read only to tell whether it holds a photo waiting for its card: not new nor changed since its card
// was last seen. Once its settling has begun, that is kept with it until its read says otherwise: a place
// looked for again, or heard of as the card leaves, changes nothing of it.
bool FolderWatcherQueue::onlyLookedAt(const QString& f) const {
    if (inFlight_.contains(f)) return inFlight_.compared(f);
    const auto by = byContent_.constFind(f);
    return by != byContent_.cend() && !by->changed;
}

void FolderWatcherQueue::dropSettling(const QString& path) {
    if (const PhotoRecord::Id id = settling_.take(path)) photos_->drop(id);
}

void FolderWatcherQueue::dropSettling() {
    for (const PhotoRecord::Id id : std::as_const(settling_)) {
        if (id != 0) photos_->drop(id);
    }
    settling_.clear();
}

void FolderWatcherQueue::scheduleSettleCheck(const QStringList& batch, const SizeMap& previous, int attempt) {
    const quint64 generation = generation_, visit = visit_;
    QTimer::singleShot(options_.settleInterval, this, [this, batch, previous, attempt, generation, visit] {
        // A chain of a folder that has left since is over: its files are owed to the folder's card.
        if (generation == generation_ && visit == visit_) checkSettled(batch, previous, attempt);
    });
}

// A batch is handed over once two consecutive checks have seen the same non-zero size for every file. When
// the check limit is reached first, the files that are stable by then go, files still growing keep being
// checked in a chain of their own, and files that stayed empty or unreadable are dropped and reported (a
// later write, which changes them, makes them reappear).
void FolderWatcherQueue::checkSettled(const QStringList& batch, const SizeMap& previous, int attempt) {
    QStringList remaining, gone;
    for (const QString& f : batch) {
        // Let go since (read only to compare, and no photo; handed over): its chain is over, and its card leaving
        // now owes nothing of it.
        if (!inFlight_.contains(f)) continue;
        (pathExists(f) ? remaining : gone).append(f);
    }
    vanished(gone);
    if (remaining.isEmpty()) return;
    SizeMap current;
    for (const QString& f : remaining) {
        const auto stamp = fileStampAt(f);
        current.insert(f, stamp ? stamp->size : 0);
        if (stamp) follow(f, *stamp);
    }

    if (sizesAreStable(previous, current)) {
        handOver(remaining);
        return;
    }
    if (attempt + 1 < options_.settleChecks) {
        scheduleSettleCheck(remaining, current, attempt + 1);
        return;
    }
    QStringList stable, growing, empty;
    for (const QString& f : remaining) {
        const qint64 size = current.value(f);
        if (size <= 0) {
            inFlight_.remove(f);
            prints_.remove(f);
            dropSettling(f);
            empty.append(f);
        }
        else if (previous.value(f, -1) == size) stable.append(f);
        else growing.append(f);
    }
    if (!empty.isEmpty()) drop_(generation_, empty);
    if (!stable.isEmpty()) handOver(stable);
    if (!growing.isEmpty()) scheduleSettleCheck(growing, current, 0);
}

// Files being settled found missing. Never handed over, so nothing for the window to keep apart: a file at
// that path again is taken, and one that left with its folder (a card taken out) is taken when it is back.
void FolderWatcherQueue::vanished(const QStringList& files) {
    FolderHere here(*this);
    for (const QString& f : files) {
        const bool looked = onlyLookedAt(f);
        inFlight_.remove(f);
        recentlySeen_.remove(f);
        settled_.remove(f);
        unreadable_.remove(f);
        byContent_.remove(f);
        const auto print = takePrint(f);
        if (!here() && !looked) owe(cards_[card_], f, print);
        else dropSettling(f);
    }
}

// Reads the files due, one an event-loop turn, so that the folder's checks and events are heard between reads.
void FolderWatcherQueue::toRead(const QString& f) {
    if (!reading_.contains(f)) {
        reading_.insert(f);
        readQueue_.append(f);
    }
}

void FolderWatcherQueue::readSoon() {
    if (readScheduled_ || readQueue_.isEmpty()) return;
    readScheduled_ = true;
    QTimer::singleShot(0, this, [this, generation = generation_, visit = visit_] {
        if (generation != generation_ || visit != visit_) return;
        readScheduled_ = false;
        readNext();
        readSoon();
    });
}

// A file is read once its stamp holds from one look to the next: not while it grows, and not again unless it
// changed (or was written and closed again) since.
void FolderWatcherQueue::readNext() {
    if (readQueue_.isEmpty()) return;
    const QString f = readQueue_.takeFirst();
    reading_.remove(f);
    if (!inFlight_.contains(f)) return;
    const auto known = prints_.constFind(f);
    const auto stamp = fileStampAt(f);
    const bool settled = settled_.contains(f);
    if (!stamp) {
        // Gone: its settle check, or the folder's, says what became of it; a settled one has none left.
        if (settled) vanished({f});
        return;
    }
    if (known == prints_.cend() || !(known->stamp == *stamp)) {
        prints_.insert(f, {*stamp, {}});
        if (settled) unsettle(f);
        return;
    }
    if (!known->digest.isEmpty() && !settled) return;
    if (known->digest.isEmpty()) {
        const auto read = stampedContentDigest(f);
        if (!read) {
            const auto now = fileStampAt(f);
            if (now && *now == *stamp) {
                // Not to be read (no regular file, no permission), though unchanged: handed over as it is, for
                // its taking to say what it is.
                if (settled) unreadable_.insert(f);
            } else {
                if (now) prints_.insert(f, {*now, {}});
                if (settled) unsettle(f);
                return;
            }
        } else if (!(read->stamp == *stamp)) {
            prints_.insert(f, {read->stamp, {}});
            if (settled) unsettle(f);
            return;
        } else {
            // Its first blocks, just read: what its card's return reads of it where its stamp holds.
            prints_.insert(f, {read->stamp, read->digest, headDigest(f)});
            if (!owedByContent(f, read->digest)) {
                // Another photo where an owed one was, not new either: left as the card's other files are.
                dropSettling(f);
                inFlight_.remove(f);
                recentlySeen_.remove(f);
                settled_.remove(f);
                prints_.remove(f);
                return;
            }
        }
    }
    if (settled) {
        handing_.append(f);
        flushHandOver();
    }
}

// Settled, then changed before it was read: it settles again.
void FolderWatcherQueue::unsettle(const QString& f) {
    settled_.remove(f);
    scheduleSettleCheck({f}, {}, 0);
}

void FolderWatcherQueue::forgetReads() {
    readQueue_.clear();
    reading_.clear();
    settled_.clear();
    unreadable_.clear();
    byContent_.clear();
    handing_.clear();
    flushTimer_->stop();
    readScheduled_ = false;
}

std::optional<Print> FolderWatcherQueue::takePrint(const QString& path) {
    const auto it = prints_.find(path);
    if (it == prints_.end()) return std::nullopt;
    Print print = *it;
    prints_.erase(it);
    return print;
}

// Keeps what a file being settled holds, to be read again whenever its stamp has changed or it was written
// and closed again (times kept to a tick don't show a rewrite of the same size): should its card leave before
// it is handed over, what was read of it is what it is known by. One still growing is read once it stops (a
// long video is not read again at every look).
void FolderWatcherQueue::follow(const QString& path, const FileStamp& stamp, bool written) {
    const auto known = prints_.constFind(path);
    if (known != prints_.cend() && known->stamp == stamp && !known->digest.isEmpty() && !written) return;
    const bool growing = known != prints_.cend() && known->stamp.size != stamp.size;
    if (known != prints_.cend() && !(known->stamp == stamp) && settled_.contains(path)) unsettle(path);
    prints_.insert(path, {stamp, {}});
    if (stamp.size > 0 && !growing) {
        toRead(path);
        readSoon();
    }
}

bool FolderWatcherQueue::sizesAreStable(const SizeMap& previous, const SizeMap& current) {
    if (current.isEmpty() || previous.isEmpty()) return false;
    for (auto it = current.cbegin(); it != current.cend(); ++it) {
        if (it.value() <= 0) return false;
        const auto p = previous.constFind(it.key());
        if (p == previous.cend() || p.value() != it.value()) return false;
    }
    return true;
}

} // namespace morv
