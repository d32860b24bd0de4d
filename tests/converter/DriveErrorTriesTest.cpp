// A card that is in and answers EIO on every read: its photos, watched or added, are tried a counted few times,
// spaced out, then fail with what the card said; Convert takes them again. Real FAT cards, the real writer, the
// card's reads failed by this program's own read calls.
#include "ConverterTestSupport.hpp"

#include "converter/DriveErrorTries.hpp"
#include "imageio/ImageEncoder.hpp"
#include "platform/LanguageManager.hpp"
#include "support/FatCard.hpp"
#include "support/TestSupport.hpp"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <dlfcn.h>
#include <sys/sendfile.h>
#include <unistd.h>

namespace drive_error_tries {
// The folder whose files' every read fails with EIO, as a card with bad sectors answers.
std::atomic<const QByteArray*> readsFailIn{nullptr};

bool failsHere(int fd) {
    const QByteArray* folder = readsFailIn.load();
    if (!folder) return false;
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = 0;
    return std::strncmp(path, folder->constData(), std::size_t(folder->size())) == 0 && path[folder->size()] == '/';
}

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}
} // namespace drive_error_tries

extern "C" {
ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    static const auto real = drive_error_tries::next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    if (drive_error_tries::failsHere(fd)) return errno = EIO, -1;
    return real(fd, buffer, count, offset);
}
ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
    static const auto real = drive_error_tries::next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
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
        vm = std::make_unique<ConverterViewModel>(env);
        vm->outputSettings().outputMode.set(OutputMode::custom(outputs));
        QObject::connect(vm.get(), &ConverterViewModel::tasksChanged, vm.get(), [this] {
            const bool now = row() && row()->status == ConversionTask::Status::converting;
            if (now && !converting) ++tries;
            converting = now;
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

    QTemporaryDir settingsDir;
    UserDefaults defaults{settingsDir.filePath("defaults.conf")};
    test::RecordingCenter center;
    ConverterEnvironment env;
    std::atomic<int> tries{0};
    bool converting = false;
    std::unique_ptr<ConverterViewModel> vm;
};

// The least time the counted tries take: the waits between them.
std::chrono::milliseconds spacedTries() {
    std::chrono::milliseconds total{0};
    for (int n = 1; n < kDriveErrorTries; ++n) total += waitAfterDriveErrors(n);
    return total;
}

// After the counted tries, spaced out, the photo's row is failed with the card's words; the card mended, Convert
// takes it again and writes it.
void triedACountedFewTimesThenFailed(Converter& c, FailingReads& reads, const QElapsedTimer& since) {
    const QString said = driveKeptFailing(EIO, false);
    ASSERT_TRUE(test::waitUntil([&] {
        const auto row = c.row();
        return row && row->status == ConversionTask::Status::failed && !c.vm->isConverting();
    }, 60000)) << c.rows();
    EXPECT_EQ(c.row()->errorMessage.value_or(""), said) << c.rows();
    EXPECT_TRUE(said.contains(QString::fromLocal8Bit(std::strerror(EIO))));
    // Tries that mounts brought sooner (other cards') don't count: at least the counted ones were made.
    const int tried = c.tries.load();
    EXPECT_GE(tried, kDriveErrorTries);
    // Qt's coarse timers may fire up to 5 % early.
    EXPECT_GE(since.elapsed(), spacedTries().count() * 9 / 10);
    // Failed for good: not tried again on its own.
    test::pumpFor(2500);
    EXPECT_EQ(c.tries.load(), tried);

    reads.end();
    c.vm->startConversion();
    EXPECT_TRUE(test::waitUntil([&] { return c.vm->completedCount() == 1 && !c.vm->isConverting(); }, 30000)) << c.rows();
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

} // namespace drive_error_tries
