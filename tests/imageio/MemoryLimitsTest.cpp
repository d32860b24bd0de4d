/*
 * Checks how much memory and address space a process may still take, worked out from the text of
 * Linux's cgroup, meminfo, limits and status files. The tests pass those texts in as strings, so
 * the results don't depend on the machine they run on. Two tables go through memoryRoom, one for
 * memory and one for address space, and a third checks which cgroup folders memoryCgroupFolders
 * derives from the process's cgroup and mount lists. Throughout, an absent value means that no
 * limit is known, while 0 means that nothing is left.
 */
#include "imageio/MemoryLimits.hpp"

#include <gtest/gtest.h>

#include <optional>

using namespace morv;

namespace {

// Widened before the shift so that products stay in 64 bits: 64 * 1024 * MiB is 2^36.
constexpr std::uint64_t MiB = std::uint64_t(1) << 20;
// The kernel's kB is 1024 bytes, so the rows expect 8192 * MiB. MemFree is far smaller and would
// show up at once if it were read instead.
const std::string kMeminfo = "MemTotal:       24000000 kB\nMemFree:  100 kB\nMemAvailable:   8388608 kB\n";  // 8 GiB available
// The stack line comes first and has a number in the same column, so the address space line must
// be found by its name.
const std::string kUnlimitedSpace = "Max stack size            8388608              unlimited            bytes\n"
                                    "Max address space         unlimited            unlimited            bytes\n";

// An absent argument stands for a file that couldn't be read, an empty string for one that was
// read and held nothing; the rows expect both to be treated alike. The v1 fields stay unset.
CgroupMemoryTexts v2(std::optional<std::string> max, std::optional<std::string> high, std::optional<std::string> current,
                     std::optional<std::string> stat = std::nullopt) {
    CgroupMemoryTexts c;
    c.max = std::move(max);
    c.high = std::move(high);
    c.current = std::move(current);
    c.stat = std::move(stat);
    return c;
}

CgroupMemoryTexts v1(std::optional<std::string> limit, std::optional<std::string> usage, std::optional<std::string> stat = std::nullopt) {
    CgroupMemoryTexts c;
    c.limitInBytes = std::move(limit);
    c.usageInBytes = std::move(usage);
    c.statV1 = std::move(stat);
    return c;
}

// Ends in a newline as the kernel's files do; some rows pass "max" or a number without one, so
// both forms must parse.
std::string bytes(std::uint64_t n) { return std::to_string(n) + "\n"; }

} // namespace

// A cgroup's room is the lower of its limits less what it uses, where file pages it can drop don't
// count as used, and the result stops at 0. The answer is the least of these rooms and
// MemAvailable. With max 650, high 400 and current 150 MiB the room is 250 MiB.
TEST(MemoryLimits, TheRoomIsTheLeastEveryLimitLeaves) {
    struct Row {
        const char* name;
        std::vector<CgroupMemoryTexts> cgroups;
        std::optional<std::string> meminfo;
        std::optional<std::uint64_t> memory;
    };
    // Active and inactive file pages are 20 and 10 MiB, so the room is 650 − 150 + 30 = 530 MiB;
    // counting all 50 MiB of "file" would give 550. Where current is only 1 MiB, use stops at 0
    // and the room is 650, not 679.
    const std::string stat = "anon 100\nfile 52428800\nactive_file 20971520\ninactive_file 10485760\nshmem 20971520\n";
    // A limit that can't be parsed whole is no limit, and such a usage is none used. "65O000000"
    // has a letter O in it: taking just the leading digits would leave a limit of 65 bytes. The
    // large MemAvailable fits 64 bits in kB but not once multiplied by 1024.
    const Row rows[] = {
        {"no cgroup, the system's available memory", {}, kMeminfo, 8192 * MiB},
        {"nothing readable: no limit known", {}, std::nullopt, std::nullopt},
        {"v2: max less current", {v2(bytes(650 * MiB), "max\n", bytes(150 * MiB))}, kMeminfo, 500 * MiB},
        {"v2: high where lower than max", {v2(bytes(650 * MiB), bytes(400 * MiB), bytes(150 * MiB))}, kMeminfo, 250 * MiB},
        {"v2: file pages it can drop are room, a memory file's are not",
         {v2(bytes(650 * MiB), "max", bytes(150 * MiB), stat)}, kMeminfo, 530 * MiB},
        {"v2: over its limit, none", {v2(bytes(100 * MiB), "max", bytes(200 * MiB))}, kMeminfo, 0},
        {"v2: max and high both \"max\"", {v2("max\n", "max\n", bytes(150 * MiB))}, kMeminfo, 8192 * MiB},
        {"v2: a limit above the available memory", {v2(bytes(64 * 1024 * MiB), "max", bytes(0))}, kMeminfo, 8192 * MiB},
        {"v2: current missing counts as none used", {v2(bytes(650 * MiB), "max", std::nullopt)}, kMeminfo, 650 * MiB},
        {"v2: current empty", {v2(bytes(650 * MiB), "max", "")}, kMeminfo, 650 * MiB},
        {"v2: max empty is no limit", {v2("", std::nullopt, bytes(150 * MiB))}, kMeminfo, 8192 * MiB},
        {"v2: max corrupt is no limit", {v2("65O000000\n", "max", bytes(1))}, kMeminfo, 8192 * MiB},
        {"v2: max negative is no limit", {v2("-1\n", "max", bytes(1))}, kMeminfo, 8192 * MiB},
        {"v2: max past 64 bits is no limit", {v2("99999999999999999999999\n", "max", bytes(1))}, kMeminfo, 8192 * MiB},
        {"v2: current past 64 bits counts as none used", {v2(bytes(650 * MiB), "max", "99999999999999999999999")}, kMeminfo, 650 * MiB},
        {"v2: reclaimable past what it holds", {v2(bytes(650 * MiB), "max", bytes(MiB), stat)}, kMeminfo, 650 * MiB},
        {"v2: the files missing", {v2(std::nullopt, std::nullopt, std::nullopt)}, kMeminfo, 8192 * MiB},
        {"v2: a parent's limit is the tighter",
         {v2("max", "max", bytes(150 * MiB)), v2(bytes(1024 * MiB), "max", bytes(900 * MiB))}, kMeminfo, 124 * MiB},
        {"v1: limit less usage", {v1(bytes(650 * MiB), bytes(150 * MiB))}, kMeminfo, 500 * MiB},
        {"v1: its file pages are room",
         {v1(bytes(650 * MiB), bytes(150 * MiB), "cache 100\ntotal_active_file 20971520\ntotal_inactive_file 10485760\n")}, kMeminfo,
         530 * MiB},
        {"v1: unlimited is its page-rounded largest number", {v1("9223372036854771712\n", bytes(150 * MiB))}, kMeminfo, 8192 * MiB},
        {"v1: usage missing", {v1(bytes(650 * MiB), std::nullopt)}, kMeminfo, 650 * MiB},
        {"v1: limit corrupt", {v1("lots\n", bytes(150 * MiB))}, kMeminfo, 8192 * MiB},
        {"v1 under v2: the tighter counts", {v2(bytes(900 * MiB), "max", bytes(100 * MiB)), v1(bytes(650 * MiB), bytes(0))}, kMeminfo,
         650 * MiB},
        {"meminfo without MemAvailable", {v2(bytes(650 * MiB), "max", bytes(150 * MiB))}, "MemTotal: 1000 kB\n", 500 * MiB},
        {"meminfo's MemAvailable corrupt", {}, "MemAvailable: many kB\n", std::nullopt},
        {"meminfo's MemAvailable past 64 bits once in bytes", {}, "MemAvailable: 99999999999999999 kB\n", std::nullopt},
        {"meminfo empty", {}, "", std::nullopt},
        {"MemAvailable of a line that only starts so", {}, "MemAvailableSoon: 5 kB\nMemAvailable: 10 kB\n", 10 * 1024},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MemoryLimitTexts texts;
        texts.cgroups = row.cgroups;
        texts.meminfo = row.meminfo;
        texts.limits = kUnlimitedSpace;
        const MemoryRoom room = memoryRoom(texts);
        // Compared as optionals, so an unknown limit can't pass for a room of 0.
        EXPECT_EQ(room.memory, row.memory);
        EXPECT_EQ(room.addressSpace, std::nullopt);
    }
}

TEST(MemoryLimits, TheAddressSpaceLeftIsTheSoftLimitLessWhatIsMapped) {
    struct Row {
        const char* name;
        std::optional<std::string> limits, status;
        std::optional<std::uint64_t> room;
    };
    // The soft limit is 2048 MiB and the hard one 4096. Less a VmSize of 512 MiB that leaves 1536;
    // using the hard limit would give 3584.
    const std::string limited = "Max address space         2147483648           4294967296           bytes\n";
    // VmPeak stands before VmSize with a larger number, so taking the first Vm line would give too
    // little room.
    const std::string status = "Name:\ttest\nVmPeak:\t 900000 kB\nVmSize:\t  524288 kB\nVmRSS:\t 1000 kB\n";
    const Row rows[] = {
        {"unlimited", kUnlimitedSpace, status, std::nullopt},
        {"the soft limit less VmSize", limited, status, 1536 * MiB},
        {"mapped past it", limited, "VmSize:\t 4194304 kB\n", 0},
        {"VmSize unreadable: the limit alone", limited, "VmRSS: 4 kB\n", 2048 * MiB},
        {"no limits file", std::nullopt, status, std::nullopt},
        {"a limits file without the line", "Max open files 1024 1024 files\n", status, std::nullopt},
        {"a corrupt limit", "Max address space         2G           4G           bytes\n", status, std::nullopt},
        {"the line cut short", "Max address space", status, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MemoryLimitTexts texts;
        texts.limits = row.limits;
        texts.status = row.status;
        // Cgroups and meminfo are left unset, since only the address space is compared here.
        EXPECT_EQ(memoryRoom(texts).addressSpace, row.room);
    }
}

TEST(MemoryLimits, TheMemoryCgroupFoldersAreTheProcesssOwnAndThoseAboveIt) {
    // The line with number 0 and no controllers is the v2 path, and the one naming memory is the
    // v1 path; pids must be ignored. The v2 folders are expected first although their line comes
    // last.
    const std::string hybrid = "12:pids:/user.slice\n4:memory:/process_api/4cbd\n0::/user.slice/session-2.scope\n";
    // The cpu mount has the same type as the memory mount, so only the options at the end of the
    // line tell them apart.
    const std::string hybridMounts =
        "25 1 0:23 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"
        "26 25 0:24 / /sys/fs/cgroup/unified rw,relatime shared:4 - cgroup2 cgroup2 rw\n"
        "27 25 0:25 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
        "28 25 0:26 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";
    struct Row {
        const char* name;
        std::string cgroup, mountinfo;
        std::vector<std::string> folders;  // "2 <path>" for v2, "1 <path>" for v1
    };
    // Each list starts at the process's own folder and climbs to the mount point. A mount's root
    // is taken off the cgroup path first: /docker/abc/job under root /docker/abc becomes
    // /sys/fs/cgroup/job. A path outside that root leaves the mount's folder alone, and \040 is
    // mountinfo's octal escape for a space.
    const Row rows[] = {
        {"v2 alone", "0::/user.slice/user-1000.slice/session-2.scope\n",
         "30 1 0:26 / /sys/fs/cgroup rw,nosuid shared:9 - cgroup2 cgroup2 rw,nsdelegate\n",
         {"2 /sys/fs/cgroup/user.slice/user-1000.slice/session-2.scope", "2 /sys/fs/cgroup/user.slice/user-1000.slice",
          "2 /sys/fs/cgroup/user.slice", "2 /sys/fs/cgroup"}},
        {"hybrid: the v2 tree and the v1 memory tree", hybrid, hybridMounts,
         {"2 /sys/fs/cgroup/unified/user.slice/session-2.scope", "2 /sys/fs/cgroup/unified/user.slice", "2 /sys/fs/cgroup/unified",
          "1 /sys/fs/cgroup/memory/process_api/4cbd", "1 /sys/fs/cgroup/memory/process_api", "1 /sys/fs/cgroup/memory"}},
        {"at the root: the mount's folder", "0::/\n", "30 1 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n", {"2 /sys/fs/cgroup"}},
        {"a container's mount shows its own part of the tree", "0::/docker/abc/job\n",
         "30 1 0:26 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n", {"2 /sys/fs/cgroup/job", "2 /sys/fs/cgroup"}},
        {"outside the namespace's root", "0::/../../other\n", "30 1 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
         {"2 /sys/fs/cgroup"}},
        {"a mount point with a space in its name", "0::/a\n", "30 1 0:26 / /mnt/cg\\040two rw - cgroup2 cgroup2 rw\n",
         {"2 /mnt/cg two/a", "2 /mnt/cg two"}},
        {"no cgroup mounted", "0::/a\n", "22 1 8:1 / / rw - ext4 /dev/vda rw\n", {}},
        {"a v1 tree without the memory controller", "3:cpu,cpuacct:/a\n", hybridMounts, {}},
        {"corrupt lines", "garbage\n0:/x\n::\n0::relative\n", "nonsense\n1 2 3\n - \n", {}},
        {"empty", "", "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> found;
        // Version and path are joined into one string so that a single comparison covers both,
        // along with the order and number of folders.
        for (const CgroupFolder& f : memoryCgroupFolders(row.cgroup, row.mountinfo)) found.push_back((f.v2 ? "2 " : "1 ") + f.path);
        EXPECT_EQ(found, row.folders);
    }
}
