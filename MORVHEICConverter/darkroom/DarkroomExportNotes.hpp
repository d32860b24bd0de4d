#pragma once
// The notes line of an export run and the files it wrote, as pure functions of the run's result.
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace morv {

struct DarkroomExportReport {
    int failed = 0;
    std::optional<QString> firstFailure;
    int noHeadroom = 0;
    int sidecarFailed = 0;
    std::optional<QString> firstSidecarFailure;
};

// The run's notes joined with " · ", in the interface language; absent when there is nothing to say.
std::optional<QString> exportNoteLine(const DarkroomExportReport& report);

// The written files with repeats dropped (two paths naming one file count once), first report kept, in order.
std::vector<QString> distinctExportFiles(const std::vector<QString>& written);

// The notes after an automatic run with `line`: the newest earlier line that differs from it, then it.
QStringList mergeAutoExportNotes(const QStringList& notes, const QString& line);

} // namespace morv
