/*
 * Checks how training samples are cut from a scanned photo and described: patch placement, PNG
 * encoding, face avoidance, source description, parameter metadata and the decisions on when to
 * sample. Small helpers build synthetic pictures, read PNG bytes back and replace the random draws
 * with listed ones, so that most expectations are exact numbers. Marks, points and faces are given
 * as fractions of the picture, while patch rectangles are in pixels. The tests of the decision
 * hooks pass in a set that remembers earlier captures, so the order of their calls matters.
 */
#include "samples/DarkroomSampleCapture.hpp"

#include "imageio/ImageEncoder.hpp"
#include "imageio/ImageSource.hpp"
#include "negative/FilmType.hpp"
#include "negative/NegativeDustMark.hpp"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <opencv2/imgproc.hpp>

using namespace morv;
using namespace morv::DarkroomPatchGeometry;
using Pixel16 = cv::Vec<quint16, 4>;
namespace Hooks = morv::DarkroomSampleHooks;

namespace {

// cv::Mat takes rows before columns, hence h before w.
Image flat(int w, int h, cv::Vec4f colour) { return Image(cv::Mat(h, w, CV_32FC4, cv::Scalar(colour[0], colour[1], colour[2], colour[3]))); }

// A face-like drawing (dark hair, light face, dark eyes, brows and mouth) that the frontal-face cascade finds.
Image pictureWithFace(int w, int h, cv::Point c, int s) {
    // s is the half height of the face and c its centre. With s = 110 at (300, 380) the face
    // ellipse has half axes 82 and 110, so it covers x 218 to 382 and y 270 to 490.
    cv::Mat g(h, w, CV_8UC1, cv::Scalar(60));
    // The hair goes down first, 16 px higher and wider than the face for s = 110, so the face
    // drawn over it leaves a dark rim. Drawn later, it would cover the face.
    cv::ellipse(g, cv::Point(c.x, c.y - int(s * 0.15)), cv::Size(int(s * 0.85), s), 0, 0, 360, cv::Scalar(40), -1, cv::LINE_AA);
    cv::ellipse(g, c, cv::Size(int(s * 0.75), s), 0, 0, 360, cv::Scalar(205), -1, cv::LINE_AA);
    const int ey = c.y - int(s * 0.15);
    for (int side : {-1, 1}) {
        // int() cuts toward zero for both signs, so the two eyes sit at equal offsets, 33 px
        // either side for s = 110.
        cv::ellipse(g, cv::Point(c.x + int(side * s * 0.3), ey), cv::Size(int(s * 0.15), int(s * 0.08)), 0, 0, 360, cv::Scalar(20), -1, cv::LINE_AA);
        cv::ellipse(g, cv::Point(c.x + int(side * s * 0.3), ey - int(s * 0.17)), cv::Size(int(s * 0.2), int(s * 0.04)), 0, 0, 360, cv::Scalar(80), -1, cv::LINE_AA);
    }
    cv::ellipse(g, cv::Point(c.x, c.y + int(s * 0.15)), cv::Size(int(s * 0.12), int(s * 0.06)), 0, 0, 360, cv::Scalar(150), -1, cv::LINE_AA);
    cv::ellipse(g, cv::Point(c.x, c.y + int(s * 0.45)), cv::Size(int(s * 0.28), int(s * 0.07)), 0, 0, 360, cv::Scalar(90), -1, cv::LINE_AA);
    cv::Mat rgba;
    cv::cvtColor(g, rgba, cv::COLOR_GRAY2RGBA);
    // The grey conversion sets alpha to 255, so the same scaling that maps grey to 0..1 leaves the
    // picture opaque at 1.0.
    rgba.convertTo(rgba, CV_32F, 1.0 / 255);
    return Image(rgba);
}

// PNG header facts: width, height, bit depth, colour type.
struct PngHeader { quint32 width, height; int depth, colourType; };
// The offsets count the 8-byte PNG signature and the 4-byte length and 4-byte type of the first
// chunk, which puts the width at byte 16. The length of the data isn't checked, so callers assert
// that a PNG was made first.
PngHeader header(const QByteArray& png) {
    // Each byte goes through quint8 before widening, because a signed char above 127 would
    // otherwise spread its sign bit over the higher bytes.
    auto be = [&](int at) { return quint32(quint8(png[at])) << 24 | quint32(quint8(png[at + 1])) << 16 | quint32(quint8(png[at + 2])) << 8 | quint8(png[at + 3]); };
    return {be(16), be(20), int(quint8(png[24])), int(quint8(png[25]))};
}

// ImageSource opens a path, so the bytes take a detour through a temporary folder that is deleted
// on return.
DecodedImage decode(const QByteArray& png) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/p.png");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(png);
    // Closing flushes the buffered bytes; without it the reader could find a short file.
    f.close();
    return ImageSource::open(path).decode();
}

// A seeded stand-in for the random draws: the listed values first, then zeros; counts the draws.
struct Draws {
    std::vector<int> values;
    std::size_t next = 0;
    // n is an inclusive upper limit: a listed value above it becomes n. The counter advances even
    // when the list has run out, so next tells how often a draw was asked for.
    int operator()(int n) {
        const int v = next < values.size() ? values[next] : 0;
        ++next;
        return std::min(v, n);
    }
};

} // namespace

TEST(SampleCapture, DustPatchNumbers) {
    // The radius is a fraction of the shorter side: 0.01 of 3000 is 30 px, and the patch side is
    // six radii, 180 px. Centred on (2000, 1500), it starts at 1910 and 1410.
    const auto centred = markPatch({{0.5, 0.5}, {0.5, 0.5}}, 0.01, 4000, 3000);
    ASSERT_TRUE(centred);
    EXPECT_EQ(centred->rect, (PixelRect{1910, 1410, 180, 180}));
    EXPECT_NEAR(centred->radiusFrac, 30.0 / 180, 1e-12);
    // Points are re-expressed as fractions of the patch: (2000 - 1910) / 180 = 0.5.
    EXPECT_EQ(centred->points.front(), (PointD{0.5, 0.5}));
    // The centre (4, 2997) would put the patch at (-86, 2907). It is moved rather than shrunk: x
    // becomes 0 and y becomes 3000 - 180 = 2820.
    const auto corner = markPatch({{0.001, 0.999}}, 0.01, 4000, 3000);
    ASSERT_TRUE(corner);
    EXPECT_EQ(corner->rect, (PixelRect{0, 2820, 180, 180})) << "clamped inside the image";
    EXPECT_FALSE(markPatch({{0.5, 0.5}}, 2000.0 / 6 / 3000, 4000, 3000)) << "a side of 2000 exceeds half the shorter side";
    // A radius of 3 px would give a side of only 18, so the minimum of 32 applies.
    const auto tiny = markPatch({{0.5, 0.5}}, 0.001, 4000, 3000);
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->rect.width, 32);
    // No points, no radius or an image without width give no patch at all instead of an empty one.
    EXPECT_FALSE(markPatch({}, 0.01, 4000, 3000));
    EXPECT_FALSE(markPatch({{0.5, 0.5}}, 0, 4000, 3000));
    EXPECT_FALSE(markPatch({{0.5, 0.5}}, 0.01, 0, 3000));
    // A stroke's span counts: 400 px wide stroke with r = 30 gives 400 + 120.
    EXPECT_EQ(markPatch({{0.45, 0.5}, {0.55, 0.5}}, 0.01, 4000, 3000)->rect.width, 520);
}

TEST(SampleCapture, PatchesAreSixteenBitGreyOrRGBOfTheAskedSize) {
    const Image image = flat(400, 300, {0.25f, 0.5f, 0.75f, 1});
    // The 32 px source square is enlarged four times, so the asked output size, not the source
    // size, must appear in the header.
    const auto grey = renderPatchPNG(image, {10, 10, 32, 32}, 128, 128, true);  // scaled up with Lanczos
    ASSERT_TRUE(grey);
    const PngHeader g = header(*grey);
    EXPECT_EQ(g.width, 128u);
    EXPECT_EQ(g.height, 128u);
    EXPECT_EQ(g.depth, 16);
    EXPECT_EQ(g.colourType, 0) << "grey";
    // The chunk name is searched for in the raw bytes: the grey patch carries a gamma chunk, the
    // RGB one below an sRGB chunk.
    EXPECT_NE(grey->indexOf("gAMA"), -1);
    const DecodedImage dg = decode(*grey);
    EXPECT_EQ(dg.bitDepth, 16);
    // 0.5 is the green value and also the mean of 0.25, 0.5 and 0.75. Rec. 709 luminance weights
    // would give about 0.465, far outside the tolerance of 2 steps.
    EXPECT_NEAR(dg.pixels.at<Pixel16>(64, 64)[0], 0.5 * 65535, 2);

    // Source and output are both 128 px, so exact values can be expected: 0.25 * 65535 = 16383.75
    // rounds to 16384, and 0.75 * 65535 = 49151.25 rounds to 49151.
    const auto rgb = renderPatchPNG(image, {100, 100, 128, 128}, 128, 128, false);
    ASSERT_TRUE(rgb);
    EXPECT_EQ(header(*rgb).colourType, 2) << "RGB";
    EXPECT_NE(rgb->indexOf("sRGB"), -1);
    const DecodedImage dc = decode(*rgb);
    // The type is asserted before at<Pixel16>, which reads the memory as four 16-bit channels
    // whatever the matrix really holds.
    ASSERT_EQ(dc.pixels.type(), CV_16UC4);
    const auto px = dc.pixels.at<Pixel16>(5, 7);
    EXPECT_EQ(px[0], 16384);
    EXPECT_EQ(px[1], 32768);
    EXPECT_EQ(px[2], 49151);

    EXPECT_FALSE(renderPatchPNG(image, {0, 0, 0, 10}, 128, 128, true));
    EXPECT_FALSE(renderPatchPNG(image, {0, 0, 10, 10}, 0, 128, true));
    // The buffer lengths here fit 2 and 4 channels exactly, so the refusal comes from the channel
    // count alone. The next case has 3 channels but 47 values instead of 48.
    EXPECT_FALSE(encodeSamplePNG(std::vector<std::uint16_t>(16 * 2), 4, 4, 2));
    EXPECT_FALSE(encodeSamplePNG(std::vector<std::uint16_t>(16 * 4), 4, 4, 4));
    EXPECT_FALSE(encodeSamplePNG(std::vector<std::uint16_t>(16 * 3 - 1), 4, 4, 3));
    EXPECT_TRUE(encodeSamplePNG(std::vector<std::uint16_t>(16 * 3), 4, 4, 3));
}

TEST(SampleCapture, CleanPatchPlacementTable) {
    const std::vector<NegativeDustMark> none;
    EXPECT_TRUE(cleanPatchRects(255, 1000, none, {}, 2, 128, 40).empty()) << "255 px is too small";
    // Each square takes two draws, x then y. In a 256 px frame x can be at most 256 - 128 = 128,
    // so the squares at x = 0 and x = 128 share an edge without overlapping.
    EXPECT_EQ(cleanPatchRects(256, 256, none, {}, 2, 128, 40, Draws{{0, 0, 128, 0}}).size(), 2u) << "touching squares";
    // The last number limits the attempts, so zero attempts give no squares even in an empty
    // frame.
    EXPECT_TRUE(cleanPatchRects(1000, 1000, none, {}, 2, 128, 0).empty());
    // The face itself spans 200 to 800 px and would leave room for a 128 px square along each
    // border; only its padding closes that gap.
    EXPECT_TRUE(cleanPatchRects(1000, 1000, none, {{0.2, 0.2, 0.6, 0.6}}, 2, 128, 200).empty()) << "a padded face covering the frame";
    NegativeDustMark everywhere;
    everywhere.points = {{0.5, 0.5}};
    // r = 500 px makes the distance to keep 1004 px, while the farthest corner is only about 707
    // px from the centre.
    everywhere.radius = 0.5;
    EXPECT_TRUE(cleanPatchRects(1000, 1000, {everywhere}, {}, 2, 128, 200).empty());

    // Two squares overlapping by one pixel: the second is rejected.
    EXPECT_EQ(cleanPatchRects(512, 512, none, {}, 2, 128, 2, Draws{{0, 0, 127, 0}}).size(), 1u);
    // Once count squares are accepted nothing more is drawn.
    Draws draws{{0, 0, 200, 0, 300, 300}};
    // Capturing by reference makes each call advance this very object, whose counter is read
    // afterwards.
    auto counted = [&draws](int n) { return draws(n); };
    EXPECT_EQ(cleanPatchRects(1000, 1000, none, {}, 2, 128, 40, counted).size(), 2u);
    // Two accepted squares use 2 * 2 draws, which leaves both 300s untouched.
    EXPECT_EQ(draws.next, 4u);
    // A stroke keeps 2r + 4 px: r = 10 px at (500, 500); a square at distance 24 is refused, at 25 taken.
    NegativeDustMark dot;
    dot.points = {{0.5, 0.5}};
    dot.radius = 0.01;
    // The square spans y 450 to 578, which includes the dot's height, so the distance is purely
    // horizontal: 524 - 500 = 24 = 2 * 10 + 4. The limit itself is still refused.
    EXPECT_TRUE(cleanPatchRects(1000, 1000, {dot}, {}, 1, 128, 1, Draws{{524, 450}}).empty());
    EXPECT_EQ(cleanPatchRects(1000, 1000, {dot}, {}, 1, 128, 1, Draws{{525, 450}}).size(), 1u);
    // The same inputs give different squares on different calls.
    const auto a = cleanPatchRects(4000, 3000, none, {}, 2, 128, 40), b = cleanPatchRects(4000, 3000, none, {}, 2, 128, 40);
    // Each square has about 11 million possible positions in this frame, so an equal pair by
    // chance is negligible.
    EXPECT_NE(a, b);
}

TEST(SampleCapture, FacesKeepCleanPatchesAwayAndAMissingCascadeGivesNone) {
    const Image picture = pictureWithFace(1024, 768, {300, 380}, 110);
    const auto faces = detectFaceRects(picture);
    // No value means detection couldn't run, an empty list means it ran and found nobody. The flat
    // picture and the missing cascade below show the two results apart.
    ASSERT_TRUE(faces);
    ASSERT_FALSE(faces->empty()) << "the drawn face is found";
    const RectD& f = faces->front();
    // The rectangle only has to contain the centre of the drawn face, since its exact size is up
    // to the cascade.
    EXPECT_TRUE(f.x < 300.0 / 1024 && f.maxX() > 300.0 / 1024 && f.y < 380.0 / 768 && f.maxY() > 380.0 / 768);
    const PixelRect padded = pixelRect(f, 1024, 768);
    // Placement is random, so one round could miss the face by luck; twenty rounds make an overlap
    // likely to show.
    for (int i = 0; i < 20; ++i)
        for (const PixelRect& r : cleanPatchRects(1024, 768, {}, *faces, 2, 128, 40))
            EXPECT_FALSE(r.x < padded.x + padded.width && padded.x < r.x + r.width && r.y < padded.y + padded.height && padded.y < r.y + r.height);

    EXPECT_TRUE(detectFaceRects(flat(640, 480, {0.5f, 0.5f, 0.5f, 1}))->empty());
    EXPECT_FALSE(detectFaceRects(picture, QStringLiteral("/nonexistent/cascade.xml")));

    // The job: without a usable cascade there is the dust patch only.
    // The view model hands over its preview as a QImage.
    cv::Mat eight;
    picture.pixels.convertTo(eight, CV_8U, 255);
    // This QImage only borrows the memory of eight, with its row stride. The job gets a deep copy,
    // so its preview doesn't depend on the matrix staying alive.
    const QImage preview(eight.data, eight.cols, eight.rows, int(eight.step), QImage::Format_RGBA8888);
    Hooks::DustPatchJob job{QStringLiteral("/p/a.tif"), FilmType::colorNegative, picture, {{0.8, 0.2}}, 0.01, {}, preview.copy(),
                            QStringLiteral("/nonexistent/cascade.xml")};
    std::vector<DarkroomSample> got;
    const DarkroomSampleSource source{DarkroomSampleSource::Film::color, DarkroomSampleSource::SourceKind::tiff, 16,
                                      DarkroomSampleSource::DeviceClass::scanner};
    // The samples are counted straight after the call, so the callback must have run before it
    // returns.
    Hooks::captureDustPatchSamples(job, [&](DarkroomSample s) { got.push_back(std::move(s)); }, source);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, DarkroomSample::Kind::dustPatch);
    EXPECT_EQ(got[0].meta.at("patch_px"), DarkroomJSON(128));
    EXPECT_TRUE(got[0].meta.contains("points"));
    got.clear();
    // Only the cascade path changes, so the two additional samples are the clean patches that need
    // a face check first.
    job.cascadePath = defaultFaceCascadePath();
    Hooks::captureDustPatchSamples(job, [&](DarkroomSample s) { got.push_back(std::move(s)); }, source);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].kind, DarkroomSample::Kind::cleanPatch);
    // The whole map is compared, so a clean patch that also carried dust points would fail here.
    EXPECT_EQ(got[2].meta, (DarkroomMeta{{"film_type", "color"}, {"source_kind", "tiff"}, {"bit_depth", 16}, {"device_class", "scanner"},
                                         {"platform", "macos"}, {"patch_px", 128}}));
    got.clear();
    Hooks::captureDustPatchSamples(job, [&](DarkroomSample s) { got.push_back(std::move(s)); }, std::nullopt);
    EXPECT_TRUE(got.empty()) << "no source description, no sample";
}

TEST(SampleCapture, SourceKindDeviceClassAndBitDepthTables) {
    using K = DarkroomSampleSource::SourceKind;
    using D = DarkroomSampleSource::DeviceClass;
    EXPECT_EQ(sampleSourceKind(QStringLiteral("TIF"), false), K::tiff);
    EXPECT_EQ(sampleSourceKind(QStringLiteral("JPG"), false), K::jpeg);
    EXPECT_EQ(sampleSourceKind(QStringLiteral("HEIF"), false), K::heic);
    // The raw flag outranks the extension, and a raw extension without the flag, as with dng
    // below, gets no kind.
    EXPECT_EQ(sampleSourceKind(QStringLiteral("png"), true), K::raw);
    EXPECT_FALSE(sampleSourceKind(QStringLiteral("png"), false));
    EXPECT_FALSE(sampleSourceKind(QStringLiteral("dng"), false));
    EXPECT_FALSE(sampleSourceKind(QString(), false));

    struct Case { std::optional<QString> make, software; bool raw; D expected; };
    // The rows fix an order of precedence: scanner software beats the make, a known make beats the
    // raw flag, and raw alone falls back to camera. Makes are compared without case or surrounding
    // blanks, and a blank one counts as absent.
    const Case cases[] = {
        {QStringLiteral("Apple"), QStringLiteral("EPSON Scan 3.1"), false, D::scanner},
        {std::nullopt, QStringLiteral("SilverFast 9"), true, D::scanner},
        {QStringLiteral(" \tAPPLE  "), std::nullopt, false, D::phone},
        {QStringLiteral("Pacific Image Electronics"), std::nullopt, false, D::scanner},
        {QStringLiteral("Canon"), std::nullopt, false, D::camera},
        {std::nullopt, std::nullopt, false, D::unknown},
        {std::nullopt, std::nullopt, true, D::camera},
        {QStringLiteral(" "), std::nullopt, false, D::unknown},
        {QStringLiteral("xiaomi"), QStringLiteral("Lightroom"), true, D::phone},
    };
    for (const Case& c : cases) EXPECT_EQ(sampleDeviceClass(c.make, c.software, c.raw), c.expected) << c.make.value_or("-").toStdString();

    struct Depth { K kind; int probed; int expected; };
    // Raw reports 16 and JPEG 8 whatever was probed. The other kinds round down to 8, 10 or 16, so
    // 12 becomes 10 and 9 becomes 8.
    for (const Depth d : {Depth{K::raw, 8, 16}, Depth{K::jpeg, 16, 8}, Depth{K::tiff, 16, 16}, Depth{K::tiff, 12, 10},
                          Depth{K::tiff, 8, 8}, Depth{K::heic, 10, 10}, Depth{K::heic, 9, 8}})
        EXPECT_EQ(sampleBitDepth(d.kind, d.probed), d.expected);

    // Read from real files: a 16-bit TIFF, a JPEG, and a PNG that has no description.
    QTemporaryDir dir;
    DecodedImage sixteen;
    sixteen.pixels = cv::Mat(8, 8, CV_16UC4, cv::Scalar(1000, 2000, 3000, 65535));
    sixteen.bitDepth = 16;
    encodeImage(sixteen, ImageFileType::tiff, dir.path() + QStringLiteral("/a.TIFF"), {});
    const auto tiff = readSampleSourceInfo(dir.path() + QStringLiteral("/a.TIFF"), FilmType::blackAndWhite);
    ASSERT_TRUE(tiff);
    EXPECT_EQ(tiff->bitDepth, 16);
    EXPECT_EQ(tiff->film, DarkroomSampleSource::Film::bw);
    EXPECT_EQ(tiff->deviceClass, D::unknown);
    DecodedImage eight;
    eight.pixels = cv::Mat(8, 8, CV_8UC4, cv::Scalar(10, 20, 30, 255));
    encodeImage(eight, ImageFileType::jpeg, dir.path() + QStringLiteral("/b.jpg"), {});
    encodeImage(eight, ImageFileType::png, dir.path() + QStringLiteral("/c.png"), {});
    const auto jpeg = readSampleSourceInfo(dir.path() + QStringLiteral("/b.jpg"), FilmType::positive);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->sourceKind, K::jpeg);
    EXPECT_EQ(jpeg->film, DarkroomSampleSource::Film::slide);
    EXPECT_FALSE(readSampleSourceInfo(dir.path() + QStringLiteral("/c.png"), FilmType::positive));
    EXPECT_FALSE(readSampleSourceInfo(dir.path() + QStringLiteral("/missing.tif"), FilmType::positive)) << "an unreadable probe";
}

TEST(SampleCapture, ParameterValuesPercentilesAndKeys) {
    DarkroomSampleParams p;
    // These three lie outside their ranges and come back at the nearest limit: 3 as 1, 0.05 as 0.1
    // and -2 as -1.
    p.temperature = 3;
    p.gammaG = 0.05;
    p.contrast = -2;
    const auto meta = std::get<DarkroomMeta>(makeParamSampleMeta(p).value);
    EXPECT_EQ(meta.at("wb_temp"), DarkroomJSON(1.0));
    EXPECT_EQ(meta.at("gamma_g"), DarkroomJSON(0.1));
    EXPECT_EQ(meta.at("contrast"), DarkroomJSON(-1.0));
    EXPECT_EQ(meta.size(), 7u);

    // A percentile picks an existing value instead of interpolating: 0.5 * 4 gives rank 2, which
    // is 0.2, where interpolation would give 0.25. That is why exact comparison works.
    EXPECT_EQ(percentileValues({0.1, 0.2, 0.3, 0.4}, {0.01, 0.5, 0.99}), (std::vector<double>{0.1, 0.2, 0.4}));
    EXPECT_EQ(percentileValues({0.7}, {0.01, 0.99}), (std::vector<double>{0.7, 0.7}));
    EXPECT_TRUE(percentileValues({}, {0.5}).empty());
    EXPECT_EQ(luminancePercentiles(flat(4, 4, {0, 0, 0, 1})), (std::array<double, 5>{0, 0, 0, 0, 0}));
    const auto white = luminancePercentiles(flat(4, 4, {1, 1, 1, 1}));
    ASSERT_TRUE(white);
    for (double v : *white) EXPECT_NEAR(v, 1.0, 1e-12);
    EXPECT_FALSE(luminancePercentiles(Image()));
    QImage white8(3, 3, QImage::Format_ARGB32);
    white8.fill(Qt::white);
    // The 8-bit overload must agree exactly with the float one, so 255 has to map to 1.0.
    EXPECT_EQ(luminancePercentiles(white8), luminancePercentiles(flat(3, 3, {1, 1, 1, 1})));
    EXPECT_FALSE(luminancePercentiles(QImage()));

    // The key joins path, stock and seven values with six decimals, and a missing stock is written
    // as a dash.
    EXPECT_EQ(paramSampleKey(QStringLiteral("/p/a.tif"), {0, 0, 0, 0, 0, 0, 0}, std::nullopt),
              QStringLiteral("/p/a.tif|-|0.000000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000"));
}

// A NaN film base, percentile or value anywhere makes no sample (clamping lets NaN through); finite ones do.
TEST(SampleCapture, ParamSamplesAreMadeOnlyFromFiniteValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const DarkroomSampleSource source{DarkroomSampleSource::Film::color, DarkroomSampleSource::SourceKind::tiff, 16,
                                      DarkroomSampleSource::DeviceClass::scanner};
    struct Case {
        const char* name;
        std::function<void(DarkroomSampleHooks::ParamJob&)> poison;
    };
    const Case cases[] = {
        {"finite", [](auto&) {}},
        {"NaN film base", [&](auto& j) { j.base[1] = nan; }},
        {"NaN percentile", [&](auto& j) { j.percentiles[4] = nan; }},
        {"NaN final value", [&](auto& j) { j.finalValues.exposure = nan; }},
        {"NaN auto value", [&](auto& j) { j.autoValues.tint = nan; }},
    };
    for (const Case& c : cases) {
        // A fresh valid job is built for each case, so the one value poisoned is the only reason
        // for a refusal.
        DarkroomSampleHooks::ParamJob job{QStringLiteral("/p/a.tif"), FilmType::colorNegative, std::nullopt, {0.8, 0.5, 0.3}, {}, {},
                                          {0.1, 0.2, 0.5, 0.8, 0.9}};
        c.poison(job);
        const auto sample = DarkroomSampleHooks::makeParamSample(job, source);
        EXPECT_EQ(sample.has_value(), std::string(c.name) == "finite") << c.name;
        if (sample) { EXPECT_TRUE(sample->hasFiniteMeta()); }
    }
}

TEST(SampleCapture, HooksDecideOncePerFileAndOncePerValues) {
    std::set<QString> cleanPaths;
    const std::optional<QString> a = QStringLiteral("/p/a.tif");
    EXPECT_FALSE(Hooks::decideDustCapture(false, a, a, true, true, cleanPaths).capture);
    EXPECT_FALSE(Hooks::decideDustCapture(true, a, QStringLiteral("/p/b.tif"), true, true, cleanPaths).capture);
    EXPECT_FALSE(Hooks::decideDustCapture(true, std::nullopt, a, true, true, cleanPaths).capture);
    // A refused capture must not record the file, or it would use up the file's single turn for
    // clean patches.
    EXPECT_TRUE(cleanPaths.empty());
    // The fourth argument being false still allows the dust patch but leaves the turn unused, as
    // the next call shows by granting clean patches.
    const auto notCanvas = Hooks::decideDustCapture(true, a, a, false, true, cleanPaths);
    EXPECT_TRUE(notCanvas.capture);
    EXPECT_FALSE(notCanvas.cleanPatches);
    EXPECT_TRUE(Hooks::decideDustCapture(true, a, a, true, true, cleanPaths).cleanPatches);
    const auto second = Hooks::decideDustCapture(true, a, a, true, true, cleanPaths);
    EXPECT_TRUE(second.capture);
    EXPECT_FALSE(second.cleanPatches) << "clean patches once per file";

    std::set<QString> keys;
    QImage thumb(8, 8, QImage::Format_RGB32);
    thumb.fill(QColor(128, 128, 128));
    Hooks::ExportedFrame frame{0, thumb, std::array<double, 3>{0.8, 1.4, -0.1}, {}};
    const std::vector<QString> paths{QStringLiteral("/p/a.tif")};
    // The refused call also leaves keys alone; otherwise the same frame would yield no job in the
    // next call.
    EXPECT_TRUE(Hooks::paramSampleJobs(false, {frame}, paths, FilmType::colorNegative, std::nullopt, keys).empty());
    auto jobs = Hooks::paramSampleJobs(true, {frame, frame}, paths, FilmType::colorNegative, QStringLiteral("custom"), keys);
    ASSERT_EQ(jobs.size(), 1u) << "the same values once";
    // A custom stock is passed on as no stock.
    EXPECT_FALSE(jobs[0].stockID);
    // At six decimals this prints as 0.000000, the key already recorded. The earlier call said
    // custom and this one has no stock, so both must produce the same key.
    frame.finalValues.exposure = 0.0000004;
    EXPECT_TRUE(Hooks::paramSampleJobs(true, {frame}, paths, FilmType::colorNegative, std::nullopt, keys).empty()) << "beyond six decimals";
    frame.finalValues.exposure = 0.000001;
    EXPECT_EQ(Hooks::paramSampleJobs(true, {frame}, paths, FilmType::colorNegative, std::nullopt, keys).size(), 1u);
    Hooks::ExportedFrame outside = frame;
    // paths holds one entry, so index 1 points past its end and the frame is skipped.
    outside.sourceIndex = 1;
    Hooks::ExportedFrame noBase = frame;
    noBase.filmBase.reset();
    // The new tint gives this frame an unseen key, so it is the missing film base that rejects it,
    // not the duplicate check.
    noBase.finalValues.tint = 0.5;
    EXPECT_TRUE(Hooks::paramSampleJobs(true, {outside, noBase}, paths, FilmType::colorNegative, std::nullopt, keys).empty());

    // These values were recorded above without a stock; the stock id makes the key new, so the
    // frame counts again.
    jobs = Hooks::paramSampleJobs(true, {frame}, paths, FilmType::blackAndWhite, QStringLiteral("kodak-portra-400"), keys);
    ASSERT_EQ(jobs.size(), 1u);
    const auto sample = Hooks::makeParamSample(jobs[0], {DarkroomSampleSource::Film::color, DarkroomSampleSource::SourceKind::raw, 16,
                                                         DarkroomSampleSource::DeviceClass::camera});
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->kind, DarkroomSample::Kind::param);
    EXPECT_FALSE(sample->png);
    // The film type comes from the job, not from the source description, which says colour here.
    EXPECT_EQ(sample->meta.at("film_type"), DarkroomJSON("bw"));
    EXPECT_EQ(sample->meta.at("stock_id"), DarkroomJSON("kodak-portra-400"));
    // The frame's base of 0.8, 1.4, -0.1 is limited to 0..1 for each channel.
    EXPECT_EQ(sample->meta.at("base_rgb"), DarkroomJSON(DarkroomJSON::Array{0.8, 1.0, 0.0}));
    EXPECT_EQ(std::get<DarkroomJSON::Array>(sample->meta.at("hist_p").value).size(), 5u);
    EXPECT_FALSE(sample->meta.contains("bit_depth"));
}
