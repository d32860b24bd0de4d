// Scripted edge-print readings through the view model: the automatic fill and its withdrawal, a stock chosen
// by hand, the limits on frames asked, the guard of a restored stock, and readings that come back too late.
#include "DarkroomTestFixture.hpp"

#include <future>
#include <map>

using namespace morv;
using namespace morv::test;

namespace {

const FilmStock kPortra{"kodak-portra-400", "Kodak Portra 400"};
const FilmStock kEktar{"kodak-ektar-100", "Kodak Ektar 100"};
const FilmStock kHP5{"ilford-hp5", "Ilford HP5 Plus"};

EdgePrintResult naming(const FilmStock& stock, EdgePrintMatch::Case kind = EdgePrintMatch::Case::autoFill) {
    return {"EDGE " + stock.id, EdgePrintMatch{kind, stock}};
}

class DarkroomEdgePrintTest : public DarkroomFixture {
protected:
    // What frame n's strips read as (n from 1); absent: nothing readable.
    std::map<int, std::optional<EdgePrintResult>> script;

    void SetUp() override {
        DarkroomFixture::SetUp();
        DarkroomViewModel::OperationOverrides ops;
        ops.autoExportNext = [] {};
        vm->setOperationOverrides(ops);
        // Set before any reading starts and only read by the worker afterwards.
        vm->edgePrint().setEdgePrintReader([snapshot = scriptSnapshot](const std::vector<EdgePrintStrip>& strips) {
            const auto it = snapshot->find(strips.at(0).width);
            return it == snapshot->end() ? std::nullopt : it->second;
        });
    }
    std::shared_ptr<std::map<int, std::optional<EdgePrintResult>>> scriptSnapshot =
        std::make_shared<std::map<int, std::optional<EdgePrintResult>>>();

    static NegativeFramePipeline::Analysis withStrip(int n) {
        NegativeFramePipeline::Analysis a = fakeAnalysis();
        EdgePrintStrip strip;
        strip.width = n;
        strip.height = 1;
        strip.pixels.assign(std::size_t(n), 0);
        a.edgeStrips = std::vector<EdgePrintStrip>{strip};
        return a;
    }
    // Imports `n` frames and analyses them one by one, each with a strip, letting each reading finish.
    void analyse(int n) {
        *scriptSnapshot = script;
        QStringList files;
        for (int i = 1; i <= n; ++i) files << QStringLiteral("e/%1.tif").arg(i, 2, 10, QChar(u'0'));
        vm->importURLs(touch(files));
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(waitForAnalyses(1));
            pipeline->succeed(pipeline->calls.size() - 1, withStrip(i + 1));
            ASSERT_TRUE(waitUntil([&] {
                return stateOf(std::size_t(i)) == NegativeBatchItem::State::Kind::done && !vm->edgePrint().edgeReadRunning() &&
                       vm->edgePrint().edgeReadQueue().empty();
            }));
        }
        ASSERT_TRUE(waitForIdle());
    }
    std::vector<bool> asked() const {
        std::vector<bool> out;
        for (const auto& c : pipeline->calls) out.push_back(c->request.wantsEdgeStrips);
        return out;
    }
};

TEST_F(DarkroomEdgePrintTest, FillsOnTheSecondAgreeingReadingAndWithdrawsOnASplit) {
    script = {{1, naming(kPortra)}, {2, naming(kPortra)}, {3, naming(kEktar)}};
    *scriptSnapshot = script;
    vm->importURLs(touch({"e/1.tif", "e/2.tif", "e/3.tif"}));
    const auto step = [&](int n) {
        ASSERT_TRUE(waitForAnalyses(1));
        pipeline->succeed(std::size_t(n - 1), withStrip(n));
        ASSERT_TRUE(waitUntil([&] { return vm->edgePrint().edgeReads().size() == std::size_t(n); }));
    };
    step(1);
    EXPECT_EQ(vm->filmStock().id, "unknown");
    ASSERT_TRUE(vm->edgePrint().edgePrintResult());
    EXPECT_EQ(vm->edgePrint().edgePrintHint()->kind, EdgePrintHint::Case::adoptable);  // one reading only suggests
    const int saves = overridden.saveSession;
    step(2);
    EXPECT_EQ(vm->filmStock(), kPortra);
    EXPECT_EQ(vm->filmStockOrigin(), FilmStockOrigin::edgePrint);
    EXPECT_EQ(overridden.saveSession, saves + 1);
    EXPECT_FALSE(vm->edgePrint().edgePrintHint());
    step(3);  // two against one: a suggestion only, so the filled stock goes
    EXPECT_EQ(vm->filmStock().id, "unknown");
    EXPECT_EQ(vm->filmStockOrigin(), FilmStockOrigin::none);
}

TEST_F(DarkroomEdgePrintTest, AStockChosenByHandIsKeptAndAMismatchIsOnlyHinted) {
    script = {{1, naming(kPortra)}, {2, naming(kPortra)}};
    vm->setFilmStock(kEktar);
    vm->setFilmStockOrigin(FilmStockOrigin::manual);
    analyse(2);
    EXPECT_EQ(vm->filmStock(), kEktar);
    const int saves = overridden.saveSession;
    vm->edgePrint().adoptEdgePrint();
    EXPECT_EQ(vm->filmStock(), kPortra);
    EXPECT_EQ(vm->filmStockOrigin(), FilmStockOrigin::manual);
    EXPECT_EQ(overridden.saveSession, saves + 1) << "the reading taken is kept at once";

    // A black-and-white stock on a colour roll: never filled, hinted as a mismatch, not adoptable.
    vm->closeRoll();
    script = {{1, naming(kHP5)}, {2, naming(kHP5)}};
    vm->setFilmStock({"unknown", "未标注"});
    vm->setFilmStockOrigin(FilmStockOrigin::none);
    analyse(2);
    EXPECT_EQ(vm->filmStock().id, "unknown");
    ASSERT_TRUE(vm->edgePrint().edgePrintHint());
    EXPECT_EQ(vm->edgePrint().edgePrintHint()->kind, EdgePrintHint::Case::typeMismatch);
    vm->edgePrint().adoptEdgePrint();
    EXPECT_EQ(vm->filmStock().id, "unknown");
}

TEST_F(DarkroomEdgePrintTest, AtMostEightHeldAndSixteenAttempted) {
    for (int n = 1; n <= 10; ++n) script[n] = EdgePrintResult{"NO MATCH", std::nullopt};
    analyse(10);
    EXPECT_EQ(asked(), (std::vector<bool>{true, true, true, true, true, true, true, true, false, false}));

    vm->closeRoll();
    pipeline->calls.clear();
    script.clear();  // nothing readable: attempts count, readings don't
    analyse(18);
    std::vector<bool> expected(18, true);
    expected[16] = expected[17] = false;
    EXPECT_EQ(asked(), expected);
}

// A stock restored as read from the edge is guarded while readings go on: one reading of the same stock
// keeps it, a reading of another stock releases the guard and the usual rules apply.
TEST_F(DarkroomEdgePrintTest, RestoredStockIsGuardedWhileReadingGoesOn) {
    script = {{1, naming(kPortra)}, {2, naming(kEktar)}};
    *scriptSnapshot = script;
    vm->setFilmStock(kPortra);
    vm->setFilmStockOrigin(FilmStockOrigin::edgePrint);
    vm->edgePrint().setEdgeAutoFillRestored(true);
    vm->importURLs(touch({"e/1.tif", "e/2.tif", "e/3.tif"}));
    ASSERT_TRUE(waitForAnalyses(1));
    pipeline->succeed(0, withStrip(1));
    ASSERT_TRUE(waitUntil([&] { return vm->edgePrint().edgeReads().size() == 1; }));
    EXPECT_EQ(vm->filmStock(), kPortra);
    EXPECT_TRUE(vm->edgePrint().edgeAutoFillRestored());
    ASSERT_TRUE(waitForAnalyses(1));
    pipeline->succeed(1, withStrip(2));
    ASSERT_TRUE(waitUntil([&] { return vm->edgePrint().edgeReads().size() == 2; }));
    EXPECT_FALSE(vm->edgePrint().edgeAutoFillRestored());
    EXPECT_EQ(vm->filmStock().id, "unknown");
}

TEST_F(DarkroomEdgePrintTest, RestoredGuardEndsWithTheReadingAndWithdrawsAnUnsupportedStock) {
    vm->setFilmStock(kPortra);
    vm->setFilmStockOrigin(FilmStockOrigin::edgePrint);
    vm->edgePrint().setEdgeAutoFillRestored(true);
    analyse(1);  // nothing readable; the run ends with nothing pending
    EXPECT_FALSE(vm->edgePrint().edgeAutoFillRestored());
    EXPECT_EQ(vm->filmStock().id, "unknown");
    EXPECT_EQ(vm->filmStockOrigin(), FilmStockOrigin::none);
}

TEST_F(DarkroomEdgePrintTest, LateReadingsAreDroppedAndTheQueueGoesOn) {
    // A reader that waits until the test lets it go.
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> open = gate->get_future().share();
    vm->edgePrint().setEdgePrintReader([open](const std::vector<EdgePrintStrip>& strips) -> std::optional<EdgePrintResult> {
        open.wait();
        return naming(strips.at(0).width == 1 ? kPortra : kEktar);
    });
    vm->importURLs(touch({"e/1.tif", "e/2.tif", "e/3.tif"}));
    for (int n = 1; n <= 2; ++n) {
        ASSERT_TRUE(waitForAnalyses(1));
        pipeline->succeed(std::size_t(n - 1), withStrip(n));
        ASSERT_TRUE(waitUntil([&] { return vm->edgePrint().edgeReadRunning(); }));
    }
    ASSERT_TRUE(waitUntil([&] { return vm->edgePrint().edgeReadQueue().size() == 1; }));
    // Frame 1 is removed while it is read: its reading is dropped, frame 2's still starts.
    vm->removeFrame(item(0).id);
    gate->set_value();
    ASSERT_TRUE(waitUntil([&] { return !vm->edgePrint().edgeReadRunning() && vm->edgePrint().edgeReadQueue().empty(); }));
    ASSERT_EQ(vm->edgePrint().edgeReads().size(), 1u);
    EXPECT_EQ(vm->edgePrint().edgeReads().begin()->second.match->stock, kEktar);
}

} // namespace
