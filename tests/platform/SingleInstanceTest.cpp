#include "InterposedCalls.hpp"
#include "platform/SingleInstance.hpp"

#include "platform/LanguageManager.hpp"
#include "platform/Paths.hpp"
#include "support/TestSupport.hpp"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <future>
#include <memory>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace morv;

namespace {

const QString probe = QStringLiteral(MORV_PROBE_DIR "/SingleInstanceProbe");

// The user a root test run starts copies as, to start them as a user who isn't root.
constexpr uid_t kNobody = 65534;

// Gives `path` and all in it to the plain user, without following links.
void giveToPlainUser(const QString& path) {
    if (::geteuid() != 0) return;
    ::lchown(QFile::encodeName(path).constData(), kNobody, kNobody);
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) ::lchown(QFile::encodeName(it.next()).constData(), kNobody, kNobody);
}

// The mode of what is at `path`, in octal, "none" when nothing is there.
std::string modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? QString::number(st.st_mode & 07777, 8).toStdString() : "none";
}

struct Copy {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QByteArray out;

    void start(const QString& folder, const QStringList& paths = {}, const QString& workingFolder = {}) {
        if (!workingFolder.isEmpty()) process->setWorkingDirectory(workingFolder);
        process->start(probe, QStringList{folder} + paths);
    }
    // A start as the plain user, whose home is the folder's parent (given to that user): no superuser's leave to
    // open any file, which a root test run has. `runtime`, when given, is its runtime folder.
    void startAsPlainUser(const QString& folder, const QStringList& paths = {}, const QString& runtime = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (::geteuid() != 0) {
            if (!runtime.isEmpty()) env.insert("XDG_RUNTIME_DIR", runtime);
            process->setProcessEnvironment(env);
            return start(folder, paths);
        }
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) env.remove(name);
        if (!runtime.isEmpty()) env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("HOME", QFileInfo(folder).path());
        process->setProcessEnvironment(env);
        const QString user = QString::number(kNobody);
        process->start("setpriv", QStringList{"--reuid=" + user, "--regid=" + user, "--clear-groups", "--", probe, folder} + paths);
    }
    // Waits for a line starting with `text`; the process's output so far is kept in `out`.
    bool waitFor(const QByteArray& text) {
        return test::waitUntil(
            [&] {
                process->waitForReadyRead(20);
                // Only where the new output could end a match: a long line is not read again for each part.
                const qsizetype from = std::max<qsizetype>(0, out.size() - text.size());
                out += process->readAllStandardOutput();
                return out.indexOf(text, from) >= 0;
            },
            10000);
    }
    int finish() {
        if (!process->waitForFinished(10000)) return -1;
        out += process->readAllStandardOutput();
        return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -2;
    }
    ~Copy() {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
};

// Every path the running copy has reported taking so far, in order.
QStringList receivedPaths(Copy& running) {
    running.waitFor("\n");
    QStringList received;
    for (const QByteArray& line : running.out.split('\n'))
        if (line.startsWith("received: ")) received += QString::fromUtf8(line.mid(10)).split(QLatin1Char('|'));
    return received;
}

// A later start with `paths` ends at once, and the running copy reports what it took.
void expectHandOver(Copy& running, const QString& folder, const QStringList& paths, const QByteArray& received,
                    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    Copy later;
    later.process->setProcessEnvironment(environment);
    later.start(folder, paths);
    EXPECT_EQ(later.finish(), 0);
    EXPECT_EQ(later.out, "handed over\n");
    EXPECT_TRUE(running.waitFor("received: " + received + "\n")) << running.out.toStdString();
}

} // namespace

TEST(SingleInstance, ASecondStartHandsItsPathsToTheRunningCopyAndEnds) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("instance");
    Copy first;
    first.start(folder);
    ASSERT_TRUE(first.waitFor("primary\n")) << first.out.toStdString();

    // Relative paths are made absolute by the start that was given them, in its own working folder.
    QDir().mkpath(dir.filePath("work"));
    Copy second;
    second.start(folder, {"/photos/a b.jpg", "scans", "/photos/roll"}, dir.filePath("work"));
    EXPECT_EQ(second.finish(), 0);
    EXPECT_EQ(second.out, "handed over\n");
    const QByteArray expected = "received: /photos/a b.jpg|" + dir.filePath("work/scans").toUtf8() + "|/photos/roll\n";
    EXPECT_TRUE(first.waitFor(expected)) << first.out.toStdString();

    // A start with nothing to hand over still ends: the running copy is only brought forward.
    expectHandOver(first, folder, {}, "");
    EXPECT_EQ(first.process->state(), QProcess::Running);
}

// From the moment its quit is asked, while its windows still close and its event loop still runs, the running copy
// takes no hand-over: the start would end and the copy with it, and no window would show. A hand-over half taken
// when the quit is asked is not taken either. A later start waits for the lock instead and becomes the running copy
// once the ending copy lets it go.
TEST(SingleInstance, ACopyWhoseQuitIsAskedTakesNoHandOverAndTheNextStartRunsOnceItLetsTheLockGo) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("instance");
    Copy ending;
    ending.start(folder);
    ASSERT_TRUE(ending.waitFor("primary\n")) << ending.out.toStdString();
    const auto message = [](const QByteArray& path, bool more) {
        QByteArray bytes(4, '\0');
        qToBigEndian(quint32(path.size() + 1) | (more ? 0x80000000u : 0u), bytes.data());
        return bytes + path + '\0';
    };
    // The first of a hand-over's two messages is taken before the quit.
    QLocalSocket halfway;
    halfway.connectToServer(folder + "/instance.socket");
    ASSERT_TRUE(halfway.waitForConnected(5000));
    halfway.write(message("/photos/first.jpg", true));
    ASSERT_TRUE(halfway.waitForReadyRead(5000));
    ASSERT_EQ(halfway.readAll(), QByteArray("k"));

    ending.process->write("quit\n");
    ASSERT_TRUE(ending.waitFor("quit asked\n")) << ending.out.toStdString();
    halfway.write(message("/photos/second.jpg", false));
    QByteArray answer;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            halfway.waitForReadyRead(20);
            answer += halfway.readAll();
            return halfway.state() == QLocalSocket::UnconnectedState;
        },
        4000))
        << "the ending copy keeps the connection";
    EXPECT_FALSE(answer.contains('k')) << "the last message was taken";

    std::future<SingleInstance::Role> next =
        std::async(std::launch::async, [&] { return SingleInstance(folder).start({"/photos/next.jpg"}, 5000); });
    EXPECT_EQ(next.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout) << "the start ended beside the ending copy";
    ending.process->write("release\n");
    ASSERT_TRUE(ending.waitFor("released\n")) << ending.out.toStdString();
    ASSERT_EQ(next.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(next.get(), SingleInstance::Role::primary);
    EXPECT_FALSE(ending.out.contains("received")) << ending.out.toStdString();
}

// A copy that let its lock go at its quit's cut but lingers on a thread stuck on a card keeps its socket open, and
// nothing answers there any more. A start that reached that socket while the lock was held becomes the running copy
// once the lock goes, rather than waiting out the copy's silence and telling the user it isn't answering.
TEST(SingleInstance, AStartWaitingOnACopyThatLetsItsLockGoButKeepsItsSocketBecomesTheRunningCopy) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("instance");
    ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);
    const int lock = ::open(QFile::encodeName(folder + "/instance.lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    // The lingering copy's socket: it listens, and nothing takes a connection or answers.
    const int lingering = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto closed = qScopeGuard([&] { ::close(lingering); });
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(folder + "/instance.socket");
    ASSERT_LT(size_t(name.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    ASSERT_EQ(::bind(lingering, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(lingering, 8), 0);

    std::future<SingleInstance::Role> next = std::async(std::launch::async, [&] { return SingleInstance(folder).start({"/photos/a.jpg"}, 5000); });
    pollfd waiting{lingering, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 5000), 1) << "the start never reached the socket";
    ::close(lock);
    ASSERT_EQ(next.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(next.get(), SingleInstance::Role::primary);
}

TEST(SingleInstance, TheLockOfACopyThatDiedIsTakenOver) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("instance");
    Copy crashed;
    crashed.start(folder);
    ASSERT_TRUE(crashed.waitFor("primary\n"));
    crashed.process->kill();  // SIGKILL: its lock and socket file stay behind
    crashed.process->waitForFinished(5000);
    ASSERT_TRUE(QFile::exists(folder + "/instance.socket"));

    Copy next;
    next.start(folder);
    ASSERT_TRUE(next.waitFor("primary\n")) << next.out.toStdString();
    expectHandOver(next, folder, {"/photos/x.tif"}, "/photos/x.tif");
}

TEST(SingleInstance, AMalformedHandOverIsDroppedAndTheCopyServesOn) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("instance");
    Copy first;
    first.start(folder);
    ASSERT_TRUE(first.waitFor("primary\n"));
    const auto send = [&](const QByteArray& bytes) {
        QLocalSocket socket;
        socket.connectToServer(folder + "/instance.socket");
        if (!socket.waitForConnected(5000)) return QByteArray("no connection");
        socket.write(bytes);
        socket.waitForBytesWritten(5000);
        socket.waitForReadyRead(1000);
        return socket.readAll();
    };
    QByteArray tooLong(4, '\0');
    qToBigEndian(quint32(SingleInstance::kMaxMessageBytes + 1), tooLong.data());
    const QByteArray relativeOnly = QByteArray::fromHex("0000000d") + QByteArray("relative\0/x\0", 12) + 'y';
    EXPECT_EQ(send(tooLong + "xxxx"), QByteArray()) << "over the size limit: dropped unanswered";
    EXPECT_EQ(send(relativeOnly), QByteArray("k"));
    EXPECT_TRUE(first.waitFor("received: /x\n")) << "relative paths and an unended last one are left out";

    expectHandOver(first, folder, {"/photos/y.jpg"}, "/photos/y.jpg");
}

TEST(SingleInstance, AHandOverOverTheMessageLimitArrivesWhole) {
    // About 38,000 paths, 1.3 MB: sent in several messages, every path once and in order.
    QTemporaryDir dir;
    const QString folder = dir.filePath("instance");
    Copy first;
    first.start(folder);
    ASSERT_TRUE(first.waitFor("primary\n")) << first.out.toStdString();
    QStringList paths;
    for (int i = 0; i < 38000; ++i) paths << QStringLiteral("/photos/rolle-%1-ü.tif").arg(i, 6, 10, QLatin1Char('0'));
    ASSERT_GT(paths.join(QLatin1Char('\0')).toUtf8().size(), SingleInstance::kMaxMessageBytes);
    // The running copy prints what it takes while this start waits for its answers: read on this thread.
    std::future<SingleInstance::Role> later = std::async(std::launch::async, [&] { return SingleInstance(folder).start(paths); });
    QStringList received;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            received = receivedPaths(first);
            return received.size() >= paths.size();
        },
        10000));
    EXPECT_EQ(later.get(), SingleInstance::Role::handedOver);
    EXPECT_EQ(received, paths);
}

// One hand-over carries at most kMaxHandOverPaths paths and kMaxHandOverBytes bytes: one at either limit arrives
// whole; one over it is refused whole, read piece by piece, and the start that sent it is told. The running copy
// serves on.
TEST(SingleInstance, AHandOverAtItsLimitsArrivesWholeAndOneOverThemIsRefused) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("instance");
    Copy first;
    first.start(folder);
    ASSERT_TRUE(first.waitFor("primary\n")) << first.out.toStdString();
    struct Case {
        const char* what;
        qint64 count;
        int length;  // of each path, in bytes; a NUL ends each
        SingleInstance::Role role;
        SingleInstance::Limit limit;  // the one a refused start names
    };
    // Paths as long as a file's may be fill the bytes with few of them.
    constexpr int longPath = 4095;
    const qint64 longPaths = SingleInstance::kMaxHandOverBytes / (longPath + 1);
    using L = SingleInstance::Limit;
    for (const Case& c : {Case{"as many paths as allowed", SingleInstance::kMaxHandOverPaths, 9, SingleInstance::Role::handedOver, L::paths},
                          Case{"one path more", SingleInstance::kMaxHandOverPaths + 1, 9, SingleInstance::Role::refused, L::paths},
                          Case{"as many bytes as allowed", longPaths, longPath, SingleInstance::Role::handedOver, L::paths},
                          Case{"a path of bytes more", longPaths + 1, longPath, SingleInstance::Role::refused, L::bytes}}) {
        SCOPED_TRACE(c.what);
        QStringList paths;
        for (qint64 i = 0; i < c.count; ++i) {
            const QString start = QStringLiteral("/p/%1").arg(i, 6, 10, QLatin1Char('0'));
            paths << start + QString(c.length - start.size(), QLatin1Char('x'));
        }
        first.out.clear();
        // The running copy prints what it takes while this start waits for its answers: read on this thread.
        SingleInstance instance(folder);
        std::future<SingleInstance::Role> later = std::async(std::launch::async, [&] { return instance.start(paths); });
        ASSERT_TRUE(test::waitUntil(
            [&] {
                first.waitFor("");
                return later.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
            },
            20000));
        EXPECT_EQ(later.get(), c.role);
        if (c.role == SingleInstance::Role::handedOver) {
            ASSERT_TRUE(first.waitFor("\n"));
            EXPECT_TRUE(receivedPaths(first) == paths) << "the paths arrive whole, in order";
            continue;
        }
        EXPECT_EQ(instance.refusedLimit(), c.limit);
        // The copy takes the next hand-over, and nothing of the refused one.
        first.out.clear();
        expectHandOver(first, folder, {"/photos/next.jpg"}, "/photos/next.jpg");
        EXPECT_FALSE(first.out.contains("/p/")) << "nothing of the refused hand-over is used";
    }
}

TEST(SingleInstance, AStartNeverRunsBesideACopyThatHoldsTheLockButDoesNotAnswer) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("instance");
    Copy stopped;
    stopped.start(folder);
    ASSERT_TRUE(stopped.waitFor("primary\n"));
    ::kill(pid_t(stopped.process->processId()), SIGSTOP);
    SingleInstance later(folder);
    EXPECT_EQ(later.start({"/photos/a.jpg"}, 1500), SingleInstance::Role::notAnswering);
    ::kill(pid_t(stopped.process->processId()), SIGCONT);

    // What that start tells the user, and one whose hand-over went over either limit, in each language.
    using L = LanguageManager::AppLocale;
    LanguageManager& languages = LanguageManager::shared();
    const L before = languages.locale();
    struct Texts {
        L locale;
        QString notAnswering, tooManyPaths, tooManyBytes;
    };
    const Texts texts[] = {
        {L::en, "MORV HEIC Converter is already running but isn't answering — close it, then open it again",
         "MORV HEIC Converter is already running but takes at most 100,000 files and folders at once — open them a few at a time",
         "MORV HEIC Converter is already running but takes at most 8.4 MB of file and folder paths at once — open them a few at a time"},
        {L::zh, "MORV HEIC Converter 已在运行,但没有响应 —— 请先关掉它,再重新打开",
         "MORV HEIC Converter 已在运行,但一次最多只能接收 100,000 个文件和文件夹 —— 请分几次打开",
         "MORV HEIC Converter 已在运行,但一次最多只能接收 8.4 MB 的文件和文件夹路径 —— 请分几次打开"},
        {L::zhHant, "MORV HEIC Converter 已在執行,但沒有回應 —— 請先關掉它,再重新開啟",
         "MORV HEIC Converter 已在執行,但一次最多只能接收 100,000 個檔案和資料夾 —— 請分幾次開啟",
         "MORV HEIC Converter 已在執行,但一次最多只能接收 8.4 MB 的檔案和資料夾路徑 —— 請分幾次開啟"},
        {L::ja, "MORV HEIC Converter はすでに起動していますが、応答がありません。終了してから、もう一度開いてください",
         "MORV HEIC Converter はすでに起動していますが、一度に受け取れるファイルとフォルダは 100,000 個までです。何回かに分けて開いてください",
         "MORV HEIC Converter はすでに起動していますが、一度に受け取れるファイルとフォルダのパスは 8.4 MB までです。何回かに分けて開いてください"},
    };
    for (const Texts& t : texts) {
        languages.setLocale(t.locale);
        EXPECT_EQ(SingleInstance::notAnsweringText(), t.notAnswering);
        EXPECT_EQ(SingleInstance::refusedText(SingleInstance::Limit::paths), t.tooManyPaths);
        EXPECT_EQ(SingleInstance::refusedText(SingleInstance::Limit::bytes), t.tooManyBytes);
    }
    languages.setLocale(before);
}

// What stands at the lock's or the socket's name and is not ours to use (a link, a folder, a FIFO, a hard link to a
// file of the user's, which has more than one name) is set aside as it is: the copy locks and listens, and the
// user's file keeps its bytes and its mode.
TEST(SingleInstance, WhatStandsAtTheLocksOrTheSocketsNameAndIsNotOursIsSetAsideAndReplaced) {
    enum class Kind { linkToAFile, danglingLink, folder, fifo, hardLink };
    for (const char* name : {"lock", "socket"}) {
        for (const Kind kind : {Kind::linkToAFile, Kind::danglingLink, Kind::folder, Kind::fifo, Kind::hardLink}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(int(kind)));
            QTemporaryDir dir;
            const QString folder = dir.filePath("instance");
            ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);
            const QString entry = folder + "/instance." + name;
            const QString userFile = dir.filePath("notes.txt");
            QFile notes(userFile);
            ASSERT_TRUE(notes.open(QIODevice::WriteOnly) && notes.write("keep") == 4);
            notes.close();
            ASSERT_EQ(::chmod(QFile::encodeName(userFile).constData(), 0644), 0);
            switch (kind) {
            case Kind::linkToAFile: ASSERT_TRUE(QFile::link(userFile, entry)); break;
            case Kind::danglingLink: ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), entry)); break;
            case Kind::folder: ASSERT_TRUE(QDir().mkpath(entry + "/inside")); break;
            case Kind::fifo: ASSERT_EQ(::mkfifo(QFile::encodeName(entry).constData(), 0600), 0); break;
            case Kind::hardLink: ASSERT_EQ(::link(QFile::encodeName(userFile).constData(), QFile::encodeName(entry).constData()), 0); break;
            }
            Copy first;
            first.start(folder);
            ASSERT_TRUE(first.waitFor("primary\n")) << first.out.toStdString();
            // The lock is real and the copy listens: a later start hands over.
            expectHandOver(first, folder, {"/photos/z.jpg"}, "/photos/z.jpg");
            ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
            EXPECT_EQ(notes.readAll(), "keep");
            notes.close();
            EXPECT_EQ(modeOf(userFile), "644");
            const QStringList aside = QDir(folder).entryList({QStringLiteral("instance.corrupt-*.") + name}, QDir::AllEntries | QDir::System);
            ASSERT_EQ(aside.size(), 1);
            const QFileInfo moved(folder + "/" + aside.front());
            EXPECT_EQ(moved.isSymLink(), kind == Kind::linkToAFile || kind == Kind::danglingLink);
            EXPECT_EQ(moved.isDir() && !moved.isSymLink(), kind == Kind::folder);
            if (kind == Kind::folder) {
                EXPECT_TRUE(QFileInfo::exists(moved.filePath() + "/inside"));
            }
        }
    }
}

// A data folder whose file system has no locks (NFS without its lock service): every start of this user meets in
// the runtime folder instead, where the copy locks and listens.
TEST(SingleInstance, ADataFolderWithoutLocksMeetsInTheRuntimeFolder) {
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    QTemporaryDir dir;
    const QString data = dir.filePath("data"), runtime = dir.filePath("run"), folder = data + "/instance";
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_EQ(::mkdir(QFile::encodeName(runtime).constData(), 0700), 0);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    {
        const test::Armed<QString> noLocks(test::noLocksIn, data);
        SingleInstance instance(folder);
        EXPECT_EQ(instance.start({}), SingleInstance::Role::primary);
        const QString meeting = SingleInstance::runtimeFolderFor(folder);
        EXPECT_TRUE(meeting.startsWith(runtime + "/")) << meeting.toStdString();
        EXPECT_TRUE(QFileInfo::exists(meeting + "/instance.lock"));
        EXPECT_TRUE(QFileInfo::exists(meeting + "/instance.socket"));
    }
    if (saved.isNull()) qunsetenv("XDG_RUNTIME_DIR");
    else qputenv("XDG_RUNTIME_DIR", saved);
}

// A running copy's lock that gets a second name meanwhile (a backup made of hard links) is still its lock: later
// starts hand over to it, and neither name is moved or changed.
TEST(SingleInstance, ARunningCopysLockThatGetsASecondNameStaysItsLock) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("instance"), lock = folder + "/instance.lock", backup = dir.filePath("backup.lock");
    Copy first;
    first.start(folder);
    ASSERT_TRUE(first.waitFor("primary\n")) << first.out.toStdString();
    ASSERT_EQ(::link(QFile::encodeName(lock).constData(), QFile::encodeName(backup).constData()), 0);
    expectHandOver(first, folder, {"/photos/a.jpg"}, "/photos/a.jpg");
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
              (QStringList{"instance.lock", "instance.socket"}));
    struct stat a {}, b {};
    ASSERT_EQ(::lstat(QFile::encodeName(lock).constData(), &a), 0);
    ASSERT_EQ(::lstat(QFile::encodeName(backup).constData(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(modeOf(backup), "600");
}

TEST(SingleInstance, TheFolderIsTheDataFoldersAndOnlyWithoutOneAPrivateTemporaryFolderOfOurs) {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR"), tmp = qgetenv("TMPDIR");
    // Also when a row stops the case: the cases after it make their temporaries where TMPDIR says.
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_RUNTIME_DIR", runtime);
        if (tmp.isNull()) qunsetenv("TMPDIR");
        else qputenv("TMPDIR", tmp);
    });
    QTemporaryDir data;
    EXPECT_EQ(SingleInstance::folderFor(data.path()), data.path() + "/" + Paths::kAppIdentifier + "/instance");
    EXPECT_TRUE(QFileInfo(data.path() + "/" + Paths::kAppIdentifier).isDir());

    enum class Kind { missing, privateFolder, openToAll, linkToAPrivateFolder };
    struct Case {
        Kind kind;
        bool used;
    };
    // Each row's temporary folder is made here: TMPDIR still names the folder of the row before, gone by then.
    QTemporaryDir rows;
    for (const Case c : {Case{Kind::missing, true}, Case{Kind::privateFolder, true}, Case{Kind::openToAll, false},
                         Case{Kind::linkToAPrivateFolder, false}}) {
        SCOPED_TRACE(int(c.kind));
        QTemporaryDir temporary(rows.filePath(QStringLiteral("row-XXXXXX")));
        ASSERT_TRUE(temporary.isValid()) << temporary.errorString().toStdString();
        qputenv("TMPDIR", QFile::encodeName(temporary.path()));
        const QString shared = QStringLiteral("%1/%2-%3").arg(temporary.path(), QLatin1String(Paths::kAppIdentifier)).arg(::geteuid());
        const QString elsewhere = temporary.filePath("elsewhere");
        switch (c.kind) {
        case Kind::missing: break;
        case Kind::privateFolder: ASSERT_EQ(::mkdir(QFile::encodeName(shared).constData(), 0700), 0); break;
        case Kind::openToAll:
            ASSERT_EQ(::mkdir(QFile::encodeName(shared).constData(), 0700), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
            break;
        case Kind::linkToAPrivateFolder:
            ASSERT_EQ(::mkdir(QFile::encodeName(elsewhere).constData(), 0700), 0);
            ASSERT_TRUE(QFile::link(elsewhere, shared));
            break;
        }
        const QString folder = SingleInstance::folderFor({});
        if (c.used) {
            EXPECT_EQ(folder, shared);
        } else {
            EXPECT_TRUE(folder.startsWith(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/"))
                << folder.toStdString();
        }
        // Whichever it is, a start there is guarded.
        SingleInstance instance(folder);
        EXPECT_EQ(instance.start({}, 1000), SingleInstance::Role::primary);
        EXPECT_FALSE(QFile::exists(elsewhere + "/instance.lock"));
    }
}

// Real starts of one HOME under three environments (a runtime folder, none, another temporary folder) meet at
// the lock of their data folder: the first runs, the others hand over. A second data folder, whose path is far
// longer than a Unix socket's may be, runs a copy of its own beside it, and its later starts find that one.
TEST(SingleInstance, OneCopyRunsPerDataFolderWhateverTheEnvironmentSays) {
    QTemporaryDir dir;
    const auto folder = [&](const QString& name, mode_t mode = 0755) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(QDir().mkpath(path));
        ::chmod(QFile::encodeName(path).constData(), mode);
        return path;
    };
    const auto environment = [&](const QString& home, const QString& runtime, const QString& temporary) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) env.remove(name);
        env.insert("HOME", home);
        env.insert("TMPDIR", temporary);
        if (!runtime.isEmpty()) env.insert("XDG_RUNTIME_DIR", runtime);
        return env;
    };
    const QString home = folder("home"), runtime = folder("run", 0700), temporary = folder("tmp"), otherTemporary = folder("var-tmp");
    const QProcessEnvironment withRuntime = environment(home, runtime, temporary), withoutRuntime = environment(home, {}, temporary),
                              elsewhereTemporary = environment(home, {}, otherTemporary);

    Copy first;
    first.process->setProcessEnvironment(withRuntime);
    first.start("-");
    ASSERT_TRUE(first.waitFor("primary\n")) << first.out.toStdString();
    expectHandOver(first, "-", {"/photos/b.jpg"}, "/photos/b.jpg", withoutRuntime);
    expectHandOver(first, "-", {"/photos/c.jpg"}, "/photos/c.jpg", elsewhereTemporary);
    EXPECT_TRUE(QFile::exists(home + "/.local/share/" + Paths::kAppIdentifier + "/instance/instance.lock"));

    const QString longHome = folder(QString(70, 'h') + "/" + QString(40, 'o'));
    ASSERT_GT(QFile::encodeName(longHome + "/.local/share/" + Paths::kAppIdentifier + "/instance/instance.socket").size(), 107);
    Copy second;
    second.process->setProcessEnvironment(environment(longHome, runtime, temporary));
    second.start("-");
    ASSERT_TRUE(second.waitFor("primary\n")) << second.out.toStdString();
    expectHandOver(second, "-", {"/photos/d.jpg"}, "/photos/d.jpg", environment(longHome, {}, otherTemporary));
    expectHandOver(first, "-", {"/photos/e.jpg"}, "/photos/e.jpg", withRuntime);
    EXPECT_FALSE(first.out.contains("d.jpg")) << first.out.toStdString();
}

// Two starts as a user who isn't root meet at a lock: the first runs, the second hands over.
void expectOneCopyOfThePlainUser(const QString& folder) {
    Copy first;
    first.startAsPlainUser(folder);
    ASSERT_TRUE(first.waitFor("primary\n")) << first.out.toStdString();
    Copy later;
    later.startAsPlainUser(folder, {"/photos/r.jpg"});
    EXPECT_EQ(later.finish(), 0);
    EXPECT_EQ(later.out, "handed over\n");
    EXPECT_TRUE(first.waitFor("received: /photos/r.jpg\n")) << first.out.toStdString();
}

// The folder and the lock of this user's in odd modes (restored from a backup, copied) are made private again and
// lock; a lock this user may only read is private already and locks as it is.
TEST(SingleInstance, AFolderAndALockOfThisUsersInOddModesAreMadePrivateAndLock) {
    constexpr mode_t none = mode_t(-1);
    struct Case {
        const char* what;
        mode_t folderMode, lockMode, folderAfter, lockAfter;
    };
    for (const Case& c : {Case{"lock 000", 0700, 0000, 0700, 0600}, Case{"lock 0644", 0700, 0644, 0700, 0600},
                          Case{"lock 0400", 0700, 0400, 0700, 0400}, Case{"folder 0755", 0755, none, 0700, 0600},
                          Case{"folder 0777, lock 0666", 0777, 0666, 0700, 0600}, Case{"folder 000, lock 000", 0000, 0000, 0700, 0600}}) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString folder = dir.filePath("instance"), lock = folder + "/instance.lock";
        ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);
        if (c.lockMode != none) {
            QFile file(lock);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(::chmod(QFile::encodeName(lock).constData(), c.lockMode), 0);
        }
        giveToPlainUser(dir.path());
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.folderMode), 0);
        expectOneCopyOfThePlainUser(folder);
        EXPECT_EQ(modeOf(folder), QString::number(c.folderAfter, 8).toStdString());
        EXPECT_EQ(modeOf(lock), QString::number(c.lockAfter, 8).toStdString());
    }
}

// What stands in the folder's place and is not this user's folder is set aside as it is, and the starts lock in a
// private folder made there.
TEST(SingleInstance, WhatStandsInTheFoldersPlaceAndIsNotThisUsersFolderIsSetAside) {
    enum class Kind { linkToAPrivateFolder, file, anotherUsersFolder };
    for (const Kind kind : {Kind::linkToAPrivateFolder, Kind::file, Kind::anotherUsersFolder}) {
        SCOPED_TRACE(int(kind));
        // Only the superuser can make a folder of another user's.
        if (kind == Kind::anotherUsersFolder && ::geteuid() != 0) {
            GTEST_SKIP() << "another user's folder needs a root test run";
        }
        QTemporaryDir dir;
        const QString folder = dir.filePath("instance"), elsewhere = dir.filePath("elsewhere");
        switch (kind) {
        case Kind::linkToAPrivateFolder:
            ASSERT_EQ(::mkdir(QFile::encodeName(elsewhere).constData(), 0700), 0);
            ASSERT_TRUE(QFile::link(elsewhere, folder));
            break;
        case Kind::file: {
            QFile file(folder);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("keep") == 4);
            break;
        }
        case Kind::anotherUsersFolder: ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0700), 0); break;
        }
        giveToPlainUser(dir.path());
        if (kind == Kind::anotherUsersFolder) {
            ASSERT_EQ(::lchown(QFile::encodeName(folder).constData(), 0, 0), 0);
        }
        expectOneCopyOfThePlainUser(folder);
        EXPECT_EQ(modeOf(folder), "700");
        EXPECT_TRUE(QFileInfo(folder).isDir() && !QFileInfo(folder).isSymLink());
        const QStringList aside = QDir(dir.path()).entryList({"instance.corrupt-*"}, QDir::AllEntries | QDir::System);
        ASSERT_EQ(aside.size(), 1);
        const QFileInfo moved(dir.filePath(aside.front()));
        EXPECT_EQ(moved.isSymLink(), kind == Kind::linkToAPrivateFolder);
        if (kind == Kind::file) {
            QFile kept(moved.filePath());
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), "keep");
        }
        if (kind == Kind::anotherUsersFolder) {
            EXPECT_EQ(moved.ownerId(), 0u);
        }
        EXPECT_FALSE(QFile::exists(elsewhere + "/instance.lock"));
    }
}

// A hand-over in several messages to a copy that works for a while on what it takes: the copy's work never counts
// as silence, so the start hands everything over, and the copy takes every path once.
TEST(SingleInstance, ACopyThatWorksOnAHandOverIsNotTakenForSilent) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("instance");
    Copy busy;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MORV_PROBE_BUSY_MS", "10000");  // killed long before that
    busy.process->setProcessEnvironment(env);
    busy.start(folder);
    ASSERT_TRUE(busy.waitFor("primary\n")) << busy.out.toStdString();
    QStringList paths;
    for (int i = 0; i < 40000; ++i) paths << QStringLiteral("/photos/roll-%1/frame.tif").arg(i, 6, 10, QLatin1Char('0'));
    ASSERT_GT(paths.join(QLatin1Char('\0')).toUtf8().size(), SingleInstance::kMaxMessageBytes);
    std::future<SingleInstance::Role> later = std::async(std::launch::async, [&] { return SingleInstance(folder).start(paths, 3000); });
    ASSERT_EQ(later.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(later.get(), SingleInstance::Role::handedOver);
    QStringList received;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            received = receivedPaths(busy);
            return received.size() >= paths.size();
        },
        20000));
    EXPECT_EQ(received, paths);
}

// A data folder where this user can't have a private folder: one this user can't write in, or one another user
// owns (a run with raised rights that kept HOME made it, with its own instance folder). Starts of this user still
// meet, at a folder in this user's runtime folder named after the data folder, and leave the data folder as it is.
TEST(SingleInstance, OneCopyRunsBesideADataFolderThisUserCantHaveAPrivateFolderIn) {
    enum class Kind { notWritable, anotherUsers };
    for (const Kind kind : {Kind::notWritable, Kind::anotherUsers}) {
        SCOPED_TRACE(int(kind));
        // Only the superuser can make a folder of another user's.
        if (kind == Kind::anotherUsers && ::geteuid() != 0) {
            GTEST_SKIP() << "another user's data folder needs a root test run";
        }
        QTemporaryDir dir;
        const QString home = dir.filePath("home"), runtime = dir.filePath("run");
        const QString application = home + "/.local/share/" + Paths::kAppIdentifier, folder = application + "/instance";
        ASSERT_TRUE(QDir().mkpath(application));
        ASSERT_EQ(::mkdir(QFile::encodeName(runtime).constData(), 0700), 0);
        if (kind == Kind::anotherUsers) {
            ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);
        }
        giveToPlainUser(dir.path());
        if (kind == Kind::anotherUsers) {
            ASSERT_EQ(::lchown(QFile::encodeName(application).constData(), 0, 0), 0);
            ASSERT_EQ(::lchown(QFile::encodeName(folder).constData(), 0, 0), 0);
        } else {
            ASSERT_EQ(::chmod(QFile::encodeName(application).constData(), 0555), 0);
        }
        const QStringList before = QDir(application).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);

        Copy first;
        first.startAsPlainUser(folder, {}, runtime);
        ASSERT_TRUE(first.waitFor("primary\n")) << first.out.toStdString();
        for (int i = 0; i < 2; ++i) {
            Copy later;
            later.startAsPlainUser(folder, {QStringLiteral("/photos/%1.jpg").arg(i)}, runtime);
            EXPECT_EQ(later.finish(), 0);
            EXPECT_EQ(later.out, "handed over\n");
            EXPECT_TRUE(first.waitFor(QStringLiteral("received: /photos/%1.jpg\n").arg(i).toUtf8())) << first.out.toStdString();
        }
        const QStringList named = QDir(runtime).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        ASSERT_EQ(named.size(), 1);
        EXPECT_TRUE(named.front().startsWith(QLatin1String(Paths::kAppIdentifier) + "-")) << named.front().toStdString();
        EXPECT_TRUE(QFileInfo::exists(runtime + "/" + named.front() + "/instance.lock"));
        EXPECT_EQ(modeOf(runtime + "/" + named.front()), "700");
        EXPECT_EQ(QDir(application).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot), before);
        if (kind == Kind::anotherUsers) {
            EXPECT_EQ(QFileInfo(folder).ownerId(), 0u);
        }
        ::chmod(QFile::encodeName(application).constData(), 0755);
    }
}

// The runtime folder is $XDG_RUNTIME_DIR only when it is a folder of this user's that only this user may enter;
// else a private folder of this user's elsewhere. In it, each data folder has a name of its own, the same however
// its path is spelt.
TEST(SingleInstance, TheRuntimeFolderIsTheEnvironmentsOnlyWhenItIsPrivateAndEachDataFolderHasItsOwnThere) {
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    // The last fallback is made in /tmp; one this test made goes again.
    const QByteArray fallback = QFile::encodeName(QStringLiteral("/tmp/%1-runtime-%2").arg(Paths::kAppIdentifier).arg(::geteuid()));
    const bool hadFallback = QFileInfo::exists(QFile::decodeName(fallback));
    const auto isPrivate = [](const QString& path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
               (st.st_mode & 077) == 0;
    };
    QTemporaryDir dir;
    const QString data = dir.filePath("data"), other = dir.filePath("other"), dataLink = dir.filePath("link");
    ASSERT_TRUE(QDir().mkpath(data + "/app") && QDir().mkpath(other + "/app"));
    ASSERT_TRUE(QFile::link(data, dataLink));

    enum class Kind { unset, privateFolder, openToAll, linkToAPrivateFolder, linkWithASlash, relative, startingWithAColon };
    struct Case {
        Kind kind;
        bool used;
    };
    for (const Case c : {Case{Kind::unset, false}, Case{Kind::privateFolder, true}, Case{Kind::openToAll, false},
                         Case{Kind::linkToAPrivateFolder, false}, Case{Kind::linkWithASlash, false}, Case{Kind::relative, false},
                         Case{Kind::startingWithAColon, false}}) {
        SCOPED_TRACE(int(c.kind));
        QTemporaryDir temporary;
        // A name starting with ':' is relative, whatever QDir::isAbsolutePath says of it.
        const QString runtime = temporary.path() + (c.kind == Kind::startingWithAColon ? "/:run" : "/run");
        const QString elsewhere = temporary.filePath("elsewhere");
        const QString working = QDir::currentPath();
        switch (c.kind) {
        case Kind::unset: break;
        case Kind::privateFolder: ASSERT_EQ(::mkdir(QFile::encodeName(runtime).constData(), 0700), 0); break;
        case Kind::openToAll:
            ASSERT_EQ(::mkdir(QFile::encodeName(runtime).constData(), 0700), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0755), 0);
            break;
        case Kind::linkToAPrivateFolder:
        case Kind::linkWithASlash:
            ASSERT_EQ(::mkdir(QFile::encodeName(elsewhere).constData(), 0700), 0);
            ASSERT_TRUE(QFile::link(elsewhere, runtime));
            break;
        case Kind::relative: ASSERT_EQ(::mkdir(QFile::encodeName(runtime).constData(), 0700), 0); break;
        case Kind::startingWithAColon:
            ASSERT_EQ(::mkdir(QFile::encodeName(runtime).constData(), 0700), 0);
            ASSERT_TRUE(QDir::setCurrent(temporary.path()));
            break;
        }
        if (c.kind == Kind::unset) qunsetenv("XDG_RUNTIME_DIR");
        else if (c.kind == Kind::relative) qputenv("XDG_RUNTIME_DIR", QFile::encodeName(QDir::current().relativeFilePath(runtime)));
        else if (c.kind == Kind::startingWithAColon) qputenv("XDG_RUNTIME_DIR", ":run");
        // A trailing slash has lstat follow the link.
        else qputenv("XDG_RUNTIME_DIR", QFile::encodeName(c.kind == Kind::linkWithASlash ? runtime + "/" : runtime));

        const QString folder = SingleInstance::runtimeFolderFor(data + "/app/instance");
        ASSERT_TRUE(folder.startsWith('/')) << folder.toStdString();
        EXPECT_EQ(folder.startsWith(runtime + "/"), c.used) << folder.toStdString();
        EXPECT_FALSE(folder.startsWith(elsewhere + "/")) << folder.toStdString();
        EXPECT_TRUE(isPrivate(QFileInfo(folder).path())) << folder.toStdString();
        EXPECT_EQ(SingleInstance::runtimeFolderFor(dataLink + "/./app/instance"), folder);
        EXPECT_NE(SingleInstance::runtimeFolderFor(other + "/app/instance"), folder);
        QDir::setCurrent(working);
    }
    if (saved.isNull()) qunsetenv("XDG_RUNTIME_DIR");
    else qputenv("XDG_RUNTIME_DIR", saved);
    if (!hadFallback) ::rmdir(fallback.constData());
}
