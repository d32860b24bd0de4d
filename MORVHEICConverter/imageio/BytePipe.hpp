#pragma once
// Bytes handed from one thread that produces them to another that reads them as they arrive: an encoder's
// output checked by a decoder while the encode is still running.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace morv {

class BytePipe {
public:
    // Producer: appends a copy of `bytes`.
    void write(std::span<const std::uint8_t> bytes);
    // Producer: no more bytes. Later writes are dropped; closing again changes nothing.
    void close();

    // Consumer: the next bytes after the `offset` already read, waiting for the producer. Empty once the pipe
    // is closed and read to its end. The bytes stay valid as long as the pipe.
    std::span<const std::uint8_t> read(std::size_t offset);
    // Everything written so far, as one buffer.
    std::vector<std::uint8_t> contents() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Blocks are never changed once written, so a reader may use one without the lock.
    std::vector<std::unique_ptr<std::vector<std::uint8_t>>> blocks_;
    std::vector<std::size_t> ends_;  // the offset just past each block
    bool closed_ = false;
};

} // namespace morv
