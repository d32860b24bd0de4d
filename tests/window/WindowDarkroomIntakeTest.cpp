// The window's darkroom intake: watched files handed over by the converter join the darkroom's roll.
#include "darkroom/DarkroomTestFixture.hpp"

#include "converter/ConverterViewModel.hpp"
#include "darkroom/DarkroomViewModel.hpp"
#include "platform/UserDefaults.hpp"
#include "window/MainWindowController.hpp"

using namespace morv;
using namespace morv::test;

// The hand-off reaches the darkroom view model's import on the next turn, without a mode switch.
class WindowDarkroomIntake : public DarkroomFixture {};

TEST_F(WindowDarkroomIntake, WatchedFilesJoinTheRoll) {
    ConverterViewModel converter;
    UserDefaults windowDefaults(dir.filePath(QStringLiteral("window.json")));
    MainWindowController window(converter, windowDefaults, {});
    window.attachDarkroom(*vm);
    const QStringList files = touch({QStringLiteral("w/1.tif"), QStringLiteral("w/2.tif")});
    window.intakeIntoDarkroom(files, std::nullopt);
    EXPECT_TRUE(vm->sourceURLs().isEmpty()) << "the import runs on the next turn";
    ASSERT_TRUE(waitUntil([&] { return vm->sourceURLs().size() == 2; }, 20000));
    EXPECT_FALSE(window.isDarkroomMode());
}

// A watched file the darkroom could not read (taken while still being written) is analysed again once its
// write has finished and it has settled; one change, one new analysis.
TEST_F(WindowDarkroomIntake, WatchedFileThatFailedIsAnalysedAgainOnceFinished) {
    ConverterEnvironment env;
    UserDefaults converterDefaults(dir.filePath(QStringLiteral("converter.ini")));
    env.defaults = &converterDefaults;
    env.watcherOptions.latency = std::chrono::milliseconds(20);
    env.watcherOptions.settleInterval = std::chrono::milliseconds(60);
    env.watcherOptions.dedupeWindow = std::chrono::milliseconds(10000);
    ConverterViewModel converter(env);
    converter.setWatchModeRaw(QStringLiteral("darkroom"));
    UserDefaults windowDefaults(dir.filePath(QStringLiteral("window.json")));
    MainWindowController window(converter, windowDefaults, {});
    window.attachDarkroom(*vm);
    window.handleAppear();
    const QString watched = dir.filePath(QStringLiteral("watched"));
    QDir().mkpath(watched);
    converter.startWatching(watched, false);
    ASSERT_TRUE(converter.watchedFolderURL());

    const QString file = QFileInfo(watched + QStringLiteral("/neg.tif")).absoluteFilePath();
    const auto append = [&](qint64 bytes) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(QByteArray(bytes, 'x'));
    };
    append(100);
    ASSERT_TRUE(waitForAnalyses(1));
    EXPECT_EQ(pipeline->calls.at(0)->request.path, file);
    pipeline->fail(0, std::runtime_error("Cannot decode image data"));
    ASSERT_TRUE(waitForIdle());
    ASSERT_EQ(vm->queue().items.size(), 1u);
    EXPECT_EQ(vm->queue().items[0].state.kind, NegativeBatchItem::State::Kind::failed);

    append(100);  // the rest of the file
    ASSERT_TRUE(waitForAnalyses(1));
    ASSERT_EQ(pipeline->calls.size(), 2u);
    EXPECT_EQ(pipeline->calls.at(1)->request.path, file);
    EXPECT_EQ(vm->sourceURLs(), QStringList{file}) << "one frame for the file, analysed again";
    EXPECT_FALSE(vm->errorBanner()) << vm->errorBanner()->toStdString();
    pipeline->succeed(1);
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(vm->queue().items[0].state.kind, NegativeBatchItem::State::Kind::done);

    // Done: a later change inside the window is not taken again.
    append(100);
    pumpFor(500);
    EXPECT_EQ(pipeline->calls.size(), 2u);
}
