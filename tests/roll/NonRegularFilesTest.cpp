// A FIFO (or any file that is not a regular one) where the darkroom expects its JSON files: reading must
// refuse it at once, never wait for a writer.
#include "roll/DarkroomSession.hpp"
#include "roll/DarkroomSupport.hpp"
#include "roll/PresetStore.hpp"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace morv;

namespace {

// Runs `read` with a watchdog: when it is still blocked after a few seconds the FIFO gets a writer that
// closes at once, which ends the read, and the case fails instead of hanging the suite.
bool finishesWithoutAWriter(const QString& fifo, const std::function<void()>& read) {
    auto done = std::async(std::launch::async, read);
    if (done.wait_for(std::chrono::seconds(3)) == std::future_status::ready) return true;
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    done.wait();
    return false;
}

} // namespace

TEST(NonRegularFiles, StoresRefuseAFifoWithoutWaiting) {
    QTemporaryDir tmp;
    const QString presets = tmp.path() + "/presets";
    ensureDirectory(presets);
    const QString fifo = presets + "/looks-like-a-preset.json";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    std::optional<PresetStore> store;
    EXPECT_TRUE(finishesWithoutAWriter(fifo, [&] { store.emplace(presets); }));
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->presets().empty());
    EXPECT_EQ(store->corruptCount(), 1);

    const QString session = tmp.path() + "/session.json";
    ASSERT_EQ(::mkfifo(QFile::encodeName(session).constData(), 0600), 0);
    DarkroomSessionStore sessions(session);
    std::optional<DarkroomSessionStore::Restored> restored;
    EXPECT_TRUE(finishesWithoutAWriter(session, [&] { restored = sessions.restore(); }));
    EXPECT_FALSE(restored);
    EXPECT_EQ(sessions.restoreFailure(), DarkroomSessionStore::RestoreFailure::unreadable);

    // A folder under the name is refused the same way.
    EXPECT_THROW(readWholeFile(tmp.path()), std::filesystem::filesystem_error);
}
