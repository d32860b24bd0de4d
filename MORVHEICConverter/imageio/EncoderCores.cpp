#include "imageio/EncoderCores.hpp"

#include <dlfcn.h>

namespace morv {

cpu_set_t coresKept(const cpu_set_t& given, const cpu_set_t& widened) {
    cpu_set_t kept;
    CPU_AND(&kept, &given, &widened);
    return CPU_COUNT(&kept) > 0 ? kept : given;
}

} // namespace morv

// libnuma's own, called with the cores the thread was given, then held to them. Only x265 calls it here.
extern "C" int numa_run_on_node_mask(struct bitmask* nodes) {
    using Call = int (*)(struct bitmask*);
    static const Call libnuma = reinterpret_cast<Call>(::dlsym(RTLD_NEXT, "numa_run_on_node_mask"));
    cpu_set_t given;
    if (::sched_getaffinity(0, sizeof given, &given) != 0) return libnuma ? libnuma(nodes) : 0;
    const int result = libnuma ? libnuma(nodes) : 0;
    cpu_set_t widened;
    if (::sched_getaffinity(0, sizeof widened, &widened) != 0) widened = given;
    const cpu_set_t kept = morv::coresKept(given, widened);
    ::sched_setaffinity(0, sizeof kept, &kept);
    return result;
}
