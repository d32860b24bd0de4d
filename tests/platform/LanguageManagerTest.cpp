/*
 * Checks which locale is taken at start-up, which text a lookup returns, and what a malformed
 * table or a repeated setLocale does. Each test puts settings and table in a Fixture's temporary
 * directory and builds a LanguageManager on them. The stored locale has to be in place before
 * construction, which reads it and writes back the one chosen. The table has to be written before
 * the first lookup that needs it, as Chinese and English lookups leave it unloaded.
 */
#include "platform/LanguageManager.hpp"
#include "platform/UserDefaults.hpp"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using morv::LanguageManager;
using morv::UserDefaults;
using L = LanguageManager::AppLocale;

namespace {
// The order of the members matters: dir is constructed first because the paths of defaults and
// table are made from it, and it is destroyed last.
struct Fixture {
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath("defaults.conf")};
    QString table = dir.filePath("Localizations.json");
    void writeTable(const QByteArray& json) {
        QFile f(table);
        f.open(QIODevice::WriteOnly);
        f.write(json);
    }
};
} // namespace

TEST(LanguageManager, StartupLocaleFromStoredValue) {
    // Codes match exactly: "zh-hant" differs from "zh-Hant" only in case, yet it starts in English
    // and the stored value is replaced by "en".
    struct Case { std::optional<QString> stored; L expected; QString storedAfter; };
    const Case cases[] = {
        {QStringLiteral("zh-Hant"), L::zhHant, QStringLiteral("zh-Hant")},
        {QStringLiteral("zh-hant"), L::en, QStringLiteral("en")},
        {QStringLiteral("ja"), L::ja, QStringLiteral("ja")},
        {QStringLiteral("fr"), L::en, QStringLiteral("en")},
        {std::nullopt, L::en, QStringLiteral("en")},
    };
    for (const auto& c : cases) {
        Fixture f;
        if (c.stored) f.defaults.setString("app_locale", *c.stored);
        LanguageManager m(f.defaults, f.table);
        EXPECT_EQ(m.locale(), c.expected) << c.stored.value_or("<none>").toStdString();
        EXPECT_EQ(f.defaults.stringValue("app_locale"), c.storedAfter);
    }
}

TEST(LanguageManager, LookupFallbacks) {
    Fixture f;
    // The first entry has no Japanese text and the second has both, which tells a missing entry
    // from an incomplete one.
    f.writeTable(R"({"有条目":{"zhHant":"有條目"},"全":{"zhHant":"全T","ja":"全J"}})");
    LanguageManager m(f.defaults, f.table);

    m.setLocale(L::zh);
    EXPECT_EQ(m.localized("中", "en", "繁", "日"), "中");
    EXPECT_FALSE(m.isTableLoaded());
    m.setLocale(L::en);
    EXPECT_EQ(m.localized("中", "en", "繁", "日"), "en");
    EXPECT_FALSE(m.isTableLoaded());

    m.setLocale(L::ja);
    // Without an entry, Japanese falls back to the English argument, while Traditional Chinese
    // below falls back to the Simplified one.
    EXPECT_EQ(m.localized("无条目", "No entry"), "No entry");
    EXPECT_EQ(m.localized("全", "All", "", ""), "全J");  // empty explicit text counts as absent
    EXPECT_EQ(m.localized("有条目", "Entry"), "Entry");   // entry without "ja" falls back to English
    EXPECT_EQ(m.localized("全", "All", "", "明示"), "明示");

    m.setLocale(L::zhHant);
    EXPECT_EQ(m.localized("无条目", "No entry"), "无条目");
    EXPECT_EQ(m.localized("有条目", "Entry"), "有條目");
    EXPECT_EQ(m.localized("全", "All", "顯式"), "顯式");
}

TEST(LanguageManager, MalformedTableIsEmpty) {
    // One bad value spoils the whole table: in the third sample the zhHant text is valid, but the
    // number under "ja" still leaves no entries.
    const QByteArray bad[] = {"not json", "[1,2]", R"({"a":{"zhHant":"x","ja":3}})", R"({"a":"x"})"};
    for (const auto& json : bad) {
        Fixture f;
        f.writeTable(json);
        EXPECT_TRUE(LanguageManager::loadTable(f.table).empty()) << json.constData();
    }
    Fixture f;
    EXPECT_TRUE(LanguageManager::loadTable(f.dir.filePath("missing.json")).empty());
}

TEST(LanguageManager, SettingSameLocaleStillWritesAndNotifies) {
    Fixture f;
    f.defaults.setString("app_locale", "ja");
    LanguageManager m(f.defaults, f.table);
    // With the key gone after construction, the "ja" read at the end can only have been written by
    // setLocale.
    f.defaults.remove("app_locale");
    QSignalSpy spy(&m, &LanguageManager::localeChanged);
    m.setLocale(L::ja);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(f.defaults.stringValue("app_locale"), QStringLiteral("ja"));
}
