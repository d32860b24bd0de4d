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
