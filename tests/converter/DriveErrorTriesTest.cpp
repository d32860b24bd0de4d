// A card that is in and answers EIO on every read: its photos, watched or added, are tried a counted few times,
// spaced out, then fail with what the card said; Convert takes them again. Real FAT cards, the real writer, the
// card's reads failed by this program's own read calls.
#include "ConverterTestSupport.hpp"
#include "PacedReads.hpp"

#include "converter/DriveWaits.hpp"
#include "imageio/ImageEncoder.hpp"
#include "platform/LanguageManager.hpp"
#include "support/FatCard.hpp"
#include "support/TestSupport.hpp"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <dlfcn.h>
#include <sys/sendfile.h>
#include <unistd.h>

namespace drive_error_tries {
// The folder whose files' every read fails with EIO, as a card with bad sectors answers.
std::atomic<const QByteArray*> readsFailIn{nullptr};

// Whether the file open at `fd` lies below `folder`.
bool isBelow(int fd, const QByteArray* folder) {
    if (!folder) return false;
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = 0;
    return std::strncmp(path, folder->constData(), std::size_t(folder->size())) == 0 && path[folder->size()] == '/';
}

bool failsHere(int fd) { return isBelow(fd, readsFailIn.load()); }

// A file's first read (at its start) waits for its turn where its folder's reads are paced.
void paced(int fd, off64_t offset) {
    PacedReads* paced = readsPacedIn.load();
    if (offset == 0 && paced && isBelow(fd, &paced->folder())) paced->take();
}

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}
} // namespace drive_error_tries

extern "C" {
ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    static const auto real = drive_error_tries::next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    drive_error_tries::paced(fd, offset);
    if (drive_error_tries::failsHere(fd)) return errno = EIO, -1;
    return real(fd, buffer, count, offset);
}
ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
    static const auto real = drive_error_tries::next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    drive_error_tries::paced(fd, offset);
    if (drive_error_tries::failsHere(fd)) return errno = EIO, -1;
    return real(fd, buffer, count, offset);
}
ssize_t read(int fd, void* buffer, size_t count) {
    static const auto real = drive_error_tries::next<ssize_t (*)(int, void*, size_t)>("read");
    if (drive_error_tries::failsHere(fd)) return errno = EIO, -1;
    return real(fd, buffer, count);
}
ssize_t copy_file_range(int in, off64_t* inAt, int out, off64_t* outAt, size_t length, unsigned int flags) {
    static const auto real = drive_error_tries::next<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned int)>("copy_file_range");
    if (drive_error_tries::failsHere(in)) return errno = EIO, -1;
    return real(in, inAt, out, outAt, length, flags);
}
ssize_t sendfile(int out, int in, off_t* at, size_t count) {
    static const auto real = drive_error_tries::next<ssize_t (*)(int, int, off_t*, size_t)>("sendfile");
    if (drive_error_tries::failsHere(in)) return errno = EIO, -1;
    return real(out, in, at, count);
}
}

using namespace morv;
using namespace std::chrono_literals;

namespace drive_error_tries {

void writePhoto(const QString& path) {
    DecodedImage image;
    image.pixels = cv::Mat(24, 24, CV_8UC4, cv::Scalar(40, 90, 160, 255));
    encodeImage(image, ImageFileType::jpeg, path, {});
}

// Reads of the files below `folder` fail with EIO for as long as it lives.
class FailingReads {
public:
    explicit FailingReads(const QString& folder) : folder_(QFile::encodeName(folder)) { readsFailIn = &folder_; }
    ~FailingReads() { end(); }
    void end() { readsFailIn = nullptr; }
    FailingReads(const FailingReads&) = delete;
    FailingReads& operator=(const FailingReads&) = delete;

private:
    const QByteArray folder_;
};

// A view model over private settings, converting with the image writer and counting the tries: each time the row
// is taken into a conversion (a check of the file at its place may end a try before the writer reads it).
struct Converter {
    explicit Converter(const QString& outputs) {
        LanguageManager::shared().setLocale(LanguageManager::AppLocale::en);
        env.defaults = &defaults;
        env.notifications = &center;
        clock.start();
        vm = std::make_unique<ConverterViewModel>(env);
        vm->outputSettings().outputMode.set(OutputMode::custom(outputs));
        QObject::connect(vm.get(), &ConverterViewModel::tasksChanged, vm.get(), [this] {
            QSet<QString> now;
            for (const ConversionTask& t : vm->tasks())
                if (t.status == ConversionTask::Status::converting) now.insert(QFileInfo(t.sourceURL).fileName());
            for (const QString& name : now)
                if (!converting.contains(name)) triesOf[name].append(clock.elapsed());
            converting = now;
            for (const ConversionTask& t : vm->tasks())
                if (const auto note = vm->waitNote(t)) notes.insert(*note);
        });
    }
    ~Converter() { vm.reset(); }

    std::string rows() const {
        std::string text;
        for (const ConversionTask& t : vm->tasks())
            text += QFileInfo(t.sourceURL).fileName().toStdString() + "=" + std::to_string(int(t.status)) + " " +
                    t.errorMessage.value_or(vm->waitNote(t).value_or("")).toStdString() + "; ";
        return text;
    }
    std::optional<ConversionTask> row() const {
        if (vm->tasks().size() != 1) return std::nullopt;
        return vm->tasks().front();
    }
    QHash<QString, QList<qint64>> triesByName() const { return triesOf; }

    QTemporaryDir settingsDir;
    UserDefaults defaults{settingsDir.filePath("defaults.conf")};
    test::RecordingCenter center;
    ConverterEnvironment env;
    QSet<QString> converting;  // the rows converting as the list last changed
    QElapsedTimer clock;
    QHash<QString, QList<qint64>> triesOf;  // when each source (by its name) was taken into a conversion
    QSet<QString> notes;  // what the rows said while they waited
    std::unique_ptr<ConverterViewModel> vm;
};

// The least time the counted tries take: the waits between them.
std::chrono::milliseconds spacedTries() {
    std::chrono::milliseconds total{0};
    for (int n = 1; n < kDriveErrorTries; ++n) total += waitAfterDriveErrors(n);
    return total;
}

// After the counted tries, spaced out, every photo's row is failed with the card's words; the card mended, Convert
// takes them again and writes them.
void triedACountedFewTimesThenFailed(Converter& c, FailingReads& reads, const QElapsedTimer& since, qsizetype photos = 1) {
    const QString said = driveKeptFailing(EIO, false);
    ASSERT_TRUE(test::waitUntil([&] {
        return c.vm->tasks().size() == photos && !c.vm->isConverting() &&
               std::all_of(c.vm->tasks().cbegin(), c.vm->tasks().cend(),
                           [](const ConversionTask& t) { return t.status == ConversionTask::Status::failed; });
    }, 60000)) << c.rows();
    for (const ConversionTask& t : c.vm->tasks()) EXPECT_EQ(t.errorMessage.value_or(""), said) << c.rows();
    EXPECT_TRUE(said.contains(QString::fromLocal8Bit(std::strerror(EIO))));
    // Tries that mounts or another photo's run brought sooner don't count: at least the counted ones were made,
    // and each photo's span the waits between them. Qt's coarse timers may fire up to 5 % early.
    const auto tried = c.triesByName();
    EXPECT_EQ(tried.size(), photos);
    for (auto it = tried.cbegin(); it != tried.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        EXPECT_GE(it->size(), kDriveErrorTries);
        if (!it->isEmpty()) {
            EXPECT_GE(it->back() - it->front(), spacedTries().count() * 9 / 10);
        }
    }
    EXPECT_GE(since.elapsed(), spacedTries().count() * 9 / 10);
    // Between the tries the card is in: the rows say it answered with an error and the try that comes, never that
    // the photo waits for its card to be back.
    QSet<QString> between;
    for (int counted = 1; counted < kDriveErrorTries; ++counted) between.insert(driveErrorTryNote(counted, false));
    EXPECT_EQ(c.notes, between) << QStringList(c.notes.cbegin(), c.notes.cend()).join(" | ").toStdString();
    // Failed for good: not tried again on its own.
    test::pumpFor(2500);
    EXPECT_EQ(c.triesByName(), tried);

    reads.end();
    c.vm->startConversion();
    EXPECT_TRUE(test::waitUntil([&] { return c.vm->completedCount() == photos && !c.vm->isConverting(); }, 30000)) << c.rows();
}

TEST(ConverterDriveErrorTries, AWatchedPhotoOfACardThatAnswersEIOWhileInFailsWithItsWordsAfterACountedFewTries) {
    QTemporaryDir root, outputs;
    test::FatCard card(root.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const QString watched = card.mountPoint() + "/DCIM";
    ASSERT_TRUE(QDir().mkpath(watched));
    Converter c(outputs.path());
    c.vm->startWatching(watched, false);
    ASSERT_EQ(c.vm->watchedFolderURL(), watched);
    FailingReads reads(card.mountPoint());
    QElapsedTimer since;
    since.start();
    QTemporaryDir staging;
    writePhoto(staging.filePath("IMG_0001.JPG"));
    ASSERT_TRUE(QFile::copy(staging.filePath("IMG_0001.JPG"), watched + "/IMG_0001.JPG"));
    triedACountedFewTimesThenFailed(c, reads, since);
    c.vm->stopWatching();
}

TEST(ConverterDriveErrorTries, AnAddedPhotoOfACardThatAnswersEIOWhileInFailsWithItsWordsAfterACountedFewTries) {
    QTemporaryDir root, outputs;
    test::FatCard card(root.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    writePhoto(card.mountPoint() + "/IMG_0001.JPG");
    Converter c(outputs.path());
    c.vm->addFiles({card.mountPoint() + "/IMG_0001.JPG"});
    ASSERT_TRUE(test::waitUntil([&] { return c.row() && !c.vm->isAddingFiles(); }, 10000));
    FailingReads reads(card.mountPoint());
    QElapsedTimer since;
    since.start();
    c.vm->startConversion();
    triedACountedFewTimesThenFailed(c, reads, since);
}

// An added and a watched photo of one card that answers EIO while in obey the one count: each is tried the
// counted few times, spaced out, and both end failed with the card's words: the other's runs, which take it too,
// neither end it sooner nor hold it up.
TEST(ConverterDriveErrorTries, AnAddedAndAWatchedPhotoOfOneFailingCardObeyTheSameCount) {
    QTemporaryDir root, outputs;
    test::FatCard card(root.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const QString watched = card.mountPoint() + "/DCIM";
    ASSERT_TRUE(QDir().mkpath(watched));
    writePhoto(card.mountPoint() + "/ADDED.JPG");
    Converter c(outputs.path());
    c.vm->startWatching(watched, false);
    ASSERT_EQ(c.vm->watchedFolderURL(), watched);
    c.vm->addFiles({card.mountPoint() + "/ADDED.JPG"});
    ASSERT_TRUE(test::waitUntil([&] { return c.row() && !c.vm->isAddingFiles(); }, 10000));
    FailingReads reads(card.mountPoint());
    QElapsedTimer since;
    since.start();
    c.vm->startConversion();
    QTemporaryDir staging;
    writePhoto(staging.filePath("IMG_0001.JPG"));
    ASSERT_TRUE(QFile::copy(staging.filePath("IMG_0001.JPG"), watched + "/IMG_0001.JPG"));
    triedACountedFewTimesThenFailed(c, reads, since, 2);
    c.vm->stopWatching();
}

} // namespace drive_error_tries
