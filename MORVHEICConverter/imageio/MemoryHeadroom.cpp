#include "imageio/MemoryHeadroom.hpp"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace morv {

int threadsThatFit(int wanted, std::uint64_t shared, std::uint64_t perThread) {
    for (int n = std::max(1, wanted); n >= 1; n = n > 1 ? n / 2 : 0) {
        if (haveAddressSpace(shared + perThread * std::uint64_t(n))) return n;
    }
    return 0;
}

int encoderThreadsThatFit(int wanted, int width, int height) {
    const std::uint64_t pixels = std::uint64_t(std::max(0, width)) * std::uint64_t(std::max(0, height));
    return threadsThatFit(wanted, pixels * 40 + (std::uint64_t(96) << 20), kThreadAddressSpace);
}

bool isThreadStartFailure(const std::exception& e) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&e))
        return system->code() == std::errc::resource_unavailable_try_again;
    // TBB reports it as a plain runtime_error with this text (and the system's reason after it).
    static constexpr char kTbb[] = "pthread_create has failed";
    return dynamic_cast<const std::runtime_error*>(&e) && std::strncmp(e.what(), kTbb, sizeof kTbb - 1) == 0;
}

namespace {

std::string uncaughtMessage;
int uncaughtStatus = 1;
std::terminate_handler previousHandler = nullptr;

[[noreturn]] void onTerminate() {
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            if (isThreadStartFailure(e)) {
                const std::string line = uncaughtMessage + "\n";
                // Another thread may be printing: one write, and out without running anyone's exit handlers.
                [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
                ::_exit(uncaughtStatus);
            }
        } catch (...) {
        }
    }
    if (previousHandler) previousHandler();
    std::abort();
}

} // namespace

void exitOnUncaughtThreadStartFailure(const std::string& message, int status) {
    // OpenCV sets up its TBB pool on the first parallel loop. Set up then, under memory pressure, a failed
    // allocation leaves the pool half made, and every later loop waits for it forever: set it up now.
    cv::setNumThreads(cv::getNumThreads());
    uncaughtMessage = message;
    uncaughtStatus = status;
    const std::terminate_handler previous = std::set_terminate(onTerminate);
    if (previous != onTerminate) previousHandler = previous;
}

} // namespace morv
