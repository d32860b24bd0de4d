#include "app/LiveTexts.hpp"

#include <QLabel>
#include <QScopeGuard>
#include <QWidget>
#include <gtest/gtest.h>

using namespace morv;
using L = LanguageManager::AppLocale;

// A view rebuilds a part and deletes the old one while its texts stay bound: the next language change sets
// the kept texts and leaves the deleted part alone.
TEST(LiveTexts, APartDeletedSinceIsNotReached) {
    LanguageManager::shared().setLocale(L::en);
    const auto restore = qScopeGuard([] { LanguageManager::shared().setLocale(L::en); });
    QWidget owner;
    LiveTexts texts(&owner);
    auto* kept = new QLabel(&owner);
    auto* rebuilt = new QLabel(&owner);
    int asked = 0;
    texts.label(kept, [] { return localized(QStringLiteral("中"), QStringLiteral("en"), QStringLiteral("繁"), QStringLiteral("日")); });
    texts.label(rebuilt, [&asked] {
        ++asked;
        return QStringLiteral("old part");
    });
    ASSERT_EQ(kept->text(), "en");
    delete rebuilt;

    LanguageManager::shared().setLocale(L::ja);
    EXPECT_EQ(kept->text(), QStringLiteral("日"));
    EXPECT_EQ(asked, 1) << "the deleted label's text was made again, for a widget that is gone";
}
