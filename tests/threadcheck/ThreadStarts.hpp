#pragma once
// The starts of threads and pools in C++ sources, read as the compiler reads them: comments, texts and included
// names start nothing; a name counts by what it names, however it is qualified or aliased.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace morv::threadcheck {

// One start: a std::thread or std::jthread named, std::async or a QtConcurrent function called, Qt's global pool
// reached, a QThread or QThreadPool made or derived from, pthread_create or startQuitThread named.
struct Start {
    int line = 0;
    std::string kind;    // "std::thread", "QThread", …
    std::string scope;   // the function (or, outside one, the class) it is written in, as the source names it
    std::string heldBy;  // the name it is made as or assigned to; empty where none
};

std::vector<Start> threadStartsIn(std::string_view source);

// What the check of a tree of sources found: the starts outside the one place (platform/WorkPools) that no entry of
// `joined` names, and the entries that named none. An entry, "file: scope: kind name", names one start; a start
// written twice under one name is listed twice.
struct Report {
    std::vector<std::string> findings;  // "file:line: kind name (in scope)"
    std::vector<std::string> stale;
};
Report checkTree(const std::filesystem::path& root, const std::vector<std::string>& joined);

// The key an entry of `joined` gives for `start` in `file`.
std::string entryFor(const std::string& file, const Start& start);

} // namespace morv::threadcheck
