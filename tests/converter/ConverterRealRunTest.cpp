// A whole run through the real image reader and writer.
#include "ConverterTestSupport.hpp"

#include "imageio/ImageEncoder.hpp"
#include "imageio/ImageSource.hpp"
#include "support/TestSupport.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <gtest/gtest.h>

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

TEST(ConverterRealRun, NestedFolderOfMixedFilesConvertsEveryImageAndTouchesNothingElse) {
    QTemporaryDir src, settingsDir;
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
        UserDefaults defaults(settingsDir.filePath(format.rawValue() + ".conf"));
        test::RecordingCenter center;
        ConverterEnvironment env;
        env.defaults = &defaults;
        env.notifications = &center;
        ConverterViewModel vm(env);
        vm.setOutputFormat(format);
        vm.setOutputMode(OutputMode::custom(out.path()));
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
    }
}

} // namespace
