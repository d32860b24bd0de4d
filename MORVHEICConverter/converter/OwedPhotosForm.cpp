// The owed record's stored form: what encodeOwedPhotos writes and decodeOwedPhotos reads back, bounded, from a
// file others can write.
#include "converter/PhotoRecords.hpp"

#include "platform/JsonPath.hpp"
#include "platform/JsonReader.hpp"
#include "platform/Paths.hpp"

#include <QScopeGuard>

#include <algorithm>
#include <functional>
#include <vector>

namespace morv {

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
