/*
 * Keeps the frames of a roll and moves each one through pending, processing, done or failed. A
 * worker takes a frame from nextPending, reports it with markProcessing, and ends with markDone or
 * markFailed; retry and resetItem send it back to pending. The effective functions lay the roll
 * match over a frame on request and leave the stored frame as it was. No marking or resetting
 * function refreshes that match, so rematchRoll has to be called after the set of done frames or
 * their bases changes.
 */
#include "roll/NegativeBatchQueue.hpp"

#include <algorithm>
#include <cmath>

namespace morv {

// The manual flag is compared as well as the base, because it decides whether effectiveBase lets
// the roll's base replace the frame's.
bool NegativeBatchItem::hasSameEdits(const NegativeBatchItem& o) const {
    return adjustments == o.adjustments && sampledBase == o.sampledBase && flipVertical == o.flipVertical &&
           orientation == o.orientation && mirrorHorizontal == o.mirrorHorizontal && frameCrop == o.frameCrop &&
           baseIsManual == o.baseIsManual;
}

// Shared by the constructor and resetItem, so a reset frame starts from the same settings as a new
// one.
NegativeAdjustments NegativeBatchQueue::freshAdjustments(FilmType filmType) {
    NegativeAdjustments a;
    a.densityInversion = filmType == FilmType::colorNegative;
    return a;
}

NegativeBatchQueue::NegativeBatchQueue(std::int64_t count, FilmType filmType, std::int64_t limit) {
    // Negative arguments count as zero, which keeps the cast in reserve valid. A count of 40 with
    // a limit of 36 keeps 36 and reports 4 truncated; a count of -1 gives 0 and 0.
    const std::int64_t kept = std::min(std::max<std::int64_t>(count, 0), std::max<std::int64_t>(limit, 0));
    truncatedCount = std::max<std::int64_t>(count - kept, 0);
    items.reserve(std::size_t(kept));
    for (std::int64_t i = 0; i < kept; ++i) {
        NegativeBatchItem item;
        item.id = QUuid::createUuid();
        item.sourceIndex = i;
        item.adjustments = freshAdjustments(filmType);
        items.push_back(std::move(item));
    }
}

// The cast is legal because this object is not const here. The pointer goes into items and dies
// when that vector reallocates.
NegativeBatchItem* NegativeBatchQueue::find(const QUuid& id) {
    return const_cast<NegativeBatchItem*>(std::as_const(*this).find(id));
}

const NegativeBatchItem* NegativeBatchQueue::find(const QUuid& id) const {
    const auto it = std::find_if(items.begin(), items.end(), [&](const NegativeBatchItem& i) { return i.id == id; });
    return it == items.end() ? nullptr : &*it;
}

// A base set by hand beats the roll match; the match beats a base that was merely sampled.
std::optional<Vec3> NegativeBatchQueue::effectiveBase(const NegativeBatchItem& item) const {
    if (item.baseIsManual) return item.sampledBase;
    if (hasRollMatch()) return roll->base; // the roll's base as it stands, even when it has none
    return item.sampledBase;
}

// A frame without its own profile gets none, even when the roll has a match.
std::optional<NegativeAutoProfile> NegativeBatchQueue::effectiveProfile(const NegativeBatchItem& item) const {
    if (!item.profile) return std::nullopt;
    if (!hasRollMatch()) return item.profile;
    const NegativeAutoProfile& r = roll->profile;
    const NegativeAutoProfile& p = *item.profile;
    NegativeAutoProfile merged;
    // fmin/fmax take the other value when one is NaN: a NaN channel never wins.
    for (int c = 0; c < 3; ++c) {
        // The range can only widen: roll 0.10 to 0.90 with frame 0.08 to 0.85 gives 0.08 to 0.90.
        merged.lo[c] = std::fmin(r.lo[c], p.lo[c]);
        merged.hi[c] = std::fmax(r.hi[c], p.hi[c]);
    }
    merged.gamma = r.gamma;
    merged.densityGamma = r.densityGamma;
    merged.neutralGamma = r.neutralGamma;
    // These two come from the frame because analyze leaves them empty in the shared profile.
    merged.sMin = p.sMin;
    merged.sMax = p.sMax;
    merged.positiveMatrix = r.positiveMatrix ? r.positiveMatrix : p.positiveMatrix;
    return merged;
}

NegativeBatchItem NegativeBatchQueue::effectiveItem(const NegativeBatchItem& item) const {
    NegativeBatchItem copy = item;
    copy.profile = effectiveProfile(item);
    copy.sampledBase = effectiveBase(item);
    return copy;
}

// Failed frames count as finished, so a roll with failures still reaches its total: 3 done and 1
// failed out of 5 gives (4, 5).
std::pair<std::int64_t, std::int64_t> NegativeBatchQueue::progress() const {
    const auto finished = std::count_if(items.begin(), items.end(), [](const NegativeBatchItem& i) {
        return i.isDone() ||
               i.state.kind == NegativeBatchItem::State::Kind::failed;
    });
    return {std::int64_t(finished), std::int64_t(items.size())};
}

std::int64_t NegativeBatchQueue::unexportedCount() const {
    return std::count_if(items.begin(), items.end(), [](const NegativeBatchItem& i) {
        return i.isDone() && !i.exported;
    });
}

// Returns a copy and claims nothing; the same frame comes back until markProcessing or another
// state change is made by its id.
std::optional<NegativeBatchItem> NegativeBatchQueue::nextPending() const {
    for (const auto& item : items)
        if (item.state.kind == NegativeBatchItem::State::Kind::pending) return item;
    return std::nullopt;
}

void NegativeBatchQueue::setFlipVertical(bool value, const QUuid& id) {
    if (auto* item = find(id)) item->flipVertical = value;
}

void NegativeBatchQueue::setOrientation(NegativeOrientation value, const QUuid& id) {
    if (auto* item = find(id)) item->orientation = value;
}

void NegativeBatchQueue::setMirrorHorizontal(bool value, const QUuid& id) {
    if (auto* item = find(id)) item->mirrorHorizontal = value;
}

void NegativeBatchQueue::setFrameCrop(const std::optional<NegativeCrop>& crop, const QUuid& id) {
    if (auto* item = find(id)) item->frameCrop = crop;
}

void NegativeBatchQueue::markProcessing(const QUuid& id) {
    if (auto* item = find(id)) item->state = NegativeBatchItem::State::processing();
}

void NegativeBatchQueue::markDone(const QUuid& id, const NegativeAutoProfile& profile) {
    if (auto* item = find(id)) {
        item->state = NegativeBatchItem::State::done();
        item->profile = profile;
    }
}

void NegativeBatchQueue::markExported(const QUuid& id) {
    if (auto* item = find(id)) item->exported = true;
}

// An earlier profile stays on the frame, but rematchRoll checks the state and passes over it.
void NegativeBatchQueue::markFailed(const QUuid& id, const std::string& message) {
    if (auto* item = find(id)) item->state = NegativeBatchItem::State::failed(message);
}

// Acts on failed frames alone, so a stray call cannot restart one that is done or being processed.
void NegativeBatchQueue::retry(const QUuid& id) {
    auto* item = find(id);
    if (item && item->state.kind == NegativeBatchItem::State::Kind::failed)
        item->state = NegativeBatchItem::State::pending();
}

void NegativeBatchQueue::resetItem(const QUuid& id, FilmType filmType) {
    auto* item = find(id);
    if (!item) return;
    // Starting from a default item clears the profile, base, geometry, crop and export flag
    // together; only the identity and file position carry over.
    NegativeBatchItem fresh;
    fresh.id = item->id;
    fresh.sourceIndex = item->sourceIndex;
    fresh.adjustments = freshAdjustments(filmType);
    *item = std::move(fresh);
}

void NegativeBatchQueue::rematchRoll() {
    // With mixed decoding the match is dropped, so the effective functions fall back to each
    // frame's own values.
    if (mixedDecode) {
        roll.reset();
        return;
    }
    std::vector<NegativeAutoProfile> profiles;
    std::vector<std::optional<Vec3>> bases;
    for (const auto& item : items) {
        if (item.state.kind != NegativeBatchItem::State::Kind::done || !item.profile) continue;
        profiles.push_back(*item.profile);
        // A manual base is passed as absent instead of being skipped, which keeps both vectors
        // parallel and keeps one frame's hand-set value out of the shared base.
        bases.push_back(item.baseIsManual ? std::nullopt : item.sampledBase);
    }
    roll = NegativeRollAnalysis::analyze(profiles, bases);
}

} // namespace morv
