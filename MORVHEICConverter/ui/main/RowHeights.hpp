#pragma once
// The heights of the file list's rows and where each one starts, kept from one refresh to the next: a row is
// measured again only when what its height follows changed, or when the width, the language or the font did
// (every row's line follows those). Measuring a row lays its text out; a long queue changes a few rows a turn.
#include "converter/ConversionTask.hpp"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace morv {

// What a row's height follows: its status and the texts of the line under its name.
struct RowKey {
    ConversionTask::Status status = ConversionTask::Status::pending;
    QString line{};  // a failure's text, or what a pending entry waits for
    QString output{}, kept{};  // a completed entry's output, and the file kept at the name it was to take
    bool operator==(const RowKey&) const = default;
};

// `waitNote`: what a pending entry waits for, where the view model says it.
RowKey rowKey(const ConversionTask& task, const std::optional<QString>& waitNote);

class RowHeights {
public:
    // What every row's height follows.
    struct Context {
        int width = -1;
        int language = -1;
        QString font{};
        bool operator==(const Context&) const = default;
    };

    // Brings the heights to the rows of `tasks` in `context`: measures with `measure(i)` each row whose key
    // (`keyOf`) isn't the one it was measured with, or every row when the context isn't; forgets the rows no longer
    // listed. Returns the indexes measured.
    QList<qsizetype> update(const Context& context, const QList<ConversionTask>& tasks,
                            const std::function<RowKey(const ConversionTask&)>& keyOf, const std::function<int(qsizetype)>& measure);
    // The top of each row, and one more entry for the end.
    const QList<int>& offsets() const { return offsets_; }

private:
    struct Row {
        QUuid id;
        RowKey key;
        int height = -1;  // -1: not measured
    };
    Context context_;
    QList<Row> rows_;  // in the order of the last list measured
    QList<int> offsets_{0};
};

} // namespace morv
