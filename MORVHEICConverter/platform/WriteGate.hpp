#pragma once
// Where a finished write is put in place (renamed to its name), and what may stop that: the work it belongs to
// being stopped (the converter's Stop, an export's Cancel), or the application quitting. Both sides meet here, so
// that a stop never lands halfway through a placement: once stopWrites() or closeWrites() has returned, nothing of
// that work (after closeWrites, of any work) is being put in place, and nothing will be.
#include <stop_token>

namespace morv {

// Held around the renames that put one finished write in place. Granted unless `work` is stopped or writes are
// closed; while a granted one lives, stopWrites() and closeWrites() wait for it. A thread that holds one never
// stops or closes writes itself.
class WritePlacement {
public:
    explicit WritePlacement(const std::stop_token& work);
    ~WritePlacement();
    WritePlacement(const WritePlacement&) = delete;
    WritePlacement& operator=(const WritePlacement&) = delete;

    explicit operator bool() const { return granted_; }

private:
    bool granted_ = false;
};

// Stops `work`, and returns once no write of it is being put in place.
void stopWrites(std::stop_source& work);

// The application is quitting: no finished write is put in place from now on. Returns once none is.
void closeWrites();

} // namespace morv
