#pragma once
// Whether the process can still map a given amount of memory, asked before starting a library that fails
// badly when an allocation or a thread start fails inside it (libde265 waits for a worker that never
// started; x265 hangs or crashes). The answer holds nothing back: it only screens out what cannot work.
#include "imageio/MemoryLimits.hpp"

#include <cstdint>
#include <exception>
#include <string>

namespace morv {

// Bytes a started thread takes from the address space: its stack and a malloc arena.
inline constexpr std::uint64_t kThreadAddressSpace = std::uint64_t(72) << 20;

// The most threads (1 … `wanted`) for which `shared` bytes plus `perThread` each can be mapped; 0 when not
// even one fits.
int threadsThatFit(int wanted, std::uint64_t shared, std::uint64_t perThread);

// The threads (up to `wanted`) a video or HEVC encoder of a width × height picture can be started with:
// its picture buffers and analysis take about 40 bytes a pixel, each thread its stack and arena.
int encoderThreadsThatFit(int wanted, int width, int height);

// Whether `e` reports a thread that could not be started: std::thread's "resource unavailable", or the failed
// pthread_create that OpenCV's thread pool (TBB) throws.
bool isThreadStartFailure(const std::exception& e);

// From now on, a failed thread start that nothing can catch (TBB's pool threads start further workers and
// throw from there when they cannot) ends the process with `message` on standard error and exit status
// `status`, instead of an abort. Any other uncaught exception ends the process as before. Also sets up
// OpenCV's thread pool now, while memory is plentiful: a pool first set up under pressure can hang.
void exitOnUncaughtThreadStartFailure(const std::string& message, int status);

} // namespace morv
