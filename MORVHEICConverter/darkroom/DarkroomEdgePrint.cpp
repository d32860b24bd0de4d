// Reading the film's edge print: a few frames' rebate strips are read one at a time on a low-priority worker,
// combined into one roll-level reading, and the roll's film stock is filled or withdrawn from it.
#include "darkroom/DarkroomEdgePrint.hpp"

#include "darkroom/DarkroomPublish.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "platform/WorkPools.hpp"

#include <QThread>

#include <qcoro/qcorofuture.h>

namespace morv {
namespace {

constexpr std::size_t kHeldReadings = 8;
// Counts files tried, including those that gave no reading, so a roll with blank edges stops being
// tried too.
constexpr qsizetype kAttemptsPerRoll = 16;

// Utility work: one thread, below the analysis and the export.
WorkPool& edgeReadPool() {
    // Never deleted, so no static destructor tears the pool down at program exit.
    static auto* pool = new WorkPool(1, QThread::LowPriority);
    return *pool;
}

} // namespace

DarkroomEdgePrint::DarkroomEdgePrint(DarkroomViewModel& vm) : vm_(vm) {}

bool DarkroomEdgePrint::shouldReadEdgePrintNow(const QString& key) const {
    // A file gets one try, whether or not it gave a reading, until forgetFile or clearEdgePrint
    // drops its key.
    if (edgeAttempted_.contains(key)) return false;
    // 5 readings, 2 queued and 1 running make 8, so no further file is tried. A failed read frees
    // its place here but still counts among the attempts.
    const std::size_t held = edgeReads_.size() + edgeReadQueue_.size() + (edgeReadTask_ ? 1 : 0);
    return held < kHeldReadings && edgeAttempted_.size() < kAttemptsPerRoll;
}

void DarkroomEdgePrint::startNextEdgeReadNow() {
    if (edgeReadTask_ || edgeReadQueue_.empty()) return;
    EdgeRead read = std::move(edgeReadQueue_.front());
    edgeReadQueue_.erase(edgeReadQueue_.begin());
    // Lets edgeReadFinished tell a read begun before clearEdgePrint from a current one, since a
    // cancelled read may still deliver its result.
    const std::uint64_t generation = edgeGeneration_;
    EdgePrintReader reader = edgeReader_;
    if (!reader)
        reader = [](const std::vector<EdgePrintStrip>& strips) { return recognizeEdgePrint(strips, edgePrintRows()); };
    // The worker gets copies of the reader and the strips and does not touch this object. The
    // coroutine does so only after the await, through a pointer that turns null if the object is
    // gone.
    const QPointer<DarkroomEdgePrint> self(this);
    edgeReadTask_ = DarkroomTask::start([self, read = std::move(read), generation, reader](DarkroomTask::Handle) -> QCoro::Task<void> {
        QFuture<std::optional<EdgePrintResult>> future =
            runOn(edgeReadPool(), [reader, strips = read.strips]() -> std::optional<EdgePrintResult> {
                try {
                    return reader(strips);
                } catch (...) {
                    return std::nullopt;  // an unreadable edge is just no reading
                }
            });
        std::optional<EdgePrintResult> result = co_await future;
        if (self) self->edgeReadFinished(read.key, generation, std::move(result));
    });
}

void DarkroomEdgePrint::edgeReadFinished(const QString& key, std::uint64_t generation, std::optional<EdgePrintResult> result) {
    // Started before the roll was closed: nothing of it belongs to the new state.
    if (generation != edgeGeneration_) return;
    // A stale read has already returned above, as edgeReadTask_ may by then hold a newer task. The
    // reset must precede the two calls below: the summary takes a set task as work still going on,
    // and no read starts while one is set.
    edgeReadTask_.reset();
    // forgetFile does not stop a read in progress, so a file removed meanwhile is caught here and
    // its result dropped.
    const bool present = std::any_of(vm_.sourceURLs().cbegin(), vm_.sourceURLs().cend(),
                                     [&](const QString& url) { return vm_.sourceKey(url) == key; });
    if (present && result) edgeReads_[key] = std::move(*result);
    updateEdgePrintSummary();
    startNextEdgeRead();
}

void DarkroomEdgePrint::updateEdgePrintSummaryNow() {
    std::vector<EdgePrintResult> reads;
    for (const auto& [key, read] : edgeReads_) reads.push_back(read);
    // Published ahead of the film stock checks, so the reading is updated even when a manual stock
    // ends the method early.
    publishField(this, edgePrintResult_, summarizeEdgePrints(reads), &DarkroomEdgePrint::edgePrintResultChanged);

    // A restored stock has no readings behind it yet, and a summary without a match would withdraw
    // it at once. The flag holds it until the readings say enough or none can follow.
    if (edgeAutoFillRestored_) {
        std::vector<std::string> matched;
        for (const EdgePrintResult& read : reads)
            if (read.match) matched.push_back(read.match->stock.id);
        const bool moreCanCome = vm_.queue().nextPending().has_value() && edgeAttempted_.size() < kAttemptsPerRoll;
        const bool finished = !vm_.isRunning() && !edgeReadTask_ && !moreCanCome && edgeReadQueue_.empty();
        if (vm_.filmStockOrigin() != FilmStockOrigin::edgePrint || finished) {
            edgeAutoFillRestored_ = false;
        } else {
            if (matched.empty()) return;
            const bool allSame = std::all_of(matched.begin(), matched.end(), [&](const std::string& id) { return id == vm_.filmStock().id; });
            // One reading that agrees keeps the hold. Two matches, or a single one that differs,
            // end it and the summary below decides.
            if (allSame && matched.size() == 1) return;
            edgeAutoFillRestored_ = false;
        }
    }

    if (vm_.filmStockOrigin() == FilmStockOrigin::manual) return;
    const std::optional<EdgePrintResult>& summary = edgePrintResult_;
    const bool fills = summary && summary->match && summary->match->kind == EdgePrintMatch::Case::autoFill &&
                       FilmStock::isCompatible(summary->match->stock.id, vm_.filmType());
    if (!fills) {
        // Withdraws only a stock that the edge print filled in; one of another origin stays.
        if (vm_.filmStockOrigin() == FilmStockOrigin::edgePrint) {
            vm_.setFilmStock(FilmStock::unknown());
            vm_.setFilmStockOrigin(FilmStockOrigin::none);
            vm_.saveSession();
        }
        return;
    }
    const FilmStock& stock = summary->match->stock;
    if (vm_.filmStockOrigin() == FilmStockOrigin::edgePrint) {
        if (stock.id == vm_.filmStock().id) return;
        vm_.setFilmStock(stock);
        vm_.saveSession();
    } else if (vm_.filmStock().id == "unknown") {
        vm_.setFilmStock(stock);
        vm_.setFilmStockOrigin(FilmStockOrigin::edgePrint);
        vm_.saveSession();
    }
}

void DarkroomEdgePrint::clearEdgePrint() {
    ++edgeGeneration_;
    if (edgeReadTask_) edgeReadTask_->cancel();
    edgeReadTask_.reset();
    edgeReadQueue_.clear();
    edgeReads_.clear();
    edgeAttempted_.clear();
    // Cleared before the update, or the hold could keep the closed roll's stock in place.
    edgeAutoFillRestored_ = false;
    updateEdgePrintSummary();
}

std::optional<EdgePrintHint> DarkroomEdgePrint::edgePrintHint() const {
    return morv::edgePrintHint(edgePrintResult_, vm_.filmStock().id, vm_.filmType());
}

void DarkroomEdgePrint::adoptEdgePrint() {
    if (!edgePrintResult_ || !edgePrintResult_->match) return;
    const FilmStock stock = edgePrintResult_->match->stock;
    if (!FilmStock::isCompatible(stock.id, vm_.filmType())) return;
    // Accepts a match of another kind than autoFill too, and marks it manual, which keeps later
    // summaries from replacing or withdrawing it.
    vm_.pickFilmStock(stock, FilmStockOrigin::manual);
}

void DarkroomEdgePrint::noteStrips(const QString& key, bool attempted, const std::optional<std::vector<EdgePrintStrip>>& strips) {
    if (attempted) edgeAttempted_.insert(key);
    if (strips && !strips->empty()) {
        edgeReadQueue_.push_back({key, *strips});
        // Does nothing while a read is running; edgeReadFinished then takes up the queue.
        startNextEdgeRead();
    }
}

// Frees the file's place among the readings and the attempts; the summary stays as it is until its
// next update.
void DarkroomEdgePrint::forgetFile(const QString& key) {
    edgeReads_.erase(key);
    edgeAttempted_.remove(key);
    std::erase_if(edgeReadQueue_, [&](const EdgeRead& read) { return read.key == key; });
}

void DarkroomEdgePrint::updateEdgePrintSummary() {
    const auto& override = vm_.operationOverrides().updateEdgePrintSummary;
    override ? override() : updateEdgePrintSummaryNow();
}
void DarkroomEdgePrint::startNextEdgeRead() {
    const auto& override = vm_.operationOverrides().startNextEdgeRead;
    override ? override() : startNextEdgeReadNow();
}
bool DarkroomEdgePrint::shouldReadEdgePrint(const QString& key) {
    const auto& override = vm_.operationOverrides().shouldReadEdgePrint;
    return override ? override(key) : shouldReadEdgePrintNow(key);
}

} // namespace morv

#include "moc_DarkroomEdgePrint.cpp"
