/*
 * Polls two kernel text files on a timer and signals when memory gets tighter. Each poll fills a
 * fresh MemoryReading through the two parsers, has level() grade it, and compares the grade with
 * that of the poll before. A file or field that can't be read leaves its part of the reading
 * empty, so the other file alone can still raise the level.
 */
#include "platform/MemoryPressureSource.hpp"

#include <QFile>
#include <QList>

#include <cmath>

namespace morv {
namespace {

// Stall shares (percent of the last 10 s) and free-memory shares that count as tight and very tight.
constexpr double kWarningSomeStall = 20, kCriticalFullStall = 10;
constexpr double kWarningAvailable = 0.10, kCriticalAvailable = 0.05;

// The file's first 64 KiB: the kernel's files are tiny, and a bigger one is not what we expect anyway.
QByteArray readSmallFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.read(64 * 1024);
}

std::optional<double> percentField(const QList<QByteArray>& words, const QByteArray& key) {
    for (const QByteArray& w : words) {
        // The '=' belongs to the match: without it, "avg10" would also accept a longer name such
        // as "avg100=". The first field of that name decides, even when its value is unusable.
        if (!w.startsWith(key + '=')) continue;
        bool ok = false;
        const double v = w.mid(key.size() + 1).toDouble(&ok);
        if (ok && std::isfinite(v) && v >= 0 && v <= 100) return v;
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

void parsePressure(const QByteArray& text, MemoryReading& into) {
    for (const QByteArray& line : text.split('\n')) {
        // Runs of spaces collapse to one, so "MemTotal:    16000000 kB" splits into exactly three
        // words, as parseMeminfo also relies on.
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.isEmpty()) continue;
        if (words[0] == "some") into.someAvg10 = percentField(words, "avg10");
        else if (words[0] == "full") into.fullAvg10 = percentField(words, "avg10");
    }
}

void parseMeminfo(const QByteArray& text, MemoryReading& into) {
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() != 3 || words[2] != "kB") continue;
        bool ok = false;
        const long long v = words[1].toLongLong(&ok);
        if (!ok || v < 0) continue;
        if (words[0] == "MemTotal:") into.totalKiB = v;
        else if (words[0] == "MemAvailable:") into.availableKiB = v;
    }
}

MemoryPressureSource::Level MemoryReading::level() const {
    std::optional<double> share;
    // With 16000000 KiB in total and 1200000 available the share is 0.075: below 0.10 but not
    // below 0.05, so a warning. The test for a total above zero keeps the division defined.
    if (totalKiB && availableKiB && *totalKiB > 0) share = double(*availableKiB) / double(*totalKiB);
    // Critical is tested first, since a share below its limit is below the warning limit too.
    // Either sign is enough by itself.
    if ((fullAvg10 && *fullAvg10 >= kCriticalFullStall) || (share && *share < kCriticalAvailable))
        return MemoryPressureSource::Level::critical;
    if ((someAvg10 && *someAvg10 >= kWarningSomeStall) || (share && *share < kWarningAvailable))
        return MemoryPressureSource::Level::warning;
    return MemoryPressureSource::Level::normal;
}

PsiMemoryPressureSource::PsiMemoryPressureSource(QObject* parent, std::chrono::milliseconds interval, QString pressurePath,
                                                 QString meminfoPath)
    : MemoryPressureSource(parent), pressurePath_(std::move(pressurePath)), meminfoPath_(std::move(meminfoPath)) {
    // The timer repeats, and its first poll comes one interval after start(), not at once.
    timer_.setInterval(interval);
    connect(&timer_, &QTimer::timeout, this, &PsiMemoryPressureSource::poll);
}

void PsiMemoryPressureSource::start() {
    if (!cancelled_) timer_.start();
}

void PsiMemoryPressureSource::cancel() {
    cancelled_ = true;
    timer_.stop();
}

void PsiMemoryPressureSource::poll() {
    // poll() can also be called directly, so stopping the timer alone wouldn't keep reports from
    // following cancel().
    if (cancelled_) return;
    MemoryReading reading;
    parsePressure(readSmallFile(pressurePath_), reading);
    parseMeminfo(readSmallFile(meminfoPath_), reading);
    const Level level = reading.level();
    const Level previous = last_;
    // Stored before the signal, so a slot that polls again compares with the new level. Falls are
    // stored silently and allow a new report: warning, critical, warning, critical sends warning,
    // critical, critical.
    last_ = level;
    if (level > previous) emit pressure(level);
}

} // namespace morv

#include "moc_MemoryPressureSource.cpp"
