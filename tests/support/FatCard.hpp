#pragma once
// A FAT card for the cases that need a drive of its own: one that is taken out, put in again, pulled, or that stops
// answering. Cases that use one skip where no card can be had, and depend on who runs them (the label
// "user-dependent").
#include "platform/FileSystemIdentity.hpp"
#include "platform/Paths.hpp"
#include "support/TestSupport.hpp"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <csignal>
#include <sys/mount.h>
#include <unistd.h>

namespace morv::test {

// A FAT card: an image made by mkfs.vfat, put in by mounting it with fusefat (which keeps file times to 2 s, as
// FAT does) and taken out by unmounting it. Its driver has written everything to the image once it has ended.
class FatCard {
public:
    // Cards of one folder go in at the same place, "card"; each has an image of its own, and a volume id when
    // given (eight hex digits), else mkfs.vfat's. Mounted as a user would type it, without naming its source, a
    // card has no identity of its own to be known by: its mount's source is the driver's name, and the kernel
    // gives the next such mount its device number.
    enum class Source { named, unnamed };
    explicit FatCard(const QString& folder, const QString& name = "card", const QString& volumeId = {},
                     Source source = Source::named)
        : image_(folder + "/" + name + ".img"), mountPoint_(folder + "/card"), volumeId_(volumeId), source_(source) {}
    ~FatCard() {
        thaw();
        takeOut();
        waitForTheDriver();
    }
    FatCard(const FatCard&) = delete;
    FatCard& operator=(const FatCard&) = delete;

    const QString& mountPoint() const { return mountPoint_; }
    // A volume label for make() to give it, as a camera's format does (fusefat lists it as a file dated ahead).
    void setLabel(const QString& label) { label_ = label; }
    // From its next mount, every name the system looks up on it is asked of its driver (none is kept between two
    // looks), and what a look finds is kept: each "getattr(<path>)" its driver logs for a file is one lookup of it by
    // name, whenever it came.
    void lookUpEveryName() { everyName_ = true; }
    // The image the card is read from (its medium).
    const QString& image() const { return image_; }

    // Makes the card and puts it in; says why no card can be had here, if none can.
    std::optional<QString> make() {
        const QString mkfs = tool("mkfs.vfat");
        driverPath_ = tool("fusefat");
        if (mkfs.isEmpty() || driverPath_.isEmpty()) return "mkfs.vfat (dosfstools) and fusefat are needed: scripts/setup installs them";
        if (::access("/dev/fuse", R_OK | W_OK) != 0) return QString("no FUSE here: /dev/fuse: ") + std::strerror(errno);
        QFile image(image_);
        if (!image.open(QIODevice::WriteOnly) || !image.resize(16 << 20)) return "no room for the card's image";
        image.close();
        QProcess format;
        QStringList arguments = volumeId_.isEmpty() ? QStringList{} : QStringList{"-i", volumeId_};
        if (!label_.isEmpty()) arguments << "-n" << label_;
        format.start(mkfs, arguments << image_);
        if (!format.waitForFinished(30000) || format.exitStatus() != QProcess::NormalExit || format.exitCode() != 0)
            return "mkfs.vfat failed: " + QString::fromLocal8Bit(format.readAllStandardError());
        QDir().mkpath(mountPoint_);
        if (!putIn()) return "fusefat could not mount the card: " + QString::fromLocal8Bit(output_);
        return std::nullopt;
    }
    // Makes the card a copy of `card`, block by block as dd copies one (its volume id, names, times and all), onto
    // an image of its own, and puts it in. `card` is out; its driver's end is waited for, which has then written
    // everything to its image.
    std::optional<QString> makeCopyOf(FatCard& card) {
        card.waitForTheDriver();
        driverPath_ = tool("fusefat");
        if (driverPath_.isEmpty()) return "fusefat is needed: scripts/setup installs it";
        if (::access("/dev/fuse", R_OK | W_OK) != 0) return QString("no FUSE here: /dev/fuse: ") + std::strerror(errno);
        QFile::remove(image_);
        if (!QFile::copy(card.image_, image_)) return "the card's image could not be copied";
        QDir().mkpath(mountPoint_);
        if (!putIn()) return "fusefat could not mount the copy: " + QString::fromLocal8Bit(output_);
        return std::nullopt;
    }
    // Put in at another place (as an automounter does when the card's old mount point is taken or left behind),
    // which is its place from now on.
    bool putInAt(const QString& mountPoint) {
        mountPoint_ = mountPoint;
        QDir().mkpath(mountPoint_);
        return putIn();
    }
    bool putIn() {
        waitForTheDriver();
        driver_ = std::make_unique<QProcess>();
        driver_->setProcessChannelMode(QProcess::MergedChannels);
        // To a file: the driver writes as it works, and a pipe nobody drains while the case waits on a read of
        // the card would hold the driver, and the read, for good.
        driver_->setStandardOutputFile(image_ + ".log");
        // In the foreground, so that its end can be waited for. The mount's source names the image, as the
        // drivers of most file systems name their device or image (fusefat's own is just "fusefat").
        // Its files are the user's, as a desktop mounts a card for the user who put it in (fusefat's own default
        // is root's).
        QString options = QStringLiteral("rw+,uid=%1,gid=%2").arg(::geteuid()).arg(::getegid());
        if (source_ == Source::named) options += ",fsname=" + image_;
        if (everyName_) options += QStringLiteral(",entry_timeout=0,negative_timeout=0,attr_timeout=3600");
        // In a process group of its own: the kernel continues every stopped process of a group that loses its last
        // parent outside it (a shell that started the case, ending), which would thaw a frozen card.
        driver_->setChildProcessModifier([] { ::setpgid(0, 0); });
        driver_->start(driverPath_, {"-f", "-o", options, image_, mountPoint_});
        // Known as running only once its start is waited for: the mount may well appear first, and until then
        // freeze() and thaw() would find no driver to signal.
        if (!driver_->waitForStarted(10000)) {
            output_ = driver_->errorString().toLocal8Bit();
            return false;
        }
        const bool in = test::waitUntil([&] {
            return isMountRoot(mountPoint_) || driver_->state() == QProcess::NotRunning;
        }, 10000) && isMountRoot(mountPoint_);
        if (!in) {
            QFile log(image_ + ".log");
            if (log.open(QIODevice::ReadOnly)) output_ = log.readAll();
        }
        return in;
    }
    // A card that stops answering (its driver stopped): every call on it waits until it answers again. The signal
    // stops each of the driver's threads as it next runs: this returns once all of them are stopped, so that
    // nothing asked of the card from now on is answered.
    void freeze() {
        const pid_t driver = driverId();
        // A freeze that stops nothing would let the case pass without the card ever hanging.
        if (driver <= 0) {
            ADD_FAILURE() << "no driver runs to stop";
            return;
        }
        ::kill(driver, SIGSTOP);
        const auto stopped = [&] {
            const QDir tasks(QStringLiteral("/proc/%1/task").arg(driver));
            const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            for (const QString& id : ids) {
                QFile stat(tasks.filePath(id + "/stat"));
                if (!stat.open(QIODevice::ReadOnly)) return false;
                // "pid (name) state …": the name may hold spaces and parentheses.
                const QByteArray line = stat.readAll();
                const qsizetype state = line.lastIndexOf(')') + 2;
                if (state < 2 || state >= line.size() || (line[state] != 'T' && line[state] != 't')) return false;
            }
            return !ids.isEmpty();
        };
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!stopped()) {
            if (std::chrono::steady_clock::now() >= limit) {
                ADD_FAILURE() << "the card's driver didn't stop";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void thaw() {
        if (const pid_t driver = driverId(); driver > 0) ::kill(driver, SIGCONT);
    }
    // Whether the driver is stopped now, as the kernel has its main thread. Reads /proc only, so that any thread
    // may ask while the card hangs.
    bool stopped() const {
        const pid_t driver = driverId();
        if (driver <= 0) return false;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(driver));
        if (!stat.open(QIODevice::ReadOnly)) return false;
        const QByteArray line = stat.readAll();
        const qsizetype state = line.lastIndexOf(')') + 2;
        return state >= 2 && state < line.size() && (line[state] == 'T' || line[state] == 't');
    }
    // A card with a file open on it leaves the path at once all the same: the system lets go of it when the
    // file is closed. Root unmounts it itself; a user who mounted it has FUSE's own tool, which may unmount only
    // that user's mounts.
    void takeOut() {
        if (!inTheTable()) return;
        const QByteArray at = QFile::encodeName(mountPoint_);
        if (::umount(at.constData()) == 0 || ::umount2(at.constData(), MNT_DETACH) == 0) return;
        const int refused = errno;
        QProcess fusermount;
        fusermount.setProcessChannelMode(QProcess::MergedChannels);
        fusermount.start(QStandardPaths::findExecutable(QStringLiteral("fusermount")), {"-u", "-z", mountPoint_});
        const bool ended = fusermount.waitForFinished(10000);
        if (inTheTable()) {
            ADD_FAILURE() << "the card stays in: umount: " << std::strerror(refused) << "; fusermount: "
                          << (ended ? fusermount.readAll().toStdString() : "did not end");
        }
    }

    // What its driver said of its work while it was in (fusefat names each request's path: "readdir(/DCIM)"), once
    // it is taken out and its driver has ended: it writes to its file in blocks.
    QByteArray takeOutForTheDriversLog() {
        takeOut();
        waitForTheDriver();
        QFile log(image_ + ".log");
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

    // Pulled from its reader: it leaves the path, and its driver is gone at once, so reads of its files still
    // open fail.
    void pull() {
        takeOut();
        if (driver_) {
            driver_->kill();
            driver_->waitForFinished();
        }
    }

private:
    static QString tool(const QString& name) {
        const QString onPath = QStandardPaths::findExecutable(name);
        return onPath.isEmpty() ? QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin"}) : onPath;
    }

    // Whether the card is in, as the table of mounts says: a card that has stopped answering is not asked.
    bool inTheTable() const { return driveHolding(mountPoint_) == mountPoint_; }
    // The running driver's process; 0 when none runs (one that ended, the card taken out or pulled, has none: a
    // signal to process 0 would reach every process of the group, other cases' cards included).
    pid_t driverId() const { return driver_ && driver_->state() == QProcess::Running ? pid_t(driver_->processId()) : 0; }

    void waitForTheDriver() {
        if (!driver_) return;
        if (!driver_->waitForFinished(10000)) {
            driver_->kill();
            driver_->waitForFinished();
        }
        driver_.reset();
    }

    QString image_, mountPoint_, volumeId_, driverPath_, label_;
    Source source_ = Source::named;
    bool everyName_ = false;
    std::unique_ptr<QProcess> driver_;
    QByteArray output_;
};

// What `folder` on a card holds once its driver has let go of the files removed while open. fusefat renames such a
// file to ".fuse_hidden…" and removes it when the last descriptor's release reaches it, which the kernel sends after
// close() has returned: on a loaded machine a list taken just after the close still shows it. One still there after
// 10 s is listed (a descriptor kept open).
inline QStringList filesOnTheCard(const QString& folder, QDir::Filters filters = QDir::Files | QDir::Hidden | QDir::System,
                                  QDir::SortFlags sort = QDir::NoSort) {
    const auto list = [&] { return QDir(folder).entryList(filters, sort); };
    const auto released = [&] {
        const QStringList names = list();
        return std::none_of(names.begin(), names.end(), [](const QString& n) { return n.startsWith(".fuse_hidden"); });
    };
    for (int waited = 0; !released() && waited < 10000; waited += 10) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return list();
}

// Runs `call` on the main thread with the card not answering, for 5 s at the most: true when it came back in
// that time (the card is then still frozen), false when it waited for the card.
inline bool returnsWhileTheCardHangs(FatCard& card, const std::function<void()>& call) {
    card.freeze();
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;
    std::atomic<bool> thawed{false};
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (returned.wait_for(lock, std::chrono::seconds(5), [&] { return done; })) return;
        thawed = true;
        card.thaw();
    });
    call();
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    returned.notify_all();
    watchdog.join();
    return !thawed;
}

} // namespace morv::test
