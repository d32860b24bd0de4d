// Reading the film's edge print: a few frames' rebate strips are read one at a time on a low-priority worker,
// combined into one roll-level reading, and the roll's film stock is filled or withdrawn from it.
#include "darkroom/DarkroomViewModel.hpp"

#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace morv {
namespace {

constexpr std::size_t kHeldReadings = 8;
constexpr qsizetype kAttemptsPerRoll = 16;

// Utility work: one thread, below the analysis and the export.
QThreadPool& edgeReadPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setThreadPriority(QThread::LowPriority);
        return p;
    }();
    return *pool;
}

} // namespace

bool DarkroomViewModel::shouldReadEdgePrintNow(const QString& key) const {
    if (edgeAttempted_.contains(key)) return false;
    const std::size_t held = edgeReads_.size() + edgeReadQueue_.size() + (edgeReadTask_ ? 1 : 0);
    return held < kHeldReadings && edgeAttempted_.size() < kAttemptsPerRoll;
}

void DarkroomViewModel::startNextEdgeReadNow() {
    if (edgeReadTask_ || edgeReadQueue_.empty()) return;
    EdgeRead read = std::move(edgeReadQueue_.front());
    edgeReadQueue_.erase(edgeReadQueue_.begin());
    const std::uint64_t generation = edgeGeneration_;
    EdgePrintReader reader = edgeReader_;
    if (!reader)
        reader = [](const std::vector<EdgePrintStrip>& strips) { return recognizeEdgePrint(strips, edgePrintRows()); };
    const QPointer<DarkroomViewModel> self(this);
    edgeReadTask_ = DarkroomTask::start([self, read = std::move(read), generation, reader](DarkroomTask::Handle) -> QCoro::Task<void> {
        QFuture<std::optional<EdgePrintResult>> future =
            QtConcurrent::run(&edgeReadPool(), [reader, strips = read.strips]() -> std::optional<EdgePrintResult> {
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

void DarkroomViewModel::edgeReadFinished(const QString& key, std::uint64_t generation, std::optional<EdgePrintResult> result) {
    // Started before the roll was closed: nothing of it belongs to the new state.
    if (generation != edgeGeneration_) return;
    edgeReadTask_.reset();
    const bool present = std::any_of(sourceURLs_.cbegin(), sourceURLs_.cend(),
                                     [&](const QString& url) { return canonicalPath(url) == key; });
    if (present && result) edgeReads_[key] = std::move(*result);
    updateEdgePrintSummary();
    startNextEdgeRead();
}

void DarkroomViewModel::updateEdgePrintSummaryNow() {
    std::vector<EdgePrintResult> reads;
    for (const auto& [key, read] : edgeReads_) reads.push_back(read);
    publish(edgePrintResult_, summarizeEdgePrints(reads), &DarkroomViewModel::edgePrintResultChanged);

    if (edgeAutoFillRestored_) {
        std::vector<std::string> matched;
        for (const EdgePrintResult& read : reads)
            if (read.match) matched.push_back(read.match->stock.id);
        const bool moreCanCome = queue_.nextPending().has_value() && edgeAttempted_.size() < kAttemptsPerRoll;
        const bool finished = !isRunning_ && !edgeReadTask_ && !moreCanCome && edgeReadQueue_.empty();
        if (filmStockOrigin_ != FilmStockOrigin::edgePrint || finished) {
            edgeAutoFillRestored_ = false;
        } else {
            if (matched.empty()) return;
            const bool allSame = std::all_of(matched.begin(), matched.end(), [&](const std::string& id) { return id == filmStock_.id; });
            if (allSame && matched.size() == 1) return;
            edgeAutoFillRestored_ = false;
        }
    }

    if (filmStockOrigin_ == FilmStockOrigin::manual) return;
    const std::optional<EdgePrintResult>& summary = edgePrintResult_;
    const bool fills = summary && summary->match && summary->match->kind == EdgePrintMatch::Case::autoFill &&
                       FilmStock::isCompatible(summary->match->stock.id, filmType_);
    if (!fills) {
        if (filmStockOrigin_ == FilmStockOrigin::edgePrint) {
            setFilmStock(FilmStock::unknown());
            setFilmStockOrigin(FilmStockOrigin::none);
            saveSession();
        }
        return;
    }
    const FilmStock& stock = summary->match->stock;
    if (filmStockOrigin_ == FilmStockOrigin::edgePrint) {
        if (stock.id == filmStock_.id) return;
        setFilmStock(stock);
        saveSession();
    } else if (filmStock_.id == "unknown") {
        setFilmStock(stock);
        setFilmStockOrigin(FilmStockOrigin::edgePrint);
        saveSession();
    }
}

void DarkroomViewModel::clearEdgePrint() {
    ++edgeGeneration_;
    if (edgeReadTask_) edgeReadTask_->cancel();
    edgeReadTask_.reset();
    edgeReadQueue_.clear();
    edgeReads_.clear();
    edgeAttempted_.clear();
    edgeAutoFillRestored_ = false;
    updateEdgePrintSummary();
}

std::optional<EdgePrintHint> DarkroomViewModel::edgePrintHint() const {
    return morv::edgePrintHint(edgePrintResult_, filmStock_.id, filmType_);
}

void DarkroomViewModel::adoptEdgePrint() {
    if (!edgePrintResult_ || !edgePrintResult_->match) return;
    const FilmStock stock = edgePrintResult_->match->stock;
    if (!FilmStock::isCompatible(stock.id, filmType_)) return;
    setFilmStock(stock);
    setFilmStockOrigin(FilmStockOrigin::manual);
}

} // namespace morv
