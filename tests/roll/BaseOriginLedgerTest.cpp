#include "roll/BaseOriginLedger.hpp"

#include <gtest/gtest.h>

using namespace morv;
using O = NegativeSidecar::BaseOrigin;

TEST(BaseOriginLedger, DecisionsAfterRecords) {
    struct Case { std::vector<O> records; bool hasBase; O expected; };
    const Case cases[] = {
        {{}, true, O::automatic},
        {{}, false, O::manual},
        {{O::cleared}, false, O::cleared},
        {{O::cleared, O::automatic}, false, O::manual},
        {{O::roll}, true, O::manual},
        {{O::manual, O::automatic}, true, O::automatic},
        {{O::manual}, false, O::manual},
        {{O::cleared, O::manual}, true, O::manual},
    };
    const QUuid id = QUuid::createUuid();
    for (const auto& c : cases) {
        BaseOriginLedger ledger;
        for (O o : c.records) ledger.record(o, id);
        EXPECT_EQ(ledger.decision(id, c.hasBase), c.expected);
        EXPECT_EQ(ledger.decision(QUuid::createUuid(), c.hasBase), c.hasBase ? O::automatic : O::manual);
    }
}

TEST(BaseOriginLedger, UpdateMovesAndDropsHistory) {
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid(), d = QUuid::createUuid();
    BaseOriginLedger ledger;
    ledger.record(O::manual, a);
    ledger.record(O::cleared, c);
    ledger.update({{a, b}});
    EXPECT_EQ(ledger.manual, std::set<QUuid>{b});
    EXPECT_EQ(ledger.autoAllowed, (std::map<QUuid, bool>{{b, true}}));
    EXPECT_EQ(ledger.decision(c, false), O::manual); // c left the roll and lost its history
    ledger.update({{d, a}});
    EXPECT_EQ(ledger, BaseOriginLedger{});
}

TEST(BatchOperationResult, SplitsInOrder) {
    const BatchOperationResult r({{"a", BatchItemOutcome::succeeded()},
                                  {"b", BatchItemOutcome::failure("r")},
                                  {"c", BatchItemOutcome::succeeded()}});
    EXPECT_EQ(r.succeeded, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(r.failed, (std::vector<BatchOperationResult::Failure>{{"b", "r"}}));
    EXPECT_EQ(BatchOperationResult(std::vector<std::pair<std::string, BatchItemOutcome>>{}), BatchOperationResult{});
}
