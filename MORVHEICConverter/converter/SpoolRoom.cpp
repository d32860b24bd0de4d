#include "converter/SpoolRoom.hpp"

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
    if (freeBytes < promised + size + margin) return std::nullopt;
    promised += size;
    return SpoolRoom(device, size);
}

SpoolRoom::SpoolRoom(SpoolRoom&& other) noexcept : device_(other.device_), size_(std::exchange(other.size_, 0)) {}

SpoolRoom::~SpoolRoom() {
    if (size_ == 0) return;
    const std::lock_guard lock(promisedMutex());
    promisedOn()[device_] -= size_;
}

} // namespace morv
