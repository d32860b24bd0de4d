#pragma once
// The darkroom's roll: its frames in file order, each with its state, profile, settings, film base and
// geometry, plus the roll-wide match that can be merged into every frame.
#include "negative/NegativeAdjustments.hpp"
#include "negative/NegativeAutoProfile.hpp"
#include "negative/NegativeCrop.hpp"
#include "negative/NegativeGeometry.hpp"
#include "negative/Vec3.hpp"
#include "roll/FilmType.hpp"
#include "roll/NegativeRollAnalysis.hpp"

#include <QUuid>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morv {

struct NegativeBatchItem {
    struct State {
        enum class Kind { pending, processing, done, failed };
        Kind kind = Kind::pending;
        std::string reason; // the error text of a failed frame; empty otherwise

        static State pending() { return {Kind::pending, {}}; }
        static State processing() { return {Kind::processing, {}}; }
        static State done() { return {Kind::done, {}}; }
        static State failed(std::string reason) { return {Kind::failed, std::move(reason)}; }
        bool operator==(const State&) const = default;
    };

    QUuid id;
    std::int64_t sourceIndex = 0;
    State state;
    std::optional<NegativeAutoProfile> profile;
    NegativeAdjustments adjustments;
    std::optional<Vec3> sampledBase;
    bool flipVertical = false;
    NegativeOrientation orientation = NegativeOrientation::upright;
    bool mirrorHorizontal = false;
    bool exported = false;
    std::optional<NegativeCrop> frameCrop;
    bool baseIsManual = false;

    bool operator==(const NegativeBatchItem&) const = default;

    NegativeGeometry geometry() const { return {flipVertical, orientation, mirrorHorizontal}; }
    bool isDone() const { return state.kind == State::Kind::done; }

    // Same settings, base, geometry, frame crop and manual-base flag; identity, state, profile and the export
    // flag are not compared.
    bool hasSameEdits(const NegativeBatchItem& other) const;
};

struct NegativeBatchQueue {
    std::vector<NegativeBatchItem> items;
    std::int64_t truncatedCount = 0;
    bool rollUnified = false;
    std::optional<NegativeRollAnalysis::Result> roll;
    bool mixedDecode = false;

    NegativeBatchQueue() = default;
    // min(count, limit) fresh pending frames; the rest is counted in truncatedCount.
    NegativeBatchQueue(std::int64_t count, FilmType filmType, std::int64_t limit);

    bool operator==(const NegativeBatchQueue&) const = default;

    // The default settings of a new frame of the given film type.
    static NegativeAdjustments freshAdjustments(FilmType filmType);

    bool hasRollMatch() const { return rollUnified && roll.has_value(); }
    std::optional<NegativeAutoProfile> effectiveProfile(const NegativeBatchItem& item) const;
    std::optional<Vec3> effectiveBase(const NegativeBatchItem& item) const;
    NegativeBatchItem effectiveItem(const NegativeBatchItem& item) const;

    std::pair<std::int64_t, std::int64_t> progress() const; // (finished, total)
    std::int64_t unexportedCount() const;
    std::optional<NegativeBatchItem> nextPending() const;
    // The frame with this id, or null.
    NegativeBatchItem* find(const QUuid& id);
    const NegativeBatchItem* find(const QUuid& id) const;

    // Operations by id; an id that no frame has leaves the roll unchanged.
    void setFlipVertical(bool value, const QUuid& id);
    void setOrientation(NegativeOrientation value, const QUuid& id);
    void setMirrorHorizontal(bool value, const QUuid& id);
    void setFrameCrop(const std::optional<NegativeCrop>& crop, const QUuid& id);
    void markProcessing(const QUuid& id);
    void markDone(const QUuid& id, const NegativeAutoProfile& profile);
    void markExported(const QUuid& id);
    void markFailed(const QUuid& id, const std::string& message);
    void retry(const QUuid& id);
    void resetItem(const QUuid& id, FilmType filmType);

    // Recomputes the shared match from the developed frames, whether or not matching is switched on.
    void rematchRoll();
};

} // namespace morv
