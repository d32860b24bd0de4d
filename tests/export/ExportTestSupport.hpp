/*
 * Lets a test act as the view model without any UI: it fills the public fields, hands the fake to
 * the export, then reads back which frames were marked and which base origins were asked for. The
 * source list and the roll grow together in addFrame, so a frame's index keeps pointing at its own
 * path. runTask lets a plain test body wait for a coroutine by turning the event loop.
 */
#pragma once
// A stand-in for the darkroom view model's side of an export, and a runner for the exporter's tasks.
#include "export/DarkroomExporter.hpp"
#include "support/TestSupport.hpp"

#include <QObject>

#include <optional>
#include <stdexcept>
#include <vector>

namespace morv::test {

class FakeViewModel : public QObject, public DarkroomExportViewModel {
public:
    NegativeBatchQueue roll;
    std::vector<QString> sources;
    FilmType film = FilmType::colorNegative;
    FilmStock stock{"unknown", "Unknown"};
    NegativeSidecar::ExifDTO camera;
    std::vector<std::pair<QString, NegativeBatchItem>> marked;
    std::vector<std::optional<NegativeSidecar::BaseOrigin>> origins;

    // The stock and the camera data survive a reset; a test that changes them has to put them back
    // itself.
    void reset() {
        roll = {};
        sources.clear();
        film = FilmType::colorNegative;
        marked.clear();
        origins.clear();
    }

    QObject* exportLifetime() override { return this; }
    NegativeBatchQueue queue() const override { return roll; }
    std::vector<QString> sourceURLs() const override { return sources; }
    FilmType filmType() const override { return film; }
    FilmStock filmStock() const override { return stock; }
    NegativeSidecar::ExifDTO exif() const override { return camera; }

    NegativeSidecar sidecar(const NegativeBatchItem& item, const QString& digest,
                            std::optional<NegativeSidecar::BaseOrigin> origin) const override {
        // The interface makes this method const, so recording needs the cast. An absent origin is
        // recorded as absent, even though the sidecar below gets automatic.
        const_cast<FakeViewModel*>(this)->origins.push_back(origin);
        NegativeSidecar::Contents c;
        c.filmType = film;
        c.geometry = item.geometry();
        c.sampledBase = item.sampledBase;
        c.baseOrigin = origin.value_or(NegativeSidecar::BaseOrigin::automatic);
        c.adjustments = item.adjustments;
        c.filmStock = {stock.id, stock.displayName};
        c.exif = camera;
        c.sourceSHA256 = digest.toStdString();
        return NegativeSidecar::make(c);
    }
    void markExported(const QString& url, const NegativeBatchItem& queued) override { marked.emplace_back(url, queued); }

    // A frame of the roll for source `index`.
    NegativeBatchItem addFrame(const QString& source) {
        NegativeBatchItem item;
        item.id = QUuid::createUuid();
        // Read before the push, so the index is the slot the path is about to take: 0 for the
        // first frame, 2 when two are present.
        item.sourceIndex = std::int64_t(sources.size());
        item.state = NegativeBatchItem::State::done();
        sources.push_back(source);
        roll.items.push_back(item);
        return item;
    }
};

// Runs a task on the event loop to its end; rethrows its exception.
template <typename T>
T runTask(QCoro::Task<T>&& task, int timeoutMs = 60000) {
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            result = co_await task;
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    auto running = runner();
    // Waits on the flag and not on the result, because a task that throws leaves the result empty.
    if (!waitUntil([&] { return done; }, timeoutMs)) throw std::runtime_error("task did not finish");
    // Has to come before the result is dereferenced, which holds nothing after an exception.
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

} // namespace morv::test
