/*
 * Blocks and their running end offsets grow together under one mutex, and a reader waits until its
 * offset is covered or the pipe is closed.
 */
#include "imageio/BytePipe.hpp"

#include <algorithm>

namespace morv {

void BytePipe::write(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    // Copied before locking, so the allocation never holds up the reader.
    auto block = std::make_unique<std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        ends_.push_back((ends_.empty() ? 0 : ends_.back()) + block->size());
        blocks_.push_back(std::move(block));
    }
    changed_.notify_all();
}

void BytePipe::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

std::span<const std::uint8_t> BytePipe::read(std::size_t offset) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || (!ends_.empty() && ends_.back() > offset); });
    // The first end past the offset: with ends 10 and 25, offset 12 picks the second block and
    // skips 2 bytes.
    const auto it = std::upper_bound(ends_.begin(), ends_.end(), offset);
    if (it == ends_.end()) return {};
    const std::size_t index = std::size_t(it - ends_.begin());
    const std::size_t start = index == 0 ? 0 : ends_[index - 1];
    // The span outlives the lock: growing blocks_ moves only the pointers, not the bytes.
    return std::span<const std::uint8_t>(*blocks_[index]).subspan(offset - start);
}

std::vector<std::uint8_t> BytePipe::contents() const {
    std::lock_guard lock(mutex_);
    std::vector<std::uint8_t> out;
    out.reserve(ends_.empty() ? 0 : ends_.back());
    for (const auto& block : blocks_) out.insert(out.end(), block->begin(), block->end());
    return out;
}

} // namespace morv
