#pragma once
// The export run as the darkroom view model starts it, behind an interface so that a gated fake can stand
// in; and the export plan that a watched file brings along.
#include "export/DarkroomExporter.hpp"

#include <QPointer>

#include <stop_token>
#include <vector>

#include <qcoro/qcorotask.h>

namespace morv {

class DarkroomViewModel;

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

// The darkroom view model as the exporter reads it and marks its frames exported.
class DarkroomExportBridge final : public DarkroomExportViewModel {
public:
    explicit DarkroomExportBridge(DarkroomViewModel& vm) : vm_(vm) {}
    QObject* exportLifetime() override;
    NegativeBatchQueue queue() const override;
    std::vector<QString> sourceURLs() const override;
    FilmType filmType() const override;
    FilmStock filmStock() const override;
    NegativeSidecar::ExifDTO exif() const override;
    NegativeSidecar sidecar(const NegativeBatchItem& item, const QString& sourceSHA256,
                            std::optional<NegativeSidecar::BaseOrigin> baseOrigin) const override;
    void markExported(const QString& url, const NegativeBatchItem& queued) override;

private:
    DarkroomViewModel& vm_;
};

// The real export run: the darkroom exporter over the view model, one exporter per run.
class StandardDarkroomExportService final : public DarkroomExportService {
public:
    explicit StandardDarkroomExportService(DarkroomExportViewModel& vm,
                                           DarkroomExporter::Steps steps = DarkroomExporter::Steps::standard());
    QCoro::Task<DarkroomExporter::RunResult> exportItems(std::vector<NegativeBatchItem> items,
                                                         DarkroomExporter::Settings settings,
                                                         DarkroomExporter::Progress progress,
                                                         std::stop_token stop) override;

private:
    QPointer<QObject> lifetime_;
    DarkroomExportViewModel* vm_;
    DarkroomExporter::Steps steps_;
};

} // namespace morv
