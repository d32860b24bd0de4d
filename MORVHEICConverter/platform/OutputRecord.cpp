#include "platform/OutputRecord.hpp"

#include "platform/DataFile.hpp"
#include "platform/FileDigest.hpp"
#include "platform/JsonPath.hpp"
#include "platform/JsonReader.hpp"
#include "platform/PathCodec.hpp"
#include "platform/Paths.hpp"
#include "platform/SetAsideNotice.hpp"

#include <QDir>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morv {
namespace {

// A line longer than any we write (a path is at most 4096 bytes, a place kMaxPlaceBytes) is not ours.
constexpr std::size_t kMaxLineBytes = 32 << 10;
constexpr JsonLimits kLineLimits{.maxBytes = kMaxLineBytes, .maxValues = 32, .maxDepth = 4};

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

bool isDigest(const QString& text) {
    return text.size() == 32 && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
           });
}

// How the record names a file: absolute, with its folder's links resolved (a file that is itself a link is
// not followed: it is never a file we wrote).
QString recordKey(const QString& path) {
    const QString absolute = absolutePathOf(path);
    const qsizetype slash = absolute.lastIndexOf(u'/');
    const QString folder = slash <= 0 ? QStringLiteral("/") : absolute.left(slash);
    return pathInFolder(resolvedPath(folder), absolute.mid(slash + 1));
}

// The regular file at `path` (no link followed, never a FIFO waited on): its size and, unless the size is not
// `expected`, its digest.
std::optional<OutputRecord::Written> contentOf(const QString& path, std::optional<std::int64_t> expected = std::nullopt) {
    Descriptor file{::open(encodePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW)};
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (expected && *expected != std::int64_t(st.st_size)) return std::nullopt;
    try {
        return OutputRecord::Written{std::int64_t(st.st_size), contentDigest(file.fd), {}, {}};
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

// One line as we write it, or nothing.
std::optional<std::pair<QString, OutputRecord::Written>> readLine(std::string_view line) {
    if (line.size() > kMaxLineBytes) return std::nullopt;
    const std::optional<nlohmann::json> j = readJsonOrNothing(line, kLineLimits);
    if (!j || !j->is_object()) return std::nullopt;
    const auto digest = j->find("xxh128"), size = j->find("size"), source = j->find("source");
    if (digest == j->end() || size == j->end() || source == j->end()) return std::nullopt;
    if (!digest->is_string() || !source->is_string() || !size->is_number_integer()) return std::nullopt;
    const StoredPath path = pathIn(*j, "path", 4096);
    if (path.kind != StoredPath::Kind::path) return std::nullopt;
    const QString p = path.path;
    if (!p.startsWith(u'/') || QDir::cleanPath(p) != p) return std::nullopt;
    OutputRecord::Written w;
    w.digest = QString::fromStdString(digest->get<std::string>());
    w.source = QString::fromStdString(source->get<std::string>());
    if (!isDigest(w.digest) || !isDigest(w.source)) return std::nullopt;
    if (size->is_number_unsigned() ? size->get<std::uint64_t>() > std::uint64_t(INT64_MAX) : size->get<std::int64_t>() < 0)
        return std::nullopt;
    w.size = size->get<std::int64_t>();
    // An earlier version's line names no place: the file is ours, made from no photo that can be told.
    const StoredPath place = pathIn(*j, "place", OutputRecord::kMaxPlaceBytes);
    if (place.kind == StoredPath::Kind::unreadable) return std::nullopt;
    w.place = place.path;
    return std::pair{p, w};
}

// Whether the line of `key` recorded from a source at `recorded` is the source at `place`'s own, or its to claim.
bool madeFrom(const QString& key, const QString& recorded, const QString& place) {
    return recorded.isEmpty() ? OutputRecord::mayClaim(key, place) : OutputRecord::samePlace(recorded, place);
}

std::string lineOf(const QString& key, const OutputRecord::Written& w) {
    nlohmann::json j{{"xxh128", w.digest.toStdString()}, {"size", w.size}, {"source", w.source.toStdString()}};
    // A key in an output folder whose path isn't text is kept by its bytes: as text it would name no file we wrote.
    putPath(j, "path", key);
    if (!w.place.isEmpty()) putPath(j, "place", w.place);
    return j.dump() + '\n';
}

} // namespace

OutputRecord::OutputRecord(QString file) : file_(std::move(file)) {}

std::shared_ptr<OutputRecord> OutputRecord::shared() {
    static const std::shared_ptr<OutputRecord> record = []() -> std::shared_ptr<OutputRecord> {
        const QString data = Paths::applicationSupport();
        if (data.isEmpty()) return nullptr;
        return std::make_shared<OutputRecord>(data + u'/' + QLatin1String(Paths::kAppIdentifier) + QStringLiteral("/outputs.jsonl"));
    }();
    return record;
}

std::optional<OutputRecord::Written> OutputRecord::describe(const QString& path, const QString& source, const QString& place) {
    std::optional<Written> w = contentOf(path);
    if (w) {
        w->source = source;
        w->place = place;
    }
    return w;
}

QString OutputRecord::keyOf(const QString& path) { return recordKey(path); }

QString OutputRecord::placeOfFile(const QString& path) { return QStringLiteral("file:") + recordKey(path); }

QString OutputRecord::placeOnCard(const QString& card, const QString& name) {
    return QStringLiteral("card:") + card + u'\n' + QDir::cleanPath(name);
}

bool OutputRecord::samePlace(const QString& recorded, const QString& place) {
    if (recorded == place) return true;
    if (!place.startsWith(u"card:")) return false;
    const qsizetype cut = place.indexOf(u'\n');
    if (cut < 0 || place.size() == cut + 1 || place[cut + 1] == u'/') return false;
    // card:<card>\n<the watched folder's absolute path>/<name>
    const QStringView card = QStringView(place).left(cut + 1), name = QStringView(place).mid(cut + 1);
    return recorded.size() >= card.size() + name.size() + 1 && recorded.startsWith(card) && recorded[card.size()] == u'/' &&
           recorded.endsWith(name) && recorded[recorded.size() - name.size() - 1] == u'/';
}

bool OutputRecord::mayClaim(const QString& path, const QString& place) {
    const qsizetype from = std::max(place.lastIndexOf(u'/'), place.lastIndexOf(u'\n')) + 1;
    const QString source = completeBaseNameOf(place.mid(from)), output = completeBaseNameOf(path);
    if (source.isEmpty()) return false;
    if (source == output) return true;
    // A numbered name is never claimed: "IMG_2" may be IMG_2's plain output as well as IMG's numbered one, and the
    // bytes can't tell two photos of the same content apart.
    // A name cut to fit (nameWithin): what is left of the stem begins the source's, and the name is as long as a
    // name may be, but for a character that didn't fit whole.
    const qsizetype bytes = encodePath(fileNameOf(path)).size();
    return !output.isEmpty() && output.size() < source.size() && source.startsWith(output) && bytes > NAME_MAX - 4 && bytes <= NAME_MAX;
}

QStringList OutputRecord::pathsFrom(const QString& source, const QString& place) {
    QStringList paths;
    if (!isDigest(source) || place.isEmpty()) return paths;
    const std::lock_guard lock(mutex_);
    sync();
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it)
        if (it->written.source == source && madeFrom(it.key(), it->written.place, place)) paths.append(it.key());
    return paths;
}

bool OutputRecord::wroteFrom(const QString& path, const QString& source, const QString& place) {
    return isDigest(source) && !place.isEmpty() && wrote(path, &source, &place);
}

bool OutputRecord::wroteAny(const QString& path) { return wrote(path, nullptr, nullptr); }

bool OutputRecord::wrote(const QString& path, const QString* source, const QString* place) {
    const QString key = recordKey(path);
    std::optional<Written> recorded;
    {
        const std::lock_guard lock(mutex_);
        sync();
        const auto it = entries_.constFind(key);
        if (it != entries_.cend()) recorded = it->written;
    }
    if (!recorded || (source && recorded->source != *source) || (place && !madeFrom(key, recorded->place, *place))) return false;
    const std::optional<Written> now = contentOf(path, recorded->size);
    return now && now->digest == recorded->digest;
}

void OutputRecord::add(const QString& path, const Written& written) {
    if (!isDigest(written.digest) || !isDigest(written.source) || written.size < 0) return;
    // A place no line may hold is left out: the file is then ours, and never taken for that photo's own.
    Written kept = written;
    if (std::size_t(encodePath(kept.place).size()) > kMaxPlaceBytes || kept.place.contains(QChar(0))) kept.place.clear();
    std::string line = lineOf(recordKey(path), kept);
    const std::lock_guard lock(mutex_);
    makeFolders(folderOf(file_));
    sync();
    // After a line a killed writer left unended, ours starts a line of its own.
    if (consumed_ >= 0 && seenSize_ > consumed_) line.insert(line.begin(), '\n');
    const QByteArray encoded = encodePath(file_);
    Descriptor record{::open(encoded.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600)};
    struct stat st {};
    if (record.fd < 0 || ::fstat(record.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        qWarning("output record %s can't be written (%s): %s will be kept like anyone's file", qPrintable(file_),
                 record.fd < 0 ? std::strerror(errno) : "not a file of ours", qPrintable(path));
        return;
    }
    // One write: appends of two processes never mix within a line.
    const ssize_t n = ::write(record.fd, line.data(), line.size());
    if (n != ssize_t(line.size())) {
        qWarning("output record %s: %s wasn't recorded (%s)", qPrintable(file_), qPrintable(path), n < 0 ? std::strerror(errno) : "short write");
        return;
    }
    if (::fstat(record.fd, &st) == 0 && std::int64_t(st.st_size) > kRewriteAtBytes) rewrite();
}

void OutputRecord::sync() {
    const QByteArray encoded = encodePath(file_);
    Descriptor record{::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW)};
    if (record.fd < 0) {
        const int error = errno;
        entries_.clear();
        consumed_ = -1;
        if (error != ENOENT) setAside(error == ELOOP ? "is a link" : std::strerror(error));
        return;
    }
    struct stat st {};
    if (::fstat(record.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        entries_.clear();
        consumed_ = -1;
        return setAside("isn't a file of this user's");
    }
    if (std::int64_t(st.st_size) > kMaxBytes) {
        entries_.clear();
        consumed_ = -1;
        return setAside("is larger than the record ever grows");
    }
    // Another file under the name (written afresh by a process of ours), or one cut short: read anew.
    if (consumed_ < 0 || st.st_dev != device_ || st.st_ino != inode_ || std::int64_t(st.st_size) < consumed_) {
        entries_.clear();
        device_ = st.st_dev;
        inode_ = st.st_ino;
        consumed_ = 0;
    }
    seenSize_ = std::int64_t(st.st_size);
    if (seenSize_ == consumed_) return;
    std::string added(std::size_t(seenSize_ - consumed_), '\0');
    std::size_t got = 0;
    while (got < added.size()) {
        const ssize_t n = ::pread(record.fd, added.data() + got, added.size() - got, off_t(consumed_ + std::int64_t(got)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += std::size_t(n);
    }
    added.resize(got);
    // Whole lines only: one being appended now is taken at the next look.
    const std::size_t end = added.rfind('\n');
    if (end == std::string::npos) return;
    take(std::string_view(added).substr(0, end + 1));
    consumed_ += std::int64_t(end + 1);
}

void OutputRecord::take(std::string_view lines) {
    int skipped = 0;
    while (!lines.empty()) {
        const std::size_t end = lines.find('\n');
        const std::string_view line = lines.substr(0, end);
        lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
        if (line.empty()) continue;
        if (const auto entry = readLine(line)) entries_.insert(entry->first, {entry->second, ++serial_});
        else ++skipped;
    }
    if (skipped > 0) qWarning("output record %s: %d line(s) that don't read as ours were skipped", qPrintable(file_), skipped);
}

void OutputRecord::setAside(const char* why) {
    const QString moved = setDataFileAside(file_);
    qWarning("output record %s %s: %s; a new one is begun", qPrintable(file_), why,
             moved.isEmpty() ? "it couldn't be moved aside" : qPrintable(QStringLiteral("set aside as ") + moved));
    SetAsideNotice::note(file_, moved);
}

void OutputRecord::rewrite() {
    sync();
    if (consumed_ < 0) return;
    std::vector<std::pair<std::uint64_t, std::string>> lines;
    lines.reserve(std::size_t(entries_.size()));
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it) lines.emplace_back(it->serial, lineOf(it.key(), it->written));
    std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // The newest, within half the size that brings a rewrite, so that it comes seldom.
    std::size_t kept = 0, bytes = 0;
    while (kept < lines.size() && kept < std::size_t(kMaxEntries) && bytes + lines[kept].second.size() <= std::size_t(kRewriteAtBytes / 2))
        bytes += lines[kept++].second.size();
    std::string content;
    content.reserve(bytes);
    for (std::size_t i = kept; i-- > 0;) content += lines[i].second;

    int error = 0;
    if (!replaceDataFile(file_, QByteArray::fromStdString(content), &error)) {
        qWarning("output record %s can't be written afresh: %s", qPrintable(file_), std::strerror(error));
        return;
    }
    // Read anew at the next look, as any other process will.
    consumed_ = -1;
}

} // namespace morv
