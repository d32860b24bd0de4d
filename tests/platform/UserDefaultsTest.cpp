#include "platform/UserDefaults.hpp"

#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using morv::UserDefaults;

TEST(UserDefaults, ValuesKeepTheirKindAcrossRestart) {
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.conf");
    {
        UserDefaults d(path);
        d.setBool("flag", true);
        d.setDouble("q", 0.95);
        d.setDouble("nan", std::numeric_limits<double>::quiet_NaN());
        d.setDouble("inf", -std::numeric_limits<double>::infinity());
        d.setInteger("edge", 3840);
        d.setString("fmt", "heic");
        d.setString("looksNumeric", "12");
        d.setData("blob", QByteArray("\x00\x01\xff", 3));
    }
    UserDefaults d(path);
    EXPECT_EQ(d.kind("flag"), UserDefaults::Kind::boolean);
    EXPECT_EQ(d.boolValue("flag"), true);
    EXPECT_EQ(d.doubleValue("q"), 0.95);
    EXPECT_TRUE(std::isnan(*d.doubleValue("nan")));
    EXPECT_EQ(d.doubleValue("inf"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(d.integerValue("edge"), 3840);
    EXPECT_EQ(d.kind("edge"), UserDefaults::Kind::integer);
    EXPECT_EQ(d.stringValue("fmt"), QString("heic"));
    EXPECT_EQ(d.kind("looksNumeric"), UserDefaults::Kind::string) << "a string stays a string";
    EXPECT_EQ(d.dataValue("blob"), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(d.kind("blob"), UserDefaults::Kind::data);
}

TEST(UserDefaults, MissingAndMismatchedReadsAreAbsent) {
    QTemporaryDir dir;
    UserDefaults d(dir.filePath("d.conf"));
    EXPECT_FALSE(d.contains("none"));
    EXPECT_FALSE(d.boolValue("none"));
    EXPECT_FALSE(d.doubleValue("none"));
    EXPECT_FALSE(d.stringValue("none"));
    d.setString("word", "heic");
    EXPECT_FALSE(d.doubleValue("word"));
    EXPECT_FALSE(d.integerValue("word"));
    EXPECT_FALSE(d.dataValue("word"));
    d.setData("blob", "x");
    EXPECT_FALSE(d.stringValue("blob"));
    // Numbers convert between each other, as the platform reads them.
    d.setDouble("q", 2.9);
    EXPECT_EQ(d.integerValue("q"), 2);
    d.setString("numText", "0.5");
    EXPECT_EQ(d.doubleValue("numText"), 0.5);
    d.remove("numText");
    EXPECT_FALSE(d.contains("numText"));
}

TEST(UserDefaults, HandWrittenUntaggedValuesReadAsText) {
    QTemporaryDir dir;
    const QString path = dir.filePath("d.conf");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[General]\nservice=https://example.invalid\nratio=0.25\n");
    }
    UserDefaults d(path);
    EXPECT_EQ(d.stringValue("service"), QString("https://example.invalid"));
    EXPECT_EQ(d.doubleValue("ratio"), 0.25);
}
