// The film-base rows: which rows follow the pick button for each origin of the frame's base, the button's
// toggle, and the base values written the same under every locale.
#include "platform/LanguageManager.hpp"
#include "roll/BaseOriginLedger.hpp"
#include "roll/NegativeBatchQueue.hpp"
#include "ui/inspector/FilmBaseRows.hpp"

#include <QLocale>
#include <gtest/gtest.h>

using namespace morv;
using Rows = FilmBaseRows::Rows;

namespace {

NegativeBatchItem frame(std::optional<Vec3> base, bool baseIsManual) {
    NegativeBatchItem f;
    f.id = QUuid(QStringLiteral("00000000-0000-0000-0000-00000000000a"));
    f.sampledBase = base;
    f.baseIsManual = baseIsManual;
    return f;
}

TEST(FilmBaseRows, RowsFollowWhereTheBaseComesFrom) {
    const Vec3 b{0.8, 0.6, 0.4};
    struct Case {
        std::optional<Vec3> base;
        bool rollMatch, baseIsManual, inManualSet;
        Rows expected;
    };
    const Case cases[] = {
        {std::nullopt, true, false, true, {false, std::nullopt, false, false}},
        {std::nullopt, false, true, false, {false, std::nullopt, false, false}},
        // Roll matching in force for the frame: the roll note, never the auto note, whatever the ledger says.
        {b, true, false, false, {false, b, true, false}},
        {b, true, false, true, {false, b, true, false}},
        {b, true, true, false, {false, b, false, true}},
        {b, true, true, true, {false, b, false, false}},
        {b, false, false, false, {false, b, false, true}},
        {b, false, true, false, {false, b, false, true}},
        {b, false, false, true, {false, b, false, false}},
    };
    for (const Case& c : cases) {
        const NegativeBatchItem f = frame(c.base, c.baseIsManual);
        BaseOriginLedger ledger;
        if (c.inManualSet) ledger.record(NegativeSidecar::BaseOrigin::manual, f.id);
        // A frame whose automatic base was cleared once still reads as automatic when it has a base again.
        else ledger.record(NegativeSidecar::BaseOrigin::cleared, f.id);
        SCOPED_TRACE(testing::Message() << "base " << c.base.has_value() << " match " << c.rollMatch << " manual flag "
                                        << c.baseIsManual << " in set " << c.inManualSet);
        EXPECT_EQ(FilmBaseRows::rows(std::nullopt, f, c.rollMatch, ledger), c.expected);
    }
    EXPECT_EQ(FilmBaseRows::rows(std::nullopt, std::nullopt, true, {}), Rows{});
}

TEST(FilmBaseRows, PickButtonTogglesOnlyTheFilmBasePicker) {
    const auto black = DarkroomPickerMode::eyedropper(NegativeEyedropper::blackPoint);
    const std::optional<DarkroomPickerMode> cases[][2] = {
        {std::nullopt, DarkroomPickerMode::filmBase()},
        {DarkroomPickerMode::filmBase(), std::nullopt},
        {black, DarkroomPickerMode::filmBase()},  // an armed eyedropper is replaced
    };
    for (const auto& [before, after] : cases) EXPECT_EQ(FilmBaseRows::toggledPicker(before), after);

    const NegativeBatchItem f = frame(Vec3{0.5, 0.5, 0.5}, false);
    EXPECT_TRUE(FilmBaseRows::rows(DarkroomPickerMode::filmBase(), f, false, {}).pickerArmed);
    EXPECT_FALSE(FilmBaseRows::rows(black, f, false, {}).pickerArmed);
    EXPECT_FALSE(FilmBaseRows::rows(std::nullopt, f, false, {}).pickerArmed);
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    EXPECT_EQ(FilmBaseRows::pickTitle(true), "Cancel");
    EXPECT_EQ(FilmBaseRows::pickTitle(false), "Pick film base");
}

TEST(FilmBaseRows, ValuesAreWrittenWithoutALocale) {
    const QLocale before;
    for (const auto& locale : {QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::French, QLocale::France),
                               QLocale(QLocale::Arabic, QLocale::Egypt), QLocale(QLocale::English)}) {
        QLocale::setDefault(locale);
        for (const auto app : LanguageManager::allCases) {
            LanguageManager::shared().setLocale(app);
            EXPECT_EQ(FilmBaseRows::valuesText({0.8127, 0.53, 0.3}), "0.813  0.530  0.300") << locale.name().toStdString();
        }
    }
    QLocale::setDefault(before);
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    // Values outside 0…1 are shown as they are.
    EXPECT_EQ(FilmBaseRows::valuesText({1.25, -0.0004, 1234.5}), "1.250  -0.000  1234.500");
}

} // namespace
