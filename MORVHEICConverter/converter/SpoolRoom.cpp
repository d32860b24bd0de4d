/*
 * Keeps a process-wide tally, per drive, of bytes promised to copies and not yet written: promise
 * raises it, wrote and the destructor lower it, all under one mutex.
 */
#include "converter/SpoolRoom.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

namespace morv {

namespace {

std::mutex& promisedMutex() {
    static std::mutex m;
    return m;
}

std::map<dev_t, std::uint64_t>& promisedOn() {
    static std::map<dev_t, std::uint64_t> promised;
    return promised;
}

} // namespace

std::optional<SpoolRoom> SpoolRoom::promise(dev_t device, std::uint64_t freeBytes, std::uint64_t size, std::uint64_t margin) {
    const std::lock_guard lock(promisedMutex());
    std::uint64_t& promised = promisedOn()[device];
    // With 100 free, 30 promised and a margin of 20, a size of 50 just fits and 51 is refused.
    if (freeBytes < promised + size + margin) return std::nullopt;
    promised += size;
    return SpoolRoom(device, size);
}

SpoolRoom::SpoolRoom(SpoolRoom&& other) noexcept
    : device_(other.device_), size_(std::exchange(other.size_, 0)), written_(std::exchange(other.written_, 0)) {}

SpoolRoom::~SpoolRoom() {
    // A moved-from promise has both at 0, so it gives nothing back.
    if (size_ == written_) return;
    const std::lock_guard lock(promisedMutex());
    promisedOn()[device_] -= size_ - written_;
}

void SpoolRoom::wrote(std::uint64_t bytes) {
    bytes = std::min(bytes, size_);
    if (bytes <= written_) return;
    const std::lock_guard lock(promisedMutex());
    promisedOn()[device_] -= bytes - written_;
    written_ = bytes;
}

} // namespace morv
