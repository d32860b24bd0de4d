/*
 * Keeps two facts for a frame id, whether its base was pinned and whether an automatic one is
 * allowed, and turns them back into an origin. record() writes both, update() moves them to new
 * ids, and decision() reads one or the other, depending on whether the frame has a base.
 */
#include "roll/BaseOriginLedger.hpp"

namespace morv {

using BaseOrigin = NegativeSidecar::BaseOrigin;

void BaseOriginLedger::record(BaseOrigin origin, const QUuid& id) {
    switch (origin) {
    case BaseOrigin::manual:
    case BaseOrigin::roll:
        manual.insert(id);
        autoAllowed[id] = true;
        break;
    case BaseOrigin::automatic:
        manual.erase(id);
        autoAllowed[id] = true;
        break;
    case BaseOrigin::cleared:
        manual.erase(id);
        autoAllowed[id] = false;
        break;
    }
}

// Fills fresh containers, so old and new ids may overlap: with A to B and B to A the entries swap
// instead of overwriting each other.
void BaseOriginLedger::update(const std::map<QUuid, QUuid>& idMap) {
    std::set<QUuid> newManual;
    for (const QUuid& id : manual)
        if (const auto it = idMap.find(id); it != idMap.end()) newManual.insert(it->second);
    std::map<QUuid, bool> newAllowed;
    for (const auto& [id, allowed] : autoAllowed)
        if (const auto it = idMap.find(id); it != idMap.end()) newAllowed[it->second] = allowed;
    manual = std::move(newManual);
    autoAllowed = std::move(newAllowed);
}

BaseOrigin BaseOriginLedger::decision(const QUuid& id, bool hasBase) const {
    if (hasBase) return manual.contains(id) ? BaseOrigin::manual : BaseOrigin::automatic;
    // Without a base of its own nothing was picked by hand: the frame is left to the automatic base.
    const auto it = autoAllowed.find(id);
    // An id never recorded counts as automatic; only a stored false, left by a cleared base,
    // reports cleared.
    return it != autoAllowed.end() && !it->second ? BaseOrigin::cleared : BaseOrigin::automatic;
}

// Both lists keep the order of the outcomes.
BatchOperationResult::BatchOperationResult(const std::vector<std::pair<std::string, BatchItemOutcome>>& outcomes) {
    for (const auto& [id, outcome] : outcomes) {
        if (outcome.success)
            succeeded.push_back(id);
        else
            failed.push_back({id, outcome.reason});
    }
}

} // namespace morv
