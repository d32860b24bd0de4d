#include "ui/main/RowHeights.hpp"

#include <QHash>

#include <algorithm>

namespace morv {

RowKey rowKey(const ConversionTask& task, const std::optional<QString>& waitNote) {
    using S = ConversionTask::Status;
    RowKey key{.status = task.status};
    if (task.status == S::failed) key.line = task.errorMessage.value_or(QString());
    if (task.status == S::pending) key.line = waitNote.value_or(QString());
    if (task.status == S::completed) {
        key.output = task.outputURL;
        key.kept = task.keptFileURL.value_or(QString());
    }
    return key;
}

QList<qsizetype> RowHeights::update(const Context& context, const QList<ConversionTask>& tasks,
                                    const std::function<RowKey(const ConversionTask&)>& keyOf,
                                    const std::function<int(qsizetype)>& measure) {
    if (context != context_) {
        for (Row& row : rows_) row.height = -1;
        context_ = context;
    }
    // Most changes leave the rows where they were: they are matched in place, and only a list that gained, lost or
    // moved rows is matched by id (rows no longer listed are dropped with it).
    const bool inPlace = rows_.size() == tasks.size() &&
                         std::ranges::equal(rows_, tasks, [](const Row& r, const ConversionTask& t) { return r.id == t.id; });
    if (!inPlace) {
        QHash<QUuid, qsizetype> at;
        at.reserve(rows_.size());
        for (qsizetype i = 0; i < rows_.size(); ++i) at.insert(rows_[i].id, i);
        QList<Row> rows(tasks.size());
        for (qsizetype i = 0; i < tasks.size(); ++i) {
            const auto was = at.constFind(tasks[i].id);
            if (was != at.cend() && rows_[*was].height >= 0) {
                rows[i] = std::move(rows_[*was]);
                rows_[*was].height = -1;  // an id listed twice is measured twice
            }
            rows[i].id = tasks[i].id;
        }
        rows_ = std::move(rows);
    }
    QList<qsizetype> remeasured;
    offsets_.resize(tasks.size() + 1);
    int y = 0;
    for (qsizetype i = 0; i < tasks.size(); ++i) {
        offsets_[i] = y;
        Row& row = rows_[i];
        RowKey key = keyOf(tasks[i]);
        if (row.height < 0 || row.key != key) {
            row.key = std::move(key);
            row.height = measure(i);
            remeasured.append(i);
        }
        y += row.height;
    }
    offsets_[tasks.size()] = y;
    return remeasured;
}

} // namespace morv
