// The card: what the watcher remembers of each card met, what a card owes as it leaves, and what it brings back.
#include "converter/FolderWatcherQueue.hpp"

#include "converter/ConversionFailure.hpp"

#include "platform/FileDigest.hpp"
#include "platform/FolderListing.hpp"
#include "platform/PathCodec.hpp"

#include <algorithm>

namespace morv {

// The entries of files kept of a card: what it held, and what was handed over from it.
qsizetype FolderWatcherQueue::filesOf(const CardMemory& card) {
    return card.delivered.size() + card.retake.size() + (card.listing ? card.listing->size() : 0);
}

// What the memory of a card costs against the budget: its files, and its own, so that cards that hold nothing
// are bounded too.
qsizetype FolderWatcherQueue::entriesOf(const CardMemory& card) { return 1 + filesOf(card); }

// What is kept of cards is bounded by what is on them: past the budget, the cards met longest ago go first, but
// never the one at the path, nor one a photo waits for, is on its way from or failed from (taken again once it
// changes).
void FolderWatcherQueue::forgetCards() {
    qsizetype held = 0;
    for (const CardMemory& card : std::as_const(cards_)) held += entriesOf(card);
    const qsizetype budget = std::max<qsizetype>(options_.cardEntriesRemembered, 0);
    if (held <= budget) return;
    QSet<QString> known{card_};
    for (const PhotoRecord& photo : photos_->photosAt(watch_)) {
        if (photo.state != PhotoRecord::State::done) known.insert(photo.card);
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

// The card at the path, whose file system is known as `identity` (whichCard), met from now on.
QString FolderWatcherQueue::whichCard(const QString& identity, const QString& root, Arrival& arrival) {
    OwedPhotos owed;
    for (const PhotoRecord& p : photos_->waitingForTheirCard(watch_)) owed[p.card].append(p.known);
    // Read once, whichever of the cards it may be asks; what was read is the arrival's, which the return then
    // reads no more. One that couldn't be read is asked no more here, and tells the return nothing.
    QSet<QString> unread;
    const CardFound found = morv::whichCard(
        cards_, identity, arrival.listing, arrival.root, owed, [&](const QString& name) { return fileContentDigest(root + u'/' + name); },
        [&](const QString& name, bool read) {
            if (const auto head = arrival.heads.constFind(name); head != arrival.heads.cend()) return *head;
            if (!read || unread.contains(name)) return QString();
            const QString head = headDigest(root + u'/' + name);
            if (head.isEmpty()) unread.insert(name);
            else arrival.heads.insert(name, head);
            return head;
        });
    toldByItsFiles_ = found.toldByItsFiles;
    cards_[found.key];
    return found.key;
}

// Keeps an anonymous card's listing as its files come, change and go.
void FolderWatcherQueue::listed(CardMemory& card, const QString& path, const std::optional<FileStamp>& stamp) {
    if (!card.listing || !path.startsWith(card.root + u'/')) return;
    card.newest.reset();
    const QString name = path.mid(card.root.size() + 1);
    // A listing holds files only (listingOf): a folder's times change with what is put in it.
    if (stamp && !isFileAt(path)) return;
    if (!stamp) card.listing->remove(name);
    else if (card.listing->size() < kMaxListedFiles || card.listing->contains(name)) card.listing->insert(name, *stamp);
    else card.listing.reset();
}

// The folder watched has left its path (or another took its place), as found `now`: what was named on it and
// not handed over left with it, and is owed to its card.
void FolderWatcherQueue::folderLeft(const QDateTime& now) {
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
    QSet<QString> compared;
    for (const QString& f : inFlight_.takeAll(&compared)) {
        recentlySeen_.remove(f);
        if (compared.contains(f)) {
            takePrint(f);
            dropSettling(f);
        } else {
            owe(card, f, takePrint(f));
        }
    }
    markLoss(card);
    prints_.clear();
    forgetReads();
    takenAtOnce_.clear();
    headChecks_.clear();
    ++visit_;
}

// What a folder brings to the path: every photo waiting for its card that its place on it holds
// (isOwedPhoto), whatever its times say (a drive keeps them to 2 s, FAT, or by a clock of its own), and, for
// its card seen here before and told by an identity or files of its own, the files that differ from what it
// held when it left (broughtBack). A card not seen at the path in this run brings what changed since the path
// was last seen without it, by their times; one known only by the photos it owes, or whose files are too many
// to list, since it was last seen whole. With no `lookedBefore` (a watch starting), only the photos waiting.
void FolderWatcherQueue::takeOnReturn(const std::optional<QDateTime>& lookedBefore) {
    CardMemory& card = cards_[card_];
    const std::optional<Arrival> arrival = std::exchange(arrival_, std::nullopt);
    QSet<QString> candidates;
    // Photos waiting whose place holds them as far as can be told without reading it, by path.
    QHash<QString, OwedByContent::Match> claims;
    QHash<QString, PhotoRecord::Id> namedHere;  // the card's photos known by name alone, by name
    // Those of cards without an identity of their own of its kind, where it is told from no card met: it may be
    // one of them met again under another key.
    QHash<QString, PhotoRecord::Id> namedOfItsKind;
    const bool stranger = !card.goneMs && anonymousCard(card_);
    // A photo owed by its name alone, never listed, to a card without an identity of its own of this card's kind.
    const auto namedToItsKind = [&](const PhotoRecord& p) {
        return !p.known.seen() && !p.listed && anonymousCard(p.card) && anonymousKind(p.card) == anonymousKind(card_);
    };
    const auto slack = kNamingDelay + options_.latency;
    QList<std::pair<PhotoRecord::Id, QString>> absent;  // photos of this card with nothing at their place
    // Told by files of its own (or by an identity of its own), the card's file at an owed photo's place is that
    // photo. Known only by the photos it owes, the card's times judge: another camera's
    // card holds photos of those names too.
    const ItsCard itsCard = !anonymousCard(card_) || toldByItsFiles_ ? ItsCard::itsOwn : ItsCard::byWhatItOwes;
    for (const PhotoRecord& photo : photos_->waitingForTheirCard(watch_)) {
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
        else if (stranger && namedToItsKind(photo) && !namedOfItsKind.contains(photo.known.name))
            namedOfItsKind.insert(photo.known.name, photo.id);
    }
    if (!absent.isEmpty()) {
        QList<PhotoRecord::Id> gone;
        for (const auto& [id, name] : std::as_const(absent)) {
            if (absenceBelow(card.root, name).proven) gone.append(id);
        }
        // Read on the card that is at the path still, after the listings: they were its.
        FolderHere here(*this);
        if (!gone.isEmpty() && here()) {
            for (const PhotoRecord::Id id : std::as_const(gone)) photos_->goneFromItsCard(id);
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
            const auto headOf = [&](const QString& path) {
                const QString name = path.mid(card.root.size() + 1);
                const auto read = arrival->heads.constFind(name);
                if (read != arrival->heads.cend()) return *read;
                const auto was = card.delivered.constFind(path);
                if (!arrival->headsLater || was == card.delivered.cend()) return headDigest(path);
                // Judged once what it brings at once is handed over (checkHeads): as it was until then.
                headChecks_.append({path, was->head, arrival->listing->value(name)});
                return was->head;
            };
            for (const QString& name : broughtBack(card, *arrival->listing, fileContentDigest, headOf)) {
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
                // A photo owed by its name alone to a card of its kind, at the place of one of those: this may be its
                // card. Taken by Convert, that file is the photo converted, and nothing waits for it any more.
                const QSet<QString> places(untaken.cbegin(), untaken.cend());
                QList<PhotoRecord::Id> owedThere;
                for (const PhotoRecord& p : photos_->waitingForTheirCard(watch_)) {
                    if (namedToItsKind(p) && places.contains(pathInFolder(card.root, p.known.name))) owedThere.append(p.id);
                }
                notTaken_(generation_, untaken, owedThere);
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
    // is decided by its content as it is read (owedByContent). So is one of a card of its kind it may be: taken
    // anyway, that file converted as a new photo would leave it waiting for a card that was back.
    for (const QString& f : std::as_const(changed)) {
        if (!f.startsWith(card.root + u'/') || claims.contains(f)) continue;
        const QString name = f.mid(card.root.size() + 1);
        if (const auto named = namedHere.constFind(name); named != namedHere.cend()) claims.insert(f, {*named, {}, false, false});
        else if (const auto kin = namedOfItsKind.constFind(name); kin != namedOfItsKind.cend()) claims.insert(f, {*kin, {}, false, false});
    }
    // What is left is new or changed since it was handed over: the de-duplication window, which keeps the
    // events of one write together, must not hide it (a card with other photos of the same names).
    if (!changed.isEmpty()) handleEventPaths(changed, generation_, Window::ignore);
    // Those whose first blocks are still to tell, but any taken already, or owed by its name alone.
    headChecks_.removeIf([&](const HeadCheck& check) {
        return candidates.contains(check.path) || namedHere.contains(check.path.mid(card.root.size() + 1));
    });
    if (!headChecks_.isEmpty()) {
        takenAtOnce_ = QSet<QString>(changed.cbegin(), changed.cend());
        checkHeadsSoon(std::chrono::milliseconds(0));
    }
    // A place to be read for a photo's content that is not being read (not a file the watch takes) decides nothing.
    for (auto it = byContent_.begin(); it != byContent_.end();) {
        if (inFlight_.contains(it.key())) ++it;
        else it = byContent_.erase(it);
    }
    for (auto it = claims.cbegin(); it != claims.cend(); ++it) {
        const auto settling = settling_.find(it.key());
        if (settling != settling_.end() && photos_->claim(it->id, card_, *settling)) *settling = it->id;
    }
}

// The files of a card back with new ones that its return judges by their first blocks, one an event-loop turn as
// reads go, once what it took at once has been handed over (or let go): its new photos are not kept waiting by
// them. Then what it holds is kept as held. A card that leaves first has them judged when it is back.
void FolderWatcherQueue::checkHeadsSoon(std::chrono::milliseconds after) {
    QTimer::singleShot(after, this, [this, generation = generation_, visit = visit_] {
        if (generation != generation_ || visit != visit_ || headChecks_.isEmpty()) return;
        if (std::any_of(takenAtOnce_.cbegin(), takenAtOnce_.cend(), [&](const QString& f) { return inFlight_.contains(f); })) {
            checkHeadsSoon(options_.settleInterval);
            return;
        }
        takenAtOnce_.clear();
        checkHead(headChecks_.takeFirst());
        if (headChecks_.isEmpty()) takeWhatCameUnheardSoon();
        else checkHeadsSoon(std::chrono::milliseconds(0));
    });
}

// `check`'s file is taken where its first blocks are no longer what was handed over, as its return would have.
void FolderWatcherQueue::checkHead(const HeadCheck& check) {
    // Heard of since (changed, or gone) and being taken: its settling decides.
    if (inFlight_.contains(check.path)) return;
    const auto now = fileStampAt(check.path);
    if (!now) return;
    if (now->sameContent(check.stamp) && headDigest(check.path) == check.head) return;
    const CardMemory& card = cards_[card_];
    if (const auto was = card.delivered.constFind(check.path); was != card.delivered.cend()) {
        if (stillTheFile(*was, *now, check.path) && handedOverAlready(check.path, was->digest, {})) return;
    }
    handleEventPaths({check.path}, generation_, Window::ignore);
}

// Whether the photos waiting that `f`, handed over before and back as it was, may be (by its content, or by
// its name alone in `claims`) were handed over with it then: those go. False when one of them is listed: it
// waited for its card, and is handed over again.
bool FolderWatcherQueue::handedOverAlready(const QString& f, const QString& digest, const QHash<QString, OwedByContent::Match>& claims) {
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

// `path` is gone from the folder while it is here: what was kept of it goes, so that what is remembered of a
// card is bounded by what is on it now. One still settling is its chain's to end.
void FolderWatcherQueue::forgetGone(CardMemory& card, const QString& path) {
    card.delivered.remove(path);
    card.retake.remove(path);
    if (inFlight_.contains(path)) return;
    recentlySeen_.remove(path);
    prints_.remove(path);
    settled_.remove(path);
}

bool FolderWatcherQueue::changedSinceDelivery(const QString& path, bool written) {
    const CardMemory& card = cards_[card_];
    const auto was = card.delivered.constFind(path);
    const auto now = fileStampAt(path);
    // A card put in again gives its files another device: that alone is no change.
    return was != card.delivered.cend() && now && !stillTheFile(*was, *now, path, written);
}

// The photos of `card` never seen, named as it left, were written before it was found gone.
void FolderWatcherQueue::markLoss(const CardMemory& card) {
    if (card.goneMs) photos_->markLoss(watch_, card_, *card.goneMs);
}

// What a file held when it was last seen whole (`print`), as its record keeps it: a photo never read so is
// known by the moment it was named.
OwedPhoto FolderWatcherQueue::knownBy(const QString& name, const std::optional<Print>& print) {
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
void FolderWatcherQueue::withItsCardsTimes(OwedPhoto& photo, CardMemory& card) {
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
void FolderWatcherQueue::owe(CardMemory& card, const QString& path, const std::optional<Print>& print) {
    const PhotoRecord::Id id = settling_.take(path);
    if (!path.startsWith(card.root + u'/')) {
        if (id != 0) photos_->drop(id);
        return;
    }
    OwedPhoto known = knownBy(path.mid(card.root.size() + 1), print);
    withItsCardsTimes(known, card);
    // Never read, what its card holds there is not known: back, the card brings it whatever it is known by then.
    if (!known.seen()) listed(card, path, std::nullopt);
    if (id != 0) photos_->owe(id, known);
    else if (known.seen()) photos_->oweHandedOver(watch_, card_, known);
    else photos_->oweNamed(watch_, card_, known);
}

// `path`, named while `card` was there and never settled, left with it.
void FolderWatcherQueue::oweNamed(CardMemory& card, const QString& path) {
    if (!path.startsWith(card.root + u'/')) return;
    OwedPhoto named = knownBy(path.mid(card.root.size() + 1), std::nullopt);
    withItsCardsTimes(named, card);
    photos_->oweNamed(watch_, card_, named);
}

// `path`, handed over from `card` (of key `key`) as `print`, whose taking failed as it had left: it waits for it.
void FolderWatcherQueue::oweHandedOver(const CardMemory& card, const QString& key, const QString& path, const Print& print) {
    if (!path.startsWith(card.root + u'/')) return;
    photos_->oweHandedOver(watch_, key, knownBy(path.mid(card.root.size() + 1), print));
}

// Every card photos wait for at this folder (earlier runs' included) is one met before: one of no identity of
// its own may be told by what it holds when it is back.
void FolderWatcherQueue::knowOwingCards() {
    for (const PhotoRecord& photo : photos_->waitingForTheirCard(watch_)) cards_[photo.card];
}

// The photo that `path`, read as `print`, is, renamed or moved on its card since it was taken: one converted
// or being converted, of its content, whose own place no longer holds it (a copy beside it is another photo, a
// second name of the same file the same one). Known by its content, not its inode nor its times: a card put in
// again numbers its files anew, and its driver may date a renamed file now.
auto FolderWatcherQueue::movedPhoto(const CardMemory& card, const QString& path, const Print& print) const -> Moved {
    if (!path.startsWith(card.root + u'/')) return {};
    const QString name = path.mid(card.root.size() + 1);
    for (const PhotoRecord& p : photos_->holding(watch_, print.digest)) {
        if (!p.listed || p.card != card_ || p.known.name == name || p.known.size != print.stamp.size || p.known.digest != print.digest ||
            (p.state != PhotoRecord::State::converting && p.state != PhotoRecord::State::done) || leftUnconverted_.contains(p.id))
            continue;
        const QString was = pathInFolder(card.root, p.known.name);
        if (const auto there = fileStampAt(was); there && there->size == p.known.size) {
            const bool sameFile = there->device == print.stamp.device && there->inode == print.stamp.inode;
            if (!sameFile && fileContentDigest(was) == p.known.digest) continue;
        }
        return {p.id, p.state == PhotoRecord::State::converting};
    }
    return {};
}

// `f`, read as `digest`, decides the photos waiting for their card that its size said it may be: the first it
// is, is that file's photo from now on; one of its own card that it is not is gone from it. Whether it is to be
// taken: it is one of them, or new or changed since its card was last seen, or no photo waited for its content.
bool FolderWatcherQueue::owedByContent(const QString& f, const QString& digest) {
    // Read only to compare: taken only where the read finds it is a photo waiting. A comparison whose photos were
    // let go meanwhile finds none.
    const bool onlyToCompare = inFlight_.compared(f);
    const auto by = byContent_.constFind(f);
    if (by == byContent_.cend()) return !onlyToCompare;
    bool itIs = false;
    for (const OwedByContent::Match& m : by->owed) {
        const auto settling = settling_.find(f);
        if (m.digest != digest) {
            // On its own card, what is at its place is the card's: rewritten while the card was away (its times
            // put back or not), it is the card's new photo, converted as this one. So on a card of no identity
            // of its own told by its other files, or where the file is new since the card was last seen: the
            // record of what it held before is no photo still owed.
            const bool itsNewPhoto = m.ofItsOwnCard || (m.ofThisCard && (toldByItsFiles_ || by->changed));
            if (itsNewPhoto && !itIs && settling != settling_.end() && photos_->claim(m.id, card_, *settling)) {
                *settling = m.id;
                itIs = true;
            } else if (itsNewPhoto) {
                photos_->goneFromItsCard(m.id);
            }
            continue;
        }
        if (!itIs && settling != settling_.end() && photos_->claim(m.id, card_, *settling)) {
            *settling = m.id;
            itIs = true;
        } else if (itIs) {
            // The same content waited for twice: one photo.
            photos_->drop(m.id);
        }
    }
    // A file taken as a new one (not only read to compare) stays taken, whatever photo it is not.
    const bool take = itIs || by->changed || !onlyToCompare;
    byContent_.erase(by);
    if (take) inFlight_.taken(f);
    return take;
}

} // namespace morv
