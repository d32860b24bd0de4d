#include "converter/FolderWatcher.hpp"

#include "converter/CardReturn.hpp"
#include "converter/ConversionFailure.hpp"

#include "platform/FileDigest.hpp"
#include "platform/FileStamp.hpp"
#include "platform/FileSystemIdentity.hpp"
#include "platform/FolderListing.hpp"
#include "platform/OwnerPost.hpp"
#include "platform/PathCodec.hpp"
#include "platform/WorkPools.hpp"

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morv {

using Clock = std::chrono::steady_clock;
using SizeMap = QHash<QString, qint64>;

// A folder at a path: which one (device and inode), and whether a file system is mounted on it.
struct FolderAtPath {
    quint64 device = 0;
    quint64 inode = 0;
    bool mountRoot = false;
    bool sameFolder(const FolderAtPath& o) const { return device == o.device && inode == o.inode; }
};

// The folder at `path`; absent when no readable folder is there.
std::optional<FolderAtPath> folderAt(const QString& path) {
    if (!isFolderAt(path) || ::access(encodePath(path).constData(), R_OK) != 0) return std::nullopt;
    const auto s = fileStampAt(path);
    if (!s) return std::nullopt;
    return FolderAtPath{s->device, s->inode, isMountRoot(path)};
}

// How much older than the moment it was named (beyond the event stream's gathering) a photo never seen may be
// and still be the one named: FAT keeps its times to 2 s, and a busy watcher hears of names late.
constexpr std::chrono::milliseconds kNamingDelay{5000};

// How far ahead of this computer's clock a card's file may be dated by a clock set to another time zone than
// this computer's (FAT keeps local times).
constexpr std::chrono::milliseconds kCardClockMargin{std::chrono::hours(26)};

// How far apart two moments a file's times kept to the second or coarser tell: FAT keeps them to 2 s.
constexpr std::chrono::milliseconds kCoarseTimeStep{2000};

// How far past this computer's clock a file written here may be dated when it is looked at: FAT's 2-s steps, and
// a busy watcher that looks late.
constexpr std::chrono::milliseconds kWrittenHereSlack{5000};

// What the queue shares with its watcher: the way to the owner's thread, closed when the watcher goes, and the
// files being checked, which a stop reads on the owner's thread without waiting for the queue.
class FolderWatcherLink {
public:
    FolderWatcherLink(FolderWatcher& watcher, QObject& receiver) : watcher_(&watcher), owner_(receiver) {}

    // Runs `call` with the watcher on the owner's thread if the watch of `generation` is still the watcher's
    // then (not stopped, nor started again), and the watcher still there.
    void post(quint64 generation, std::function<void(FolderWatcher&)> call) {
        owner_.post([watcher = watcher_, generation, call = std::move(call)] {
            if (watcher->hears(generation)) call(*watcher);
        });
    }
    // The watcher goes: nothing more reaches it (what was posted goes with its receiver).
    void close() { owner_.close(); }

    // A start of `generation` has posted its report.
    void started(quint64 generation) {
        std::lock_guard lock(mutex_);
        startedGeneration_ = generation;
        startReported_.notify_all();
    }
    // Whether the start of `generation` posts its report within `patience`.
    bool waitForStart(quint64 generation, std::chrono::milliseconds patience) {
        std::unique_lock lock(mutex_);
        return startReported_.wait_for(lock, patience, [&] { return startedGeneration_ >= generation; });
    }

    // The files being checked before they are handed over.
    class InFlight {
    public:
        bool contains(const QString& file) const {
            std::lock_guard lock(mutex_);
            return files_.contains(file);
        }
        void insert(const QString& file) {
            std::lock_guard lock(mutex_);
            files_.insert(file);
        }
        void remove(const QString& file) {
            std::lock_guard lock(mutex_);
            files_.remove(file);
        }
        QSet<QString> takeAll() {
            std::lock_guard lock(mutex_);
            return std::exchange(files_, {});
        }
        qsizetype size() const {
            std::lock_guard lock(mutex_);
            return files_.size();
        }

    private:
        mutable std::mutex mutex_;
        QSet<QString> files_;
    } inFlight;

private:
    std::mutex mutex_;
    std::condition_variable startReported_;
    quint64 startedGeneration_ = 0;
    FolderWatcher* const watcher_;
    OwnerPost owner_;
};

// The watcher's serial queue: every event, de-duplication step and settle check runs here, one at a time.
class FolderWatcherQueue : public QObject {
public:
    using Deliver = std::function<void(quint64 generation, const QStringList& files)>;
    using Fail = std::function<void(quint64 generation, FileSystemEventStream::Failure failure)>;
    using Resume = std::function<void(quint64 generation)>;
    using HandOver = std::function<void(quint64 generation, const QList<FolderWatcher::Handed>& files)>;
    // Files of the size of photos waiting for their card, whose content, once read, says whether they are those.
    struct OwedByContent {
        struct Match {
            WatchedPhoto::Id id = 0;
            QString digest;             // what it held
            bool ofItsOwnCard = false;  // the card at the path is its own, known by an identity of its own
            bool listed = false;
            bool ofThisCard = false;  // owed to the card at the path, whatever it is known by
        };
        QString name;          // below the root
        QList<Match> owed;
        bool changed = false;  // new or changed since the card was last seen: taken anyway
    };
    // What a card that comes to the path holds (listingOf), and its root.
    struct Arrival {
        std::optional<Listing> listing;
        std::optional<FileStamp> root;
    };

    FolderWatcherQueue(std::shared_ptr<WatchedPhotos> photos, FolderWatcher::Accepts accepts, FolderWatcher::Options options,
                       FolderWatcherLink::InFlight& inFlight, HandOver handOver, Fail fail, Deliver drop, Resume resume, Deliver notTaken)
        : photos_(std::move(photos)), accepts_(std::move(accepts)), options_(options), inFlight_(inFlight),
          handOver_(std::move(handOver)), fail_(std::move(fail)), drop_(std::move(drop)), resume_(std::move(resume)),
          notTaken_(std::move(notTaken)),
          folderCheck_(new QTimer(this)), flushTimer_(new QTimer(this)) {
        folderCheck_->setInterval(options_.folderCheckInterval);
        flushTimer_->setSingleShot(true);
        connect(flushTimer_, &QTimer::timeout, this, [this] { flushHandOver(); });
        connect(folderCheck_, &QTimer::timeout, this, [this] { checkFolder(false); });
    }
    ~FolderWatcherQueue() override { dropSettling(); }

    // What `folder` held when a start of it was asked for at `askedMs`.
    void noteAsk(const QString& folder, std::int64_t askedMs) { asked_ = Asked{folder, askedMs, listingOf(folder)}; }

    // `sinceMs`: when the watch was asked for (this computer's clock), where that was before now.
    // `heldSession`: the session of options.held this watch writes in.
    std::optional<FileSystemEventStream::Failure> start(const QString& folder, quint64 generation,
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

    void awaitFolder(const QString& folder, bool needsMountRoot, quint64 generation, std::uint64_t heldSession) {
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
    void stop(quint64 generation) {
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
        inFlight_.takeAll();
        dropSettling();
        watch_.clear();
        generation_ = generation;
    }

    // Photos that began to wait for their card: their card may be at the path already.
    void lookForWaitingPhotos(quint64 generation) {
        if (generation != generation_ || folder_.isEmpty() || gone_ || !stream_) return;
        takeOnReturn(std::nullopt);
    }

    void retakeOnChange(const QStringList& files, quint64 generation) {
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
            inFlight_.insert(f);
            beginSettling(current, f);
        }
        scheduleSettleCheck(now, {}, 0);
    }

private:
    std::optional<FileSystemEventStream::Failure> openStream(const QString& folder) {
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
        if (auto failure = stream->start(folder)) return failure;
        stream_ = std::move(stream);
        rootIdentity_ = folderAt(folder);
        const QString canonical = canonicalPathOf(folder);
        const QString root = canonical.isEmpty() ? absolutePathOf(folder) : canonical;
        // What the card holds as it comes, read once: it tells an anonymous card, and it is what the card is known
        // to hold once what it brings is taken (takeOnReturn).
        arrival_ = Arrival{listingOf(root), fileStampAt(root)};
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

    // The entries of files kept of a card: what it held, and what was handed over from it.
    static qsizetype filesOf(const CardMemory& card) {
        return card.delivered.size() + card.retake.size() + (card.listing ? card.listing->size() : 0);
    }
    // What the memory of a card costs against the budget: its files, and its own, so that cards that hold nothing
    // are bounded too.
    static qsizetype entriesOf(const CardMemory& card) { return 1 + filesOf(card); }

    // What is kept of cards is bounded by what is on them: past the budget, the cards met longest ago go first, but
    // never the one at the path, nor one a photo waits for, is on its way from or failed from (taken again once it
    // changes).
    void forgetCards() {
        qsizetype held = 0;
        for (const CardMemory& card : std::as_const(cards_)) held += entriesOf(card);
        const qsizetype budget = std::max<qsizetype>(options_.cardEntriesRemembered, 0);
        if (held <= budget) return;
        QSet<QString> known{card_};
        for (const WatchedPhoto& photo : photos_->photosAt(watch_)) {
            if (photo.state != WatchedPhoto::State::done) known.insert(photo.card);
        }
        QList<std::pair<quint64, QString>> others;
        for (auto it = cards_.cbegin(); it != cards_.cend(); ++it) {
            if (!known.contains(it.key())) others.append({it->cameAt, it.key()});
        }
        std::sort(others.begin(), others.end());
        for (const auto& [cameAt, key] : std::as_const(others)) {
            if (held <= budget) break;
            const auto it = cards_.find(key);
            held -= entriesOf(*it);
            cards_.erase(it);
        }
    }

public:
    FolderWatcher::Remembered remembered() const {
        FolderWatcher::Remembered r;
        r.files = inFlight_.size() + settling_.size() + prints_.size() + byContent_.size() + settled_.size() + recentlySeen_.size() + reading_.size() +
                  readQueue_.size() + unreadable_.size() + handing_.size();
        for (const CardMemory& card : cards_) r.files += filesOf(card);
        r.cards = cards_.size();
        return r;
    }

private:
    // The card at the path, whose file system is known as `identity` (whichCard), met from now on.
    QString whichCard(const QString& identity, const QString& root, const Arrival& arrival) {
        QHash<QString, QSet<QString>> owed;
        for (const WatchedPhoto& p : photos_->waitingForTheirCard(watch_)) owed[p.card].insert(p.known.name);
        const CardFound found = morv::whichCard(cards_, identity, arrival.listing, arrival.root, owed,
                                                [&](const QString& name) { return fileContentDigest(root + u'/' + name); });
        toldByItsFiles_ = found.toldByItsFiles;
        cards_[found.key];
        return found.key;
    }

    // Keeps an anonymous card's listing as its files come, change and go.
    void listed(CardMemory& card, const QString& path, const std::optional<FileStamp>& stamp) {
        if (!card.listing || !path.startsWith(card.root + u'/')) return;
        card.newest.reset();
        const QString name = path.mid(card.root.size() + 1);
        // A listing holds files only (listingOf): a folder's times change with what is put in it.
        if (stamp && !isFileAt(path)) return;
        if (!stamp) card.listing->remove(name);
        else if (card.listing->size() < kMaxListedFiles || card.listing->contains(name)) card.listing->insert(name, *stamp);
        else card.listing.reset();
    }

    // The folder at the watched path, if it counts as the folder (a drive's mount point counts only with a file
    // system mounted there).
    std::optional<FolderAtPath> folderAtPath() const {
        auto identity = folderAt(folder_);
        if (identity && needsMountRoot_ && !identity->mountRoot) identity.reset();
        return identity;
    }

    // Whether the folder watched is at its path at the moment of asking (the checks may not have seen it go
    // yet); asked once, only when a file turns out to be missing.
    class FolderHere {
    public:
        explicit FolderHere(const FolderWatcherQueue& q) : q_(q) {}
        bool operator()() {
            if (!asked_) {
                asked_ = true;
                const auto identity = q_.gone_ ? std::optional<FolderAtPath>() : q_.folderAtPath();
                here_ = identity && q_.rootIdentity_ && identity->sameFolder(*q_.rootIdentity_);
            }
            return here_;
        }

    private:
        const FolderWatcherQueue& q_;
        bool asked_ = false;
        bool here_ = false;
    };

    // Whether the folder watched is still the one at the path. A folder gone from it is reported once; a
    // folder found there (again, or in place of the one watched) is watched from then on, and what it brings
    // is taken as new (takeOnReturn): nothing made meanwhile is missed.
    void checkFolder(bool streamEnded) {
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
                takeWhatCameUnheardSoon();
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

    // The folder watched has left its path (or another took its place), as found `now`: what was named on it and
    // not handed over left with it, and is owed to its card.
    void folderLeft(const QDateTime& now) {
        CardMemory& card = cards_[card_];
        card.seenWholeMs = lastSeenWhole_.toMSecsSinceEpoch();
        // Not the last check that found it whole: a photo copied after that check and before it was pulled was
        // written while the card was here.
        card.goneMs = now.toMSecsSinceEpoch();
        if (stream_) {
            // Named while the folder was there, and not handed over.
            for (const QString& path : stream_->stop()) {
                // Its last change was never looked at: what the card held there is not known, and a stale size
                // would make the card a stranger when it is back.
                listed(card, path, std::nullopt);
                if (!inFlight_.contains(path) && accepts_(path)) oweNamed(card, path);
            }
            stream_.reset();
        }
        // Files still settling: their chains end here, whatever is at the path when they were due. One read only
        // to see whether it is a waiting photo is no photo of this card's: the photos it may be wait on their own.
        for (const QString& f : inFlight_.takeAll()) {
            recentlySeen_.remove(f);
            if (onlyLookedAt(f)) {
                takePrint(f);
                dropSettling(f);
            } else {
                owe(card, f, takePrint(f));
            }
        }
        markLoss(card);
        prints_.clear();
        forgetReads();
        ++visit_;
    }

    // What a folder brings to the path: every photo waiting for its card that its place on it holds
    // (isOwedPhoto), whatever its times say (a drive keeps them to 2 s, FAT, or by a clock of its own), and, for
    // its card seen here before and told by an identity or files of its own, the files that differ from what it
    // held when it left (broughtBack). A card not seen at the path in this run brings what changed since the path
    // was last seen without it, by their times; one known only by the photos it owes, or whose files are too many
    // to list, since it was last seen whole. With no `lookedBefore` (a watch starting), only the photos waiting.
    void takeOnReturn(const std::optional<QDateTime>& lookedBefore) {
        CardMemory& card = cards_[card_];
        const std::optional<Arrival> arrival = std::exchange(arrival_, std::nullopt);
        QSet<QString> candidates;
        // Photos waiting whose place holds them as far as can be told without reading it, by path.
        QHash<QString, OwedByContent::Match> claims;
        QHash<QString, WatchedPhoto::Id> namedHere;  // the card's photos known by name alone, by name
        const auto slack = kNamingDelay + options_.latency;
        QList<std::pair<WatchedPhoto::Id, QString>> absent;  // photos of this card with nothing at their place
        // Told by files of its own it held when it left (or by an identity of its own), the card's file at an owed
        // photo's place is that photo. Known only by the photos it owes, the card's times judge: another camera's
        // card holds photos of those names too.
        const ItsCard itsCard = !anonymousCard(card_) || toldByItsFiles_ ? ItsCard::itsOwn : ItsCard::byWhatItOwes;
        for (const WatchedPhoto& photo : photos_->waitingForTheirCard(watch_)) {
            const bool itsOwnCard = photo.card == card_ && !anonymousCard(card_);
            const QString f = pathInFolder(card.root, photo.known.name);
            const OwedThere there = isOwedPhoto(photo.known, f, photo.card == card_ ? itsCard : ItsCard::another, !anonymousCard(photo.card), slack);
            if (there != OwedThere::no) candidates.insert(f);
            const OwedByContent::Match match{photo.id, photo.known.digest, itsOwnCard, photo.listed, photo.card == card_};
            // Its content is read with the rest of what comes, not all of it before the first is handed over.
            if (there == OwedThere::ifItsContentIs) {
                OwedByContent& by = byContent_[f];
                by.name = photo.known.name;
                // Looked for again while its place is still to be read: once.
                // A listed photo ahead of those the list doesn't show: of two records waiting at one place (the
                // watcher's own, begun as the card left with it still settling, beside the listed one), the file
                // there is the listed one's; the other is the same photo waited for twice.
                if (std::none_of(by.owed.cbegin(), by.owed.cend(), [&](const OwedByContent::Match& m) { return m.id == photo.id; })) {
                    const auto unlisted = std::find_if(by.owed.cbegin(), by.owed.cend(), [](const OwedByContent::Match& m) { return !m.listed; });
                    by.owed.insert(match.listed ? unlisted : by.owed.cend(), match);
                }
            } else if (there == OwedThere::yes) {
                claims.insert(f, match);
            } else if (itsOwnCard) {
                // Its own card back with another file at its place (known by an identity of its own): it is gone.
                // Nothing there is proof only once its card is seen in and its folder read whole: a card that is
                // leaving answers with nothing too, before the watch has seen it go.
                if (fileStampAt(f)) photos_->goneFromItsCard(photo.id);
                else absent.append({photo.id, photo.known.name});
            }
            if (photo.card == card_ && !photo.known.seen()) namedHere.insert(photo.known.name, photo.id);
        }
        if (!absent.isEmpty()) {
            QList<WatchedPhoto::Id> gone;
            for (const auto& [id, name] : std::as_const(absent)) {
                if (absenceBelow(card.root, name).proven) gone.append(id);
            }
            // Read on the card that is at the path still, after the listings: they were its.
            FolderHere here(*this);
            if (!gone.isEmpty() && here()) {
                for (const WatchedPhoto::Id id : std::as_const(gone)) photos_->goneFromItsCard(id);
            }
        }
        if (lookedBefore) {
            const auto take = [&](const QString& path) {
                candidates.insert(path);
                if (const auto by = byContent_.find(path); by != byContent_.end()) by->changed = true;
            };
            if (card.goneMs && card.listing && arrival && arrival->listing && toldByItsFiles_) {
                // Seen here before, what it held known, and told by an identity or files of its own: what it brings
                // is what differs from what it held, whatever its files' times say (its camera's clock, behind or
                // ahead, or times a copy kept). A photo of its owed by its name alone is judged by its card's
                // times (isOwedPhoto): what was seen of it as it was named says nothing.
                for (const QString& name : broughtBack(card, *arrival->listing, fileContentDigest, headDigest)) {
                    if (!namedHere.contains(name)) take(card.root + u'/' + name);
                }
            } else {
                // Else by status-change time, which a copy that keeps the source's times cannot set back; file
                // systems may keep it to the second, FAT to the two seconds before: a file written just before the
                // card was last seen whole may carry a time up to two seconds older.
                const std::int64_t fromMs = card.seenWholeMs.value_or(lookedBefore->toMSecsSinceEpoch()) - 2000;
                // A card not seen at the path before brings what was written here since the path was last seen
                // without it, by this computer's clock: a file dated past now is a camera's from before, its clock
                // ahead.
                const std::optional<std::int64_t> untilMs =
                    card.goneMs ? std::nullopt : std::optional(QDateTime::currentMSecsSinceEpoch() + kWrittenHereSlack.count());
                // One without an identity of its own told from no card met may be one seen before whose old photos
                // were all deleted: what its times leave untaken is said, for Convert to take.
                const bool stranger = !card.goneMs && anonymousCard(card_);
                QStringList untaken;
                const auto consider = [&](const QString& path, const FileStamp& stamp) {
                    const std::int64_t changedMs = stamp.changedNs / 1'000'000;
                    if (changedMs < fromMs || (untilMs && changedMs > *untilMs)) {
                        if (stranger && accepts_(path)) untaken.append(path);
                        return;
                    }
                    // Held as it is when the card was last seen whole: nothing new, whatever its times say.
                    if (card.listing) {
                        const auto was = card.listing->constFind(path.mid(card.root.size() + 1));
                        if (was != card.listing->cend() && was->sameContent(stamp)) return;
                    }
                    take(path);
                };
                if (arrival && arrival->listing) {
                    for (auto it = arrival->listing->cbegin(); it != arrival->listing->cend(); ++it) consider(card.root + u'/' + it.key(), *it);
                } else {
                    forEachFileBelow(card.root, [&](const QString& path) {
                        if (const auto stamp = fileStampAt(path)) consider(path, *stamp);
                        return true;
                    });
                }
                // Those taken as photos owed to another card are taken.
                untaken.removeIf([&](const QString& path) { return candidates.contains(path); });
                if (!untaken.isEmpty()) {
                    untaken.sort();
                    notTaken_(generation_, untaken);
                }
            }
            if (arrival && arrival->listing) {
                // Read whole: what was kept of files gone from it while it was away goes.
                for (const QString& f : card.delivered.keys()) {
                    if (f.startsWith(card.root + u'/') && !arrival->listing->contains(f.mid(card.root.size() + 1))) forgetGone(card, f);
                }
            }
        }
        // What it holds now is what it is known to hold from here on.
        if (arrival) {
            card.listing = arrival->listing;
            card.rootStamp = arrival->root;
            card.newest.reset();
        }
        QStringList changed;
        for (const QString& f : std::as_const(candidates)) {
            // Handed over already and back as it was (a change time kept to the second, or one a drive's
            // clock set ahead): nothing to take again, but for a listed photo that waited for it.
            if (const auto was = card.delivered.constFind(f); was != card.delivered.cend()) {
                const auto now = fileStampAt(f);
                if (now && stillTheFile(*was, *now, f) && handedOverAlready(f, was->digest, claims)) continue;
            }
            changed.append(f);
        }
        changed.sort();
        // Taken as its card's new file, a photo of its owed by name alone is that file; one known by what it held
        // is decided by its content as it is read (owedByContent).
        for (const QString& f : std::as_const(changed)) {
            if (!f.startsWith(card.root + u'/') || claims.contains(f)) continue;
            if (const auto named = namedHere.constFind(f.mid(card.root.size() + 1)); named != namedHere.cend())
                claims.insert(f, {*named, {}, false, false});
        }
        // What is left is new or changed since it was handed over: the de-duplication window, which keeps the
        // events of one write together, must not hide it (a card with other photos of the same names).
        if (!changed.isEmpty()) handleEventPaths(changed, generation_, Window::ignore);
        // A place to be read for a photo's content that is not being read (not a file the watch takes) decides nothing.
        for (auto it = byContent_.begin(); it != byContent_.end();) {
            if (inFlight_.contains(it.key())) ++it;
            else it = byContent_.erase(it);
        }
        for (auto it = claims.cbegin(); it != claims.cend(); ++it) {
            const auto settling = settling_.find(it.key());
            if (settling != settling_.end() && photos_->claim(it->id, card_, card.root, *settling)) *settling = it->id;
        }
    }

    // Whether the photos waiting that `f`, handed over before and back as it was, may be (by its content, or by
    // its name alone in `claims`) were handed over with it then: those go. False when one of them is listed: it
    // waited for its card, and is handed over again.
    bool handedOverAlready(const QString& f, const QString& digest, const QHash<QString, OwedByContent::Match>& claims) {
        bool listed = false;
        const auto check = [&](const OwedByContent::Match& m) {
            if (m.listed) listed = true;
            else photos_->drop(m.id);
        };
        if (const auto claim = claims.constFind(f); claim != claims.cend()) check(*claim);
        if (const auto by = byContent_.find(f); by != byContent_.end()) {
            for (const OwedByContent::Match& m : std::as_const(by->owed)) {
                if (m.digest == digest) check(m);
                else if (m.ofItsOwnCard) photos_->goneFromItsCard(m.id);
            }
            if (!listed) byContent_.erase(by);
        }
        return !listed;
    }

    // The files below the folder that came since the watch was asked for at `sinceMs`, within a listing's bound.
    // Where what the folder held at the ask is known (`held`), that decides: what it held as it is now was there. Else
    // a file's time tells, only to its drive's step: on FAT, one written within 2 s of the ask is taken.
    QStringList changedSince(std::int64_t sinceMs, const std::optional<Listing>& held) const {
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

    // `path` is gone from the folder while it is here: what was kept of it goes, so that what is remembered of a
    // card is bounded by what is on it now. One still settling is its chain's to end.
    void forgetGone(CardMemory& card, const QString& path) {
        card.delivered.remove(path);
        card.retake.remove(path);
        if (inFlight_.contains(path)) return;
        recentlySeen_.remove(path);
        prints_.remove(path);
        settled_.remove(path);
    }

    bool changedSinceDelivery(const QString& path, bool written = false) {
        const CardMemory& card = cards_[card_];
        const auto was = card.delivered.constFind(path);
        const auto now = fileStampAt(path);
        // A card put in again gives its files another device: that alone is no change.
        return was != card.delivered.cend() && now && !stillTheFile(*was, *now, path, written);
    }

    // The photos of `card` never seen, named as it left, were written before it was found gone.
    void markLoss(const CardMemory& card) {
        if (card.goneMs) photos_->markLoss(watch_, card_, *card.goneMs);
    }

    // A file being settled begins its record: owed from here on, known by the moment it was seen and its card's
    // times then, until it is read.
    void beginSettling(CardMemory& card, const QString& path) {
        if (settling_.contains(path) || !path.startsWith(card.root + u'/')) return;
        OwedPhoto seen = knownBy(path.mid(card.root.size() + 1), std::nullopt);
        withItsCardsTimes(seen, card);
        settling_.insert(path, photos_->settle(watch_, card_, card.root, seen));
        // Held as it is no more, before anything says it is owed: a cut from here on takes it at the next start.
        if (options_.held) {
            if (const auto stamp = fileStampAt(path)) options_.held->remove(heldSession_, {seen.name, *stamp});
        }
    }

    // What the card at the path holds now, each file by its name's bytes below the root and its stamp, within the
    // listing's bound.
    std::optional<QHash<QString, FileStamp>> heldNow(const QString& root) const {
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

    // Next on this thread, not in the start its owner waits for: a folder of 100,000 files takes most of a second.
    void takeWhatCameUnheardSoon() {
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
    void takeWhatCameUnheard() {
        if (!options_.held) return;
        const CardMemory& card = cards_[card_];
        const auto now = heldNow(card.root);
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
            for (auto it = now->cbegin(); thatCard && it != now->cend(); ++it) {
                if (!left->holds(printOf(it)) && accepts_(it.key())) came.append(it.key());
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
            for (auto it = now->cbegin(); it != now->cend(); ++it)
                if (!inFlight_.contains(it.key())) held->prints.push_back(HeldListing::printOf(nameOf(it.key()), *it, held->byInode));
        }
        options_.held->begin(heldSession_, held);
    }
    // `f` is read only to tell whether it holds a photo waiting for its card: not new nor changed since its card
    // was last seen.
    bool onlyLookedAt(const QString& f) const {
        const auto by = byContent_.constFind(f);
        return by != byContent_.cend() && !by->changed;
    }
    void dropSettling(const QString& path) {
        if (const WatchedPhoto::Id id = settling_.take(path)) photos_->drop(id);
    }
    void dropSettling() {
        for (const WatchedPhoto::Id id : std::as_const(settling_)) photos_->drop(id);
        settling_.clear();
    }

    // What a file held when it was last seen whole (`print`), as its record keeps it: a photo never read so is
    // known by the moment it was named.
    static OwedPhoto knownBy(const QString& name, const std::optional<Print>& print) {
        OwedPhoto photo;
        photo.name = name;
        photo.owedMs = QDateTime::currentMSecsSinceEpoch();
        if (print && print->stamp.size > 0 && !print->digest.isEmpty()) {
            photo.size = print->stamp.size;
            photo.modifiedNs = print->stamp.modifiedNs;
            photo.changedNs = print->stamp.changedNs;
            photo.inode = print->stamp.inode;
            photo.digest = print->digest;
        } else {
            photo.namedMs = photo.owedMs;
        }
        return photo;
    }
    // What a photo of `card` named `name` and never read is known by, besides its naming: its card's own times then.
    static void withItsCardsTimes(OwedPhoto& photo, CardMemory& card) {
        if (photo.seen()) return;
        photo.clockOffsetMs = card.clockOffsetMs;
        photo.newestBesideMs = 0;
        if (!card.listing) return;
        if (!card.newest) {
            CardMemory::Newest newest;
            // A file dated ahead of what the card's clock can say now was written by no clock of it (fusefat lists
            // the volume label as a file dated ahead): it would hide every later photo.
            const std::int64_t latest = QDateTime::currentMSecsSinceEpoch() + std::max<std::int64_t>(card.clockOffsetMs.value_or(0), 0) +
                                        kCardClockMargin.count();
            for (auto it = card.listing->cbegin(); it != card.listing->cend(); ++it) {
                const std::int64_t ms = it->changedNs / 1'000'000;
                if (ms > latest) continue;
                if (newest.firstName.isEmpty() || ms > newest.first) {
                    newest.second = newest.first;
                    newest.first = ms;
                    newest.firstName = it.key();
                } else {
                    newest.second = std::max(newest.second, ms);
                }
            }
            card.newest = newest;
        }
        photo.newestBesideMs = photo.name == card.newest->firstName ? card.newest->second : card.newest->first;
    }
    // `path`, being settled, left with `card`: it waits for it, by what it held when it was last seen whole.
    void owe(CardMemory& card, const QString& path, const std::optional<Print>& print) {
        const WatchedPhoto::Id id = settling_.take(path);
        if (!path.startsWith(card.root + u'/')) {
            if (id != 0) photos_->drop(id);
            return;
        }
        OwedPhoto known = knownBy(path.mid(card.root.size() + 1), print);
        withItsCardsTimes(known, card);
        if (id != 0) photos_->owe(id, known);
        else if (known.seen()) photos_->oweHandedOver(watch_, card_, known);
        else photos_->oweNamed(watch_, card_, known);
    }
    // `path`, named while `card` was there and never settled, left with it.
    void oweNamed(CardMemory& card, const QString& path) {
        if (!path.startsWith(card.root + u'/')) return;
        OwedPhoto named = knownBy(path.mid(card.root.size() + 1), std::nullopt);
        withItsCardsTimes(named, card);
        photos_->oweNamed(watch_, card_, named);
    }
    // `path`, handed over from `card` (of key `key`) as `print`, whose taking failed as it had left: it waits for it.
    void oweHandedOver(const CardMemory& card, const QString& key, const QString& path, const Print& print) {
        if (!path.startsWith(card.root + u'/')) return;
        photos_->oweHandedOver(watch_, key, knownBy(path.mid(card.root.size() + 1), print));
    }

    // Every card photos wait for at this folder (earlier runs' included) is one met before: one of no identity of
    // its own may be told by what it holds when it is back.
    void knowOwingCards() {
        for (const WatchedPhoto& photo : photos_->waitingForTheirCard(watch_)) cards_[photo.card];
    }

private:
    enum class Window { apply, ignore };

    // Also for the last batch of a stream that ended with its folder gone: the names it brings are owed to its
    // card.
    // `written`: the paths closed after writing, whose content is read again whatever their stamps say.
    void handleEventPaths(const QStringList& paths, quint64 generation, Window window = Window::apply,
                          const QSet<QString>& written = {}) {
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
            for (const WatchedPhoto& p : photos_->photosAt(watch_)) {
                if (p.path() == path && (p.state == WatchedPhoto::State::read || p.state == WatchedPhoto::State::waitingForOutputDrive))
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
            else if (window == Window::apply && seenRecently(path, *stamp, wasWritten)) continue;
            recentlySeen_.insert(path, {now, {*stamp, {}}});
            inFlight_.insert(path);
            beginSettling(card, path);
            follow(path, *stamp);
            batch.append(path);
        }
        if (!batch.isEmpty()) scheduleSettleCheck(batch, {}, 0);
    }

    // `path`, not handed over from it before, is a file handed over from another path that moved here within the
    // folder, its content unchanged (its size and modification time; a move sets only its change time): that photo,
    // not a new one, and not taken again. What was kept of it moves with it; its output keeps its name. One whose
    // conversion is still to come (its entry reads it at its old place) is taken at its new place, as before.
    // The two events of a move may come in batches of their own, in either order: the file at its new path heard
    // before its old path is heard gone is found by its identity among those handed over, its old path still
    // naming it (a move made as a link and an unlink, or an unlink not heard yet).
    bool movedWithin(CardMemory& card, const QString& path, const FileStamp& stamp) {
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
        const QList<WatchedPhoto> photos = photos_->photosAt(watch_);
        if (std::any_of(photos.cbegin(), photos.cend(), [&](const WatchedPhoto& p) {
                return p.path() == from->from && p.state != WatchedPhoto::State::done;
            }))
            return false;
        // Its record knows it where it is now: its old place may hold another photo.
        for (const WatchedPhoto& p : photos) {
            if (p.path() == from->from && path.startsWith(p.root + u'/')) photos_->moved(p.id, path.mid(p.root.size() + 1));
        }
        Print print = from->print;
        print.stamp = stamp;
        movedAway_.remove({stamp.device, stamp.inode});
        card.delivered.insert(path, print);
        recentlySeen_.insert(path, {Clock::now(), print});
        return true;
    }

    void scheduleSettleCheck(const QStringList& batch, const SizeMap& previous, int attempt) {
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
    void checkSettled(const QStringList& batch, const SizeMap& previous, int attempt) {
        QStringList remaining, gone;
        for (const QString& f : batch) (pathExists(f) ? remaining : gone).append(f);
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

    // Settled files go as each is read (at once when what it holds was read as it is now), not once the whole
    // batch is: a card of thousands starts converting after one read, not after all of them.
    void handOver(const QStringList& files) {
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
    void flushHandOver() {
        if (handing_.isEmpty() || flushTimer_->isActive()) return;
        const auto since = Clock::now() - lastHandOver_;
        if (since < options_.latency) {
            flushTimer_->start(std::chrono::duration_cast<std::chrono::milliseconds>(options_.latency - since) + std::chrono::milliseconds(1));
            return;
        }
        lastHandOver_ = Clock::now();
        deliver(std::exchange(handing_, {}));
    }

    // Files being settled found missing. Never handed over, so nothing for the window to keep apart: a file at
    // that path again is taken, and one that left with its folder (a card taken out) is taken when it is back.
    void vanished(const QStringList& files) {
        FolderHere here(*this);
        for (const QString& f : files) {
            inFlight_.remove(f);
            recentlySeen_.remove(f);
            settled_.remove(f);
            unreadable_.remove(f);
            const bool looked = onlyLookedAt(f);
            byContent_.remove(f);
            const auto print = takePrint(f);
            if (!here() && !looked) owe(cards_[card_], f, print);
            else dropSettling(f);
        }
    }

    void deliver(const QStringList& files) {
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
            const WatchedPhoto::Id id = settling_.take(f);
            if (id != 0 && print->stamp.size > 0 && !print->digest.isEmpty()) {
                // Owed from here on, if its card leaves before it is converted.
                const WatchedPhotos::HandedOver photo = photos_->handOver(id, card_, card.root, print->stamp, print->digest, nowMs, moved.id);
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

    // The photo that `path`, read as `print`, is, renamed or moved on its card since it was taken: one converted
    // or being converted, of its content, whose own place no longer holds it (a copy beside it is another photo, a
    // second name of the same file the same one). Known by its content, not its inode nor its times: a card put in
    // again numbers its files anew, and its driver may date a renamed file now.
    struct Moved {
        WatchedPhoto::Id id = 0;  // 0: none
        bool converting = false;
    };
    Moved movedPhoto(const CardMemory& card, const QString& path, const Print& print) const {
        if (!path.startsWith(card.root + u'/')) return {};
        const QString name = path.mid(card.root.size() + 1);
        for (const WatchedPhoto& p : photos_->holding(watch_, print.digest)) {
            if (!p.listed || p.card != card_ || p.known.name == name || p.known.size != print.stamp.size || p.known.digest != print.digest ||
                (p.state != WatchedPhoto::State::converting && p.state != WatchedPhoto::State::done) || leftUnconverted_.contains(p.id))
                continue;
            const QString was = pathInFolder(card.root, p.known.name);
            if (const auto there = fileStampAt(was); there && there->size == p.known.size) {
                const bool sameFile = there->device == print.stamp.device && there->inode == print.stamp.inode;
                if (!sameFile && fileContentDigest(was) == p.known.digest) continue;
            }
            return {p.id, p.state == WatchedPhoto::State::converting};
        }
        return {};
    }

    // Reads the files due, one an event-loop turn, so that the folder's checks and events are heard between reads.
    void toRead(const QString& f) {
        if (!reading_.contains(f)) {
            reading_.insert(f);
            readQueue_.append(f);
        }
    }
    void readSoon() {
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
    void readNext() {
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
    // `f`, read as `digest`, decides the photos waiting for their card that its size said it may be: the first it
    // is, is that file's photo from now on; one of its own card that it is not is gone from it. Whether it is to be
    // taken: it is one of them, or new or changed since its card was last seen, or no photo waited for its content.
    bool owedByContent(const QString& f, const QString& digest) {
        const auto by = byContent_.constFind(f);
        if (by == byContent_.cend()) return true;
        bool itIs = false;
        for (const OwedByContent::Match& m : by->owed) {
            const auto settling = settling_.find(f);
            if (m.digest != digest) {
                // On its own card, what is at its place is the card's: rewritten while the card was away (its times
                // put back or not), it is the card's new photo, converted as this one. So on a card of no identity
                // of its own told by its other files, or where the file is new since the card was last seen: the
                // record of what it held before is no photo still owed.
                const bool itsNewPhoto = m.ofItsOwnCard || (m.ofThisCard && (toldByItsFiles_ || by->changed));
                if (itsNewPhoto && !itIs && settling != settling_.end() && photos_->claim(m.id, card_, cards_[card_].root, *settling)) {
                    *settling = m.id;
                    itIs = true;
                } else if (itsNewPhoto) {
                    photos_->goneFromItsCard(m.id);
                }
                continue;
            }
            if (!itIs && settling != settling_.end() && photos_->claim(m.id, card_, cards_[card_].root, *settling)) {
                *settling = m.id;
                itIs = true;
            } else if (itIs) {
                // The same content waited for twice: one photo.
                photos_->drop(m.id);
            }
        }
        const bool take = itIs || by->changed;
        byContent_.erase(by);
        return take;
    }

    // Settled, then changed before it was read: it settles again.
    void unsettle(const QString& f) {
        settled_.remove(f);
        scheduleSettleCheck({f}, {}, 0);
    }
    void forgetReads() {
        readQueue_.clear();
        reading_.clear();
        settled_.clear();
        unreadable_.clear();
        byContent_.clear();
        handing_.clear();
        flushTimer_->stop();
        readScheduled_ = false;
    }

    // Whether `path` was batched or handed over within the window as the very file `stamp` says is there now:
    // on its file system, of its size and times.
    quint64 rootDevice() const { return rootIdentity_ ? rootIdentity_->device : 0; }

    // Sightings past the de-duplication window go, whether or not more events come.
    void forgetOldSightings(Clock::time_point now) {
        for (auto it = recentlySeen_.begin(); it != recentlySeen_.end();) {
            if (now - it.value().at < options_.dedupeWindow) ++it;
            else it = recentlySeen_.erase(it);
        }
        for (auto it = movedAway_.begin(); it != movedAway_.end();) {
            if (now - it->at < options_.dedupeWindow) ++it;
            else it = movedAway_.erase(it);
        }
    }

    bool seenRecently(const QString& path, const FileStamp& stamp, bool written) const {
        const auto seen = recentlySeen_.constFind(path);
        return seen != recentlySeen_.cend() && seen->print.stamp.device == stamp.device &&
               stillTheFile(seen->print, stamp, path, written);
    }

    std::optional<Print> takePrint(const QString& path) {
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
    void follow(const QString& path, const FileStamp& stamp, bool written = false) {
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

    static bool sizesAreStable(const SizeMap& previous, const SizeMap& current) {
        if (current.isEmpty() || previous.isEmpty()) return false;
        for (auto it = current.cbegin(); it != current.cend(); ++it) {
            if (it.value() <= 0) return false;
            const auto p = previous.constFind(it.key());
            if (p == previous.cend() || p.value() != it.value()) return false;
        }
        return true;
    }

    std::shared_ptr<WatchedPhotos> photos_;
    FolderWatcher::Accepts accepts_;
    FolderWatcher::Options options_;
    FolderWatcherLink::InFlight& inFlight_;  // the link's, which outlives the queue
    HandOver handOver_;
    Fail fail_;
    Deliver drop_;
    Resume resume_;
    Deliver notTaken_;
    QTimer* folderCheck_;
    std::unique_ptr<FileSystemEventStream> stream_;
    quint64 streamSerial_ = 0;
    QString folder_;                                     // the path watched, as given
    std::optional<FolderAtPath> rootIdentity_;           // the folder the stream watches
    std::optional<FolderAtPath> refused_;                // a folder at the path that could not be watched
    bool needsMountRoot_ = false;                        // only a mounted file system at the path is the folder
    bool gone_ = false;                                  // no folder at the path: waiting for one
    QDateTime lastSeenWhole_;                            // the last check that found the watched folder there
    QDateTime lastLook_;                                 // the last check of the path, whatever it found
    // Each file batched or handed over within the de-duplication window, as it was then: the same file announced
    // again is skipped, another one at its path (a photo copied over it, another card's) is not.
    struct Sighting {
        Clock::time_point at;
        Print print;  // its digest taken when it was handed over
    };
    QHash<QString, Sighting> recentlySeen_;
    QHash<QString, Print> prints_;  // what each file being settled held when it was last looked at
    // Files handed over that left their path while the folder was there, within the window, by device and inode.
    struct MovedAway {
        Clock::time_point at;
        QString from;
        Print print;
    };
    QHash<std::pair<quint64, quint64>, MovedAway> movedAway_;
    QSet<WatchedPhoto::Id> leftUnconverted_;  // photos that left their place before their conversion began
    QStringList readQueue_;         // files to read, in the order they came
    QSet<QString> reading_;         // the same, to look up
    QSet<QString> settled_;         // settled, handed over once read
    QSet<QString> unreadable_;      // settled, and found unreadable as they are
    QHash<QString, OwedByContent> byContent_;
    QStringList handing_;           // read and settled, to hand over
    Clock::time_point lastHandOver_{};
    QTimer* flushTimer_;
    bool readScheduled_ = false;
    quint64 visit_ = 0;  // counts the times the watched folder left the path; a settle chain ends at the next
    QHash<QString, CardMemory> cards_;  // by file-system identity
    QString card_;                      // the card of the folder watched, or last watched while the path is empty
    // The card at the path was told by its files besides the photos owed to it (by its identity, for one that has one).
    bool toldByItsFiles_ = false;
    std::optional<Arrival> arrival_;  // what the card that came to the path holds, read as it came; taken by takeOnReturn
    // What a folder held when a start of it was asked for (noteAsk), for the start that follows.
    struct Asked {
        QString folder;
        std::int64_t ms = 0;
        std::optional<Listing> held;
    };
    std::optional<Asked> asked_;
    QString watch_;  // the folder watched, as the photos' records name it
    QString identity_;  // the file-system identity of the card at the path, as it came
    std::uint64_t heldSession_ = 0;  // of options_.held, this watch's
    QHash<QString, WatchedPhoto::Id> settling_;  // the record of each file being settled
    quint64 generation_ = 0;
    quint64 arrivals_ = 0;  // cards that came to the path since the watch began
};

template <typename... Args>
auto FolderWatcher::forwardTo(std::function<void(Args...)> FolderWatcher::*handler) {
    return [link = link_, handler](quint64 generation, Args... args) {
        link->post(generation, [handler, args...](FolderWatcher& w) {
            if (w.*handler) (w.*handler)(args...);
        });
    };
}

FolderWatcher::FolderWatcher(std::shared_ptr<WatchedPhotos> photos, Accepts accepts, OnHandOver onHandOver, OnFailure onFailure,
                             Options options)
    : held_(options.held), thread_(newEventLoopThread()), link_(std::make_shared<FolderWatcherLink>(*this, receiver_)), onHandOver_(std::move(onHandOver)),
      onFailure_(std::move(onFailure)) {
    thread_->setObjectName(QStringLiteral("com.tenvark.morv.folderwatcher"));
    queue_ = new FolderWatcherQueue(std::move(photos), std::move(accepts), options, link_->inFlight,
                                    forwardTo(&FolderWatcher::onHandOver_), forwardTo(&FolderWatcher::onFailure_),
                                    forwardTo(&FolderWatcher::onDropped_), forwardTo(&FolderWatcher::onResumed_),
                                    forwardTo(&FolderWatcher::onNotTaken_));
    queue_->moveToThread(thread_);
    QObject::connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
    thread_->start();
}

FolderWatcher::~FolderWatcher() {
    link_->close();
    // The queue ends its watch as it goes, on its thread, which then ends: a drive that doesn't answer may hold
    // them for as long as it doesn't, and nothing here waits for them.
    queue_->deleteLater();
    thread_->quit();
}

std::optional<FileSystemEventStream::Failure> FolderWatcher::start(const QString& folder, std::optional<std::int64_t> askedMs) {
    const quint64 generation = ++generation_;
    std::optional<FileSystemEventStream::Failure> failure;
    const std::uint64_t session = held_ ? held_->open() : 0;
    QMetaObject::invokeMethod(
        queue_, [&] { failure = queue_->start(folder, generation, askedMs, session); }, Qt::BlockingQueuedConnection);
    watching_ = !failure;
    return failure;
}

std::int64_t FolderWatcher::noteAsk(const QString& folder) {
    const std::int64_t asked = QDateTime::currentMSecsSinceEpoch();
    // Waited for, as start() is: whatever is written once the ask has returned is not what the folder held.
    QMetaObject::invokeMethod(
        queue_, [queue = queue_, folder, asked] { queue->noteAsk(folder, asked); }, Qt::BlockingQueuedConnection);
    return asked;
}

void FolderWatcher::startWhenFound(FindTarget find, OnStarted started) {
    const quint64 generation = ++generation_;
    watching_ = true;
    const std::int64_t asked = QDateTime::currentMSecsSinceEpoch();
    const std::uint64_t session = held_ ? held_->open() : 0;
    QMetaObject::invokeMethod(
        queue_,
        [queue = queue_, link = link_, find = std::move(find), started = std::move(started), generation, asked, session] {
            const auto report = [&](const Target& target, std::optional<FileSystemEventStream::Failure> failure) {
                link->post(generation, [target, failure, started](FolderWatcher& w) {
                    w.watching_ = !failure;
                    if (started) started(target, failure);
                });
            };
            const Target target = find();
            if (target.await) {
                // Heard before anything the wait finds: a folder already back is news of a folder awaited.
                report(target, std::nullopt);
                link->started(generation);
                queue->awaitFolder(target.folder, target.needsMountRoot, generation, session);
            } else {
                report(target, queue->start(target.folder, generation, asked, session));
                link->started(generation);
            }
        },
        Qt::QueuedConnection);
}

bool FolderWatcher::hearStartWithin(std::chrono::milliseconds patience) {
    if (!link_->waitForStart(generation_, patience)) return false;
    QCoreApplication::sendPostedEvents(&receiver_, QEvent::MetaCall);
    return true;
}

void FolderWatcher::runOnWatcherThread(std::function<std::function<void()>()> work) {
    QMetaObject::invokeMethod(
        queue_,
        [link = link_, work = std::move(work), generation = generation_] {
            link->post(generation, [then = work()](FolderWatcher&) {
                if (then) then();
            });
        },
        Qt::QueuedConnection);
}

void FolderWatcher::retakeOnChange(const QStringList& files) {
    if (!watching_ || files.isEmpty()) return;
    QMetaObject::invokeMethod(
        queue_, [queue = queue_, files, generation = generation_] { queue->retakeOnChange(files, generation); },
        Qt::QueuedConnection);
}

void FolderWatcher::askRemembered(std::function<void(Remembered)> told) {
    QMetaObject::invokeMethod(
        queue_,
        [queue = queue_, link = link_, told = std::move(told), generation = generation_] {
            link->post(generation, [told, remembered = queue->remembered()](FolderWatcher&) { told(remembered); });
        },
        Qt::QueuedConnection);
}

void FolderWatcher::lookForWaitingPhotos() {
    if (!watching_) return;
    QMetaObject::invokeMethod(
        queue_, [queue = queue_, generation = generation_] { queue->lookForWaitingPhotos(generation); }, Qt::QueuedConnection);
}

QStringList FolderWatcher::stop() {
    const quint64 generation = ++generation_;
    watching_ = false;
    // Known here at once: the queue may be held by a drive that doesn't answer.
    const QSet<QString> checking = link_->inFlight.takeAll();
    QStringList pending(checking.cbegin(), checking.cend());
    pending.sort();
    QMetaObject::invokeMethod(queue_, [queue = queue_, generation] { queue->stop(generation); }, Qt::QueuedConnection);
    return pending;
}

QStringList normalizedPathComponents(const QString& path) {
    QStringList parts = resolvedPath(path).split(u'/', Qt::SkipEmptyParts);
    for (QString& p : parts) p = p.toLower();
    return parts;
}

bool isURLInside(const QString& candidate, const QString& folder) {
    const QStringList c = normalizedPathComponents(candidate);
    const QStringList p = normalizedPathComponents(folder);
    if (c.size() < p.size()) return false;
    for (qsizetype i = 0; i < p.size(); ++i) {
        if (c[i] != p[i]) return false;
    }
    return true;
}

} // namespace morv
