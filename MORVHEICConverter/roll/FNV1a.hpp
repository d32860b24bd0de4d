#pragma once
// 64-bit FNV-1a: the settings fingerprint of an exported frame is this hash over the sidecar's canonical bytes.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace morv {

constexpr std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        hash ^= std::uint64_t(static_cast<unsigned char>(c));
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// 16 lower-case hexadecimal digits.
inline std::string fnv1a64Hex(std::string_view bytes) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(fnv1a64(bytes)));
    return buf;
}

} // namespace morv
