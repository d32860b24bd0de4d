#pragma once
// The roll's edge print: a few frames' rebate strips read one at a time on a low-priority worker, combined into
// one roll-level reading, from which the roll's film stock is filled or withdrawn.
#include "darkroom/DarkroomTask.hpp"
#include "negative/EdgePrintStrip.hpp"
#include "roll/EdgePrintSuggestion.hpp"

#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace morv {

class DarkroomViewModel;

class DarkroomEdgePrint : public QObject {
    Q_OBJECT

public:
    struct EdgeRead {
        QString key;
        std::vector<EdgePrintStrip> strips;
    };
    // Reads one frame's strips; runs on a low-priority worker, never on the main thread.
    using EdgePrintReader = std::function<std::optional<EdgePrintResult>(const std::vector<EdgePrintStrip>& strips)>;

    explicit DarkroomEdgePrint(DarkroomViewModel& vm);

    void setEdgePrintReader(EdgePrintReader reader) { edgeReader_ = std::move(reader); }
    const std::optional<EdgePrintResult>& edgePrintResult() const { return edgePrintResult_; }
    const std::map<QString, EdgePrintResult>& edgeReads() const { return edgeReads_; }
    bool edgeReadRunning() const { return edgeReadTask_ != nullptr; }
    const QSet<QString>& edgeAttempted() const { return edgeAttempted_; }
    const std::vector<EdgeRead>& edgeReadQueue() const { return edgeReadQueue_; }
    bool edgeAutoFillRestored() const { return edgeAutoFillRestored_; }
    // The session restore sets it together with an edge-print stock.
    void setEdgeAutoFillRestored(bool restored) { edgeAutoFillRestored_ = restored; }
    std::optional<EdgePrintHint> edgePrintHint() const;
    void adoptEdgePrint();
    void clearEdgePrint();

    // The analysis asked for this file's strips (attempted), and handed them over (queued for reading).
    void noteStrips(const QString& key, bool attempted, const std::optional<std::vector<EdgePrintStrip>>& strips);
    // A file left the roll: its reading goes with it.
    void forgetFile(const QString& key);

    // These run the view model's override of the same name when one is set.
    void updateEdgePrintSummary();
    void startNextEdgeRead();
    bool shouldReadEdgePrint(const QString& key);

signals:
    void edgePrintResultChanged();

private:
    bool shouldReadEdgePrintNow(const QString& key) const;
    void startNextEdgeReadNow();
    void updateEdgePrintSummaryNow();
    void edgeReadFinished(const QString& key, std::uint64_t generation, std::optional<EdgePrintResult> result);

    DarkroomViewModel& vm_;
    EdgePrintReader edgeReader_;
    std::optional<EdgePrintResult> edgePrintResult_;
    std::map<QString, EdgePrintResult> edgeReads_;
    QSet<QString> edgeAttempted_;
    std::vector<EdgeRead> edgeReadQueue_;
    bool edgeAutoFillRestored_ = false;
    DarkroomTask::Handle edgeReadTask_;
    std::uint64_t edgeGeneration_ = 0;
};

} // namespace morv
