#include "platform/UserDefaults.hpp"

#include "platform/DataFile.hpp"
#include "platform/LanguageManager.hpp"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <future>
#include <limits>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
        rlimit before{};
        getrlimit(RLIMIT_FSIZE, &before);
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        if (place.fullDisk) {
            const rlimit none{0, before.rlim_max};
            setrlimit(RLIMIT_FSIZE, &none);
        }
        d.setBool("flag", true);
        d.setString("fmt", "heic");
        d.remove("flag");
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, previous);
        EXPECT_TRUE(d.writeFailed());
        EXPECT_EQ(told, QStringList{UserDefaults::writeFailureText()});
    }
    // A store that keeps its writes tells nothing.
    QTemporaryDir dir;
    UserDefaults good(dir.filePath("defaults.conf"));
    bool told = false;
    good.setWriteFailureReporter([&](const QString&) { told = true; });
    good.setBool("flag", true);
    EXPECT_FALSE(good.writeFailed());
    EXPECT_FALSE(told);
}

TEST(UserDefaults, TheUnkeptWriteAndSetAsideTextsInEveryLanguage) {
    using L = morv::LanguageManager::AppLocale;
    morv::LanguageManager& languages = morv::LanguageManager::shared();
    const L before = languages.locale();
    struct Case {
        L locale;
        QString unkept, setAside;
    };
    const Case cases[] = {
        {L::en, "Settings couldn't be saved (the disk is full or read-only); changes will be lost at the next start",
         "The settings file couldn't be read and was moved to /c/d.conf; settings start again from their defaults"},
        {L::zh, "设置没能保存(磁盘已满或不可写),这次的更改在下次启动时会丢失", "设置文件无法读取,已移到 /c/d.conf;设置从默认值重新开始"},
        {L::zhHant, "設定沒能儲存(磁碟已滿或無法寫入),這次的變更在下次啟動時會遺失", "設定檔無法讀取,已移到 /c/d.conf;設定從預設值重新開始"},
        {L::ja, "設定を保存できませんでした(ディスクがいっぱいか書き込み禁止です)。変更は次回の起動時に失われます",
         "設定ファイルを読み込めなかったため /c/d.conf に移しました。設定は初期値から始まります"},
    };
    for (const Case& c : cases) {
        languages.setLocale(c.locale);
        EXPECT_EQ(UserDefaults::writeFailureText(), c.unkept);
        EXPECT_EQ(UserDefaults::setAsideText("/c/d.conf"), c.setAside);
    }
    languages.setLocale(before);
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
// file that doesn't parse goes aside with its bytes and is never told as a full disk; a write that can't be
// kept is told once.
TEST(UserDefaults, TheFirstStartSurvivesASettingsFileThatDoesNotParseOrCannotBeWritten) {
    const QByteArray good = "[General]\napp_locale=s:ja\n";
    QByteArray utf16 = QByteArray("\xff\xfe", 2);
    for (const char c : good) utf16 += QByteArray(1, c) + QByteArray(1, '\0');
    const QByteArray binary = QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200000001000000010806000000");
    const QString unkept = "Settings couldn't be saved (the disk is full or read-only); changes will be lost at the next start";
    struct Case {
        const char* name;
        std::function<QString(const QTemporaryDir&)> make;  // the settings file's path
        QString locale;
        bool setAside;
        QString told;
        const char* shell = "";  // run through sh with this first
    };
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
        {"a broken section line", file("[General\napp_locale=s:ja\n"), "en", true, "-"},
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
         "trap '' XFSZ; ulimit -f 0; "},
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
        ASSERT_EQ(lines.size(), 3) << lines.join('|').toStdString();
        EXPECT_EQ(lines[0], "locale: " + c.locale);
        EXPECT_EQ(lines[2], "told: " + c.told);
        const QStringList aside = QDir(dir.path()).entryList({"defaults.corrupt-*.conf"}, QDir::Files);
        if (!c.setAside) {
            EXPECT_EQ(lines[1], "aside: -");
            EXPECT_TRUE(aside.isEmpty());
            continue;
        }
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(lines[1], "aside: " + dir.filePath(aside[0]));
        QFile kept(dir.filePath(aside[0]));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), before) << "the unreadable file is kept as it was";
        EXPECT_EQ(UserDefaults(path).stringValue("app_locale"), QString("en")) << "the new file took the write";
    }
}
