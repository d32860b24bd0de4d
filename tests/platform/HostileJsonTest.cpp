// The platform's own JSON readers against documents beyond the limits: the watched-folder bookmark (a settings
// value) and the translation table (a file, so also a FIFO under its name). What they cannot take they ignore.
#include "platform/LanguageManager.hpp"
#include "platform/SecurityScopedBookmark.hpp"
#include "support/HostileFiles.hpp"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace morv;
using namespace morv::test;

TEST(HostileJson, BookmarksBeyondTheLimitsResolveToNothing) {
    QTemporaryDir dir;
    const QByteArray made = *SecurityScopedBookmark::create(dir.path());
    // Drops the closing brace of a real bookmark and appends one more key, so each variant differs
    // from a working bookmark only in its tail: {...} becomes {...,"extra":1}.
    const auto with = [&made](const std::string& extra) {
        return made.left(made.size() - 1) + QByteArray(",\"extra\":") + QByteArray::fromStdString(extra) + "}";
    };
    // The control case: an unknown key with a small value is accepted, so the refusals below
    // aren't caused by the key itself.
    EXPECT_TRUE(SecurityScopedBookmark::resolve(with("1")));
    EXPECT_FALSE(SecurityScopedBookmark::resolve(with(nestedObjects(100000))));
    EXPECT_FALSE(SecurityScopedBookmark::resolve(with(manyValues(1000))));
    EXPECT_FALSE(SecurityScopedBookmark::resolve(with(std::string(1 << 20, ' '))));
    // Cuts the closing brace and the byte before it, so the document ends in the middle.
    EXPECT_FALSE(SecurityScopedBookmark::resolve(made.left(made.size() - 2)));
}

TEST(HostileJson, TranslationTablesBeyondTheLimitsReadAsEmpty) {
    // The valid entry comes before the hostile value. A reader that kept what it had parsed up to
    // the failure would return one entry, and the emptiness check below would catch it.
    const auto embed = [](const std::string& extra) {
        return R"({"中文":{"zhHant":"中文","ja":"中国語"},"extra":)" + extra + "}";
    };
    QTemporaryDir dir;
    const QString table = dir.filePath(QStringLiteral("Localizations.json"));
    writeBytes(table, R"({"中文":{"zhHant":"中文","ja":"中国語"}})");
    // The same entry without the extra key loads, so an empty result in the loop comes from what
    // was added or from the kind of file.
    EXPECT_EQ(LanguageManager::loadTable(table).size(), 1u);
    for (const HostileFile& hostile : hostileFiles(std::size_t(4) << 20, std::size_t(1) << 18)) {
        QTemporaryDir each;
        const QString path = each.filePath(QStringLiteral("Localizations.json"));
        hostile.make(path, embed);
        FifoWatchdog watchdog(fifosAt(path));
        const LanguageManager::Table read = LanguageManager::loadTable(path);
        EXPECT_FALSE(watchdog.done()) << hostile.what << ": the reader waited for a writer";
        EXPECT_TRUE(read.empty()) << hostile.what;
    }
}
