#include "platform/ReplacementJournal.hpp"

#include "platform/DataFile.hpp"
#include "platform/JsonReader.hpp"
#include "platform/Paths.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morv {

namespace {

const QString kCompleting = QStringLiteral("replace");
const QString kUndoing = QStringLiteral("restore");
// A few entries of short names.
constexpr JsonLimits kJournalJSON{.maxBytes = std::size_t(64) << 10, .maxValues = 1024};

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

void syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool exists(const QByteArray& path, struct stat* st) { return ::lstat(path.constData(), st) == 0; }

struct Recorded {
    QString from, to, earlier;
    ino_t ino = 0;
};

// The journal's entries, each a plain name in its folder whose temporaries are ours; nothing when it doesn't
// read as one.
std::optional<std::vector<Recorded>> readEntries(const QString& path) {
    try {
        const nlohmann::json doc = readJson(readWholeFile(path, kJournalJSON.maxBytes), kJournalJSON);
        const auto plain = [](const QString& name) {
            return !name.isEmpty() && !name.contains(u'/') && name != u"." && name != u"..";
        };
        std::vector<Recorded> out;
        for (const nlohmann::json& e : doc.at("entries")) {
            Recorded r;
            r.from = QString::fromStdString(e.at("from").get<std::string>());
            r.to = QString::fromStdString(e.at("to").get<std::string>());
            if (e.contains("earlier")) r.earlier = QString::fromStdString(e.at("earlier").get<std::string>());
            r.ino = ino_t(e.at("ino").get<std::uint64_t>());
            if (!plain(r.from) || !plain(r.to) || !isOurTemporaryName(r.from) ||
                (!r.earlier.isEmpty() && (!plain(r.earlier) || !isOurTemporaryName(r.earlier))))
                return std::nullopt;
            out.push_back(std::move(r));
        }
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// True when the set is whole again, one way or the other.
bool finish(const QDir& dir, const std::vector<Recorded>& entries, bool undo) {
    const auto at = [&dir](const QString& name) { return QFile::encodeName(dir.filePath(name)); };
    struct stat st {};
    if (!undo) {
        for (const Recorded& r : entries)
            if (exists(at(r.from), &st) && ::rename(at(r.from).constData(), at(r.to).constData()) != 0) return false;
        return true;
    }
    for (auto r = entries.rbegin(); r != entries.rend(); ++r) {
        if (!r->earlier.isEmpty()) {
            // Two names of one file (its move never happened) stay two names after a rename: the spare goes.
            if (exists(at(r->earlier), &st) && ::rename(at(r->earlier).constData(), at(r->to).constData()) != 0) return false;
            ::unlink(at(r->earlier).constData());
        } else if (exists(at(r->to), &st) && st.st_ino == r->ino && ::unlink(at(r->to).constData()) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

std::unique_ptr<ReplacementJournal> ReplacementJournal::begin(const std::vector<Entry>& entries, int* error) {
    if (entries.empty()) {
        *error = EINVAL;
        return nullptr;
    }
    nlohmann::json list = nlohmann::json::array();
    for (const Entry& e : entries) {
        struct stat st {};
        if (!exists(QFile::encodeName(e.from), &st)) {
            *error = errno;
            return nullptr;
        }
        nlohmann::json item{{"from", QFileInfo(e.from).fileName().toStdString()},
                            {"to", QFileInfo(e.to).fileName().toStdString()},
                            {"ino", std::uint64_t(st.st_ino)}};
        if (!e.earlier.isEmpty()) item["earlier"] = QFileInfo(e.earlier).fileName().toStdString();
        list.push_back(std::move(item));
    }
    const std::string bytes = nlohmann::json{{"entries", std::move(list)}}.dump();
    const QFileInfo first(entries.front().to);
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto* random = QRandomGenerator::global();
        const QByteArray path = QFile::encodeName(QStringLiteral("%1/.%2.%3%4.%5")
                                                      .arg(first.path(), first.fileName())
                                                      .arg(random->generate64(), 16, 16, QLatin1Char('0'))
                                                      .arg(random->generate64(), 16, 16, QLatin1Char('0'))
                                                      .arg(kCompleting));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            break;
        }
        // Locked from before its first byte: a recovery that finds it locked leaves it to its writer.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0) {
            syncFolder(first.path());
            return std::unique_ptr<ReplacementJournal>(new ReplacementJournal(path, fd));
        }
        *error = errno;
        ::unlink(path.constData());
        ::close(fd);
        return nullptr;
    }
    *error = errno;
    return nullptr;
}

ReplacementJournal::~ReplacementJournal() { ::close(fd_); }

void ReplacementJournal::undoing() {
    QByteArray undo = path_;
    undo.chop(kCompleting.size());
    undo += kUndoing.toLatin1();
    if (::rename(path_.constData(), undo.constData()) == 0) path_ = undo;
}

void ReplacementJournal::end() { ::unlink(path_.constData()); }

int recoverReplacements(const QString& folder) {
    static const QRegularExpression journal(QRegularExpression::anchoredPattern(
        QStringLiteral("\\..+\\.[0-9a-f]{32}\\.(%1|%2)").arg(kCompleting, kUndoing)));
    const QDir dir(folder);
    int finished = 0;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QRegularExpressionMatch match = journal.match(name);
        if (!match.hasMatch()) continue;
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {}, again {};
        // Held while it is finished, so two recoveries never work on one set; one held by its writer waits.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
            !exists(path, &again) || again.st_ino != st.st_ino) {
            ::close(fd);
            continue;
        }
        const std::optional<std::vector<Recorded>> entries = readEntries(dir.filePath(name));
        // A journal that doesn't read was cut short while written, before any rename.
        if (!entries || finish(dir, *entries, match.captured(1) == kUndoing)) {
            ::unlink(path.constData());
            ++finished;
        }
        ::close(fd);
    }
    return finished;
}

} // namespace morv
