#pragma once
// The room copies being spooled have been promised on each drive. A drive's free room is what it says less what
// the copies promised there have still to write, so that workers that look at the same drive together don't each
// count the room another's copy is about to take, nor count twice what a copy has written already (the drive's free
// room lacks that).
#include <cstdint>
#include <optional>

#include <sys/types.h>

namespace morv {

class SpoolRoom {
public:
    // Promises `size` bytes on `device`, whose free room is `freeBytes`, where that leaves `margin` free beside what
    // is promised and not yet written; held until the promise is let go.
    static std::optional<SpoolRoom> promise(dev_t device, std::uint64_t freeBytes, std::uint64_t size, std::uint64_t margin);
    SpoolRoom(SpoolRoom&& other) noexcept;
    SpoolRoom& operator=(SpoolRoom&&) = delete;
    SpoolRoom(const SpoolRoom&) = delete;
    SpoolRoom& operator=(const SpoolRoom&) = delete;
    ~SpoolRoom();

    // The copy has written its first `bytes`: the drive's free room says so from now on.
    void wrote(std::uint64_t bytes);

private:
    SpoolRoom(dev_t device, std::uint64_t size) : device_(device), size_(size) {}
    dev_t device_;
    std::uint64_t size_;
    std::uint64_t written_ = 0;
};

} // namespace morv
