// A failed check on Qt strings prints the texts it compared, readable, in any of the four languages.
#include <QStringList>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

TEST(QtPrinters, AFailedCheckOnQtStringsPrintsTheirTexts) {
    const struct {
        QString text;
        std::string printed;
    } cases[] = {
        {QStringLiteral("Show in Files"), R"("Show in Files")"},
        {QStringLiteral("ファイルマネージャで表示"), R"("ファイルマネージャで表示")"},
        {QStringLiteral("The folder couldn't be opened:\n/tmp/a \"b\"\\c"), R"("The folder couldn't be opened:\n/tmp/a \"b\"\\c")"},
        {QStringLiteral("tab\tbell\a\r\u2028end"), R"("tab\tbell\u0007\r\u2028end")"},
        {QString(), R"("")"},
    };
    for (const auto& c : cases) EXPECT_EQ(::testing::PrintToString(c.text), c.printed);
    EXPECT_EQ(::testing::PrintToString(QStringList{QStringLiteral("a"), QStringLiteral("無法")}), R"({ "a", "無法" })");
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(QStringLiteral("new\nline.jpg"), QStringLiteral("new")), R"("new\nline.jpg")");
}
