/*
 * Exercises HEICConverter end to end: each case builds a picture in memory, writes it into a
 * temporary folder and judges the result by decoding the file again, comparing bytes or asking
 * exiftool. Failure cases look at three things together: the error's type or kind, the file that
 * was there before, and what else is left in the folder. Plain writes go through one small helper,
 * while cases that need a border, HDR, a drive or an ownership record build the request
 * themselves. Some cases change process-wide state such as the locale, the working folder or the
 * file-size limit, which later cases in the same process would inherit if it were not put back.
 */
#include "platform/LanguageManager.hpp"
#include "platform/OutputRecord.hpp"
#include "writer/HEICConverter.hpp"
#include "imageio/ImageEncoder.hpp"
#include "imageio/ImageSource.hpp"
#include "support/AddressLimit.hpp"
#include "support/ImageFixtures.hpp"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>

using namespace morv;
using namespace morv::test;

namespace {

// Fills the three parts of a request, decorate, encode and store, and leaves every field not named
// here at its default. Quality is fixed at 0.9, so a test that depends on another quality has to
// call HEICConverter::write directly.
HEICConverter::ConversionResult writeSimple(const DecodedImage& img, const QString& to, OutputFormat format,
                                            const std::optional<ImageProperties>& props = std::nullopt,
                                            std::optional<int> maxLongEdge = std::nullopt,
                                            const std::optional<WatermarkSettings>& watermark = std::nullopt) {
    return HEICConverter::write(img, {.decorate = {.maxLongEdge = maxLongEdge, .watermark = watermark},
                                      .encode = {.format = format, .quality = 0.9, .properties = props},
                                      .store = {.to = to}});
}

// QDir::Hidden is needed because temporaries can begin with a dot. The filter is a substring
// match, so ".part" counts anywhere in a name. A folder that does not exist also gives an empty
// list, so an empty result alone does not prove that the folder was made.
QStringList leftovers(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden).filter(".part");
}

} // namespace

TEST(HEICConverter, EachFormatFromSixteenBits) {
    QTemporaryDir dir;
    DecodedImage img = gradient16(300, 200);
    img.iccProfile = displayP3Profile();
    // The depth expected in the written file, given a 16-bit source: HEIC narrows it to 10, JPEG
    // and PNG to 8, and TIFF keeps all 16.
    struct Case { OutputFormat format; int depth; };
    for (const Case c : {Case{OutputFormat::heic, 10}, Case{OutputFormat::jpeg, 8}, Case{OutputFormat::png, 8}, Case{OutputFormat::tiff, 16}}) {
        SCOPED_TRACE(c.format.rawValue().toStdString());
        // Neither "nested" nor "deeper" exists at the first write, so the writer has to create the
        // whole chain of folders.
        const QString to = dir.filePath("nested/deeper/out." + c.format.fileExtension());
        // Both passes write to the same path, the one with metadata first. The second must
        // therefore replace a file that holds GPS entries with one that holds none.
        for (const bool keep : {true, false}) {
            // A long edge of 150 halves the 300 × 200 source to 150 × 100.
            const auto result = writeSimple(img, to, c.format, keep ? std::optional(gpsOnly()) : std::nullopt, 150);
            EXPECT_EQ(result.outputURL, to);
            EXPECT_EQ(result.outputSize, QFileInfo(to).size());
            const ImageSource source = ImageSource::open(to);
            const DecodedImage back = source.decode();
            EXPECT_EQ(back.width(), 150);
            EXPECT_EQ(back.height(), 100);
            EXPECT_EQ(back.bitDepth, c.depth);
            // The colour profile must survive both passes: it belongs to the pixels and is not
            // dropped along with the properties.
            EXPECT_EQ(back.iccProfile, img.iccProfile);
            const ImageProperties props = source.properties();
            EXPECT_EQ(props.gps.size(), keep ? 2u : 0u);
            // Even when properties are kept, only the groups that were passed in may appear; the
            // writer must not add entries of its own to the others.
            EXPECT_TRUE(props.exif.empty() && props.tiff.empty() && props.iptc.empty() && props.makerNote.empty());
        }
    }
    EXPECT_TRUE(leftovers(dir.filePath("nested/deeper")).isEmpty());
}

// TIFF depth follows the source: the 16-bit gradient above comes back as 16 bits, this 8-bit one
// must not be widened.
TEST(HEICConverter, EightBitTiffStaysEightBit) {
    QTemporaryDir dir;
    writeSimple(gradient8(64, 48), dir.filePath("a.tif"), OutputFormat::tiff);
    EXPECT_EQ(ImageSource::open(dir.filePath("a.tif")).decode().bitDepth, 8);
}

TEST(HEICConverter, ScalingRule) {
    struct Case { int width, height; std::optional<int> limit; int outWidth, outHeight; };
    // The limit applies to the longer side, whichever it is, and the other side follows: 4000 ×
    // 3840 / 6000 = 2560. A picture below the limit is not enlarged, and one exactly at 3840
    // counts as fitting.
    const Case cases[] = {
        {6000, 4000, 3840, 3840, 2560},
        {4000, 6000, 3840, 2560, 3840},
        {3000, 2000, 3840, 3000, 2000},
        {3840, 2560, 3840, 3840, 2560},
        {6000, 4000, std::nullopt, 6000, 4000},
    };
    for (const auto& c : cases) {
        DecodedImage img;
        img.pixels = cv::Mat(c.height, c.width, CV_8UC1, cv::Scalar(10));  // one channel keeps the big cases light
        // downscale takes a plain int, so a case without a limit bypasses it. Copying the
        // DecodedImage then copies only the cv::Mat header, which still points at the same pixels,
        // so the pointer check below holds for that case too.
        const DecodedImage out = c.limit ? HEICConverter::downscale(img, *c.limit) : img;
        EXPECT_EQ(out.width(), c.outWidth) << c.width << "x" << c.height;
        EXPECT_EQ(out.height(), c.outHeight) << c.width << "x" << c.height;
        // An unchanged width marks the cases that needed no scaling; there the result must share
        // the source's buffer.
        if (out.width() == c.width) {
            EXPECT_EQ(out.pixels.data, img.pixels.data) << "an untouched image is not copied";
        }
    }
}

TEST(HEICConverter, OrientationIsAppliedToPixelsInEveryFormat) {
    // Stored 40 × 20 with a bright left quarter and orientation 6 (turn clockwise to show): upright it is
    // 20 × 40 with the bright part at the top.
    QTemporaryDir dir;
    DecodedImage img;
    img.pixels = cv::Mat(20, 40, CV_8UC4, cv::Scalar(0, 0, 0, 255));
    img.pixels.colRange(0, 10).setTo(cv::Scalar(255, 255, 255, 255));
    img.orientation = 6;
    ImageProperties props;
    // The properties carry the same orientation as the picture. Once the pixels are turned,
    // passing this 6 through to the file would make a reader turn them a second time, hence the
    // check for 1 below.
    props.tiff["Exif.Image.Orientation"] = PropertyValue::unsignedShort(6);
    props.tiff["Exif.Image.Make"] = PropertyValue::ascii("Test");
    for (const OutputFormat format : OutputFormat::allCases) {
        for (const bool keep : {true, false}) {
            SCOPED_TRACE(format.rawValue().toStdString() + (keep ? " keep" : " strip"));
            // The bool becomes 1 or 0 in the name, so the two passes write separate files, such as
            // turned1.png and turned0.png.
            const QString to = dir.filePath(QString("turned%1.").arg(keep) + format.fileExtension());
            HEICConverter::write(img, {.encode = {.format = format, .quality = 0.95, .properties = keep ? std::optional(props) : std::nullopt},
                                       .store = {.to = to}});
            const ImageSource source = ImageSource::open(to);
            const DecodedImage back = source.decode();
            EXPECT_EQ(back.orientation, 1);
            const cv::Mat upright = applyOrientation(back.pixels, back.orientation);
            ASSERT_EQ(upright.cols, 20);
            ASSERT_EQ(upright.rows, 40);
            cv::Mat grey;
            // Brings 16-bit results onto the 8-bit scale, since 65535 / 257 = 255. convertTo uses
            // only the depth of the requested type and keeps the channel count as it is.
            upright.convertTo(grey, CV_8UC4, upright.depth() == CV_16U ? 1.0 / 257 : 1.0);
            // The bright quarter covers rows 0 to 9 once upright. Rows 3 and 30 lie well away from
            // that edge and the thresholds are loose, so lossy blur around row 10 can't upset the
            // check.
            EXPECT_GT(grey.at<cv::Vec4b>(3, 10)[0], 200);
            EXPECT_LT(grey.at<cv::Vec4b>(30, 10)[0], 50);
            if (keep) {
                EXPECT_EQ(source.properties().tiff.at("Exif.Image.Make").toString(), "Test");
            }
        }
    }
}

TEST(HEICConverter, ReplacesOnSuccessAndKeepsTheOldFileOnFailure) {
    QTemporaryDir dir;
    const QString to = dir.filePath("out.png");
    writeSimple(gradient8(30, 20), to, OutputFormat::png);
    // Writes a wider picture to the same name; reading back a width of 60 rather than 30 proves
    // the replacement.
    writeSimple(gradient8(60, 40), to, OutputFormat::png);
    EXPECT_EQ(ImageSource::open(to).decode().width(), 60);

    const QByteArray before = fileBytes(to);
    DecodedImage unencodable;
    // 64-bit float samples are a depth the PNG path refuses, which gives a failure in the encoder
    // that needs no disk fault.
    unencodable.pixels = cv::Mat(10, 10, CV_64FC4, cv::Scalar(0.5));
    try {
        writeSimple(unencodable, to, OutputFormat::png);
        ADD_FAILURE() << "expected an encoding failure";
    } catch (const ImageEncodeError& e) {
        EXPECT_STRNE(e.what(), "");
    }
    EXPECT_EQ(fileBytes(to), before);
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
}

TEST(HEICConverter, FailedWritesAreReportedWithTheirReasonAndKeepTheOldFile) {
    // The file-size limit makes the kernel refuse writes past a few kilobytes, as a full disk would.
    QTemporaryDir dir;
    cv::Mat noise(256, 256, CV_8UC4);
    // Random pixels hardly compress, so the 262,144 raw bytes stay well past the 16 KiB limit in
    // each of the formats. A smooth gradient might fit under it and the write would succeed.
    cv::randu(noise, 0, 256);
    DecodedImage big;
    big.pixels = noise;
    for (const OutputFormat format : {OutputFormat::heic, OutputFormat::jpeg, OutputFormat::png, OutputFormat::tiff}) {
        SCOPED_TRACE(format.rawValue().toStdString());
        const QString to = dir.filePath("out." + format.fileExtension());
        // The earlier file is written before the limit is lowered.
        writeSimple(gradient8(8, 8), to, format);
        const QByteArray before = fileBytes(to);

        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        // By default SIGXFSZ ends the process when a write crosses the limit. Ignored, it lets the
        // write return EFBIG, which the converter can then report.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. An unprivileged process may raise that again up to the
        // hard limit, but could not undo a lowered hard limit.
        rlimit small = saved;
        small.rlim_cur = 16 * 1024;
        setrlimit(RLIMIT_FSIZE, &small);
        // Stays empty if the write succeeds, so the comparison below fails in that case as well.
        std::string reason;
        try {
            writeSimple(big, to, format, gpsOnly());
        } catch (const ImageEncodeError& e) {
            reason = e.what();
        } catch (const std::exception& e) {
            // The prefix makes an error of another type fail the comparison even if its text is
            // the right one.
            reason = std::string("unexpected error type: ") + e.what();
        }
        // The limit and the handler go back before any expectation runs, so that the test's own
        // output is not subject to them.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);

        // The message must be exactly the system's text for the error, not a general remark that
        // encoding failed.
        EXPECT_EQ(reason, std::strerror(EFBIG));
        EXPECT_EQ(fileBytes(to), before);
        EXPECT_TRUE(leftovers(dir.path()).isEmpty());
    }
}

// A journal planted in an output folder beside a temporary (an unpacked archive, a shared folder) moves no file
// when the next conversion into that folder sweeps it first: not over a user's file, not out of the folder into
// the working folder by a name Qt takes for a resource.
TEST(HEICConverter, APlantedJournalInTheOutputFolderMovesNothing) {
    const QString evil = QStringLiteral(".evil.0123456789abcdef0123456789abcdef.part");
    // Restores the working folder in its destructor, so it also happens when an ASSERT returns
    // early. It is declared inside the inner block and thus goes before the temporary folders are
    // removed.
    struct WorkingFolder {
        QString before = QDir::currentPath();
        ~WorkingFolder() { QDir::setCurrent(before); }
    };
    for (const QByteArray target : {"family.jpg", ":outside"}) {
        SCOPED_TRACE(target.toStdString());
        QTemporaryDir dir, working;
        writeBytes(dir.filePath("family.jpg"), "USER");
        writeBytes(dir.filePath(evil), "EVIL");
        // The journal names the planted temporary as the source and the current target as the
        // destination, so obeying it would rename one onto the other.
        writeBytes(dir.filePath(".a.fedcba9876543210fedcba9876543210.replace"),
                   "{\"entries\":[{\"from\":\"" + evil.toUtf8() + "\",\"to\":\"" + target + "\",\"ino\":1}]}");
        {
            WorkingFolder restore;
            ASSERT_TRUE(QDir::setCurrent(working.path()));
            writeSimple(gradient8(8, 8), dir.filePath("some.jpg"), OutputFormat::jpeg);
        }
        EXPECT_EQ(fileBytes(dir.filePath("family.jpg")), "USER");
        EXPECT_EQ(fileBytes(dir.filePath(evil)), "EVIL");
        EXPECT_EQ(ImageSource::open(dir.filePath("some.jpg")).decode().width(), 8);
        // A target taken as a relative path would turn up here, hence the separate, empty working
        // folder and the listing that includes hidden entries.
        EXPECT_EQ(QDir(working.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
}

TEST(HEICConverter, UnwritableFolderIsReported) {
    // The description is compared with English text below, so the locale must be fixed first.
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
    QTemporaryDir dir;
    // A regular file in the middle of the path stops the folder from being made whatever rights
    // the test runs with; a permission bit would not stop root.
    writeBytes(dir.filePath("blocker"), "a file where a folder should be");
    try {
        writeSimple(gradient8(8, 8), dir.filePath("blocker/sub/out.jpg"), OutputFormat::jpeg);
        ADD_FAILURE() << "expected an error";
    } catch (const HEICConverter::ConversionError& e) {
        EXPECT_EQ(e.kind(), HEICConverter::ConversionError::Kind::outputDirectoryUnwritable);
        // Only the part up to the dash is compared, because the reason after it is not fixed by
        // this test. The folder named is the output's parent, not the file.
        EXPECT_TRUE(e.errorDescription().startsWith("Cannot write to output folder: " + dir.filePath("blocker/sub") + " — "))
            << e.errorDescription().toStdString();
    }
}

// The output folder was a drive's (its own folder, or one on it) and the drive is out: at its mount point is a
// bare folder of the disk below, or nothing once an automounter removed it. Nothing is written there and no
// folder is made; the error says where the drive was looked for, in the four languages.
TEST(HEICConverter, NothingIsWrittenIntoAFolderOfADriveThatIsOut) {
    using L = LanguageManager::AppLocale;
    QTemporaryDir dir;
    const QString mountPoint = dir.filePath("card");
    struct Case {
        const char* name;
        QString folder;
        bool mountPointLeft;
    };
    const Case cases[] = {
        {"the drive's own folder, a bare folder now", mountPoint, true},
        {"the drive's own folder, gone with it", mountPoint, false},
        {"a folder on the drive", mountPoint + "/converted", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, so each one starts from exactly the state its flag
        // describes.
        QDir(mountPoint).removeRecursively();
        if (c.mountPointLeft) { ASSERT_TRUE(QDir().mkpath(mountPoint)); }
        bool made = false;
        try {
            // There is no record and no known source here. The callback returns a reference, so
            // its string is static to outlive the call. The last callback stands where the encoder
            // would run and only notes that it was reached.
            HEICConverter::storeOwn({.to = c.folder + "/IMG_0001.jpg", .drive = mountPoint}, nullptr, {},
                                    []() -> const QString& { static const QString unknown; return unknown; },
                                    [&](const QString&) { made = true; });
            ADD_FAILURE() << "wrote into a folder whose drive is out";
        } catch (const HEICConverter::ConversionError& e) {
            EXPECT_EQ(e.kind(), HEICConverter::ConversionError::Kind::driveGone);
        }
        EXPECT_FALSE(made) << "encoded for a drive that is out";
        // Checks both directions: a missing mount point must not be created, and a bare one must
        // not be removed.
        EXPECT_EQ(QFileInfo::exists(mountPoint), c.mountPointLeft);
        if (c.mountPointLeft) { EXPECT_EQ(QDir(mountPoint).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList()); }
    }

    // The locale is shared by the whole process. The loop uses EXPECT rather than ASSERT, so a
    // wrong text can't skip the line that restores it.
    const L before = LanguageManager::shared().locale();
    const struct {
        L locale;
        QString text;
    } texts[] = {
        {L::en, "Can't write to /media/card/out: no drive is mounted at /media/card, where it was looked for — plug it in there, or choose the folder where it is now"},
        {L::zh, "无法写入 /media/card/out:在 /media/card 没有找到它所在的磁盘 —— 请在那里重新插上,或到它现在的位置重新选择文件夹"},
        {L::zhHant, "無法寫入 /media/card/out:在 /media/card 沒有找到它所在的磁碟 —— 請在那裡重新插上,或到它現在的位置重新選擇資料夾"},
        {L::ja, "/media/card/out に書き込めません:/media/card を探しましたがドライブがありません —— そこに接続し直すか、今ある場所でフォルダを選び直してください"},
    };
    for (const auto& t : texts) {
        LanguageManager::shared().setLocale(t.locale);
        EXPECT_EQ(HEICConverter::ConversionError::driveGone("/media/card/out", "/media/card").errorDescription(), t.text);
    }
    LanguageManager::shared().setLocale(before);
}

// Whether the file at a name is ours is asked before the placement; under it, only the file's status is looked
// at again. A file that changed in between (the user saved over our output) is kept, and the output numbered.
TEST(HEICConverter, AnOwnOutputThatChangesBeforeItsPlacementIsKept) {
    QTemporaryDir dir;
    OutputRecord record(dir.filePath("outputs.jsonl"));
    const QString source = QString(32, 'a'), place = OutputRecord::placeOfFile(dir.filePath("in.jpg")), to = dir.filePath("out.jpg");
    writeBytes(to, "an earlier output");
    // Registers the file as this source's output; the next line confirms the starting point,
    // without which the converter would have no claim to replace it.
    record.add(to, *OutputRecord::describe(to, source, place));
    ASSERT_TRUE(record.wroteFrom(to, source, place));
    int placings = 0;
    WriteRequest::Storage storage{.to = to};
    // The hook gets the name about to be taken. On the first call it overwrites that file, which
    // puts the user's save between the ownership question and the placement.
    storage.placing = [&](const QString& name) {
        if (++placings == 1 && name == to) writeBytes(to, "the user's own now");
    };
    // The last callback plays the encoder and fills the temporary it is handed, so "new" shows
    // where the output ended up.
    const HEICConverter::Stored stored = HEICConverter::storeOwn(storage, &record, place, [&]() -> const QString& { return source; },
                                                                 [](const QString& temporary) { writeBytes(temporary, "new"); });
    EXPECT_EQ(stored.path, dir.filePath("out-2.jpg"));
    EXPECT_EQ(stored.kept, to);
    EXPECT_EQ(fileBytes(to), "the user's own now");
    EXPECT_EQ(fileBytes(stored.path), "new");
    // One attempt at out.jpg, which is given up, and one at out-2.jpg, which succeeds.
    EXPECT_EQ(placings, 2);
}

// PNG and TIFF both refuse an HDR payload. The refusal must come before the folder is made, which
// the missing "new" folder proves at the end.
TEST(HEICConverter, HdrIntoPngFailsBeforeTouchingTheDisk) {
    QTemporaryDir dir;
    HDRPayload hdr;
    hdr.gain = cv::Mat(4, 4, CV_32FC4, cv::Scalar(2, 2, 2, 1));
    hdr.headroom = 2;
    for (const OutputFormat format : {OutputFormat::png, OutputFormat::tiff}) {
        try {
            HEICConverter::write(gradient8(8, 8), {.encode = {.format = format, .quality = 0.9, .hdr = hdr},
                                                   .store = {.to = dir.filePath("new/out." + format.fileExtension())}});
            ADD_FAILURE() << "expected an error";
        } catch (const DarkroomHDRError& e) {
            EXPECT_EQ(e.kind(), DarkroomHDRError::Kind::unsupportedFormat);
        }
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("new")));
}

TEST(HEICConverter, DisabledOrEmptyWatermarkDrawsNothing) {
    QTemporaryDir dir;
    const DecodedImage img = gradient8(80, 60);
    writeSimple(img, dir.filePath("plain.png"), OutputFormat::png);
    // The two ways to have no watermark: a text that is not enabled, and enabled settings whose
    // text was left at its default.
    WatermarkSettings off;
    off.text = "MORV";
    WatermarkSettings empty;
    empty.enabled = true;
    for (const auto& w : {off, empty}) {
        writeSimple(img, dir.filePath("marked.png"), OutputFormat::png, std::nullopt, std::nullopt, w);
        // Comparing whole files is stricter than comparing pixels, and relies on the encoder
        // giving the same bytes for the same input.
        EXPECT_EQ(fileBytes(dir.filePath("marked.png")), fileBytes(dir.filePath("plain.png")));
    }
}

TEST(HEICConverter, UndrawnBorderKeepsTheLimitAndTheBandIsAddedBelow) {
    QTemporaryDir dir;
    FilmBorderSettings none;
    none.style = FilmBorderStyle::none;
    // A width is set although the style is none; it must neither shrink the picture nor add to its
    // size.
    none.evenFraction = 0.05;
    const QString to = dir.filePath("band.png");
    HEICConverter::write(gradient16(2000, 1000),
                         {.decorate = {.maxLongEdge = 1000,
                                       .border = none,
                                       .metaLine = QString("Roll 12"),
                                       .brandBand = HEICConverter::BrandBand{QString("HP5"), "B&W negative", true}},
                          .encode = {.format = OutputFormat::png, .quality = 0.9},
                          .store = {.to = to}});
    const DecodedImage back = ImageSource::open(to).decode();
    EXPECT_EQ(back.width(), 1000);
    // The 2000 × 1000 picture is first scaled to 1000 × 500, then the band adds 95 rows below it,
    // giving 595. The band is not squeezed into the scaled height.
    EXPECT_EQ(back.height(), 500 + 95);
    // Row 590 falls inside the band, which spans rows 500 to 594.
    EXPECT_EQ(back.pixels.at<cv::Vec4b>(590, 500), cv::Vec4b(0, 0, 0, 255)) << "dark band at the bottom";
}

TEST(HEICConverter, ExifPixelDimensionsGiveTheWrittenSize) {
    // The source says 6000 × 4000; the file written at a long edge of 30 must say 30 × 20 (read by exiftool).
    QTemporaryDir dir;
    ImageProperties props;
    // The two dimensions use different integer types on purpose, as either type may arrive and
    // both must be replaced.
    props.exif["Exif.Photo.PixelXDimension"] = PropertyValue::unsignedLong(6000);
    props.exif["Exif.Photo.PixelYDimension"] = PropertyValue::unsignedShort(4000);
    // An unrelated tag, to show that correcting the dimensions leaves the rest of the group in
    // place.
    props.exif["Exif.Photo.FocalLength"] = PropertyValue::rational(50);
    for (const OutputFormat format : {OutputFormat::heic, OutputFormat::jpeg, OutputFormat::png, OutputFormat::tiff}) {
        SCOPED_TRACE(format.rawValue().toStdString());
        const QString to = dir.filePath("dims." + format.fileExtension());
        writeSimple(gradient8(60, 40), to, format, props, 30);
        QProcess exiftool;
        // With -s3 exiftool prints bare values, one per line, which is what makes the split below
        // work. The ExifIFD prefix keeps it from answering with the size of the picture itself.
        exiftool.start("exiftool", {"-s3", "-ExifIFD:ExifImageWidth", "-ExifIFD:ExifImageHeight", "-ExifIFD:FocalLength", to});
        // This also fails when exiftool can't be started, so the tool must be on the path.
        ASSERT_TRUE(exiftool.waitForFinished(30000));
        EXPECT_EQ(QString::fromUtf8(exiftool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
                  QStringList({"30", "20", "50.0 mm"}));
    }
}

TEST(HEICConverter, HeicIsMain10FourTwoZeroExceptLossless) {
    // What exiftool reads from the HEVC configuration: the profile and the chroma format.
    QTemporaryDir dir;
    struct Case { double quality; QStringList expected; };
    // 0.95 is the highest lossy quality tried and must still give 4:2:0; only 1.0 moves to full
    // chroma and the other profile.
    for (const Case& c : {Case{0.8, {"Main 10", "4:2:0"}}, Case{0.9, {"Main 10", "4:2:0"}}, Case{0.95, {"Main 10", "4:2:0"}},
                          Case{1.0, {"Format Range Extensions", "4:4:4"}}}) {
        SCOPED_TRACE(c.quality);
        const QString to = dir.filePath(QString("q%1.heic").arg(c.quality));
        HEICConverter::write(gradient16(64, 48), {.encode = {.format = OutputFormat::heic, .quality = c.quality}, .store = {.to = to}});
        QProcess exiftool;
        exiftool.start("exiftool", {"-s3", "-GeneralProfileIDC", "-ChromaFormat", to});
        ASSERT_TRUE(exiftool.waitForFinished(30000));
        EXPECT_EQ(QString::fromUtf8(exiftool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts), c.expected);
    }
}

TEST(HEICConverter, AScalingWithoutMemoryFailsTheFile) {
    // The scaled picture can't be had: the write fails, never hands out the picture at its full size.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The limit would cripple the tests that follow, so it is set in a child process. The source
    // is allocated before it; the scaled copy would need 3840 × 3840 × 4 = 58,982,400 bytes, more
    // than the 16 MiB passed. Exit code 0 means that downscale threw.
    EXPECT_EXIT(
        {
            DecodedImage big;
            big.pixels = cv::Mat(6000, 6000, CV_8UC4, cv::Scalar(10, 20, 30, 255));
            limitAddressSpace(std::uint64_t(16) << 20);
            int code = 0;
            try {
                // Code 2 means the scaling worked after all, so the limit did not bite; code 1
                // means a picture of the wrong size was handed back. Both fail the test.
                code = HEICConverter::downscale(big, 3840).width() == 3840 ? 2 : 1;
            } catch (const std::exception&) {
            }
            std::_Exit(code);
        },
        testing::ExitedWithCode(0), "");
}

TEST(HEICConverter, AnEncodeOverTheBudgetIsRefusedBeforeItStarts) {
    constexpr std::uint64_t GiB = std::uint64_t(1) << 30;
    struct Case {
        OutputFormat format;
        std::int64_t width, height;
        std::uint64_t budget;
        bool refused;
    };
    // The check works from the numbers alone, so these sizes cost no memory. The first is 19968 ×
    // 19968, about 398.7 million pixels, and the same size passes for JPEG and TIFF: the refusal
    // depends on the format as well as on the size.
    const Case cases[] = {
        {OutputFormat::heic, 19968, 19968, 8 * GiB, true},   // a 39 × 39 grid of 512-pixel tiles at original size
        {OutputFormat::heic, 12000, 9000, 8 * GiB, false},   // 108 MP fits
        {OutputFormat::heic, 12000, 9000, 2 * GiB, true},    // but not on a small machine
        {OutputFormat::jpeg, 19968, 19968, 8 * GiB, false},  // the row encoders take what the decoders give
        {OutputFormat::tiff, 19968, 19968, 8 * GiB, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.format.rawValue().toStdString());
        // Each way out checks the flag: returning normally is right only for an accepted case,
        // throwing only for a refused one.
        try {
            HEICConverter::checkEncodable(c.format, c.width, c.height, c.budget);
            EXPECT_FALSE(c.refused);
        } catch (const HEICConverter::ConversionError& e) {
            EXPECT_TRUE(c.refused);
            EXPECT_EQ(e.kind(), HEICConverter::ConversionError::Kind::tooLargeToEncode);
        }
    }
    // The real budget may differ from machine to machine, so only its ceiling is checked. That
    // ceiling matters below: 20000 × 20000 is larger than the size already refused at 8 GiB.
    EXPECT_LE(HEICConverter::encodeBudgetBytes(), 8 * GiB);

    // The writer itself refuses before its encoder runs: nothing is written and the earlier file stays.
    QTemporaryDir dir;
    const QString to = dir.filePath("out.heic");
    writeBytes(to, "earlier");
    DecodedImage huge;
    huge.pixels = cv::Mat(20000, 20000, CV_8UC4);  // never touched: the refusal comes first
    try {
        writeSimple(huge, to, OutputFormat::heic);
        ADD_FAILURE() << "wrote a picture over the budget";
    } catch (const HEICConverter::ConversionError& e) {
        EXPECT_EQ(e.kind(), HEICConverter::ConversionError::Kind::tooLargeToEncode);
    }
    // The listing includes hidden files, so a temporary left behind by the refusal would show up
    // beside out.heic.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"out.heic"});
    EXPECT_EQ(fileBytes(to), "earlier");
}

TEST(HEICConverter, MemoryAndBudgetTextsInEveryLanguage) {
    using L = LanguageManager::AppLocale;
    LanguageManager& languages = LanguageManager::shared();
    const L before = languages.locale();
    const struct {
        L locale;
        QString noMemory, tooLarge;
    } cases[] = {
        {L::en, "Memory ran out while converting this image",
         "Image too large to write in this format (about 398MP; at most about 214MP) — choose a smaller long edge or another format"},
        {L::zh, "内存不足,没能转换这张图", "图太大(约 398MP),无法按这个格式写出(最多约 214MP)—— 请把输出长边调小,或换一种格式"},
        {L::zhHant, "記憶體不足,沒能轉換這張圖", "圖太大(約 398MP),無法按這個格式寫出(最多約 214MP)—— 請把輸出長邊調小,或換一種格式"},
        {L::ja, "メモリが足りず、この画像を変換できませんでした",
         "画像が大きすぎてこの形式では書き出せません(約 398MP、上限は約 214MP)—— 出力の長辺を小さくするか、別の形式を選んでください"},
    };
    // Texts are compared in full, including how the two megapixel counts are inserted: the
    // picture's size first, then the largest size allowed. EXPECT lets the loop finish, so the
    // locale is restored after a mismatch too.
    for (const auto& c : cases) {
        languages.setLocale(c.locale);
        EXPECT_EQ(HEICConverter::ConversionError::outOfMemory().errorDescription(), c.noMemory);
        EXPECT_EQ(HEICConverter::ConversionError::tooLargeToEncode(398, 214).errorDescription(), c.tooLarge);
    }
    languages.setLocale(before);
}
