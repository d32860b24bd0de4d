/*
 * Ends a program whose worker thread cannot start with the pipeline's out-of-memory text, prefixed
 * by the program's name, and status 1.
 */
#include "startup/ThreadStartFailure.hpp"

#include "imageio/MemoryHeadroom.hpp"
#include "negative/FrameError.hpp"

#include <string>

namespace morv {

void exitOnThreadStartFailure(const char* program) {
    exitOnUncaughtThreadStartFailure(
        std::string(program) + ": failed: " + NegativeFramePipeline::FrameError::outOfMemory().errorDescription().toStdString(), 1);
}

} // namespace morv
