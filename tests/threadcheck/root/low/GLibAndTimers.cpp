// GLib's threads and pools, and a timer that runs its function on a thread of its own, outside the one place.
#include <glib.h>

#include <csignal>
#include <ctime>

namespace low {

gpointer idle(gpointer) { return nullptr; }
void work(gpointer, gpointer) {}
void expired(union sigval) {}

void glibThread() { g_thread_unref(g_thread_new("low", idle, nullptr)); }
void glibPool() {
    GThreadPool* pool = g_thread_pool_new(work, nullptr, 2, FALSE, nullptr);
    g_thread_pool_push(pool, GINT_TO_POINTER(1), nullptr);
    g_thread_pool_free(pool, FALSE, TRUE);
}
timer_t timerThread() {
    struct sigevent event {};
    event.sigev_notify = SIGEV_THREAD;
    event.sigev_notify_function = expired;
    timer_t timer{};
    timer_create(CLOCK_MONOTONIC, &event, &timer);
    return timer;
}

} // namespace low
