/*
 * Checks how a ledger of base origins answers after its records and how an update carries them
 * over to new ids. A table feeds records into a fresh ledger and reads the decision back, and the
 * next test also compares the ledger's two containers directly. The last test splits a batch's
 * outcomes into succeeded names and failures, each in input order.
 */
#include "roll/BaseOriginLedger.hpp"

#include <gtest/gtest.h>

using namespace morv;
using O = NegativeSidecar::BaseOrigin;

TEST(BaseOriginLedger, DecisionsAfterRecords) {
    struct Case { std::vector<O> records; bool hasBase; O expected; };
    // The last record counts, and a manual one only while the frame has a base: manual without a
    // base falls back to automatic. A roll record is answered as manual.
    const Case cases[] = {
        {{}, true, O::automatic},
        {{}, false, O::automatic},
        {{O::cleared}, false, O::cleared},
        {{O::cleared, O::automatic}, false, O::automatic},
        {{O::roll}, true, O::manual},
        {{O::manual, O::automatic}, true, O::automatic},
        {{O::manual}, false, O::automatic},
        {{O::cleared, O::manual}, true, O::manual},
    };
    const QUuid id = QUuid::createUuid();
    for (const auto& c : cases) {
        BaseOriginLedger ledger;
        for (O o : c.records) ledger.record(o, id);
        EXPECT_EQ(ledger.decision(id, c.hasBase), c.expected);
        // A frame the ledger does not know was never picked by hand, with or without a base.
        EXPECT_EQ(ledger.decision(QUuid::createUuid(), c.hasBase), O::automatic);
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
    EXPECT_EQ(ledger.decision(c, false), O::automatic); // c left the roll and lost its cleared base
    // d was never recorded and b is not among the old ids, so nothing reaches a and b's entries
    // go, which leaves an empty ledger.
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
