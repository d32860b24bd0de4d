#pragma once
// The one owner of the converter's photos (PhotoRecord): every photo the watched folder brings, from the moment the
// watcher starts settling it (or names it as its card leaves), and every file added, from its add, to its output.
// The watcher (on its own thread), the conversion queue, the folder's controller and the window read and change it
// here, through the state changes below; none keeps a copy. Its stored form is the owed record: the photos of a
// watched folder not converted yet, kept in a file of its own across a quit (encodeOwedPhotos). Any thread; no call
// waits for a drive. An added file is the converter's alone: its changes are told to no listener.
#include "converter/PhotoRecord.hpp"

#include <QByteArray>
#include <QMultiHash>
#include <QList>
#include <QObject>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace morv {

class PhotoRecords {
public:
    using Id = PhotoRecord::Id;
    using State = PhotoRecord::State;

    PhotoRecords() = default;
    PhotoRecords(const PhotoRecords&) = delete;
    PhotoRecords& operator=(const PhotoRecords&) = delete;

    // What changed since a listener was last told.
    struct Change {
        bool waiting = false;  // which photos wait for their card
        bool listed = false;   // a listed photo's state, by the watcher (found again, gone, its card left)
    };
    // `changed` runs on `receiver`'s thread shortly after the photos changed, once for changes close together, for
    // as long as the Listening returned lives (it must go before the receiver).
    using Changed = std::function<void(Change change)>;
    struct Listener;
    class Listening {
    public:
        Listening() = default;
        explicit Listening(std::shared_ptr<Listener> listener) : listener_(std::move(listener)) {}
        Listening(Listening&&) = default;
        Listening& operator=(Listening&& other) noexcept {
            if (this != &other) {
                close();
                listener_ = std::move(other.listener_);
            }
            return *this;
        }
        ~Listening() { close(); }

    private:
        void close() noexcept;
        std::shared_ptr<Listener> listener_;
    };
    [[nodiscard]] Listening listen(QObject& receiver, Changed changed);

    std::optional<PhotoRecord> photo(Id id) const;
    // What a photo is doing now, read without a copy of all it is known by: what the list asks of every entry as it
    // is shown.
    struct Now {
        State state = State::settling;
        PhotoRecord::Wait wait = PhotoRecord::Wait::cardOut;
        QString failure;
        bool mayMend = false;
        bool added = false;
    };
    std::optional<Now> now(Id id) const;
    // What a photo is known by (identityOf), without a copy of the rest of its record: what an add asks of every
    // entry.
    std::optional<PhotoIdentity> identity(Id id) const;
    // Every photo of `watch`, whatever its state.
    QList<PhotoRecord> photosAt(const QString& watch) const;
    // The photos of `watch` known to hold content of `digest`.
    QList<PhotoRecord> holding(const QString& watch, const QString& digest) const;
    // The photos of `watch` that wait for their card, listed or not.
    QList<PhotoRecord> waitingForTheirCard(const QString& watch) const;
    // How many of those there are; `unlistedOnly`: only those the converter doesn't list.
    qsizetype waitingCount(const QString& watch, bool unlistedOnly = false) const;

    // ---- The watcher's ------------------------------------------------------------------------------------
    // A file at `root`/`name` on `card` whose settling begins: a new photo, owed from now on. `seen` is what it is
    // known by until it is read: its name, when it was seen (owedMs) and its card's own times then.
    Id settle(const QString& watch, const QString& card, const QString& root, const OwedPhoto& seen);
    // A photo settling (or read and handed over) whose card left with it: it waits for its card, known by `known`.
    // One tried on that card waits for its own, known as it was: `known` is another card's file.
    // Its name alone, with no id: a new photo, unless one of that card's at that name is known by what it held.
    void owe(Id id, const OwedPhoto& known);
    Id oweNamed(const QString& watch, const QString& card, const OwedPhoto& named);
    // A photo handed over from `card` whose taking failed as its folder had left: it waits for its card, if it is
    // listed; else, by what it held (`known`), as a new one. Nothing when it was converted or is converting.
    void oweHandedOver(const QString& watch, const QString& card, const OwedPhoto& known);
    // The photos of `card` never read, named before it was found gone at `lostMs` (this computer's clock).
    void markLoss(const QString& watch, const QString& card, std::int64_t lostMs);
    // A photo waiting for its card found at its place on the card at the path (`card`): it settles there,
    // in the place of `settling` (a photo just begun there, which goes), if any, tried on that card (triedOn) until
    // its read hands it over. False when it no longer waits.
    bool claim(Id owed, const QString& card, Id settling = 0);
    // A photo waiting for its card whose own card (known by an identity of its own) is back without it: gone, or,
    // if it is listed, failed.
    void goneFromItsCard(Id id);
    // A settling photo read whole and settled: handed over, with what it holds. Where the converter lists a photo of
    // that card and place holding that content (the same photo under new times, or back on its card), that one is
    // handed over instead and this one goes: `again` then, and `back` when it had waited for its card, or failed and
    // its file is not the one that failed (a rewrite).
    struct HandedOver {
        PhotoRecord photo;
        bool again = false;
        bool back = false;
    };
    // `moved`: a listed photo the watcher found renamed or moved to this one's place (movedPhoto): that one is handed
    // over instead, at its new name, whatever its times (a card's driver may date a renamed file now).
    // One tried there (claim) that goes so waits for its own card again where nothing says it was that photo: owed
    // to another card by its name alone.
    HandedOver handOver(Id id, const QString& card, const QString& root, const FileStamp& stamp, const QString& digest,
                        std::int64_t nowMs, Id moved = 0);
    // A photo handed over is at `name` below its root now (renamed or moved within its folder).
    void moved(Id id, const QString& name);
    // A photo not to be handed over (gone before it settled, empty, another photo, the watch stopped): it goes; one
    // tried on a card (it waited for its card before it settled) waits again; a listed one stays.
    void drop(Id id);

    // ---- The converter's -----------------------------------------------------------------------------------
    // An added file listed: its photo, to be converted.
    Id list(const AddedFile& file);
    // What an added file is known by now: its drive found at another place, its content's print once converted, the
    // same content under new times. `change` edits it in place; nothing for a photo that is no added file.
    void changeAdded(Id id, const std::function<void(AddedFile&)>& change);
    void setListed(Id id);
    // False where there is no such photo.
    bool set(Id id, State state, PhotoRecord::Wait wait = PhotoRecord::Wait::cardOut, const QString& failure = {},
             bool mayMend = false);
    // Its entry is gone from the list: the photo goes.
    void forget(Id id);
    // One still waiting for its card, not listed, goes: the file at its place was taken as another (an added photo).
    void forgetWaiting(Id id);

    // ---- The watched folder's -----------------------------------------------------------------------------
    // What an earlier run owed at `watch` (decodeOwedPhotos), each photo waiting for its card, but for those known
    // already (the same folder watched again in this run).
    void load(const QString& watch, const OwedPhotos& owed);
    // What `watch` is owed now, by card: its photos not converted, listed or not, those still settling included
    // (the stored form): one never read is known by the moment it was seen.
    OwedPhotos owed(const QString& watch) const;
    // The photos of `watch` that began to settle in this watch and were never read go: a stop leaves them untaken.
    void forgetUnread(const QString& watch);
    // The photos of other folders than `watch` that wait unlisted for their card go (their record was another
    // folder's). Those handed over stay: an add on its way lists them.
    void forgetUnlistedBeside(const QString& watch);
    // The photos of `watch` that wait unlisted for their card go; with `listedToo`, the listed ones, and those an
    // add on its way lists, stay in the list, no longer owed at it.
    void forgetOwed(const QString& watch, bool listedToo = true);

private:
    PhotoRecord* find(Id id);
    // A photo tried on a card (claim) waits for its own again: whether it was tried.
    static bool endTrial(PhotoRecord& photo);
    // The photos of a name, in the order they came.
    QList<PhotoRecord*> named(const QString& name);
    void erase(Id id);
    void rename(PhotoRecord& photo, const QString& name);
    void changed(std::unique_lock<std::mutex>& lock, bool waiting, bool listed = false);
    Id add(PhotoRecord photo);
    // Copies of the photos `wanted` picks, in the order they came.
    QList<PhotoRecord> matching(const std::function<bool(const PhotoRecord&)>& wanted) const;

    mutable std::mutex mutex_;
    std::unordered_map<Id, PhotoRecord> photos_;  // asked for one photo at a time, each time the list is shown
    QMultiHash<QString, Id> byName_;  // by the name of each
    Id nextId_ = 1;
    QList<std::shared_ptr<Listener>> listeners_;
};

// The stored form: at most this many cards, and photos of all cards, within a bound of bytes; the newest kept
// (OwedPhoto::owedMs), the oldest card's oldest photos left out first. `dropped` is told how many were left out.
inline constexpr int kMaxOwedCards = 16;
inline constexpr int kMaxOwedPhotos = 4000;
// The most a stored record read back may hold (a record written by hand may run past what encodeOwedPhotos writes).
inline constexpr std::size_t kMaxOwedRecordFileBytes = std::size_t(8) << 20;
QByteArray encodeOwedPhotos(const QString& folder, const OwedPhotos& owed, qsizetype* dropped = nullptr);
// What a stored record owes at `folder`: nothing when it is another folder's or can't be read (`unreadable` is
// then told which); a card or a photo that is not one (a name leaving the folder, "..", an absolute path; what it
// held told only in part or not as written) is left out, and `unreadEntries` told how many such entries there were;
// past the bounds above, the newest are kept, wherever in the record they are, and `leftOut` is told how many
// photos were not.
OwedPhotos decodeOwedPhotos(const QByteArray& record, const QString& folder, bool* unreadable = nullptr,
                            qsizetype* leftOut = nullptr, qsizetype* unreadEntries = nullptr);

} // namespace morv
