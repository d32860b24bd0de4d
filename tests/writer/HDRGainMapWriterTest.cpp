// The HDR gain-map writer end to end: files written as JPEG and HEIC, read back by our own parsers and by
// independent ones (exiftool; a current libheif run by node), and the reconstructed HDR picture measured.
#include "platform/LanguageManager.hpp"
#include "writer/HEICConverter.hpp"
#include "writer/HDRGainMapWriter.hpp"
#include "imageio/GainMapImage.hpp"
#include "imageio/ImageEncoder.hpp"
#include "imageio/ImageSource.hpp"
#include "imageio/Isobmff.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "support/ProgramOutput.hpp"
#include <opencv2/imgproc.hpp>

#include <cmath>

using namespace morv;
namespace iso = morv::isobmff;

namespace {

// A 320 × 260 canvas: a grey ramp photograph (256 × 164) inside a light border, above a dark band. The gain
// image covers the photograph at half its resolution and is 4 in a square, 1 elsewhere.
constexpr int kW = 320, kH = 260;
// Columns 32 to 287 and rows 32 to 195 of the canvas, which leaves 32 rows of light border between
// the photograph and the band that starts at row 228.
const cv::Rect kPhoto(32, 32, 256, 164);            // top-left pixel coordinates
// The y is measured up from the bottom edge: the photograph ends at row 196 from the top, so 260 -
// 196 = 64.
const RectD kPhotoRect{32, kH - 196.0, 256, 164};   // the same, lower-left origin
// Sixteen pixels in from each side of the boosted square. The written map has one pixel per four
// of the canvas, so interpolation and lossy coding blur its edges, and a mean taken up to the edge
// would fall short of 4.
const cv::Rect kSquareInner(112, 88, 96, 48);       // inside the boosted square (canvas 96…224 × 72…152)
// Ends at column 24, eight pixels short of the photograph, so any blur at its edge stays out of
// the mean.
const cv::Rect kBorder(4, 40, 20, 140);
const cv::Rect kBand(40, 236, 240, 20);
// Inside the photograph but left of the boosted square: columns 40 to 79, while the square starts
// at 96. It shows that the gain follows the square and not the whole photograph.
const cv::Rect kPhotoOutside(40, 40, 40, 150);

// Serves as both the input to the writer and the reference that decoded files are compared with,
// so a change here moves the expected values in several tests.
cv::Mat canvas() {
    cv::Mat c(kH, kW, CV_8UC4, cv::Scalar(240, 240, 240, 255));
    c(cv::Rect(0, 228, kW, 32)).setTo(cv::Scalar(40, 40, 40, 255));
    for (int y = kPhoto.y; y < kPhoto.br().y; ++y) {
        for (int x = kPhoto.x; x < kPhoto.br().x; ++x) {
            // Runs from 20 at the left edge to 235 at the right in integer steps: 128 columns in,
            // 128 × 215 / 255 gives 107, hence 127. The wide range matters to the refusal tests,
            // where a black primary has to differ clearly from this photograph.
            const auto v = std::uint8_t(20 + (x - kPhoto.x) * 215 / (kPhoto.width - 1));
            c.at<cv::Vec4b>(y, x) = {v, v, v, 255};
        }
    }
    return c;
}

// The gain covers only the photograph, so 128 × 82 is half of 256 × 164. Doubled and moved by the
// photograph's offset of 32, the rectangle at (32, 20) lands on canvas columns 96 to 223 and rows
// 72 to 151.
HDRPayload payload() {
    HDRPayload hdr;
    hdr.gain = cv::Mat(82, 128, CV_32FC4, cv::Scalar(1, 1, 1, 1));
    hdr.gain(cv::Rect(32, 20, 64, 40)).setTo(cv::Scalar(4, 4, 4, 1));
    // Equal to the largest gain in the map. The files store base-2 logarithms, which is why the
    // tests look for log2(4) = 2 in the metadata.
    hdr.headroom = 4;
    return hdr;
}

// A single tag is enough to prove that metadata reaches the file: exiftool reports it back as
// IFD0:Make.
ImageProperties properties() {
    ImageProperties p;
    p.tiff["Exif.Image.Make"] = PropertyValue::ascii("MORV Test");
    return p;
}

QString npmModules() { return QStringLiteral(MORV_NPM_TEST_DIR "/node_modules"); }

using test::run;

// Returns the tags as one object keyed "Group:Tag". When the program gives no output the object is
// empty, so lookups yield zeros and empty strings and the callers' expectations fail instead of
// crashing here.
QJsonObject exiftool(const QString& path) {
    const auto out = run("exiftool", {"-j", "-G1", "-a", "-n", path});
    if (!out) return {};
    // The -j output is an array with one object per file, and one file was asked for.
    return QJsonDocument::fromJson(*out).array().at(0).toObject();
}

// The length is given explicitly because the terminating NUL belongs to the identifier: 27
// characters plus the NUL make 28. Without it the constructor would stop at the NUL, and the
// prefix's last byte would be left at the front of each segment's data.
const QByteArray kIsoNamespace("urn:iso:std:iso:ts:21496:-1\0", 28);

// The APP2 segments exiftool lists in its hex dump whose data starts with `prefix`, without the prefix.
std::vector<QByteArray> exiftoolSegments(const QString& path, const QByteArray& prefix) {
    const auto out = run("exiftool", {"-v5", path});
    if (!out) return {};
    std::vector<QByteArray> segments;
    // Points to the segment now being filled, or is null between segments. It is set again after
    // each emplace_back, since a growing vector may move its elements.
    QByteArray* current = nullptr;
    // Matches an indented dump line: an offset, a colon, the bytes in hex, then the bracket that
    // opens the text column. Only the hex part is captured.
    static const QRegularExpression hexLine(R"(^\s+[0-9a-f]{4,}: ((?:[0-9a-f]{2} ?)+)\s*\[)");
    for (const QByteArray& line : out->split('\n')) {
        if (line.startsWith("JPEG APP2")) {
            segments.emplace_back();
            current = &segments.back();
            continue;
        }
        // An unindented line starts another part of the listing, so hex lines after it belong to
        // something else.
        if (!line.startsWith(' ')) {
            current = nullptr;
            continue;
        }
        const auto match = hexLine.match(QString::fromLatin1(line));
        // Appends the line's bytes to the open segment. An indented line that isn't a hex line
        // also closes the segment, so a later dump can't be added to it by mistake.
        if (current && match.hasMatch()) *current += QByteArray::fromHex(match.captured(1).remove(' ').toLatin1());
        else current = nullptr;
    }
    std::vector<QByteArray> matching;
    for (const QByteArray& s : segments) {
        // Other APP2 users, such as the multi-picture index, are collected as well and dropped
        // here by their prefix.
        if (s.startsWith(prefix)) matching.push_back(s.mid(prefix.size()));
    }
    return matching;
}

// A file that can't be opened gives an empty vector, the same as an empty file.
std::vector<std::uint8_t> readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray b = f.readAll();
    return {b.begin(), b.end()};
}

// Single-channel images such as the reconstructed gain have channel 0 only.
double mean(const cv::Mat& m, const cv::Rect& r, int channel) { return cv::mean(m(r))[channel]; }

// The HDR rendition's gain over the SDR primary at full display headroom, per canvas pixel (green channel),
// from the file's own map and metadata.
cv::Mat reconstructedGain(const QString& path) {
    // A missing map or missing metadata records a failure and returns an empty matrix. Callers
    // must check for that before taking means over regions of it.
    const auto found = gainmap::findGainMap(path);
    if (!found || !found->metadata) {
        ADD_FAILURE() << "no ISO gain map in " << path.toStdString();
        return {};
    }
    const DecodedImage map = gainmap::decodeGainMap(*found);
    cv::Mat stretched;
    // The map is smaller than the canvas, so it is stretched to the canvas size first; the regions
    // above can then be used on it unchanged.
    cv::resize(map.pixels, stretched, cv::Size(kW, kH), 0, 0, cv::INTER_LINEAR);
    cv::Mat gain(kH, kW, CV_64F);
    for (int y = 0; y < kH; ++y) {
        // Stored bytes are scaled to 0…1 before the metadata turns them into a linear factor. The
        // last argument, 1, applies the gain at full weight.
        for (int x = 0; x < kW; ++x) gain.at<double>(y, x) = gainmap::gainFactor(stretched.at<cv::Vec4b>(y, x)[1] / 255.0, *found->metadata, 1);
    }
    return gain;
}

// The standard sRGB decoding curve, linear near black and a power above it; 0.5 becomes about
// 0.214. Gains multiply linear light, so they can't be applied to the encoded values directly.
double srgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

class HDRWriterTest : public ::testing::Test {
protected:
    // Some tests compare error texts word for word, so the language is fixed to English whatever
    // the machine uses.
    void SetUp() override {
        LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
        ASSERT_TRUE(dir.isValid());
    }
    // The hook and the availability switch are set through free functions and outlive the fixture.
    // Resetting them here, which also happens after a failed assertion, keeps one test's damage or
    // refusal out of the next.
    void TearDown() override {
        setHDRAfterEncodeHook({});
        setHDRGainMapWriterAvailable(true);
    }
    // Writes the standard canvas and gain unless told otherwise. The file name depends on the
    // format alone, so a second call with the same format in one test targets the same path.
    QString write(OutputFormat format, const cv::Mat& pixels = canvas(), const HDRPayload& hdr = payload()) {
        const QString path = dir.filePath("out." + format.fileExtension());
        writeHDRImage(Image(pixels), hdr, kPhotoRect, path, format, {}, properties(), 0.9);
        return path;
    }
    // Each test gets its own fixture object and so its own directory, removed with its contents at
    // the end.
    QTemporaryDir dir;
};

TEST_F(HDRWriterTest, WrittenFilesCarryTheMapAndRebuildTheHDRPicture) {
    for (OutputFormat format : {OutputFormat::jpeg, OutputFormat::heic}) {
        SCOPED_TRACE(format.fileExtension().toStdString());
        const QString path = write(format);
        ASSERT_TRUE(hdrFileHasGainMap(path, true));

        // The primary is the SDR canvas, decoded by the ordinary reader (Debian's libheif for HEIC).
        const DecodedImage primary = ImageSource::open(path).decode();
        ASSERT_EQ(primary.width(), kW);
        ASSERT_EQ(primary.height(), kH);
        cv::Mat diff;
        cv::absdiff(primary.pixels, canvas(), diff);
        // Both formats are lossy, so the picture is compared by its mean green difference, under 3
        // of 255, and not pixel by pixel.
        EXPECT_LT(cv::mean(diff)[1], 3.0);

        const auto found = gainmap::findGainMap(path);
        ASSERT_TRUE(found && found->metadata);
        // Headroom and gain limits are logarithms: the payload's 4 appears as 2, and its smallest
        // gain of 1 as 0.
        EXPECT_NEAR(found->metadata->alternateHdrHeadroom, 2.0, 1e-5);
        EXPECT_NEAR(found->metadata->gainMapMax[1], 2.0, 1e-5);
        EXPECT_NEAR(found->metadata->gainMapMin[1], 0.0, 1e-5);
        EXPECT_EQ(found->metadata->baseHdrHeadroom, 0.0);

        // HDR = SDR × gain in linear light: four times as bright in the square, unchanged around it.
        const cv::Mat gain = reconstructedGain(path);
        // Stops here when the map couldn't be read, because the regions below don't exist in an
        // empty matrix.
        ASSERT_FALSE(gain.empty());
        // The boosted region gets the wider tolerance: the map is stored logarithmically, so the
        // same coding error shifts a gain of 4 by four times as much as a gain of 1.
        EXPECT_NEAR(mean(gain, kSquareInner, 0), 4.0, 0.15);
        EXPECT_NEAR(mean(gain, kBorder, 0), 1.0, 0.02);
        EXPECT_NEAR(mean(gain, kBand, 0), 1.0, 0.02);
        EXPECT_NEAR(mean(gain, kPhotoOutside, 0), 1.0, 0.02);
        // One pixel inside the square, at column 122 and row 98, where the ramp is about 95. It
        // must not be black, since its linear value is the divisor two lines below.
        const cv::Vec4b sdr = primary.pixels.at<cv::Vec4b>(kSquareInner.y + 10, kSquareInner.x + 10);
        const double hdr = srgbToLinear(sdr[1] / 255.0) * gain.at<double>(kSquareInner.y + 10, kSquareInner.x + 10);
        EXPECT_NEAR(hdr / srgbToLinear(sdr[1] / 255.0), 4.0, 0.15);
    }
}

TEST_F(HDRWriterTest, JpegLayoutReadByExiftool) {
    const QString path = write(OutputFormat::jpeg);
    const QJsonObject tags = exiftool(path);
    EXPECT_EQ(tags.value("MPF0:NumberOfImages").toInt(), 2);
    EXPECT_EQ(tags.value("IFD0:Make").toString(), "MORV Test");
    EXPECT_EQ(tags.value("XMP-hdrgm:Version").toDouble(), 1.0);
    // A missing tag converts to 0, which the assertion on the start position catches before the
    // offsets are used to cut the file.
    const int start = tags.value("MPImage2:MPImageStart").toInt(), length = tags.value("MPImage2:MPImageLength").toInt();
    const auto bytes = readAll(path);
    ASSERT_GT(start, 0);
    // The second image has to end exactly at the end of the file. The check also keeps the copy
    // below within the buffer.
    ASSERT_EQ(std::size_t(start) + std::size_t(length), bytes.size());

    // The second image, cut out where exiftool says it lies: the map with its own XMP and ISO metadata.
    const QString second = dir.filePath("second.jpg");
    QFile f(second);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(bytes.data()) + start, length);
    // Closed before exiftool opens the file, so that no bytes are still held in the write buffer.
    f.close();
    const QJsonObject map = exiftool(second);
    // The map spans the whole canvas at a quarter of its size, 80 × 65, although the payload's
    // gain covers only the photograph.
    EXPECT_EQ(map.value("File:ImageWidth").toInt(), kW / 4);
    EXPECT_EQ(map.value("File:ImageHeight").toInt(), kH / 4);
    EXPECT_NEAR(map.value("XMP-hdrgm:GainMapMax").toDouble(), 2.0, 1e-4);
    EXPECT_NEAR(map.value("XMP-hdrgm:HDRCapacityMax").toDouble(), 2.0, 1e-4);
    EXPECT_NEAR(map.value("XMP-hdrgm:GainMapMin").toDouble(), 0.0, 1e-4);

    // exiftool doesn't decode the ISO 21496-1 segments, but frames them and shows their bytes: the primary's
    // holds the version alone, the map's the full metadata.
    const auto primaryIso = exiftoolSegments(path, kIsoNamespace);
    ASSERT_EQ(primaryIso.size(), 1u);
    // Four zero bytes follow the namespace in the primary, with no gain values after them.
    EXPECT_EQ(primaryIso[0], QByteArray(4, '\0'));
    const auto mapIso = exiftoolSegments(second, kIsoNamespace);
    ASSERT_EQ(mapIso.size(), 1u);
    // The namespace is already cut off, so the metadata starts at the first byte here; in the HEIC
    // test a version byte comes before it.
    const auto m = gainmap::decodeMetadata(std::span(reinterpret_cast<const std::uint8_t*>(mapIso[0].constData()), std::size_t(mapIso[0].size())));
    EXPECT_NEAR(m.gainMapMax[0], 2.0, 1e-5);
    EXPECT_NEAR(m.alternateHdrHeadroom, 2.0, 1e-5);
}

TEST_F(HDRWriterTest, HeicLayoutReadByOurParserAndCurrentLibheif) {
    const QString path = write(OutputFormat::heic);
    const auto bytes = readAll(path);

    // Our box reader: brands, items, references, group and the tone-map item's properties.
    std::optional<iso::Box> meta, ftyp;
    for (const auto& e : iso::scanTopLevel(bytes)) {
        // Only the byte ranges of these two boxes are parsed; the coded picture data is passed
        // over.
        if (e.type == iso::fourcc("meta")) meta = iso::parse(std::span(bytes).subspan(e.offset, e.size)).front();
        if (e.type == iso::fourcc("ftyp")) ftyp = iso::parse(std::span(bytes).subspan(e.offset, e.size)).front();
    }
    ASSERT_TRUE(meta && ftyp);
    bool tmapBrand = false;
    // The major brand and minor version fill the first 8 bytes of the payload; the compatible
    // brands follow, four bytes each.
    for (std::size_t i = 8; i + 4 <= ftyp->payload.size(); i += 4) tmapBrand |= iso::Reader(std::span(ftyp->payload).subspan(i)).u32() == iso::fourcc("tmap");
    EXPECT_TRUE(tmapBrand);
    const auto infos = iso::parseItemInfos(*meta->child(iso::fourcc("iinf")));
    // Zero stands for "not found", which the assertion after the loop relies on.
    std::uint32_t tmap = 0, gain = 0, primary = 0;
    for (const auto& i : infos) {
        if (i.itemType == iso::fourcc("tmap")) tmap = i.itemId;
        // The map and the primary share the item type hvc1, and only the hidden flag tells them
        // apart.
        if (i.itemType == iso::fourcc("hvc1") && i.hidden) gain = i.itemId;
        if (i.itemType == iso::fourcc("hvc1") && !i.hidden) primary = i.itemId;
    }
    ASSERT_TRUE(tmap && gain && primary);
    bool dimg = false;
    // The order of the targets counts: the tone-map item must refer to the primary first and the
    // gain map second.
    for (const auto& r : iso::parseItemReferences(*meta->child(iso::fourcc("iref"))))
        dimg |= r.type == iso::fourcc("dimg") && r.from == tmap && r.to == std::vector<std::uint32_t>{primary, gain};
    EXPECT_TRUE(dimg);
    const auto groups = iso::parseEntityGroups(*meta->child(iso::fourcc("grpl")));
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].type, iso::fourcc("altr"));
    // The tone-mapped item comes before the primary, because an altr group lists its alternatives
    // in order of preference.
    EXPECT_EQ(groups[0].entities, (std::vector<std::uint32_t>{tmap, primary}));
    const iso::Box* ipco = meta->find({iso::fourcc("iprp"), iso::fourcc("ipco")});
    std::vector<std::uint32_t> tmapProperties;
    for (const auto& a : iso::parsePropertyAssociations(*meta->find({iso::fourcc("iprp"), iso::fourcc("ipma")}))) {
        if (a.itemId != tmap) continue;
        // Property indices in the file count from 1, hence the subtraction. An index of 0 or one
        // past the list makes at() throw.
        for (const auto& e : a.entries) tmapProperties.push_back(ipco->children.at(e.index - 1).type);
    }
    EXPECT_EQ(tmapProperties, (std::vector<std::uint32_t>{iso::fourcc("ispe"), iso::fourcc("colr")}));

    // A current libheif, independent of ours.
    const QString node = QStandardPaths::findExecutable("node");
    if (node.isEmpty() || !QFileInfo::exists(npmModules() + "/libheif-js")) {
        // Skipping leaves the test at this point: the checks by our own parser have already run,
        // but the exiftool check at the end hasn't.
        GTEST_SKIP() << "node or libheif-js missing: run scripts/setup";
    }
    const auto out = run(node, {QStringLiteral(MORV_SOURCE_DIR "/tests/support/heif_probe.js"), npmModules(), path});
    ASSERT_TRUE(out);
    const QJsonObject probe = QJsonDocument::fromJson(*out).object();
    ASSERT_FALSE(probe.contains("error")) << out->toStdString();
    QMap<int, QJsonObject> items;
    // Keyed by item id, so the ids found by our parser can be looked up in the other library's
    // answer. An unknown id gives an empty object, whose type matches nothing.
    for (const auto& v : probe.value("items").toArray()) items[v.toObject().value("id").toInt()] = v.toObject();
    EXPECT_EQ(items[int(tmap)].value("type").toString(), "tmap");
    EXPECT_EQ(items[int(gain)].value("type").toString(), "hvc1");
    EXPECT_TRUE(items[int(gain)].value("hidden").toBool());
    EXPECT_FALSE(items[int(primary)].value("hidden").toBool());
    bool theirDimg = false;
    for (const auto& v : probe.value("references").toArray()) {
        const QJsonObject r = v.toObject();
        theirDimg |= r.value("type").toString() == "dimg" && r.value("from").toInt() == int(tmap) &&
                     r.value("to").toArray() == QJsonArray({int(primary), int(gain)});
    }
    EXPECT_TRUE(theirDimg) << out->toStdString();
    bool theirAltr = false;
    for (const auto& v : probe.value("groups").toArray()) {
        const QJsonObject g = v.toObject();
        theirAltr |= g.value("type").toString() == "altr" && g.value("entities").toArray() == QJsonArray({int(tmap), int(primary)});
    }
    EXPECT_TRUE(theirAltr) << out->toStdString();
    // Their tmap bytes: version 0, then the ISO metadata that our decoder reads back.
    const QByteArray tmapBytes = QByteArray::fromHex(probe.value("tmap").toString().toLatin1());
    // Guards both the version byte and the length minus one passed to the decoder.
    ASSERT_GT(tmapBytes.size(), 1);
    EXPECT_EQ(tmapBytes[0], '\0');
    const auto m = gainmap::decodeMetadata(std::span(reinterpret_cast<const std::uint8_t*>(tmapBytes.constData()) + 1, std::size_t(tmapBytes.size() - 1)));
    EXPECT_NEAR(m.alternateHdrHeadroom, 2.0, 1e-5);
    const QJsonObject p = probe.value("primary").toObject();
    EXPECT_EQ(p.value("width").toInt(), kW);
    EXPECT_EQ(p.value("height").toInt(), kH);
    const QJsonArray centre = p.value("centre").toArray();
    ASSERT_EQ(centre.size(), 3);
    // The canvas centre, row 130 and column 160, lies on the photograph's ramp and has the value
    // 127; the decoded green may differ by 4.
    EXPECT_NEAR(centre[1].toInt(), canvas().at<cv::Vec4b>(kH / 2, kW / 2)[1], 4);

    const QJsonObject tags = exiftool(path);
    EXPECT_EQ(tags.value("IFD0:Make").toString(), "MORV Test");
}

// Each case damages the encoded file through the hook and expects the writer to notice, report the
// matching kind and leave nothing at the destination.
TEST_F(HDRWriterTest, RefusalsLeaveNoFile) {
    struct Case {
        const char* name;
        OutputFormat format;
        std::function<void(const QString&)> damage;
        DarkroomHDRError::Kind expected;
    };
    // The primary replaced by a black picture of the same kind, keeping its map.
    auto blackPrimary = [](const QString& path) {
        // The map and its metadata are read before writeFile replaces the file at the same path.
        const auto found = gainmap::findGainMap(path);
        ASSERT_TRUE(found);
        DecodedImage black;
        black.pixels = cv::Mat(kH, kW, CV_8UC4, cv::Scalar(0, 0, 0, 255));
        const DecodedImage map = gainmap::decodeGainMap(*found);
        const bool heic = QFileInfo(path).suffix() == "heic";
        // The encoder is chosen by the suffix of the path given to the hook, so that path has to
        // carry the format's extension.
        gainmap::writeFile(path, (heic ? gainmap::encodeHeic : gainmap::encodeJpeg)(black, [&] { return map.pixels; }, *found->metadata, {}));
    };
    // Re-encoded without its map, as a converter that drops what it doesn't know would.
    auto dropMap = [](const QString& path) {
        // Decoding yields the primary picture alone, so encoding it again as an ordinary image
        // loses the map.
        const DecodedImage primary = ImageSource::open(path).decode();
        encodeImage(primary, QFileInfo(path).suffix() == "heic" ? ImageFileType::heif : ImageFileType::jpeg, path, {});
    };
    // Headers and map intact, the primary's picture data unreadable: its JPEG frame type made one the decoder
    // refuses (SOF15), its HEVC parameter sets dropped from the decoder configuration.
    auto spoilPrimary = [](const QString& path) {
        auto bytes = readAll(path);
        if (QFileInfo(path).suffix() == "jpg") {
            // Starts after the two-byte start-of-image marker and changes the first baseline (C0)
            // or progressive (C2) frame marker only. The length stays the same, so offsets to the
            // second image remain valid.
            for (std::size_t i = 2; i + 1 < bytes.size(); ++i) {
                if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
                    bytes[i + 1] = 0xCF;
                    break;
                }
            }
        } else {
            const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            const std::size_t at = data.find("hvcC");
            ASSERT_NE(at, std::string_view::npos);
            // Four bytes skip the box type and 22 more reach the array count of the decoder
            // configuration. With a count of 0 the decoder finds no parameter sets, while all box
            // sizes stay correct.
            bytes[at + 4 + 22] = 0;  // numOfArrays
        }
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    };
    const Case cases[] = {
        {"black primary jpeg", OutputFormat::jpeg, blackPrimary, DarkroomHDRError::Kind::blankImage},
        {"black primary heic", OutputFormat::heic, blackPrimary, DarkroomHDRError::Kind::blankImage},
        {"map dropped jpeg", OutputFormat::jpeg, dropMap, DarkroomHDRError::Kind::gainMapMissing},
        {"map dropped heic", OutputFormat::heic, dropMap, DarkroomHDRError::Kind::gainMapMissing},
        {"primary undecodable jpeg", OutputFormat::jpeg, spoilPrimary, DarkroomHDRError::Kind::writeFailed},
        {"primary undecodable heic", OutputFormat::heic, spoilPrimary, DarkroomHDRError::Kind::writeFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the previous case's hook; the last one is removed in TearDown.
        setHDRAfterEncodeHook(c.damage);
        const QString path = dir.filePath(QString("refused.") + c.format.fileExtension());
        try {
            writeHDRImage(Image(canvas()), payload(), kPhotoRect, path, c.format, {}, {}, 0.9);
            ADD_FAILURE() << "accepted";
        } catch (const DarkroomHDRError& e) {
            EXPECT_EQ(e.kind(), c.expected);
        }
        // Checked after each case, since the damaged file had already been encoded when the writer
        // refused it.
        EXPECT_FALSE(QFileInfo::exists(path));
    }
}

TEST_F(HDRWriterTest, NearlyUniformPhotographIsNeverJudgedBlank) {
    // Photograph range below 8: the all-black primary is accepted, because the blank test can't tell.
    cv::Mat flat(kH, kW, CV_8UC4, cv::Scalar(120, 120, 120, 255));
    // One colour throughout, so the luma range within the photograph is 0, even though the border
    // around it is a lighter 120.
    flat(kPhoto).setTo(cv::Scalar(100, 103, 100, 255));
    setHDRAfterEncodeHook([](const QString& path) {
        const auto found = gainmap::findGainMap(path);
        DecodedImage black;
        black.pixels = cv::Mat(kH, kW, CV_8UC4, cv::Scalar(0, 0, 0, 255));
        gainmap::writeFile(path, gainmap::encodeJpeg(black, [&] { return gainmap::decodeGainMap(*found).pixels; }, *found->metadata, {}));
    });
    const QString path = write(OutputFormat::jpeg, flat);
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_TRUE(hdrFileHasGainMap(path, true));
}

TEST_F(HDRWriterTest, BadRequestsWriteNothing) {
    const QString png = dir.filePath("out.png");
    try {
        writeHDRImage(Image(canvas()), payload(), kPhotoRect, png, OutputFormat::png, {}, {}, 0.9);
        ADD_FAILURE() << "PNG accepted";
    } catch (const DarkroomHDRError& e) {
        EXPECT_EQ(e.kind(), DarkroomHDRError::Kind::unsupportedFormat);
        EXPECT_EQ(e.errorDescription(), "HDR is only available for JPEG or HEIC");
    }
    HDRPayload empty = payload();
    // Four columns but no rows: a matrix with the right type and nothing in it.
    empty.gain = cv::Mat(0, 4, CV_32FC4);
    const QString jpeg = dir.filePath("out.jpg");
    try {
        writeHDRImage(Image(canvas()), empty, kPhotoRect, jpeg, OutputFormat::jpeg, {}, {}, 0.9);
        ADD_FAILURE() << "empty gain accepted";
    } catch (const DarkroomHDRError& e) {
        EXPECT_EQ(e.kind(), DarkroomHDRError::Kind::renderFailed);
        EXPECT_EQ(e.errorDescription(), "Couldn't render the HDR gain map (step 1)");
    }
    // The directory is new for this test, so one listing covers both requests.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(HDRWriterTest, WriterOffRefusesBeforeDrawing) {
    setHDRGainMapWriterAvailable(false);
    DecodedImage source;
    source.pixels = canvas();
    // The folder "sub" doesn't exist yet. Its absence at the end shows that the refusal comes
    // before the converter prepares the destination.
    const QString to = dir.filePath("sub/out.heic");
    try {
        HEICConverter::write(source, {.encode = {.format = OutputFormat::heic, .quality = 0.9, .hdr = payload()}, .store = {.to = to}});
        ADD_FAILURE() << "written";
    } catch (const DarkroomHDRError& e) {
        EXPECT_EQ(e.kind(), DarkroomHDRError::Kind::needsMacOS15);
        EXPECT_EQ(e.errorDescription(), "HDR export isn't available on this computer");
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("sub")));
}

TEST_F(HDRWriterTest, ConverterWritesHDRThroughTheWriter) {
    DecodedImage source;
    // Without a border the photograph fills the frame, so the source is the 256 × 164 crop that
    // the payload's gain was made for.
    source.pixels = canvas()(kPhoto).clone();
    const QString to = dir.filePath("photo.jpg");
    HEICConverter::write(source, {.encode = {.format = OutputFormat::jpeg, .quality = 0.9, .hdr = payload()}, .store = {.to = to}});
    EXPECT_TRUE(hdrFileHasGainMap(to, true));
}

TEST(HDRLumaRange, RegionsAreClippedInsetAndMeasured) {
    // Left half black, right half white: a region across the edge spans 0…255.
    cv::Mat img(100, 200, CV_8UC4, cv::Scalar(0, 0, 0, 255));
    img(cv::Rect(100, 0, 100, 100)).setTo(cv::Scalar(255, 255, 255, 255));
    // Regions are fractions of the image, as x, y, width and height. An empty expected value means
    // that there is nothing to measure, which differs from a range of 0.
    struct Case {
        RectD region;
        std::optional<int> expected;
    };
    const Case cases[] = {
        {{0, 0, 1, 1}, 255},
        {{0, 0, 0.45, 1}, 0},            // black only
        {{0.6, 0.2, 0.3, 0.3}, 0},       // white only
        {{-1, -1, 2.5, 3}, 255},         // clipped to the unit square first, still across the edge
        {{1.2, 0, 0.5, 0.5}, std::nullopt},
        {{0.5, 0.5, 0, 0.3}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.region.x);
        EXPECT_EQ(lumaRange(img, c.region), c.expected);
    }
    // Luma weights 2:5:1 on the stored bytes.
    cv::Mat green(20, 20, CV_8UC4, cv::Scalar(0, 0, 0, 255));
    // Luma is (2 × 0 + 5 × 200 + 1 × 0) >> 3 = 125 on the right and 0 on the left, so the range is
    // 125. Green has the middle weight, so the order of red and blue doesn't affect the result.
    green(cv::Rect(10, 0, 10, 20)).setTo(cv::Scalar(0, 200, 0, 255));
    EXPECT_EQ(lumaRange(green, {0, 0, 1, 1}), (5 * 200) >> 3);
    // A file that can't be decoded can't be measured.
    EXPECT_EQ(fileLumaRange("/nonexistent/file.jpg", {0, 0, 1, 1}), std::nullopt);
}

} // namespace
