#pragma once
// A FAT card for benchmarks: an image made by mkfs.vfat, put in by mounting it with fusefat and taken out by
// unmounting it, each time a new driver process, so that what that process read is what the card gave in that
// mount. Cases skip (SkipWithError) where make() says why no card can be had.
#include "platform/Paths.hpp"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QThread>

#include <cstdint>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace morv::bench {

// What process `pid` has read so far, through any call that reads (rchar in its /proc io file); 0 when unknown.
inline std::int64_t bytesReadBy(const QString& pid) {
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (!io.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
    }
    return 0;
}

class FatImage {
public:
    // Named: the mount's source names the image, as a card reader's device is named, so the card is known by its
    // volume serial wherever it is mounted. Unnamed: the source is the driver's, and the card has no identity of
    // its own.
    enum class Source { named, unnamed };
    FatImage(const QString& image, const QString& mountPoint, Source source = Source::unnamed)
        : image_(image), mountPoint_(mountPoint), source_(source) {}
    ~FatImage() { takeOut(); }
    FatImage(const FatImage&) = delete;
    FatImage& operator=(const FatImage&) = delete;

    const QString& mountPoint() const { return mountPoint_; }
    // Makes an image of `bytes`, its clusters of `sectorsPerCluster` (0: mkfs.vfat's choice), and puts it in; says
    // why no image can be had here, if none can.
    std::optional<QString> make(qint64 bytes, int sectorsPerCluster = 0) {
        const QString mkfs = tool("mkfs.vfat");
        if (mkfs.isEmpty() || tool("fusefat").isEmpty() || ::access("/dev/fuse", R_OK | W_OK) != 0) return "no mkfs.vfat, fusefat or FUSE here";
        QFile image(image_);
        if (!image.open(QIODevice::WriteOnly) || !image.resize(bytes)) return "no room for the image";
        image.close();
        QStringList arguments{"-F", "32"};
        if (sectorsPerCluster > 0) arguments << "-s" << QString::number(sectorsPerCluster);
        QProcess format;
        format.start(mkfs, arguments << image_);
        if (!format.waitForFinished(60000) || format.exitCode() != 0) return "mkfs.vfat failed";
        return putIn() ? std::nullopt : std::optional<QString>("fusefat could not mount the image");
    }
    // The image's pages out of this computer's memory, so that the next mount reads it as it would a card.
    void dropFromMemory() const {
        QFile image(image_);
        if (!image.open(QIODevice::ReadOnly)) return;
        ::fdatasync(image.handle());
        ::posix_fadvise(image.handle(), 0, 0, POSIX_FADV_DONTNEED);
    }
    // Out of memory, then mounted afresh.
    bool putInCold() {
        takeOut();
        dropFromMemory();
        return putIn();
    }
    // Mounted, waiting until the mount is there.
    bool putIn() {
        if (!startDriver()) return false;
        for (int waited = 0; waited < 10000; waited += 20) {
            if (isMountRoot(mountPoint_)) return true;
            QThread::msleep(20);
        }
        return false;
    }
    // The driver started, the mount on its way: for a case that times from the mount and waits in its own loop.
    bool startDriver() {
        QDir().mkpath(mountPoint_);
        driver_ = std::make_unique<QProcess>();
        // To nowhere: fusefat tells every cluster it reads or writes on its output.
        driver_->setStandardOutputFile(QProcess::nullDevice());
        driver_->setStandardErrorFile(QProcess::nullDevice());
        // Large writes, so that filling a card of many photos takes minutes, not hours; reads are as they were.
        QString options = QStringLiteral("rw+,big_writes,uid=%1,gid=%2").arg(::geteuid()).arg(::getegid());
        if (source_ == Source::named) options += ",fsname=" + image_;
        driver_->start(tool("fusefat"), {"-f", "-o", options, image_, mountPoint_});
        return driver_->waitForStarted(10000);
    }
    // What the driver of this mount has read so far (its reads of the image, and of FUSE's requests).
    std::int64_t driverRead() const { return driver_ ? bytesReadBy(QString::number(driver_->processId())) : 0; }
    // Unmounted, and the driver ended, which has then written everything to the image.
    void takeOut() {
        if (!driver_) return;
        // Lazily where a file is still open on it: the card leaves the path at once all the same.
        if (QProcess::execute(tool("fusermount"), {"-u", mountPoint_}) != 0) QProcess::execute(tool("fusermount"), {"-u", "-z", mountPoint_});
        if (!driver_->waitForFinished(60000)) driver_->kill();
        driver_.reset();
    }

private:
    static QString tool(const QString& name) {
        const QString onPath = QStandardPaths::findExecutable(name);
        return onPath.isEmpty() ? QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin"}) : onPath;
    }
    QString image_, mountPoint_;
    Source source_;
    std::unique_ptr<QProcess> driver_;
};

} // namespace morv::bench
