// The queue's manifest against the hostile files: a sample's meta nested 100,000 deep, a manifest beyond the
// size or value limits, one cut short, and a FIFO under its name. Each is set aside as damaged, without waiting
// for a writer, and the queue starts again empty and keeps working.
#include "samples/DarkroomSampleQueue.hpp"

#include "support/HostileFiles.hpp"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace morv;
using namespace morv::test;

TEST(SampleQueueCorruptInput, HostileManifestsAreSetAsideAndTheQueueStartsAgain) {
    using Queue = DarkroomSampleQueue;
    const QDateTime at = QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
    const auto embed = [](const std::string& meta) {
        return R"({"entries":[{"sample":{"id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b","kind":"param","meta":{"m":)" + meta +
               "}}}]}";
    };
    for (const HostileFile& hostile : hostileFiles(std::size_t(16) << 20, std::size_t(1) << 20)) {
        QTemporaryDir tmp;
        const QString dir = tmp.path() + QStringLiteral("/DarkroomSamples");
        QDir().mkpath(dir);
        const QString manifest = dir + QStringLiteral("/queue.json");
        hostile.make(manifest, embed);

        std::optional<Queue::QueueError::Kind> thrown;
        {
            FifoWatchdog watchdog(fifosAt(manifest));
            try {
                Queue::load(dir, at);
            } catch (const Queue::QueueError& e) {
                thrown = e.kind();
            }
            EXPECT_FALSE(watchdog.done()) << hostile.what << ": loading waited for a writer";
        }
        EXPECT_EQ(thrown, Queue::QueueError::Kind::corruptManifest) << hostile.what;
        const QString aside = dir + QStringLiteral("/queue.corrupt-") + QString::number(at.toSecsSinceEpoch()) + QStringLiteral(".json");
        EXPECT_TRUE(QFileInfo(aside).isSymLink() || QFileInfo::exists(aside)) << hostile.what << ": kept aside";
        EXPECT_FALSE(QFileInfo(manifest).isSymLink() || QFileInfo::exists(manifest)) << hostile.what;

        Queue again = Queue::load(dir, at);
        EXPECT_EQ(again.manifest, Queue::Manifest{}) << hostile.what;
        EXPECT_FALSE(again.enqueue({QUuid::createUuid(), DarkroomSample::Kind::param, {{"film_type", "color"}}, std::nullopt}));
        EXPECT_EQ(Queue::load(dir, at).manifest.entries.size(), 1u) << hostile.what;
    }
}

TEST(SampleQueueCorruptInput, MetaNestedWithinTheLimitStillLoads) {
    QTemporaryDir tmp;
    const QString dir = tmp.path() + QStringLiteral("/DarkroomSamples");
    QDir().mkpath(dir);
    // Lists of lists 55 deep inside the manifest's own five levels: deep, but inside the limit.
    std::string meta = "1";
    for (int i = 0; i < 55; ++i) meta = "[" + meta + "]";
    writeBytes(dir + QStringLiteral("/queue.json"),
               R"({"entries":[{"sample":{"id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b","kind":"param","meta":{"m":)" + meta + "}}}]}");
    EXPECT_EQ(DarkroomSampleQueue::load(dir, QDateTime::currentDateTimeUtc()).manifest.entries.size(), 1u);
}
