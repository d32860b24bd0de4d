// A failed check on Qt strings and byte arrays prints the texts it compared, readable, in any of the four languages.
#include <QStringList>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <map>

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

// Byte arrays (the contents of files, names as the file system holds them) print as their text; a byte that is no
// part of a UTF-8 character prints as its value.
TEST(QtPrinters, AFailedCheckOnByteArraysPrintsTheirTexts) {
    const struct {
        QByteArray bytes;
        std::string printed;
    } cases[] = {
        {"new a", R"("new a")"},
        {QStringLiteral("無法 ファイル").toUtf8(), R"("無法 ファイル")"},
        {"line\nnext \"q\" \\ tab\t\r\x01", R"("line\nnext \"q\" \\ tab\t\r\u0001")"},
        {QByteArray::fromHex("89504e470d0a1a0a"), R"("\x89PNG\r\n\u001a\n")"},
        {QByteArray("caf\xc3\xa9 \xc3 \xe6\x97 \xed\xa0\x80 \xc0\xaf end"), R"("café \xc3 \xe6\x97 \xed\xa0\x80 \xc0\xaf end")"},
        {QByteArray(), R"("")"},
    };
    for (const auto& c : cases) EXPECT_EQ(::testing::PrintToString(c.bytes), c.printed) << c.printed;
    const std::map<QString, QByteArray> files{{QStringLiteral("a.jpg"), "new a"}};
    EXPECT_EQ(::testing::PrintToString(files), R"({ ("a.jpg", "new a") })");
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(files, (std::map<QString, QByteArray>{{QStringLiteral("a.jpg"), "old a"}})), R"(("a.jpg", "old a"))");
}
