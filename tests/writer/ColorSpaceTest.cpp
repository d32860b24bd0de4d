/*
 * Converts small solid and gradient pictures into the darkroom's colour spaces and checks pixels,
 * depth and attached profile. The expected colours are fixed numbers, compared as fractions of
 * full scale so that one table serves both depths. The last test carries converted pictures
 * through the writer into files, then reads the profile back with the project's own decoder and
 * with exiftool.
 */
#include "writer/DarkroomColorSpace.hpp"
#include "writer/HEICConverter.hpp"
#include "imageio/ImageSource.hpp"
#include "support/ExifTool.hpp"
#include "support/ImageFixtures.hpp"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace morv;
using namespace morv::test;

namespace {

// Takes the colour in 8-bit steps for either depth. For 16 bits it is multiplied by 257, which
// maps full scale exactly: 255 × 257 = 65535.
DecodedImage solid(cv::Scalar rgba8, int depth = CV_8U, int size = 8) {
    DecodedImage img;
    const double unit = depth == CV_16U ? 257.0 : 1.0;
    img.pixels = cv::Mat(size, size, CV_MAKETYPE(depth, 4), rgba8 * unit);
    img.bitDepth = depth == CV_16U ? 16 : 8;
    return img;
}

// Scales to 0..1 by the picture's own depth, so 255 in 8 bits and 65535 in 16 bits both read as
// 1.0. One pixel is enough for a picture of a single colour.
cv::Vec4d firstPixel(const DecodedImage& img) {
    const double unit = img.pixels.depth() == CV_16U ? 65535.0 : 255.0;
    cv::Mat f;
    img.pixels.convertTo(f, CV_64FC4, 1.0 / unit);
    return f.at<cv::Vec4d>(0, 0);
}

} // namespace

TEST(DarkroomColorSpace, RawValuesAreExactAndLabelsAreNotAccepted) {
    EXPECT_EQ(DarkroomColorSpace::fromRawValue("rec2020"), DarkroomColorSpace(DarkroomColorSpace::rec2020));
    EXPECT_EQ(DarkroomColorSpace::fromRawValue("displayP3"), DarkroomColorSpace(DarkroomColorSpace::displayP3));
    for (const char* bad : {"Rec.2020", "srgb", "", "Display P3", " sRGB"}) EXPECT_FALSE(DarkroomColorSpace::fromRawValue(bad)) << bad;
    for (const auto c : DarkroomColorSpace::allCases) {
        const DarkroomColorSpace cs(c);
        EXPECT_EQ(DarkroomColorSpace::fromRawValue(cs.rawValue()), cs);
        // Display P3 does not count as wide gamut here; only Adobe RGB and Rec. 2020 do.
        EXPECT_EQ(cs.isWideGamut(), c == DarkroomColorSpace::adobeRGB || c == DarkroomColorSpace::rec2020);
    }
}

TEST(DarkroomColorSpace, SRGBHandsBackTheInputItself) {
    // The flag asks for 16 bits, yet the result shares the input's pixel memory, stays at 8 bits
    // and gets no profile. A caller that changes the result's pixels in place therefore changes
    // the source too.
    const DecodedImage img = solid({255, 0, 0, 255});
    const auto out = DarkroomColorSpace(DarkroomColorSpace::sRGB).convert(img, true);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pixels.data, img.pixels.data);
    EXPECT_EQ(out->pixels.depth(), CV_8U);
    EXPECT_TRUE(out->iccProfile.isEmpty());
}

TEST(DarkroomColorSpace, KnownColoursInEachTargetSpace) {
    struct Case {
        DarkroomColorSpace::Value space;
        cv::Scalar in;
        cv::Vec3d expected;
    };
    // Reference values of the standard spaces (sRGB red and green seen through each space's primaries).
    const Case cases[] = {
        {DarkroomColorSpace::displayP3, {255, 0, 0, 255}, {0.917, 0.200, 0.139}},
        {DarkroomColorSpace::displayP3, {0, 255, 0, 255}, {0.458, 0.986, 0.299}},
        {DarkroomColorSpace::adobeRGB, {255, 0, 0, 255}, {0.859, 0.000, 0.000}},
        {DarkroomColorSpace::rec2020, {255, 0, 0, 255}, {0.792, 0.231, 0.073}},
        {DarkroomColorSpace::displayP3, {255, 255, 255, 255}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        const DarkroomColorSpace cs(c.space);
        SCOPED_TRACE(cs.rawValue().toStdString());
        // 16 bits going in and coming out keep rounding far below the 0.01 tolerance; a single
        // 8-bit step would already take about 0.004 of it.
        const auto out = cs.convert(solid(c.in, CV_16U), true);
        ASSERT_TRUE(out);
        const cv::Vec4d px = firstPixel(*out);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(px[i], c.expected[i], 0.01) << i;  // profiles store their matrices in 16.16 fixed point
        // Alpha is no colour and has to come through the conversion at full scale.
        EXPECT_NEAR(px[3], 1.0, 1e-6);
        EXPECT_EQ(out->iccProfile, cs.iccProfile());
    }
}

TEST(DarkroomColorSpace, UntaggedReadsAsSRGBAndTheFlagDecidesTheDepth) {
    const DarkroomColorSpace p3(DarkroomColorSpace::displayP3);
    const DecodedImage untagged = gradient8(40, 30);
    DecodedImage tagged = untagged;
    tagged.iccProfile = DarkroomColorSpace(DarkroomColorSpace::sRGB).iccProfile();
    const auto a = p3.convert(untagged, false), b = p3.convert(tagged, false);
    ASSERT_TRUE(a && b);
    // NORM_INF is the largest difference in any channel, so 0 means that the two results are
    // identical.
    EXPECT_EQ(cv::norm(a->pixels, b->pixels, cv::NORM_INF), 0.0);

    const DarkroomColorSpace adobe(DarkroomColorSpace::adobeRGB);
    // The two calls cross the depths: 16-bit input with the flag off comes out at 8 bits, 8-bit
    // input with it on at 16. The flag alone decides, not the source.
    const auto down = adobe.convert(gradient16(40, 30), false);
    const auto up = adobe.convert(gradient8(40, 30), true);
    ASSERT_TRUE(down && up);
    EXPECT_EQ(down->pixels.depth(), CV_8U);
    EXPECT_EQ(down->bitDepth, 8);
    EXPECT_EQ(up->pixels.depth(), CV_16U);
    EXPECT_EQ(up->bitDepth, 16);
    EXPECT_EQ(down->pixels.size(), cv::Size(40, 30));
    EXPECT_EQ(down->pixels.channels(), 4);

    // A profile of another space in the source is honoured: P3 content converted to P3 stays as it was.
    DecodedImage p3Source = solid({200, 40, 90, 255});
    p3Source.iccProfile = p3.iccProfile();
    const auto same = p3.convert(p3Source, false);
    ASSERT_TRUE(same);
    // One 8-bit step of difference is allowed for rounding on the way through the profiles.
    EXPECT_LE(cv::norm(same->pixels, p3Source.pixels, cv::NORM_INF), 1.0);
}

TEST(DarkroomColorSpace, TheProfileTravelsIntoEveryFormat) {
    QTemporaryDir dir;
    // sRGB is left out because its conversion hands back the input without attaching a profile,
    // which leaves nothing to follow into the file.
    for (const auto space : {DarkroomColorSpace::displayP3, DarkroomColorSpace::adobeRGB, DarkroomColorSpace::rec2020}) {
        const DarkroomColorSpace cs(space);
        const auto converted = cs.convert(gradient16(64, 48), true);
        ASSERT_TRUE(converted);
        for (const OutputFormat format : {OutputFormat::jpeg, OutputFormat::png, OutputFormat::tiff, OutputFormat::heic}) {
            SCOPED_TRACE((cs.rawValue() + " " + format.rawValue()).toStdString());
            // The space and the extension together give each of the twelve combinations its own
            // file.
            const QString to = dir.filePath(cs.rawValue() + "." + format.fileExtension());
            HEICConverter::write(*converted, {.encode = {.format = format, .quality = 0.9}, .store = {.to = to}});
            EXPECT_EQ(ImageSource::open(to).decode().iccProfile, cs.iccProfile());
            const QJsonObject tags = exifToolTags(to);
            ASSERT_FALSE(tags.isEmpty()) << "exiftool read nothing";
            // The trailing space belongs to the value: ICC colour space signatures are four
            // characters long.
            EXPECT_EQ(tags.value("ICC-header:ColorSpaceData").toString(), "RGB ");
            EXPECT_TRUE(tags.value("ICC_Profile:ProfileDescription").toString().contains(
                cs == DarkroomColorSpace::adobeRGB ? "Adobe RGB" : cs == DarkroomColorSpace::rec2020 ? "2020" : "Display P3"));
        }
    }
}
