#pragma once
// Long work on a worker thread that may be given up part-way. The thread running it binds a stop token for
// as long as the work lasts; the decoders, encoders and render passes look at that token between bands of
// rows and give up with WorkStopped. Bands run on helper threads read the token of the thread that handed
// them out (taken before the hand-out), so a stop is seen wherever the rows are being worked on.
#include <stdexcept>
#include <stop_token>

namespace morv {

// The work was given up on request: nothing failed, nothing is to be reported.
class WorkStopped : public std::runtime_error {
public:
    WorkStopped() : std::runtime_error("work stopped on request") {}
};

// The bound token stops with `token`, and with every work once stopAllWork() has been called.
class WorkStopScope {
public:
    explicit WorkStopScope(std::stop_token token);
    ~WorkStopScope();
    WorkStopScope(const WorkStopScope&) = delete;
    WorkStopScope& operator=(const WorkStopScope&) = delete;

private:
    struct Relay {
        std::stop_source* to;
        void operator()() const noexcept { to->request_stop(); }
    };
    std::stop_source source_;
    std::stop_callback<Relay> fromWork_, fromAll_;
    std::stop_token token_;
    const std::stop_token* outer_;
};

// The application is quitting: every work bound in a scope, now or later, gives up.
void stopAllWork();

// The calling thread's token; outside any scope, one that never stops.
const std::stop_token& workStopToken();
inline void throwIfStopped(const std::stop_token& token) {
    if (token.stop_requested()) throw WorkStopped();
}
inline void throwIfWorkStopped() { throwIfStopped(workStopToken()); }

} // namespace morv
