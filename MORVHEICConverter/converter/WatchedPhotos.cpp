#include "converter/WatchedPhotos.hpp"

#include "platform/JsonPath.hpp"
#include "platform/JsonReader.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/OwnerPost.hpp"
#include "platform/Paths.hpp"

#include <QHash>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <vector>

namespace morv {

using State = WatchedPhoto::State;

struct WatchedPhotos::Listener {
    explicit Listener(QObject& receiver, Changed changed) : post(receiver), changed(std::move(changed)) {}
    OwnerPost post;
    const Changed changed;
    std::mutex mutex;
    bool posted = false;  // a call is on its way
    Change change;        // since it was last told
};

void WatchedPhotos::Listening::close() noexcept {
    if (listener_) listener_->post.close();
    listener_.reset();
}

WatchedPhotos::Listening WatchedPhotos::listen(QObject& receiver, Changed changed) {
    auto listener = std::make_shared<Listener>(receiver, std::move(changed));
    std::lock_guard lock(mutex_);
    listeners_.append(listener);
    return Listening(listener);
}

void WatchedPhotos::changed(std::unique_lock<std::mutex>& lock, bool waiting, bool listed) {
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

WatchedPhoto* WatchedPhotos::find(Id id) {
    const auto it = photos_.find(id);
    return it == photos_.end() ? nullptr : &it->second;
}

WatchedPhotos::Id WatchedPhotos::add(WatchedPhoto photo) {
    photo.id = nextId_++;
    const Id id = photo.id;
    byName_.insert(photo.known.name, id);
    photos_.emplace(id, std::move(photo));
    return id;
}

void WatchedPhotos::erase(Id id) {
    const auto it = photos_.find(id);
    if (it == photos_.end()) return;
    byName_.remove(it->second.known.name, id);
    photos_.erase(it);
}

QList<WatchedPhoto*> WatchedPhotos::named(const QString& name) {
    QList<WatchedPhoto*> found;
    for (auto it = byName_.constFind(name); it != byName_.cend() && it.key() == name; ++it)
        if (WatchedPhoto* photo = find(*it)) found.append(photo);
    // In the order they came.
    std::sort(found.begin(), found.end(), [](const WatchedPhoto* a, const WatchedPhoto* b) { return a->id < b->id; });
    return found;
}

std::optional<WatchedPhoto> WatchedPhotos::photo(Id id) const {
    std::lock_guard lock(mutex_);
    const auto it = photos_.find(id);
    if (it == photos_.end()) return std::nullopt;
    return it->second;
}

QList<WatchedPhoto> WatchedPhotos::photosAt(const QString& watch) const {
    std::lock_guard lock(mutex_);
    QList<WatchedPhoto> photos;
    for (const auto& [id, p] : photos_)
        if (p.watch == watch) photos.append(p);
    return photos;
}

QList<WatchedPhoto> WatchedPhotos::holding(const QString& watch, const QString& digest) const {
    std::lock_guard lock(mutex_);
    QList<WatchedPhoto> photos;
    for (const auto& [id, p] : photos_)
        if (p.watch == watch && p.known.digest == digest) photos.append(p);
    return photos;
}

QList<WatchedPhoto> WatchedPhotos::waitingForTheirCard(const QString& watch) const {
    std::lock_guard lock(mutex_);
    QList<WatchedPhoto> waiting;
    for (const auto& [id, p] : photos_)
        if (p.watch == watch && p.state == State::waitingForCard) waiting.append(p);
    return waiting;
}

qsizetype WatchedPhotos::waitingCount(const QString& watch, bool unlistedOnly) const {
    std::lock_guard lock(mutex_);
    return std::count_if(photos_.cbegin(), photos_.cend(), [&](const auto& entry) {
        const WatchedPhoto& p = entry.second;
        return p.watch == watch && p.state == State::waitingForCard && !(unlistedOnly && p.listed);
    });
}

WatchedPhotos::Id WatchedPhotos::settle(const QString& watch, const QString& card, const QString& root, const OwedPhoto& seen) {
    WatchedPhoto photo;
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

void WatchedPhotos::owe(Id id, const OwedPhoto& known) {
    std::unique_lock lock(mutex_);
    WatchedPhoto* photo = find(id);
    if (!photo || photo->state != State::settling) return;
    const bool itsOwnLeft = photo->triedOn == photo->card;
    if (endTrial(*photo)) {
        // Tried on its own card, which left: it waits for it to be put in again, whatever it waited for before.
        if (itsOwnLeft) photo->wait = WatchedPhoto::Wait::cardOut;
        changed(lock, true, photo->listed);
        return;
    }
    if (!known.seen()) {
        // What was seen of it outweighs a later word of its name.
        for (const WatchedPhoto* other : named(known.name)) {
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
    photo->wait = WatchedPhoto::Wait::cardOut;
    changed(lock, true);
}

WatchedPhotos::Id WatchedPhotos::oweNamed(const QString& watch, const QString& card, const OwedPhoto& named) {
    std::unique_lock lock(mutex_);
    for (WatchedPhoto* p : this->named(named.name)) {
        if (p->watch != watch || p->card != card || p->state != State::waitingForCard) continue;
        const Id id = p->id;
        // What was seen of it outweighs a later word of its name.
        if (p->known.seen()) return id;
        p->known = named;
        changed(lock, true);
        return id;
    }
    WatchedPhoto photo;
    photo.watch = watch;
    photo.card = card;
    photo.known = named;
    photo.state = State::waitingForCard;
    const Id id = add(std::move(photo));
    changed(lock, true);
    return id;
}

void WatchedPhotos::oweHandedOver(const QString& watch, const QString& card, const OwedPhoto& known) {
    std::unique_lock lock(mutex_);
    for (WatchedPhoto* p : named(known.name)) {
        if (!p->listed || p->watch != watch || p->card != card) continue;
        if (known.seen() && p->known.digest != known.digest) continue;
        if (p->state == State::converting || p->state == State::done) return;
        if (p->state == State::waitingForCard && p->wait == WatchedPhoto::Wait::cardOut) return;
        p->state = State::waitingForCard;
        p->wait = WatchedPhoto::Wait::cardOut;
        p->failure.clear();
        changed(lock, true, true);
        return;
    }
    lock.unlock();
    if (known.seen()) {
        WatchedPhoto photo;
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

void WatchedPhotos::markLoss(const QString& watch, const QString& card, std::int64_t lostMs) {
    std::unique_lock lock(mutex_);
    bool any = false;
    for (auto& [id, p] : photos_) {
        if (p.watch != watch || p.card != card || p.state != State::waitingForCard || p.known.seen() || p.known.lostMs != 0) continue;
        p.known.lostMs = lostMs;
        any = true;
    }
    if (any) changed(lock, true);
}

bool WatchedPhotos::endTrial(WatchedPhoto& photo) {
    if (photo.state != State::settling || photo.triedOn.isEmpty()) return false;
    photo.triedOn.clear();
    photo.state = State::waitingForCard;
    return true;
}

bool WatchedPhotos::claim(Id owed, const QString& card, Id settling) {
    std::unique_lock lock(mutex_);
    WatchedPhoto* photo = find(owed);
    if (!photo || photo->state != State::waitingForCard) return false;
    // Its card, root and what it is known by stay its own until the read hands it over: the card may leave first,
    // or the file there prove to be another photo.
    photo->triedOn = card;
    photo->state = State::settling;
    const bool listed = photo->listed;
    if (settling != 0 && settling != owed) {
        // One tried there before (owed to another card by its name alone) is not proven this one: it waits for its
        // own card again.
        if (WatchedPhoto* begun = find(settling); begun && !begun->listed && !(begun->card != card && endTrial(*begun)))
            erase(settling);
    }
    changed(lock, true, listed);
    return true;
}

void WatchedPhotos::goneFromItsCard(Id id) {
    std::unique_lock lock(mutex_);
    WatchedPhoto* photo = find(id);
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

WatchedPhotos::HandedOver WatchedPhotos::handOver(Id id, const QString& card, const QString& root, const FileStamp& stamp,
                                                  const QString& digest, std::int64_t nowMs, Id moved) {
    std::unique_lock lock(mutex_);
    HandedOver handed;
    WatchedPhoto* photo = find(id);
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
    const auto hold = [&](WatchedPhoto& p) {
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
    const auto comesBack = [&](WatchedPhoto& p) {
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
    if (WatchedPhoto* other = moved != id ? find(moved) : nullptr;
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
    for (WatchedPhoto* found : named(photo->known.name)) {
        WatchedPhoto& other = *found;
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

void WatchedPhotos::rename(WatchedPhoto& photo, const QString& name) {
    byName_.remove(photo.known.name, photo.id);
    photo.known.name = name;
    byName_.insert(name, photo.id);
}

void WatchedPhotos::moved(Id id, const QString& name) {
    std::unique_lock lock(mutex_);
    WatchedPhoto* photo = find(id);
    if (!photo || photo->known.name == name) return;
    rename(*photo, name);
    changed(lock, false);
}

void WatchedPhotos::drop(Id id) {
    std::unique_lock lock(mutex_);
    WatchedPhoto* photo = find(id);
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

void WatchedPhotos::setListed(Id id) {
    std::unique_lock lock(mutex_);
    if (WatchedPhoto* photo = find(id)) {
        photo->listed = true;
        changed(lock, photo->state == State::waitingForCard);
    }
}

void WatchedPhotos::set(Id id, State state, WatchedPhoto::Wait wait, const QString& failure, bool mayMend) {
    std::unique_lock lock(mutex_);
    WatchedPhoto* photo = find(id);
    if (!photo) return;
    const bool waiting = photo->state == State::waitingForCard || state == State::waitingForCard;
    photo->state = state;
    photo->wait = wait;
    photo->failure = state == State::failed ? failure : QString();
    photo->mayMend = state == State::failed && mayMend;
    changed(lock, waiting);
}

void WatchedPhotos::forgetWaiting(Id id) {
    std::unique_lock lock(mutex_);
    const WatchedPhoto* photo = find(id);
    if (!photo || photo->listed || photo->state != State::waitingForCard) return;
    erase(id);
    changed(lock, true);
}

void WatchedPhotos::forget(Id id) {
    std::unique_lock lock(mutex_);
    const WatchedPhoto* photo = find(id);
    if (!photo) return;
    const bool waited = photo->state == State::waitingForCard;
    erase(id);
    changed(lock, waited);
}

namespace {

// What is still owed of a photo: not converted, nor failed for good. One settling is owed from the moment it was seen.
bool stillOwed(const WatchedPhoto& p) {
    return p.state == State::settling || p.state == State::read || p.state == State::waitingForCard ||
           p.state == State::waitingForOutputDrive || p.state == State::converting;
}

// A photo that began to settle in this run and was never read: known by its name and the moment it was seen.
bool settlingUnread(const WatchedPhoto& p) {
    return p.state == State::settling && p.triedOn.isEmpty() && !p.listed && !p.known.seen() && p.known.namedMs == 0;
}

} // namespace

void WatchedPhotos::load(const QString& watch, const OwedPhotos& owed) {
    std::unique_lock lock(mutex_);
    QSet<std::pair<QString, QString>> known;
    for (const auto& [id, p] : photos_)
        if (p.watch == watch && stillOwed(p)) known.insert({p.card, p.known.name});
    bool any = false;
    for (auto it = owed.cbegin(); it != owed.cend(); ++it) {
        for (const OwedPhoto& o : it.value()) {
            if (known.contains({it.key(), o.name})) continue;
            WatchedPhoto photo;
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

OwedPhotos WatchedPhotos::owed(const QString& watch) const {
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
bool onItsWayToTheList(const WatchedPhoto& p) { return !p.listed && p.state == State::read; }

} // namespace

void WatchedPhotos::forgetUnlistedBeside(const QString& watch) {
    std::unique_lock lock(mutex_);
    QList<Id> gone;
    for (const auto& [id, p] : photos_)
        if (p.watch != watch && !p.listed && p.state == State::waitingForCard) gone.append(id);
    for (const Id id : std::as_const(gone)) erase(id);
    if (!gone.isEmpty()) changed(lock, true);
}

void WatchedPhotos::forgetUnread(const QString& watch) {
    std::unique_lock lock(mutex_);
    QList<Id> gone;
    for (const auto& [id, p] : photos_)
        if (p.watch == watch && settlingUnread(p)) gone.append(id);
    for (const Id id : std::as_const(gone)) erase(id);
    if (!gone.isEmpty()) changed(lock, false);
}

void WatchedPhotos::forgetOwed(const QString& watch, bool listedToo) {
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

qsizetype WatchedPhotos::listedIn(State state) const {
    std::lock_guard lock(mutex_);
    return std::count_if(photos_.cbegin(), photos_.cend(), [&](const auto& entry) { return entry.second.listed && entry.second.state == state; });
}

// ---- The stored form --------------------------------------------------------------------------------------

namespace {

// A record holds short names under one folder; what would be far more than its bounds is refused unread.
// One written by hand may name far more, of which the newest are kept: read up to a bound of its own.
constexpr JsonLimits kOwedPhotosLimits{.maxBytes = kMaxOwedRecordFileBytes, .maxValues = std::size_t(1) << 20};
constexpr qsizetype kMaxCardIdentity = 512;
constexpr qsizetype kMaxOwedName = 1024;
// The most bytes of names a record holds: it is written whole at every change.
constexpr qsizetype kMaxOwedRecordBytes = 256 * 1024;
// The farthest from the epoch a moment of a record may lie (some 30,000 years).
constexpr std::int64_t kMaxRecordedMs = 1'000'000'000'000'000;

// A name inside the folder: relative, and through none of ".", ".." or an empty component.
bool isNameInside(const QString& name) {
    if (name.isEmpty() || name.size() > kMaxOwedName || name.startsWith(u'/') || name.contains(QChar(0))) return false;
    for (const QString& part : name.split(u'/')) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return false;
    }
    return true;
}

// A photo as a record keeps it: its name, and what it held when it was seen or when it was named. An earlier
// version kept the name alone, as a text.
nlohmann::json owedPhotoRecord(const OwedPhoto& photo) {
    nlohmann::json entry = nlohmann::json::object();
    putPath(entry, "name", photo.name);
    if (photo.owedMs > 0) entry["owed"] = photo.owedMs;
    if (photo.seen()) {
        entry["size"] = photo.size;
        entry["modified"] = photo.modifiedNs;
        entry["changed"] = photo.changedNs;
        entry["digest"] = photo.digest.toStdString();
        if (photo.inode != 0) entry["inode"] = photo.inode;
    } else if (photo.namedMs > 0) {
        entry["named"] = photo.namedMs;
        if (photo.lostMs > 0) entry["lost"] = photo.lostMs;
        if (photo.newestBesideMs != 0) entry["newest"] = photo.newestBesideMs;
        // Not written, an offset is an earlier version's 0: one not known is written as none.
        entry["offset"] = photo.clockOffsetMs ? nlohmann::json(*photo.clockOffsetMs) : nlohmann::json(nullptr);
    }
    return entry;
}

// A content digest as FileDigest writes it.
bool isDigest(const std::string& text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The photo an entry names: a name inside the folder, and what it held (a size above 0, times and a digest, all of
// them) or when it was named. One named only, with no time (an earlier version's), is kept though a card of no
// identity of its own never gives it back: it is still owed, and counted as such.
std::optional<OwedPhoto> owedPhotoFrom(const nlohmann::json& entry) {
    OwedPhoto photo;
    const auto integer = [&](const char* key) -> std::optional<std::int64_t> {
        const auto it = entry.find(key);
        if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
        if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
        return it->get<std::int64_t>();
    };
    // A moment in ms, as far from the epoch as the moments and offsets added to it stay within their type.
    const auto moment = [&](const char* key) -> std::optional<std::int64_t> {
        const auto ms = integer(key);
        if (!ms || *ms > kMaxRecordedMs || *ms < -kMaxRecordedMs) return std::nullopt;
        return ms;
    };
    if (entry.is_string()) {
        photo.name = QString::fromStdString(entry.get<std::string>());
    } else if (entry.is_object()) {
        // A name's bytes are at most four for each of its characters.
        const StoredPath name = pathIn(entry, "name", std::size_t(kMaxOwedName) * 4);
        if (name.kind != StoredPath::Kind::path) return std::nullopt;
        photo.name = name.path;
        const auto digest = entry.find("digest");
        if (digest != entry.end()) {
            const auto size = integer("size"), modified = integer("modified"), changed = integer("changed");
            if (!digest->is_string() || !isDigest(digest->get<std::string>()) || !size || *size <= 0 || !modified || !changed)
                return std::nullopt;
            photo.size = *size;
            photo.modifiedNs = *modified;
            photo.changedNs = *changed;
            photo.digest = QString::fromStdString(digest->get<std::string>());
            // Only a help to know it on its drive: one not told as written is not known.
            if (const auto inode = entry.find("inode"); inode != entry.end() && inode->is_number_unsigned()) photo.inode = inode->get<std::uint64_t>();
        } else if (entry.contains("named")) {
            const auto named = moment("named");
            if (!named || *named <= 0) return std::nullopt;
            photo.namedMs = *named;
            if (entry.contains("lost")) {
                const auto lost = moment("lost");
                if (!lost || *lost <= 0) return std::nullopt;
                photo.lostMs = *lost;
            }
            if (entry.contains("newest")) {
                const auto newest = moment("newest");
                if (!newest) return std::nullopt;
                photo.newestBesideMs = *newest;
            }
            if (const auto offset = entry.find("offset"); offset != entry.end()) {
                const auto ms = integer("offset");
                if (offset->is_null()) photo.clockOffsetMs.reset();
                else if (!ms) return std::nullopt;
                // No card's clock is that far off: it is not known.
                else if (*ms > OwedPhoto::kMaxClockOffsetMs || *ms < -OwedPhoto::kMaxClockOffsetMs) photo.clockOffsetMs.reset();
                else photo.clockOffsetMs = *ms;
            }
        }
        // Only an order among what is owed: one not told as written is the oldest, and still owed.
        if (const auto when = integer("owed"); when && *when > 0) photo.owedMs = *when;
    } else {
        return std::nullopt;
    }
    if (!isNameInside(photo.name)) return std::nullopt;
    return photo;
}

// How recent an owed photo is: when it became owed, then what it holds (its times, or when it was named).
std::pair<std::int64_t, std::int64_t> recency(const OwedPhoto& photo) {
    return {photo.owedMs, photo.seen() ? std::max(photo.modifiedNs, photo.changedNs) / 1'000'000 : photo.namedMs};
}

// The photos of `cards` (in their order, each card's photos in theirs) that a record keeps within its bounds: the
// newest card first and each card's newest photos first, so that what is left out is the oldest card's, its oldest
// photos first; ties keep the order given. `room` says whether a photo still fits. `leftOut` is told how many don't.
using CardList = std::vector<std::pair<QString, QList<OwedPhoto>>>;
CardList keepNewest(const CardList& cards, const std::function<bool(const OwedPhoto&)>& room, qsizetype* leftOut) {
    struct Card {
        std::size_t index;
        QList<qsizetype> newestFirst;  // indices into its photos
        std::pair<std::int64_t, std::int64_t> newest{};
    };
    std::vector<Card> order;
    qsizetype total = 0;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const QList<OwedPhoto>& photos = cards[i].second;
        if (photos.isEmpty()) continue;
        Card card{i, {}, {}};
        for (qsizetype p = 0; p < photos.size(); ++p) card.newestFirst.append(p);
        std::stable_sort(card.newestFirst.begin(), card.newestFirst.end(),
                         [&](qsizetype a, qsizetype b) { return recency(photos[a]) > recency(photos[b]); });
        card.newest = recency(photos[card.newestFirst.front()]);
        total += photos.size();
        order.push_back(std::move(card));
    }
    std::stable_sort(order.begin(), order.end(), [](const Card& a, const Card& b) { return a.newest > b.newest; });
    std::vector<std::pair<std::size_t, QList<OwedPhoto>>> kept;
    qsizetype photos = 0;
    bool full = false;
    for (const Card& card : order) {
        if (full || kept.size() >= std::size_t(kMaxOwedCards)) break;
        const QList<OwedPhoto>& all = cards[card.index].second;
        QSet<qsizetype> chosen;
        for (const qsizetype p : card.newestFirst) {
            if (photos >= kMaxOwedPhotos || !room(all[p])) {
                full = true;
                break;
            }
            chosen.insert(p);
            ++photos;
        }
        if (chosen.isEmpty()) break;
        QList<OwedPhoto> inOrder;
        for (qsizetype p = 0; p < all.size(); ++p)
            if (chosen.contains(p)) inOrder.append(all[p]);
        kept.emplace_back(card.index, std::move(inOrder));
    }
    if (leftOut) *leftOut = total - photos;
    // In the order given.
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    CardList result;
    for (auto& [index, list] : kept) result.emplace_back(cards[index].first, std::move(list));
    return result;
}

} // namespace

QByteArray encodeOwedPhotos(const QString& folder, const OwedPhotos& owed, qsizetype* dropped) {
    CardList cards;
    for (auto it = owed.cbegin(); it != owed.cend(); ++it) {
        if (it.key().isEmpty() || it.key().size() > kMaxCardIdentity) continue;
        QList<OwedPhoto> photos;
        for (const OwedPhoto& photo : it.value())
            if (isNameInside(photo.name)) photos.append(photo);
        cards.emplace_back(it.key(), std::move(photos));
    }
    // Ties between cards go by their names, so that the same photos make the same record.
    std::sort(cards.begin(), cards.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    qsizetype total = 0;
    for (const auto& card : cards) total += card.second.size();
    // Photos past its bound are left out: the record stays small enough to be written whole at every change.
    qsizetype bytes = 0;
    qsizetype leftOut = 0;
    const CardList kept = keepNewest(cards, [&](const OwedPhoto& photo) {
        const qsizetype size = qsizetype(owedPhotoRecord(photo).dump().size()) + 1;
        if (bytes + size > kMaxOwedRecordBytes) return false;
        bytes += size;
        return true;
    }, &leftOut);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [card, photos] : kept) {
        nlohmann::json entries = nlohmann::json::array();
        for (const OwedPhoto& photo : photos) entries.push_back(owedPhotoRecord(photo));
        list.push_back({{"card", card.toStdString()}, {"photos", std::move(entries)}});
    }
    if (dropped) *dropped = leftOut;
    nlohmann::json record{{"cards", std::move(list)}};
    // A watched folder whose path isn't text is this folder by its bytes at the next start.
    putPath(record, "folder", absolutePathOf(folder));
    return QByteArray::fromStdString(record.dump());
}

OwedPhotos decodeOwedPhotos(const QByteArray& bytes, const QString& folder, bool* unreadable, qsizetype* leftOut,
                            qsizetype* unreadEntries) {
    OwedPhotos owed;
    if (leftOut) *leftOut = 0;
    qsizetype unread = 0;
    const auto counted = qScopeGuard([&] {
        if (unreadEntries) *unreadEntries = unread;
    });
    const std::optional<nlohmann::json> record = readJsonOrNothing(bytes, kOwedPhotosLimits);
    if (unreadable) *unreadable = !record || !record->is_object();
    if (!record || !record->is_object()) return owed;
    const auto text = [](const nlohmann::json& object, const char* key) -> std::optional<QString> {
        const auto it = object.find(key);
        if (it == object.end() || !it->is_string()) return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    const StoredPath folderPath = pathIn(*record, "folder", 4096);
    const std::optional<QString> ownFolder =
        folderPath.kind == StoredPath::Kind::path ? std::optional(folderPath.path) : std::nullopt;
    const auto cards = record->find("cards");
    if (unreadable) *unreadable = !ownFolder || cards == record->end() || !cards->is_array();
    if (!ownFolder || absolutePathOf(*ownFolder) != absolutePathOf(folder) || cards == record->end() || !cards->is_array())
        return owed;
    // Every card the record names, in its order; what its bounds hold is chosen from all of them.
    CardList read;
    QSet<QString> named;
    for (const nlohmann::json& entry : *cards) {
        if (!entry.is_object()) {
            ++unread;
            continue;
        }
        const std::optional<QString> card = text(entry, "card");
        const auto names = entry.find("photos");
        if (!card || card->isEmpty() || card->size() > kMaxCardIdentity || named.contains(*card) || names == entry.end() ||
            !names->is_array()) {
            ++unread;
            continue;
        }
        QList<OwedPhoto> kept;
        QSet<QString> seen;
        for (const nlohmann::json& name : *names) {
            const auto photo = owedPhotoFrom(name);
            // The same photo twice loses nothing.
            if (!photo) ++unread;
            if (!photo || seen.contains(photo->name)) continue;
            seen.insert(photo->name);
            kept.append(*photo);
        }
        if (kept.isEmpty()) continue;
        named.insert(*card);
        read.emplace_back(*card, std::move(kept));
    }
    for (auto& [card, photos] : keepNewest(read, [](const OwedPhoto&) { return true; }, leftOut)) owed.insert(card, photos);
    // A record of this folder of which nothing can be used (names too long, or none inside it) would be read at
    // every start, and never written again: it counts as unreadable.
    if (unreadable && owed.isEmpty()) *unreadable = true;
    return owed;
}

} // namespace morv
