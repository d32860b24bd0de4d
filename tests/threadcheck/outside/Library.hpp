#pragma once
// Stands for a library's header (outside the tree): the starts in it are ours where our code reaches them from, by
// a call the assembler left a relocation for, by a direct call it didn't, or through a vtable.
#include <thread>

namespace library {

[[gnu::noinline]] inline void spawn() { std::thread([] {}).detach(); }

[[gnu::noinline]] static void spawnHere() { std::thread([] {}).detach(); }
inline void callHere() { spawnHere(); }

struct Runner {
    virtual ~Runner() = default;
    virtual void go() { std::thread([] {}).detach(); }
};

} // namespace library
