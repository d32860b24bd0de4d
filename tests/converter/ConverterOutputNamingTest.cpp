// Files already at an output's name: an original, another card's photo converted earlier, an output of ours the
// user changed since are kept byte for byte and the new output numbered; a run over the same files again
// replaces its own outputs. Each "session" is a view model with a record read afresh from the data folder's
// file, as after a restart of the application.
#include "ConverterTestSupport.hpp"

#include "converter/FileConversion.hpp"
#include "imageio/ImageEncoder.hpp"
#include "imageio/ImageSource.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/OutputRecord.hpp"
#include "support/TestSupport.hpp"

#include <QDir>
#include <gtest/gtest.h>

using namespace morv;

namespace {

DecodedImage picture(int width, int height, int seed) {
    DecodedImage image;
    image.pixels = cv::Mat(height, width, CV_8UC4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.pixels.at<cv::Vec4b>(y, x) = cv::Vec4b(uchar(x * 7 + seed * 50), uchar(y * 5 + seed * 30), uchar(seed * 80), 255);
    return image;
}

QByteArray bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList names(const QString& folder) {
    QStringList list = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    list.sort();
    return list;
}

struct OutputNaming : ::testing::Test {
    void SetUp() override { LanguageManager::shared().setLocale(LanguageManager::AppLocale::en); }

    // A start of the application: its own view model and its own reading of the record.
    struct Session {
        explicit Session(OutputNaming& t) {
            env.defaults = &defaults;
            env.notifications = &center;
            env.convertFile = [record = std::make_shared<OutputRecord>(t.recordFile)](const ConversionJob& job) {
                return convertFileWithImageWriter(job, record);
            };
            vm = std::make_unique<ConverterViewModel>(env);
            vm->outputSettings().outputMode.set(OutputMode::custom(t.out.path()));
        }
        // Lists the files (as the watch hands them over when `watched`) and converts every pending entry.
        void convert(const QStringList& files, bool watched = false) {
            if (watched) vm->enqueueAndConvert(files);
            else vm->addFiles(files);
            ASSERT_TRUE(test::waitUntil([&] { return !vm->isAddingFiles(); }));
            if (!watched) vm->startConversion();
            ASSERT_TRUE(test::waitUntil([&] { return !vm->isConverting() && vm->completedCount() + failed() == vm->tasks().size(); }, 60000));
            for (const ConversionTask& t : vm->tasks())
                ASSERT_EQ(t.status, ConversionTask::Status::completed) << t.errorMessage.value_or("").toStdString();
        }
        qsizetype failed() const {
            return std::count_if(vm->tasks().cbegin(), vm->tasks().cend(),
                                 [](const ConversionTask& t) { return t.status == ConversionTask::Status::failed; });
        }
        const ConversionTask& task(const QString& source) const {
            for (const ConversionTask& t : vm->tasks())
                if (t.sourceURL == source) return t;
            throw std::runtime_error("not listed: " + source.toStdString());
        }

        QTemporaryDir settingsDir;
        UserDefaults defaults{settingsDir.filePath("defaults.conf")};
        test::RecordingCenter center;
        ConverterEnvironment env;
        std::unique_ptr<ConverterViewModel> vm;
    };

    // The card in the reader: its one photo, IMG_0001.JPG, as the camera that filled it took it.
    QString insertCard(int camera) {
        const QString photo = card.path() + "/DCIM/100CANON/IMG_0001.JPG";
        QDir().mkpath(QFileInfo(photo).path());
        encodeImage(picture(40, 30, camera), ImageFileType::jpeg, photo, {});
        return photo;
    }

    QTemporaryDir data, out, card, sources;
    QString recordFile = data.filePath("outputs.jsonl");
};

// The name held by an original in the source folder, by another card's photo converted in an earlier start, or
// by an output of ours the user has changed since: that file stays byte for byte, the output takes the next
// numbered name, and the entry says so.
TEST_F(OutputNaming, AFileThatIsNotOursAtTheOutputsNameIsKeptAndTheOutputNumbered) {
    struct Case {
        const char* name;
        // Makes what holds the name; returns the source to convert and the file that must stay.
        std::function<std::pair<QString, QString>(OutputNaming&)> arrange;
        OutputFormat format;
        QString numbered;
    };
    const Case cases[] = {
        {"an original in the source folder, the output folder",
         [](OutputNaming& t) {
             const QString original = t.out.filePath("photo.tif"), photo = t.out.filePath("photo.jpg");
             encodeImage(picture(30, 20, 1), ImageFileType::tiff, original, {});
             encodeImage(picture(30, 40, 2), ImageFileType::jpeg, photo, {});
             return std::pair{photo, original};
         },
         OutputFormat::tiff, "photo_2.tif"},
        {"another card's IMG_0001.JPG, converted before a restart",
         [](OutputNaming& t) {
             Session earlier(t);
             earlier.convert({t.insertCard(1)});
             return std::pair{t.insertCard(2), t.out.filePath("IMG_0001.heic")};
         },
         OutputFormat::heic, "IMG_0001_2.heic"},
        {"an output of ours the user changed since",
         [](OutputNaming& t) {
             const QString photo = t.sources.filePath("scan.png");
             encodeImage(picture(20, 20, 3), ImageFileType::png, photo, {});
             Session earlier(t);
             earlier.convert({photo});
             QFile edited(t.out.filePath("scan.heic"));
             EXPECT_TRUE(edited.open(QIODevice::Append) && edited.write("retouched") == 9);
             return std::pair{photo, t.out.filePath("scan.heic")};
         },
         OutputFormat::heic, "scan_2.heic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [source, kept] = c.arrange(*this);
        const QByteArray keptBytes = bytes(kept);
        ASSERT_FALSE(keptBytes.isEmpty());

        Session now(*this);
        now.vm->outputSettings().outputFormat.set(c.format);
        ASSERT_NO_FATAL_FAILURE(now.convert({source}));
        EXPECT_EQ(bytes(kept), keptBytes) << "the file at the name was replaced";
        const ConversionTask& task = now.task(source);
        EXPECT_EQ(task.outputURL, out.filePath(c.numbered));
        EXPECT_EQ(task.keptFileURL, kept);
        EXPECT_EQ(task.keptFileNote(), "Saved as " + c.numbered + " — " + QFileInfo(kept).fileName() + " was already there and is kept");
        EXPECT_EQ(task.convertedSize, QFileInfo(task.outputURL).size());
        const DecodedImage written = ImageSource::open(task.outputURL).decode();
        EXPECT_EQ(written.width(), ImageSource::open(source).decode().width());
        for (const QString& name : names(out.path())) QFile::remove(out.filePath(name));
    }
}

// A run over the same files again replaces what it wrote, whatever the settings (metadata stripped now), after a
// restart and through the watch's hand-over: the other card's photo beside them stays.
TEST_F(OutputNaming, ASecondRunOverTheSameFilesReplacesItsOwnOutputs) {
    const QString scan = sources.filePath("scan.png");
    encodeImage(picture(20, 20, 3), ImageFileType::png, scan, {});
    {
        Session first(*this);
        first.convert({insertCard(1)});
    }
    const QString photo = insertCard(2);
    {
        Session second(*this);
        second.convert({photo, scan});
    }
    ASSERT_EQ(names(out.path()), (QStringList{"IMG_0001.heic", "IMG_0001_2.heic", "scan.heic"}));
    const QByteArray cardOne = bytes(out.filePath("IMG_0001.heic")), cardTwo = bytes(out.filePath("IMG_0001_2.heic")),
                     scanned = bytes(out.filePath("scan.heic"));

    Session again(*this);
    again.vm->outputSettings().metadataMode.set(MetadataMode::strip);
    again.vm->outputSettings().outputFormat.set(OutputFormat::heic);
    again.vm->outputSettings().qualityPreset.set(QualityPreset::compact);
    ASSERT_NO_FATAL_FAILURE(again.convert({photo, scan}, true));
    EXPECT_EQ(names(out.path()), (QStringList{"IMG_0001.heic", "IMG_0001_2.heic", "scan.heic"}));
    EXPECT_EQ(bytes(out.filePath("IMG_0001.heic")), cardOne);
    EXPECT_NE(bytes(out.filePath("IMG_0001_2.heic")), cardTwo);
    EXPECT_NE(bytes(out.filePath("scan.heic")), scanned);
    EXPECT_EQ(again.task(scan).outputURL, out.filePath("scan.heic"));
    EXPECT_FALSE(again.task(scan).keptFileURL);
    EXPECT_EQ(again.task(photo).outputURL, out.filePath("IMG_0001_2.heic"));
}

} // namespace
