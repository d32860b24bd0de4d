#pragma once
// What the export reads and changes of the darkroom view model. Main thread only. The darkroom view model
// implements it; the exporter holds it weakly (through its object) and checks it after every wait.
#include "roll/FilmStock.hpp"
#include "roll/NegativeBatchQueue.hpp"
#include "roll/NegativeSidecar.hpp"

#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace morv {

class DarkroomExportViewModel {
public:
    virtual ~DarkroomExportViewModel() = default;

    // The view model as an object: once it is destroyed the exporter no longer touches the view model.
    virtual QObject* exportLifetime() = 0;

    virtual NegativeBatchQueue queue() const = 0;
    // The roll's source files, indexed by a frame's sourceIndex.
    virtual std::vector<QString> sourceURLs() const = 0;
    virtual FilmType filmType() const = 0;
    virtual FilmStock filmStock() const = 0;
    virtual NegativeSidecar::ExifDTO exif() const = 0;

    // The frame's settings document with the given digest; without an origin the view model decides it.
    virtual NegativeSidecar sidecar(const NegativeBatchItem& item, const QString& sourceSHA256,
                                    std::optional<NegativeSidecar::BaseOrigin> baseOrigin) const = 0;
    // Marks the roll's frame of that source file exported while its edits still equal `queued`'s.
    virtual void markExported(const QString& url, const NegativeBatchItem& queued) = 0;
};

} // namespace morv
