#include "imageio/EncoderCores.hpp"

#include <dlfcn.h>

#include <cerrno>

namespace morv {

cpu_set_t coresKept(const cpu_set_t& given, const cpu_set_t& widened) {
    cpu_set_t kept;
    CPU_AND(&kept, &given, &widened);
    return CPU_COUNT(&kept) > 0 ? kept : given;
}

} // namespace morv

namespace {

// libnuma's bit mask, as its header lays it out: `size` bits in words of unsigned long.
struct NumaMask {
    unsigned long size;
    unsigned long* maskp;
};

bool bitSet(const NumaMask* mask, unsigned long bit) {
    constexpr unsigned long kWord = 8 * sizeof(unsigned long);
    return bit < mask->size && ((mask->maskp[bit / kWord] >> (bit % kWord)) & 1UL) != 0;
}

} // namespace

// libnuma's own, in place of libnuma's: the thread goes straight to the cores of the nodes asked that it was
// given, in one change of its affinity. libnuma's would first move it onto every core of the nodes, and a
// narrowing after that left it there for a moment. Only x265 calls it here.
extern "C" int numa_run_on_node_mask(struct bitmask* nodes) {
    using NodeToCpus = int (*)(int, NumaMask*);
    using AllocateCpus = NumaMask* (*)();
    using Free = void (*)(NumaMask*);
    static const auto nodeToCpus = reinterpret_cast<NodeToCpus>(::dlvsym(RTLD_NEXT, "numa_node_to_cpus", "libnuma_1.2"));
    static const auto allocateCpus = reinterpret_cast<AllocateCpus>(::dlsym(RTLD_NEXT, "numa_allocate_cpumask"));
    static const auto release = reinterpret_cast<Free>(::dlsym(RTLD_NEXT, "numa_bitmask_free"));
    const auto* asked = reinterpret_cast<const NumaMask*>(nodes);
    if (!nodeToCpus || !allocateCpus || !release || !asked || !asked->maskp) {
        errno = EINVAL;
        return -1;
    }
    cpu_set_t given;
    if (::sched_getaffinity(0, sizeof given, &given) != 0) return -1;
    cpu_set_t onNodes;
    CPU_ZERO(&onNodes);
    NumaMask* cpus = allocateCpus();
    if (!cpus) {
        errno = ENOMEM;
        return -1;
    }
    bool anyNode = false;
    for (unsigned long node = 0; node < asked->size; ++node) {
        if (!bitSet(asked, node) || nodeToCpus(int(node), cpus) != 0) continue;
        anyNode = true;
        for (unsigned long cpu = 0; cpu < cpus->size && cpu < static_cast<unsigned long>(CPU_SETSIZE); ++cpu)
            if (bitSet(cpus, cpu)) CPU_SET(cpu, &onNodes);
    }
    release(cpus);
    if (!anyNode) {
        errno = EINVAL;
        return -1;
    }
    const cpu_set_t kept = morv::coresKept(given, onNodes);
    if (CPU_EQUAL(&kept, &given)) return 0;
    return ::sched_setaffinity(0, sizeof kept, &kept);
}
