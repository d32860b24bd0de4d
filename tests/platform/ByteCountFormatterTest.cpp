/*
 * Checks the text ByteCountFormatter::fileString gives for a byte count: its rounding and units in
 * English, then its words in four languages, each set on the shared LanguageManager before the
 * comparison.
 */
#include "platform/ByteCountFormatter.hpp"
#include "platform/LanguageManager.hpp"

#include <QScopeGuard>
#include <gtest/gtest.h>

using namespace morv;
using L = LanguageManager::AppLocale;

TEST(ByteCountFormatter, FileSizes) {
    // Units step by 1000, and a value that rounds up to 1000 moves to the next: 999'999 is "1 MB",
    // not "1000 KB". MB keep one decimal and GB two, without trailing zeros; 1500 and -1500 both
    // round away from zero.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {999'999, "1 MB"},
        {12'000'000, "12 MB"},
        {12'345'678, "12.3 MB"},
        {1'234'567'890, "1.23 GB"},
        {2'500'000'000'000, "2.5 TB"},
        {-1'500, "-2 KB"},
    };
    LanguageManager::shared().setLocale(L::en);
    for (const auto& [bytes, text] : cases) EXPECT_EQ(ByteCountFormatter::fileString(bytes), QString::fromLatin1(text)) << bytes;
}

// The words are the interface language's; the digits and the unit letters stay as they are.
TEST(ByteCountFormatter, WordsInEachLanguage) {
    struct Case {
        L language;
        const char* zero;
        const char* one;
        const char* some;
        // Compared with the text for 12'345'678 bytes, so it holds megabytes.
        const char* kilo;
    };
    const Case cases[] = {
        {L::en, "Zero KB", "1 byte", "276 bytes", "12.3 MB"},
        {L::zh, "零 KB", "1 字节", "276 字节", "12.3 MB"},
        {L::zhHant, "零 KB", "1 位元組", "276 位元組", "12.3 MB"},
        {L::ja, "ゼロ KB", "1 バイト", "276 バイト", "12.3 MB"},
    };
    // The locale is shared by the whole process and would otherwise stay Japanese, the last
    // case's, for later tests.
    const auto restore = qScopeGuard([] { LanguageManager::shared().setLocale(L::en); });
    for (const Case& c : cases) {
        LanguageManager::shared().setLocale(c.language);
        SCOPED_TRACE(LanguageManager::rawValue(c.language).toStdString());
        EXPECT_EQ(ByteCountFormatter::fileString(0).toStdString(), c.zero);
        EXPECT_EQ(ByteCountFormatter::fileString(1).toStdString(), c.one);
        EXPECT_EQ(ByteCountFormatter::fileString(276).toStdString(), c.some);
        EXPECT_EQ(ByteCountFormatter::fileString(12'345'678).toStdString(), c.kilo);
    }
}
