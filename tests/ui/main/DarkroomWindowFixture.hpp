#pragma once
// The real window in darkroom mode: English, the RAW decoder hooks in, no saved session before or after.
#include "MainWindowFixture.hpp"

#include "startup/RawDecoderHooks.hpp"
#include "platform/UserDefaults.hpp"
#include "roll/DarkroomSupport.hpp"

namespace morv::test {

class DarkroomWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
        UserDefaults::standard().setString("app_mode", "darkroom");
        installRawDecoderHooks();
        QFile::remove(darkroomSupportDirectory() + "/session.json");
    }
    void TearDown() override {
        LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
        UserDefaults::standard().remove("app_mode");
        QFile::remove(darkroomSupportDirectory() + "/session.json");
    }
};

} // namespace morv::test
