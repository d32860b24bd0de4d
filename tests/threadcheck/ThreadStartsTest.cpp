#include "threadcheck/ThreadStarts.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <unistd.h>

namespace morv::threadcheck {
namespace {

struct Row {
    const char* what;
    const char* source;
    const char* kind;  // nullptr: no start
    const char* heldBy = "";
};

std::string describe(const std::vector<Start>& starts) {
    std::string s;
    for (const Start& start : starts) s += "\n  " + std::to_string(start.line) + ": " + start.kind + " " + start.heldBy + " (in " + start.scope + ")";
    return s.empty() ? " none" : s;
}

// Each way a start can be written, inside a function: found once, as its kind, held by its name.
TEST(ThreadStarts, EachWrittenFormIsOneStart) {
    const Row rows[] = {
        {"pthread_create, qualified as the POSIX calls are", "pthread_t t; ::pthread_create(&t, nullptr, run, nullptr);", "pthread_create"},
        {"pthread_create", "pthread_create(&t, nullptr, run, nullptr);", "pthread_create"},
        {"Qt's global pool", "QThreadPool::globalInstance()->start([] {});", "QThreadPool"},
        {"Qt's global pool, qualified", "auto* pool = ::QThreadPool::globalInstance();", "QThreadPool", "pool"},
        {"a pool made", "auto* pool = new QThreadPool;", "QThreadPool", "pool"},
        {"a QThread made by make_unique", "auto t = std::make_unique<QThread>();", "QThread", "t"},
        {"a QThread made by make_shared, qualified", "auto t = std::make_shared<::QThread>();", "QThread", "t"},
        {"a QThread in an optional", "std::optional<QThread> maybe;", "QThread"},
        {"a QThread made with new", "auto* thread = new QThread;", "QThread", "thread"},
        {"a QThread object", "QThread own;", "QThread", "own"},
        {"a QThread object, braced", "QThread own{};", "QThread", "own"},
        {"QThread::create", "auto made = QThread::create([] {});", "QThread", "made"},
        {"a std::thread, globally qualified", "::std::thread([] {}).detach();", "std::thread"},
        {"a std::thread object", "std::thread worker([] {});", "std::thread", "worker"},
        {"a std::thread assigned", "worker = std::thread([] {});", "std::thread", "worker"},
        {"a std::jthread", "std::jthread waits([] {});", "std::jthread", "waits"},
        {"std::async", "auto later = std::async(std::launch::async, [] {});", "std::async", "later"},
        {"std::async, globally qualified", "later = ::std::async([] {});", "std::async", "later"},
        {"a QtConcurrent call", "QtConcurrent::run([] {});", "QtConcurrent"},
        {"a QtConcurrent call, qualified", "auto f = ::QtConcurrent::mapped(list, fn);", "QtConcurrent", "f"},
        {"startQuitThread outside the quit", "morv::startQuitThread([] {});", "startQuitThread"},
        {"a thread started in a macro", "\n#define START std::thread([] {}).detach()\n", "std::thread"},
        {"a name spliced across lines", "std::thr\\\nead([] {}).detach();", "std::thread"},
    };
    for (const Row& row : rows) {
        const std::string source = std::string("void f() {\n") + row.source + "\n}\n";
        const std::vector<Start> starts = threadStartsIn(source);
        ASSERT_EQ(starts.size(), 1u) << row.what << ":" << describe(starts);
        EXPECT_EQ(starts[0].kind, row.kind) << row.what;
        EXPECT_EQ(starts[0].heldBy, row.heldBy) << row.what;
        EXPECT_EQ(starts[0].scope, "f") << row.what;
    }
}

// A class derived from a thread or a pool is a start where it is written, in any way its head can be written.
TEST(ThreadStarts, AClassDerivedFromAThreadOrAPoolIsAStart) {
    struct Base {
        const char* what;
        const char* source;
        const char* kind;
        const char* scope;
    };
    const Base rows[] = {
        {"struct, its base bare", "struct Worker : QThread {};", "QThread", "Worker"},
        {"class, public", "class Worker : public QThread { void run() override; };", "QThread", "Worker"},
        {"final, protected, qualified, second base", "class Q_DECL_HIDDEN Worker final : public QObject, protected ::QThread {};", "QThread",
         "Worker"},
        {"a pool, its class qualified", "class low::Pool : QThreadPool {};", "QThreadPool", "low::Pool"},
        {"a std::thread", "struct Runner : std::thread {};", "std::thread", "Runner"},
        {"through an alias", "using Base = QThread;\nstruct Worker : Base {};", "QThread", "Worker"},
        {"its head across lines", "class Worker\n    : public\n      QThread\n{\n};", "QThread", "Worker"},
        {"nested", "class Outer { struct Worker : QThread {}; };", "QThread", "Outer::Worker"},
    };
    for (const Base& row : rows) {
        const std::vector<Start> starts = threadStartsIn(std::string("namespace low {\n") + row.source + "\n}\n");
        ASSERT_EQ(starts.size(), 1u) << row.what << ":" << describe(starts);
        EXPECT_EQ(starts[0].kind, row.kind) << row.what;
        EXPECT_EQ(starts[0].scope, row.scope) << row.what;
    }
}

// What an alias stands for counts where the alias is used; the alias of a std::thread is itself a mention of one.
TEST(ThreadStarts, AliasesAreSeenThrough) {
    const Row rows[] = {
        {"namespace alias", "namespace s = std;\nvoid f() { s::thread t([] {}); }", "std::thread", "t"},
        {"namespace alias of QtConcurrent", "namespace qc = QtConcurrent;\nvoid f() { qc::run([] {}); }", "QtConcurrent"},
        {"type alias of QThread", "using T = QThread;\nvoid f() { auto* t = new T; }", "QThread", "t"},
        {"typedef of QThread", "typedef QThread T;\nvoid f() { T t; }", "QThread", "t"},
        {"typedef of a pool, then globalInstance", "typedef ::QThreadPool P;\nvoid f() { P::globalInstance()->start(job); }", "QThreadPool"},
        {"using namespace std", "using namespace std;\nvoid f() { thread t([] {}); }", "std::thread", "t"},
        {"using namespace std, async", "using namespace std;\nvoid f() { auto x = async([] {}); }", "std::async", "x"},
        {"using-declaration", "void f() { using std::async; auto x = async([] {}); }", "std::async", "x"},
        {"using namespace QtConcurrent", "using namespace QtConcurrent;\nvoid f() { run([] {}); }", "QtConcurrent"},
        {"alias of an alias", "namespace s = std;\nnamespace t = s;\nvoid f() { t::async([] {}); }", "std::async"},
    };
    for (const Row& row : rows) {
        const std::vector<Start> starts = threadStartsIn(row.source);
        ASSERT_FALSE(starts.empty()) << row.what;
        EXPECT_EQ(starts.back().kind, row.kind) << row.what << ":" << describe(starts);
        EXPECT_EQ(starts.back().heldBy, row.heldBy) << row.what;
        EXPECT_EQ(starts.back().scope, "f") << row.what;
    }
    // The alias of a std::thread names one: the alias and the thread made through it are each a start.
    const std::vector<Start> both = threadStartsIn("using T = std::thread;\nvoid f() { T t([] {}); }");
    ASSERT_EQ(both.size(), 2u) << describe(both);
    EXPECT_EQ(both[0].line, 1);
    EXPECT_EQ(both[1].heldBy, "t");
}

// What starts nothing: comments and texts in any form, included names, a thread's own types and statics, pointers
// and pointer holders of a QThread, member calls, and names a using brings in where they are a variable's.
TEST(ThreadStarts, WhatStartsNothingIsNoStart) {
    const char* sources[] = {
        "/* std::thread c; */",
        "/* one\n std::thread c;\n two */",
        "// std::async in a comment \\\n std::thread spliced into it",
        "const char* text = \"std::thread(run) QtConcurrent::run\";",
        "const char* text = \"a \\\" std::thread t; \\\" quoted\";",
        "const char* raw = R\"x(std::thread t; )\" QThreadPool::globalInstance() )x\";",
        "auto w = L\"new QThread\"; auto u = u8R\"(std::async())\";",
        "const char quote = '\"'; auto n = 1'000'000; char c = 'x';",
        "\n#include <QThread>\n#include <thread>\n",
        "\n#if 0 // std::thread\n#endif\n",
        "const std::thread::id me = std::this_thread::get_id();",
        "auto n = std::thread::hardware_concurrency();",
        "auto how = std::launch::async;",
        "QThread::msleep(1); QThread* current = QThread::currentThread(); auto p = QThread::LowPriority;",
        "QThread* thread_ = nullptr; const QThread& same = *thread_;",
        "std::unique_ptr<QThread> owned; QPointer<QThread> watched; auto* t = qobject_cast<QThread*>(o);",
        "class QThread;",
        "worker.thread(); worker->async();",
        "connect(thread, &QThread::finished, thread, &QObject::deleteLater);",
        "QThreadPool* pool = poolOf(job);",
        "using namespace std;\nQThread* thread = nullptr; thread->start();",
        "using WorkerPtr = std::unique_ptr<Worker>;",
    };
    for (const char* source : sources) {
        const std::vector<Start> starts = threadStartsIn(std::string("void f() {\n") + source + "\n}\n");
        EXPECT_TRUE(starts.empty()) << source << ":" << describe(starts);
    }
}

// A start is placed by its line and the function it is written in, as its class's member or out of the class.
TEST(ThreadStarts, AStartIsPlacedByItsLineAndFunction) {
    const std::string source =
        "namespace low {\n"                                                   // 1
        "/* a comment\n   across lines */ struct Reader::Worker {\n"          // 2-3
        "    Worker() : thread([this] { run(); }) {}\n"                       // 4
        "    std::thread thread;\n"                                           // 5
        "    void later() { auto x = std::async([] {}); }\n"                  // 6
        "};\n"                                                                // 7
        "const char* text = R\"({ std::thread t;\n"                          // 8
        "} QThread own; )\";\n"                                                // 9
        "void Reader::read(int n) {\n"                                        // 10
        "    enum class End { stop, cut };\n"                                 // 11
        "    if (n) {\n"                                                      // 12
        "        [&] { QtConcurrent::run([] {}); }();\n"                      // 13
        "    }\n"                                                             // 14
        "}\n"                                                                 // 15
        "Reader::Reader() : a_{1}, b_(2), c_{} { auto d = std::async(run); }\n"  // 16
        "}\n";
    const std::vector<Start> starts = threadStartsIn(source);
    ASSERT_EQ(starts.size(), 4u) << describe(starts);
    EXPECT_EQ(starts[0].line, 5);
    EXPECT_EQ(starts[0].scope, "Reader::Worker");
    EXPECT_EQ(starts[0].heldBy, "thread");
    EXPECT_EQ(starts[1].line, 6);
    EXPECT_EQ(starts[1].scope, "Reader::Worker::later");
    EXPECT_EQ(starts[2].line, 13);
    EXPECT_EQ(starts[2].scope, "Reader::read");
    EXPECT_EQ(starts[3].scope, "Reader::Reader") << "a member's braced value opens no body";
}

class ThreadStartTree : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() / ("threadstarts-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root_);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    void write(const std::string& file, const std::string& text) {
        std::filesystem::create_directories((root_ / file).parent_path());
        std::ofstream(root_ / file) << text;
    }
    std::filesystem::path root_;
};

// An entry of the list names one start: a second start of that name in that function, or one of that name in another
// function, is found; each of two starts is listed on its own.
TEST_F(ThreadStartTree, AnEntryNamesOneStart) {
    write("low/Two.cpp",
          "void write() {\n  decoded = std::async([] {});\n  decoded = std::async([] {});\n}\n"
          "void other() { auto decoded = std::async([] {}); }\n");
    const std::string entry = "low/Two.cpp: write: std::async decoded";
    const Report once = checkTree(root_, {entry});
    EXPECT_EQ(once.findings, (std::vector<std::string>{"low/Two.cpp:3: std::async decoded (in write)",
                                                       "low/Two.cpp:5: std::async decoded (in other)"}));
    EXPECT_TRUE(once.stale.empty());
    const Report twice = checkTree(root_, {entry, entry, "low/Two.cpp: other: std::async decoded"});
    EXPECT_TRUE(twice.findings.empty()) << twice.findings.front();
    EXPECT_TRUE(twice.stale.empty());
}

// The one place starts what it likes, the quit's machinery its own threads; a listed entry that names nothing is
// reported, as is the quit's start anywhere else.
TEST_F(ThreadStartTree, TheOnePlaceAndTheQuitsOwnArePassedAndAStaleEntryIsNot) {
    write("platform/WorkPools.cpp", "void start() { std::thread([] {}).detach(); QThreadPool::globalInstance(); }\n");
    write("platform/WorkPools.hpp", "class WorkPool : public QThreadPool {};\n");
    write("startup/ProgramEnd.cpp", "void bound() { startQuitThread([] {}); }\n");
    write("startup/Other.cpp", "void bound() { startQuitThread([] {}); }\n");
    const Report report = checkTree(root_, {"low/Gone.cpp: gone: std::thread gone"});
    EXPECT_EQ(report.findings, std::vector<std::string>{"startup/Other.cpp:1: startQuitThread (in bound)"});
    EXPECT_EQ(report.stale, std::vector<std::string>{"low/Gone.cpp: gone: std::thread gone"});
}

} // namespace
} // namespace morv::threadcheck
