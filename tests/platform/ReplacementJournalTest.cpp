// The journal of a set of files put in place together, as the folder's next sweep reads it back: a journal a
// killed writer left is finished when the folder is as the writer left it; one still held is left to its
// writer; one that doesn't read, or names anything but the files it recorded as they were, is set aside with
// every file left as it is, its temporaries included. No sweep removes a temporary a journal of ours names,
// whoever holds the journal; one named like a journal without our mark neither keeps nor holds anything.
#include "InterposedCalls.hpp"
#include "platform/JsonReader.hpp"
#include "platform/Paths.hpp"
#include "platform/ReplacementJournal.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <cstdio>
#include <functional>
#include <map>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace morv {
namespace {

const QString kTemp = QStringLiteral(".a.jpg.0123456789abcdef0123456789abcdef.part");

std::map<QString, QByteArray> filesIn(const QString& path) {
    std::map<QString, QByteArray> out;
    const QDir dir(path);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
        QFile f(pathInFolder(path, name));
        out[name] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    return out;
}

bool isJournal(const QString& name) { return name.endsWith(".replace") || name.endsWith(".restore"); }

// The folder's files but its journals.
std::map<QString, QByteArray> setIn(const QString& path) {
    std::map<QString, QByteArray> out = filesIn(path);
    std::erase_if(out, [](const auto& file) { return isJournal(file.first); });
    return out;
}

struct Journals {
    QStringList waiting, setAside;
};

Journals journalsIn(const QString& path) {
    Journals out;
    for (const auto& [name, bytes] : filesIn(path))
        if (isJournal(name)) (name.contains(".corrupt-") ? out.setAside : out.waiting).push_back(name);
    return out;
}

void putFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Last written an hour ago, before this process started: nothing but a journal keeps it from a sweep.
void age(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
}

std::uint64_t inode(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

void rename(const QString& from, const QString& to) {
    ASSERT_EQ(std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0);
}

// One of our temporaries for `target`, named as ours are (with the mark).
QString temporaryName(const QString& target) { return QFileInfo(randomStemBeside(target)).fileName() + QStringLiteral("part"); }

// The identity a journal records for the file at `path` (no file: null).
nlohmann::json identityOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return nullptr;
    return {{"dev", std::uint64_t(st.st_dev)}, {"ino", std::uint64_t(st.st_ino)}, {"size", std::uint64_t(st.st_size)},
            {"mtime", std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec}};
}

// The identity of the file a link at `path` leads to, as a reader that follows links would record it.
nlohmann::json identityThrough(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return nullptr;
    return {{"dev", std::uint64_t(st.st_dev)}, {"ino", std::uint64_t(st.st_ino)}, {"size", std::uint64_t(st.st_size)},
            {"mtime", std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec}};
}

// A name of ours with one digit of its mark changed: the same look, and no longer ours.
QString withoutMark(const QString& name) {
    QString out = name;
    QChar& digit = out[name.lastIndexOf(u'.') - 1];
    digit = digit == u'0' ? u'1' : u'0';
    return out;
}

// The lock another process holds while it carries a journal out (or writes it): a descriptor of its own.
class OtherHolder {
public:
    explicit OtherHolder(const QString& path) : fd_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)) {
        held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~OtherHolder() { release(); }
    OtherHolder(const OtherHolder&) = delete;
    OtherHolder& operator=(const OtherHolder&) = delete;
    bool held() const { return held_; }
    void release() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
        held_ = false;
    }

private:
    int fd_;
    bool held_ = false;
};

TEST(ReplacementJournal, AHeldJournalWaitsAndALeftOneIsCompleted) {
    QTemporaryDir dir;
    putFile(dir.filePath("a.jpg"), "old a");
    putFile(dir.filePath("b.jpg"), "old b");
    const QString tempA = temporaryName("a.jpg"), tempB = temporaryName("b.jpg");
    putFile(dir.filePath(tempA), "new a");
    putFile(dir.filePath(tempB), "new b");
    int error = 0;
    auto journal = ReplacementJournal::begin({{dir.filePath(tempA), dir.filePath("a.jpg"), {}}, {dir.filePath(tempB), dir.filePath("b.jpg"), {}}}, &error);
    ASSERT_TRUE(journal) << error;
    const auto before = filesIn(dir.path());
    EXPECT_EQ(recoverReplacements(dir.path()), 0);
    EXPECT_EQ(filesIn(dir.path()), before) << "a journal its writer holds is its writer's";
    rename(dir.filePath(tempA), dir.filePath("a.jpg"));
    journal.reset();  // the writer dies after its first rename: the lock goes, the journal stays
    EXPECT_EQ(recoverReplacements(dir.path()), 1);
    EXPECT_EQ(filesIn(dir.path()), (std::map<QString, QByteArray>{{"a.jpg", "new a"}, {"b.jpg", "new b"}}));
}

// Journals with our mark that a writer cut short or that were written over since: each is set aside, and no
// file is renamed or removed.
TEST(ReplacementJournal, AJournalThatDoesNotReadMovesNothing) {
    const QString stem = QFileInfo(randomStemBeside(QStringLiteral("a.jpg"))).fileName();
    const QString name = stem + QStringLiteral("replace"), undo = stem + QStringLiteral("restore");
    const QByteArray entry = "{\"from\":\"" + kTemp.toUtf8() + "\",\"to\":\"a.jpg\",\"ino\":1}";
    struct Case {
        const char* what;
        QString journal;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"cut short", name, "{\"entries\":[" + entry.left(entry.size() - 4)},
        {"empty", name, ""},
        {"binary", name, QByteArray::fromHex("89504e470d0a1a0a0000000d49484452")},
        {"no list", name, "{\"entries\":7}"},
        {"a number for a name", name, "{\"entries\":[{\"from\":1,\"to\":\"a.jpg\",\"ino\":1}]}"},
        {"a text for the file number", name, "{\"entries\":[{\"from\":\"" + kTemp.toUtf8() + "\",\"to\":\"a.jpg\",\"ino\":\"1\"}]}"},
        {"a user's file to move", name, "{\"entries\":[{\"from\":\"notes.txt\",\"to\":\"a.jpg\",\"ino\":1}]}"},
        {"a target outside the folder", name, "{\"entries\":[{\"from\":\"" + kTemp.toUtf8() + "\",\"to\":\"../a.jpg\",\"ino\":1}]}"},
        {"a user's file to put back", undo, "{\"entries\":[{\"from\":\"" + kTemp.toUtf8() + "\",\"to\":\"a.jpg\",\"earlier\":\"notes.txt\",\"ino\":1}]}"},
        {"nested past the limit", name, QByteArray(5000, '[') + QByteArray(5000, ']')},
        {"past the size limit", name, "{\"entries\":[" + entry + "]," + QByteArray(70000, ' ') + "\"x\":1}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir parent;
        ASSERT_TRUE(QDir(parent.path()).mkdir("roll"));
        const QString dir = parent.filePath("roll");
        putFile(parent.filePath("a.jpg"), "outside");
        putFile(dir + "/a.jpg", "old a");
        putFile(dir + "/notes.txt", "the user's");
        putFile(dir + "/" + kTemp, "new a");
        const auto before = filesIn(dir);
        putFile(dir + "/" + c.journal, c.bytes);
        EXPECT_EQ(recoverReplacements(dir), 0);
        EXPECT_EQ(setIn(dir), before);
        EXPECT_EQ(journalsIn(dir).waiting, QStringList());
        EXPECT_EQ(journalsIn(dir).setAside.size(), 1);
        EXPECT_EQ(filesIn(parent.path()), (std::map<QString, QByteArray>{{"a.jpg", "outside"}}));
    }
}

// A set of two, "a.jpg" and "b.jpg", as a writer of ours leaves it when killed: the new files and the second
// names of the earlier ones under our temporary names, written an hour ago, and the journal of the set.
struct LeftSet {
    explicit LeftSet(QString a = QStringLiteral("a.jpg"), QString b = QStringLiteral("b.jpg")) : a(std::move(a)), b(std::move(b)) {}
    QString a, b;
    QString newA = temporaryName(a), keptA = temporaryName(a);
    QString newB = temporaryName(b), keptB = temporaryName(b);
    QTemporaryDir parent;
    QString dir = parent.filePath("out");
    std::unique_ptr<OtherHolder> otherHolder;  // another process holding the journal, when one does
    QString at(const QString& name) const { return dir + u'/' + name; }

    // `earlierB`: b.jpg had a file; `moved`: renames made before the kill; `undoing`: the writer was putting
    // the earlier set back.
    void leave(bool earlierB, int moved, bool undoing) {
        ASSERT_TRUE(QDir(parent.path()).mkdir("out"));
        putFile(parent.filePath("a.jpg"), "outside");
        std::map<QString, QByteArray> files{{a, "old a"}, {newA, "new a"}, {newB, "new b"}};
        if (earlierB) files[b] = "old b";
        for (const auto& [name, bytes] : files) {
            putFile(at(name), bytes);
            age(at(name));
        }
        ASSERT_EQ(::link(QFile::encodeName(at(a)).constData(), QFile::encodeName(at(keptA)).constData()), 0);
        if (earlierB) {
            ASSERT_EQ(::link(QFile::encodeName(at(b)).constData(), QFile::encodeName(at(keptB)).constData()), 0);
        }
        int error = 0;
        auto journal = ReplacementJournal::begin({{at(newA), at(a), at(keptA)}, {at(newB), at(b), earlierB ? at(keptB) : QString()}}, &error);
        ASSERT_TRUE(journal) << error;
        if (moved > 0) rename(at(newA), at(a));
        if (moved > 1) rename(at(newB), at(b));
        if (undoing) journal->undoing();
    }  // the writer dies: the lock goes, the journal stays

    QString journalName() const {
        const Journals journals = journalsIn(dir);
        return (journals.waiting + journals.setAside).value(0);
    }
    void renameJournal(const QString& name) const { rename(at(journalName()), at(name)); }

    void editJournal(const std::function<void(nlohmann::json&)>& edit) const {
        QFile f(at(journalName()));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        nlohmann::json doc = nlohmann::json::parse(f.readAll().toStdString());
        edit(doc);
        ASSERT_TRUE(f.resize(0));
        f.write(QByteArray::fromStdString(doc.dump()));
    }

    // The first entry made over for the target `to`, with the very files it recorded moved to temporaries of
    // that name (in whatever folders the names lead into, made here), so that only the target's name is amiss.
    void retarget(const QString& to) {
        const QString from = temporaryName(to), earlier = temporaryName(to);
        for (const QString& name : {from, earlier, to}) ASSERT_TRUE(QDir().mkpath(QFileInfo(at(name)).path()));
        rename(at(newA), at(from));
        rename(at(keptA), at(earlier));
        editJournal([&](nlohmann::json& doc) {
            nlohmann::json& e = doc["entries"][0];
            e["from"] = from.toStdString();
            e["to"] = to.toStdString();
            e["earlier"] = earlier.toStdString();
            e["toFile"] = identityOf(at(to));
        });
    }
};

// Every state a killed writer can leave is finished; one of ours that names anything but what its writer made, as
// it was, is set aside before any file moves, and its temporaries outlive the sweep however old they are. A journal
// without our mark is not ours: it is left as it is, and what it names is swept as if it weren't there.
TEST(ReplacementJournal, AJournalIsCarriedOutOnlyOnTheFilesItRecordedAsTheyWere) {
    enum class Ends { completed, undone, setAside, leftAlone };
    // Where setDataFileAside would put the journal `name`.
    const auto setAsideName = [](const QString& name) {
        const qsizetype suffixDot = name.lastIndexOf(u'.');
        return name.left(suffixDot) + QStringLiteral(".corrupt-1700000000") + name.mid(suffixDot);
    };
    struct Case {
        const char* what;
        bool earlierB;
        int moved;
        bool undoing;
        std::function<void(LeftSet&)> change;  // what happened in the folder after the kill
        Ends ends;
    };
    const auto entry = [](int index, const char* key, nlohmann::json value) {
        return [=](LeftSet& s) { s.editJournal([&](nlohmann::json& doc) { doc["entries"][index][key] = value; }); };
    };
    const std::vector<Case> cases = {
        {"left before any rename", true, 0, false, {}, Ends::completed},
        {"left after the first rename", true, 1, false, {}, Ends::completed},
        {"left after the last rename", true, 2, false, {}, Ends::completed},
        {"no file where b goes", false, 1, false, {}, Ends::completed},
        {"putting back after the first rename", true, 1, true, {}, Ends::undone},
        {"putting back, no file where b was", false, 2, true, {}, Ends::undone},
        {"planted beside a user's file", true, 0, false,
         [](LeftSet& s) {
             for (const QString& name : {s.newA, s.keptA, s.newB, s.keptB}) QFile::remove(s.at(name));
             putFile(s.at("family.jpg"), "USER");
             putFile(s.at(".evil.0123456789abcdef0123456789abcdef.part"), "EVIL");
             age(s.at(".evil.0123456789abcdef0123456789abcdef.part"));
             s.editJournal([](nlohmann::json& doc) {
                 doc = nlohmann::json::parse(R"({"entries":[{"from":".evil.0123456789abcdef0123456789abcdef.part","to":"family.jpg","ino":1}]})");
             });
         },
         Ends::setAside},
        {"an earlier format naming the very files", true, 0, false,
         [](LeftSet& s) {
             s.editJournal([&s](nlohmann::json& doc) {
                 doc = {{"entries", nlohmann::json::array()}};
                 for (const auto& [from, to, kept] : {std::tuple(s.newA, "a.jpg", s.keptA), std::tuple(s.newB, "b.jpg", s.keptB)})
                     doc["entries"].push_back({{"from", from.toStdString()}, {"to", to}, {"earlier", kept.toStdString()},
                                               {"ino", inode(s.at(from))}});
             });
         },
         Ends::setAside},
        {"a new file put in its place", true, 0, false,
         [](LeftSet& s) {
             QFile::remove(s.at(s.newB));
             putFile(s.at(s.newB), "EVIL");
             age(s.at(s.newB));
         },
         Ends::setAside},
        {"the journal under a name without our mark", true, 1, false, [](LeftSet& s) { s.renameJournal(withoutMark(s.journalName())); },
         Ends::leftAlone},
        {"the journal set aside under a name without our mark", true, 1, true,
         [&](LeftSet& s) { s.renameJournal(setAsideName(withoutMark(s.journalName()))); }, Ends::leftAlone},
        {"the journal without our mark, held by a process, not reading", true, 1, false,
         [](LeftSet& s) {
             s.renameJournal(withoutMark(s.journalName()));
             putFile(s.at(s.journalName()), R"({"version":2,"entries":[{"from":".)");
             s.otherHolder = std::make_unique<OtherHolder>(s.at(s.journalName()));
             ASSERT_TRUE(s.otherHolder->held());
         },
         Ends::leftAlone},
        {"the journal under a name of ours for another file", true, 1, false,
         [](LeftSet& s) { s.renameJournal(QFileInfo(randomStemBeside(s.at("c.jpg"))).fileName() + "replace"); }, Ends::setAside},
        {"a new file under a temporary's name without our mark", true, 0, false,
         [&](LeftSet& s) {
             rename(s.at(s.newB), s.at(withoutMark(s.newB)));
             entry(1, "from", withoutMark(s.newB).toStdString())(s);
         },
         Ends::setAside},
        {"putting back a second name without our mark", true, 1, true,
         [&](LeftSet& s) {
             rename(s.at(s.keptA), s.at(withoutMark(s.keptA)));
             entry(0, "earlier", withoutMark(s.keptA).toStdString())(s);
         },
         Ends::setAside},
        // Links whose journals record the files they lead to: followed, the set would put a link in the user's place.
        {"putting back a second name that is a link out of the folder", true, 1, true,
         [&](LeftSet& s) {
             QFile::remove(s.at(s.keptA));
             ASSERT_TRUE(QFile::link(s.parent.filePath("a.jpg"), s.at(s.keptA)));
             entry(0, "earlierFile", identityThrough(s.at(s.keptA)))(s);
         },
         Ends::setAside},
        {"a target that is a link out of the folder", true, 0, false,
         [&](LeftSet& s) {
             QFile::remove(s.at("b.jpg"));
             ASSERT_TRUE(QFile::link(s.parent.filePath("a.jpg"), s.at("b.jpg")));
             entry(1, "toFile", identityThrough(s.at("b.jpg")))(s);
         },
         Ends::setAside},
        {"a file number that isn't the file's", true, 0, false,
         [](LeftSet& s) { s.editJournal([](nlohmann::json& doc) { doc["entries"][0]["fromFile"]["ino"] = 1; }); }, Ends::setAside},
        {"the temporaries of the other target", true, 0, false,
         [&](LeftSet& s) {
             entry(0, "from", s.newB.toStdString())(s);
             entry(1, "from", s.newA.toStdString())(s);
         },
         Ends::setAside},
        {"the user's own file copied over the target", true, 0, false, [](LeftSet& s) { putFile(s.at("a.jpg"), "the user's a"); },
         Ends::setAside},
        {"another file under the target's name", true, 1, false,
         [](LeftSet& s) {
             QFile::remove(s.at("b.jpg"));
             putFile(s.at("b.jpg"), "old b");
         },
         Ends::setAside},
        {"a file where there was none", false, 0, false, [](LeftSet& s) { putFile(s.at("b.jpg"), "the user's b"); }, Ends::setAside},
        {"the target removed", true, 0, false, [](LeftSet& s) { QFile::remove(s.at("a.jpg")); }, Ends::setAside},
        {"a folder in the way", true, 0, false,
         [](LeftSet& s) {
             QFile::remove(s.at("b.jpg"));
             ASSERT_TRUE(QDir(s.dir).mkpath("b.jpg/inside"));
         },
         Ends::setAside},
        // Each with temporaries of its own target's name, as a journal would name them: only the check of the
        // target's name stands between them and a file moved outside the folder or off its plain name.
        {"a target in the folder above", true, 0, false, [](LeftSet& s) { s.retarget("../a.jpg"); }, Ends::setAside},
        {"a target in a folder below", true, 0, false, [](LeftSet& s) { s.retarget("sub/a.jpg"); }, Ends::setAside},
        {"the folder itself for a target", true, 0, true, [](LeftSet& s) { s.retarget(".."); }, Ends::setAside},
        // Cut at its NUL, the name would lead the user's hidden ".a.jpg" over "a.jpg".
        {"a target with a NUL", true, 0, false,
         [](LeftSet& s) {
             for (const QString& name : {s.newA, s.keptA, s.newB, s.keptB}) QFile::remove(s.at(name));
             putFile(s.at(".a.jpg"), "the user's hidden");
             age(s.at(".a.jpg"));
             const std::string to("a.jpg\0x", 7);
             s.editJournal([&](nlohmann::json& doc) {
                 doc["entries"] = {{{"from", temporaryName(QString::fromStdString(to)).toStdString()},
                                    {"to", to},
                                    {"fromFile", identityOf(s.at(".a.jpg"))},
                                    {"toFile", identityOf(s.at("a.jpg"))}}};
             });
         },
         Ends::setAside},
        {"putting back a planted second name", true, 1, true,
         [](LeftSet& s) {
             QFile::remove(s.at(s.keptA));
             putFile(s.at(s.keptA), "EVIL");
             age(s.at(s.keptA));
         },
         Ends::setAside},
    };
    const QString workingFolder = QDir::currentPath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LeftSet s;
        s.leave(c.earlierB, c.moved, c.undoing);
        if (c.change) c.change(s);
        if (::testing::Test::HasFatalFailure()) return;
        const auto before = setIn(s.dir);
        const QString journal = s.journalName();
        // Where a name Qt takes for a resource would lead a path built by QDir.
        QTemporaryDir working;
        ASSERT_TRUE(QDir::setCurrent(working.path()));
        const int finished = recoverReplacements(s.dir);
        sweepStaleTemporaries(s.dir);
        ASSERT_TRUE(QDir::setCurrent(workingFolder));

        EXPECT_EQ(filesIn(working.path()), (std::map<QString, QByteArray>{}));
        EXPECT_EQ(filesIn(s.parent.path()), (std::map<QString, QByteArray>{{"a.jpg", "outside"}}));
        switch (c.ends) {
        case Ends::completed:
            EXPECT_EQ(finished, 1);
            EXPECT_EQ(filesIn(s.dir), (std::map<QString, QByteArray>{{"a.jpg", "new a"}, {"b.jpg", "new b"}}));
            break;
        case Ends::undone: {
            std::map<QString, QByteArray> earlier{{"a.jpg", "old a"}};
            if (c.earlierB) earlier["b.jpg"] = "old b";
            EXPECT_EQ(finished, 1);
            EXPECT_EQ(filesIn(s.dir), earlier);
            break;
        }
        case Ends::setAside:
            EXPECT_EQ(finished, 0);
            EXPECT_EQ(setIn(s.dir), before);
            EXPECT_EQ(journalsIn(s.dir).waiting, QStringList());
            EXPECT_EQ(journalsIn(s.dir).setAside.size(), 1);
            break;
        case Ends::leftAlone: {
            std::map<QString, QByteArray> swept = before;
            ASSERT_GT(std::erase_if(swept, [](const auto& file) { return file.first.startsWith(u'.'); }), 0U);
            EXPECT_EQ(finished, 0);
            EXPECT_EQ(setIn(s.dir), swept) << "a journal not ours kept what it names";
            EXPECT_EQ(journalsIn(s.dir).waiting + journalsIn(s.dir).setAside, QStringList{journal});
            break;
        }
        }
    }
}

// Two writers in one folder: while one holds a journal a killed writer left (carrying it out), the other's
// first temporary sweeps the folder and leaves every temporary the journal names, however old; a held journal
// that doesn't read (an earlier build still writing it) leaves every temporary. Let go, the set is undone.
TEST(ReplacementJournal, ASweepLeavesWhatAJournalAnotherProcessHoldsNames) {
    for (const bool readable : {true, false}) {
        SCOPED_TRACE(readable ? "every held journal reads" : "a held journal doesn't read");
        LeftSet s;
        s.leave(true, 1, true);  // killed putting the earlier set back: keptA holds the only "old a"
        const QString stray = temporaryName("c.jpg");  // named by no journal
        putFile(s.at(stray), "stale");
        age(s.at(stray));
        OtherHolder carrier(s.at(journalsIn(s.dir).waiting.value(0)));
        ASSERT_TRUE(carrier.held());
        const QString unread = randomStemBeside(s.at("d.jpg")) + "replace";
        if (!readable) putFile(unread, R"({"version":2,"entries":[{"from":".d.jpg.)");
        OtherHolder writer(unread);
        ASSERT_EQ(writer.held(), !readable);
        std::map<QString, QByteArray> kept = setIn(s.dir);
        if (readable) kept.erase(stray);

        int error = 0;
        const QString made = createTemporaryBeside(s.at("c.jpg"), QStringLiteral("part"), &error);
        ASSERT_FALSE(made.isEmpty()) << error;
        removeTemporary(made);
        EXPECT_EQ(setIn(s.dir), kept);
        EXPECT_EQ(journalsIn(s.dir).setAside, QStringList());

        carrier.release();
        writer.release();
        sweepStaleTemporaries(s.dir);
        EXPECT_EQ(setIn(s.dir), (std::map<QString, QByteArray>{{"a.jpg", "old a"}, {"b.jpg", "old b"}}));
        EXPECT_EQ(journalsIn(s.dir).waiting, QStringList());
    }
}

// The folder whose sweep runs at the next lock asked for on a file in it, before the lock is taken.
std::atomic<const QString*> sweepAtNextLock{nullptr};
std::atomic<bool> sweptAtLock{false};
// The paths whose last change (ctime) lstat reports that many seconds early: no call sets it, as age() sets the
// last write.
std::atomic<const QHash<QByteArray, int>*> changedEarlier{nullptr};
// How many seconds behind the wall clock reads: a sweep run "earlier", a while after files changed before this
// process started.
std::atomic<const int*> clockBehind{nullptr};

using test::Armed;
using test::noExclusiveRenameIn;
using test::noLocksIn;

} // namespace
} // namespace morv

// Every flock of this program passes through here; armed, it sweeps the folder first (a sweep exactly
// between a file's creation and its lock), or fails as a file system without locks does.
extern "C" int flock(int fd, int operation) noexcept {
    char target[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    const QByteArray locked = n > 0 ? QByteArray(target, n) : QByteArray();
    if (const QString* folder = morv::test::noLocksIn.load();
        folder && (locked == QFile::encodeName(*folder) || locked.startsWith(QFile::encodeName(*folder + u'/')))) {
        errno = ENOLCK;
        return -1;
    }
    if (const QString* folder = morv::sweepAtNextLock.load()) {
        const QByteArray prefix = QFile::encodeName(*folder + u'/');
        if (locked.startsWith(prefix) && morv::sweepAtNextLock.compare_exchange_strong(folder, nullptr)) {
            morv::sweepStaleTemporaries(*folder);
            morv::sweptAtLock = true;
        }
    }
    return int(::syscall(SYS_flock, fd, operation));
}

extern "C" int renameat2(int fromFd, const char* from, int toFd, const char* to, unsigned int flags) noexcept {
    if (const QString* folder = morv::test::noExclusiveRenameIn.load();
        folder && (flags & RENAME_NOREPLACE) && QByteArray(to).startsWith(QFile::encodeName(*folder + u'/'))) {
        errno = EINVAL;
        return -1;
    }
    return int(::syscall(SYS_renameat2, fromFd, from, toFd, to, flags));
}

extern "C" int unlink(const char* path) noexcept {
    if (const morv::test::FailingRemovals* failing = morv::test::removalsFailIn.load()) {
        const QString at = QFile::decodeName(path);
        if (std::any_of(failing->folders.begin(), failing->folders.end(), [&](const QString& f) { return at.startsWith(f + u'/'); })) {
            ++failing->calls;
            if (failing->times > 0) {
                --failing->times;
                errno = failing->error;
                return -1;
            }
        }
    }
    return int(::syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

extern "C" int lstat(const char* __restrict path, struct stat* __restrict st) noexcept {
    const int result = ::fstatat(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW);
    if (const QHash<QByteArray, int>* earlier = morv::changedEarlier.load(); earlier && result == 0)
        st->st_ctim.tv_sec -= earlier->value(QByteArray(path));
    return result;
}

// The wall clock, both ways it is read.
extern "C" int gettimeofday(struct timeval* __restrict tv, void* __restrict zone) noexcept {
    const int result = int(::syscall(SYS_gettimeofday, tv, zone));
    if (const int* behind = morv::clockBehind.load(); behind && result == 0) tv->tv_sec -= *behind;
    return result;
}

extern "C" int clock_gettime(clockid_t clock, struct timespec* ts) noexcept {
    const int result = int(::syscall(SYS_clock_gettime, clock, ts));
    if (const int* behind = morv::clockBehind.load(); behind && result == 0 && clock == CLOCK_REALTIME) ts->tv_sec -= *behind;
    return result;
}

namespace morv {
namespace {

// A sweep between the journal's creation and its lock finds no journal it could take for a dead writer's:
// the writer's journal stays its own, locked, and goes with it.
TEST(ReplacementJournal, ASweepAtAJournalsBirthLeavesItToItsWriter) {
    QTemporaryDir dir;
    putFile(dir.filePath("a.jpg"), "old a");
    putFile(dir.filePath(kTemp), "new a");
    const QString folder = dir.path();
    sweptAtLock = false;
    sweepAtNextLock = &folder;
    int error = 0;
    auto journal = ReplacementJournal::begin({{dir.filePath(kTemp), dir.filePath("a.jpg"), {}}}, &error);
    sweepAtNextLock = nullptr;
    ASSERT_TRUE(journal) << error;
    EXPECT_TRUE(sweptAtLock);
    EXPECT_EQ(journalsIn(dir.path()).setAside, QStringList());
    EXPECT_EQ(journalsIn(dir.path()).waiting.size(), 1);
    EXPECT_EQ(recoverReplacements(dir.path()), 0) << "a journal its writer holds is its writer's";
    rename(dir.filePath(kTemp), dir.filePath("a.jpg"));
    journal->end();
    EXPECT_EQ(filesIn(dir.path()), (std::map<QString, QByteArray>{{"a.jpg", "new a"}}));
}

// A sweep of the claim's folder at the moment its record beside it is being made (there, but neither locked nor
// written yet) leaves the record to its maker: it names nothing yet, and the claim stays known until it is done.
TEST(ReplacementJournal, ASweepAtAClaimsRecordingLeavesTheRecordToItsMaker) {
    QTemporaryDir dir;
    const QString folder = QFileInfo(dir.path()).canonicalFilePath();
    const auto recorded = [&] { return QDir(folder).entryList({".*.claim"}, QDir::Files | QDir::Hidden); };
    const QByteArray claim = QFile::encodeName(folder + "/IMG_0001.jpg");
    sweptAtLock = false;
    sweepAtNextLock = &folder;
    const bool claimed = claimForRename(claim);
    sweepAtNextLock = nullptr;
    ASSERT_TRUE(claimed) << std::strerror(errno);
    EXPECT_TRUE(sweptAtLock);
    EXPECT_EQ(recorded().size(), 1) << "the claim's record went in the sweep";
    sweepStaleTemporaries(folder);
    EXPECT_TRUE(QFileInfo::exists(folder + "/IMG_0001.jpg")) << "a live claim was swept";
    EXPECT_EQ(recorded().size(), 1);
    claimDone(claim);
    EXPECT_EQ(recorded(), QStringList());
}

// Targets whose names hold a newline, start with ':' (a live pair of a roll whose name does, killed between
// its renames), hold '%' and a digit, or are long and have temporaries named as an earlier build named them:
// their sets are completed or undone in their own folder, and their temporaries swept, kept while a journal
// another process holds names them.
TEST(ReplacementJournal, UnusualNamesAreFinishedAndSwept) {
    enum class Left { completing, undoing, held };
    struct Case {
        QString a, b;
        Left left;
    };
    std::vector<Case> cases;
    for (const auto& [a, b] : {std::pair(QStringLiteral("a\nb.jpg"), QStringLiteral("b\n.jpg")),
                               std::pair(QStringLiteral(":roll 12-live.MOV"), QStringLiteral(":roll 12-live.HEIC")),
                               std::pair(QStringLiteral("a%1b-live.MOV"), QStringLiteral("a%2C-live.HEIC")),
                               // Long enough that new temporaries carry only their start; these carry them whole.
                               std::pair(QString(66, QChar(0x5199)) + "-live.MOV", QString(66, QChar(0x5199)) + "-live.HEIC")})
        for (const Left left : {Left::completing, Left::undoing, Left::held}) cases.push_back({a, b, left});
    const QString workingFolder = QDir::currentPath();
    for (const auto& [a, b, left] : cases) {
        SCOPED_TRACE(a.toStdString() + ", " + std::to_string(int(left)));
        LeftSet s(a, b);
        s.leave(true, 1, left != Left::completing);
        const QString stray = temporaryName(s.a);
        putFile(s.at(stray), "stale");
        age(s.at(stray));
        OtherHolder carrier(left == Left::held ? s.at(journalsIn(s.dir).waiting.value(0)) : QString());
        std::map<QString, QByteArray> kept = setIn(s.dir);
        kept.erase(stray);
        // Where a name Qt takes for a resource would lead a path built by QDir.
        QTemporaryDir working;
        ASSERT_TRUE(QDir::setCurrent(working.path()));
        sweepStaleTemporaries(s.dir);
        ASSERT_TRUE(QDir::setCurrent(workingFolder));
        EXPECT_EQ(filesIn(working.path()), (std::map<QString, QByteArray>{}));
        EXPECT_EQ(journalsIn(s.dir).setAside, QStringList());
        switch (left) {
        case Left::completing:
            EXPECT_EQ(filesIn(s.dir), (std::map<QString, QByteArray>{{s.a, "new a"}, {s.b, "new b"}}));
            break;
        case Left::undoing:
            EXPECT_EQ(filesIn(s.dir), (std::map<QString, QByteArray>{{s.a, "old a"}, {s.b, "old b"}}));
            break;
        case Left::held:
            EXPECT_EQ(setIn(s.dir), kept);
            break;
        }
    }
}

// A live pair whose names are as long as a file's may be (255 bytes; 82 CJK characters and "-live.MOV"):
// its new files, second names and journal are made, and a writer killed between its renames leaves a set the
// next sweep finishes.
TEST(ReplacementJournal, APairOfTheLongestNamesIsWrittenAndAKilledOneFinished) {
    QTemporaryDir dir;
    const QString stem(82, QChar(0x5199));
    const QString a = pathInFolder(dir.path(), stem + "-live.MOV"), b = pathInFolder(dir.path(), stem.chopped(1) + "-live.HEIC");
    ASSERT_EQ(QFile::encodeName(QFileInfo(a).fileName()).size(), NAME_MAX);
    putFile(a, "old a");
    putFile(b, "old b");
    const pid_t writer = ::fork();
    if (writer == 0) {
        int error = 0;
        const QString newA = createTemporaryBeside(a, QStringLiteral("part"), &error);
        const QString newB = createTemporaryBeside(b, QStringLiteral("part"), &error);
        if (newA.isEmpty() || newB.isEmpty()) ::_exit(1);
        QFile fa(newA), fb(newB);
        if (!fa.open(QIODevice::WriteOnly) || fa.write("new a") != 5 || !fb.open(QIODevice::WriteOnly) || fb.write("new b") != 5) ::_exit(2);
        fa.close();
        fb.close();
        const QString keptA = keepBeside(a, &error), keptB = keepBeside(b, &error);
        if (keptA.isEmpty() || keptB.isEmpty()) ::_exit(3);
        const auto journal = ReplacementJournal::begin({{newA, a, keptA}, {newB, b, keptB}}, &error);
        if (!journal || std::rename(QFile::encodeName(newA).constData(), QFile::encodeName(a).constData()) != 0) ::_exit(4);
        ::_exit(0);  // killed between the two renames
    }
    int status = -1;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "1: no temporary, 3: no second name, 4: no journal";
    EXPECT_EQ(recoverReplacements(dir.path()), 1);
    EXPECT_EQ(filesIn(dir.path()), (std::map<QString, QByteArray>{{QFileInfo(a).fileName(), "new a"}, {QFileInfo(b).fileName(), "new b"}}));
}

// A folder given by a relative path that starts with ':' (a command line's "--out :roll") is swept like any
// other: its killed set is finished and its stale temporaries go.
TEST(ReplacementJournal, AFolderNamedRelativelyWithALeadingColonIsSwept) {
    LeftSet s;
    s.leave(true, 1, false);
    const QString stray = temporaryName("c.jpg");
    putFile(s.at(stray), "stale");
    age(s.at(stray));
    rename(s.dir, pathInFolder(s.parent.path(), ":out"));
    const QString working = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(s.parent.path()));
    sweepStaleTemporaries(QStringLiteral(":out"));
    ASSERT_TRUE(QDir::setCurrent(working));
    EXPECT_EQ(filesIn(pathInFolder(s.parent.path(), ":out")), (std::map<QString, QByteArray>{{"a.jpg", "new a"}, {"b.jpg", "new b"}}));
}

// Clears the immutable flag it set, whatever the test found.
class Immutable {
public:
    explicit Immutable(const QString& path) : fd_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)) {
        int flags = 0;
        set_ = fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0 && (flags |= FS_IMMUTABLE_FL, ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0);
    }
    ~Immutable() { release(); }
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool set() const { return set_; }
    void release() {
        int flags = 0;
        if (set_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
        }
        set_ = false;
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

private:
    int fd_;
    bool set_ = false;
};

// A set whose journal holds but one of whose renames the file system refuses (an immutable target here, a
// sticky folder's foreign file elsewhere): no file is removed, the journal waits, and a later sweep that can
// make the rename finishes the set.
TEST(ReplacementJournal, ARenameThatFailsRemovesNothingAndIsTriedAgain) {
    LeftSet s;
    s.leave(true, 0, false);
    Immutable locked(s.at("b.jpg"));
    if (!locked.set()) GTEST_SKIP() << "no immutable files here (the flag needs CAP_LINUX_IMMUTABLE and ext4 or alike)";
    EXPECT_EQ(recoverReplacements(s.dir), 0);
    sweepStaleTemporaries(s.dir);
    EXPECT_EQ(setIn(s.dir), (std::map<QString, QByteArray>{
                                {"a.jpg", "new a"}, {"b.jpg", "old b"}, {s.keptA, "old a"}, {s.newB, "new b"}, {s.keptB, "old b"}}));
    EXPECT_EQ(journalsIn(s.dir).waiting.size(), 1);
    EXPECT_EQ(journalsIn(s.dir).setAside, QStringList());
    locked.release();
    EXPECT_EQ(recoverReplacements(s.dir), 1);
    EXPECT_EQ(filesIn(s.dir), (std::map<QString, QByteArray>{{"a.jpg", "new a"}, {"b.jpg", "new b"}}));
}

// What a writer killed between making a staged journal or second name (a hard link of the user's earlier
// file) and renaming it leaves: unlocked and unchanged for long, it goes with the folder's next sweep, the
// user's file staying whole. One just made (it is unlocked for an instant), one changed less than a minute ago
// though before this process started (another process's, made a moment before), one another process holds, and
// one a journal names stay; so does a second name that is its file's last (the user's name went since).
TEST(ReplacementJournal, ASweepTakesTheStagedFilesAKilledWriterLeft) {
    enum class State { stale, fresh, recent, held, named, alone };
    QTemporaryDir dir;
    const QString folder = dir.path();
    const auto at = [&](const QString& name) { return pathInFolder(folder, name); };
    // The sweep runs with the clock an hour behind: what changed two hours ago is an hour old to it, what
    // changed an hour and 30 s ago 30 s old, and both changed before this process started.
    const int behind = 3600;
    QHash<QByteArray, int> earlier;
    std::map<QString, QByteArray> stays;
    std::vector<std::unique_ptr<OtherHolder>> holders;
    QStringList named;
    const std::pair<State, QString> files[] = {{State::stale, QStringLiteral(":roll 12-live.MOV")},
                                               {State::fresh, QStringLiteral("fresh.MOV")},
                                               {State::recent, QStringLiteral("recent.MOV")},
                                               {State::held, QStringLiteral("held.MOV")},
                                               {State::named, QStringLiteral("named.MOV")},
                                               {State::alone, QStringLiteral("alone.MOV")}};
    for (const auto& [state, target] : files) {
        // Each of its own file: a lock on a second name is one on the file it names.
        putFile(at(target), "earlier " + target.toUtf8());
        age(at(target));
        const QString journal = QFileInfo(randomStemBeside(at(target))).fileName() + QStringLiteral("journal");
        const QString link = QFileInfo(randomStemBeside(at(target))).fileName() + QStringLiteral("link");
        putFile(at(journal), R"({"version":2,"entries":[]})");
        ASSERT_EQ(::link(QFile::encodeName(at(target)).constData(), QFile::encodeName(at(link)).constData()), 0);
        stays[target] = "earlier " + target.toUtf8();
        if (state == State::alone) {
            stays[link] = stays[target];
            ASSERT_TRUE(QFile::remove(at(target)));
            stays.erase(target);
        } else if (state != State::stale) {
            stays[journal] = R"({"version":2,"entries":[]})";
            stays[link] = stays[target];
        }
        if (state != State::fresh) {
            age(at(journal));
            const int changed = state == State::recent ? behind + 30 : 2 * behind;
            earlier[QFile::encodeName(at(journal))] = changed;
            earlier[QFile::encodeName(at(link))] = changed;
        }
        if (state == State::held) {
            for (const QString& name : {journal, link}) {
                holders.push_back(std::make_unique<OtherHolder>(at(name)));
                ASSERT_TRUE(holders.back()->held());
            }
        }
        if (state == State::named) named << journal << link;
    }
    // A journal of ours, set aside.
    const QString setAside = QFileInfo(randomStemBeside(at("x.jpg"))).fileName() + QStringLiteral("corrupt-1.replace");
    const QByteArray naming = QByteArray::fromStdString(
        nlohmann::json{{"entries", {{{"from", named[0].toStdString()}, {"earlier", named[1].toStdString()}}}}}.dump());
    putFile(at(setAside), naming);
    stays[setAside] = naming;

    {
        const Armed<QHash<QByteArray, int>> changed(changedEarlier, earlier);
        const Armed<int> clock(clockBehind, behind);
        sweepStaleTemporaries(folder);
    }
    EXPECT_EQ(filesIn(folder), stays);
}

// `target` replaced by `bytes` as the writers do, up to the journal's end: the new file in place, the earlier one
// kept under a second name, and the journal naming both still there.
struct Replacing {
    QString kept;
    std::unique_ptr<ReplacementJournal> journal;
};
void replaceKeepingTheEarlier(const QString& target, const QByteArray& bytes, Replacing* replacing) {
    int error = 0;
    const QString made = createTemporaryBeside(target, QStringLiteral("part"), &error);
    ASSERT_FALSE(made.isEmpty()) << std::strerror(error);
    putFile(made, bytes);
    replacing->kept = keepBeside(target, &error);
    ASSERT_FALSE(replacing->kept.isEmpty()) << std::strerror(error);
    replacing->journal = ReplacementJournal::begin({{made, target, replacing->kept}}, &error);
    ASSERT_TRUE(replacing->journal) << std::strerror(error);
    rename(made, target);
}

// A folder whose file system has no locks (NFS without its lock service): a set is written there all the
// same, its temporaries, second name and journal without locks, and no sweep takes anything from it, not
// even what a sweep elsewhere would.
TEST(ReplacementJournal, AFolderWithoutLocksIsWrittenToAndNeverSwept) {
    QTemporaryDir dir;
    const QString folder = dir.path();
    const auto at = [&](const QString& name) { return pathInFolder(folder, name); };
    putFile(at("a.MOV"), "old a");
    age(at("a.MOV"));
    const QString stale = temporaryName("c.jpg");
    const QString staged = QFileInfo(randomStemBeside(at("d.jpg"))).fileName() + QStringLiteral("journal");
    for (const QString& name : {stale, staged}) {
        putFile(at(name), "left");
        age(at(name));
    }
    const QHash<QByteArray, int> earlier{{QFile::encodeName(at(staged)), 3600}};
    const Armed<QHash<QByteArray, int>> changed(changedEarlier, earlier);
    const Armed<QString> noLocks(noLocksIn, folder);

    Replacing replacing;
    ASSERT_NO_FATAL_FAILURE(replaceKeepingTheEarlier(at("a.MOV"), "new a", &replacing));
    const auto midway = filesIn(folder);
    EXPECT_EQ(sweepStaleTemporaries(folder), 0);
    EXPECT_EQ(filesIn(folder), midway);
    replacing.journal->end();
    removeTemporary(replacing.kept);
    EXPECT_EQ(filesIn(folder), (std::map<QString, QByteArray>{{"a.MOV", "new a"}, {stale, "left"}, {staged, "left"}}));
}

// Where the file system has no no-replace rename, a second name of the user's file is still kept (and a set
// written with it), by the link-and-unlink every other exclusive rename here falls back to.
TEST(ReplacementJournal, AFolderWithoutTheExclusiveRenameKeepsASecondNameAndWritesTheSet) {
    QTemporaryDir dir;
    const QString folder = dir.path();
    const auto at = [&](const QString& name) { return pathInFolder(folder, name); };
    putFile(at("a.MOV"), "old a");
    const Armed<QString> noExclusiveRename(noExclusiveRenameIn, folder);

    Replacing replacing;
    ASSERT_NO_FATAL_FAILURE(replaceKeepingTheEarlier(at("a.MOV"), "new a", &replacing));
    const QString kept = QFileInfo(replacing.kept).fileName();
    EXPECT_TRUE(isOurTemporaryName(kept)) << kept.toStdString();
    replacing.journal->end();
    EXPECT_EQ(filesIn(folder), (std::map<QString, QByteArray>{{"a.MOV", "new a"}, {kept, "old a"}}))
        << "the staged second name was renamed, not left";
    removeTemporary(replacing.kept);
    EXPECT_EQ(filesIn(folder), (std::map<QString, QByteArray>{{"a.MOV", "new a"}}));
}

} // namespace
} // namespace morv
