/*
 * Checks how film type, stock, camera summary and date become TIFF and Exif properties, first in
 * memory and then in written files. The in-memory tests build a property set and look up its keys,
 * so a missing field is told apart from an empty one. The file tests pass such a set to the writer
 * and read the result back with exiftool, which shows that the tags survive encoding. The last one
 * also walks the JPEG's segments, because oversized text must still fit the single segment that
 * holds the Exif data.
 */
#include "export/ExportMetadata.hpp"
#include "writer/HEICConverter.hpp"
#include "support/ExifTool.hpp"
#include "support/ImageFixtures.hpp"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace morv;
using namespace morv::test;

namespace {

// Fields left out stay absent, which is a different input from an empty or blank string; the tests
// use both.
NegativeSidecar::ExifDTO summary(std::optional<std::string> body, std::optional<std::string> lens = {},
                                 std::optional<std::string> focal = {}) {
    return {std::move(body), std::move(lens), std::move(focal)};
}

const FilmStock portra{"kodak-portra-400", "Kodak Portra 400"};
// Built in the system zone so that the expected wall-clock text, 21:05:03, is the same on a
// machine in any zone.
const QDateTime kDate(QDate(2025, 3, 7), QTime(21, 5, 3), QTimeZone::systemTimeZone());

// A missing key gives a null string, which compares equal to an empty one, so tests that care
// about absence also check the count.
QString text(const PropertyDictionary& d, const char* key) {
    const auto it = d.find(key);
    return it == d.end() ? QString() : it->second.toString();
}

// Offset of the APP1 Exif segment's length field, and the length, in a JPEG.
int app1Length(const QByteArray& jpeg) {
    // Starts past the two-byte start-of-image marker; the bound keeps the four header bytes read
    // below inside the array.
    for (qsizetype i = 2; i + 4 < jpeg.size();) {
        if (uchar(jpeg[i]) != 0xFF) return -1;
        const int marker = uchar(jpeg[i + 1]);
        // The length is big-endian and counts its own two bytes but not the marker's two, hence
        // the step of 2 + len: bytes 01 2C give 300, and the next marker is 302 further on.
        const int len = (uchar(jpeg[i + 2]) << 8) | uchar(jpeg[i + 3]);
        // XMP also travels in APP1, so the marker alone doesn't identify the Exif segment.
        if (marker == 0xE1 && jpeg.mid(i + 4, 4) == "Exif") return len;
        // After start of scan comes compressed image data, which can't be walked by segment
        // lengths.
        if (marker == 0xDA) return -1;
        i += 2 + len;
    }
    return -1;
}

} // namespace

TEST(ExportMetadata, CameraBodySplitsAtTheFirstSpace) {
    struct Case {
        std::optional<std::string> body;
        const char* make;
        const char* model;
    };
    // Whitespace is trimmed at the ends only, then the first space splits. A second space
    // therefore stays in the model, a tab doesn't split, and a single word is a model without a
    // make.
    const Case cases[] = {
        {"Leica M6", "Leica", "M6"},
        {"Leica M6 TTL", "Leica", "M6 TTL"},
        {"Hasselblad", nullptr, "Hasselblad"},
        {" Leica M6\n", "Leica", "M6"},
        {"Leica  M6", "Leica", " M6"},
        {"Nikon\tF3", nullptr, "Nikon\tF3"},
        {"", nullptr, nullptr},
        {" \n\t", nullptr, nullptr},
        {std::nullopt, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.value_or("<absent>"));
        const ImageProperties p = exportMetadataProperties(FilmType::colorNegative, portra, summary(c.body), kDate);
        EXPECT_EQ(p.tiff.count("Exif.Image.Make"), c.make ? 1u : 0u);
        EXPECT_EQ(p.tiff.count("Exif.Image.Model"), c.model ? 1u : 0u);
        if (c.make) { EXPECT_EQ(text(p.tiff, "Exif.Image.Make"), c.make); }
        if (c.model) { EXPECT_EQ(text(p.tiff, "Exif.Image.Model"), c.model); }
        EXPECT_EQ(text(p.tiff, "Exif.Image.Software"), "Quorine Lab");
    }
}

TEST(ExportMetadata, FocalLengthParsesOnlyAPlainNumberInRange) {
    // Both ends of the range are excluded: 0 and 10000 fail while 9999.5 passes. An exponent is
    // accepted, so 2.8e1mm gives 28, but hex, a decimal comma or trailing text rejects the whole
    // string.
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"50mm", 50}, {"50 MM", 50}, {"  50 mm  ", 50}, {"35.5", 35.5}, {"+28", 28}, {"2.8e1mm", 28},
        {"0", std::nullopt}, {"-28", std::nullopt}, {"10000", std::nullopt}, {"9999.5", 9999.5}, {"f=50", std::nullopt},
        {"50mm f/2", std::nullopt}, {"fifty", std::nullopt}, {"", std::nullopt}, {"mm", std::nullopt},
        {"50,5", std::nullopt}, {"nan", std::nullopt}, {"inf", std::nullopt}, {"+-5", std::nullopt}, {"0x20", std::nullopt},
    };
    for (const auto& [in, expected] : cases) {
        SCOPED_TRACE(in);
        const auto got = parseFocalLength(QString::fromUtf8(in));
        ASSERT_EQ(got.has_value(), expected.has_value());
        if (expected) { EXPECT_DOUBLE_EQ(*got, *expected); }
        // The same text goes through the full property set: a rejected value must leave the key
        // out, not store a zero.
        const ImageProperties p = exportMetadataProperties(FilmType::colorNegative, portra, summary({}, {}, in), kDate);
        EXPECT_EQ(p.exif.count("Exif.Photo.FocalLength"), expected ? 1u : 0u);
    }
}

TEST(ExportMetadata, EmptySummaryGivesOnlyTheFixedFields) {
    // The stock id "unknown" suppresses the name even though one is given, and blank camera fields
    // count as absent.
    const ImageProperties p = exportMetadataProperties(FilmType::blackAndWhite, {"unknown", "Whatever"},
                                                       summary(" ", "\n", " "), kDate);
    ASSERT_EQ(p.tiff.size(), 1u);
    EXPECT_EQ(text(p.tiff, "Exif.Image.Software"), "Quorine Lab");
    ASSERT_EQ(p.exif.size(), 2u);
    EXPECT_EQ(text(p.exif, "Exif.Photo.DateTimeDigitized"), "2025:03:07 21:05:03");
    EXPECT_EQ(text(p.exif, "Exif.Photo.UserComment"), "Black & white negative · Kelvarn");
    EXPECT_TRUE(p.gps.empty() && p.iptc.empty() && p.makerNote.empty());
}

TEST(ExportMetadata, FilmLabelAndDate) {
    EXPECT_EQ(exportCameraLabel(FilmType::colorNegative, portra), "Kodak Portra 400 · Color negative · Kelvarn");
    EXPECT_EQ(exportCameraLabel(FilmType::colorNegative, {"unknown", "Kodak Portra 400"}), "Color negative · Kelvarn");
    EXPECT_EQ(exportCameraLabel(FilmType::positive, {"custom", "   "}), "Color positive (slide) · Kelvarn");
    // A name that isn't blank keeps its own spaces, so two stand before the separator.
    EXPECT_EQ(exportCameraLabel(FilmType::positive, {"custom", " Velvia "}), " Velvia  · Color positive (slide) · Kelvarn");

    // The zone decides the wall-clock time; the user's locale and clock style never enter.
    const QDateTime utc(QDate(2025, 3, 7), QTime(21, 5, 3), QTimeZone::utc());
    EXPECT_EQ(exifDateString(utc, QTimeZone::utc()), "2025:03:07 21:05:03");
    // Tokyo is nine hours ahead, which carries 21:05 into the next day.
    EXPECT_EQ(exifDateString(utc, QTimeZone("Asia/Tokyo")), "2025:03:08 06:05:03");
    // New York is still on standard time on 7 March, five hours behind.
    EXPECT_EQ(exifDateString(utc, QTimeZone("America/New_York")), "2025:03:07 16:05:03");
}

TEST(ExportMetadata, ExifToolReadsWhatEveryFormatCarries) {
    QTemporaryDir dir;
    const ImageProperties p = exportMetadataProperties(FilmType::colorNegative, portra,
                                                       summary("Leica M6 TTL", "Summicron 50mm f/2", "50mm"), kDate);
    for (const OutputFormat format : {OutputFormat::jpeg, OutputFormat::png, OutputFormat::tiff, OutputFormat::heic}) {
        SCOPED_TRACE(format.rawValue().toStdString());
        const QString to = dir.filePath("frame." + format.fileExtension());
        HEICConverter::write(gradient8(64, 48), {.encode = {.format = format, .quality = 0.9, .properties = p}, .store = {.to = to}});
        const QJsonObject tags = exifToolTags(to);
        ASSERT_FALSE(tags.isEmpty()) << "exiftool read nothing";
        EXPECT_EQ(tags.value("IFD0:Make").toString(), "Leica");
        EXPECT_EQ(tags.value("IFD0:Model").toString(), "M6 TTL");
        EXPECT_EQ(tags.value("IFD0:Software").toString(), "Quorine Lab");
        EXPECT_EQ(tags.value("ExifIFD:LensModel").toString(), "Summicron 50mm f/2");
        EXPECT_DOUBLE_EQ(tags.value("ExifIFD:FocalLength").toDouble(), 50.0);
        // CreateDate is exiftool's name for the DateTimeDigitized tag.
        EXPECT_EQ(tags.value("ExifIFD:CreateDate").toString(), "2025:03:07 21:05:03");
        EXPECT_EQ(tags.value("ExifIFD:UserComment").toString(), "Kodak Portra 400 · Color negative · Kelvarn");
    }
}

TEST(ExportMetadata, LongFreeTextIsCappedSoTheJpegKeepsItsExif) {
    QTemporaryDir dir;
    const std::string huge(70000, 'x');
    // Each of these characters takes three bytes in UTF-8, so 30000 of them make 90000 bytes and a
    // limit counted in characters would let too much through.
    const std::string hugeWide = [] {
        std::string s;
        for (int i = 0; i < 30000; ++i) s += "写";
        return s;
    }();
    const ImageProperties p = exportMetadataProperties(FilmType::colorNegative, {"custom", hugeWide},
                                                       summary("Make " + huge, huge, "35"), kDate);
    const QString model = p.tiff.at("Exif.Image.Model").toString();
    // The limit is in UTF-8 bytes; the next check shows the text was shortened, not dropped.
    EXPECT_LE(model.toUtf8().size(), kExportFreeTextLimit);
    EXPECT_GT(model.size(), 1000);
    const QString to = dir.filePath("long.jpg");
    HEICConverter::write(gradient8(32, 32), {.encode = {.format = OutputFormat::jpeg, .quality = 0.9, .properties = p}, .store = {.to = to}});
    QFile f(to);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const int length = app1Length(f.readAll());
    ASSERT_GT(length, 0);
    // The length field has 16 bits and can't exceed 65535.
    EXPECT_LE(length, 65533);
    const QJsonObject tags = exifToolTags(to);
    EXPECT_EQ(tags.value("IFD0:Make").toString(), "Make");
    // Only the beginnings are compared, since the tails are cut.
    EXPECT_TRUE(tags.value("IFD0:Model").toString().startsWith("xxxx"));
    EXPECT_TRUE(tags.value("ExifIFD:UserComment").toString().startsWith("写写写"));
    EXPECT_DOUBLE_EQ(tags.value("ExifIFD:FocalLength").toDouble(), 35.0);
}
