#pragma once
// The starts of threads and pools in the objects the compiler made from our sources. A start is a reference to a
// symbol that starts a thread (std::thread's start, pthread_create, a QThread or QThreadPool made, a job given to a
// pool, GLib's threads and pools, a timer that may run its function on a thread of its own, OpenMP's and TBB's
// entries, OpenCV's parallel loop, the quit's own startQuitThread), placed by the object's
// relocations and line table in the function of ours it is written in: whatever macro, template, alias or library
// call it went through, and none of what the preprocessor left out.
#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace morv::threadcheck {

// Our sources, known by their place under the tree's root ("platform/WorkPools.hpp"), wherever the compiler saw
// them: through the build's folders of header links, or from another checkout whose objects the compiler cache gave.
class SourceTree {
public:
    explicit SourceTree(const std::filesystem::path& root);
    explicit SourceTree(std::set<std::string, std::less<>> files) : files_(std::move(files)) {}
    // The place of `path` in the tree; empty where it is none of ours.
    std::string nameOf(std::string_view path) const;

private:
    std::set<std::string, std::less<>> files_;
};

// The function a demangled or line-table name names, as a maintainer would call it: its last name, without its
// class, namespace, template arguments and parameters; a lambda's is the function it is written in.
std::string shortFunctionName(std::string_view name);

struct Start {
    std::string kind;      // "std::thread", "QThreadPool::start", "OpenMP", …
    std::string file;      // the source of ours it is written in; empty where the objects show none
    int line = 0;
    std::string function;  // the function of ours it is written in (shortFunctionName)
    std::string via;       // the library's function it goes through, where there is one
    std::string object;    // the object it was found in
};

struct Found {
    std::vector<Start> starts;         // outside the one place, each source line once
    std::vector<Start> inOnePlace;     // those written in platform/WorkPools.{hpp,cpp}, each source line once
    std::vector<std::string> errors;   // objects that could not be read
};
// Every start in `objects` (ELF x86-64 relocatable files with DWARF debugging information, -g1 at least); binutils'
// objdump shows the calls the assembler made without a relocation.
Found threadStartsIn(const std::vector<std::filesystem::path>& objects, const SourceTree& tree);

// The key an entry of the list gives for `start`: "file: function: kind".
std::string entryFor(const Start& start);
// "file:line: kind via … (in function)".
std::string describe(const Start& start);

// The starts no entry of `listed` names, and the entries that named none. An entry names one start: a function
// with two starts of a kind needs the entry twice.
struct Report {
    std::vector<std::string> findings;
    std::vector<std::string> stale;
};
Report judge(const std::vector<Start>& starts, const std::vector<std::string>& listed);

} // namespace morv::threadcheck
