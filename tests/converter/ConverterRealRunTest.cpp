// A whole run through the real image reader and writer.
#include "ConverterTestSupport.hpp"

#include "converter/FileConversion.hpp"
#include "imageio/ImageEncoder.hpp"
#include "writer/HEICConverter.hpp"
#include "imageio/ImageSource.hpp"
#include "platform/FileChooserController.hpp"
#include "platform/FileDigest.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/OutputRecord.hpp"
#include "platform/PathCodec.hpp"
#include "support/AddressLimit.hpp"
#include "support/ColourTwins.hpp"
#include "support/HeifGrid.hpp"
#include "support/ImageFixtures.hpp"
#include "support/TestDng.hpp"
#include "support/TestSupport.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QScopeGuard>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <tiffio.h>

#include <csignal>
#include <filesystem>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

using namespace morv;

namespace {

DecodedImage gradient(int width, int height, int depth) {
    DecodedImage image;
    image.bitDepth = depth == CV_16U ? 16 : 8;
    image.pixels = cv::Mat(height, width, CV_MAKETYPE(depth, 4));
    const double top = depth == CV_16U ? 65535 : 255;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double v = top * (x + y) / double(width + height);
            if (depth == CV_16U) image.pixels.at<cv::Vec4w>(y, x) = cv::Vec4w(ushort(v), ushort(top - v), 9000, ushort(top));
            else image.pixels.at<cv::Vec4b>(y, x) = cv::Vec4b(uchar(v), uchar(top - v), 40, uchar(top));
        }
    }
    return image;
}

// Every file below the folder with a digest of its content.
QMap<QString, QByteArray> snapshot(const QString& folder) {
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        files.insert(QDir(folder).relativeFilePath(path), QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256));
    }
    return files;
}

// The converter over the real reader and writer, writing `format` into `out`, with settings of its own and a
// notification centre that records.
struct RealConverter {
    RealConverter(OutputFormat format, const QString& out) {
        vm.outputSettings().outputFormat.set(format);
        vm.outputSettings().outputMode.set(OutputMode::custom(out));
    }
    ConverterEnvironment environment() {
        ConverterEnvironment env;
        env.defaults = &defaults;
        env.notifications = &center;
        return env;
    }
    QTemporaryDir settingsDir;
    UserDefaults defaults{settingsDir.filePath("defaults.conf")};
    test::RecordingCenter center;
    ConverterViewModel vm{environment()};
};

TEST(ConverterRealRun, NestedFolderOfMixedFilesConvertsEveryImageAndTouchesNothingElse) {
    QTemporaryDir src;
    QDir(src.path()).mkpath("nested/deeper");
    encodeImage(gradient(64, 48, CV_8U), ImageFileType::jpeg, src.filePath("a.jpg"), {});
    encodeImage(gradient(40, 60, CV_8U), ImageFileType::png, src.filePath("nested/b.png"), {});
    encodeImage(gradient(50, 30, CV_16U), ImageFileType::tiff, src.filePath("nested/deeper/c.tif"), {});
    encodeImage(gradient(32, 32, CV_8U), ImageFileType::heif, src.filePath("nested/deeper/d.heic"), {});
    test::writeBytes(src.filePath("notes.txt"), 300);
    test::writeBytes(src.filePath("nested/readme.md"), 20);
    test::writeBytes(src.filePath("nested/e.CR2"), 500);
    encodeImage(gradient(16, 16, CV_8U), ImageFileType::jpeg, src.filePath(".hidden.jpg"), {});
    const auto before = snapshot(src.path());

    const std::pair<OutputFormat, ImageFileType> formats[] = {{OutputFormat::heic, ImageFileType::heif},
                                                              {OutputFormat::jpeg, ImageFileType::jpeg}};
    for (const auto& [format, type] : formats) {
        QTemporaryDir out;
        RealConverter converter(format, out.path());
        ConverterViewModel& vm = converter.vm;
        const test::RecordingCenter& center = converter.center;
        vm.addFiles({src.path()});
        ASSERT_TRUE(test::waitUntil([&] { return !vm.isAddingFiles(); }));
        ASSERT_EQ(vm.tasks().size(), 4);
        vm.startConversion();
        ASSERT_TRUE(test::waitUntil([&] { return !vm.isConverting(); }, 120000));

        const QString ext = format.fileExtension();
        QStringList written = QDir(out.path()).entryList(QDir::Files | QDir::Hidden);
        written.sort();
        EXPECT_EQ(written, (QStringList{"a." + ext, "b." + ext, "c." + ext, "d." + ext}));
        const std::map<QString, std::pair<int, int>> sizes{{"a", {64, 48}}, {"b", {40, 60}}, {"c", {50, 30}}, {"d", {32, 32}}};
        for (const ConversionTask& t : vm.tasks()) {
            EXPECT_EQ(t.status, ConversionTask::Status::completed) << t.sourceURL.toStdString() << ": "
                                                                   << t.errorMessage.value_or("").toStdString();
            ASSERT_TRUE(QFileInfo::exists(t.outputURL));
            EXPECT_EQ(t.convertedSize, QFileInfo(t.outputURL).size());
            const ImageSource written = ImageSource::open(t.outputURL);
            EXPECT_EQ(written.type(), type);
            const DecodedImage image = written.decode();
            const auto [w, h] = sizes.at(QFileInfo(t.outputURL).completeBaseName());
            EXPECT_EQ(image.width(), w);
            EXPECT_EQ(image.height(), h);
        }
        ASSERT_EQ(center.added.size(), 1u);
        EXPECT_TRUE(center.added[0].body.startsWith("4 files · saved ")) << center.added[0].body.toStdString();
        EXPECT_EQ(snapshot(src.path()), before) << "a source file was changed";
        // Once the run has ended, nothing of ours keeps a file of the output folder open: its drive can go.
        EXPECT_EQ(test::descriptorsInto(out.path()), QStringList());
    }
}

// A photo whose name isn't UTF-8 (bytes an older camera or another system wrote), chosen in our chooser or found in
// an added folder: listed as it is, converted from that very file, and written under a valid name with '_' where
// its name's bytes weren't text; the list shows them as U+FFFD.
TEST(ConverterRealRun, APhotoWhoseNameIsntUtf8IsAddedConvertedAndNamedValidly) {
    const QString u(QChar::ReplacementCharacter);
    for (const bool chosen : {true, false}) {
        SCOPED_TRACE(chosen ? "chosen in our chooser" : "its folder added");
        QTemporaryDir src, out;
        encodeImage(gradient(24, 16, CV_8U), ImageFileType::jpeg, src.filePath("plain.jpg"), {});
        const QByteArray bytes = src.path().toUtf8() + "/bad\xff\xfename.jpg";
        ASSERT_EQ(::rename(src.filePath("plain.jpg").toUtf8().constData(), bytes.constData()), 0);
        // QTemporaryDir removes by Qt's names, which can't reach it.
        const auto cleanup = qScopeGuard([&] { ::unlink(bytes.constData()); });

        QStringList added{src.path()};
        if (chosen) {
            FileChooserController chooser({.kind = FileChooserRequest::Kind::files, .multiple = true,
                                           .nameFilters = {"Images (*.jpg *.heic)"}});
            chooser.open(src.path());
            ASSERT_TRUE(test::waitUntil([&] { return chooser.listing() == FileChooserController::Listing::ready; }));
            ASSERT_EQ(chooser.entries().size(), 1);
            chooser.select({chooser.entries()[0].name});
            added = chooser.chosen();
        }
        RealConverter converter(OutputFormat::heic, out.path());
        ConverterViewModel& vm = converter.vm;
        vm.addFiles(added);
        ASSERT_TRUE(test::waitUntil([&] { return !vm.isAddingFiles(); }));
        ASSERT_EQ(vm.tasks().size(), 1) << "the photo wasn't added";
        EXPECT_EQ(encodePath(vm.tasks()[0].sourceURL), bytes);
        EXPECT_EQ(vm.tasks()[0].shownFileName(), "bad" + u + u + "name.jpg");
        vm.startConversion();
        ASSERT_TRUE(test::waitUntil([&] { return !vm.isConverting(); }, 60000));

        const ConversionTask& t = vm.tasks()[0];
        EXPECT_EQ(t.status, ConversionTask::Status::completed) << t.errorMessage.value_or("").toStdString();
        EXPECT_EQ(t.outputURL, out.path() + "/bad__name.heic");
        EXPECT_EQ(t.outputNote(), std::nullopt) << "its plain output name is said as another";
        EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"bad__name.heic"});
        EXPECT_EQ(ImageSource::open(out.path() + "/bad__name.heic").decode().width(), 24);
    }
}

// Two sources named from ':' that map to one output name: the second takes the numbered name beside the first
// in the output folder, where Qt would take ":roll 12_2.jpg" for a resource path and leave the folder off.
TEST(ConverterRealRun, TheNumberedNameOfAColonNameStaysInTheOutputFolder) {
    QTemporaryDir src, out;
    test::InWorkingFolder working;
    ASSERT_TRUE(working.entered());
    encodeImage(gradient(24, 16, CV_8U), ImageFileType::jpeg, src.path() + "/:roll 12.jpg", {});
    encodeImage(gradient(16, 24, CV_8U), ImageFileType::png, src.path() + "/:roll 12.png", {});
    RealConverter converter(OutputFormat::jpeg, out.path());
    ConverterViewModel& vm = converter.vm;
    vm.addFiles({src.path()});
    ASSERT_TRUE(test::waitUntil([&] { return !vm.isAddingFiles(); }));
    ASSERT_EQ(vm.tasks().size(), 2);
    vm.startConversion();
    ASSERT_TRUE(test::waitUntil([&] { return !vm.isConverting(); }, 60000));

    QStringList outputs;
    for (const ConversionTask& t : vm.tasks()) {
        EXPECT_EQ(t.status, ConversionTask::Status::completed) << t.sourceURL.toStdString() << ": "
                                                               << t.errorMessage.value_or("").toStdString();
        outputs << t.outputURL;
    }
    outputs.sort();
    EXPECT_EQ(outputs, (QStringList{out.path() + "/:roll 12.jpg", out.path() + "/:roll 12_2.jpg"}));
    QStringList written = QDir(out.path()).entryList(QDir::Files | QDir::Hidden);
    written.sort();
    EXPECT_EQ(written, (QStringList{":roll 12.jpg", ":roll 12_2.jpg"}));
    EXPECT_EQ(working.entries(), QStringList());
}

// 40 photos of the same bytes under names and in folders that map to each other's output names (a folder added,
// its outputs flat in one folder): each has an output of its own, showing the photo, which the record says was
// made from that photo. A run over them again updates each one's own output: still 40, under the same names.
// An output folder whose path isn't text, beside the folder its U+FFFD spelling names (holding a file of the same
// name): a run again over the same photo updates that photo's own output there, where each run wrote a numbered
// copy; the twin's file is left as it was.
TEST(ConverterRealRun, AnOutputFolderWhosePathIsntTextHoldsOneOutputPerPhoto) {
    test::BytesFolder place;
    const QByteArray raw = place.path() + '/' + test::rawName("out ", ""), twin = place.path() + '/' + test::twinName("out ", "");
    for (const QByteArray& folder : {raw, twin}) ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    ASSERT_EQ(::mkdir((place.path() + "/src").constData(), 0700), 0);
    test::writePlain(place.path() + "/src/caf.jpg", true, ImageFileType::jpeg);
    test::writePlain(twin + "/caf.heic", false, ImageFileType::heif);
    for (const char* run : {"first run", "run again"}) {
        SCOPED_TRACE(run);
        RealConverter converter(OutputFormat::heic, decodePath(raw));
        ConverterViewModel& vm = converter.vm;
        vm.addFiles({decodePath(place.path() + "/src/caf.jpg")});
        ASSERT_TRUE(test::waitUntil([&] { return !vm.isAddingFiles(); }));
        ASSERT_EQ(vm.tasks().size(), 1);
        vm.startConversion();
        ASSERT_TRUE(test::waitUntil([&] { return !vm.isConverting(); }, 60000));
        const ConversionTask& t = vm.tasks()[0];
        ASSERT_EQ(t.status, ConversionTask::Status::completed) << t.errorMessage.value_or("").toStdString();
        EXPECT_EQ(encodePath(t.outputURL), raw + "/caf.heic");
        QStringList written;
        for (const auto& entry : std::filesystem::directory_iterator(raw.toStdString()))
            written << decodePath(QByteArray::fromStdString(entry.path().filename().string()));
        EXPECT_EQ(written, QStringList{"caf.heic"}) << "not its own output updated";
        EXPECT_EQ(test::shownAt(decodePath(raw + "/caf.heic")), test::Shown::red);
        EXPECT_EQ(test::shownAt(decodePath(twin + "/caf.heic")), test::Shown::blue) << "the twin's file was written";
    }
}

TEST(ConverterRealRun, IdenticalPhotosEachHaveTheirOwnOutput) {
    QTemporaryDir src, out;
    const QString first = src.filePath("IMG.jpg");
    encodeImage(gradient(48, 32, CV_8U), ImageFileType::jpeg, first, {});
    QStringList photos{first};
    for (int n = 2; n <= 10; ++n) photos << src.filePath(QString("IMG_%1.jpg").arg(n));
    for (int folder = 1; folder <= 15; ++folder) photos << src.filePath(QString("d%1/IMG.jpg").arg(folder)) << src.filePath(QString("d%1/IMG_2.jpg").arg(folder));
    for (const QString& photo : photos) {
        QDir().mkpath(QFileInfo(photo).path());
        if (photo != first) {
            ASSERT_TRUE(QFile::copy(first, photo));
        }
    }
    ASSERT_EQ(photos.size(), 40);
    const QString digest = fileContentDigest(first);
    const cv::Mat shown = ImageSource::open(first).decode().pixels;

    QMap<QString, QString> outputOf;
    for (const char* run : {"first run", "run again"}) {
        SCOPED_TRACE(run);
        RealConverter converter(OutputFormat::heic, out.path());
        ConverterViewModel& vm = converter.vm;
        vm.addFiles({src.path()});
        ASSERT_TRUE(test::waitUntil([&] { return !vm.isAddingFiles(); }));
        ASSERT_EQ(vm.tasks().size(), 40);
        vm.startConversion();
        ASSERT_TRUE(test::waitUntil([&] { return !vm.isConverting(); }, 120000));

        QSet<QString> outputs;
        for (const ConversionTask& t : vm.tasks()) {
            SCOPED_TRACE(t.sourceURL.toStdString());
            ASSERT_EQ(t.status, ConversionTask::Status::completed) << t.errorMessage.value_or("").toStdString();
            outputs.insert(t.outputURL);
            if (outputOf.contains(t.sourceURL)) {
                EXPECT_EQ(t.outputURL, outputOf[t.sourceURL]) << "not its own output updated";
            }
            outputOf[t.sourceURL] = t.outputURL;
            EXPECT_TRUE(OutputRecord::shared()->wroteFrom(t.outputURL, digest, OutputRecord::placeOfFile(t.sourceURL)));
            const cv::Mat written = ImageSource::open(t.outputURL).decode().pixels;
            ASSERT_EQ(written.size(), shown.size());
            const cv::Scalar mean = cv::mean(written) * (written.depth() == CV_16U ? 1.0 / 257 : 1.0);
            EXPECT_LT(cv::norm(mean - cv::mean(shown)), 6);
        }
        EXPECT_EQ(outputs.size(), 40);
        EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).size(), 40);
    }
}

} // namespace

TEST(ConverterRealRun, NoMemoryIsTheFilesFailedConversionNotALibraryText) {
    // Decoding, scaling or encoding without the memory for it: the converter's own error, and the earlier
    // output stays as it was.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString source = dir.filePath("big.jpg");
    DecodedImage picture;
    picture.pixels = cv::Mat(3000, 4000, CV_8UC4, cv::Scalar(90, 120, 150, 255));
    encodeImage(picture, ImageFileType::jpeg, source, {});
    const QString to = dir.filePath("out.heic");
    ConversionJob job{source, false, {}};
    job.request.encode.format = OutputFormat::heic;
    job.request.store.to = to;
    for (const int headroomMB : {24, 64}) {
        SCOPED_TRACE(std::to_string(headroomMB) + " MB left");
        EXPECT_EXIT(
            {
                QFile earlier(to);
                if (!earlier.open(QIODevice::WriteOnly) || earlier.write("earlier") != 7) std::_Exit(3);
                earlier.close();
                test::limitAddressSpace(std::uint64_t(headroomMB) << 20);
                int code = 1;
                try {
                    convertFileWithImageWriter(job);
                } catch (const HEICConverter::ConversionError& e) {
                    code = e.kind() == HEICConverter::ConversionError::Kind::outOfMemory ? 0 : 2;
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "%s\n", e.what());
                    code = 4;
                }
                QFile after(to);
                if (!after.open(QIODevice::ReadOnly) || after.readAll() != "earlier") code = 5;
                after.close();
                test::endChild(code, dir);
            },
            testing::ExitedWithCode(0), "");
    }
}

namespace {

// A 16-bit RGB TIFF of side × side flat pixels in a few megabytes: deflated strips of 64 rows, every one the
// same bytes. Reading it back inflates gigabytes.
void writeFlatTiff(const QString& path, int side) {
    constexpr int rows = 64;
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
    // qCompress puts the length before the zlib stream that TIFF stores.
    QByteArray strip = qCompress(QByteArray(qsizetype(side) * rows * 6, char(0x60)), 1).mid(4);
    for (int s = 0; s * rows < side; ++s) ASSERT_EQ(TIFFWriteRawStrip(t, std::uint32_t(s), strip.data(), strip.size()), strip.size());
    TIFFClose(t);
}

} // namespace

TEST(ConverterRealRun, AConversionWithoutRoomIsRefusedFromTheHeaderBeforeItIsDecoded) {
    // Two small files with 400-MP pictures, 3.2 GB each once decoded, which takes many seconds: 39 × 39
    // copies of one 10-bit HEIC tile, and a 16-bit TIFF of deflated flat strips. In each row the address
    // space left holds the writer's share or the decoded picture, never both: the conversion is refused in
    // our words, from the header, within a bound far below the decode's time, and nothing is written.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr std::uint64_t MiB = std::uint64_t(1) << 20;
    constexpr unsigned kBoundSeconds = 5;
    QTemporaryDir dir;
    const std::vector<unsigned char> tile =
        encodeToMemory(DecodedImage{cv::Mat(512, 512, CV_8UC4, cv::Scalar(90, 120, 150, 255))}, ImageFileType::heif, {});
    const QByteArray tileBytes(reinterpret_cast<const char*>(tile.data()), qsizetype(tile.size()));
    const QString grid = dir.filePath("grid39.heic");
    QFile gridFile(grid);
    ASSERT_TRUE(gridFile.open(QIODevice::WriteOnly));
    gridFile.write(test::heifGrid(std::vector<QByteArray>(39 * 39, tileBytes), 39, 39, {19968, 19968}));
    gridFile.close();
    const QString tiff = dir.filePath("flat.tif");
    writeFlatTiff(tiff, 19968);

    using Kind = HEICConverter::ConversionError::Kind;
    struct Row {
        QString source;
        OutputFormat format;
        std::uint64_t headroom;
        Kind refusal;
    };
    const Row rows[] = {
        {grid, OutputFormat::heic, 400 * MiB, Kind::tooLargeToEncode},  // over the encoder's budget on any machine
        {grid, OutputFormat::jpeg, 2048 * MiB, Kind::outOfMemory},      // not even the decode fits
        {grid, OutputFormat::tiff, 3072 * MiB, Kind::outOfMemory},
        {grid, OutputFormat::png, 4096 * MiB, Kind::outOfMemory},       // the decode fits, its 8-bit copy beside it not
        {tiff, OutputFormat::png, 4608 * MiB, Kind::outOfMemory},
    };
    for (const Row& row : rows) {
        const QString to = dir.filePath("out." + row.format.fileExtension());
        SCOPED_TRACE(QFileInfo(row.source).fileName().toStdString() + " -> " + to.toStdString() + ", " +
                     std::to_string(row.headroom / MiB) + " MB left");
        ConversionJob job{row.source, false, {}};
        job.request.encode.format = row.format;
        job.request.store.to = to;
        EXPECT_EXIT(
            {
                test::limitAddressSpace(row.headroom);
                // Processor time, not wall time: a decode started spends far more than this and SIGALRM ends
                // the child; a refusal spends far less, however loaded the machine.
                sigevent onBound{};
                onBound.sigev_notify = SIGEV_SIGNAL;
                onBound.sigev_signo = SIGALRM;
                timer_t cpuTimer{};
                itimerspec bound{};
                bound.it_value.tv_sec = kBoundSeconds;
                if (timer_create(CLOCK_PROCESS_CPUTIME_ID, &onBound, &cpuTimer) != 0 ||
                    timer_settime(cpuTimer, 0, &bound, nullptr) != 0)
                    test::endChild(6, dir);
                int code = 1;
                try {
                    convertFileWithImageWriter(job);
                } catch (const HEICConverter::ConversionError& e) {
                    code = e.kind() == row.refusal ? 0 : 2;
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "%s\n", e.what());
                    code = 4;
                }
                if (QFile::exists(to)) code = 5;
                test::endChild(code, dir);
            },
            testing::ExitedWithCode(0), "");
    }
    // Scaled, the grid converts.
    const QString to = dir.filePath("out.heic");
    ConversionJob job{grid, false, {}};
    job.request.encode.format = OutputFormat::heic;
    job.request.store.to = to;
    job.request.decorate.maxLongEdge = 3840;
    EXPECT_GT(convertFileWithImageWriter(job).size, 0);
    EXPECT_EQ(ImageSource::open(to).decode().width(), 3840);
}

namespace {

// A photo of colour noise as an 8-bit TIFF: the HEIC encoder's hardest work, seconds of it from a few megapixels.
void writeNoiseTiff(const QString& path, int width, int height) {
    cv::Mat noise(height, width, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    DecodedImage photo;
    cv::cvtColor(noise, photo.pixels, cv::COLOR_BGR2BGRA);
    encodeImage(photo, ImageFileType::tiff, path, {});
}

} // namespace

// Stop pressed while a photo is being encoded: its entry is pending again at once, and the encode, which can't be
// interrupted, writes nothing when it ends. A Convert pressed meanwhile starts cleanly: it takes the photo once the
// stopped encode has ended, and writes the one output.
TEST(ConverterRealRun, StopDuringAnEncodeWritesNothingLaterAndAConvertMeanwhileStartsCleanly) {
    QTemporaryDir src, out;
    writeNoiseTiff(src.filePath("photo.tif"), 1600, 1200);
    RealConverter converter(OutputFormat::heic, out.path());
    ConverterViewModel& vm = converter.vm;
    vm.addFiles({src.filePath("photo.tif")});
    ASSERT_TRUE(test::waitUntil([&] { return !vm.isAddingFiles(); }));
    const auto written = [&] { return QDir(out.path()).entryList(QDir::Files | QDir::Hidden | QDir::System); };
    vm.startConversion();
    // Its temporary is made as the encode starts.
    ASSERT_TRUE(test::waitUntil([&] { return !written().isEmpty(); }, 60000));
    const QString temporary = written().value(0);
    ASSERT_TRUE(isOurTemporaryName(temporary)) << temporary.toStdString();

    vm.cancelConversion();
    EXPECT_FALSE(vm.isConverting());
    EXPECT_EQ(vm.tasks()[0].status, ConversionTask::Status::pending);
    vm.startConversion();
    EXPECT_TRUE(vm.isConverting());
    // The stopped encode ends: its temporary goes, and nothing takes the photo's name.
    ASSERT_TRUE(test::waitUntil([&] { return !written().contains(temporary); }, 120000));
    EXPECT_FALSE(QFileInfo::exists(out.filePath("photo.heic"))) << "the stopped encode wrote its file";

    ASSERT_TRUE(test::waitUntil([&] { return !vm.isConverting(); }, 120000));
    const ConversionTask& task = vm.tasks()[0];
    EXPECT_EQ(task.status, ConversionTask::Status::completed) << task.errorMessage.value_or("").toStdString();
    EXPECT_EQ(written(), QStringList{"photo.heic"});
    EXPECT_EQ(task.convertedSize, QFileInfo(out.filePath("photo.heic")).size());
    EXPECT_EQ(ImageSource::open(out.filePath("photo.heic")).decode().width(), 1600);
}

namespace {

// A small PNG made a larger file by bytes after its end, which decoders leave: `trailing` bytes, a hole (read as
// zeros, taking no disk) when `sparse`.
QString paddedPng(const QString& path, qint64 trailing, bool sparse) {
    encodeImage(gradient(600, 400, CV_8U), ImageFileType::png, path, {});
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite)) return {};
    if (sparse) {
        f.resize(f.size() + trailing);
    } else {
        f.seek(f.size());
        const QByteArray block(1 << 16, char(0x5A));
        for (qint64 left = trailing; left > 0; left -= block.size()) f.write(block.left(int(std::min<qint64>(left, block.size()))));
    }
    return path;
}

} // namespace

TEST(ConverterRealRun, AWatchedPhotosCopyCountsAsItsConversionsMemoryOnlyWhereItIsHeldInMemory) {
    // A watched photo is converted from a copy spooled to a disk folder of ours, or held in memory where all of them
    // keep their files in memory (tmpfs). Each row converts one file, plainly or as a watched photo, in a child: a
    // spooled copy that can't be made (files capped below its size: EFBIG, as on a full drive) is the spool drive's
    // lack of room, said as such, not memory nor a card that can't be read;
    // a spooled copy takes no room the plain add doesn't, and the file converts within the room it does; a copy in
    // memory that with the conversion beside it would leave no room is refused as out of memory before it is made;
    // bytes that change while the copy is read are another file, and nothing is written for it; so is a file cut
    // short once its first part is read, whose last part then comes back short.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr std::uint64_t MiB = std::uint64_t(1) << 20;
    QTemporaryDir dir;
    const QString photo = paddedPng(dir.filePath("photo.png"), 3 * qint64(MiB), false);
    const QString big = paddedPng(dir.filePath("big.png"), 384 * qint64(MiB), true);
    const QString withATail = paddedPng(dir.filePath("tail.png"), 6 * qint64(MiB), false);
    ASSERT_FALSE(photo.isEmpty());
    ASSERT_FALSE(withATail.isEmpty());
    ASSERT_FALSE(big.isEmpty());
    QTemporaryDir inMemory(QStringLiteral("/dev/shm/morv-test-XXXXXX"));
    ASSERT_TRUE(inMemory.isValid()) << "the case needs a tmpfs at /dev/shm";
    enum class Limit { none, fileSize, addressSpace, addressSpaceOurFoldersInMemory, changedWhileRead, cutShortWhileRead };
    struct Row {
        const char* name;
        QString source;
        bool watched;
        Limit limit;
        const char* outcome;
    };
    const Row rows[] = {
        {"watched, unlimited", photo, true, Limit::none, "converted"},
        {"watched, its spooled copy over the file size limit", photo, true, Limit::fileSize, "no room to copy"},
        {"plain, within 200 MB", big, false, Limit::addressSpace, "converted"},
        {"watched, its copy of 384 MB spooled, within 200 MB", big, true, Limit::addressSpace, "converted"},
        {"watched, its copy of 384 MB in memory beside it within 200 MB", big, true, Limit::addressSpaceOurFoldersInMemory,
         "out of memory"},
        {"watched, changed while its copy is read", photo, true, Limit::changedWhileRead, "another file"},
        {"watched, cut short within its last part while its copy is read", withATail, true, Limit::cutShortWhileRead, "another file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString to = dir.filePath("out.jpg");
        ConversionJob job{row.source, false, {}};
        job.request.encode.format = OutputFormat::jpeg;
        job.request.store.to = to;
        if (row.watched) job.watched = test::handedOver(row.source);
        EXPECT_EXIT(
            {
                if (row.limit == Limit::fileSize) {
                    std::signal(SIGXFSZ, SIG_IGN);
                    rlimit files{};
                    files.rlim_cur = files.rlim_max = MiB;
                    if (::setrlimit(RLIMIT_FSIZE, &files) != 0) test::endChild(6, dir);
                }
                if (row.limit == Limit::addressSpaceOurFoldersInMemory) {
                    // Every folder a copy may be spooled to on a tmpfs.
                    const QByteArray shm = QFile::encodeName(inMemory.path());
                    for (const char* var : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "TMPDIR"}) ::setenv(var, shm.constData(), 1);
                }
                if (row.limit == Limit::addressSpace || row.limit == Limit::addressSpaceOurFoldersInMemory)
                    test::limitAddressSpace(200 * MiB);
                if (row.limit == Limit::changedWhileRead) {
                    // Past the first part read: its last bytes, still to be read, are rewritten (the same size).
                    observeWatchedCopy([&](std::int64_t copied) {
                        QFile f(row.source);
                        if (copied == std::int64_t(MiB) && f.open(QIODevice::ReadWrite) && f.seek(f.size() - 16)) f.write("another photo's");
                    });
                }
                if (row.limit == Limit::cutShortWhileRead) {
                    // Past the first part read: the file loses its last half part, so its last part reads short.
                    observeWatchedCopy([&](std::int64_t copied) {
                        QFile f(row.source);
                        if (copied == std::int64_t(MiB)) f.resize(f.size() - std::int64_t(MiB / 2));
                    });
                }
                std::string outcome = "converted";
                try {
                    convertFileWithImageWriter(job, nullptr);
                } catch (const OtherFileAtItsPath&) {
                    outcome = "another file";
                } catch (const HEICConverter::ConversionError& e) {
                    using ErrorKind = HEICConverter::ConversionError::Kind;
                    outcome = e.kind() == ErrorKind::outOfMemory                                        ? "out of memory"
                              : e.kind() == ErrorKind::noRoomToCopy && e.errorDescription().contains(e.folder()) ? "no room to copy"
                                                                                                    : e.errorDescription().toStdString();
                } catch (const std::exception& e) {
                    outcome = e.what();
                }
                if (outcome != "converted" && QFile::exists(to)) outcome += ", and written";
                if (outcome != row.outcome) std::fprintf(stderr, "%s\n", outcome.c_str());
                inMemory.remove();
                test::endChild(outcome == row.outcome ? 0 : 1, dir);
            },
            testing::ExitedWithCode(0), "");
    }
}

namespace {

// Photos no reader can read, each of its own reader and failure, made from a good picture.
struct BrokenPhoto {
    const char* what;
    QString name;
    std::function<void(const QString& path)> make;
};

QByteArray cutShort(const QByteArray& bytes) { return bytes.left(bytes.size() * 3 / 5); }

std::vector<BrokenPhoto> brokenPhotos() {
    const auto encodedCut = [](ImageFileType type) {
        return [type](const QString& path) {
            encodeImage(gradient(96, 64, CV_8U), type, path, {});
            test::writeBytes(path, cutShort(test::fileBytes(path)));
        };
    };
    return {
        {"a JPEG cut short", "cut.jpg", encodedCut(ImageFileType::jpeg)},
        {"a PNG cut short", "cut.png", encodedCut(ImageFileType::png)},
        {"a TIFF cut short", "cut.tif", encodedCut(ImageFileType::tiff)},
        {"a HEIC cut short", "cut.heic", encodedCut(ImageFileType::heif)},
        {"a DNG cut short", "cut.dng",
         [](const QString& path) {
             ASSERT_TRUE(test::writeDng(path, test::testPicture(96, 64)));
             test::writeBytes(path, cutShort(test::fileBytes(path)));
         }},
        // Its frame header (SOF0) made to say 60000 × 60000 pixels; the rest as it was.
        {"a JPEG larger than any picture", "huge.jpg",
         [](const QString& path) {
             encodeImage(gradient(96, 64, CV_8U), ImageFileType::jpeg, path, {});
             QByteArray bytes = test::fileBytes(path);
             const qsizetype frame = bytes.indexOf(QByteArray("\xff\xc0", 2));
             ASSERT_GT(frame, 0);
             for (const qsizetype at : {frame + 5, frame + 7}) {
                 bytes[at] = char(60000 >> 8);
                 bytes[at + 1] = char(60000 & 0xff);
             }
             test::writeBytes(path, bytes);
         }},
        {"words under a photo's name", "notes.jpg", [](const QString& path) { test::writeBytes(path, QByteArray("just some words, no picture")); }},
        {"an empty file", "empty.png", [](const QString& path) { test::writeBytes(path, QByteArray()); }},
    };
}

bool hasKana(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x3040 && c.unicode() <= 0x30ff; });
}
bool hasHan(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff; });
}

} // namespace

// Whatever a reader met (a file cut short, a header past any picture, content no reader knows), the photo's row
// says it in the window's language: the readers' own texts, a library's English, never reach it. Through the real
// reader and writer, in each of the four languages.
TEST(ConverterRealRun, APhotoNoReaderCanReadSaysSoInTheWindowsLanguage) {
    using L = LanguageManager::AppLocale;
    const auto backToEnglish = qScopeGuard([] { LanguageManager::shared().setLocale(L::en); });
    QTemporaryDir src;
    const std::vector<BrokenPhoto> photos = brokenPhotos();
    for (const BrokenPhoto& p : photos) ASSERT_NO_FATAL_FAILURE(p.make(src.filePath(p.name)));
    std::map<QString, std::map<L, QString>> said;  // photo → language → its row's line
    for (const L language : LanguageManager::allCases) {
        LanguageManager::shared().setLocale(language);
        QTemporaryDir out;
        RealConverter converter(OutputFormat::jpeg, out.path());
        ConverterViewModel& vm = converter.vm;
        vm.addFiles({src.path()});
        ASSERT_TRUE(test::waitUntil([&] { return !vm.isAddingFiles(); }));
        ASSERT_EQ(vm.tasks().size(), photos.size());
        vm.startConversion();
        ASSERT_TRUE(test::waitUntil([&] { return !vm.isConverting(); }, 60000));
        for (const ConversionTask& t : vm.tasks()) {
            EXPECT_EQ(t.status, ConversionTask::Status::failed) << t.sourceURL.toStdString();
            // What the row shows under a failed photo's name.
            said[QFileInfo(t.sourceURL).fileName()][language] = t.errorMessage.value_or(QString());
        }
    }
    for (const BrokenPhoto& p : photos) {
        SCOPED_TRACE(p.what);
        std::map<L, QString>& line = said[p.name];
        EXPECT_FALSE(line[L::en].isEmpty());
        EXPECT_FALSE(hasHan(line[L::en]) || hasKana(line[L::en])) << line[L::en].toStdString();
        for (const L language : {L::zh, L::zhHant, L::ja}) {
            const QString& text = line[language];
            EXPECT_NE(text, line[L::en]) << LanguageManager::rawValue(language).toStdString();
            EXPECT_TRUE(hasHan(text) || hasKana(text)) << text.toStdString();
            EXPECT_EQ(hasKana(text), language == L::ja) << text.toStdString();
        }
        EXPECT_NE(line[L::zhHant], line[L::zh]);
    }
}
