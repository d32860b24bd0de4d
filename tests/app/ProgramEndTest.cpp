// The process's end without destructors: what the cut lets go of first, and the ordinary end that becomes one while a
// thread of ours still runs. Each case ends a process of its own (a death test).
#include "platform/SingleInstance.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/WorkPools.hpp"
#include "startup/ProgramEnd.hpp"
#include "startup/ProgramQuit.hpp"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace morv::test {
namespace {

// The cut lets go of what a LetGoAtTheEnd alive holds (the single-instance lock), and of nothing once it is gone: the
// bound may come while the application object goes, after the lock's object has.
TEST(ProgramEnd, TheCutLetsGoOfWhatIsStillThereOnly) {
    EXPECT_EXIT(
        {
            const ProgramEnd::LetGoAtTheEnd letGo([] { std::fputs("let go\n", stderr); });
            ProgramEnd::cut(5);
        },
        testing::ExitedWithCode(5), "let go");
    EXPECT_EXIT(
        {
            { const ProgramEnd::LetGoAtTheEnd letGo([] { std::fputs("let go\n", stderr); }); }
            ProgramEnd::cut(6);
        },
        testing::ExitedWithCode(6), "^$");
}

// A thread of ours still running as main returns (a question to a drive that doesn't answer) would use what exit()
// destroys: the process ends there, running no destructor.
TEST(ProgramEnd, AThreadOfOursStillRunningEndsTheProcessWithoutItsDestructors) {
    EXPECT_EXIT(
        {
            struct Loud {
                ~Loud() { std::fputs("destroyed\n", stderr); }
            };
            static Loud statics;
            startDetachedThread([] { std::this_thread::sleep_for(std::chrono::seconds(5)); });
            ProgramQuit::ordinaryEnd(3);
            std::exit(4);
        },
        testing::ExitedWithCode(3), "^$");
}

// The exit() that is a quit is the exit of the process that armed it, from the thread that did: a child forked from
// that thread, which shares its thread's id, exits on its own, running neither the parent's quit nor its status.
// The quit runs with the exit's status.
TEST(ProgramEnd, AnExitIsAQuitOnlyInTheProcessThatArmedIt) {
    EXPECT_EXIT(
        {
            const ProgramEnd::ExitIsAQuit quit([](int status) {
                std::fprintf(stderr, "quit %d\n", status);
                std::_Exit(40 + status);
            });
            const pid_t child = ::fork();
            if (child == 0) {
                ProgramEnd::exitBegins(3);
                std::exit(3);
            }
            int ended = 0;
            ::waitpid(child, &ended, 0);
            if (!WIFEXITED(ended) || WEXITSTATUS(ended) != 3) std::_Exit(20);
            ProgramEnd::exitBegins(1);
            std::_Exit(30);
        },
        testing::ExitedWithCode(41), "^quit 1\n$");
}

// A change the settings' lock held back until just before the quit is in the settings file after it, though the
// process then ends as the cut ends it, with no destructor to save it: the quit's own step saves it and waits for it.
TEST(ProgramQuit, AChangeHeldBackJustBeforeTheQuitIsInTheSettingsFileAfterIt) {
    using namespace std::chrono_literals;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the home the child shares: it runs this case again from its start, and the file is read here once it ends.
    const QString folder = QDir::home().filePath("settings-at-the-quit");
    ASSERT_TRUE(QDir(folder).removeRecursively() && QDir().mkpath(folder + "/locks"));
    const QString path = folder + "/defaults.conf";
    EXPECT_EXIT(
        {
            UserDefaults settings(path);
            settings.setString("kept", "old");
            settings.sync();
            {
                QLockFile otherCopy(path + ".lock");
                otherCopy.tryLock(0);
                settings.setString("kept", "new");
                settings.sync();
            }
            const bool heldBack = settings.writeFailed();
            SingleInstance instance(folder + "/locks");
            const bool primary = instance.start({}) == SingleInstance::Role::primary;
            // The bound's own cut is put off: the case ends the process itself, as the cut does.
            ProgramEnd::startBound(3, 60s);
            ProgramQuit::begin(instance, 3);
            std::fprintf(stderr, "held back %d, primary %d\n", heldBack, primary);
            std::_Exit(heldBack && primary ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    EXPECT_TRUE(saved.contains("kept=s:new")) << saved.toStdString();
}

} // namespace
} // namespace morv::test
