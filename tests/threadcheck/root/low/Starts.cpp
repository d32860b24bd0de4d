// Every way of starting a thread or pool outside the one place; the lines marked "fine" start none.
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <future>
#include <thread>

namespace low {

class Reader : public QThread {};
struct Worker : QThread {};
namespace s = std;
using Thread = QThread;

void starts() {
    std::thread([] {}).detach();
    std::thread worker([] {});
    std::jthread waits([] {});
    auto later = std::async(std::launch::async, [] {});
    QtConcurrent::run([] {});
    auto* pool = new QThreadPool;
    auto* thread = new QThread;
    QThread own;
    auto made = QThread::create([] {});
    pthread_create(nullptr, nullptr, nullptr, nullptr);
    startQuitThread([] {});
    ::pthread_create(nullptr, nullptr, nullptr, nullptr);
    QThreadPool::globalInstance()->start([] {});
    auto unique = std::make_unique<QThread>();
    ::std::thread([] {}).detach();
    s::thread aliased([] {});
    auto* other = new Thread;
    auto joined = std::async(std::launch::async, [] {});  // listed: joined below
    auto again = std::async(std::launch::async, [] {});
    joined.wait();
    worker.join();
}

void fine() {
    const std::thread::id me = std::this_thread::get_id();  // fine
    QThread::msleep(1);                                      // fine
    QThread* current = QThread::currentThread();             // fine
    const char* text = "std::thread(run) QtConcurrent::run";  // fine
    // std::async in a comment: fine
    /* std::thread c; */
    /* std::thread d;
       std::async(e); */
}

} // namespace low
