#include "platform/UserDefaults.hpp"

#include "platform/DataFile.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/WorkPools.hpp"
#include "support/FatCard.hpp"
#include "support/TestSupport.hpp"
#include "support/WindowThreadWatchdog.hpp"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QSysInfo>
#include <QTemporaryDir>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <future>
#include <limits>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using morv::UserDefaults;

TEST(UserDefaults, ValuesKeepTheirKindAcrossRestart) {
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.conf");
    {
        UserDefaults d(path);
        d.setBool("flag", true);
        d.setDouble("q", 0.95);
        d.setDouble("nan", std::numeric_limits<double>::quiet_NaN());
        d.setDouble("inf", -std::numeric_limits<double>::infinity());
        d.setInteger("edge", 3840);
        d.setString("fmt", "heic");
        d.setString("looksNumeric", "12");
        d.setData("blob", QByteArray("\x00\x01\xff", 3));
    }
    UserDefaults d(path);
    EXPECT_EQ(d.kind("flag"), UserDefaults::Kind::boolean);
    EXPECT_EQ(d.boolValue("flag"), true);
    EXPECT_EQ(d.doubleValue("q"), 0.95);
    EXPECT_TRUE(std::isnan(*d.doubleValue("nan")));
    EXPECT_EQ(d.doubleValue("inf"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(d.integerValue("edge"), 3840);
    EXPECT_EQ(d.kind("edge"), UserDefaults::Kind::integer);
    EXPECT_EQ(d.stringValue("fmt"), QString("heic"));
    EXPECT_EQ(d.kind("looksNumeric"), UserDefaults::Kind::string) << "a string stays a string";
    EXPECT_EQ(d.dataValue("blob"), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(d.kind("blob"), UserDefaults::Kind::data);
}

TEST(UserDefaults, MissingAndMismatchedReadsAreAbsent) {
    QTemporaryDir dir;
    UserDefaults d(dir.filePath("d.conf"));
    EXPECT_FALSE(d.contains("none"));
    EXPECT_FALSE(d.boolValue("none"));
    EXPECT_FALSE(d.doubleValue("none"));
    EXPECT_FALSE(d.stringValue("none"));
    d.setString("word", "heic");
    EXPECT_FALSE(d.doubleValue("word"));
    EXPECT_FALSE(d.integerValue("word"));
    EXPECT_FALSE(d.dataValue("word"));
    d.setData("blob", "x");
    EXPECT_FALSE(d.stringValue("blob"));
    // Numbers convert between each other, as the platform reads them.
    d.setDouble("q", 2.9);
    EXPECT_EQ(d.integerValue("q"), 2);
    d.setString("numText", "0.5");
    EXPECT_EQ(d.doubleValue("numText"), 0.5);
    d.remove("numText");
    EXPECT_FALSE(d.contains("numText"));
    // A key reads the same however its slashes are written, before its save and after.
    d.setString("service//webBaseURL/", "https://a.example");
    EXPECT_EQ(d.stringValue("service/webBaseURL"), QString("https://a.example"));
    d.sync();
    EXPECT_EQ(d.stringValue("/service//webBaseURL"), QString("https://a.example"));
    const QStringList keys = d.keys();
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()), (QSet<QString>{"word", "blob", "q", "service/webBaseURL"}));
}

TEST(UserDefaults, HandWrittenUntaggedValuesReadAsText) {
    QTemporaryDir dir;
    const QString path = dir.filePath("d.conf");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[General]\nservice=https://example.invalid\nratio=0.25\n");
    }
    UserDefaults d(path);
    EXPECT_EQ(d.stringValue("service"), QString("https://example.invalid"));
    EXPECT_EQ(d.doubleValue("ratio"), 0.25);
}

namespace {

// Runs `writes` while this process may not make any file larger than nothing, as on a full disk.
void onAFullDisk(const std::function<void()>& writes) {
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit none{0, before.rlim_max};
    setrlimit(RLIMIT_FSIZE, &none);
    writes();
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
}

} // namespace

TEST(UserDefaults, AWriteThatCannotBeKeptIsToldOnce) {
    // A file in the folder's place, a folder in the file's place, and a disk that takes no more bytes.
    struct Place {
        const char* name;
        std::function<QString(const QTemporaryDir&)> path;
        bool fullDisk = false;
    };
    const Place places[] = {
        {"folder is a file",
         [](const QTemporaryDir& dir) {
             QFile blocker(dir.filePath("config"));
             EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
             return dir.filePath("config/defaults.conf");
         }},
        {"file is a folder",
         [](const QTemporaryDir& dir) {
             QDir().mkpath(dir.filePath("defaults.conf"));
             return dir.filePath("defaults.conf");
         }},
        {"disk full", [](const QTemporaryDir& dir) { return dir.filePath("defaults.conf"); }, true},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        QTemporaryDir dir;
        UserDefaults d(place.path(dir));
        QStringList told;
        d.setWriteFailureReporter([&](const QString& message) { told << message; });
        const auto writes = [&] {
            d.setBool("flag", true);
            d.setString("fmt", "heic");
            d.remove("flag");
            d.sync();
        };
        if (place.fullDisk) onAFullDisk(writes);
        else writes();
        EXPECT_TRUE(d.writeFailed());
        EXPECT_EQ(told, QStringList{UserDefaults::writeFailureText()});
    }
    // A store that keeps its writes tells nothing.
    QTemporaryDir dir;
    UserDefaults good(dir.filePath("defaults.conf"));
    bool told = false;
    good.setWriteFailureReporter([&](const QString&) { told = true; });
    good.setBool("flag", true);
    good.sync();
    EXPECT_FALSE(good.writeFailed());
    EXPECT_FALSE(told);
}

// A lock left by a save that was cut short can't be cleared while the disk is full: the writes made meanwhile read
// back for the run, are told once, and are saved by the first write after the disk has room again.
TEST(UserDefaults, WritesAStaleLockHoldsBackReadBackAndAreSavedOnceItClears) {
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.conf");
    {
        UserDefaults before(path);
        before.setString("kept", "old");
        before.setString("dropped", "old");
    }
    QProcess gone;
    gone.start("sh", {"-c", "echo $$"});
    gone.waitForFinished();
    QFile lock(path + ".lock");
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(gone.readAllStandardOutput().trimmed() + "\nUserDefaultsTest\n\n");
    lock.close();

    UserDefaults d(path);
    QStringList told;
    d.setWriteFailureReporter([&](const QString& message) { told << message; });
    onAFullDisk([&] {
        d.setString("kept", "new");
        d.remove("dropped");
        d.setInteger("edge", 3840);
        d.sync();
    });
    EXPECT_TRUE(d.writeFailed());
    EXPECT_EQ(told, QStringList{UserDefaults::writeFailureText()});
    EXPECT_EQ(d.stringValue("kept"), QString("new"));
    EXPECT_FALSE(d.contains("dropped"));
    EXPECT_EQ(d.integerValue("edge"), 3840);
    const QStringList keys = d.keys();
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()), (QSet<QString>{"kept", "edge"}));
    EXPECT_EQ(UserDefaults(path).stringValue("kept"), QString("old")) << "nothing reached the file";

    d.setBool("flag", true);
    d.sync();
    EXPECT_FALSE(d.writeFailed());
    const UserDefaults next(path);
    EXPECT_EQ(next.stringValue("kept"), QString("new"));
    EXPECT_FALSE(next.contains("dropped"));
    EXPECT_EQ(next.integerValue("edge"), 3840);
    EXPECT_EQ(next.boolValue("flag"), true);
}

// A lock another running copy holds is said as such, not as a full or read-only disk; the writes made meanwhile are
// saved once it lets go.
TEST(UserDefaults, ALockHeldByAnotherRunningCopyIsSaidAsSuch) {
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.conf");
    UserDefaults(path).setString("kept", "old");
    QProcess holder;
    holder.start("sleep", {"60"});
    ASSERT_TRUE(holder.waitForStarted());
    const auto stop = qScopeGuard([&] {
        holder.kill();
        holder.waitForFinished();
    });
    QFile lock(path + ".lock");
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(holder.processId()) + "\nsleep\n\n");
    lock.close();

    UserDefaults d(path);
    QStringList told;
    d.setWriteFailureReporter([&](const QString& message) { told << message; });
    d.setString("kept", "new");
    d.sync();
    EXPECT_TRUE(d.writeFailed());
    EXPECT_EQ(told, QStringList{UserDefaults::heldByAnotherCopyText()});
    EXPECT_EQ(UserDefaults(path).stringValue("kept"), QString("old"));

    holder.kill();
    holder.waitForFinished();
    d.setBool("flag", true);
    d.sync();
    EXPECT_FALSE(d.writeFailed());
    EXPECT_EQ(UserDefaults(path).stringValue("kept"), QString("new"));
    EXPECT_EQ(told.size(), 1);
}

namespace {

// What the settings file holds on its drive: its bytes, never another store's view of it (stores of one file share
// what QSettings holds of it in memory, written or not).
QByteArray settingsFileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// A change still held back at the quit is saved by the quit's duties while the store lives (a quit whose wait ran out
// cuts the process before any destructor), on the store's own thread, which the quit waits for: one the lock of
// another copy of ours held back, and one the file refused (a folder in its place) that QSettings keeps.
TEST(UserDefaults, AChangeHeldBackIsSavedInTheQuitsSequence) {
    using namespace std::chrono_literals;
    const struct {
        const char* what;
        std::function<std::function<void()>(const QString& path)> holdBack;  // returns what lets it go
    } cases[] = {
        {"the lock of another copy",
         [](const QString& path) -> std::function<void()> {
             auto otherCopy = std::make_shared<QLockFile>(path + ".lock");
             EXPECT_TRUE(otherCopy->tryLock(0));
             return [otherCopy] { otherCopy->unlock(); };
         }},
        {"a folder in the file's place",
         [](const QString& path) -> std::function<void()> {
             QFile::remove(path);
             EXPECT_TRUE(QDir().mkdir(path));
             return [path] { EXPECT_TRUE(QDir().rmdir(path)); };
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath("defaults.conf");
        UserDefaults d(path);
        d.setString("kept", "old");
        d.sync();
        const auto letGo = c.holdBack(path);
        d.setString("kept", "new");
        d.sync();
        ASSERT_TRUE(d.writeFailed());
        letGo();
        ASSERT_FALSE(settingsFileBytes(path).contains("kept=s:new")) << "saved before the quit";
        morv::doQuitDuties();
        EXPECT_TRUE(morv::waitForQuitDutiesWrites(10s));
        EXPECT_TRUE(settingsFileBytes(path).contains("kept=s:new")) << settingsFileBytes(path).toStdString();
    }
}

// The settings' drive stops answering as the quit comes with a change held back: the quit's duties return at once,
// the window's thread free, and the last save is still under way on the card (the quit's wait for it runs out and it
// cuts, as for any write held on a drive); the change is in the file once the card answers.
TEST(UserDefaultsOnACard, TheLastSaveNeverHoldsTheWindowOnTheSettingsDrive) {
    using namespace std::chrono_literals;
    QTemporaryDir root;
    morv::test::FatCard card(root.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const QString path = card.mountPoint() + "/defaults.conf";
    UserDefaults d(path);
    d.setString("kept", "old");
    d.sync();
    {
        QLockFile otherCopy(path + ".lock");
        ASSERT_TRUE(otherCopy.tryLock(0));
        d.setString("kept", "new");
        d.sync();
        ASSERT_TRUE(d.writeFailed());
    }
    EXPECT_TRUE(morv::test::returnsWhileTheCardHangs(card, [] { morv::doQuitDuties(); })) << "the window's thread waited for the card";
    EXPECT_TRUE(card.stopped());
    EXPECT_FALSE(morv::waitForQuitDutiesWrites(0ms)) << "the last save isn't under way on the card";
    card.thaw();
    EXPECT_TRUE(morv::waitForQuitDutiesWrites(10s));
    EXPECT_TRUE(settingsFileBytes(path).contains("kept=s:new")) << settingsFileBytes(path).toStdString();
}

namespace {

// Another thread of this process waits for a FUSE driver's answer: a save under way on a stopped card.
bool aThreadWaitsOnTheCard() {
    const pid_t self = pid_t(::syscall(SYS_gettid));
    for (const QString& id : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (pid_t(id.toInt()) == self) continue;
        const auto sleep = morv::test::ThreadInKernel(pid_t(id.toInt())).look();
        if (sleep && sleep->inFuse) return true;
    }
    return false;
}

} // namespace

// The settings' drive stops answering: changes made on the window's thread, also while a save of theirs hangs on the
// drive, return at once and read back at once; they are all in the file once the drive answers again.
TEST(UserDefaultsOnACard, AChangeNeverWaitsForTheSettingsDrive) {
    QTemporaryDir root;
    morv::test::FatCard card(root.path());
    if (const auto why = card.make()) GTEST_SKIP() << why->toStdString();
    const QString path = card.mountPoint() + "/defaults.conf";
    UserDefaults d(path);
    d.setString("kept", "old");
    d.setBool("dropped", true);
    d.sync();
    ASSERT_TRUE(settingsFileBytes(path).contains("kept=s:old"));
    const bool returned = morv::test::returnsWhileTheCardHangs(card, [&] {
        d.setString("kept", "new");
        // The next changes come while the save of this one waits on the card.
        if (!morv::test::waitUntil(aThreadWaitsOnTheCard)) {
            ADD_FAILURE() << "no save went to the card";
            return;
        }
        d.remove("dropped");
        d.setInteger("edge", 3840);
        EXPECT_EQ(d.stringValue("kept"), QString("new"));
        EXPECT_FALSE(d.contains("dropped"));
        EXPECT_EQ(d.integerValue("edge"), 3840);
        const QStringList keys = d.keys();
        EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()), (QSet<QString>{"kept", "edge"}));
        EXPECT_FALSE(d.writeFailed());
    });
    EXPECT_TRUE(returned) << "a change waited for the settings' drive";
    card.thaw();
    d.sync();
    EXPECT_FALSE(d.writeFailed());
    const QByteArray saved = settingsFileBytes(path);
    EXPECT_TRUE(saved.contains("kept=s:new")) << saved.toStdString();
    EXPECT_TRUE(saved.contains("edge=i:3840")) << saved.toStdString();
    EXPECT_FALSE(saved.contains("dropped")) << saved.toStdString();
}

TEST(UserDefaults, TheUnkeptWriteAndSetAsideTextsInEveryLanguage) {
    using L = morv::LanguageManager::AppLocale;
    morv::LanguageManager& languages = morv::LanguageManager::shared();
    const L before = languages.locale();
    struct Case {
        L locale;
        QString unkept, setAside, partlyRead, heldElsewhere;
    };
    const Case cases[] = {
        {L::en, "Settings couldn't be saved (the disk is full or read-only); changes will be lost at the next start",
         "The settings file couldn't be read and was moved to /c/d.conf; settings start again from their defaults",
         "Some lines of the settings file couldn't be read; the file as it was is kept as /c/d.conf, and every setting that "
         "could be read stays",
         "Settings couldn't be saved: another running copy of this app is holding them. They're saved once it lets go; quitting "
         "first loses the changes"},
        {L::zh, "设置没能保存(磁盘已满或不可写),这次的更改在下次启动时会丢失", "设置文件无法读取,已移到 /c/d.conf;设置从默认值重新开始",
         "设置文件有几行无法读取,原来的文件已移到 /c/d.conf;能读取的设置都保留了",
         "设置没能保存:另一个正在运行的本应用占用着设置。它放开后会再保存;若先退出,这次的更改会丢失"},
        {L::zhHant, "設定沒能儲存(磁碟已滿或無法寫入),這次的變更在下次啟動時會遺失", "設定檔無法讀取,已移到 /c/d.conf;設定從預設值重新開始",
         "設定檔有幾行無法讀取,原來的檔案已移到 /c/d.conf;能讀取的設定都保留了",
         "設定沒能儲存:另一個正在執行的本應用程式佔用著設定。它放開後會再儲存;若先結束,這次的變更會遺失"},
        {L::ja, "設定を保存できませんでした(ディスクがいっぱいか書き込み禁止です)。変更は次回の起動時に失われます",
         "設定ファイルを読み込めなかったため /c/d.conf に移しました。設定は初期値から始まります",
         "設定ファイルの一部の行を読み込めませんでした。元のファイルは /c/d.conf に移しました。読み込めた設定はそのまま残っています",
         "設定を保存できませんでした。実行中の別のこのアプリが設定を使っています。解放されたら保存します。先に終了すると変更は失われます"},
    };
    for (const Case& c : cases) {
        languages.setLocale(c.locale);
        EXPECT_EQ(UserDefaults::writeFailureText(), c.unkept);
        EXPECT_EQ(UserDefaults::setAsideText("/c/d.conf"), c.setAside);
        EXPECT_EQ(UserDefaults::partlyReadText("/c/d.conf"), c.partlyRead);
        EXPECT_EQ(UserDefaults::heldByAnotherCopyText(), c.heldElsewhere);
    }
    languages.setLocale(before);
}

// A file a person edited keeps every key Qt's reader takes from it: a byte-order mark or a broken line sends the
// file as it was aside, and a new file holds the keys. Only a file that is not UTF-8 text, or yields no key, goes
// aside whole. Either way the store starts without the reader's error, so a write it can't keep is told. (That the
// new file reads back clean at the next start, in a process of its own, is the first-start test's.)
TEST(UserDefaults, AHandEditedFileKeepsTheKeysThatRead) {
    using Keys = QMap<QString, QString>;
    const Keys service{{"app_locale", "ja"}, {"service/webBaseURL", "https://a.example"}};
    enum class Outcome { untouched, partlyRead, wholeAside };
    struct Case {
        const char* name;
        QByteArray bytes;
        Outcome outcome;
        Keys keys;
    };
    const Case cases[] = {
        {"byte-order mark", "\xef\xbb\xbf[General]\napp_locale=s:ja\n[service]\nwebBaseURL=https://a.example\n", Outcome::partlyRead,
         service},
        {"a broken section line", "[General]\napp_locale=s:ja\n[broken\nfolder=/photos\n", Outcome::partlyRead,
         {{"app_locale", "ja"}, {"broken/folder", "/photos"}}},
        {"a line without '=' in a later section", "[General]\napp_locale=s:ja\n[service]\nnonsense\nwebBaseURL=https://a.example\n",
         Outcome::partlyRead, service},
        {"a clean hand-written file", "[General]\napp_locale=s:ja\n\n; a comment\n[service]\nwebBaseURL=https://a.example\n",
         Outcome::untouched, service},
        {"Latin-1", "[General]\nname=caf\xe9\n", Outcome::wholeAside, {}},
        {"a NUL byte", QByteArray("[General]\nname=a\0b\n", 19), Outcome::wholeAside, {}},
        {"no key", "just a few words\nand no settings\n", Outcome::wholeAside, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("defaults.conf");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(c.bytes) == c.bytes.size());
        file.close();
        UserDefaults d(path);
        Keys read;
        for (const QString& key : d.keys()) read[key] = *d.stringValue(key);
        EXPECT_EQ(read, c.keys);
        const QStringList aside = QDir(dir.path()).entryList({"defaults.corrupt-*.conf"}, QDir::Files);
        if (c.outcome == Outcome::untouched) {
            EXPECT_TRUE(aside.isEmpty());
            EXPECT_FALSE(d.setAsidePath());
            EXPECT_EQ(d.setAsideMessage(), QString());
        } else {
            ASSERT_EQ(aside.size(), 1);
            const QString asidePath = dir.filePath(aside[0]);
            EXPECT_EQ(d.setAsidePath(), asidePath);
            QFile kept(asidePath);
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), c.bytes) << "the file as it was";
            EXPECT_EQ(d.setAsideMessage(), c.outcome == Outcome::partlyRead ? UserDefaults::partlyReadText(asidePath)
                                                                           : UserDefaults::setAsideText(asidePath));
        }
        // The store kept no error of the reading: a write the disk refuses is told.
        bool told = false;
        d.setWriteFailureReporter([&](const QString&) { told = true; });
        onAFullDisk([&] {
            d.setString("fmt", "heic");
            d.sync();
        });
        EXPECT_TRUE(told);
    }
}

// A value grown far past what a setting holds (6 or 20 MB) makes the file larger than the store reads: that value
// goes alone, the file as it was goes aside, and every other key keeps its value.
TEST(UserDefaults, AnOversizedValueIsDroppedAloneAndTheOtherKeysKept) {
    for (const int megabytes : {6, 20}) {
        SCOPED_TRACE(megabytes);
        QTemporaryDir dir;
        const QString path = dir.filePath("defaults.conf");
        {
            UserDefaults d(path);
            d.setString("app_locale", "ja");
            d.setInteger("edge", 3840);
            d.setData("watchFolderOwedPhotos", QByteArray(megabytes << 20, 'r'));
            d.setBool("keepMetadata", true);
        }
        const qint64 size = QFileInfo(path).size();
        ASSERT_GT(size, qint64(megabytes) << 20);
        UserDefaults d(path);
        EXPECT_EQ(d.stringValue("app_locale"), QString("ja"));
        EXPECT_EQ(d.integerValue("edge"), 3840);
        EXPECT_EQ(d.boolValue("keepMetadata"), true);
        EXPECT_FALSE(d.contains("watchFolderOwedPhotos"));
        ASSERT_TRUE(d.setAsidePath());
        EXPECT_EQ(QFileInfo(*d.setAsidePath()).size(), size) << "the file as it was";
        EXPECT_EQ(d.setAsideMessage(), UserDefaults::partlyReadText(*d.setAsidePath()));
        EXPECT_LT(QFileInfo(path).size(), 4096);
        EXPECT_FALSE(UserDefaults(path).setAsidePath()) << "read whole at the next start";
    }
}

namespace {

// The store made over `path` on a thread of its own, or nothing when that does not end within ten seconds (a
// reader blocked on a FIFO is then let go with a writer that closes at once).
std::unique_ptr<UserDefaults> openWithin(const QString& path, const QStringList& fifos) {
    auto done = std::make_shared<std::promise<UserDefaults*>>();
    std::future<UserDefaults*> made = done->get_future();
    std::thread([done, path] { done->set_value(new UserDefaults(path)); }).detach();
    if (made.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return std::unique_ptr<UserDefaults>(made.get());
    for (const QString& fifo : fifos) {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    return nullptr;
}

} // namespace

// Something in the settings file's place that the store's library would block on or read for ever (a FIFO,
// a device, a runaway file), or such a thing at its lock file, goes aside: the store starts empty, keeps
// its writes, and says where the file went.
TEST(UserDefaults, AFileThatCanNeverBeReadIsSetAside) {
    struct Case {
        const char* name;
        const char* at;  // "" for the settings file itself, or ".lock"
        std::function<void(const QString& path)> make;
    };
    const auto fifo = [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); };
    const Case cases[] = {
        {"FIFO", "", fifo},
        {"link to a FIFO", "",
         [&](const QString& path) {
             fifo(path + ".target");
             ASSERT_TRUE(QFile::link(path + ".target", path));
         }},
        {"link to a device", "", [](const QString& path) { ASSERT_TRUE(QFile::link("/dev/zero", path)); }},
        {"runaway size", "",
         [](const QString& path) {
             QFile big(path);
             ASSERT_TRUE(big.open(QIODevice::WriteOnly));
             ASSERT_TRUE(big.resize(qint64(morv::kMaxDataFileBytes) + 1));
         }},
        {"FIFO at the lock", ".lock", fifo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("defaults.conf");
        c.make(path + c.at);
        const std::unique_ptr<UserDefaults> d = openWithin(path, {path, path + ".target", path + ".lock"});
        ASSERT_TRUE(d) << "the store blocked";
        d->setString("fmt", "heic");
        d->sync();
        EXPECT_FALSE(d->writeFailed());
        EXPECT_EQ(UserDefaults(path).stringValue("fmt"), QString("heic"));
        const QStringList aside = QDir(dir.path()).entryList({"defaults*.corrupt-*"}, QDir::AllEntries | QDir::System);
        ASSERT_EQ(aside.size(), 1) << aside.join(' ').toStdString();
        if (std::string(c.at).empty()) {
            ASSERT_TRUE(d->setAsidePath());
            EXPECT_EQ(*d->setAsidePath(), dir.filePath(aside.front()));
            EXPECT_TRUE(UserDefaults::setAsideText(*d->setAsidePath()).contains(*d->setAsidePath()));
        } else {
            EXPECT_FALSE(d->setAsidePath()) << "only the lock was in the way";
        }
    }
    // A good file stays where it is, with its values.
    QTemporaryDir dir;
    UserDefaults(dir.filePath("defaults.conf")).setInteger("edge", 3840);
    const UserDefaults kept(dir.filePath("defaults.conf"));
    EXPECT_FALSE(kept.setAsidePath());
    EXPECT_EQ(kept.integerValue("edge"), 3840);
}

// The first start over a settings file that doesn't parse, or one whose writes can't be kept, runs a real
// start's settings step in a process of its own: the first text lookup writes the language, and any failure
// of that write is told in the interface language, which that lookup is making. The start ends normally; a
// file that isn't text goes aside with its bytes and is never told as a full disk; one with a broken line goes
// aside as it was while the keys that read stay in use; a write that can't be kept is told once.
TEST(UserDefaults, TheFirstStartSurvivesASettingsFileThatDoesNotParseOrCannotBeWritten) {
    const QByteArray good = "[General]\napp_locale=s:ja\n";
    QByteArray utf16 = QByteArray("\xff\xfe", 2);
    for (const char c : good) utf16 += QByteArray(1, c) + QByteArray(1, '\0');
    const QByteArray binary = QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200000001000000010806000000");
    const QString unkept = "Settings couldn't be saved (the disk is full or read-only); changes will be lost at the next start";
    using L = morv::LanguageManager::AppLocale;
    morv::LanguageManager& languages = morv::LanguageManager::shared();
    const L localeBefore = languages.locale();
    struct Case {
        const char* name;
        std::function<QString(const QTemporaryDir&)> make;  // the settings file's path
        QString locale;
        bool setAside;
        QString told;
        bool partlyRead = false;  // the file's readable keys were kept
        const char* shell = "";   // run through sh with this first
    };
    // A lock left beside the file by a save that was cut short: clearing it takes a file of its own, which a full
    // disk refuses.
    const auto lockedBy = [](const QByteArray& lock) {
        return [lock](const QTemporaryDir& dir) {
            QFile f(dir.filePath("defaults.conf.lock"));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(lock);
            return dir.filePath("defaults.conf");
        };
    };
    const QByteArray deadProcess = [] {
        QProcess gone;
        gone.start("sh", {"-c", "echo $$"});
        gone.waitForFinished();
        return gone.readAllStandardOutput().trimmed() + "\nSettingsStartProbe\n" + QSysInfo::machineHostName().toUtf8() +
               "\n" + QSysInfo::machineUniqueId() + "\n" + QSysInfo::bootUniqueId() + "\n";
    }();
    const auto file = [](const QByteArray& bytes) {
        return [bytes](const QTemporaryDir& dir) {
            QFile f(dir.filePath("defaults.conf"));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
            return f.fileName();
        };
    };
    const Case cases[] = {
        {"UTF-16", file(utf16), "en", true, "-"},
        {"binary", file(binary), "en", true, "-"},
        {"a broken section line", file("[General\napp_locale=s:ja\n"), "ja", true, "-", true},
        {"a byte-order mark", file("\xef\xbb\xbf" + good), "ja", true, "-", true},
        {"a good file", file(good), "ja", false, "-"},
        // Well-formed, but larger than any settings we write: parsing it would hold every start for seconds.
        {"a file far larger than ours", file(good + QByteArray("[Flood]\n") + QByteArray("k=s:xxxxxxxxxxxxxxxx\n").repeated(250000)),
         "en", true, "-"},
        {"a folder in its place",
         [](const QTemporaryDir& dir) {
             QDir().mkpath(dir.filePath("defaults.conf"));
             return dir.filePath("defaults.conf");
         },
         "en", false, unkept},
        {"the config folder is a file",
         [](const QTemporaryDir& dir) {
             QFile blocker(dir.filePath("config"));
             EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
             return dir.filePath("config/defaults.conf");
         },
         "en", false, unkept},
        {"a full disk", [](const QTemporaryDir& dir) { return dir.filePath("defaults.conf"); }, "en", false, unkept,
         false, "trap '' XFSZ; ulimit -f 0; "},
        {"a dead process's lock on a full disk", lockedBy(deadProcess), "en", false, unkept, false, "trap '' XFSZ; ulimit -f 0; "},
        {"an empty lock on a full disk", lockedBy(""), "en", false, unkept, false, "trap '' XFSZ; ulimit -f 0; "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = c.make(dir);
        QFile original(path);
        const QByteArray before = original.open(QIODevice::ReadOnly) ? original.readAll() : QByteArray();
        original.close();
        QProcess start;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("MORV_SETTINGS_FILE", path);
        start.setProcessEnvironment(env);
        start.start("sh", {"-c", QString::fromLatin1(c.shell) + "exec \"$0\"", QStringLiteral(MORV_PROBE_DIR "/SettingsStartProbe")});
        ASSERT_TRUE(start.waitForFinished(20000)) << "the start hung";
        ASSERT_EQ(start.exitStatus(), QProcess::NormalExit) << start.readAllStandardError().toStdString();
        ASSERT_EQ(start.exitCode(), 0) << start.readAllStandardError().toStdString();
        const QStringList lines = QString::fromUtf8(start.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 4) << lines.join('|').toStdString();
        EXPECT_EQ(lines[0], "locale: " + c.locale);
        EXPECT_EQ(lines[2], "told: " + c.told);
        const QStringList aside = QDir(dir.path()).entryList({"defaults.corrupt-*.conf"}, QDir::Files);
        if (!c.setAside) {
            EXPECT_EQ(lines[1], "aside: -");
            EXPECT_EQ(lines[3], "said: -");
            EXPECT_TRUE(aside.isEmpty());
            continue;
        }
        ASSERT_EQ(aside.size(), 1);
        const QString asidePath = dir.filePath(aside[0]);
        EXPECT_EQ(lines[1], "aside: " + asidePath);
        // Said in the language the start ended up with.
        languages.setLocale(c.locale == "ja" ? L::ja : L::en);
        EXPECT_EQ(lines[3], "said: " + (c.partlyRead ? UserDefaults::partlyReadText(asidePath) : UserDefaults::setAsideText(asidePath)));
        languages.setLocale(localeBefore);
        QFile kept(asidePath);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), before) << "the unreadable file is kept as it was";
        // The next start reads the file now in place (this process has not read it yet) and sets nothing aside.
        const UserDefaults next(path);
        EXPECT_EQ(next.stringValue("app_locale"), c.locale) << "the new file holds the language in use";
        EXPECT_FALSE(next.setAsidePath());
    }
}

// The same start on a drive that is really full (a tmpfs with no room left): a lock a dead process left, or an empty
// one, beside the settings can't be cleared, and the start ends within 10 s all the same, saying the settings
// weren't saved. Mounting needs the superuser.
TEST(UserDefaultsOnAFullDrive, AStaleSettingsLockStillLetsTheStartEnd) {
    const QString unkept = "Settings couldn't be saved (the disk is full or read-only); changes will be lost at the next start";
    QProcess gone;
    gone.start("sh", {"-c", "echo $$"});
    gone.waitForFinished();
    const QByteArray deadProcess = gone.readAllStandardOutput().trimmed() + "\nSettingsStartProbe\n" +
                                   QSysInfo::machineHostName().toUtf8() + "\n" + QSysInfo::machineUniqueId() + "\n" +
                                   QSysInfo::bootUniqueId() + "\n";
    for (const QByteArray& lock : {deadProcess, QByteArray()}) {
        SCOPED_TRACE(lock.isEmpty() ? "an empty lock" : "a dead process's lock");
        QTemporaryDir dir;
        const QString drive = dir.filePath("drive");
        ASSERT_TRUE(QDir().mkpath(drive));
        if (::mount("morv-test", QFile::encodeName(drive).constData(), "tmpfs", 0, "size=64k") != 0)
            GTEST_SKIP() << "mounting is not permitted here: " << std::strerror(errno);
        const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(drive).constData(), MNT_DETACH); });
        {
            QFile f(drive + "/defaults.conf.lock");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(lock), lock.size());
        }
        {
            QFile fill(drive + "/fill");
            ASSERT_TRUE(fill.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray page(4096, 'x');
            while (fill.write(page) == page.size()) {
            }
        }
        QProcess start;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("MORV_SETTINGS_FILE", drive + "/defaults.conf");
        start.setProcessEnvironment(env);
        start.start(QStringLiteral(MORV_PROBE_DIR "/SettingsStartProbe"), {});
        const bool ended = start.waitForFinished(10000);
        if (!ended) {
            start.kill();
            start.waitForFinished();
        }
        ASSERT_TRUE(ended) << "the start hung";
        ASSERT_EQ(start.exitCode(), 0) << start.readAllStandardError().toStdString();
        const QStringList lines = QString::fromUtf8(start.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 4) << lines.join('|').toStdString();
        EXPECT_EQ(lines[2], "told: " + unkept);
    }
}
