#pragma once
// Where a finished write is put in place (renamed to its name), and what may stop that: the work it belongs to
// being stopped (the converter's Stop, an export's Cancel), or the application quitting. Neither waits for a
// placement under way, which may wait on a drive that doesn't answer: one begun before the stop goes on to its end
// (or fails and is undone by its writer), and its writer reports what became of it; none begins after it.
#include <stop_token>

namespace morv {

// Asked for just before the renames that put one finished write in place: granted unless `work` is stopped or
// writes are closed.
class WritePlacement {
public:
    explicit WritePlacement(const std::stop_token& work);
    WritePlacement(const WritePlacement&) = delete;
    WritePlacement& operator=(const WritePlacement&) = delete;

    explicit operator bool() const { return granted_; }

private:
    bool granted_ = false;
};

// Stops `work`: no write of it is put in place from now on. Returns at once.
void stopWrites(std::stop_source& work);

// The application is quitting: no finished write is put in place from now on. Returns at once.
void closeWrites();
// Whether the application is quitting: work that tidies (a sweep of leftovers) ends early rather than hold the quit.
bool writesClosed();

} // namespace morv
