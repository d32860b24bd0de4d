#include "converter/HeldListing.hpp"

#include "converter/CardReturn.hpp"

#include "platform/DataFile.hpp"
#include "platform/FileDigest.hpp"
#include "platform/PathCodec.hpp"
#include "platform/Paths.hpp"
#include "platform/SetAsideNotice.hpp"

#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace morv {
namespace {

// An earlier version's listing ("MORVHLD1") printed its files by name and change time: it reads as none.
constexpr char kMagic[8] = {'M', 'O', 'R', 'V', 'H', 'L', 'D', '2'};
// A million files: past that the folder is not listed, and a cut run's folder is judged as a clean one's.
constexpr std::uint64_t kMaxHeldPrints = HeldListing::kMaxFiles;
constexpr std::size_t kMaxHeldFileBytes = std::size_t(16) << 20;
constexpr std::uint32_t kMaxHeldText = 4096;
constexpr std::size_t kAppendedBytes = 1 + sizeof(HeldListing::Print);
constexpr char kHeldWhat[] = "the kept listing";

template <typename T>
void put(QByteArray& bytes, T value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads what the stored form holds, in order, or fails.
class Reader {
public:
    explicit Reader(const QByteArray& bytes) : bytes_(bytes) {}
    template <typename T>
    bool get(T& value) {
        if (bytes_.size() - at_ < qsizetype(sizeof value)) return false;
        std::memcpy(&value, bytes_.constData() + at_, sizeof value);
        at_ += sizeof value;
        return true;
    }
    std::optional<QString> text() {
        std::uint32_t size = 0;
        if (!get(size) || size > kMaxHeldText || bytes_.size() - at_ < qsizetype(size)) return std::nullopt;
        const QString text = decodePath(QByteArray(bytes_.constData() + at_, size));
        at_ += size;
        return text;
    }
    qsizetype left() const { return bytes_.size() - at_; }

private:
    const QByteArray& bytes_;
    qsizetype at_ = 0;
};

// By its bytes: a folder whose path isn't text is kept as that folder.
void putText(QByteArray& bytes, const QString& text) {
    const QByteArray encoded = encodePath(text);
    put(bytes, std::uint32_t(encoded.size()));
    bytes.append(encoded);
}

} // namespace

HeldListing::HeldListing(QString file, std::function<void()> beforeEachWrite)
    : file_(std::move(file)), beforeEachWrite_(std::move(beforeEachWrite)) {}

HeldListing::~HeldListing() = default;

std::uint64_t HeldListing::hand(std::function<void()> write) {
    const std::uint64_t turn = ++asked_;
    runOn(writer_, [this, turn, write = std::move(write)] {
        // Its turn is over whatever it threw: a wait for a later one never hangs on it.
        const auto over = qScopeGuard([&] {
            {
                std::lock_guard lock(turnMutex_);
                done_ = turn;
            }
            turnTaken_.notify_all();
        });
        write();
    });
    return turn;
}

void HeldListing::waitForTurn(std::uint64_t turn) {
    std::unique_lock lock(turnMutex_);
    turnTaken_.wait(lock, [&] { return done_ >= turn; });
}

void HeldListing::settle() {
    std::uint64_t turn = 0;
    {
        std::lock_guard lock(mutex_);
        turn = asked_;
    }
    waitForTurn(turn);
}

void HeldListing::lost(std::uint64_t listing) {
    std::lock_guard lock(mutex_);
    if (listing != listing_) return;
    written_ = false;
    base_.reset();
    added_.clear();
    removed_.clear();
}

HeldListing::Print HeldListing::printOf(const QString& name, const FileStamp& stamp, bool byInode) {
    // The two kinds never meet: a listing is of one kind.
    QByteArray bytes(1, byInode ? 'i' : 'n');
    if (byInode) put(bytes, stamp.inode);
    else bytes.append(encodePath(name));
    put(bytes, stamp.size);
    put(bytes, stamp.modifiedNs);
    return bytesDigest(bytes.constData(), std::size_t(bytes.size())).left(16).toULongLong(nullptr, 16);
}

HeldListing::Print HeldListing::contentPrintOf(std::int64_t size, const QString& head) {
    QByteArray bytes(1, 'h');
    put(bytes, size);
    bytes.append(head.toLatin1());
    return bytesDigest(bytes.constData(), std::size_t(bytes.size())).left(16).toULongLong(nullptr, 16);
}

bool HeldListing::keepsInodes(const QString& folder) {
    struct statfs fs {};
    if (::statfs(encodePath(folder).constData(), &fs) != 0) return false;
    // vfat and exfat number a file by where its entry lies, anew at each mount; a FUSE driver by its own count.
    constexpr decltype(fs.f_type) kFat = 0x4d44, kExFat = 0x2011BAB0, kFuse = 0x65735546;
    return fs.f_type != kFat && fs.f_type != kExFat && fs.f_type != kFuse;
}

bool HeldListing::Held::holds(Print print) const { return std::binary_search(prints.cbegin(), prints.cend(), print); }

QByteArray HeldListing::encode(const Held& held) {
    QByteArray bytes(kMagic, sizeof kMagic);
    putText(bytes, held.folder);
    putText(bytes, held.card);
    bytes.append(held.byInode ? 'i' : 'n');
    put(bytes, std::uint64_t(held.prints.size()));
    bytes.append(reinterpret_cast<const char*>(held.prints.data()), qsizetype(held.prints.size() * sizeof(Print)));
    return bytes;
}

std::optional<HeldListing::Held> HeldListing::decode(const QByteArray& bytes) {
    Reader read(bytes);
    char magic[sizeof kMagic];
    if (!read.get(magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0) return std::nullopt;
    Held held;
    const auto folder = read.text(), card = folder ? read.text() : std::nullopt;
    char kind = 0;
    std::uint64_t count = 0;
    if (!card || folder->isEmpty() || !read.get(kind) || (kind != 'i' && kind != 'n') || !read.get(count) || count > kMaxHeldPrints || std::uint64_t(read.left()) < count * sizeof(Print))
        return std::nullopt;
    held.folder = *folder;
    held.card = *card;
    held.byInode = kind == 'i';
    held.prints.resize(count);
    for (Print& print : held.prints) read.get(print);
    std::sort(held.prints.begin(), held.prints.end());
    QSet<Print> added, removed;
    // Appended as the run went; a cut in the middle of the last leaves part of it, which says nothing.
    while (read.left() >= qsizetype(kAppendedBytes)) {
        char op = 0;
        Print print = 0;
        read.get(op);
        read.get(print);
        if (op == '+') {
            removed.remove(print);
            added.insert(print);
        } else if (op == '-') {
            added.remove(print);
            removed.insert(print);
        } else {
            return std::nullopt;
        }
        if (std::uint64_t(added.size()) > kMaxHeldPrints) return std::nullopt;
    }
    if (!removed.isEmpty()) {
        std::erase_if(held.prints, [&](Print p) { return removed.contains(p); });
    }
    for (const Print p : std::as_const(added))
        if (!held.holds(p)) held.prints.push_back(p);
    std::sort(held.prints.begin(), held.prints.end());
    held.prints.erase(std::unique(held.prints.begin(), held.prints.end()), held.prints.end());
    return held;
}

std::optional<HeldListing::Held> HeldListing::left() const {
    if (file_.isEmpty() || touched_) return std::nullopt;
    // The writer waits while it is read; a write asked meanwhile makes it this run's.
    std::lock_guard lock(fileMutex_);
    if (touched_) return std::nullopt;
    // Another user's file at our listing's name is none of ours, whatever it holds: it tells nothing of a run of ours.
    if (SetAsideNotice::setAsideIfAnotherUsers(file_, kHeldWhat)) return std::nullopt;
    struct stat st {};
    const bool there = ::stat(encodePath(file_).constData(), &st) == 0;
    // One of ours that can't be read is set aside before this run writes over it, and said.
    const auto setAside = [&](const char* why) -> std::optional<Held> {
        SetAsideNotice::setAside(file_, kHeldWhat, why);
        Held damaged;
        damaged.damagedSinceMs = std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
        return damaged;
    };
    std::optional<Held> held;
    try {
        held = decode(QByteArray::fromStdString(readWholeFile(file_, kMaxHeldFileBytes)));
    } catch (const std::filesystem::filesystem_error& e) {
        if (there && isUnusableDataFile(e.code())) return setAside(e.what());
        return std::nullopt;
    }
    if (!held) return setAside("it doesn't read as a listing");
    return held;
}

std::uint64_t HeldListing::open() { return ++session_; }

void HeldListing::begin(std::uint64_t session, const std::optional<Held>& held) {
    std::lock_guard lock(mutex_);
    if (session != session_ || file_.isEmpty()) return;
    touched_ = true;
    written_ = false;
    added_.clear();
    removed_.clear();
    base_.reset();
    begun_ = session;
    const std::uint64_t listing = ++listing_;
    if (!held || std::uint64_t(held->prints.size()) > kMaxHeldPrints) {
        hand([this, session] {
            std::lock_guard file(fileMutex_);
            if (beforeEachWrite_) beforeEachWrite_();
            ::unlink(encodePath(file_).constData());
            fileWritten_ = false;
            writtenBegun_ = session;
        });
        return;
    }
    auto sorted = std::make_shared<Held>(*held);
    std::sort(sorted->prints.begin(), sorted->prints.end());
    written_ = true;
    folder_ = held->folder;
    byInode_ = held->byInode;
    base_ = sorted;
    hand([this, session, listing, whole = std::weak_ptr<const Held>(base_)] {
        // Superseded (a newer begin writes its own, an end removes it): nothing to write.
        const std::shared_ptr<const Held> sorted = whole.lock();
        if (!sorted || listing != listing_) return;
        const QByteArray bytes = encode(*sorted);
        int error = 0;
        bool written = false;
        {
            std::lock_guard file(fileMutex_);
            if (beforeEachWrite_) beforeEachWrite_();
            written = replaceDataFile(file_, bytes, &error);
            // What was there stays: a removal asked before this begin still takes it.
            fileWritten_ = written;
            if (written) writtenBegun_ = session;
        }
        if (!written) {
            qWarning("cannot write what the watched folder holds to %s: %s", qPrintable(file_), std::strerror(error));
            lost(listing);
        }
    });
}

bool HeldListing::holds(Print print) const {
    return !removed_.contains(print) && (added_.contains(print) || (base_ && std::binary_search(base_->prints.cbegin(), base_->prints.cend(), print)));
}

std::optional<bool> HeldListing::holdsNow(std::uint64_t session, const QString& folder, const QString& name, const FileStamp& stamp,
                                          bool byInodeOnly) const {
    std::lock_guard lock(mutex_);
    if (!written_ || session != session_ || begun_ != session || folder != folder_ || (byInodeOnly && !byInode_)) return std::nullopt;
    return holds(printOf(name, stamp, byInode_));
}

void HeldListing::append(std::uint64_t listing, char op, const std::vector<Print>& prints) {
    // A newer begin writes its listing whole, an end removes it: this one's appends would only be waited for.
    if (listing != listing_) return;
    QByteArray bytes;
    for (const Print p : prints) {
        bytes.append(op);
        put(bytes, p);
    }
    bool whole = false;
    int error = 0;
    {
        std::lock_guard file(fileMutex_);
        if (!fileWritten_) return;
        if (beforeEachWrite_) beforeEachWrite_();
        const int fd = ::open(encodePath(file_).constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd >= 0) {
            whole = ::write(fd, bytes.constData(), std::size_t(bytes.size())) == bytes.size();
            error = errno;
            ::close(fd);
        } else {
            error = errno;
        }
        // A listing that can't follow would name too little: none is better (the next start is a clean one's).
        if (!whole) {
            ::unlink(encodePath(file_).constData());
            fileWritten_ = false;
        }
    }
    if (!whole) {
        qWarning("cannot add to what the watched folder holds in %s: %s", qPrintable(file_), std::strerror(error));
        lost(listing);
    }
}

void HeldListing::add(const QString& folder, const std::vector<File>& files) {
    bool byInode = false;
    std::vector<const File*> fresh;
    {
        std::lock_guard lock(mutex_);
        if (!written_ || folder != folder_) return;
        byInode = byInode_;
        for (const File& file : files)
            if (!holds(printOf(file.name, file.stamp, byInode))) fresh.push_back(&file);
    }
    if (fresh.empty()) return;
    std::vector<Print> prints;
    for (const File* file : fresh) {
        prints.push_back(printOf(file->name, file->stamp, byInode));
        if (byInode) continue;
        // On a card, read off the lock, once, and only while it is still what was recorded: another file at its
        // place is none of it.
        const QString path = pathInFolder(folder, file->name);
        const auto now = fileStampAt(path);
        if (!now || now->size != file->stamp.size || now->modifiedNs != file->stamp.modifiedNs) continue;
        if (const QString head = headDigest(path); !head.isEmpty()) prints.push_back(contentPrintOf(file->stamp.size, head));
    }
    std::lock_guard lock(mutex_);
    if (!written_ || folder != folder_ || byInode != byInode_) return;
    std::vector<Print> added;
    for (const Print p : prints) {
        if (holds(p)) continue;
        added.push_back(p);
        added_.insert(p);
        removed_.remove(p);
    }
    if (!added.empty()) hand([this, listing = listing_.load(), added = std::move(added)] { append(listing, '+', added); });
}

void HeldListing::remove(std::uint64_t session, const File& file) {
    std::lock_guard lock(mutex_);
    const Print print = printOf(file.name, file.stamp, byInode_);
    if (!written_ || session != session_ || !holds(print)) return;
    removed_.insert(print);
    added_.remove(print);
    hand([this, listing = listing_.load(), print] { append(listing, '-', {print}); });
}

std::uint64_t HeldListing::end() {
    touched_ = true;
    return ++session_;
}

void HeldListing::removeEnded(std::uint64_t ended) {
    std::uint64_t turn = 0;
    {
        std::lock_guard lock(mutex_);
        if (begun_ <= ended) {
            written_ = false;
            base_.reset();
            added_.clear();
            removed_.clear();
            ++listing_;
        }
        if (file_.isEmpty()) return;
        // Whether it goes is the writer's to tell, in turn: a begin since whose write failed left the file as it was.
        turn = hand([this, ended] {
            std::lock_guard file(fileMutex_);
            if (writtenBegun_ > ended) return;
            fileWritten_ = false;
            if (beforeEachWrite_) beforeEachWrite_();
            if (::unlink(encodePath(file_).constData()) != 0 && errno != ENOENT)
                qWarning("cannot remove %s: %s", qPrintable(file_), std::strerror(errno));
        });
    }
    waitForTurn(turn);
}

} // namespace morv
