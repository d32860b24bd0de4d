#include "converter/FolderWatcherQueue.hpp"

#include "platform/FileDigest.hpp"
#include "platform/FileSystemIdentity.hpp"
#include "platform/FolderListing.hpp"
#include "platform/PathCodec.hpp"

#include <algorithm>

#include <unistd.h>

namespace morv {

std::optional<FolderAtPath> folderAt(const QString& path) {
    if (!isFolderAt(path) || ::access(encodePath(path).constData(), R_OK) != 0) return std::nullopt;
    const auto s = fileStampAt(path);
    if (!s) return std::nullopt;
    return FolderAtPath{s->device, s->inode, isMountRoot(path)};
}

FolderWatcherQueue::FolderWatcherQueue(std::shared_ptr<PhotoRecords> photos, FolderWatcher::Accepts accepts, FolderWatcher::Options options,
                                       FolderWatcherLink::InFlight& inFlight, HandOver handOver, Fail fail, Deliver drop, Resume resume,
                                       NotTaken notTaken)
    : photos_(std::move(photos)), accepts_(std::move(accepts)), options_(options), inFlight_(inFlight),
      handOver_(std::move(handOver)), fail_(std::move(fail)), drop_(std::move(drop)), resume_(std::move(resume)),
      notTaken_(std::move(notTaken)),
      folderCheck_(new QTimer(this)), flushTimer_(new QTimer(this)) {
    folderCheck_->setInterval(options_.folderCheckInterval);
    flushTimer_->setSingleShot(true);
    connect(flushTimer_, &QTimer::timeout, this, [this] { flushHandOver(); });
    connect(folderCheck_, &QTimer::timeout, this, [this] { checkFolder(false); });
}

// `sinceMs`: when the watch was asked for (this computer's clock), where that was before now.
// `heldSession`: the session of options.held this watch writes in.
std::optional<FileSystemEventStream::Failure> FolderWatcherQueue::start(const QString& folder, quint64 generation,
                                                    std::optional<std::int64_t> sinceMs, std::uint64_t heldSession) {
    std::optional<Asked> asked = std::exchange(asked_, std::nullopt);
    if (asked && (asked->folder != folder || asked->ms != sinceMs)) asked.reset();
    stop(generation);
    heldSession_ = heldSession;
    watch_ = absolutePathOf(folder);
    knowOwingCards();
    if (auto failure = openStream(folder)) {
        cards_.clear();
        return failure;
    }
    folder_ = folder;
    // A drive's folder unmounted leaves the empty folder under it: that one is not the drive coming back.
    needsMountRoot_ = rootIdentity_ && rootIdentity_->mountRoot;
    lastSeenWhole_ = lastLook_ = QDateTime::currentDateTimeUtc();
    folderCheck_->start();
    // Files present when a watch starts are not taken, but what an earlier run owed to this card is.
    takeOnReturn(std::nullopt);
    // Nor are those there before it was asked for; those that came while it looked for its folder (its drive
    // slow to answer, the machine loaded) came to a folder the user was told is watched.
    if (sinceMs) handleEventPaths(changedSince(*sinceMs, asked ? asked->held : std::nullopt), generation);
    takeWhatCameUnheardSoon();
    return std::nullopt;
}

void FolderWatcherQueue::awaitFolder(const QString& folder, bool needsMountRoot, quint64 generation, std::uint64_t heldSession) {
    stop(generation);
    heldSession_ = heldSession;
    watch_ = absolutePathOf(folder);
    knowOwingCards();
    folder_ = folder;
    needsMountRoot_ = needsMountRoot;
    gone_ = true;
    lastLook_ = QDateTime::currentDateTimeUtc();
    folderCheck_->start();
    checkFolder(false);
}

// Ends the stream and every settle chain of earlier generations.
void FolderWatcherQueue::stop(quint64 generation) {
    stream_.reset();
    folderCheck_->stop();
    folder_.clear();
    gone_ = false;
    needsMountRoot_ = false;
    refused_.reset();
    recentlySeen_.clear();
    movedAway_.clear();
    leftUnconverted_.clear();
    prints_.clear();
    forgetReads();
    cards_.clear();
    card_.clear();
    arrival_.reset();
    takenAtOnce_.clear();
    headChecks_.clear();
    inFlight_.takeAll();
    dropSettling();
    watch_.clear();
    generation_ = generation;
}

// Photos that began to wait for their card: their card may be at the path already.
void FolderWatcherQueue::lookForWaitingPhotos(quint64 generation) {
    if (generation != generation_ || folder_.isEmpty() || gone_ || !stream_) return;
    takeOnReturn(std::nullopt);
}

std::optional<FileSystemEventStream::Failure> FolderWatcherQueue::openStream(const QString& folder) {
    const quint64 generation = generation_;
    const quint64 serial = ++streamSerial_;
    auto stream = std::make_unique<FileSystemEventStream>(
        options_.latency, this,
        [this, generation](const QStringList& paths, const QSet<QString>& written) {
            handleEventPaths(paths, generation, Window::apply, written);
        },
        [this, generation, serial](FileSystemEventStream::Failure f) {
            // The end of a stream already replaced says nothing about the folder now watched.
            if (generation != generation_ || serial != streamSerial_) return;
            if (f == FileSystemEventStream::Failure::folderGone) checkFolder(true);
            else fail_(generation, f);
        },
        options_.folderLimit);
    stream->setOnOverflow([this, generation, serial](std::int64_t quietSinceMs) {
        if (generation == generation_ && serial == streamSerial_) takeWhatOverflowHid(quietSinceMs);
    });
    stream->setBeforeReading(options_.beforeEventsRead);
    if (auto failure = stream->start(folder)) return failure;
    stream_ = std::move(stream);
    rootIdentity_ = folderAt(folder);
    const QString canonical = canonicalPathOf(folder);
    const QString root = canonical.isEmpty() ? absolutePathOf(folder) : canonical;
    // What the card holds as it comes, read once: it tells an anonymous card, and it is what the card is known
    // to hold once what it brings is taken (takeOnReturn).
    // The first blocks a return judges files by are read in that one look at each file, for any card met at this
    // root: which card it is is told by the listing.
    // The watch's own look into each folder is what it holds: not listed again.
    // A card that brings a file no card met at this root held has its new photos taken before the others' first
    // blocks are read: each such read takes a card's driver as long as a lookup, and a card of thousands would keep
    // them waiting for seconds. Read after the listing, a first block costs another lookup: a card that brings
    // nothing new has them read as they are listed.
    const std::optional<MetFolders> met = stream_->takeStartListing();
    arrival_ = Arrival{};
    arrival_->headsLater = met && bringsUnmetFiles(root, *met);
    arrival_->listing = listingOf(root, [&](const QString& name, const FileStamp& stamp) {
        return !arrival_->headsLater &&
               std::any_of(cards_.cbegin(), cards_.cend(), [&](const CardMemory& card) { return card.root == root && toldByItsHead(card, name, stamp); });
    }, &arrival_->heads, met ? &*met : nullptr);
    arrival_->root = fileStampAt(root);
    identity_ = fileSystemIdentity(folder);
    const QString card = whichCard(identity_, root, *arrival_);
    // The window keeps the events of one write together: another card's files of the same names are others.
    if (card != card_) {
        recentlySeen_.clear();
        movedAway_.clear();
    }
    card_ = card;
    cards_[card_].root = root;
    cards_[card_].cameAt = ++arrivals_;
    forgetCards();
    return std::nullopt;
}

// Whether the folders below `root`, as `met` found them, hold a file that no card met at `root` held when it was
// last seen, where some card there is known by what it held: one whose files the return judges by their first blocks.
bool FolderWatcherQueue::bringsUnmetFiles(const QString& root, const MetFolders& met) const {
    QList<const Listing*> known;
    for (const CardMemory& card : cards_) {
        if (card.root == root && card.listing) known.append(&*card.listing);
    }
    if (known.isEmpty()) return false;
    for (auto folder = met.cbegin(); folder != met.cend(); ++folder) {
        if (folder.key() != root && !folder.key().startsWith(root + u'/')) continue;
        const QString below = folder.key() == root ? QString() : folder.key().mid(root.size() + 1) + u'/';
        for (const MetEntry& entry : *folder) {
            if (entry.folder) continue;
            const QString name = below + decodePath(entry.name);
            if (std::none_of(known.cbegin(), known.cend(), [&](const Listing* listing) { return listing->contains(name); })) return true;
        }
    }
    return false;
}

FolderWatcher::Remembered FolderWatcherQueue::remembered() const {
    FolderWatcher::Remembered r;
    r.files = inFlight_.size() + settling_.size() + prints_.size() + byContent_.size() + settled_.size() + recentlySeen_.size() + reading_.size() +
              readQueue_.size() + unreadable_.size() + handing_.size();
    for (const CardMemory& card : cards_) r.files += filesOf(card);
    r.cards = cards_.size();
    return r;
}

// The folder at the watched path, if it counts as the folder (a drive's mount point counts only with a file
// system mounted there).
std::optional<FolderAtPath> FolderWatcherQueue::folderAtPath() const {
    auto identity = folderAt(folder_);
    if (identity && needsMountRoot_ && !identity->mountRoot) identity.reset();
    return identity;
}

// Whether the folder watched is still the one at the path. A folder gone from it is reported once; a
// folder found there (again, or in place of the one watched) is watched from then on, and what it brings
// is taken as new (takeOnReturn): nothing made meanwhile is missed.
void FolderWatcherQueue::checkFolder(bool streamEnded) {
    if (folder_.isEmpty()) return;
    forgetOldSightings(Clock::now());
    const auto identity = folderAtPath();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime lookedBefore = std::exchange(lastLook_, now);
    if (!gone_ && stream_ && !streamEnded && identity && rootIdentity_ && identity->sameFolder(*rootIdentity_)) {
        lastSeenWhole_ = now;
        return;
    }
    const bool wasGone = gone_;
    if (!wasGone) folderLeft(now);
    std::optional<FileSystemEventStream::Failure> refusal;
    // A folder that could not be watched (more sub-folders than the watch limit) is not tried again every
    // check: only another folder at the path is.
    const bool refusedBefore = identity && refused_ && identity->sameFolder(*refused_);
    if (identity && !refusedBefore) {
        refusal = openStream(folder_);
        if (!refusal) {
            refused_.reset();
            gone_ = false;
            lastSeenWhole_ = now;
            // Also for a folder put in the place of the one watched at once: whoever saw that one go (its
            // check may have found nothing there a moment before) learns a folder is watched again.
            resume_(generation_);
            takeOnReturn(lookedBefore);
            // What it holds is kept as held once every file it brings is being taken.
            if (headChecks_.isEmpty()) takeWhatCameUnheardSoon();
            return;
        }
        refused_ = identity;
    }
    if (!wasGone) {
        gone_ = true;
        fail_(generation_, FileSystemEventStream::Failure::folderGone);
    }
    if (refusal) fail_(generation_, *refusal);
}

// The files below the folder that came since the watch was asked for at `sinceMs`, within a listing's bound.
// Where what the folder held at the ask is known (`held`), that decides: what it held as it is now was there. Else
// a file's time tells, only to its drive's step: on FAT, one written within 2 s of the ask is taken.
QStringList FolderWatcherQueue::changedSince(std::int64_t sinceMs, const std::optional<Listing>& held) const {
    QStringList paths;
    const std::optional<Listing> now = listingOf(folder_);
    const auto cameSince = [&](const QString& name, const FileStamp& stamp) {
        if (held) {
            const auto was = held->constFind(name);
            return was == held->cend() || !was->sameContent(stamp);
        }
        const std::int64_t changedMs = stamp.changedNs / 1'000'000;
        // Kept to the step it began: one written after the ask is of the ask's step or later.
        return stamp.coarseTimes() ? changedMs > sinceMs - kCoarseTimeStep.count() : changedMs >= sinceMs;
    };
    if (now) {
        for (auto it = now->cbegin(); it != now->cend(); ++it) {
            const QString path = folder_ + u'/' + it.key();
            if (cameSince(it.key(), *it) && accepts_(path)) paths.append(path);
        }
        return paths;
    }
    qsizetype looked = 0;
    forEachFileBelow(folder_, [&](const QString& path) {
        const auto stamp = fileStampAt(path);
        if (stamp && cameSince(path.mid(folder_.size() + 1), *stamp) && accepts_(path)) paths.append(path);
        return ++looked < kMaxListedFiles;
    });
    return paths;
}

// What the card at the path holds now, each file by its name's bytes below the root and its stamp, within the
// listing's bound.
std::optional<QHash<QString, FileStamp>> FolderWatcherQueue::heldNow(const QString& root) const {
    QHash<QString, FileStamp> files;
    bool within = true;
    forEachFileBelow(root, [&](const QString& path) {
        if (files.size() >= HeldListing::kMaxFiles) return within = false;
        if (const auto stamp = fileStampAt(path)) files.insert(path, *stamp);
        return true;
    });
    if (!within) return std::nullopt;
    return files;
}

// The system's queue of events overflowed (thousands of files copied in at once): what changed after `quietSinceMs`
// may have gone unheard. The stream watches every folder again before it says so, so one look at what the folder
// holds now, taken as its events would have been, misses nothing. What the watch knows the card holds (its listing,
// as its files came and went) tells what is new, whatever its times; where that isn't kept (more files than are
// listed), the held listing (what the folder held as the watch began, and the photos done with since) does; else a
// file's change time since the queue was last found empty. What was handed over and is as it was then is not taken
// again, nor what the window says was heard a moment ago.
void FolderWatcherQueue::takeWhatOverflowHid(std::int64_t quietSinceMs) {
    if (folder_.isEmpty() || gone_ || !stream_) return;
    CardMemory& card = cards_[card_];
    const qsizetype below = card.root.size() + 1;
    const std::optional<Listing>& known = card.listing;
    QSet<QString> stillThere;  // of the listing's files: the others went unheard
    qsizetype listed = known ? known->size() : 0;
    bool listingHolds = known.has_value();  // the files met fit in a listing
    QStringList unheard;
    forEachFileBelow(card.root, [&](const QString& path) {
        const auto stamp = fileStampAt(path);
        if (!stamp) return true;
        const QString name = path.mid(below);
        const bool accepted = accepts_(path);
        if (known) {
            if (const auto was = known->constFind(name); was != known->cend()) {
                stillThere.insert(name);
                if (was->sameContent(*stamp)) return true;
            } else if (++listed > kMaxListedFiles) {
                listingHolds = false;
            }
            // Any file, while the listing follows what the folder holds.
            if (accepted || listingHolds) unheard.append(path);
            return true;
        }
        if (!accepted) return true;
        if (const auto was = card.delivered.constFind(path); was != card.delivered.cend() && stillTheFile(*was, *stamp, path)) return true;
        if (const auto held = options_.held ? options_.held->holdsNow(heldSession_, watch_, name, *stamp) : std::nullopt) {
            if (!*held) unheard.append(path);
            return true;
        }
        // The drive's clock lags this one's by a tick at most; FAT keeps its times to the 2 s before.
        const auto slack = stamp->coarseTimes() ? kCoarseTimeStep : std::chrono::milliseconds(1000);
        if (stamp->changedNs / 1'000'000 >= quietSinceMs - slack.count()) unheard.append(path);
        return true;
    });
    if (known) {
        // Gone unheard: what was kept of them goes as it would have.
        for (auto it = known->cbegin(); it != known->cend(); ++it) {
            if (!stillThere.contains(it.key())) unheard.append(card.root + u'/' + it.key());
        }
        // More files than are listed: what is new from here on is told as for a folder never listed.
        if (!listingHolds) {
            card.listing.reset();
            card.newest.reset();
        }
    }
    unheard.sort();
    if (!unheard.isEmpty()) handleEventPaths(unheard, generation_, Window::apply);
}

// Next on this thread, not in the start its owner waits for: a folder of 100,000 files takes most of a second.
void FolderWatcherQueue::takeWhatCameUnheardSoon() {
    if (!options_.held) return;
    QTimer::singleShot(0, this, [this, generation = generation_, visit = visit_] {
        if (generation == generation_ && visit == visit_ && !gone_ && stream_) takeWhatCameUnheard();
    });
}

// The folder is watched with a card at its path (a start, or a card that came): after a run that was cut,
// what it holds beyond what that run knew it held came while no one heard it, and is taken (those files, not
// those it owes, are owed by nothing yet). A file is known by what it is (HeldListing::printOf): renamed, moved,
// linked or chmod'ed since, it was held all the same. Where that run's listing didn't read, what changed since it
// was last written is all that can be told. Then what it holds, but what is being taken, is kept as held.
void FolderWatcherQueue::takeWhatCameUnheard() {
    if (!options_.held) return;
    const CardMemory& card = cards_[card_];
    // What the card was listed as holding as it came, kept as its files changed since, is what it holds: another
    // walk would ask its driver for every file on it again (fusefat reads the folder through for each).
    std::optional<QHash<QString, FileStamp>> now;
    if (card.listing) {
        now.emplace();
        now->reserve(card.listing->size());
        for (auto it = card.listing->cbegin(); it != card.listing->cend(); ++it) now->insert(card.root + u'/' + it.key(), *it);
    } else {
        now = heldNow(card.root);
    }
    const auto left = options_.held->left();
    const auto nameOf = [&](const QString& path) { return path.mid(card.root.size() + 1); };
    // A card of no identity of its own may come back under another device number: it is of that kind, and that
    // one only where it holds some of what that one held.
    const bool anonymous = anonymousCard(identity_);
    QStringList came;
    if (now && left && left->damagedSinceMs) {
        for (auto it = now->cbegin(); it != now->cend(); ++it) {
            // FAT keeps its times to the 2 s before.
            const std::int64_t fromMs = *left->damagedSinceMs - (it->coarseTimes() ? kCoarseTimeStep.count() : 0);
            if (it->changedNs / 1'000'000 >= fromMs && accepts_(it.key())) came.append(it.key());
        }
    } else if (now && left && left->folder == watch_ &&
               (left->card == identity_ || (anonymous && anonymousCard(left->card) && anonymousKind(left->card) == anonymousKind(identity_)))) {
        const auto printOf = [&](auto it) { return HeldListing::printOf(nameOf(it.key()), *it, left->byInode); };
        bool thatCard = !anonymous || left->prints.empty();
        for (auto it = now->cbegin(); !thatCard && it != now->cend(); ++it) thatCard = left->holds(printOf(it));
        // On a card whose driver dates a rename now, a photo renamed meanwhile is still held by what it holds.
        const auto heldByContent = [&](auto it) {
            if (left->byInode) return false;
            const QString head = headDigest(it.key());
            return !head.isEmpty() && left->holds(HeldListing::contentPrintOf(it->size, head));
        };
        for (auto it = now->cbegin(); thatCard && it != now->cend(); ++it) {
            if (!left->holds(printOf(it)) && accepts_(it.key()) && !heldByContent(it)) came.append(it.key());
        }
    }
    came.sort();
    if (!came.isEmpty()) handleEventPaths(came, generation_, Window::ignore);
    std::optional<HeldListing::Held> held;
    if (now) {
        held.emplace();
        held->folder = watch_;
        held->card = identity_;
        held->byInode = HeldListing::keepsInodes(card.root);
        held->prints.reserve(std::size_t(now->size()));
        for (auto it = now->cbegin(); it != now->cend(); ++it) {
            // Being taken; one read only to compare is held all the same.
            if (inFlight_.contains(it.key()) && !inFlight_.compared(it.key())) continue;
            held->prints.push_back(HeldListing::printOf(nameOf(it.key()), *it, held->byInode));
            // What was handed over is known by what it holds without reading it again.
            if (const auto was = card.delivered.constFind(it.key());
                !held->byInode && was != card.delivered.cend() && !was->head.isEmpty() && was->stamp.size == it->size && was->stamp.modifiedNs == it->modifiedNs)
                held->prints.push_back(HeldListing::contentPrintOf(it->size, was->head));
        }
    }
    options_.held->begin(heldSession_, held);
}

} // namespace morv
