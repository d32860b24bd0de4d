// Every way of starting a thread or pool outside the one place, a function each; the ones named fine… start none
// the check may count.
#include "Library.hpp"
#include "low/Spawn.hpp"
#include "platform/WorkPools.hpp"

#include <QFuture>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>
#include <opencv2/core.hpp>

#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <pthread.h>

// The start is written here but expands in the function that uses the macro, whose own text never
// names std::thread.
#define START_ONE() std::thread([] {}).detach()

namespace low {

void* nothing(void*) { return nullptr; }

void thread() { std::thread([] {}).detach(); }
// No detach is needed: the destructor joins at the closing brace, where a std::thread still
// joinable would end the program.
void jthread() { std::jthread waits([] {}); }
void posix() {
    pthread_t t;
    // t holds a thread only when pthread_create returns 0, so nothing is detached after a failure.
    if (pthread_create(&t, nullptr, nothing, nullptr) == 0) pthread_detach(t);
}
// The explicit policy forces a thread; the default one may defer the work to get().
int async() { return std::async(std::launch::async, [] { return 1; }).get(); }
int concurrent() { return QtConcurrent::run([] { return 2; }).result(); }
int globalPool() { return QtConcurrent::run(QThreadPool::globalInstance(), [] { return 3; }).result(); }
void then(QFuture<int> f) { f.then(QtFuture::Launch::Async, [](int) {}).waitForFinished(); }
void qthread() { (new QThread)->start(); }
void created() { QThread::create([] {})->start(); }
class Worker : public QThread {
    void run() override {}
};
void derived() { (new Worker)->start(); }
QThreadPool* pool() { return new QThreadPool; }
void poolStart(QThreadPool* p) { p->start([] {}); }
bool poolTryStart(QThreadPool* p) { return p->tryStart([] {}); }
void blockingMap(std::vector<int>& v) { QtConcurrent::blockingMap(v, [](int& x) { x *= 2; }); }
void parallelRows(cv::Mat& m) { cv::parallel_for_(cv::Range(0, m.rows), [&](const cv::Range& r) { m.rowRange(r.start, r.end) *= 2; }); }
void forEach(cv::Mat& m) { m.forEach<float>([](float& v, const int*) { v *= 2; }); }
void macro() { START_ONE(); }
void templated() { spawnSoon([] {}); }
void quitThread() { morv::startQuitThread([] {}); }
// Calling this starts nothing; the thread starts when the returned function is called, inside the
// lambda's operator().
std::function<void()> inLambda() {
    return [] { std::thread([] {}).detach(); };
}
void throughLibrary() { library::spawn(); }
void throughLocal() { library::callHere(); }
// go() is never called here: constructing a Runner only brings in the vtable that points to it.
library::Runner* madeRunner() { return new library::Runner; }
int listed() { return std::async(std::launch::async, [] { return 4; }).get(); }

// runOn and runInBackground are templates, so their QtConcurrent::run calls are instantiated in
// this object though written in WorkPools.hpp; the sum is 5 + 6 = 11.
int fine(morv::WorkPool& pool) {
    morv::startDetachedThread([] {});
    morv::newEventLoopThread()->start();
    return morv::runOn(pool, [] { return 5; }).result() + morv::runInBackground([] { return 6; }).result();
}
void fineNotCompiled() {
#if 0
    // The preprocessor drops this line, so only a search of the text would find a start.
    std::thread([] {}).detach();
#endif
}
// std::thread([] {}).detach();
const char* fineText() { return "std::thread([] {}).detach(); QtConcurrent::run(f);"; }

} // namespace low
