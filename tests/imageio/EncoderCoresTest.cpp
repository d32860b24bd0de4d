// x265's threads keep to the cores the process was given: the libnuma call that moves them onto every core of
// the machine is ours in every program, and keeps a thread where it was started.
#include "imageio/EncoderCores.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>

namespace morv::test {
namespace {

cpu_set_t coresOf(std::initializer_list<int> cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int c : cores) CPU_SET(c, &set);
    return set;
}

std::vector<int> listed(const cpu_set_t& set) {
    std::vector<int> cores;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cores.push_back(c);
    return cores;
}

TEST(EncoderCoresTest, AThreadKeepsTheCoresItWasGiven) {
    struct Case {
        std::initializer_list<int> given, widened, kept;
    } const cases[] = {
        {{0, 1, 2, 3}, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3}},  // taskset -c 0-3 on one node of 8
        {{2, 5}, {0, 1, 2, 3}, {2}},                              // a node that holds only one of them
        {{4, 5}, {0, 1, 2, 3}, {4, 5}},                           // none in common: left as given
        {{0, 1, 2, 3}, {1, 2}, {1, 2}},                           // narrowed: the narrower holds
        {{70, 71}, {0, 70, 71, 72}, {70, 71}},                    // beyond the first word of the set
    };
    for (const Case& c : cases) {
        const cpu_set_t kept = coresKept(coresOf(c.given), coresOf(c.widened));
        EXPECT_EQ(listed(kept), std::vector<int>(c.kept)) << "given " << listed(coresOf(c.given)).size();
    }
}

// libnuma's calls as libx265 makes them, looked up the way the dynamic linker binds libx265 to them (the program's
// own comes first), and one core of this process's to run them on.
struct NodeMaskCall {
    void* (*allocate)() = nullptr;
    void* (*setBit)(void*, unsigned) = nullptr;
    void (*release)(void*) = nullptr;
    int (*run)(void*) = nullptr;
    cpu_set_t one{};

    // A mask of node 0, every core of it.
    void* node0() const { return setBit(allocate(), 0); }
};

// Fails the test where libnuma lacks a call; leaves `skip` set where the machine can't show anything.
void loadNodeMaskCall(NodeMaskCall& call, std::string& skip) {
    void* numa = ::dlopen("libnuma.so.1", RTLD_NOW | RTLD_GLOBAL);
    if (!numa) {
        skip = "no libnuma";
        return;
    }
    call.allocate = reinterpret_cast<void* (*)()>(::dlsym(numa, "numa_allocate_nodemask"));
    call.setBit = reinterpret_cast<void* (*)(void*, unsigned)>(::dlsym(numa, "numa_bitmask_setbit"));
    call.release = reinterpret_cast<void (*)(void*)>(::dlsym(numa, "numa_bitmask_free"));
    call.run = reinterpret_cast<int (*)(void*)>(::dlsym(RTLD_DEFAULT, "numa_run_on_node_mask"));
    const auto available = reinterpret_cast<int (*)()>(::dlsym(numa, "numa_available"));
    ASSERT_TRUE(call.allocate && call.setBit && call.release && available && call.run);
    if (available() < 0) {
        skip = "no NUMA support in this kernel";
        return;
    }
    cpu_set_t process;
    ASSERT_EQ(::sched_getaffinity(0, sizeof process, &process), 0);
    if (CPU_COUNT(&process) < 2) {
        skip = "one core: nothing to widen to";
        return;
    }
    call.one = coresOf({listed(process).front()});
}

// The call run on a thread given one core, asking for every core of node 0.
TEST(EncoderCoresTest, ANodeMaskNeverWidensAThreadBeyondItsCores) {
    NodeMaskCall call;
    std::string skip;
    ASSERT_NO_FATAL_FAILURE(loadNodeMaskCall(call, skip));
    if (!skip.empty()) GTEST_SKIP() << skip;
    const cpu_set_t one = call.one;

    cpu_set_t after;
    CPU_ZERO(&after);
    std::thread([&] {
        ::sched_setaffinity(0, sizeof one, &one);
        void* node0 = call.node0();
        call.run(node0);
        call.release(node0);
        ::sched_getaffinity(0, sizeof after, &after);
    }).join();
    EXPECT_EQ(listed(after), listed(one));
}

#if defined(__x86_64__)
// Every affinity the thread under watch asks the kernel for, trapped before the kernel sees it and answered as
// done: the thread stays where it is, and what it would have been given for a moment is on record.
std::array<cpu_set_t, 16> asked;
std::atomic<int> askedCount{0};

void recordAffinity(int, siginfo_t*, void* context) {
    auto* registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    const int n = askedCount.load();
    if (n < int(asked.size())) {
        CPU_ZERO(&asked[std::size_t(n)]);
        const auto length = std::size_t(registers[REG_RSI]);
        std::memcpy(&asked[std::size_t(n)], reinterpret_cast<const void*>(registers[REG_RDX]), std::min(length, sizeof(cpu_set_t)));
    }
    askedCount.store(n + 1);
    registers[REG_RAX] = 0;
}

// Not even for a moment: no affinity the call asks for on the way holds a core the thread wasn't given.
TEST(EncoderCoresTest, ANodeMaskNeverAsksForMoreCoresOnTheWay) {
    NodeMaskCall call;
    std::string skip;
    ASSERT_NO_FATAL_FAILURE(loadNodeMaskCall(call, skip));
    if (!skip.empty()) GTEST_SKIP() << skip;
    const cpu_set_t one = call.one;

    struct sigaction trap {}, before {};
    trap.sa_sigaction = recordAffinity;
    trap.sa_flags = SA_SIGINFO;
    sigemptyset(&trap.sa_mask);
    ASSERT_EQ(::sigaction(SIGSYS, &trap, &before), 0);
    askedCount = 0;
    bool watched = false;
    std::thread([&] {
        ::sched_setaffinity(0, sizeof one, &one);
        void* node0 = call.node0();
        // This thread's calls that set an affinity go to the handler; every other call, and every other thread, as
        // before. The filter ends with the thread.
        sock_filter program[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_sched_setaffinity, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
        watched = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
        if (watched) call.run(node0);
        call.release(node0);
    }).join();
    ::sigaction(SIGSYS, &before, nullptr);
    if (!watched) GTEST_SKIP() << "no seccomp filter here";
    ASSERT_LE(askedCount.load(), int(asked.size()));
    for (int i = 0; i < askedCount.load(); ++i) {
        cpu_set_t beyond;
        CPU_XOR(&beyond, &asked[std::size_t(i)], &one);
        CPU_AND(&beyond, &beyond, &asked[std::size_t(i)]);
        EXPECT_EQ(CPU_COUNT(&beyond), 0) << "asked for cores " << ::testing::PrintToString(listed(asked[std::size_t(i)]));
    }
}
#endif

} // namespace
} // namespace morv::test
