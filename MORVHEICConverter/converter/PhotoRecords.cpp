#include "converter/PhotoRecords.hpp"

#include "platform/LanguageManager.hpp"
#include "platform/OwnerPost.hpp"
#include "platform/Paths.hpp"

#include <QSet>

#include <algorithm>
#include <vector>

namespace morv {

using State = PhotoRecord::State;

struct PhotoRecords::Listener {
    explicit Listener(QObject& receiver, Changed changed) : post(receiver), changed(std::move(changed)) {}
    OwnerPost post;
    const Changed changed;
    std::mutex mutex;
    bool posted = false;  // a call is on its way
    Change change;        // since it was last told
};

void PhotoRecords::Listening::close() noexcept {
    if (listener_) listener_->post.close();
    listener_.reset();
}

PhotoRecords::Listening PhotoRecords::listen(QObject& receiver, Changed changed) {
    auto listener = std::make_shared<Listener>(receiver, std::move(changed));
    std::lock_guard lock(mutex_);
    listeners_.append(listener);
    return Listening(listener);
}

void PhotoRecords::changed(std::unique_lock<std::mutex>& lock, bool waiting, bool listed) {
    const QList<std::shared_ptr<Listener>> listeners = listeners_;
    lock.unlock();
    for (const std::shared_ptr<Listener>& listener : listeners) {
        {
            std::lock_guard own(listener->mutex);
            listener->change.waiting = listener->change.waiting || waiting;
            listener->change.listed = listener->change.listed || listed;
            if (listener->posted) continue;
            listener->posted = true;
        }
        listener->post.post([listener] {
            Change change;
            {
                std::lock_guard own(listener->mutex);
                listener->posted = false;
                change = std::exchange(listener->change, {});
            }
            listener->changed(change);
        });
    }
}

PhotoRecord* PhotoRecords::find(Id id) {
    const auto it = photos_.find(id);
    return it == photos_.end() ? nullptr : &it->second;
}

PhotoRecords::Id PhotoRecords::add(PhotoRecord photo) {
    photo.id = nextId_++;
    const Id id = photo.id;
    byName_.insert(photo.known.name, id);
    photos_.emplace(id, std::move(photo));
    return id;
}

void PhotoRecords::erase(Id id) {
    const auto it = photos_.find(id);
    if (it == photos_.end()) return;
    byName_.remove(it->second.known.name, id);
    photos_.erase(it);
}

QList<PhotoRecord*> PhotoRecords::named(const QString& name) {
    QList<PhotoRecord*> found;
    for (auto it = byName_.constFind(name); it != byName_.cend() && it.key() == name; ++it)
        if (PhotoRecord* photo = find(*it)) found.append(photo);
    // In the order they came.
    std::sort(found.begin(), found.end(), [](const PhotoRecord* a, const PhotoRecord* b) { return a->id < b->id; });
    return found;
}

std::optional<PhotoRecord> PhotoRecords::photo(Id id) const {
    std::lock_guard lock(mutex_);
    const auto it = photos_.find(id);
    if (it == photos_.end()) return std::nullopt;
    return it->second;
}

std::optional<PhotoRecords::Now> PhotoRecords::now(Id id) const {
    std::lock_guard lock(mutex_);
    const auto it = photos_.find(id);
    if (it == photos_.end()) return std::nullopt;
    const PhotoRecord& p = it->second;
    return Now{p.state, p.wait, p.failure, p.mayMend, p.added.has_value()};
}

std::optional<PhotoIdentity> PhotoRecords::identity(Id id) const {
    std::lock_guard lock(mutex_);
    const auto it = photos_.find(id);
    if (it == photos_.end()) return std::nullopt;
    return identityOf(it->second);
}

QList<PhotoRecord> PhotoRecords::matching(const std::function<bool(const PhotoRecord&)>& wanted) const {
    QList<PhotoRecord> photos;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, p] : photos_)
            if (wanted(p)) photos.append(p);
    }
    std::sort(photos.begin(), photos.end(), [](const PhotoRecord& a, const PhotoRecord& b) { return a.id < b.id; });
    return photos;
}

QList<PhotoRecord> PhotoRecords::photosAt(const QString& watch) const {
    return matching([&](const PhotoRecord& p) { return p.watch == watch; });
}

QList<PhotoRecord> PhotoRecords::holding(const QString& watch, const QString& digest) const {
    return matching([&](const PhotoRecord& p) { return p.watch == watch && p.known.digest == digest; });
}

QList<PhotoRecord> PhotoRecords::waitingForTheirCard(const QString& watch) const {
    return matching([&](const PhotoRecord& p) { return p.watch == watch && p.state == State::waitingForCard; });
}

qsizetype PhotoRecords::waitingCount(const QString& watch, bool unlistedOnly) const {
    std::lock_guard lock(mutex_);
    return std::count_if(photos_.cbegin(), photos_.cend(), [&](const auto& entry) {
        const PhotoRecord& p = entry.second;
        return p.watch == watch && p.state == State::waitingForCard && !(unlistedOnly && p.listed);
    });
}

PhotoRecords::Id PhotoRecords::settle(const QString& watch, const QString& card, const QString& root, const OwedPhoto& seen) {
    PhotoRecord photo;
    photo.watch = watch;
    photo.card = card;
    photo.root = root;
    photo.known = seen;
    // Known by its naming only once it is owed to a card that left: drop() tells such a one by it.
    photo.known.namedMs = 0;
    std::unique_lock lock(mutex_);
    const Id id = add(std::move(photo));
    // Owed from now on: the record holds it, so that a cut before it settles loses nothing.
    changed(lock, false);
    return id;
}

void PhotoRecords::owe(Id id, const OwedPhoto& known) {
    std::unique_lock lock(mutex_);
    PhotoRecord* photo = find(id);
    if (!photo || photo->state != State::settling) return;
    const bool itsOwnLeft = photo->triedOn == photo->card;
    if (endTrial(*photo)) {
        // Tried on its own card, which left: it waits for it to be put in again, whatever it waited for before.
        if (itsOwnLeft) photo->wait = PhotoRecord::Wait::cardOut;
        changed(lock, true, photo->listed);
        return;
    }
    if (!known.seen()) {
        // What was seen of it outweighs a later word of its name.
        for (const PhotoRecord* other : named(known.name)) {
            if (other->id == id || other->watch != photo->watch || other->card != photo->card || other->state != State::waitingForCard ||
                !other->known.seen())
                continue;
            if (!photo->listed) erase(id);
            changed(lock, true);
            return;
        }
    }
    photo->known = known;
    photo->state = State::waitingForCard;
    photo->wait = PhotoRecord::Wait::cardOut;
    changed(lock, true);
}

PhotoRecords::Id PhotoRecords::oweNamed(const QString& watch, const QString& card, const OwedPhoto& named) {
    std::unique_lock lock(mutex_);
    for (PhotoRecord* p : this->named(named.name)) {
        if (p->watch != watch || p->card != card || p->state != State::waitingForCard) continue;
        const Id id = p->id;
        // What was seen of it outweighs a later word of its name.
        if (p->known.seen()) return id;
        p->known = named;
        changed(lock, true);
        return id;
    }
    PhotoRecord photo;
    photo.watch = watch;
    photo.card = card;
    photo.known = named;
    photo.state = State::waitingForCard;
    const Id id = add(std::move(photo));
    changed(lock, true);
    return id;
}

void PhotoRecords::oweHandedOver(const QString& watch, const QString& card, const OwedPhoto& known) {
    std::unique_lock lock(mutex_);
    for (PhotoRecord* p : named(known.name)) {
        if (!p->listed || p->watch != watch || p->card != card) continue;
        if (known.seen() && p->known.digest != known.digest) continue;
        if (p->state == State::converting || p->state == State::done) return;
        if (p->state == State::waitingForCard && p->wait == PhotoRecord::Wait::cardOut) return;
        p->state = State::waitingForCard;
        p->wait = PhotoRecord::Wait::cardOut;
        p->failure.clear();
        changed(lock, true, true);
        return;
    }
    lock.unlock();
    if (known.seen()) {
        PhotoRecord photo;
        photo.watch = watch;
        photo.card = card;
        photo.known = known;
        photo.state = State::waitingForCard;
        std::unique_lock relock(mutex_);
        add(std::move(photo));
        changed(relock, true);
    } else {
        oweNamed(watch, card, known);
    }
}

void PhotoRecords::markLoss(const QString& watch, const QString& card, std::int64_t lostMs) {
    std::unique_lock lock(mutex_);
    bool any = false;
    for (auto& [id, p] : photos_) {
        if (p.watch != watch || p.card != card || p.state != State::waitingForCard || p.known.seen() || p.known.lostMs != 0) continue;
        p.known.lostMs = lostMs;
        any = true;
    }
    if (any) changed(lock, true);
}

bool PhotoRecords::endTrial(PhotoRecord& photo) {
    if (photo.state != State::settling || photo.triedOn.isEmpty()) return false;
    photo.triedOn.clear();
    photo.state = State::waitingForCard;
    return true;
}

bool PhotoRecords::claim(Id owed, const QString& card, Id settling) {
    std::unique_lock lock(mutex_);
    PhotoRecord* photo = find(owed);
    if (!photo || photo->state != State::waitingForCard) return false;
    // Its card, root and what it is known by stay its own until the read hands it over: the card may leave first,
    // or the file there prove to be another photo.
    photo->triedOn = card;
    photo->state = State::settling;
    const bool listed = photo->listed;
    if (settling != 0 && settling != owed) {
        // One tried there before (owed to another card by its name alone) is not proven this one: it waits for its
        // own card again.
        if (PhotoRecord* begun = find(settling); begun && !begun->listed && !(begun->card != card && endTrial(*begun)))
            erase(settling);
    }
    changed(lock, true, listed);
    return true;
}

void PhotoRecords::goneFromItsCard(Id id) {
    std::unique_lock lock(mutex_);
    PhotoRecord* photo = find(id);
    if (!photo || photo->state != State::waitingForCard) return;
    const bool listed = photo->listed;
    if (listed) {
        photo->state = State::failed;
        photo->mayMend = false;
        photo->failure = cameraCard(photo->card)
                             ? localized("它已不在存储卡上原来的位置", "It is no longer where it was on its card", "它已不在記憶卡上原來的位置",
                                         "カードの元の場所にもうありません")
                             : localized("它已不在监视的文件夹里原来的位置", "It is no longer where it was in the watched folder",
                                         "它已不在監視的資料夾裡原來的位置", "監視フォルダの元の場所にもうありません");
    } else {
        erase(id);
    }
    changed(lock, true, listed);
}

namespace {

// Whether a file read now is what a photo held: its size and times (two writes within one of a drive's coarse
// steps, FAT's 2 s, keep them), and its content, read whole with it. The card put in again gives it another
// device and inode.
bool holdsStill(const OwedPhoto& known, const FileStamp& now, const QString& digest) {
    return known.seen() && now.sameContent(FileStamp{0, 0, known.size, known.modifiedNs, known.changedNs}) && digest == known.digest;
}

} // namespace

PhotoRecords::HandedOver PhotoRecords::handOver(Id id, const QString& card, const QString& root, const FileStamp& stamp,
                                                  const QString& digest, std::int64_t nowMs, Id moved) {
    std::unique_lock lock(mutex_);
    HandedOver handed;
    PhotoRecord* photo = find(id);
    // The file proves to be another photo, listed: this record goes. One tried here (claim) that was owed to another
    // card by its name alone is not proven that photo: it waits for its own card again. Whether it waits.
    const auto provenAnother = [&] {
        if (photo->card != card && !(photo->known.seen() && photo->known.digest == digest) && endTrial(*photo)) return true;
        erase(id);
        return false;
    };
    if (!photo) {
        // Gone meanwhile (the watch stopped): handed over as what it is, a photo of no record.
        handed.photo.card = card;
        handed.photo.root = root;
        return handed;
    }
    const auto hold = [&](PhotoRecord& p) {
        p.card = card;
        p.root = root;
        p.triedOn.clear();
        p.known.size = stamp.size;
        p.known.modifiedNs = stamp.modifiedNs;
        p.known.changedNs = stamp.changedNs;
        p.known.inode = stamp.inode;
        p.known.digest = digest;
        p.known.namedMs = p.known.lostMs = 0;
        p.known.newestBesideMs = 0;
        p.known.clockOffsetMs = 0;
    };
    // Before hold(): a failed photo is judged by what it held when it failed.
    const auto comesBack = [&](PhotoRecord& p) {
        handed.again = true;
        // Claimed from its wait (settling) or still waiting: taken again. A failed one too where its failure may
        // have mended (a full disk); one that failed for what it holds only once its file changed: handed over
        // again as it was (its card back, a retake that found nothing new), it would fail again.
        handed.back = p.state == State::settling || p.state == State::waitingForCard ||
                      (p.state == State::failed && (p.mayMend || !holdsStill(p.known, stamp, digest)));
        if (handed.back) {
            p.state = State::read;
            p.failure.clear();
        }
    };
    if (photo->listed) {
        // A listed photo that waited for its card, found again.
        comesBack(*photo);
        hold(*photo);
        handed.photo = *photo;
        changed(lock, true, true);
        return handed;
    }
    if (PhotoRecord* other = moved != id ? find(moved) : nullptr;
        other && other->listed && other->watch == photo->watch && other->known.digest == digest && other->known.size == stamp.size) {
        // One photo under its new name: its output keeps the name it was made under.
        rename(*other, photo->known.name);
        const bool waited = other->state == State::waitingForCard;
        comesBack(*other);
        hold(*other);
        handed.photo = *other;
        const bool waits = provenAnother();
        changed(lock, waited || waits, true);
        return handed;
    }
    for (PhotoRecord* found : named(photo->known.name)) {
        PhotoRecord& other = *found;
        if (other.id == id || !other.listed || other.watch != photo->watch || other.card != card || other.known.digest != digest ||
            other.known.size != stamp.size)
            continue;
        // The same photo handed over again: its times changed (a touch, its mode changed), or it was read anew.
        const bool waited = other.state == State::waitingForCard;
        comesBack(other);
        hold(other);
        handed.photo = other;
        const bool waits = provenAnother();
        changed(lock, waited || waits, handed.back);
        return handed;
    }
    const bool waited = photo->state == State::waitingForCard;
    hold(*photo);
    photo->known.owedMs = nowMs;
    photo->state = State::read;
    handed.photo = *photo;
    changed(lock, waited);
    return handed;
}

void PhotoRecords::rename(PhotoRecord& photo, const QString& name) {
    byName_.remove(photo.known.name, photo.id);
    photo.known.name = name;
    byName_.insert(name, photo.id);
}

void PhotoRecords::moved(Id id, const QString& name) {
    std::unique_lock lock(mutex_);
    PhotoRecord* photo = find(id);
    if (!photo || photo->known.name == name) return;
    rename(*photo, name);
    changed(lock, false);
}

void PhotoRecords::drop(Id id) {
    std::unique_lock lock(mutex_);
    PhotoRecord* photo = find(id);
    if (!photo) return;
    // One found while it waited for its card waits for it again.
    if (endTrial(*photo)) {
        changed(lock, true, photo->listed);
        return;
    }
    if (photo->listed) return;
    const bool waited = photo->state == State::waitingForCard;
    erase(id);
    // A settling one was owed too: the record lets it go.
    changed(lock, waited);
}

PhotoRecords::Id PhotoRecords::list(const AddedFile& file) {
    std::lock_guard lock(mutex_);
    PhotoRecord photo;
    photo.id = nextId_++;
    photo.state = State::read;
    photo.listed = true;
    photo.added = file;
    const Id id = photo.id;
    // Known by no name of a watched folder: the watcher never meets it.
    photos_.emplace(id, std::move(photo));
    return id;
}

void PhotoRecords::changeAdded(Id id, const std::function<void(AddedFile&)>& change) {
    std::lock_guard lock(mutex_);
    if (PhotoRecord* photo = find(id); photo && photo->added) change(*photo->added);
}

void PhotoRecords::setListed(Id id) {
    std::unique_lock lock(mutex_);
    if (PhotoRecord* photo = find(id)) {
        photo->listed = true;
        changed(lock, photo->state == State::waitingForCard);
    }
}

bool PhotoRecords::set(Id id, State state, PhotoRecord::Wait wait, const QString& failure, bool mayMend) {
    std::unique_lock lock(mutex_);
    PhotoRecord* photo = find(id);
    if (!photo) return false;
    const bool waiting = photo->state == State::waitingForCard || state == State::waitingForCard;
    photo->state = state;
    photo->wait = wait;
    photo->failure = state == State::failed ? failure : QString();
    photo->mayMend = state == State::failed && mayMend;
    if (!photo->added) changed(lock, waiting);
    return true;
}

void PhotoRecords::forgetWaiting(Id id) {
    std::unique_lock lock(mutex_);
    const PhotoRecord* photo = find(id);
    if (!photo || photo->listed || photo->state != State::waitingForCard) return;
    erase(id);
    changed(lock, true);
}

void PhotoRecords::forget(Id id) {
    std::unique_lock lock(mutex_);
    const PhotoRecord* photo = find(id);
    if (!photo) return;
    const bool waited = photo->state == State::waitingForCard;
    const bool added = photo->added.has_value();
    erase(id);
    if (!added) changed(lock, waited);
}

namespace {

// What is still owed of a photo: not converted, nor failed for good. One settling is owed from the moment it was seen.
bool stillOwed(const PhotoRecord& p) {
    return p.state == State::settling || p.state == State::read || p.state == State::waitingForCard ||
           p.state == State::waitingForOutputDrive || p.state == State::converting;
}

// A photo that began to settle in this run and was never read: known by its name and the moment it was seen.
bool settlingUnread(const PhotoRecord& p) {
    return p.state == State::settling && p.triedOn.isEmpty() && !p.listed && !p.known.seen() && p.known.namedMs == 0;
}

} // namespace

void PhotoRecords::load(const QString& watch, const OwedPhotos& owed) {
    std::unique_lock lock(mutex_);
    QSet<std::pair<QString, QString>> known;
    for (const auto& [id, p] : photos_)
        if (p.watch == watch && stillOwed(p)) known.insert({p.card, p.known.name});
    bool any = false;
    for (auto it = owed.cbegin(); it != owed.cend(); ++it) {
        for (const OwedPhoto& o : it.value()) {
            if (known.contains({it.key(), o.name})) continue;
            PhotoRecord photo;
            photo.watch = watch;
            photo.card = it.key();
            photo.known = o;
            photo.state = State::waitingForCard;
            add(std::move(photo));
            any = true;
        }
    }
    if (any) changed(lock, true);
}

OwedPhotos PhotoRecords::owed(const QString& watch) const {
    OwedPhotos owed;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, p] : photos_) {
            if (p.watch != watch || !stillOwed(p)) continue;
            OwedPhoto known = p.known;
            // Seen and not read yet: named at the moment it was seen, as one whose card left before it was read.
            if (settlingUnread(p)) known.namedMs = p.known.owedMs;
            owed[p.card].append(known);
        }
    }
    for (QList<OwedPhoto>& photos : owed)
        std::sort(photos.begin(), photos.end(), [](const OwedPhoto& a, const OwedPhoto& b) { return a.name < b.name; });
    return owed;
}

namespace {

// A photo handed over and not listed yet is carried by an add on its way to the list, which finds it by its record.
bool onItsWayToTheList(const PhotoRecord& p) { return !p.listed && p.state == State::read; }

} // namespace

void PhotoRecords::forgetUnlistedBeside(const QString& watch) {
    std::unique_lock lock(mutex_);
    QList<Id> gone;
    for (const auto& [id, p] : photos_)
        if (p.watch != watch && !p.listed && p.state == State::waitingForCard) gone.append(id);
    for (const Id id : std::as_const(gone)) erase(id);
    if (!gone.isEmpty()) changed(lock, true);
}

void PhotoRecords::forgetUnread(const QString& watch) {
    std::unique_lock lock(mutex_);
    QList<Id> gone;
    for (const auto& [id, p] : photos_)
        if (p.watch == watch && settlingUnread(p)) gone.append(id);
    for (const Id id : std::as_const(gone)) erase(id);
    if (!gone.isEmpty()) changed(lock, false);
}

void PhotoRecords::forgetOwed(const QString& watch, bool listedToo) {
    std::unique_lock lock(mutex_);
    QList<Id> gone;
    for (const auto& [id, p] : photos_)
        if (p.watch == watch && !p.listed && p.state == State::waitingForCard) gone.append(id);
    for (const Id id : std::as_const(gone)) erase(id);
    if (listedToo) {
        for (auto& [id, p] : photos_)
            if (p.watch == watch && (p.listed || onItsWayToTheList(p))) p.watch.clear();
    }
    changed(lock, true);
}

} // namespace morv

