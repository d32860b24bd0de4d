#pragma once
// The room copies being spooled have been promised on each drive. A drive's free room is what it says less this,
// so that workers that look at the same drive together don't each count the room another's copy is about to take.
#include <cstdint>
#include <optional>

#include <sys/types.h>

namespace morv {

class SpoolRoom {
public:
    // Promises `size` bytes on `device`, whose free room is `freeBytes`, where that leaves `margin` free beside what
    // is promised already; held until the promise is let go.
    static std::optional<SpoolRoom> promise(dev_t device, std::uint64_t freeBytes, std::uint64_t size, std::uint64_t margin);
    SpoolRoom(SpoolRoom&& other) noexcept;
    SpoolRoom& operator=(SpoolRoom&&) = delete;
    SpoolRoom(const SpoolRoom&) = delete;
    SpoolRoom& operator=(const SpoolRoom&) = delete;
    ~SpoolRoom();

private:
    SpoolRoom(dev_t device, std::uint64_t size) : device_(device), size_(size) {}
    dev_t device_;
    std::uint64_t size_;
};

} // namespace morv
