#pragma once
// x265 moves each thread it starts onto every core of its NUMA node (libnuma's numa_run_on_node_mask), whatever
// cores the process was given by taskset or a cpuset: an encode started on 4 given cores spread over the machine.
// That call is taken over here (the programs export it, so libx265 binds to ours) and keeps each thread to the
// cores it was started with.
#include <sched.h>

namespace morv {

// The cores a thread keeps once a library widened it from `given` to `widened`: those of both, or `given` where
// they share none.
cpu_set_t coresKept(const cpu_set_t& given, const cpu_set_t& widened);

} // namespace morv
