#pragma once
// Every limit the process lives under, read from the kernel's files: its memory cgroup and each one above it
// (v2 and v1), the system's available memory and the address space. The reading is split in two: which files
// to read (the impure part, readMemoryLimitTexts) and what their texts say (memoryRoom, a pure function), so that
// odd contents (a "max", an empty file, a number past 64 bits, a file missing) are tried as plain strings.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morv {

// The texts of one memory cgroup's files; a file that could not be read is nothing.
struct CgroupMemoryTexts {
    // cgroup v2: memory.max, memory.high, memory.current, memory.stat.
    std::optional<std::string> max, high, current, stat;
    // cgroup v1: memory.limit_in_bytes, memory.usage_in_bytes, memory.stat.
    std::optional<std::string> limitInBytes, usageInBytes, statV1;
};

struct MemoryLimitTexts {
    std::vector<CgroupMemoryTexts> cgroups;  // the process's own and those above it, each that could be found
    std::optional<std::string> meminfo;      // /proc/meminfo
    std::optional<std::string> limits;       // /proc/self/limits
    std::optional<std::string> status;       // /proc/self/status
};

// What can still be taken, in bytes; nothing where no limit is known.
struct MemoryRoom {
    // Memory the kernel can't take back: the least room any cgroup has (its limit, or its high mark where
    // lower, less what it holds that reclaim can't give back) and the system's available memory.
    std::optional<std::uint64_t> memory;
    // The address-space limit (RLIMIT_AS) less what the process has mapped.
    std::optional<std::uint64_t> addressSpace;
};

MemoryRoom memoryRoom(const MemoryLimitTexts& texts);

// The memory cgroup folders of the process, its own first and then each above it up to the mounted hierarchy's
// folder: from /proc/self/cgroup and /proc/self/mountinfo. A v2 hierarchy is named by "0::<path>", a v1 memory
// hierarchy by a line whose controllers include "memory".
struct CgroupFolder {
    std::string path;
    bool v2 = false;
};
std::vector<CgroupFolder> memoryCgroupFolders(const std::string& procSelfCgroup, const std::string& mountinfo);

// The texts of this process's files now; with `addressSpaceOnly`, those of the address space alone.
MemoryLimitTexts readMemoryLimitTexts(bool addressSpaceOnly = false);

// Whether `bytes` more can be taken, both as memory and as address space, by every limit read now: what a
// conversion or a frame holds while it works.
bool haveMemoryFor(std::uint64_t bytes);
// Whether `bytes` more can be mapped: what a thread takes (its stack and arena are reserved, not resident).
bool haveAddressSpace(std::uint64_t bytes);

} // namespace morv
