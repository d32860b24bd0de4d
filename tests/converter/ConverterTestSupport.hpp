#pragma once
// Fixtures for the converter view model tests: a private settings file, a notification centre that records
// instead of posting, and a writer whose workers block until the test lets them go.
#include "converter/ConverterViewModel.hpp"
#include "converter/FolderWatcher.hpp"
#include "converter/PhotoRecord.hpp"
#include "platform/FileDigest.hpp"
#include "platform/FileStamp.hpp"
#include "platform/FileSystemIdentity.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/UserDefaults.hpp"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>

namespace morv {

inline void PrintTo(const OwedPhoto& photo, std::ostream* os) {
    *os << photo.name.toStdString();
    if (photo.seen()) *os << " (" << photo.size << " bytes, " << photo.digest.toStdString() << ")";
    else if (photo.namedMs > 0)
        *os << " (named at " << photo.namedMs << ", its card lost at " << photo.lostMs << ", the newest beside it at "
            << photo.newestBesideMs << ", its clock " << (photo.clockOffsetMs ? std::to_string(*photo.clockOffsetMs) : "not known") << ")";
}

} // namespace morv

namespace morv::test {

// The photo at `path` as the watcher hands it over, on a card whose root is the photo's folder.
inline PhotoRecord handedOver(const QString& path) {
    const auto stamp = fileStampAt(path);
    const QString root = QFileInfo(path).absolutePath();
    return PhotoRecord{.card = fileSystemIdentity(root), .root = root,
                        .known = {.name = QFileInfo(path).fileName(), .size = stamp ? stamp->size : 0,
                                  .modifiedNs = stamp ? stamp->modifiedNs : 0, .changedNs = stamp ? stamp->changedNs : 0,
                                  .digest = fileContentDigest(path)}};
}

class RecordingCenter : public NotificationCenter {
public:
    std::vector<NotificationRequest> added;
    void getNotificationSettings(std::function<void(NotificationSettings)> completion) override {
        completion(NotificationSettings{NotificationAuthorizationStatus::authorized});
    }
    void add(const NotificationRequest& r, std::function<void(QString)> completion) override {
        added.push_back(r);
        if (completion) completion({});
    }
};

// A writer for the queue tests. Each file blocks until released by name; it then "writes" the given size (or
// fails), recording the output path while it is in flight.
class LatchedWriter {
public:
    struct Result {
        std::int64_t size = 0;
        bool fail = false;
    };

    FileConverter converter() {
        return [this](const ConversionJob& job) -> ConvertedFile {
            const QString name = QFileInfo(job.sourceURL).fileName();
            std::unique_lock lock(mutex_);
            inFlight_.push_back(job);
            maxInFlight_ = std::max(maxInFlight_, int(inFlight_.size()));
            ++started_[name];
            changed_.notify_all();
            changed_.wait(lock, [&] { return releaseAll_ || released_.count(name) > 0; });
            const Result r = released_.count(name) ? released_[name] : Result{1, false};
            released_.erase(name);
            inFlight_.erase(std::find_if(inFlight_.begin(), inFlight_.end(),
                                         [&](const ConversionJob& j) { return j.sourceURL == job.sourceURL; }));
            if (r.fail) throw std::runtime_error("encoder refused the file");
            return ConvertedFile(r.size);
        };
    }

    void release(const QString& fileName, Result result) {
        std::lock_guard lock(mutex_);
        released_[fileName] = result;
        changed_.notify_all();
    }
    // Lets every waiting and future file finish (a test's teardown, so that no worker is left blocked).
    void releaseAll() {
        std::lock_guard lock(mutex_);
        releaseAll_ = true;
        changed_.notify_all();
    }
    QStringList inFlightNames() const {
        std::lock_guard lock(mutex_);
        QStringList names;
        for (const ConversionJob& j : inFlight_) names << QFileInfo(j.sourceURL).fileName();
        names.sort();
        return names;
    }
    QList<ConversionJob> inFlightJobs() const {
        std::lock_guard lock(mutex_);
        return QList<ConversionJob>(inFlight_.begin(), inFlight_.end());
    }
    int maxInFlight() const {
        std::lock_guard lock(mutex_);
        return maxInFlight_;
    }
    int startedCount(const QString& fileName) const {
        std::lock_guard lock(mutex_);
        const auto it = started_.find(fileName);
        return it == started_.end() ? 0 : it->second;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ConversionJob> inFlight_;
    std::map<QString, Result> released_;
    std::map<QString, int> started_;
    int maxInFlight_ = 0;
    bool releaseAll_ = false;
};

// A PNG's signature and its first chunk, as a cut or damaged file may hold them: all the header reader reads.
inline QByteArray pngHead(std::uint32_t width, std::uint32_t height, char depth = 8) {
    QByteArray bytes("\x89PNG\r\n\x1A\n", 8);
    const auto bigEndian = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) bytes.append(char((v >> shift) & 0xFF));
    };
    bigEndian(13);
    bytes.append("IHDR");
    bigEndian(width);
    bigEndian(height);
    bytes.append(depth).append('\6').append(3, '\0');
    bigEndian(0);  // its check is not read
    return bytes;
}

inline void writeBytes(const QString& path, qint64 size) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write test file");
    f.write(QByteArray(size, 'x'));
}

} // namespace morv::test
