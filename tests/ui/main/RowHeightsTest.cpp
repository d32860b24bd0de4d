// The list's row heights across refreshes: which rows a change measures again, and where each row then starts.
#include "ui/main/RowHeights.hpp"

#include <gtest/gtest.h>

#include <QHash>

#include <algorithm>
#include <cstdint>
#include <functional>

using namespace morv;

namespace rowHeightsTest {

using S = ConversionTask::Status;

struct Listed {
    QList<ConversionTask> tasks;
    QHash<QUuid, QString> waits;  // what a pending entry waits for, as the view model would say it
    RowHeights::Context context{.width = 1000, .language = 1, .font = QStringLiteral("Sans,11")};

    RowKey keyOf(const ConversionTask& t) const {
        return rowKey(t, waits.contains(t.id) ? std::optional(waits.value(t.id)) : std::nullopt);
    }
    // A stand-in for laying the line out: 20 for the name, one unit per character of the line (a kept file's note
    // names the output and the kept file) at a width of 1000, twice that at 500.
    int height(const ConversionTask& t) const {
        const RowKey k = keyOf(t);
        const qsizetype line = k.line.size() + (k.kept.isEmpty() ? 0 : k.output.size() + k.kept.size());
        return 20 + int(std::int64_t(line) * 1000 / context.width);
    }
};

ConversionTask task(S status, std::optional<QString> error = {}, std::optional<QString> kept = {}) {
    ConversionTask t;
    t.status = status;
    t.outputURL = QStringLiteral("/o/o_2.heic");
    t.errorMessage = std::move(error);
    t.keptFileURL = std::move(kept);
    return t;
}

TEST(RowHeights, AChangeMeasuresOnlyTheRowsWhoseLineChangedAndMovesTheRowsBelow) {
    Listed l;
    // 20, 25 ("short"), 20, 40 (the output's path and the kept file's, 11 and 9)
    l.tasks = {task(S::completed), task(S::failed, QStringLiteral("short")), task(S::pending),
               task(S::completed, {}, QStringLiteral("/o/o.heic"))};
    const struct Step {
        const char* what;
        std::function<void(Listed&)> change;
        QList<qsizetype> measured;
        QList<int> offsets;
    } steps[] = {
        {"the first refresh", [](Listed&) {}, {0, 1, 2, 3}, {0, 20, 45, 65, 105}},
        {"nothing changed", [](Listed&) {}, {}, {0, 20, 45, 65, 105}},
        {"a failure's text grows", [](Listed& l) { l.tasks[1].errorMessage = QStringLiteral("a longer one"); }, {1}, {0, 20, 52, 72, 112}},
        {"a pending row starts to wait", [](Listed& l) { l.waits[l.tasks[2].id] = QStringLiteral("card"); }, {2}, {0, 20, 52, 76, 116}},
        {"it converts", [](Listed& l) { l.tasks[2].status = S::converting; }, {2}, {0, 20, 52, 72, 112}},
        {"the kept file is another of the same length", [](Listed& l) { l.tasks[3].keptFileURL = QStringLiteral("/o/p.heic"); },
         {3}, {0, 20, 52, 72, 112}},
        {"a row's progress and sizes move", [](Listed& l) {
             l.tasks[0].progress = 0.5;
             l.tasks[0].convertedSize = 100;
         }, {}, {0, 20, 52, 72, 112}},
        // What a completed row says of its output follows the name it was written under.
        {"a completed row's output is written under another name", [](Listed& l) { l.tasks[0].outputURL = QStringLiteral("/o/o_3.heic"); },
         {0}, {0, 20, 52, 72, 112}},
        {"the first row is removed", [](Listed& l) { l.tasks.removeFirst(); }, {}, {0, 32, 52, 92}},
        {"nothing changed after it", [](Listed&) {}, {}, {0, 32, 52, 92}},
        {"a failed row is added on top", [](Listed& l) { l.tasks.prepend(task(S::failed, QStringLiteral("gone"))); }, {0},
         {0, 24, 56, 76, 116}},
        {"the rows are reversed", [](Listed& l) { std::reverse(l.tasks.begin(), l.tasks.end()); }, {}, {0, 40, 60, 92, 116}},
        {"the width halves", [](Listed& l) { l.context.width = 500; }, {0, 1, 2, 3}, {0, 60, 80, 124, 152}},
        {"the language switches", [](Listed& l) { l.context.language = 2; }, {0, 1, 2, 3}, {0, 60, 80, 124, 152}},
        {"the font changes", [](Listed& l) { l.context.font = QStringLiteral("Serif,11"); }, {0, 1, 2, 3}, {0, 60, 80, 124, 152}},
    };
    RowHeights heights;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change(l);
        const QList<qsizetype> measured = heights.update(
            l.context, l.tasks, [&](const ConversionTask& t) { return l.keyOf(t); }, [&](qsizetype i) { return l.height(l.tasks[i]); });
        EXPECT_EQ(measured, step.measured);
        EXPECT_EQ(heights.offsets(), step.offsets);
    }
}

} // namespace rowHeightsTest
