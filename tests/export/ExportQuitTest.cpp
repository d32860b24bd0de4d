// The program quit while an Export comparison renders, composes, encodes or puts its file in place: the job is
// stopped and waited for, or the process ends without destroying what the job still uses. Either way the end is
// a clean one (status 0) and nothing of the job is left: no temporary, no half file. A frame an Export roll placed
// as the quit came keeps its mark.
#include "imageio/ImageEncoder.hpp"
#include "imageio/ImageSource.hpp"
#include "platform/Paths.hpp"
#include "support/SyntheticScan.hpp"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace morv::test {
namespace {

TEST(ExportQuit, AQuitAtAnyMomentOfAComparisonEndsCleanlyAndLeavesNothingHalfWritten) {
    QTemporaryDir dir;
    // A scan of the size that took a comparison long enough to be caught half way.
    const int holder[4] = {6, 6, 5, 5}, rebate[4] = {10, 10, 8, 8};
    const SyntheticScan synthetic = syntheticScan(FilmType::colorNegative, 3000, 2000, holder, rebate);
    DecodedImage image;
    synthetic.scan.pixels.convertTo(image.pixels, CV_8UC4, 255);
    const QString scan = dir.filePath("scan.tif");
    encodeImage(image, ImageFileType::tiff, scan, {});
    const QString out = dir.filePath("out"), locks = dir.filePath("locks");
    QDir().mkpath(out);
    QDir().mkpath(locks);

    int run = 0;
    for (const char* how : {"signal", "quit"}) {
        for (const int delay : {0, 30, 60, 90, 120, 200, 400}) {
            for (int again = 0; again < 2; ++again, ++run) {
                SCOPED_TRACE(testing::Message() << how << " " << delay << " ms, run " << run);
                QProcess probe;
                probe.setProcessChannelMode(QProcess::ForwardedOutputChannel);
                probe.start(QStringLiteral(MORV_PROBE_DIR "/ExportComparisonQuitProbe"),
                            {scan, out, locks, QString::number(delay), QString::fromLatin1(how)});
                ASSERT_TRUE(probe.waitForFinished(20000));
                const QByteArray err = probe.readAllStandardError();
                EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit) << err.toStdString();
                EXPECT_EQ(probe.exitCode(), 0) << err.toStdString();
                // A comparison finished before the quit is whole; anything else of it is gone.
                for (const QString& name : QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
                    EXPECT_EQ(name, "scan-compare.png") << "left by the quit";
                    if (name == "scan-compare.png") {
                        EXPECT_NO_THROW(ImageSource::open(out + "/" + name).decode()) << "half a comparison";
                        QFile::remove(out + "/" + name);
                    }
                }
            }
        }
    }
}

// The quit comes the moment an Export roll's image is at its name, before the run has heard of it: the frame is
// marked exported before the process ends, or the next start offers it again; also where another job outlasts the
// quit's waits and the process ends at the bound.
TEST(ExportQuit, AFramePlacedAsTheQuitComesIsMarkedExported) {
    QTemporaryDir dir;
    const int holder[4] = {6, 6, 5, 5}, rebate[4] = {10, 10, 8, 8};
    const SyntheticScan synthetic = syntheticScan(FilmType::colorNegative, 600, 400, holder, rebate);
    DecodedImage image;
    synthetic.scan.pixels.convertTo(image.pixels, CV_8UC4, 255);
    const QString scan = dir.filePath("scan.tif");
    encodeImage(image, ImageFileType::tiff, scan, {});
    const QString locks = dir.filePath("locks");
    QDir().mkpath(locks);

    int run = 0;
    for (const char* how : {"signal", "quit", "bounded"}) {
        for (int again = 0; again < 5; ++again, ++run) {
            SCOPED_TRACE(testing::Message() << how << ", run " << run);
            const QString out = dir.filePath(QStringLiteral("out%1").arg(run)), marks = dir.filePath(QStringLiteral("marks%1").arg(run));
            QDir().mkpath(out);
            QProcess probe;
            probe.setProcessChannelMode(QProcess::ForwardedOutputChannel);
            probe.start(QStringLiteral(MORV_PROBE_DIR "/ExportRollQuitProbe"), {scan, out, locks, marks, QString::fromLatin1(how)});
            ASSERT_TRUE(probe.waitForFinished(30000));
            const QByteArray err = probe.readAllStandardError();
            EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit) << err.toStdString();
            EXPECT_EQ(probe.exitCode(), 0) << err.toStdString();
            const QString placed = out + "/scan.jpg";
            QFile marked(marks);
            const QByteArray said = marked.open(QIODevice::ReadOnly) ? marked.readAll() : QByteArray();
            // The quit came once the image was at its name.
            ASSERT_TRUE(QFile::exists(placed));
            EXPECT_NO_THROW(ImageSource::open(placed).decode()) << "half an image";
            EXPECT_EQ(said, scan.toUtf8() + '\n') << "placed but not marked";
        }
    }
}

} // namespace
} // namespace morv::test
