#include "account/AccountTestSupport.hpp"
#include "account/MacUpdateConfig.hpp"
#include "converter/ConverterViewModel.hpp"
#include "ui/main/ContentView.hpp"
#include "ui/main/DesktopWindowServices.hpp"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace morv;

namespace {

// The desktop's services with the sign-in in memory.
std::unique_ptr<AppComposition> desktopApp() {
    return std::make_unique<AppComposition>(desktopWindowServices(), ConverterEnvironment{},
                                            AccountEnvironment{.tokens = std::make_shared<test::MemoryTokenStore>()});
}

} // namespace

TEST(ContentView, WatchedFolderResumesOnShowAndPausesWhileAnUpdateBlocks) {
    QTemporaryDir watched;
    {
        ContentView first(desktopApp());
        first.converter().startWatching(watched.path(), true);
        ASSERT_EQ(first.converter().watchedFolderURL(), watched.path());
    }
    // A new window restores the stored watch when it comes on screen.
    ContentView view(desktopApp());
    EXPECT_FALSE(view.converter().watchedFolderURL());
    view.show();
    ASSERT_TRUE(test::waitUntil([&] { return view.converter().watchedFolderURL().has_value(); }, 5000));

    MacUpdateGate::shared().setBlocked(MacUpdateConfig{10, 10, "2", "", ""});
    EXPECT_FALSE(view.converter().watchedFolderURL());
    MacUpdateGate::shared().setBlocked(std::nullopt);
    // The watch resumes on the event loop's next turn.
    EXPECT_TRUE(test::waitUntil([&] { return view.converter().watchedFolderURL().has_value(); }, 5000));
}
