#pragma once
// What the darkroom view model works with besides its stores, each behind an interface so that tests can
// put gated fakes in their place: the clock, the random source (frame ids), the memory-pressure source, the
// settings, the frame pipeline, the exporter and the heap's release once their work is idle.
#include <QDateTime>
#include <QUuid>

#include <memory>

namespace morv {

class DarkroomExportService;
class DarkroomFramePipeline;
class IdleHeapRelease;
class MemoryPressureSource;
class UserDefaults;

class DarkroomClock {
public:
    virtual ~DarkroomClock() = default;
    virtual QDateTime now() const = 0;
};

class DarkroomRandom {
public:
    virtual ~DarkroomRandom() = default;
    virtual QUuid makeID() = 0;
};

struct DarkroomServices {
    std::shared_ptr<DarkroomClock> clock;
    std::shared_ptr<DarkroomRandom> random;
    std::shared_ptr<MemoryPressureSource> memorySource;
    UserDefaults* settings = nullptr;
    std::shared_ptr<DarkroomFramePipeline> pipeline;
    std::shared_ptr<DarkroomExportService> exporter;
    // Told when the darkroom's work (a run over the roll, an export) begins and ends: what its threads freed is
    // given back once it has stayed idle a moment.
    std::shared_ptr<IdleHeapRelease> heapRelease;

    // The services given, with the system's own in place of every absent one (no exporter: the export run
    // brings its own).
    static DarkroomServices withDefaults(DarkroomServices given);
};

} // namespace morv
