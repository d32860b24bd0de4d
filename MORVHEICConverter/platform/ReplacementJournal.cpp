#include "platform/ReplacementJournal.hpp"

#include "platform/DataFile.hpp"
#include "platform/JsonReader.hpp"
#include "platform/PathCodec.hpp"
#include "platform/Paths.hpp"
#include "platform/SetAsideNotice.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <climits>
#include <cstdint>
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
// Journals of earlier formats named their files by inode alone: they are set aside, never carried out.
constexpr int kJournalFormat = 2;
// A few entries of short names.
constexpr JsonLimits kJournalJSON{.maxBytes = std::size_t(64) << 10, .maxValues = 1024};

// ".<first target>.<32 hex digits>.replace" (or ".restore"), and the same as setDataFileAside renames it. A
// target's name may hold any character, a newline too.
bool isJournalName(const QString& name, bool* undo = nullptr) {
    static const QRegularExpression journal(
        QRegularExpression::anchoredPattern(QStringLiteral("\\..+\\.[0-9a-f]{32}\\.(%1|%2)").arg(kCompleting, kUndoing)),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = journal.match(name);
    if (undo) *undo = match.captured(1) == kUndoing;
    return match.hasMatch();
}

// A journal is ours by its mark (carriesOurMark), never by its look: a file another program, a person or whoever
// can write to an output folder (a card's FAT has one owner for all) named like one is neither read nor moved.
bool isOurJournalName(const QString& name, bool* undo = nullptr) { return isJournalName(name, undo) && carriesOurMark(name); }

// A journal of ours as setDataFileAside renames it: ours by the mark of the name it had.
bool isOurSetAsideJournalName(const QString& name) {
    static const QRegularExpression setAside(
        QRegularExpression::anchoredPattern(
            QStringLiteral("(\\..+\\.[0-9a-f]{32})\\.corrupt-[0-9]+(-[0-9]+)?\\.(%1|%2)").arg(kCompleting, kUndoing)),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = setAside.match(name);
    return match.hasMatch() && carriesOurMark(match.captured(1) + u'.' + match.captured(3));
}

// Whether the journal's name is the one its writer gave it: after its first target, as randomStemBeside names it.
bool namedAfterItsFirstTarget(const QString& journal, const QString& target) {
    const qsizetype suffixDot = journal.lastIndexOf(u'.');
    return suffixDot > 32 && journal.left(suffixDot - 32) == u'.' + nameInTemporaries(target) + u'.';
}

void syncFolder(const QString& folder) {
    const int fd = ::open(encodePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// A file as a journal recorded it: the same device and inode still holding the same bytes (size and
// modification time), so neither a file put in its place nor one written over in place passes for it.
struct FileIdentity {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified = 0;  // nanoseconds since the epoch
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity fileIdentity(const struct stat& st) {
    return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::uint64_t(st.st_size),
            std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

nlohmann::json identityJson(const FileIdentity& id) {
    return {{"dev", id.device}, {"ino", id.inode}, {"size", id.size}, {"mtime", id.modified}};
}

FileIdentity identityFromJson(const nlohmann::json& j) {
    return {j.at("dev").get<std::uint64_t>(), j.at("ino").get<std::uint64_t>(), j.at("size").get<std::uint64_t>(),
            j.at("mtime").get<std::int64_t>()};
}

// The name of a file in the folder itself, taken as bytes: no path, no "." or "..", no NUL, and the same bytes
// on the way back. A leading ':' is a plain name here: every path is joined as folder + "/" + name.
bool plainName(const QString& name) {
    const QByteArray bytes = encodePath(name);
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(QChar(u'\0')) &&
           bytes.size() <= NAME_MAX && decodePath(bytes) == name;
}

// One of our temporaries for the file `to`: ".<to>.<32 hex digits>.part", as createTemporaryBeside and
// keepBeside name them, a long name shortened as nameInTemporaries does or, as earlier builds named them, whole.
bool temporaryOf(const QString& name, const QString& to) {
    static const QRegularExpression hex(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{32}")));
    for (const QString& part : {nameInTemporaries(to), to}) {
        const QString head = u'.' + part + u'.';
        if (name.size() == head.size() + 32 + 5 && name.startsWith(head) && name.endsWith(QStringLiteral(".part")) &&
            hex.match(name.mid(head.size(), 32)).hasMatch())
            return true;
    }
    return false;
}

struct Recorded {
    QString from, to, earlier;
    FileIdentity fromFile, earlierFile;
    std::optional<FileIdentity> toFile;  // nothing: no file had the name
};

// The whole journal from its open descriptor (the file that was locked, not whatever has its name now).
// Nothing when it doesn't parse or is past the limit; `unread` (when given) is set when its bytes couldn't be
// read at all.
std::optional<nlohmann::json> readJournal(int fd, bool* unread = nullptr) {
    std::string bytes;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (unread) *unread = true;
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(chunk, std::size_t(n));
        if (bytes.size() > kJournalJSON.maxBytes) return std::nullopt;
    }
    return readJsonOrNothing(bytes, kJournalJSON);
}

// The entries of a journal of this format whose names are each used once, every target a plain name of the
// folder and every temporary one of that target's; nothing for anything else.
std::optional<std::vector<Recorded>> readEntries(const nlohmann::json& doc) {
    try {
        if (!doc.is_object() || doc.at("version") != kJournalFormat || !doc.at("entries").is_array() || doc.at("entries").empty())
            return std::nullopt;
        const auto text = [](const nlohmann::json& j) { return QString::fromStdString(j.get<std::string>()); };
        std::vector<Recorded> out;
        QSet<QString> names;
        for (const nlohmann::json& e : doc.at("entries")) {
            Recorded r;
            r.from = text(e.at("from"));
            r.to = text(e.at("to"));
            r.fromFile = identityFromJson(e.at("fromFile"));
            if (!e.at("toFile").is_null()) r.toFile = identityFromJson(e.at("toFile"));
            if (e.contains("earlier")) {
                r.earlier = text(e.at("earlier"));
                r.earlierFile = identityFromJson(e.at("earlierFile"));
            }
            // Only what a writer of ours made is moved or removed: temporaries with our mark, and their target.
            if (!plainName(r.to) || isOurTemporaryName(r.to) || !temporaryOf(r.from, r.to) || !carriesOurMark(r.from) ||
                (!r.earlier.isEmpty() && (!temporaryOf(r.earlier, r.to) || !carriesOurMark(r.earlier))))
                return std::nullopt;
            for (const QString& name : {r.from, r.to, r.earlier}) {
                if (name.isEmpty()) continue;
                if (names.contains(name)) return std::nullopt;
                names.insert(name);
            }
            out.push_back(std::move(r));
        }
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The temporaries a journal of any format names, read as leniently as it may have been written: while the
// journal is there (waiting, held by another process or set aside), they may hold the only copy of a file.
void collectTemporaries(const nlohmann::json& doc, QSet<QString>* kept) {
    if (!doc.is_object() || !doc.contains("entries") || !doc.at("entries").is_array()) return;
    for (const nlohmann::json& e : doc.at("entries")) {
        if (!e.is_object()) continue;
        for (const char* key : {"from", "earlier"}) {
            if (!e.contains(key) || !e.at(key).is_string()) continue;
            const QString name = QString::fromStdString(e.at(key).get<std::string>());
            if (plainName(name)) kept->insert(name);
        }
    }
}

enum class Verdict { carryOut, wait, refuse };

struct Plan {
    struct Rename {
        QString from, to;
        bool replaces;  // false: the name had no file and must still have none
    };
    struct Leftover {
        QString path;
        struct stat seen;
        bool spare;  // a second name of the file its target keeps: it goes even while its writer holds it
    };
    std::vector<Rename> renames;
    std::vector<QString> removals;    // new files where there were none
    std::vector<Leftover> leftovers;  // the set's temporaries, once it is whole
};

// What finishing the set takes, from what the folder holds now: every name the journal records must hold
// nothing or one of the files it recorded for that name, in a state a writer of ours passes through.
Verdict planFor(const QString& folder, const std::vector<Recorded>& entries, bool undo, Plan* plan) {
    const auto at = [&folder](const QString& name) { return folder + u'/' + name; };
    bool unseen = false;
    const auto look = [&](const QString& name) -> std::optional<struct stat> {
        struct stat st {};
        if (name.isEmpty()) return std::nullopt;
        if (::lstat(encodePath(at(name)).constData(), &st) == 0) return st;
        if (errno != ENOENT) unseen = true;
        return std::nullopt;
    };
    // The very file recorded, a regular one; of this user when it is one of our temporaries.
    const auto is = [](const std::optional<struct stat>& st, const FileIdentity& id, bool ours = false) {
        return st && S_ISREG(st->st_mode) && fileIdentity(*st) == id && (!ours || st->st_uid == ::geteuid());
    };
    for (std::size_t k = 0; k < entries.size(); ++k) {
        // Completed in the writer's order, undone in the reverse.
        const Recorded& r = entries[undo ? entries.size() - 1 - k : k];
        const std::optional<struct stat> from = look(r.from), to = look(r.to), earlier = look(r.earlier);
        if (unseen) return Verdict::wait;
        if ((from && !is(from, r.fromFile, true)) || (earlier && !is(earlier, r.earlierFile, true))) return Verdict::refuse;
        if (!undo) {
            if (from) {
                // The target as it was when the set began, or still without a file.
                if (r.toFile ? !is(to, *r.toFile) : to.has_value()) return Verdict::refuse;
                plan->renames.push_back({at(r.from), at(r.to), r.toFile.has_value()});
            } else if (!is(to, r.fromFile)) {
                return Verdict::refuse;
            }
            if (earlier) plan->leftovers.push_back({at(r.earlier), *earlier, false});
            continue;
        }
        if (from) plan->leftovers.push_back({at(r.from), *from, false});
        if (is(to, r.fromFile)) {
            // The new file is in place: the earlier one goes back, or the name is left without a file again.
            if (earlier) plan->renames.push_back({at(r.earlier), at(r.to), true});
            else if (r.earlier.isEmpty() && !r.toFile) plan->removals.push_back(at(r.to));
            else return Verdict::refuse;
            continue;
        }
        // The name holds what it held when the set began (nothing included), or the earlier file put back.
        const bool asBefore = r.toFile ? to && fileIdentity(*to) == *r.toFile : !to;
        if (!asBefore && !(!r.earlier.isEmpty() && is(to, r.earlierFile))) return Verdict::refuse;
        if (earlier)
            plan->leftovers.push_back({at(r.earlier), *earlier, to && to->st_dev == earlier->st_dev && to->st_ino == earlier->st_ino});
    }
    return Verdict::carryOut;
}

// Every rename first; a removal only once all of them are made, so a set that can't be finished loses nothing.
bool carryOut(const Plan& plan) {
    for (const Plan::Rename& r : plan.renames) {
        int error = 0;
        const bool moved = r.replaces ? ::rename(encodePath(r.from).constData(), encodePath(r.to).constData()) == 0
                                      : renameNoReplace(r.from, r.to, &error);
        if (!moved) return false;
    }
    for (const QString& path : plan.removals)
        if (::unlink(encodePath(path).constData()) != 0 && errno != ENOENT) return false;
    return true;
}

} // namespace

std::unique_ptr<ReplacementJournal> ReplacementJournal::begin(const std::vector<Entry>& entries, int* error) {
    if (entries.empty()) {
        *error = EINVAL;
        return nullptr;
    }
    const auto nameOf = [](const QString& path) { return QFileInfo(path).fileName().toStdString(); };
    nlohmann::json list = nlohmann::json::array();
    for (const Entry& e : entries) {
        struct stat from {}, to {}, earlier {};
        if (::lstat(encodePath(e.from).constData(), &from) != 0 ||
            (!e.earlier.isEmpty() && ::lstat(encodePath(e.earlier).constData(), &earlier) != 0)) {
            *error = errno;
            return nullptr;
        }
        const bool target = ::lstat(encodePath(e.to).constData(), &to) == 0;
        if (!target && errno != ENOENT) {
            *error = errno;
            return nullptr;
        }
        nlohmann::json item{{"from", nameOf(e.from)},
                            {"to", nameOf(e.to)},
                            {"fromFile", identityJson(fileIdentity(from))},
                            {"toFile", target ? identityJson(fileIdentity(to)) : nlohmann::json(nullptr)}};
        if (!e.earlier.isEmpty()) {
            item["earlier"] = nameOf(e.earlier);
            item["earlierFile"] = identityJson(fileIdentity(earlier));
        }
        list.push_back(std::move(item));
    }
    const std::string bytes = nlohmann::json{{"version", kJournalFormat}, {"entries", std::move(list)}}.dump();
    std::vector<QByteArray> named;
    for (const Entry& e : entries) {
        named.push_back(encodePath(e.from));
        if (!e.earlier.isEmpty()) named.push_back(encodePath(e.earlier));
    }
    const QFileInfo first(entries.front().to);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString stem = randomStemBeside(entries.front().to);
        // Made, locked and written under a staged name no sweep reads as a journal (and removes only once a
        // minute unchanged), and only then given the journal's: a sweep never finds a live writer's journal
        // unlocked, empty or half written.
        const QString staged = stem + QStringLiteral("journal"), path = stem + kCompleting;
        const QByteArray stagedBytes = encodePath(staged);
        const int fd = ::open(stagedBytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            break;
        }
        int failure = 0;
        // Where the file system has no locks (ENOLCK) it is written all the same: no sweep runs in such a folder.
        if ((::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno != ENOLCK) || writeWhole(fd, bytes) != 0 || ::fsync(fd) != 0) {
            failure = errno ? errno : EIO;
        } else {
            // An end of the process from the moment the journal has its name leaves the set to it.
            journalUnderWay(encodePath(path), named);
            if (renameNoReplace(staged, path, &failure)) {
                syncFolder(first.path());
                return std::unique_ptr<ReplacementJournal>(new ReplacementJournal(encodePath(path), fd));
            }
            journalUnderWay(encodePath(path), {});
        }
        ::unlink(stagedBytes.constData());
        ::close(fd);
        if (failure == EEXIST) continue;
        *error = failure;
        return nullptr;
    }
    *error = errno;
    return nullptr;
}

ReplacementJournal::~ReplacementJournal() {
    journalUnderWay(key_, {});
    ::close(fd_);
}

void ReplacementJournal::undoing() {
    QByteArray undo = path_;
    undo.chop(kCompleting.size());
    undo += kUndoing.toLatin1();
    if (::rename(path_.constData(), undo.constData()) == 0) path_ = undo;
}

void ReplacementJournal::end() {
    ::unlink(path_.constData());
    journalUnderWay(key_, {});
}

int recoverReplacements(const QString& folder) {
    int finished = 0;
    // Regular files only: a FIFO or a device under a journal's name is never opened.
    for (const QString& name : QDir(absolutePathOf(folder)).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
        bool undo = false;
        if (!isOurJournalName(name, &undo)) continue;
        const QString path = folder + u'/' + name;
        const QByteArray encoded = encodePath(path);
        const int fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {}, again {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            ::close(fd);
            continue;
        }
        // Held while it is finished, so two recoveries never work on one set; one held by its writer waits.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::lstat(encoded.constData(), &again) != 0 || again.st_dev != st.st_dev ||
            again.st_ino != st.st_ino) {
            ::close(fd);
            continue;
        }
        const std::optional<nlohmann::json> doc = readJournal(fd);
        std::optional<std::vector<Recorded>> entries = doc ? readEntries(*doc) : std::nullopt;
        if (entries && !namedAfterItsFirstTarget(name, entries->front().to)) entries.reset();
        Plan plan;
        const Verdict verdict = entries ? planFor(folder, *entries, undo, &plan) : Verdict::refuse;
        if (verdict == Verdict::carryOut && carryOut(plan)) {
            ::unlink(encoded.constData());
            for (const Plan::Leftover& l : plan.leftovers) {
                const QByteArray leftover = encodePath(l.path);
                struct stat now {};
                if (!l.spare) removeUnlockedFile(leftover, l.seen);
                else if (::lstat(leftover.constData(), &now) == 0 && now.st_dev == l.seen.st_dev && now.st_ino == l.seen.st_ino)
                    ::unlink(leftover.constData());
            }
            ++finished;
        } else if (verdict == Verdict::refuse) {
            const QString moved = setDataFileAside(path);
            qWarning("replacement journal %s doesn't read or its folder isn't as it left it: not carried out, %s", qPrintable(path),
                     moved.isEmpty() ? "left in place" : qPrintable(QStringLiteral("set aside as ") + moved));
            SetAsideNotice::note(path, moved);
        } else {
            qWarning("the set of files in replacement journal %s can't be finished now; it waits for the next write there", qPrintable(path));
        }
        ::close(fd);
    }
    return finished;
}

bool temporariesNamedByJournals(const QString& folder, QSet<QString>* names) {
    for (const QString& name : QDir(absolutePathOf(folder)).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
        // Another's file named like a journal names nothing of ours: it is neither read nor waited for.
        if (!isOurJournalName(name) && !isOurSetAsideJournalName(name)) continue;
        const QByteArray path = encodePath(folder + u'/' + name);
        struct stat st {};
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            // Renamed or carried out since the listing, or out of reach: unless it plainly isn't ours, what it
            // names is unknown.
            if (::lstat(path.constData(), &st) != 0 || (S_ISREG(st.st_mode) && st.st_uid == ::geteuid())) return false;
            continue;
        }
        std::optional<nlohmann::json> doc;
        bool unread = false;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
            // Read without its lock, which its writer or the process carrying it out may hold. One that doesn't
            // parse names nothing while no process holds it (ours get their name only whole); held, it may be
            // one an earlier build is still writing.
            doc = readJournal(fd, &unread);
            unread = unread || (!doc && ::flock(fd, LOCK_SH | LOCK_NB) != 0);
        }
        ::close(fd);
        if (unread) return false;
        if (doc) collectTemporaries(*doc, names);
    }
    return true;
}

} // namespace morv
