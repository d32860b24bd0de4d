#pragma once
// A memory cgroup of a test's or a benchmark's own, made under the process's own cgroup and removed with it:
// cgroup v2 where the memory controller reaches that cgroup's children, else v1's memory hierarchy. Making one
// needs a writable cgroup (root, or a delegated one); where none can be made, there is none.
#include "imageio/MemoryLimits.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace morv::test {

inline std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.close();
    return bool(out);
}

class MemoryCgroup {
public:
    // Limited to `limit` bytes with no swap beside them, or unlimited.
    static std::optional<MemoryCgroup> make(std::optional<std::uint64_t> limit) {
        static std::atomic<int> made{0};
        const std::vector<CgroupFolder> folders = memoryCgroupFolders(fileText("/proc/self/cgroup"), fileText("/proc/self/mountinfo"));
        for (const bool v2 : {true, false}) {
            const auto own = std::find_if(folders.begin(), folders.end(), [&](const CgroupFolder& f) { return f.v2 == v2; });
            if (own == folders.end()) continue;
            MemoryCgroup cgroup(own->path + "/morv-test-" + std::to_string(::getpid()) + "-" + std::to_string(made++), v2);
            if (::mkdir(cgroup.path_.c_str(), 0755) != 0) continue;
            cgroup.owned_ = true;
            // The controller's files are there only where it reaches the new cgroup.
            if (::access((cgroup.path_ + (v2 ? "/memory.max" : "/memory.limit_in_bytes")).c_str(), W_OK) != 0) continue;
            if (limit) {
                if (!writeText(cgroup.path_ + (v2 ? "/memory.max" : "/memory.limit_in_bytes"), std::to_string(*limit))) continue;
                writeText(cgroup.path_ + (v2 ? "/memory.swap.max" : "/memory.memsw.limit_in_bytes"), v2 ? "0" : std::to_string(*limit));
            }
            return cgroup;
        }
        return std::nullopt;
    }
    MemoryCgroup(MemoryCgroup&& other) noexcept : path_(other.path_), v2_(other.v2_), owned_(other.owned_) { other.owned_ = false; }
    MemoryCgroup& operator=(MemoryCgroup&&) = delete;
    ~MemoryCgroup() {
        if (owned_) ::rmdir(path_.c_str());
    }
    // Moves the process `pid` (0: the calling one) into the cgroup.
    bool join(pid_t pid = 0) const { return writeText(path_ + "/cgroup.procs", std::to_string(pid ? pid : ::getpid())); }
    std::string procs() const { return path_ + "/cgroup.procs"; }
    // How often the kernel killed a process of the cgroup for want of memory; -1 when it doesn't say.
    long oomKills() const {
        std::istringstream events(fileText(path_ + (v2_ ? "/memory.events" : "/memory.oom_control")));
        std::string key;
        long value = 0;
        while (events >> key >> value)
            if (key == "oom_kill") return value;
        return -1;
    }
    // The most the cgroup was charged at once, its page cache included; nothing where the kernel doesn't keep it.
    std::optional<std::uint64_t> peakBytes() const {
        std::istringstream peak(fileText(path_ + (v2_ ? "/memory.peak" : "/memory.max_usage_in_bytes")));
        std::uint64_t bytes = 0;
        if (peak >> bytes) return bytes;
        return std::nullopt;
    }

private:
    MemoryCgroup(std::string path, bool v2) : path_(std::move(path)), v2_(v2) {}
    std::string path_;
    bool v2_ = false;
    bool owned_ = false;
};

} // namespace morv::test
