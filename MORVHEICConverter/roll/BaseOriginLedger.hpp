#pragma once
// Where each frame's film base came from, kept beside the roll by frame id, and the split of a batch action's
// outcomes into successes and failures.
#include "roll/NegativeSidecar.hpp"

#include <QUuid>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace morv {

struct BaseOriginLedger {
    std::set<QUuid> manual;             // bases pinned by hand or taken from the roll
    std::map<QUuid, bool> autoAllowed;  // false after the user cleared the base

    bool operator==(const BaseOriginLedger&) const = default;

    void record(NegativeSidecar::BaseOrigin origin, const QUuid& id);
    // Carries the ledger over to a rebuilt roll; ids the map does not hold are dropped.
    void update(const std::map<QUuid, QUuid>& idMap);
    // The origin to report for a frame; never `roll` (a base taken from the roll reports as manual). A frame
    // without a base reports cleared after the user cleared it, else automatic.
    NegativeSidecar::BaseOrigin decision(const QUuid& id, bool hasBase) const;
};

struct BatchItemOutcome {
    bool success = true;
    std::string reason; // failure text

    static BatchItemOutcome succeeded() { return {true, {}}; }
    static BatchItemOutcome failure(std::string reason) { return {false, std::move(reason)}; }
    bool operator==(const BatchItemOutcome&) const = default;
};

struct BatchOperationResult {
    struct Failure {
        std::string id;
        std::string reason;
        bool operator==(const Failure&) const = default;
    };

    std::vector<std::string> succeeded;
    std::vector<Failure> failed;

    BatchOperationResult() = default;
    explicit BatchOperationResult(const std::vector<std::pair<std::string, BatchItemOutcome>>& outcomes);
    bool operator==(const BatchOperationResult&) const = default;
};

} // namespace morv
