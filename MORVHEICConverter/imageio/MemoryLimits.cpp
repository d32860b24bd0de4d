#include "imageio/MemoryLimits.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <sstream>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace morv {

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// A count of bytes or kB as the kernel writes it: digits only. Nothing for "max", an empty text, anything else,
// or a number past 64 bits (no limit we could hold to anyway).
std::optional<std::uint64_t> number(std::string_view text) {
    text = trimmed(text);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, std::uint64_t(c - '0'), &v)) return std::nullopt;
    }
    return v;
}

std::optional<std::uint64_t> numberIn(const std::optional<std::string>& text) {
    return text ? number(std::string_view(*text)) : std::nullopt;
}

std::optional<std::uint64_t> kiB(std::optional<std::uint64_t> v) {
    if (!v || *v > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
    return *v * 1024;
}

// The value of `key` in a text of "key value" lines (memory.stat) or "Key: value kB" lines (meminfo, status).
std::optional<std::uint64_t> field(const std::optional<std::string>& text, std::string_view key) {
    if (!text) return std::nullopt;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (line.substr(0, key.size()) != key) continue;
        line.remove_prefix(key.size());
        if (line.empty() || !(std::isspace(static_cast<unsigned char>(line.front())) || line.front() == ':')) continue;
        if (line.front() == ':') line.remove_prefix(1);
        line = trimmed(line);
        if (line.size() > 3 && line.substr(line.size() - 3) == " kB") return kiB(number(line.substr(0, line.size() - 3)));
        return number(line);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> least(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

std::optional<std::uint64_t> plus(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
    if (!a || !b) return a ? a : b;
    std::uint64_t sum = 0;
    return __builtin_add_overflow(*a, *b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// Room under one limit: the limit less what is held that reclaim can't give back (file pages it can write out
// or drop; a memory file's pages, shared memory, aren't among them). A use that can't be read counts as none: the
// limit alone still refuses what could never fit.
std::uint64_t roomUnder(std::uint64_t limit, std::optional<std::uint64_t> used, std::optional<std::uint64_t> reclaimable) {
    const std::uint64_t u = used.value_or(0);
    const std::uint64_t held = u - std::min(u, reclaimable.value_or(0));
    return limit > held ? limit - held : 0;
}

std::optional<std::uint64_t> cgroupRoom(const CgroupMemoryTexts& c) {
    std::optional<std::uint64_t> room;
    if (const auto limit = least(numberIn(c.max), numberIn(c.high)))
        room = roomUnder(*limit, numberIn(c.current), plus(field(c.stat, "active_file"), field(c.stat, "inactive_file")));
    if (const auto limit = numberIn(c.limitInBytes)) {
        const auto reclaimable = plus(field(c.statV1, "total_active_file"), field(c.statV1, "total_inactive_file"));
        room = least(room, roomUnder(*limit, numberIn(c.usageInBytes), reclaimable));
    }
    return room;
}

// The soft limit of "Max address space" in /proc/self/limits; nothing when unlimited or unreadable.
std::optional<std::uint64_t> addressSpaceLimit(const std::optional<std::string>& limits) {
    if (!limits) return std::nullopt;
    constexpr std::string_view kKey = "Max address space";
    const std::size_t at = limits->find(kKey);
    if (at == std::string::npos) return std::nullopt;
    std::istringstream line(limits->substr(at + kKey.size(), limits->find('\n', at) - at - kKey.size()));
    std::string soft;
    line >> soft;
    return number(std::string_view(soft));
}

std::optional<std::string> readSmallFile(const std::string& path, std::size_t cap = std::size_t(1) << 16) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::string text(cap, '\0');
    std::size_t got = 0;
    bool failed = false;
    while (got < cap) {
        const ssize_t n = ::read(fd, text.data() + got, cap - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        got += std::size_t(n);
    }
    ::close(fd);
    if (failed) return std::nullopt;
    text.resize(got);
    return text;
}

// mountinfo writes a space, tab, newline and backslash in a path as \ and three octal digits.
std::string unescaped(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
            out += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<std::string> words(std::string_view line, char separator) {
    std::vector<std::string> out;
    while (true) {
        const std::size_t end = line.find(separator);
        out.emplace_back(line.substr(0, end));
        if (end == std::string_view::npos) return out;
        line.remove_prefix(end + 1);
    }
}

} // namespace

MemoryRoom memoryRoom(const MemoryLimitTexts& texts) {
    MemoryRoom room;
    for (const CgroupMemoryTexts& c : texts.cgroups) room.memory = least(room.memory, cgroupRoom(c));
    room.memory = least(room.memory, field(texts.meminfo, "MemAvailable"));
    if (const auto limit = addressSpaceLimit(texts.limits)) {
        const std::uint64_t mapped = field(texts.status, "VmSize").value_or(0);
        room.addressSpace = *limit > mapped ? *limit - mapped : 0;
    }
    return room;
}

std::vector<CgroupFolder> memoryCgroupFolders(const std::string& procSelfCgroup, const std::string& mountinfo) {
    // The process's place in the v2 hierarchy and in the v1 memory hierarchy.
    std::optional<std::string> v2Path, v1Path;
    for (const std::string& line : words(procSelfCgroup, '\n')) {
        const std::size_t first = line.find(':'), second = line.find(':', first == std::string::npos ? 0 : first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string id = line.substr(0, first), controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (path.empty() || path.front() != '/') continue;
        if (id == "0" && controllers.empty()) v2Path = path;
        for (const std::string& c : words(controllers, ','))
            if (c == "memory") v1Path = path;
    }
    std::vector<CgroupFolder> folders;
    const auto add = [&](const std::string& mountRoot, const std::string& mountPoint, std::string path, bool v2) {
        // Where the mount shows a folder below the hierarchy's root (a container's), the path is taken from there.
        if (mountRoot != "/" && path.compare(0, mountRoot.size(), mountRoot) == 0 &&
            (path.size() == mountRoot.size() || path[mountRoot.size()] == '/'))
            path.erase(0, mountRoot.size());
        while (!path.empty() && path != "/") {
            if (path.find("/..") == std::string::npos) folders.push_back({mountPoint + path, v2});
            path.erase(path.rfind('/'));
        }
        // The mount's own folder: the hierarchy's root has no limits, but a container's cgroup namespace shows its
        // cgroup, and its limits, there.
        folders.push_back({mountPoint, v2});
    };
    bool v2Found = false, v1Found = false;
    for (const std::string& line : words(mountinfo, '\n')) {
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        const std::vector<std::string> before = words(line.substr(0, dash), ' ');
        const std::vector<std::string> after = words(line.substr(dash + 3), ' ');
        if (before.size() < 5 || after.size() < 3) continue;
        const std::string root = unescaped(before[3]), point = unescaped(before[4]);
        if (after[0] == "cgroup2" && v2Path && !v2Found) {
            v2Found = true;
            add(root, point, *v2Path, true);
        } else if (after[0] == "cgroup" && v1Path && !v1Found) {
            const std::vector<std::string> options = words(after[2], ',');
            if (std::find(options.begin(), options.end(), "memory") == options.end()) continue;
            v1Found = true;
            add(root, point, *v1Path, false);
        }
    }
    return folders;
}

MemoryLimitTexts readMemoryLimitTexts(bool addressSpaceOnly) {
    MemoryLimitTexts texts;
    texts.limits = readSmallFile("/proc/self/limits");
    texts.status = readSmallFile("/proc/self/status");
    if (addressSpaceOnly) return texts;
    const std::optional<std::string> cgroup = readSmallFile("/proc/self/cgroup");
    const std::optional<std::string> mountinfo = readSmallFile("/proc/self/mountinfo", std::size_t(1) << 20);
    if (cgroup && mountinfo) {
        for (const CgroupFolder& folder : memoryCgroupFolders(*cgroup, *mountinfo)) {
            CgroupMemoryTexts c;
            if (folder.v2) {
                c.max = readSmallFile(folder.path + "/memory.max");
                c.high = readSmallFile(folder.path + "/memory.high");
                c.current = readSmallFile(folder.path + "/memory.current");
                c.stat = readSmallFile(folder.path + "/memory.stat");
            } else {
                c.limitInBytes = readSmallFile(folder.path + "/memory.limit_in_bytes");
                c.usageInBytes = readSmallFile(folder.path + "/memory.usage_in_bytes");
                c.statV1 = readSmallFile(folder.path + "/memory.stat");
            }
            texts.cgroups.push_back(std::move(c));
        }
    }
    texts.meminfo = readSmallFile("/proc/meminfo");
    return texts;
}

bool haveAddressSpace(std::uint64_t bytes) {
    // Past what a user address space can hold at all, whatever the limit says.
    if (bytes > (std::uint64_t(1) << 46)) return false;
    const std::optional<std::uint64_t> room = memoryRoom(readMemoryLimitTexts(true)).addressSpace;
    return !room || bytes <= *room;
}

bool haveMemoryFor(std::uint64_t bytes) {
    const MemoryRoom room = memoryRoom(readMemoryLimitTexts());
    return (!room.memory || bytes <= *room.memory) && (!room.addressSpace || bytes <= *room.addressSpace);
}

} // namespace morv
