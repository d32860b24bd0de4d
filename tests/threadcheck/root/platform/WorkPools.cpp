// The one place: starts what it likes.
#include <thread>
void start() { std::thread([] {}).detach(); }
