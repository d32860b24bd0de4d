#pragma once
// The inspector over the real darkroom view model (every service faked by DarkroomFixture), offscreen in
// English, with a roll of analysed frames when a test asks for one.
#include "darkroom/DarkroomTestFixture.hpp"
#include "platform/LanguageManager.hpp"
#include "ui/inspector/InspectorContext.hpp"
#include "ui/inspector/InspectorView.hpp"

#include <memory>

namespace morv::test {

class InspectorFixture : public DarkroomFixture {
protected:
    void SetUp() override {
        DarkroomFixture::SetUp();
        LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    }
    void TearDown() override {
        view.reset();
        LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
        DarkroomFixture::TearDown();
    }
    InspectorView& makeView() {
        view = std::make_unique<InspectorView>(*vm, nullptr, defaults);
        view->resize(InspectorView::kWidth, 900);
        view->show();
        return *view;
    }
    // `n` done frames, the first selected.
    void doneRoll(int n = 1) {
        analysedRoll(rollNames(n));
        vm->select(item(0).id);
    }
    std::unique_ptr<InspectorView> view;
};

} // namespace morv::test
