#include "writer/HEICConverter.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace morv;

TEST(OutputNaming, Table) {
    struct Case { QString source; QString folder; OutputFormat format; QString expected; };
    const Case cases[] = {
        {"/in/a.heic", "/in", OutputFormat::heic, "/in/a_converted.heic"},
        {"/in/a.heic", "/in", OutputFormat::jpeg, "/in/a.jpg"},
        // Names differing only in case are two files.
        {"/in/A.HEIC", "/in", OutputFormat::heic, "/in/A.heic"},
        {"/in/scan.JPG", "/in", OutputFormat::jpeg, "/in/scan.jpg"},
        {"/in/IMG_0001.tif", "/out", OutputFormat::tiff, "/out/IMG_0001.tif"},
        {"/in/IMG_0001.tif", "/in", OutputFormat::tiff, "/in/IMG_0001_converted.tif"},
        {"/in/IMG_0001.tiff", "/in", OutputFormat::tiff, "/in/IMG_0001.tif"},
        {"/in/x/../b.png", "/in/./", OutputFormat::png, "/in/b_converted.png"},
        {"/in/roll.1.jpeg", "/in", OutputFormat::jpeg, "/in/roll.1.jpg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HEICConverter::outputURL(c.source, OutputMode::custom(c.folder), c.format), c.expected) << c.source.toStdString();
    // A name too long with the output's ending or number (a file's name holds 255 bytes) cuts its base, between
    // two characters, and keeps the extension and the number.
    const QString long252(252, 'n'), wide = "a" + QString(84, QChar(0x5199));  // 253 bytes
    struct Long { QString got, expected; };
    const Long longNames[] = {
        {HEICConverter::outputURL("/in/" + long252 + ".jpg", OutputMode::custom("/out"), OutputFormat::heic), "/out/" + QString(250, 'n') + ".heic"},
        {HEICConverter::outputURL("/in/" + long252 + ".heic", OutputMode::custom("/out"), OutputFormat::jpeg), "/out/" + QString(251, 'n') + ".jpg"},
        {HEICConverter::outputURL("/in/" + QString(251, 'n') + ".jpg", OutputMode::custom("/in"), OutputFormat::jpeg), "/in/" + QString(241, 'n') + "_converted.jpg"},
        // Cut, it is no longer the source's own name.
        {HEICConverter::outputURL("/in/" + wide + ".jpg", OutputMode::custom("/in"), OutputFormat::jpeg), "/in/a" + QString(83, QChar(0x5199)) + ".jpg"},
        {HEICConverter::numberedOutputURL("/out/" + QString(251, 'n') + ".jpg", 2), "/out/" + QString(249, 'n') + "_2.jpg"},
        {HEICConverter::numberedOutputURL("/out/" + wide + ".tif", 12), "/out/a" + QString(82, QChar(0x5199)) + "_12.tif"},
        {HEICConverter::numberedOutputURL("/out/short.png", 3), "/out/short_3.png"},
    };
    for (const Long& c : longNames) {
        EXPECT_EQ(c.got, c.expected);
        EXPECT_LE(QFile::encodeName(QFileInfo(c.got).fileName()).size(), 255);
    }
    EXPECT_EQ(HEICConverter::outputURL("/in/a.png", OutputMode::downloads(), OutputFormat::heic),
              OutputMode::downloads().directoryURL() + "/a.heic");
}

TEST(OutputNaming, LinkedFoldersAndFilesAreClashes) {
    QTemporaryDir dir;
    const QString real = dir.filePath("real"), other = dir.filePath("other");
    QDir().mkpath(real);
    QDir().mkpath(other);
    const QString source = real + "/p.heic";
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    ASSERT_TRUE(QFile::link(real, dir.filePath("alias")));
    EXPECT_EQ(HEICConverter::outputURL(source, OutputMode::custom(dir.filePath("alias")), OutputFormat::heic),
              dir.filePath("alias") + "/p_converted.heic");
    // A hard link of the source in another folder is the same file.
    ASSERT_EQ(::link(QFile::encodeName(source).constData(), QFile::encodeName(other + "/p.heic").constData()), 0);
    EXPECT_EQ(HEICConverter::outputURL(source, OutputMode::custom(other), OutputFormat::heic), other + "/p_converted.heic");
    // An unrelated file of the same name keeps the plain name.
    EXPECT_EQ(HEICConverter::outputURL(source, OutputMode::custom(other), OutputFormat::png), other + "/p.png");
}
