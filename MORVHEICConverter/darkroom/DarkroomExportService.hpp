#pragma once
// The export run as the darkroom view model starts it, behind an interface so that a gated fake can stand
// in; and the export plan that a watched file brings along.
#include "export/DarkroomExporter.hpp"

#include <stop_token>
#include <vector>

#include <qcoro/qcorotask.h>

namespace morv {

// The settings a file from the watched folder is exported with once it is developed.
struct DarkroomExportPlan {
    DarkroomExporter::Settings settings;
};

class DarkroomExportService {
public:
    virtual ~DarkroomExportService() = default;
    virtual QCoro::Task<DarkroomExporter::RunResult> exportItems(std::vector<NegativeBatchItem> items,
                                                                 DarkroomExporter::Settings settings,
                                                                 DarkroomExporter::Progress progress,
                                                                 std::stop_token stop) = 0;
};

} // namespace morv
