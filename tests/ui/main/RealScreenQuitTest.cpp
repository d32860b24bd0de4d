// The program quit while it encodes a large photo, as a person does it: the real program on a real X server under a
// window manager (support/window-manager-session), its watched folder handed a 12-megapixel photo of noise (an
// encode of seconds even on eight idle cores), and Ctrl+Q typed into its window (xdotool) once the photo's encode is
// under way. The process ends at once, writes nothing, and a start right after it becomes the running copy. The
// session's end (SIGTERM, SIGINT, SIGHUP), also while the program starts or sweeps its output folder, the window
// destroyed from outside and the display's connection killed are a quit too. A card that has stopped answering,
// watched or written to, holds up neither the quit nor the next start.
#include "imageio/ImageEncoder.hpp"
#include "platform/Paths.hpp"
#include "platform/SecurityScopedBookmark.hpp"
#include "platform/UserDefaults.hpp"
#include "support/FakeFilePortal.hpp"
#include "support/FatCard.hpp"
#include "support/PrivateSessionBus.hpp"
#include "support/TestSupport.hpp"
#include "support/WatchingHome.hpp"
#include "support/X11FromOutside.hpp"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace morv;

namespace {

using Home = test::WatchingHome;

// One start of the program; killed if it is still running when the case ends.
struct Start {
    QProcess process;
    explicit Start(const Home& home) {
        process.setProcessEnvironment(home.environment());
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        // As a session starts it, whatever started the tests (nohup): a signal ignored at the start stays ignored.
        process.setChildProcessModifier([] {
            for (const int signal : {SIGTERM, SIGINT, SIGHUP}) std::signal(signal, SIG_DFL);
        });
        process.start(QStringLiteral(MORV_APP_PATH), {});
    }
    ~Start() {
        if (process.state() == QProcess::NotRunning) return;
        process.kill();
        process.waitForFinished();
    }
    bool running() const { return process.state() == QProcess::Running; }
};

// What xdotool prints; nothing when it fails.
std::optional<QString> xdotool(const QStringList& arguments) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), arguments);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return std::nullopt;
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// The program's main window once the server shows it.
std::optional<QString> windowOf(const Start& start) {
    std::optional<QString> window;
    test::waitUntil(
        [&] {
            window = xdotool({"search", "--onlyvisible", "--pid", QString::number(start.process.processId()), "--name", "MORV HEIC Converter"});
            return window && !window->isEmpty();
        },
        20000);
    if (!window || window->isEmpty()) return std::nullopt;
    return window->section(u'\n', 0, 0);
}

// Ctrl+Q typed into the window, as the keyboard types it.
bool typeQuit(const QString& window) {
    return xdotool({"windowactivate", "--sync", window}) && xdotool({"key", "--clearmodifiers", "ctrl+q"});
}

// A 12-megapixel photo of noise, as a TIFF at `path`.
void writeLargePhoto(const QString& path) {
    DecodedImage photo;
    cv::Mat noise(3000, 4000, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::cvtColor(noise, photo.pixels, cv::COLOR_BGR2BGRA);
    encodeImage(photo, ImageFileType::tiff, path, {});
}

// Hands the watched folder of `start` the photo at `staged` (a copy, put in whole as a copy tool finishes a file),
// and waits until its encode is under way: its temporary is in the output folder.
void encodeUnderWay(const Home& home, const Start& start, const QString& staged) {
    const QString copy = home.root.filePath("copy.tif");
    ASSERT_TRUE(QFile::copy(staged, copy));
    ASSERT_TRUE(QFile::rename(copy, home.watch + "/photo-" + QString::number(start.process.processId()) + ".tif"));
    const auto temporaries = [&] {
        QStringList ours = home.leftInOut();
        ours.removeIf([](const QString& name) { return !isOurTemporaryName(name); });
        return ours;
    };
    // The temporary is made as the encode starts.
    ASSERT_TRUE(test::waitUntil([&] { return !temporaries().isEmpty(); }, 60000)) << "no encode started: " << home.leftInOut().join(' ').toStdString();
    test::pumpFor(500);
    ASSERT_TRUE(start.running());
    ASSERT_FALSE(temporaries().isEmpty()) << "the encode ended before the quit: " << home.leftInOut().join(' ').toStdString();
}

// Waits up to 2 s for the program to end after `how` ended it; says how long it took.
void endsWithinTwoSeconds(Start& start, const char* how, int status = 0) {
    QElapsedTimer ending;
    ending.start();
    ASSERT_TRUE(start.process.waitForFinished(2000)) << "still running " << ending.elapsed() << " ms after " << how;
    std::printf("the program ended %lld ms after %s\n", qint64(ending.elapsed()), how);
    EXPECT_EQ(start.process.exitStatus(), QProcess::NormalExit) << how;
    EXPECT_EQ(start.process.exitCode(), status) << how;
}

TEST(RealScreenQuit, QuitDuringALargeEncodeEndsAtOnceWritesNothingAndTheNextStartRuns) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server (support/window-manager-session)";
    ASSERT_FALSE(QStandardPaths::findExecutable("xdotool").isEmpty()) << "xdotool types the keys: scripts/setup installs it";
    Home home;
    const QString staged = home.root.filePath("photo.tif");
    writeLargePhoto(staged);

    Start first(home);
    const std::optional<QString> window = windowOf(first);
    ASSERT_TRUE(window) << "the program showed no window";
    ASSERT_NO_FATAL_FAILURE(encodeUnderWay(home, first, staged));

    ASSERT_TRUE(xdotool({"windowactivate", "--sync", *window}));
    QElapsedTimer quitting;
    quitting.start();
    ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+q"}));
    ASSERT_TRUE(first.process.waitForFinished(2000)) << "still running " << quitting.elapsed() << " ms after Ctrl+Q";
    std::printf("the program ended %lld ms after Ctrl+Q\n", qint64(quitting.elapsed()));
    EXPECT_EQ(first.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.process.exitCode(), 0);
    EXPECT_EQ(home.leftInOut(), QStringList{}) << "the photo's output or its temporary";

    // The next start runs as the only copy: a start after it hands over to it and ends.
    Start second(home);
    const std::optional<QString> secondWindow = windowOf(second);
    ASSERT_TRUE(secondWindow) << "the next start showed no window";
    {
        Start third(home);
        ASSERT_TRUE(third.process.waitForFinished(10000)) << "a third start found no running copy to hand over to";
        EXPECT_EQ(third.process.exitCode(), 0);
    }
    EXPECT_TRUE(second.running());
    // Nothing was under way: it ends the ordinary way.
    ASSERT_TRUE(typeQuit(*secondWindow));
    ASSERT_TRUE(second.process.waitForFinished(10000));
    EXPECT_EQ(second.process.exitCode(), 0);
    EXPECT_EQ(home.leftInOut(), QStringList{});
}

// The session ending (a logout or shutdown sends SIGTERM; a terminal sends SIGINT or SIGHUP), and the main window
// destroyed from outside, during an encode: each is a quit, as Ctrl+Q is. The program ends at once and leaves
// nothing in the output folder, and the next start (of the next row) becomes the running copy.
TEST(RealScreenQuit, TheSessionsEndAndTheWindowsGoingAreAQuit) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server (support/window-manager-session)";
    ASSERT_FALSE(QStandardPaths::findExecutable("xdotool").isEmpty()) << "xdotool destroys the window: scripts/setup installs it";
    Home home;
    const QString staged = home.root.filePath("photo.tif");
    writeLargePhoto(staged);
    struct Row {
        const char* how;
        std::function<bool(Start&, const QString& window)> end;
        int status = 0;
    };
    const auto sending = [](int signal) {
        // Never to process 0, which is the whole group (ctest and every case under it).
        return [signal](Start& start, const QString&) {
            const pid_t program = pid_t(start.process.processId());
            return program > 0 && ::kill(program, signal) == 0;
        };
    };
    const Row rows[] = {
        {"SIGTERM", sending(SIGTERM)},
        {"SIGINT", sending(SIGINT)},
        {"SIGHUP", sending(SIGHUP)},
        {"the window destroyed from outside", [](Start&, const QString& window) { return xdotool({"windowclose", window}).has_value(); }},
        // The server drops the program's connection (xkill): the display is gone, a failure Qt ends with status 1.
        {"the display's connection killed", [](Start&, const QString& window) { return xdotool({"windowkill", window}).has_value(); }, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.how);
        Start start(home);
        const std::optional<QString> window = windowOf(start);
        ASSERT_TRUE(window) << "the program showed no window";
        ASSERT_NO_FATAL_FAILURE(encodeUnderWay(home, start, staged));
        ASSERT_TRUE(row.end(start, *window));
        ASSERT_NO_FATAL_FAILURE(endsWithinTwoSeconds(start, row.how, row.status));
        EXPECT_EQ(home.leftInOut(), QStringList{}) << "the photo's output or its temporary";
        for (const QString& name : QDir(home.watch).entryList(QDir::Files)) QFile::remove(home.watch + "/" + name);
    }
}

// A signal while the program starts, before its window shows: a quit all the same, never the signal's own end. The
// program has something to lose once its own code runs (a second thread: the signals' listener, or the display's
// reader), after the system has loaded its libraries, which takes a busy machine half a second.
TEST(RealScreenQuit, ASignalDuringTheStartIsAQuit) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server (support/window-manager-session)";
    Home home;
    for (const int signal : {SIGTERM, SIGHUP}) {
        for (const int after : {0, 50, 150}) {
            SCOPED_TRACE(testing::Message() << "signal " << signal << " " << after << " ms after the program's code began");
            Start start(home);
            ASSERT_TRUE(start.process.waitForStarted(10000));
            const QDir tasks(QStringLiteral("/proc/%1/task").arg(start.process.processId()));
            ASSERT_TRUE(test::waitUntil([&] { return tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() > 1; }, 20000));
            test::pumpFor(after);
            const pid_t program = pid_t(start.process.processId());
            ASSERT_TRUE(program > 0 && ::kill(program, signal) == 0);
            ASSERT_TRUE(start.process.waitForFinished(10000));
            EXPECT_EQ(start.process.exitStatus(), QProcess::NormalExit) << "ended by the signal";
            EXPECT_EQ(start.process.exitCode(), 0);
        }
    }
}

// The Settings window destroyed from outside: the program goes on, and Settings… opens it again.
TEST(RealScreenQuit, TheSettingsWindowDestroyedFromOutsideOpensAgain) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server (support/window-manager-session)";
    ASSERT_FALSE(QStandardPaths::findExecutable("xdotool").isEmpty()) << "xdotool types the keys: scripts/setup installs it";
    Home home;
    Start start(home);
    const std::optional<QString> window = windowOf(start);
    ASSERT_TRUE(window) << "the program showed no window";
    const auto settingsShown = [&] {
        std::optional<QString> found;
        test::waitUntil(
            [&] {
                found = xdotool({"search", "--all", "--onlyvisible", "--pid", QString::number(start.process.processId()), "--name", "^Settings"});
                return found && !found->isEmpty();
            },
            10000);
        return found && !found->isEmpty() ? std::optional(found->section(u'\n', 0, 0)) : std::nullopt;
    };
    const auto openSettings = [&] {
        return xdotool({"windowactivate", "--sync", *window}) && xdotool({"key", "--clearmodifiers", "ctrl+comma"});
    };
    for (int time = 0; time < 2; ++time) {
        SCOPED_TRACE(time);
        ASSERT_TRUE(openSettings());
        const std::optional<QString> settings = settingsShown();
        ASSERT_TRUE(settings) << "Settings didn't open";
        ASSERT_TRUE(xdotool({"windowclose", *settings}));
        test::pumpFor(500);
        ASSERT_TRUE(start.running());
    }
    ASSERT_TRUE(typeQuit(*window));
    ASSERT_NO_FATAL_FAILURE(endsWithinTwoSeconds(start, "Ctrl+Q"));
}

// Our temporaries that a run killed long ago left in the output folder, 20,000 of them: those a sweep took are put
// back. Named as the program with this home's data folder names them. Returns the path of the one a sweep takes first.
QString leaveStaleTemporaries(const Home& home) {
    const QString& folder = home.out;
    static QString namedFor;
    static QStringList names;
    if (namedFor != folder) {
        const QByteArray ownData = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.root.filePath("data")));
        names.clear();
        for (int i = 0; i < 20000; ++i)
            names.append(QFileInfo(randomStemBeside(folder + QStringLiteral("/IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0')))).fileName() + "part");
        if (ownData.isNull()) qunsetenv("XDG_DATA_HOME");
        else qputenv("XDG_DATA_HOME", ownData);
        namedFor = folder;
    }
    const QStringList listed = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    const QSet<QString> there(listed.begin(), listed.end());
    const timespec old[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
    const auto nameOf = [](int i) { return names.at(i); };
    for (int i = 0; i < 20000; ++i) {
        if (there.contains(nameOf(i))) continue;
        const int fd = ::open(QFile::encodeName(folder + u'/' + nameOf(i)).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, "x", 1) != 1) return {};
        ::futimens(fd, old);
        ::close(fd);
    }
    return folder + u'/' + nameOf(0);
}

// The session ends (SIGTERM) 0–500 ms into the start's sweep of the output folder, which goes through the 20,000
// temporaries an earlier run left there on a thread of its own: the process ends cleanly, never under the sweep.
TEST(RealScreenSweepQuit, AQuitDuringTheStartsSweepOfTheOutputFolderEndsCleanly) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server (support/window-manager-session)";
    Home home;
    constexpr int kQuits = 30;
    for (int quit = 0; quit < kQuits; ++quit) {
        const int after = quit * 500 / (kQuits - 1);
        SCOPED_TRACE(testing::Message() << "SIGTERM " << after << " ms into the sweep");
        const QString first = leaveStaleTemporaries(home);
        ASSERT_FALSE(first.isEmpty()) << "the temporaries couldn't be made";
        Start start(home);
        ASSERT_TRUE(windowOf(start)) << "the program showed no window";
        // The sweep begins a moment after the window shows, with the first of them.
        ASSERT_TRUE(test::waitUntil([&] { return !QFile::exists(first); }, 20000)) << "no sweep began";
        test::pumpFor(after);
        const pid_t program = pid_t(start.process.processId());
        ASSERT_TRUE(program > 0 && ::kill(program, SIGTERM) == 0);
        ASSERT_NO_FATAL_FAILURE(endsWithinTwoSeconds(start, "SIGTERM"));
    }
}

// The watched card stops answering (its reader hangs) while the program runs: Ctrl+Q ends it at once, and a start at
// once as the process is gone, the card still not answering, becomes the running copy and shows its window (never
// ending at once as if a running copy had taken its files), and quits at once too; again and again.
TEST(RealScreenCard, AWatchedCardThatStopsAnsweringHoldsUpNeitherTheQuitNorTheNextStart) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server (support/window-manager-session)";
    ASSERT_FALSE(QStandardPaths::findExecutable("xdotool").isEmpty()) << "xdotool types the keys: scripts/setup installs it";
    Home home;
    test::FatCard card(home.root.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    home.watchAt(card.mountPoint());

    auto running = std::make_unique<Start>(home);
    std::optional<QString> window = windowOf(*running);
    ASSERT_TRUE(window) << "the program showed no window";
    const auto thawed = qScopeGuard([&] { card.thaw(); });
    card.freeze();
    // Long enough for the watcher's look at the card to run into it.
    test::pumpFor(2500);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(testing::Message() << "start " << round + 2);
        ASSERT_TRUE(typeQuit(*window));
        ASSERT_NO_FATAL_FAILURE(endsWithinTwoSeconds(*running, "Ctrl+Q"));
        running = std::make_unique<Start>(home);
        window = windowOf(*running);
        ASSERT_TRUE(window) << (running->running() ? std::string("still running") : "ended with status " + std::to_string(running->process.exitCode()))
                            << ", and showed no window";
    }
    ASSERT_TRUE(typeQuit(*window));
    ASSERT_NO_FATAL_FAILURE(endsWithinTwoSeconds(*running, "Ctrl+Q"));
}

// The output folder is on a card that has stopped answering when the program starts: the window shows all the same,
// Ctrl+Q ends the program at once, and the folder is still the one chosen.
TEST(RealScreenCard, AnOutputCardThatDoesntAnswerHoldsUpNeitherTheStartNorTheQuit) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server (support/window-manager-session)";
    ASSERT_FALSE(QStandardPaths::findExecutable("xdotool").isEmpty()) << "xdotool types the keys: scripts/setup installs it";
    Home home;
    test::FatCard card(home.root.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const QString out = card.mountPoint() + "/converted";
    ASSERT_TRUE(QDir().mkpath(out));
    const QByteArray bookmark = *SecurityScopedBookmark::create(out);
    UserDefaults(home.settings).setData("morv.export.outputBookmark", bookmark);
    const auto thawed = qScopeGuard([&] { card.thaw(); });
    card.freeze();
    // Past the second the driver's last answers are kept for.
    test::pumpFor(2000);

    Start start(home);
    const std::optional<QString> window = windowOf(start);
    ASSERT_TRUE(window) << "the program showed no window while its output card doesn't answer";
    ASSERT_TRUE(typeQuit(*window));
    ASSERT_NO_FATAL_FAILURE(endsWithinTwoSeconds(start, "Ctrl+Q"));
    // The same folder on the same drive (whose identity the bookmark may have gained once the drive answered).
    const auto kept = SecurityScopedBookmark::stored(UserDefaults(home.settings).dataValue("morv.export.outputBookmark").value_or(QByteArray()));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->path, out);
    EXPECT_EQ(kept->drive, std::optional(card.mountPoint()));
}

// The output card stops answering while a photo's encode writes to it: Ctrl+Q ends the quit within its bound, the
// process may linger on the thread the card holds, and a start right after becomes the running copy all the same:
// it shows its window (not the "isn't answering" message) and quits at once.
TEST(RealScreenCard, AStartRightAfterAQuitWhoseWriteHangsOnAFrozenCardOpensItsWindow) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server (support/window-manager-session)";
    ASSERT_FALSE(QStandardPaths::findExecutable("xdotool").isEmpty()) << "xdotool types the keys: scripts/setup installs it";
    Home home;
    test::FatCard card(home.root.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const QString out = card.mountPoint() + "/converted";
    ASSERT_TRUE(QDir().mkpath(out));
    UserDefaults(home.settings).setData("morv.export.outputBookmark", *SecurityScopedBookmark::create(out));
    const QString staged = home.root.filePath("photo.tif");
    writeLargePhoto(staged);

    Start first(home);
    // Thawed before the first start's end is waited for.
    const auto thawed = qScopeGuard([&] { card.thaw(); });
    const std::optional<QString> window = windowOf(first);
    ASSERT_TRUE(window) << "the program showed no window";
    const QString copy = home.root.filePath("copy.tif");
    ASSERT_TRUE(QFile::copy(staged, copy));
    ASSERT_TRUE(QFile::rename(copy, home.watch + "/photo.tif"));
    const auto temporaryOnTheCard = [&] {
        const QStringList names = QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System);
        return std::any_of(names.begin(), names.end(), [](const QString& name) { return isOurTemporaryName(name); });
    };
    ASSERT_TRUE(test::waitUntil(temporaryOnTheCard, 60000)) << "no encode started";
    card.freeze();
    ASSERT_TRUE(typeQuit(*window));
    // The quit's bound and a moment: the process may still be there, held by the card.
    test::pumpFor(1500);

    Start next(home);
    const std::optional<QString> nextWindow = windowOf(next);
    ASSERT_TRUE(nextWindow) << "the next start showed nothing";
    // The message box would not close on Ctrl+Q, nor would its start end with 0.
    ASSERT_TRUE(typeQuit(*nextWindow));
    ASSERT_NO_FATAL_FAILURE(endsWithinTwoSeconds(next, "Ctrl+Q"));
}

} // namespace

// One of the program's dialogs that run an event loop of their own is up over its window, asked from a widget deep in
// it (tests/probes/DialogQuitProbe: the window as the application builds it, the end as main.cpp takes it): the
// window manager's close of the main window, Ctrl+Q typed into the dialog and the session's SIGTERM each end the
// program with status 0, the dialog's call having returned (answered as a Cancel). The window manager's close
// delivered inside the dialog's loop once deleted the window and the dialog on the stack with it (the allocator's
// abort); Ctrl+Q reached no dialog whose parent isn't the window itself.
TEST(RealScreenDialogQuit, EveryWayOutWithADialogUpEndsCleanly) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server (support/window-manager-session)";
    ASSERT_FALSE(QStandardPaths::findExecutable("xdotool").isEmpty()) << "xdotool types the keys: scripts/setup installs it";
    // A bus of its own, where the desktop's chooser is this case's alone (the cases under other window managers run
    // beside it).
    if (!test::privateBusProvider()) {
        EXPECT_TRUE(test::runCurrentTestOnPrivateBus(test::SecretProvider::none));
        return;
    }
    struct Way {
        const char* name;
        std::function<bool(QProcess& probe, std::uint32_t window)> end;
    };
    const Way ways[] = {
        {"the window manager's close of the main window", [](QProcess&, std::uint32_t window) { return test::askTheWindowManagerToClose(window); }},
        {"Ctrl+Q", [](QProcess&, std::uint32_t) { return xdotool({"key", "--clearmodifiers", "ctrl+q"}).has_value(); }},
        {"SIGTERM",
         [](QProcess& probe, std::uint32_t) {
             const pid_t program = pid_t(probe.processId());
             return program > 0 && ::kill(program, SIGTERM) == 0;
         }},
    };
    const char* const dialogs[] = {"question", "deleteSignature", "discardSignature", "discardOverThePad", "discardADrawing", "chooser", "portal"};
    Home home;
    int run = 0;
    for (const char* dialog : dialogs)
    for (const Way& way : ways) {
        // The desktop's chooser has the keyboard, not the window: Ctrl+Q is the chooser's.
        if (std::string_view(dialog) == "portal" && std::string_view(way.name) == "Ctrl+Q") continue;
        SCOPED_TRACE(std::string(dialog) + ", " + way.name);
        const QString lockFolder = home.root.filePath(QStringLiteral("lock%1").arg(++run));
        ASSERT_TRUE(QDir().mkpath(lockFolder));
        QProcess probe;
        probe.setProcessEnvironment(home.environment());
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.setChildProcessModifier([] {
            for (const int signal : {SIGTERM, SIGINT, SIGHUP}) std::signal(signal, SIG_DFL);
        });
        const auto killed = qScopeGuard([&] {
            if (probe.state() == QProcess::NotRunning) return;
            probe.kill();
            probe.waitForFinished();
        });
        // The desktop's chooser, which takes the request and never answers: the user has it up.
        std::optional<FakeFilePortal> portal;
        if (std::string_view(dialog) == "portal") {
            portal.emplace();
            ASSERT_TRUE(portal->registered());
            portal->answerWith(std::nullopt);
        }
        probe.start(QStringLiteral(MORV_DIALOG_QUIT_PROBE), {lockFolder, QString::fromLatin1(dialog)});
        QString printed;
        const auto said = [&](const char* line) {
            printed += QString::fromLocal8Bit(probe.readAllStandardOutput());
            return printed.contains(QLatin1String(line));
        };
        ASSERT_TRUE(test::waitUntil([&] { return said("dialog up\n") || probe.state() == QProcess::NotRunning; }, 20000) && said("dialog up\n"))
            << "the dialog never had the keyboard: " << printed.toStdString();
        bool read = false;
        const std::uint32_t window = printed.section(QLatin1String("window "), 1).section(u'\n', 0, 0).toUInt(&read, 16);
        ASSERT_TRUE(read && window) << printed.toStdString();

        if (portal) {
            ASSERT_TRUE(test::waitUntil([&] { return portal->calls().size() == 1; }, 10000)) << "the portal was never asked";
        }
        ASSERT_TRUE(way.end(probe, window));
        // The test's own loop runs meanwhile: it serves the portal the program asks.
        const bool ended = test::waitUntil([&] { return probe.state() == QProcess::NotRunning; }, 10000);
        const auto outcome = [](bool ended, bool normal, int status, bool answered, bool closedInside) {
            return QStringLiteral("%1, status %2; the dialog's call %3%4")
                .arg(!ended ? QStringLiteral("still running") : normal ? QStringLiteral("ended") : QStringLiteral("crashed"))
                .arg(status)
                .arg(answered ? QStringLiteral("returned") : QStringLiteral("never returned"))
                .arg(closedInside ? QStringLiteral(", the window closed inside it") : QString())
                .toStdString();
        };
        EXPECT_EQ(outcome(ended, probe.exitStatus() == QProcess::NormalExit, ended ? probe.exitCode() : -1, said("answered\n"),
                          said("closed inside\n")),
                  outcome(true, true, 0, true, false));
        if (portal) {
            EXPECT_EQ(portal->closes(), 1) << "the desktop's chooser stayed up";
        }
    }
}
