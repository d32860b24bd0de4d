// The inspector on its own, in every language, for a colour negative, a black-and-white negative and a slide,
// each with a finished frame selected, and in the likely-dust review. scripts/screenshots runs it under Xvfb;
// files go to $MORV_SCREENSHOT_DIR, else to a temporary folder.
#include "InspectorScreenshotFixture.hpp"
#include "support/Screenshots.hpp"

#include <QApplication>
#include <QPixmap>

namespace morv {
namespace {

using L = LanguageManager::AppLocale;

class InspectorScreenshots : public test::InspectorScreenshotFixture {
protected:
    // The whole column at its full height.
    void capture(const QString& name) {
        // Layouts settle over a few turns of the event loop after cards appear or go.
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        view->resize(InspectorView::kWidth, view->column()->sizeHint().height() + 40);
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        ASSERT_TRUE(test::settleWindow(*view));
        const QPixmap shot = view->grab();
        const QString path = test::screenshotDir() + QLatin1Char('/') + tag() + QLatin1Char('-') + name + QStringLiteral(".png");
        ASSERT_TRUE(shot.save(path)) << path.toStdString();
    }
};

TEST_P(InspectorScreenshots, PerFilmType) {
    doneRoll(2);
    makeView();
    vm->setFilmStock(FilmStock::stocks(FilmType::colorNegative).front());
    capture(QStringLiteral("inspector-1-color-negative"));
    switchFilmType(FilmType::blackAndWhite);
    vm->setFilmStock(FilmStock::stocks(FilmType::blackAndWhite).front());
    capture(QStringLiteral("inspector-2-bw-negative"));
    switchFilmType(FilmType::positive);
    vm->setFilmStock({"custom", "Fuji Velvia 50 (1998)"});
    capture(QStringLiteral("inspector-3-slide"));
    vm->select(std::nullopt);
    capture(QStringLiteral("inspector-4-no-frame"));
}

// The review at its widest: a healed mark, a dozen spots found, the last one shown.
TEST_P(InspectorScreenshots, LikelyDustReview) {
    doneRoll(1);
    makeView();
    std::vector<NegativeDustMark> spots;
    for (int i = 0; i < 12; ++i)
        spots.push_back({{{0.3 + 0.05 * (i % 4), 0.3 + 0.1 * (i / 4)}}, 0.008, std::nullopt, NegativeDustMark::Origin::automatic});
    checkForDust(0, spots);
    // A mark is added on the dust canvas only.
    ASSERT_TRUE(renderPreview());
    vm->tools().addDustMark(0.15, 0.8, 0.01);
    ASSERT_TRUE(test::waitUntil([&] { return vm->selectedItem()->adjustments.dust.size() == 1; }));
    ASSERT_EQ(vm->tools().selectedFrameSuspects().size(), 12u);
    vm->tools().stepSuspect(-1);
    ASSERT_EQ(vm->tools().currentSuspect(), spots.back());
    capture(QStringLiteral("inspector-5-likely-dust-review"));
}

INSTANTIATE_TEST_SUITE_P(Languages, InspectorScreenshots, ::testing::ValuesIn(LanguageManager::allCases),
                         [](const auto& info) {
                             std::string name = LanguageManager::rawValue(info.param).toStdString();
                             std::erase(name, '-');  // test names take no dash
                             return name;
                         });

} // namespace
} // namespace morv
