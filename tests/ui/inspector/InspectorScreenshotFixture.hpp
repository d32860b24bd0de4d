#pragma once
// The inspector pictured in the language the test runs for, in the application's dark look, with the bundled fonts
// and a screen held still: never left to whichever test ran before.
#include "InspectorFixture.hpp"
#include "app/MORVHEICConverterApp.hpp"
#include "support/ResourceFonts.hpp"
#include "support/Screenshots.hpp"

#include <gtest/gtest.h>

namespace morv::test {

class InspectorScreenshotFixture : public InspectorFixture, public ::testing::WithParamInterface<LanguageManager::AppLocale> {
protected:
    void SetUp() override {
        InspectorFixture::SetUp();
        MORVHEICConverterApp::applyDarkTheme();
        holdScreenStill();
        registerResourceFonts();
        LanguageManager::shared().setLocale(GetParam());
    }
    QString tag() const { return LanguageManager::rawValue(GetParam()); }
};

} // namespace morv::test
