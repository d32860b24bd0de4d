// The converter's adds and namings keep to lanes of their own on each drive (DriveQuestion): a question whose paths
// lead onto another drive, through a link or because a card was pulled while it waited, is handed on there, and
// the lane it left stays open for the photos that come after it. Real FAT cards, real timing, the real writer.
#include "ConverterTestSupport.hpp"
#include "PacedReads.hpp"

#include "converter/DriveWaits.hpp"
#include "converter/FileConversion.hpp"
#include "imageio/ImageEncoder.hpp"
#include "imageio/ImageSource.hpp"
#include "platform/LanguageManager.hpp"
#include "support/FatCard.hpp"
#include "support/Gate.hpp"
#include "support/TestSupport.hpp"
#include "writer/HEICConverter.hpp"

#include <QDir>
#include <QHash>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <sys/stat.h>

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

// The output folder on a card that has stopped answering: an add of local photos lists them all the same (their
// output names are the run's to settle, on the card's thread). An add of a photo on the card waits for it, and after
// a moment the adds say which drive they wait for, in the interface language; once it answers they say nothing.
TEST(ConverterDriveLanes, AnOutputCardThatDoesntAnswerHoldsNoAddOfLocalPhotosAndAnAddThatWaitsNamesItsCard) {
    QTemporaryDir root, local;
    test::FatCard card(root.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const auto thawed = qScopeGuard([&] { card.thaw(); });
    const QString out = card.mountPoint() + "/out";
    ASSERT_TRUE(QDir().mkpath(out));
    int made = 0;
    writePhoto(card.mountPoint() + "/c1.jpg", made++);
    for (const char* name : {"l1.jpg", "l2.jpg"}) writePhoto(local.filePath(name), made++);
    Converter c;
    c.vm->outputSettings().outputMode.set(OutputMode::custom(out));
    ASSERT_TRUE(test::waitUntil([&] { return c.vm->outputSettings().outputMode().driveNoted(); }, 10000));

    card.freeze();
    // What the system kept of the card's files is let go of: every look asks the card.
    std::this_thread::sleep_for(1200ms);
    c.vm->addFiles({local.filePath("l1.jpg")});
    ASSERT_TRUE(test::waitUntil([&] { return c.vm->tasks().size() == 1 && !c.vm->isAddingFiles(); }, 5000))
        << "a local photo's add waits for the output folder's card";
    EXPECT_EQ(QFileInfo(c.vm->tasks().at(0).outputURL).path(), out);

    c.vm->addFiles({card.mountPoint() + "/c1.jpg"});
    c.vm->addFiles({local.filePath("l2.jpg")});
    ASSERT_TRUE(test::waitUntil([&] { return c.vm->tasks().size() == 2; }, 5000)) << "a local add waits behind the card's";
    EXPECT_TRUE(c.vm->addsWaitFor().isEmpty()) << "named before the card had a moment to answer";
    ASSERT_TRUE(test::waitUntil([&] { return !c.vm->addsWaitFor().isEmpty(); }, 5000)) << "the wait names no drive";
    EXPECT_EQ(c.vm->addsWaitFor(), QStringList{card.mountPoint()});
    EXPECT_TRUE(c.vm->isAddingFiles());
    for (const auto locale : LanguageManager::allCases) {
        LanguageManager::shared().setLocale(locale);
        EXPECT_TRUE(c.vm->addingText().contains(card.mountPoint())) << c.vm->addingText().toStdString();
    }
    LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);

    card.thaw();
    ASSERT_TRUE(test::waitUntil([&] { return c.vm->tasks().size() == 3 && !c.vm->isAddingFiles(); }, 10000));
    EXPECT_TRUE(c.vm->addsWaitFor().isEmpty());
    EXPECT_EQ(c.vm->addingText(), "Adding files…");
}

// Two adds at once: one of an empty folder on a card that has stopped answering, one of a long local folder whose
// drive keeps answering (each photo's first blocks read only when the case lets it, the event loop run only once the
// next one is asked, so that the window's thread never looks twice without an answer between). The list says the
// adds wait for the card; the card answering, its add ends with nothing to list (no step of it answered), the local
// one still under way: the list follows, and no longer says the adds wait for a drive.
TEST(ConverterDriveLanes, TheListStopsSayingTheAddsWaitForACardOnceItsAddEndsWhileAnotherGoesOn) {
    QTemporaryDir root, local, outputs;
    test::FatCard card(root.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const QString empty = card.mountPoint() + "/DCIM", roll = local.filePath("roll");
    ASSERT_TRUE(QDir().mkpath(empty) && QDir().mkpath(roll));
    constexpr int kPhotos = 1000;
    for (int i = 0; i < kPhotos; ++i) test::writeBytes(QStringLiteral("%1/IMG_%2.jpg").arg(roll).arg(i, 4, 10, QChar(u'0')), 1);
    Converter c;
    c.vm->outputSettings().outputMode.set(OutputMode::custom(outputs.path()));
    // What the list says of the adds, read as it does each time it is told of a change.
    QString listSays;
    QObject::connect(c.vm.get(), &ConverterViewModel::isAddingFilesChanged, c.vm.get(), [&] { listSays = c.vm->addingText(); });
    drive_error_tries::PacedReads paced(roll);
    const auto addsEnd = qScopeGuard([&] {
        card.thaw();
        paced.letAll();
        test::waitUntil([&] { return !c.vm->isAddingFiles(); }, 10000);
    });
    // The local drive answers a photo between any two looks of the window's thread, for as long as `going`.
    int read = 0;
    const auto paceWhile = [&](const std::function<bool()>& going) {
        for (; going(); ++read) {
            if (read + 2 >= kPhotos || !paced.waitForReads(read + 1)) return false;
            test::pumpFor(10);
            paced.let(read + 1);
        }
        return true;
    };

    card.freeze();
    c.vm->addFiles({empty});
    c.vm->addFiles({roll});
    ASSERT_TRUE(paceWhile([&] { return !listSays.contains(card.mountPoint()); })) << "the card's wait was never said";
    EXPECT_EQ(c.vm->addsWaitFor(), QStringList{card.mountPoint()});
    card.thaw();
    ASSERT_TRUE(paceWhile([&] { return !c.vm->addsWaitFor().isEmpty(); })) << "the card's add never ended";
    ASSERT_TRUE(c.vm->isAddingFiles());
    EXPECT_EQ(listSays, QStringLiteral("Adding files…"));
    paced.letAll();
    ASSERT_TRUE(test::waitUntil([&] { return !c.vm->isAddingFiles(); }, 10000));
    EXPECT_EQ(c.vm->tasks().size(), kPhotos);
}

// Photos added from a card (not a watched folder), the card pulled before they are read: a run leaves each
// waiting for the card, saying where it is looked for, with nothing failed. The card put back, each is converted
// once without Convert pressed again; one removed from the card while it was in is gone, and fails once its folder
// is read without it.
TEST(ConverterDriveLanes, PhotosAddedFromACardThatWasPulledAreConvertedWhenItIsBack) {
    QTemporaryDir root, outputs;
    test::FatCard card(root.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const QStringList names{"a.jpg", "b.jpg", "c.jpg", "gone.jpg"};
    int made = 0;
    QStringList files;
    for (const QString& name : names) {
        writePhoto(card.mountPoint() + "/" + name, made++);
        files << card.mountPoint() + "/" + name;
    }
    Converter c;
    std::mutex mutex;
    QHash<QString, int> tries, written;
    c.env.convertFile = [&](const ConversionJob& job) {
        {
            std::lock_guard lock(mutex);
            ++tries[QFileInfo(job.sourceURL).fileName()];
        }
        ConvertedFile done = convertFileWithImageWriter(job);
        std::lock_guard lock(mutex);
        ++written[QFileInfo(job.sourceURL).fileName()];
        return done;
    };
    c.vm = std::make_unique<ConverterViewModel>(c.env);
    c.vm->outputSettings().outputMode.set(OutputMode::custom(outputs.path()));
    c.vm->addFiles(files);
    ASSERT_TRUE(test::waitUntil([&] { return c.vm->tasks().size() == 4 && !c.vm->isAddingFiles(); }, 10000));
    ASSERT_TRUE(QFile::remove(card.mountPoint() + "/gone.jpg"));
    card.pull();

    const auto states = [&] {
        std::string text;
        for (const ConversionTask& t : c.vm->tasks())
            text += QFileInfo(t.sourceURL).fileName().toStdString() + "=" + std::to_string(int(t.status)) + " " +
                    t.errorMessage.value_or(c.vm->waitNote(t).value_or("")).toStdString() + "; ";
        return text;
    };
    const QString waits = "Waits for the drive it was added from, last at " + card.mountPoint() +
                          " and looked for wherever it is mounted: it is converted once the drive is back";
    c.vm->startConversion();
    ASSERT_TRUE(test::waitUntil([&] {
        return !c.vm->isConverting() && std::all_of(c.vm->tasks().cbegin(), c.vm->tasks().cend(), [&](const ConversionTask& t) {
                   return t.status == ConversionTask::Status::pending && c.vm->waitNote(t) == waits;
               });
    }, 10000)) << states();
    // Not tried again while no drive is at the card's place, nor told of.
    const std::size_t notices = c.center.added.size();
    test::pumpFor(3500);
    {
        std::lock_guard lock(mutex);
        // Their places are asked before they are read: none reached the converter.
        EXPECT_EQ(tries, (QHash<QString, int>{}));
    }
    EXPECT_EQ(c.center.added.size(), notices);

    ASSERT_TRUE(card.putIn());
    EXPECT_TRUE(test::waitUntil([&] { return c.vm->completedCount() == 3 && !c.vm->isConverting(); }, 30000)) << states();
    EXPECT_EQ(completedNames(*c.vm), (QStringList{"a.jpg", "b.jpg", "c.jpg"})) << states();
    const auto gone = std::find_if(c.vm->tasks().cbegin(), c.vm->tasks().cend(),
                                   [](const ConversionTask& t) { return t.sourceURL.endsWith("/gone.jpg"); });
    ASSERT_NE(gone, c.vm->tasks().cend());
    EXPECT_EQ(gone->status, ConversionTask::Status::failed) << states();
    test::pumpFor(1500);
    EXPECT_EQ(QDir(outputs.path()).entryList(QDir::Files).size(), 3);
    std::lock_guard lock(mutex);
    EXPECT_EQ(written, (QHash<QString, int>{{"a.jpg", 1}, {"b.jpg", 1}, {"c.jpg", 1}}));
}

// A photo added from a card that is in and deleted from it before it is converted is gone from its place: its row
// says so, not that it couldn't be read, and a later Convert doesn't take it again; the card's other photo is
// converted.
TEST(ConverterDriveLanes, AnAddedPhotoDeletedFromACardThatIsInFailsAsGoneAndIsNotTakenAgain) {
    QTemporaryDir root, outputs;
    test::FatCard card(root.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    writePhoto(card.mountPoint() + "/kept.jpg", 0);
    writePhoto(card.mountPoint() + "/gone.jpg", 1);
    Converter c;
    std::mutex mutex;
    QHash<QString, int> tries;
    c.env.convertFile = [&](const ConversionJob& job) {
        {
            std::lock_guard lock(mutex);
            ++tries[QFileInfo(job.sourceURL).fileName()];
        }
        return convertFileWithImageWriter(job);
    };
    c.vm = std::make_unique<ConverterViewModel>(c.env);
    c.vm->outputSettings().outputMode.set(OutputMode::custom(outputs.path()));
    c.vm->addFiles({card.mountPoint() + "/kept.jpg", card.mountPoint() + "/gone.jpg"});
    ASSERT_TRUE(test::waitUntil([&] { return c.vm->tasks().size() == 2 && !c.vm->isAddingFiles(); }, 10000));
    ASSERT_TRUE(QFile::remove(card.mountPoint() + "/gone.jpg"));
    const auto gone = [&] {
        return *std::find_if(c.vm->tasks().cbegin(), c.vm->tasks().cend(), [](const ConversionTask& t) { return t.sourceURL.endsWith("/gone.jpg"); });
    };
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        c.vm->startConversion();
        ASSERT_TRUE(test::waitUntil([&] { return !c.vm->isConverting() && c.vm->completedCount() == 1; }, 15000));
        test::pumpFor(300);
        EXPECT_EQ(gone().status, ConversionTask::Status::failed);
        EXPECT_EQ(gone().errorMessage, "It is no longer where it was when it was added");
    }
    // Its place is looked at before it is read: a file gone is never handed to the converter.
    std::lock_guard lock(mutex);
    EXPECT_EQ(tries, (QHash<QString, int>{{"kept.jpg", 1}}));
}

// Two cards without a serial, each holding its own photo at one path, of one size and of the same times: only their
// content tells them apart. The photo of card "a" is added, and the card pulled before it is converted: its row waits
// for its card. What each conversion read there is recorded by its first byte.
struct TwoCardsOfOnePath {
    QTemporaryDir root, outputs;
    test::FatCard card{root.path(), "a", {}, test::FatCard::Source::unnamed};
    test::FatCard other{root.path(), "b", {}, test::FatCard::Source::unnamed};
    const QString photo = card.mountPoint() + "/DCIM/IMG_0001.JPG";
    std::mutex mutex;
    QList<QByteArray> converted;
    std::function<void()> beforeRead = [] {};
    Converter c;  // after what its conversions use: it waits for them as it goes

    std::optional<QString> make() {
        if (auto why = other.make()) return why;
        write(QByteArray(20000, 'b'));
        if (testing::Test::HasFatalFailure()) return "the other card's photo could not be written";
        const auto othersStamp = fileStampAt(photo);
        other.takeOut();
        if (auto why = card.make()) return why;
        write(QByteArray(20000, 'a'));
        if (testing::Test::HasFatalFailure()) return "the photo could not be written";
        const auto ownStamp = fileStampAt(photo);
        if (!othersStamp || !ownStamp || !ownStamp->sameContent(*othersStamp)) return "their stamps tell them apart here";
        c.env.convertFile = [this](const ConversionJob& job) -> ConvertedFile {
            beforeRead();
            QFile source(job.sourceURL);
            if (!source.open(QIODevice::ReadOnly)) throw HEICConverter::ConversionError::cannotCreateSource();
            std::lock_guard lock(mutex);
            converted.append(source.read(1));
            return {7};
        };
        c.vm = std::make_unique<ConverterViewModel>(c.env);
        c.vm->outputSettings().outputMode.set(OutputMode::custom(outputs.path()));
        return std::nullopt;
    }
    void write(const QByteArray& bytes) {
        const timespec taken{1'700'000'000, 0};
        const timespec times[2] = {taken, taken};
        ASSERT_TRUE(QDir().mkpath(QFileInfo(photo).path()));
        QFile file(photo);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(photo).constData(), times, 0), 0) << std::strerror(errno);
    }
    QString note() const { return c.vm->waitNote(c.vm->tasks().front()).value_or("no note"); }
    QString waitsForItsCard() const {
        return QString("Waits for the drive it was added from, looked for at %1: it is converted once the drive is back").arg(card.mountPoint());
    }
    QString anotherFileThere() const {
        return QString("Another file is at its place now: waits for the drive it was added from, looked for at %1").arg(card.mountPoint());
    }
    void addThenPull() {
        c.vm->addFiles({photo});
        ASSERT_TRUE(test::waitUntil([&] { return c.vm->tasks().size() == 1 && !c.vm->isAddingFiles(); }, 10000));
        card.pull();
        c.vm->startConversion();
        ASSERT_TRUE(test::waitUntil([&] { return !c.vm->isConverting() && note() == waitsForItsCard(); }, 10000)) << note().toStdString();
    }
    QList<QByteArray> read() {
        std::lock_guard lock(mutex);
        return converted;
    }
    // The other card out and the photo's own back: that photo is converted, and only it.
    void ownCardBack() {
        other.takeOut();
        ASSERT_TRUE(card.putIn());
        EXPECT_TRUE(test::waitUntil([&] { return c.vm->completedCount() == 1 && !c.vm->isConverting(); }, 40000)) << note().toStdString();
        EXPECT_EQ(read(), QList<QByteArray>{"a"});
    }
};

// The other card put in at the photo's place: its file is not converted under the photo's name, and the row says
// another file is there. The photo's own card back, that photo is converted.
TEST(ConverterDriveLanes, AnAddedPhotoIsNeverTakenFromAnotherCard) {
    TwoCardsOfOnePath cards;
    if (const auto why = cards.make()) GTEST_SKIP() << why->toStdString();
    ASSERT_NO_FATAL_FAILURE(cards.addThenPull());
    ASSERT_TRUE(cards.other.putIn());
    EXPECT_TRUE(test::waitUntil([&] { return cards.note() == cards.anotherFileThere(); }, 15000)) << cards.note().toStdString();
    test::pumpFor(1000);
    EXPECT_EQ(cards.c.vm->completedCount(), 0);
    EXPECT_TRUE(cards.read().isEmpty()) << "converted from the other card";
    cards.ownCardBack();
}

} // namespace drive_lanes

// Where DriveErrorTriesTest fails the reads of a folder's files with EIO (this program's own read calls).
namespace drive_error_tries {
extern std::atomic<const QByteArray*> readsFailIn;
}

namespace drive_lanes {

// The other card put in answers the read of its file's content with an error once: the file at the photo's place is
// not proven to be it, and is not handed to the conversion (which, the card answering again, would read the other
// card's photo). The row waits; the card's file read, it says another file is there; the photo's own card back,
// that photo is converted.
TEST(ConverterDriveLanes, AnAddedPhotoIsNotTakenWhereTheFileAtItsPlaceCouldNotBeRead) {
    TwoCardsOfOnePath cards;
    if (const auto why = cards.make()) GTEST_SKIP() << why->toStdString();
    const QByteArray place = QFile::encodeName(cards.card.mountPoint());
    const auto answersAgain = qScopeGuard([] { drive_error_tries::readsFailIn = nullptr; });
    // A conversion handed the file finds the card answering.
    cards.beforeRead = [] { drive_error_tries::readsFailIn = nullptr; };
    ASSERT_NO_FATAL_FAILURE(cards.addThenPull());
    int runsEnded = 0;
    QObject::connect(cards.c.vm.get(), &ConverterViewModel::isConvertingChanged, cards.c.vm.get(), [&] {
        if (!cards.c.vm->isConverting()) ++runsEnded;
    });
    drive_error_tries::readsFailIn = &place;
    ASSERT_TRUE(cards.other.putIn());
    ASSERT_TRUE(test::waitUntil([&] { return runsEnded > 0; }, 15000)) << "no run took it with the other card in";
    EXPECT_EQ(cards.c.vm->completedCount(), 0);
    EXPECT_TRUE(cards.read().isEmpty()) << "converted from the other card";
    // It waits: for its drive, or, where the try counted (the card at its place in, answering with an error), for
    // the next try, which a loaded machine may have made already.
    QStringList waits{cards.waitsForItsCard()};
    for (int counted = 1; counted < kDriveErrorTries; ++counted) waits << driveErrorTryNote(counted, false);
    EXPECT_TRUE(waits.contains(cards.note())) << cards.note().toStdString();
    drive_error_tries::readsFailIn = nullptr;
    EXPECT_TRUE(test::waitUntil([&] { return cards.note() == cards.anotherFileThere(); }, 15000)) << cards.note().toStdString();
    EXPECT_TRUE(cards.read().isEmpty()) << "converted from the other card";
    cards.ownCardBack();
}

// Photos added from a card's folder, the card pulled before they are read, then put in at another place (a desktop
// mounts a card by its label, and takes another name where that one is taken). A card known by an identity of its own
// is followed there: its photos are converted from their places on it there, once each, without Convert pressed
// again, into the output folder; one removed from the card while it was in fails once its folder there is read without
// it. A card without one is looked for at its place only: its photos go on waiting.
TEST(ConverterDriveLanes, PhotosAddedFromACardPutInAtAnotherPlaceAreTakenFromThereWhereTheCardIsKnown) {
    struct Case {
        const char* card;
        test::FatCard::Source source;
        const char* note;  // what each says while the card is out, before the place it was at
        bool followed;
    };
    const Case cases[] = {
        {"with an identity", test::FatCard::Source::named, "Waits for the drive it was added from, last at %1 and looked for wherever it is mounted: it is converted once the drive is back", true},
        {"without one", test::FatCard::Source::unnamed, "Waits for the drive it was added from, looked for at %1: it is converted once the drive is back", false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.card);
        QTemporaryDir root, outputs;
        test::FatCard card(root.path(), "card", {}, row.source);
        if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
        const QString place = card.mountPoint(), elsewhere = root.filePath("card1"), folder = "/DCIM/100CAM";
        ASSERT_TRUE(QDir().mkpath(place + folder));
        const QStringList names{"a.jpg", "b.jpg", "c.jpg", "gone.jpg"};
        int made = 0;
        QStringList files;
        for (const QString& name : names) {
            writePhoto(place + folder + "/" + name, made++);
            files << place + folder + "/" + name;
        }
        Converter c;
        std::mutex mutex;
        QHash<QString, int> tries;
        QHash<QString, QStringList> writtenFrom;
        c.env.convertFile = [&](const ConversionJob& job) {
            {
                std::lock_guard lock(mutex);
                ++tries[QFileInfo(job.sourceURL).fileName()];
            }
            ConvertedFile done = convertFileWithImageWriter(job);
            std::lock_guard lock(mutex);
            writtenFrom[QFileInfo(job.sourceURL).fileName()] << QFileInfo(job.sourceURL).path();
            return done;
        };
        c.vm = std::make_unique<ConverterViewModel>(c.env);
        c.vm->outputSettings().outputMode.set(OutputMode::custom(outputs.path()));
        c.vm->addFiles(files);
        ASSERT_TRUE(test::waitUntil([&] { return c.vm->tasks().size() == 4 && !c.vm->isAddingFiles(); }, 10000));
        ASSERT_TRUE(QFile::remove(place + folder + "/gone.jpg"));
        card.pull();

        const auto states = [&] {
            std::string text;
            for (const ConversionTask& t : c.vm->tasks())
                text += t.sourceURL.toStdString() + "=" + std::to_string(int(t.status)) + " " +
                        t.errorMessage.value_or(c.vm->waitNote(t).value_or("")).toStdString() + "; ";
            return text;
        };
        const QString waits = QString(row.note).arg(place);
        c.vm->startConversion();
        ASSERT_TRUE(test::waitUntil([&] {
            return !c.vm->isConverting() && std::all_of(c.vm->tasks().cbegin(), c.vm->tasks().cend(), [&](const ConversionTask& t) {
                       return t.status == ConversionTask::Status::pending && c.vm->waitNote(t) == waits;
                   });
        }, 10000)) << states();

        ASSERT_TRUE(card.putInAt(elsewhere));
        if (row.followed) {
            // One of them added again from there, as a user who finds the card there may: still one entry of it.
            c.vm->addFiles({elsewhere + folder + "/a.jpg"});
            ASSERT_TRUE(test::waitUntil([&] { return !c.vm->isAddingFiles(); }, 10000));
            EXPECT_TRUE(test::waitUntil([&] { return c.vm->completedCount() == 3 && !c.vm->isConverting(); }, 30000)) << states();
            EXPECT_EQ(c.vm->tasks().size(), 4) << states();
            for (const ConversionTask& t : c.vm->tasks()) {
                EXPECT_TRUE(t.sourceURL.startsWith(elsewhere + folder + "/")) << states();
                // Proven gone from the card where it is now: its folder there read whole without it.
                if (t.sourceURL.endsWith("/gone.jpg")) {
                    EXPECT_EQ(t.status, ConversionTask::Status::failed) << states();
                }
            }
            test::pumpFor(1500);
            std::lock_guard lock(mutex);
            for (const QString name : {"a.jpg", "b.jpg", "c.jpg"}) EXPECT_EQ(writtenFrom.value(name), QStringList{elsewhere + folder}) << name.toStdString();
            EXPECT_FALSE(writtenFrom.contains("gone.jpg"));
        } else {
            // Tried again after each mount, of which this is one: a while past that, none was taken from there.
            test::pumpFor(3500);
            EXPECT_EQ(c.vm->completedCount(), 0) << states();
            for (const ConversionTask& t : c.vm->tasks()) EXPECT_EQ(c.vm->waitNote(t), waits) << states();
            std::lock_guard lock(mutex);
            EXPECT_EQ(tries, (QHash<QString, int>{}));
            EXPECT_TRUE(writtenFrom.isEmpty());
        }
        QStringList outputNames = QDir(outputs.path()).entryList(QDir::Files);
        outputNames.sort();
        EXPECT_EQ(outputNames, (row.followed ? QStringList{"a.heic", "b.heic", "c.heic"} : QStringList{}));
    }
}

// A view model converting onto a folder of a card of its own, whose conversions `convert` stands in for.
struct OntoACard {
    std::optional<QString> make(FileConverter convert) {
        if (auto why = card.make()) return why;
        out = card.mountPoint() + "/Converted";
        QDir().mkpath(out);
        c.env.convertFile = std::move(convert);
        c.vm = std::make_unique<ConverterViewModel>(c.env);
        c.vm->outputSettings().outputMode.set(OutputMode::custom(out));
        if (!test::waitUntil([&] { return c.vm->outputSettings().outputMode().driveNoted(); }, 10000)) return "the card's folder was never chosen";
        return std::nullopt;
    }
    void add(const QStringList& names) {
        QStringList files;
        for (const QString& name : names) {
            writePhoto(sources.filePath(name), made++);
            files << sources.filePath(name);
        }
        c.vm->addFiles(files);
        ASSERT_TRUE(test::waitUntil([&] { return c.vm->tasks().size() == names.size() && !c.vm->isAddingFiles(); }, 10000));
    }
    std::string note(const QString& name) const {
        for (const ConversionTask& t : c.vm->tasks())
            if (QFileInfo(t.sourceURL).fileName() == name) return c.vm->waitNote(t).value_or("no note").toStdString();
        return "not listed";
    }

    QTemporaryDir root;
    test::FatCard card{root.path()};
    QTemporaryDir sources;
    QString out;
    int made = 0;
    Converter c;
};

// How many times each photo's conversion was tried, counted on the conversions' threads.
class TriesByName {
public:
    // Counts a try of `name`; says which try it is.
    int count(const QString& name) {
        std::lock_guard lock(mutex_);
        return ++tries_[name];
    }
    QHash<QString, int> now() const {
        std::lock_guard lock(mutex_);
        return tries_;
    }

private:
    mutable std::mutex mutex_;
    QHash<QString, int> tries_;
};

// A watched photo that the output card refused while it was in (locked read-only) fails, and is not tried again
// while that card stays in; the card taken out and put back (unlocked), the photo is converted without Convert
// pressed: no one may be at the window.
TEST(ConverterDriveLanes, AWatchedPhotoTheOutputCardRefusedIsConvertedWhenTheCardIsBack) {
    QTemporaryDir watched;
    OntoACard onto;
    std::atomic<bool> locked = true;
    std::atomic<int> tries = 0;
    const auto why = onto.make([&](const ConversionJob& job) {
        ++tries;
        if (locked)
            throw HEICConverter::ConversionError::outputDirectoryUnwritable(QFileInfo(job.request.store.to).path(), "Read-only file system", EROFS);
        return convertFileWithImageWriter(job);
    });
    if (why) GTEST_SKIP() << why->toStdString();
    ConverterViewModel& vm = *onto.c.vm;
    vm.startWatching(watched.path(), false);
    ASSERT_TRUE(vm.watchedFolderURL());
    int made = 0;
    ASSERT_NO_FATAL_FAILURE(arrive(watched.path(), {"w.jpg"}, made));
    ASSERT_TRUE(test::waitUntil([&] { return vm.tasks().size() == 1 && vm.tasks().front().status == ConversionTask::Status::failed; }, 15000));
    test::pumpFor(1500);
    EXPECT_EQ(tries, 1) << "tried again while the card that refused it is in";

    locked = false;
    onto.card.takeOut();
    ASSERT_TRUE(test::waitUntil([&] { return vm.outputSettings().outputDriveOut(); }, 15000));
    ASSERT_TRUE(onto.card.putIn());
    EXPECT_TRUE(test::waitUntil([&] { return vm.completedCount() == 1 && !vm.isConverting(); }, 30000)) << onto.note("w.jpg");
    EXPECT_EQ(tries, 2);
    EXPECT_EQ(QDir(onto.out).entryList(QDir::Files).size(), 1);
}

// The output folder is on a card whose driver answers as a card does while it comes back: the first writes refused
// with ENOENT, the next ones' look at the folder breaking off with EIO. The photos wait each time, are tried again
// on their own until they are written, and are written once; a try that writes nothing tells nobody.
TEST(ConverterDriveLanes, PhotosWhoseOutputCardAnswersAsItComesBackAreTriedAgainOnTheirOwnUntilTheyAreWritten) {
    OntoACard onto;
    TriesByName tries;
    const auto why = onto.make([&](const ConversionJob& job) {
        const int n = tries.count(QFileInfo(job.sourceURL).fileName());
        if (n == 1)
            throw HEICConverter::ConversionError::outputDirectoryUnwritable(QFileInfo(job.request.store.to).path(), "No such file or directory", ENOENT);
        if (n == 2) throw std::system_error(EIO, std::generic_category(), "readdir");
        return convertFileWithImageWriter(job);
    });
    if (why) GTEST_SKIP() << why->toStdString();
    ASSERT_NO_FATAL_FAILURE(onto.add({"a.jpg", "b.jpg"}));
    // Another card comes and goes all along, faster than a try is due: the mounts bring tries nearer, never hold
    // them off.
    QTemporaryDir elsewhere;
    test::FatCard other(elsewhere.path(), "other", "0F0F0F0F");
    if (const auto whyNot = other.make()) GTEST_SKIP() << whyNot->toStdString();
    bool otherIn = true;
    QTimer churn;
    churn.setInterval(300);
    QObject::connect(&churn, &QTimer::timeout, [&] {
        if (otherIn) other.takeOut();
        else other.putIn();
        otherIn = !otherIn;
    });
    churn.start();
    onto.c.vm->startConversion();
    ASSERT_TRUE(test::waitUntil([&] { return !onto.c.vm->isConverting() && onto.note("a.jpg") != "no note"; }, 10000));
    const std::size_t notices = onto.c.center.added.size();
    EXPECT_TRUE(test::waitUntil([&] { return onto.c.vm->completedCount() == 2 && !onto.c.vm->isConverting(); }, 20000))
        << "a.jpg: " << onto.note("a.jpg") << "; b.jpg: " << onto.note("b.jpg");
    churn.stop();
    test::pumpFor(1500);
    EXPECT_EQ(tries.now(), (QHash<QString, int>{{"a.jpg", 3}, {"b.jpg", 3}}));
    EXPECT_EQ(QDir(onto.out).entryList(QDir::Files).size(), 2);
    EXPECT_EQ(onto.c.center.added.size(), notices + 1) << "a try that wrote nothing was told of";
}

// The output folder is on a card that is in and answers a drive's error on every try (a folder not there, a
// listing broken off, a driver timing out): each photo is tried a counted few times, then fails with the card's
// words, and is not tried again on its own; the card mended, Convert writes them.
TEST(ConverterDriveLanes, PhotosWhoseOutputCardIsInAndKeepsFailingFailWithItsWordsAfterACountedFewTries) {
    OntoACard onto;
    TriesByName tries;
    std::atomic<bool> mended{false};
    const QHash<QString, int> answers{{"enoent.jpg", ENOENT}, {"eio.jpg", EIO}, {"etimedout.jpg", ETIMEDOUT}};
    const auto why = onto.make([&](const ConversionJob& job) {
        const QString name = QFileInfo(job.sourceURL).fileName();
        tries.count(name);
        if (mended) return convertFileWithImageWriter(job);
        const int error = answers.value(name);
        if (error == EIO) throw std::system_error(EIO, std::generic_category(), "readdir");
        throw HEICConverter::ConversionError::outputDirectoryUnwritable(QFileInfo(job.request.store.to).path(), std::strerror(error), error);
    });
    if (why) GTEST_SKIP() << why->toStdString();
    ASSERT_NO_FATAL_FAILURE(onto.add(answers.keys()));
    const auto rows = [&] {
        std::string text;
        for (const ConversionTask& t : onto.c.vm->tasks())
            text += QFileInfo(t.sourceURL).fileName().toStdString() + "=" + std::to_string(int(t.status)) + " " +
                    t.errorMessage.value_or(onto.c.vm->waitNote(t).value_or("")).toStdString() + "; ";
        return text;
    };
    onto.c.vm->startConversion();
    ASSERT_TRUE(test::waitUntil([&] {
        return !onto.c.vm->isConverting() && std::all_of(onto.c.vm->tasks().cbegin(), onto.c.vm->tasks().cend(), [](const ConversionTask& t) {
                   return t.status == ConversionTask::Status::failed;
               });
    }, 60000)) << rows();
    for (const ConversionTask& t : onto.c.vm->tasks()) {
        const QString name = QFileInfo(t.sourceURL).fileName();
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(t.errorMessage.value_or(""), driveKeptFailing(answers.value(name), true));
    }
    const QHash<QString, int> triedThen = tries.now();
    // Tries that mounts brought sooner (other cards') don't count: at least the counted ones were made.
    for (auto it = triedThen.cbegin(); it != triedThen.cend(); ++it) EXPECT_GE(it.value(), kDriveErrorTries) << it.key().toStdString();
    test::pumpFor(2500);
    EXPECT_EQ(tries.now(), triedThen) << "tried again on its own";
    mended = true;
    onto.c.vm->startConversion();
    EXPECT_TRUE(test::waitUntil([&] { return onto.c.vm->completedCount() == 3 && !onto.c.vm->isConverting(); }, 20000)) << rows();
    EXPECT_EQ(QDir(onto.out).entryList(QDir::Files).size(), 3);
}

// A Stop while one photo of the run waits for the output card and another converts leaves both to Convert: neither
// is tried again on its own, nor says it waits; Convert writes both.
TEST(ConverterDriveLanes, AStopLeavesAPhotoThatWaitsForTheOutputCardToConvert) {
    OntoACard onto;
    test::Gate held;
    TriesByName tries;
    const auto why = onto.make([&](const ConversionJob& job) {
        const QString name = QFileInfo(job.sourceURL).fileName();
        const int n = tries.count(name);
        if (name == "a.jpg" && n == 1)
            throw HEICConverter::ConversionError::outputDirectoryUnwritable(QFileInfo(job.request.store.to).path(), "No such file or directory", ENOENT);
        if (name == "b.jpg" && n == 1) held.wait();
        return convertFileWithImageWriter(job);
    });
    if (why) GTEST_SKIP() << why->toStdString();
    const auto opened = qScopeGuard([&] { held.open(); });
    ASSERT_NO_FATAL_FAILURE(onto.add({"a.jpg", "b.jpg"}));
    onto.c.vm->startConversion();
    ASSERT_TRUE(test::waitUntil([&] { return held.arrived() == 1 && onto.note("a.jpg") != "no note"; }, 10000)) << onto.note("a.jpg");
    onto.c.vm->cancelConversion();
    held.open();
    test::pumpFor(4000);
    EXPECT_EQ(tries.now().value("a.jpg"), 1);
    for (const ConversionTask& t : onto.c.vm->tasks()) {
        SCOPED_TRACE(QFileInfo(t.sourceURL).fileName().toStdString());
        EXPECT_EQ(t.status, ConversionTask::Status::pending);
        EXPECT_EQ(onto.c.vm->waitNote(t).value_or("no note"), "no note");
    }
    onto.c.vm->startConversion();
    EXPECT_TRUE(test::waitUntil([&] { return onto.c.vm->completedCount() == 2 && !onto.c.vm->isConverting(); }, 20000));
    EXPECT_EQ(QDir(onto.out).entryList(QDir::Files).size(), 2);
}

// A photo swapped for another picture of its name before its first Convert: what each output of the run holds, by
// its decoded pixels. A uniform picture of its own colour each; an output is the one whose colour is nearest.
struct SwappedBeforeConvert {
    static constexpr int kOwn = 0, kOther = 4;  // writePhoto's colours: far apart

    QTemporaryDir outputs;
    Converter c;

    SwappedBeforeConvert() { c.vm->outputSettings().outputMode.set(OutputMode::custom(outputs.path())); }

    static cv::Scalar colourOf(const QString& path) {
        const DecodedImage image = ImageSource::open(path).decode();
        const double top = image.pixels.depth() == CV_16U ? 65535 : 255;
        const cv::Scalar mean = cv::mean(image.pixels);
        return {mean[0] / top, mean[1] / top, mean[2] / top};
    }
    static cv::Scalar colourWritten(int index) {
        QTemporaryDir dir;
        writePhoto(dir.filePath("p.jpg"), index);
        return colourOf(dir.filePath("p.jpg"));
    }
    // Which photo each output holds: "own" or "other".
    QStringList outputsHold() const {
        const cv::Scalar own = colourWritten(kOwn), other = colourWritten(kOther);
        QStringList held;
        for (const QString& name : QDir(outputs.path()).entryList(QDir::Files)) {
            const cv::Scalar colour = colourOf(outputs.filePath(name));
            held << (cv::norm(colour - own) < cv::norm(colour - other) ? "own" : "other");
        }
        return held;
    }
    void add(const QString& photo) {
        c.vm->addFiles({photo});
        ASSERT_TRUE(test::waitUntil([&] { return c.vm->tasks().size() == 1 && !c.vm->isAddingFiles(); }, 10000));
    }
    QString note() const { return c.vm->waitNote(c.vm->tasks().front()).value_or("no note"); }
    // Convert pressed with the other picture at its place: nothing is written, and the row says another file is there.
    void convertWaitsForItsOwn(const QString& drive) {
        c.vm->startConversion();
        const QString there = QString("Another file is at its place now: waits for the drive it was added from, looked for at %1").arg(drive);
        EXPECT_TRUE(test::waitUntil([&] { return !c.vm->isConverting() && note() == there; }, 15000)) << note().toStdString();
        EXPECT_EQ(c.vm->completedCount(), 0);
        EXPECT_EQ(outputsHold(), QStringList{});
    }
    // Its own picture back at its place: converted, once, from it.
    void ownBack() {
        EXPECT_TRUE(test::waitUntil([&] { return c.vm->completedCount() == 1 && !c.vm->isConverting(); }, 40000)) << note().toStdString();
        EXPECT_EQ(outputsHold(), QStringList{"own"});
    }
};

// Two FAT cards each hold DCIM/P.jpg, each its own picture. The first card's photo is added, the card pulled and the
// other put in at the same place before Convert: the other card's picture is never written under the photo's name,
// with serials that tell the cards apart and without any (their mounts' sources say nothing of them), and without
// any where both pictures are of one size and one time (a camera's burst), where only their content tells.
TEST(ConverterDriveLanes, AnAddedPhotoSwappedForAnotherCardsBeforeConvertIsNeverTakenFromIt) {
    struct Case {
        const char* what;
        bool serials;
        bool oneSizeAndTime;
    };
    for (const Case& c : {Case{"with serials", true, false}, Case{"without", false, false}, Case{"without, of one size and time", false, true}}) {
        const bool serials = c.serials;
        SCOPED_TRACE(c.what);
        // Its picture, padded past its end (no part of it) to one size and dated to one even second where asked.
        const auto put = [&](const QString& path, int index) {
            if (!c.oneSizeAndTime) return writePhoto(path, index);
            QTemporaryDir dir;
            writePhoto(dir.filePath("p.jpg"), index);
            QFile written(dir.filePath("p.jpg")), file(path);
            ASSERT_TRUE(written.open(QIODevice::ReadOnly));
            QByteArray bytes = written.readAll();
            ASSERT_LT(bytes.size(), 64 << 10);
            bytes.resize(64 << 10, '\0');
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
            file.close();
            const timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << std::strerror(errno);
        };
        std::optional<FileStamp> otherStamp;
        QTemporaryDir root;
        const auto source = serials ? test::FatCard::Source::named : test::FatCard::Source::unnamed;
        test::FatCard own{root.path(), "a", serials ? "1A2B3C4D" : QString(), source};
        test::FatCard other{root.path(), "b", serials ? "5E6F7A8B" : QString(), source};
        const QString photo = own.mountPoint() + "/DCIM/P.jpg";
        if (const auto why = other.make()) GTEST_SKIP() << why->toStdString();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(photo).path()));
        ASSERT_NO_FATAL_FAILURE(put(photo, SwappedBeforeConvert::kOther));
        otherStamp = fileStampAt(photo);
        other.takeOut();
        if (const auto why = own.make()) GTEST_SKIP() << why->toStdString();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(photo).path()));
        ASSERT_NO_FATAL_FAILURE(put(photo, SwappedBeforeConvert::kOwn));
        if (c.oneSizeAndTime) {
            const std::optional<FileStamp> ownStamp = fileStampAt(photo);
            ASSERT_TRUE(ownStamp && otherStamp && ownStamp->sameContent(*otherStamp));
        }

        SwappedBeforeConvert swap;
        ASSERT_NO_FATAL_FAILURE(swap.add(photo));
        own.pull();
        ASSERT_TRUE(other.putIn());
        swap.convertWaitsForItsOwn(own.mountPoint());
        other.takeOut();
        ASSERT_TRUE(own.putIn());
        swap.ownBack();
    }
}

// The same on a local folder: the photo replaced before Convert by another picture of its name (a new file there),
// or rewritten in place with the other picture padded to its size and its old modification time put back, where only
// its print tells (the change time of a rewrite is no photo's identity: a chmod gives one too).
TEST(ConverterDriveLanes, AnAddedLocalPhotoReplacedBeforeConvertIsNeverTakenFromTheOtherFile) {
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "rewritten in place, same size and times" : "replaced by a new file");
        QTemporaryDir folder;
        const QString photo = folder.filePath("P.jpg"), kept = folder.filePath("kept.bin"), staged = folder.filePath("other.bin");
        writePhoto(photo, SwappedBeforeConvert::kOwn);
        writePhoto(staged, SwappedBeforeConvert::kOther);
        QFile ownFile(photo), otherFile(staged);
        ASSERT_TRUE(ownFile.open(QIODevice::ReadOnly) && otherFile.open(QIODevice::ReadOnly));
        QByteArray ownBytes = ownFile.readAll(), otherBytes = otherFile.readAll();
        ownFile.close();
        otherFile.close();
        // Bytes after a JPEG's end are no part of its picture.
        const qsizetype size = std::max(ownBytes.size(), otherBytes.size());
        ownBytes.resize(size, '\0');
        otherBytes.resize(size, '\0');
        const auto put = [](const QString& path, const QByteArray& bytes) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size());
        };
        ASSERT_NO_FATAL_FAILURE(put(photo, ownBytes));
        ASSERT_NO_FATAL_FAILURE(put(kept, ownBytes));
        struct stat was {};
        ASSERT_EQ(::stat(QFile::encodeName(photo).constData(), &was), 0);

        SwappedBeforeConvert swap;
        ASSERT_NO_FATAL_FAILURE(swap.add(photo));
        if (inPlace) {
            ASSERT_NO_FATAL_FAILURE(put(photo, otherBytes));
            const timespec times[2] = {was.st_atim, was.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(photo).constData(), times, 0), 0) << std::strerror(errno);
            struct stat now {};
            ASSERT_EQ(::stat(QFile::encodeName(photo).constData(), &now), 0);
            ASSERT_EQ(now.st_size, was.st_size);
            ASSERT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
            ASSERT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec);
        } else {
            ASSERT_NO_FATAL_FAILURE(put(staged, otherBytes));
            ASSERT_TRUE(QFile::remove(photo) && QFile::rename(staged, photo));
        }
        swap.convertWaitsForItsOwn(driveHolding(QFileInfo(photo).canonicalFilePath()));
        ASSERT_TRUE(QFile::remove(photo) && QFile::copy(kept, photo));
        swap.ownBack();
    }
}

} // namespace drive_lanes

