// The memory-pressure stand-in: the kernel's two files read into a level, and a report each time it rises.
#include "platform/MemoryPressureSource.hpp"
#include "support/TestSupport.hpp"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace morv;
using Level = MemoryPressureSource::Level;

namespace {

const QByteArray kCalm = "some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n";
// MemFree is tiny on purpose: the level has to come from MemAvailable, here about 49% of the
// total.
const QByteArray kRoomy = "MemTotal:       24576000 kB\nMemFree:  100 kB\nMemAvailable:   12000000 kB\n";

// Both parsers fill the same reading, and level() judges the two sources together. Most cases keep
// one source calm, so the level expected comes from the other.
Level levelOf(const QByteArray& pressure, const QByteArray& meminfo) {
    MemoryReading r;
    parsePressure(pressure, r);
    parseMeminfo(meminfo, r);
    return r.level();
}

TEST(MemoryPressureSourceTest, ReadingsToLevels) {
    struct Case {
        const char* name;
        QByteArray pressure, meminfo;
        Level level;
    };
    // Worked shares: 80 of 1000 kB is 8% available and gives a warning, 40 of 1000 is 4% and
    // critical. The case without units would be 0.1% if its numbers were taken, so normal shows
    // that they were refused.
    const std::vector<Case> cases = {
        {"calm", kCalm, kRoomy, Level::normal},
        {"some stall", "some avg10=25.50 avg60=1 avg300=1 total=9\nfull avg10=1.00 avg60=0 avg300=0 total=1\n", kRoomy, Level::warning},
        {"full stall", "some avg10=40 avg60=1 avg300=1 total=9\nfull avg10=12.5 avg60=0 avg300=0 total=1\n", kRoomy, Level::critical},
        {"little available", kCalm, "MemTotal: 1000 kB\nMemAvailable: 80 kB\n", Level::warning},
        {"almost none available", kCalm, "MemTotal: 1000 kB\nMemAvailable: 40 kB\n", Level::critical},
        // Corrupt or missing input counts as no pressure, never as a report.
        {"empty files", "", "", Level::normal},
        {"binary noise", QByteArray("\x00\xff\x10some avg10=", 14), QByteArray("\xfe\x00", 2), Level::normal},
        {"value out of range", "some avg10=250 total=1\nfull avg10=-3\n", kRoomy, Level::normal},
        {"not a number", "some avg10=nan\nfull avg10=inf\n", kRoomy, Level::normal},
        {"no unit", kCalm, "MemTotal: 1000\nMemAvailable: 1\n", Level::normal},
        {"zero total", kCalm, "MemTotal: 0 kB\nMemAvailable: 0 kB\n", Level::normal},
        {"negative available", kCalm, "MemTotal: 1000 kB\nMemAvailable: -5 kB\n", Level::normal},
        {"huge number", kCalm, "MemTotal: 99999999999999999999999 kB\nMemAvailable: 1 kB\n", Level::normal},
    };
    for (const Case& c : cases) EXPECT_EQ(levelOf(c.pressure, c.meminfo), c.level) << c.name;
}

TEST(MemoryPressureSourceTest, ReportsEachRiseUntilCancelled) {
    QTemporaryDir dir;
    const QString pressure = dir.filePath("pressure"), meminfo = dir.filePath("meminfo");
    // The file is closed when the lambda returns, so the next poll reads the complete new text. A
    // failed ASSERT leaves only the lambda, not the test.
    const auto write = [](const QString& path, const QByteArray& text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    };
    write(pressure, kCalm);
    write(meminfo, kRoomy);
    // The interval of an hour keeps the timer out of the test: the readings that matter come from
    // the explicit polls.
    PsiMemoryPressureSource source(nullptr, std::chrono::hours(1), pressure, meminfo);
    std::vector<Level> reports;
    QObject::connect(&source, &MemoryPressureSource::pressure, [&](Level l) { reports.push_back(l); });
    source.start();
    source.poll();
    write(meminfo, "MemTotal: 1000 kB\nMemAvailable: 80 kB\n");
    source.poll();
    source.poll();  // still tight: no second report
    // 1% available lifts the level from warning to critical, which is a rise and so a second
    // report.
    write(meminfo, "MemTotal: 1000 kB\nMemAvailable: 10 kB\n");
    source.poll();
    // Falling back to normal reports nothing, but it resets the level, so the 8% written next
    // counts as a rise again and gives the third report.
    write(meminfo, kRoomy);
    source.poll();
    write(meminfo, "MemTotal: 1000 kB\nMemAvailable: 80 kB\n");
    source.poll();
    source.cancel();
    // This would be another rise to critical; after cancel() even an explicit poll must not report
    // it.
    write(meminfo, "MemTotal: 1000 kB\nMemAvailable: 10 kB\n");
    source.poll();
    EXPECT_EQ(reports, (std::vector<Level>{Level::warning, Level::critical, Level::warning}));
    dir.remove();
    PsiMemoryPressureSource missing(nullptr, std::chrono::hours(1), dir.filePath("none"), dir.filePath("none2"));
    missing.start();
    missing.poll();  // unreadable files: no report, no failure
}

} // namespace
