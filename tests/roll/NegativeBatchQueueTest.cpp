/*
 * Covers the life of a roll in the batch queue: building items from a frame count, moving them
 * through their states by id, and working out the values a frame ends up with. Each item keeps its
 * own profile and base, while the queue holds one shared roll result that rematchRoll computes
 * from finished frames. The effective functions combine the two when asked and only while matching
 * is on, so the stored frame values stay as they were.
 */
#include "roll/NegativeBatchQueue.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace morv;
using StateKind = NegativeBatchItem::State::Kind;

namespace {
// Sets the two level vectors alone; gamma, shoulders and matrix keep their defaults unless a test
// fills them in.
NegativeAutoProfile profileWith(Vec3 lo, Vec3 hi) {
    NegativeAutoProfile p;
    p.lo = lo;
    p.hi = hi;
    return p;
}
} // namespace

TEST(NegativeBatchQueue, BuildingARoll) {
    // A negative count or limit acts as zero, and truncated is what the limit cut off: 130 frames
    // with limit 120 give 120 items and 10 truncated, while 2 frames with limit -1 give none and 2
    // truncated.
    struct Case { std::int64_t count, limit; std::size_t items; std::int64_t truncated; };
    const Case cases[] = {{5, 120, 5, 0}, {130, 120, 120, 10}, {3, 0, 0, 3}, {-4, 36, 0, 0}, {0, 36, 0, 0},
                          {2, -1, 0, 2}};
    for (const auto& c : cases) {
        const NegativeBatchQueue q(c.count, FilmType::colorNegative, c.limit);
        ASSERT_EQ(q.items.size(), c.items) << c.count << "/" << c.limit;
        EXPECT_EQ(q.truncatedCount, c.truncated) << c.count << "/" << c.limit;
        EXPECT_FALSE(q.rollUnified);
        EXPECT_FALSE(q.roll);
        EXPECT_FALSE(q.mixedDecode);
    }
    const NegativeBatchQueue q(5, FilmType::colorNegative, 120);
    std::set<QUuid> ids;
    for (std::size_t i = 0; i < q.items.size(); ++i) {
        const auto& item = q.items[i];
        ids.insert(item.id);
        EXPECT_FALSE(item.id.isNull());
        EXPECT_EQ(item.sourceIndex, std::int64_t(i));
        EXPECT_EQ(item.state, NegativeBatchItem::State::pending());
        EXPECT_FALSE(item.profile || item.sampledBase || item.frameCrop);
        EXPECT_FALSE(item.flipVertical || item.mirrorHorizontal || item.exported || item.baseIsManual);
        EXPECT_EQ(item.orientation, NegativeOrientation::upright);
    }
    // A set drops duplicates, so a size of five proves that the ids differ.
    EXPECT_EQ(ids.size(), 5u);
}

TEST(NegativeBatchQueue, FilmTypeDecidesDensityInversionOnly) {
    for (FilmType t : allCases<FilmType>()) {
        const NegativeBatchQueue q(1, t, 36);
        NegativeAdjustments expected;
        // The whole struct is compared below, so a film type that altered any other adjustment
        // would fail as well.
        expected.densityInversion = t == FilmType::colorNegative;
        EXPECT_EQ(q.items[0].adjustments, expected) << rawValue(t);
    }
}

TEST(NegativeBatchQueue, StatesProgressAndUnknownIds) {
    NegativeBatchQueue q(4, FilmType::colorNegative, 36);
    const QUuid a = q.items[0].id, b = q.items[1].id, c = q.items[2].id;
    q.markDone(a, profileWith({0.1, 0.1, 0.1}, {0.9, 0.9, 0.9}));
    q.markFailed(b, "broken");
    q.markProcessing(c);
    // Done and failed both count as finished, processing does not, which gives 2 of 4. Only the
    // done frame can await export, so the unexported count is 1.
    EXPECT_EQ(q.progress(), (std::pair<std::int64_t, std::int64_t>{2, 4}));
    EXPECT_EQ(q.unexportedCount(), 1);
    ASSERT_TRUE(q.nextPending());
    EXPECT_EQ(q.nextPending()->id, q.items[3].id);
    q.markExported(a);
    EXPECT_EQ(q.unexportedCount(), 0);

    q.retry(a); // done stays done
    EXPECT_EQ(q.items[0].state.kind, StateKind::done);
    EXPECT_EQ(q.items[1].state, NegativeBatchItem::State::failed("broken"));
    EXPECT_NE(q.items[1].state, NegativeBatchItem::State::failed("other"));
    // Set directly to show that retry changes the state of a failed frame but keeps the base
    // already sampled for it.
    q.items[1].sampledBase = Vec3{0.5, 0.4, 0.3};
    q.retry(b);
    EXPECT_EQ(q.items[1].state.kind, StateKind::pending);
    EXPECT_EQ(q.items[1].sampledBase, (Vec3{0.5, 0.4, 0.3}));

    // A full copy to compare with: calls with an id the queue does not hold must leave every field
    // unchanged.
    const NegativeBatchQueue before = q;
    const QUuid stranger = QUuid::createUuid();
    q.markDone(stranger, {});
    q.markFailed(stranger, "x");
    q.setOrientation(NegativeOrientation::rotate90, stranger);
    q.setFrameCrop(NegativeCrop{0.1, 0.1, 0.1, 0.1}, stranger);
    q.resetItem(stranger, FilmType::positive);
    q.retry(stranger);
    EXPECT_EQ(q, before);
    EXPECT_TRUE(q.items.back().state.kind == StateKind::pending);
    q.markDone(q.items.back().id, {}); // marks ignore the current state
    EXPECT_EQ(q.items.back().state.kind, StateKind::done);
    EXPECT_FALSE(NegativeBatchQueue(2, FilmType::colorNegative, 36).nextPending() == std::nullopt);
}

TEST(NegativeBatchQueue, ResetKeepsIdentityOnly) {
    NegativeBatchQueue q(3, FilmType::colorNegative, 36);
    const QUuid id = q.items[1].id;
    q.markDone(id, profileWith({0, 0, 0}, {1, 1, 1}));
    q.markExported(id);
    q.setFlipVertical(true, id);
    q.setMirrorHorizontal(true, id);
    q.setOrientation(NegativeOrientation::rotate270, id);
    q.setFrameCrop(NegativeCrop{0.1, 0.2, 0.3, 0.05}, id);
    q.items[1].sampledBase = Vec3{1, 1, 1};
    q.items[1].baseIsManual = true;
    q.items[1].adjustments.exposure = 0.4;
    // The film type comes from this argument and not from the queue, which was built for colour
    // negative.
    q.resetItem(id, FilmType::blackAndWhite);
    const auto& item = q.items[1];
    EXPECT_EQ(item.id, id);
    EXPECT_EQ(item.sourceIndex, 1);
    NegativeBatchItem expected;
    expected.id = id;
    expected.sourceIndex = 1; // every other field as new, density inversion off for black and white
    EXPECT_EQ(item, expected);
}

TEST(NegativeBatchQueue, EffectiveValuesWithAndWithoutRollMatch) {
    NegativeBatchQueue q(3, FilmType::colorNegative, 36);
    // These references point into q.items, so the edits below change the queue itself; they hold
    // as long as the vector is not resized.
    auto& plain = q.items[0];
    auto& manual = q.items[1];
    auto& undeveloped = q.items[2];
    plain.profile = profileWith({0.11, 0.10, 0.09}, {0.82, 0.84, 0.88});
    plain.profile->gamma = {2, 2, 2};
    plain.profile->sMin = Vec3{0.01, 0.02, 0.03};
    plain.profile->positiveMatrix = std::vector<double>(9, 0.5);
    plain.sampledBase = Vec3{0.7, 0.5, 0.3};
    manual.profile = plain.profile;
    manual.sampledBase = Vec3{0.6, 0.6, 0.6};
    manual.baseIsManual = true;

    NegativeRollAnalysis::Result roll;
    roll.profile = profileWith({0.10, 0.12, 0.08}, {0.80, 0.85, 0.90});
    roll.profile.gamma = {1.5, 1.6, 1.7};
    roll.base = Vec3{0.75, 0.55, 0.35};
    q.roll = roll;

    // Matching off: the frame's own values even though a roll result exists.
    EXPECT_FALSE(q.hasRollMatch());
    EXPECT_EQ(q.effectiveProfile(plain), plain.profile);
    EXPECT_EQ(q.effectiveBase(plain), plain.sampledBase);

    q.rollUnified = true;
    ASSERT_TRUE(q.hasRollMatch());
    const auto merged = q.effectiveProfile(plain);
    ASSERT_TRUE(merged);
    // Levels widen to cover both sources, channel by channel: lo takes the smaller value,
    // min(0.11, 0.10) = 0.10 for red, and hi the larger, max(0.82, 0.80) = 0.82. Gamma comes from
    // the roll outright, and sMin stays with the frame.
    EXPECT_EQ(merged->lo, (Vec3{0.10, 0.10, 0.08}));
    EXPECT_EQ(merged->hi, (Vec3{0.82, 0.85, 0.90}));
    EXPECT_EQ(merged->gamma, roll.profile.gamma);
    EXPECT_EQ(merged->sMin, plain.profile->sMin);
    EXPECT_EQ(merged->positiveMatrix, plain.profile->positiveMatrix); // the roll has none
    EXPECT_EQ(q.effectiveBase(plain), roll.base);

    EXPECT_EQ(q.effectiveBase(manual), manual.sampledBase); // hand-set base kept
    EXPECT_EQ(q.effectiveProfile(manual), merged);          // but the roll profile still applies
    // With no profile of its own a frame gets none, even though the roll has one to offer.
    EXPECT_FALSE(q.effectiveProfile(undeveloped));

    const auto item = q.effectiveItem(plain);
    EXPECT_EQ(item.profile, merged);
    EXPECT_EQ(item.sampledBase, roll.base);
    EXPECT_EQ(item.adjustments, plain.adjustments);

    q.roll->base.reset(); // a roll without base leaves non-manual frames without one
    EXPECT_FALSE(q.effectiveBase(plain));
    EXPECT_EQ(q.effectiveBase(manual), manual.sampledBase);

    q.roll->profile.positiveMatrix = std::vector<double>(9, 1.0);
    // One NaN sits on the roll's side and the other on the frame's, so the merge has to cope with
    // either operand. A plain std::min or std::max would give a result that depends on argument
    // order.
    q.roll->profile.lo[1] = std::nan("");
    plain.profile->hi[2] = std::nan("");
    const auto withNaN = q.effectiveProfile(plain);
    EXPECT_EQ(withNaN->lo[1], 0.10); // a NaN channel loses
    EXPECT_EQ(withNaN->hi[2], 0.90);
    EXPECT_EQ(withNaN->positiveMatrix, q.roll->profile.positiveMatrix);
}

TEST(NegativeBatchQueue, RematchUsesDoneFramesAndNeverManualBases) {
    NegativeBatchQueue q(5, FilmType::colorNegative, 36);
    const Vec3 bases[] = {{0.7, 0.5, 0.3}, {0.8, 0.6, 0.4}, {0.1, 0.1, 0.1}, {0.9, 0.9, 0.9}, {0.2, 0.2, 0.2}};
    for (int i = 0; i < 5; ++i) {
        q.items[i].sampledBase = bases[i];
        q.markDone(q.items[i].id, profileWith({0.1, 0.1, 0.1}, {0.9, 0.9, 0.9}));
    }
    // Frames 0, 1 and 2 supply the three profiles the analysis needs at least, so dropping the
    // manual frame altogether would leave no roll result. The base then rests on frames 0 and 1.
    q.items[2].baseIsManual = true; // profile counts, base does not
    q.markFailed(q.items[3].id, "x"); // does not count at all
    q.items[4].profile.reset();       // done without profile does not count
    q.rematchRoll();
    ASSERT_TRUE(q.roll);
    // Three profiles, two usable bases → median of (0.7, 0.8) per channel is the lower one.
    EXPECT_EQ(q.roll->base, (Vec3{0.7, 0.5, 0.3}));
    EXPECT_FALSE(q.rollUnified); // rematching does not switch matching on

    // With mixed decoding, rematching clears the earlier result instead of leaving a stale one in
    // place.
    q.mixedDecode = true;
    q.rematchRoll();
    EXPECT_FALSE(q.roll);
}

TEST(NegativeBatchItem, HasSameEditsIgnoresIdentityStateAndProfile) {
    NegativeBatchQueue q(2, FilmType::colorNegative, 36);
    NegativeBatchItem a = q.items[0], b = q.items[1];
    b.state = NegativeBatchItem::State::done();
    b.profile = NegativeAutoProfile{};
    b.exported = true;
    EXPECT_TRUE(a.hasSameEdits(b));
    b.frameCrop = NegativeCrop{0.1, 0, 0, 0};
    EXPECT_FALSE(a.hasSameEdits(b));
    // Cleared first, so that the dust entry is the one difference left for the last check.
    b.frameCrop.reset();
    b.adjustments.dust.push_back({});
    EXPECT_FALSE(a.hasSameEdits(b));
}
