#pragma once
// Output settings over a private store, in English, with the HDR writer reported as available.
#include "platform/LanguageManager.hpp"
#include "platform/UserDefaults.hpp"
#include "writer/HDRGainMapWriter.hpp"
#include "settings/OutputSettingsModel.hpp"

#include <QTemporaryDir>

#include <memory>

namespace morv::test {

struct SettingsFixture {
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(dir.filePath("defaults.conf"));
    std::unique_ptr<OutputSettingsModel> settings = std::make_unique<OutputSettingsModel>(*defaults);

    SettingsFixture() {
        LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
        setHDRGainMapWriterAvailable(true);
    }
    ~SettingsFixture() { setHDRGainMapWriterAvailable(true); }
    OutputSettingsModel& operator*() { return *settings; }
    OutputSettingsModel* operator->() { return settings.get(); }
};

} // namespace morv::test
