// The converter's adds and namings keep to lanes of their own on each drive (DriveQuestion): a question whose paths
// lead onto another drive, through a link or because a card was pulled while it waited, is handed on there, and
// the lane it left stays open for the photos that come after it. Real FAT cards, real timing, the real writer.
#include "ConverterTestSupport.hpp"

#include "imageio/ImageEncoder.hpp"
#include "platform/LanguageManager.hpp"
#include "support/FatCard.hpp"
#include "support/TestSupport.hpp"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace morv;
using namespace std::chrono_literals;

namespace drive_lanes {

// A small JPEG of its own colour.
void writePhoto(const QString& path, int index) {
    DecodedImage image;
    image.pixels = cv::Mat(24, 24, CV_8UC4, cv::Scalar(20 + index * 40 % 200, 90, 160, 255));
    encodeImage(image, ImageFileType::jpeg, path, {});
}

// Photos arriving together in `folder`, as a copy lands: written beside, then moved in by name.
void arrive(const QString& folder, const QStringList& names, int& made) {
    QTemporaryDir staging;
    for (const QString& name : names) {
        writePhoto(staging.filePath(name), made++);
        ASSERT_TRUE(QFile::rename(staging.filePath(name), folder + "/" + name));
    }
}

QStringList completedNames(const ConverterViewModel& vm) {
    QStringList names;
    for (const ConversionTask& t : vm.tasks())
        if (t.status == ConversionTask::Status::completed) names << QFileInfo(t.sourceURL).fileName();
    names.sort();
    return names;
}

// A view model over private settings, converting with the image writer.
struct Converter {
    Converter() {
        LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
        env.defaults = &defaults;
        env.notifications = &center;
        vm = std::make_unique<ConverterViewModel>(env);
    }
    ~Converter() { vm.reset(); }

    QTemporaryDir settingsDir;
    UserDefaults defaults{settingsDir.filePath("defaults.conf")};
    test::RecordingCenter center;
    ConverterEnvironment env;
    std::unique_ptr<ConverterViewModel> vm;
};


// A watched folder whose output folder is a link to a card: every add and naming is handed on from the local disk
// to the card. Two photos, then two more: all four are converted onto the card.
TEST(ConverterDriveLanes, AWatchedFolderWhoseOutputFolderLeadsToACardConvertsEveryPhoto) {
    QTemporaryDir root, local;
    test::FatCard card(root.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const QString onCard = card.mountPoint() + "/out", link = local.filePath("out"), watched = local.filePath("watched");
    ASSERT_TRUE(QDir().mkpath(onCard) && QDir().mkpath(watched));
    ASSERT_TRUE(QFile::link(onCard, link));
    Converter c;
    c.vm->outputSettings().outputMode.set(OutputMode::custom(link));
    ASSERT_TRUE(test::waitUntil([&] { return c.vm->outputSettings().outputMode().driveNoted(); }, 10000));
    c.vm->startWatching(watched, false);
    ASSERT_EQ(c.vm->watchedFolderURL(), watched);

    int made = 0;
    ASSERT_NO_FATAL_FAILURE(arrive(watched, {"IMG_0001.JPG", "IMG_0002.JPG"}, made));
    ASSERT_TRUE(test::waitUntil([&] { return c.vm->completedCount() == 2 && !c.vm->isConverting(); }, 30000))
        << completedNames(*c.vm).join(' ').toStdString();
    ASSERT_NO_FATAL_FAILURE(arrive(watched, {"IMG_0003.JPG", "IMG_0004.JPG"}, made));
    EXPECT_TRUE(test::waitUntil([&] { return c.vm->completedCount() == 4; }, 30000))
        << "converted: " << completedNames(*c.vm).join(' ').toStdString() << (c.vm->isAddingFiles() ? ", still adding" : "");
    EXPECT_FALSE(c.vm->isAddingFiles());
    QStringList written = QDir(onCard).entryList(QDir::Files);
    written.sort();
    EXPECT_EQ(written.size(), 4) << written.join(' ').toStdString();
    c.vm->stopWatching();
}

// An add of a card's photo waits on the card, which has stopped answering; a second add waits behind it in the
// adds' lane; the card is pulled. Both adds end, the second handed on to the disk the card's place is left on, and
// their photos are listed. The card put in again, a later add of its photos lists them too, and all three are
// converted.
TEST(ConverterDriveLanes, ACardPulledWhileAnAddWaitsOnItLeavesTheAddsOpenOnceItIsBack) {
    QTemporaryDir root, outputs;
    test::FatCard card(root.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const auto thawed = qScopeGuard([&] { card.thaw(); });
    int made = 0;
    for (const char* name : {"a1.jpg", "a2.jpg", "a3.jpg"}) writePhoto(card.mountPoint() + "/" + name, made++);
    Converter c;
    c.vm->outputSettings().outputMode.set(OutputMode::custom(outputs.path()));

    card.freeze();
    // What the system kept of the card's files is let go of: every look asks the card.
    std::this_thread::sleep_for(1200ms);
    c.vm->addFiles({card.mountPoint() + "/a1.jpg"});
    c.vm->addFiles({card.mountPoint() + "/a2.jpg"});
    test::pumpFor(300);
    ASSERT_TRUE(c.vm->isAddingFiles()) << "the card was asked nothing";
    card.pull();
    EXPECT_TRUE(test::waitUntil([&] { return !c.vm->isAddingFiles(); }, 10000)) << "an add waits for a card that was pulled";

    ASSERT_TRUE(card.putIn());
    c.vm->addFiles({card.mountPoint() + "/a3.jpg"});
    ASSERT_TRUE(test::waitUntil([&] { return !c.vm->isAddingFiles(); }, 10000)) << "the card's adds never opened again";
    ASSERT_EQ(c.vm->tasks().size(), 3);
    c.vm->startConversion();
    EXPECT_TRUE(test::waitUntil([&] { return !c.vm->isConverting(); }, 30000));
    EXPECT_EQ(completedNames(*c.vm), (QStringList{"a1.jpg", "a2.jpg", "a3.jpg"}));
    EXPECT_EQ(QDir(outputs.path()).entryList(QDir::Files).size(), 3);
}

} // namespace drive_lanes
