#pragma once
// Stand-in for the system's memory-pressure event source: it reports when memory becomes tight (warning) or
// very tight (critical). On Linux the kernel's pressure stall information and the available memory are
// polled; a report is sent each time the level rises, not while it stays.
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

namespace morv {

class MemoryPressureSource : public QObject {
    Q_OBJECT

public:
    enum class Level { normal, warning, critical };
    Q_ENUM(Level)

    using QObject::QObject;
    ~MemoryPressureSource() override = default;

    // Reports start after start() and end for good with cancel().
    virtual void start() = 0;
    virtual void cancel() = 0;

signals:
    // Delivered on the thread the source lives on (the main thread), for warning and critical only.
    void pressure(morv::MemoryPressureSource::Level level);
};

// What the kernel says about memory, read from its text files.
struct MemoryReading {
    std::optional<double> someAvg10;  // /proc/pressure/memory: % of time some task stalled on memory (10 s)
    std::optional<double> fullAvg10;  // % of time all tasks stalled
    std::optional<long long> totalKiB;      // /proc/meminfo MemTotal
    std::optional<long long> availableKiB;  // /proc/meminfo MemAvailable

    // The level of this reading; missing parts count as no pressure.
    MemoryPressureSource::Level level() const;
};

// Parsers of the two files; anything malformed leaves the fields it concerns absent.
void parsePressure(const QByteArray& text, MemoryReading& into);
void parseMeminfo(const QByteArray& text, MemoryReading& into);

class PsiMemoryPressureSource final : public MemoryPressureSource {
    Q_OBJECT

public:
    explicit PsiMemoryPressureSource(QObject* parent = nullptr, std::chrono::milliseconds interval = std::chrono::seconds(1),
                                     QString pressurePath = QStringLiteral("/proc/pressure/memory"),
                                     QString meminfoPath = QStringLiteral("/proc/meminfo"));

    void start() override;
    void cancel() override;
    // One poll now (the timer calls it too).
    void poll();

private:
    QTimer timer_;
    QString pressurePath_, meminfoPath_;
    Level last_ = Level::normal;
    bool cancelled_ = false;
};

} // namespace morv
