#include "threadcheck/ThreadStarts.hpp"

#include "threadcheck/DebugInfo.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>

#include <sys/wait.h>

namespace morv::threadcheck {
namespace {

// The symbols that start a thread, by the start of their mangled names, and the kind of start each is. A QThread
// counts where it is made: one made by the one place is counted by the quit from its start, wherever it is started.
struct Starter {
    const char* prefix;
    const char* kind;
};
const Starter kStarters[] = {
    {"_ZNSt6thread15_M_start_thread", "std::thread"},  // std::thread, std::jthread, std::async
    {"pthread_create", "pthread_create"},
    {"_ZN7QThreadC1", "QThread"},
    {"_ZN7QThreadC2", "QThread"},
    {"_ZN7QThread16createThreadImpl", "QThread"},  // QThread::create
    {"_ZN11QThreadPoolC1", "QThreadPool"},
    {"_ZN11QThreadPoolC2", "QThreadPool"},
    {"_ZN11QThreadPool5start", "QThreadPool::start"},  // QtConcurrent::run and QFuture::then reach it too
    {"_ZN11QThreadPool8tryStart", "QThreadPool::start"},
    {"_ZN11QThreadPool21startOnReservedThread", "QThreadPool::start"},
    {"_ZN12QtConcurrent16ThreadEngineBase13startBlocking", "QtConcurrent"},  // the blocking map and filter
    {"GOMP_parallel", "OpenMP"},  // and its loop and sections forms
    {"GOMP_teams", "OpenMP"},
    {"__kmpc_fork_call", "OpenMP"},
    {"__kmpc_fork_teams", "OpenMP"},
    {"_ZN3tbb6detail2r15spawn", "TBB"},  // std::execution::par through libstdc++'s TBB backend
    {"_ZN3tbb6detail2r16submit", "TBB"},
    {"_ZN3tbb6detail2r17enqueue", "TBB"},
    {"_ZN3tbb6detail2r17execute", "TBB"},
    {"_ZN3tbb6detail2r116execute_and_wait", "TBB"},
    {"_ZN2cv13parallel_for_", "cv::parallel_for_"},  // cv::Mat::forEach too
    {"_ZN4morv15startQuitThread", "startQuitThread"},
    {"g_thread_new", "GThread"},  // GLib's threads and pools
    {"g_thread_try_new", "GThread"},
    {"g_thread_pool_new", "GThreadPool"},
    {"g_thread_pool_push", "g_thread_pool_push"},
    // A timer whose expiry runs a function (SIGEV_THREAD) runs it on a thread of its own; what a timer notifies is
    // only known as the program runs, so every timer counts, and one that sends a signal is listed.
    {"timer_create", "timer_create"},
};

const char* starterKind(const std::string& symbol) {
    for (const Starter& s : kStarters)
        if (symbol.rfind(s.prefix, 0) == 0) return s.kind;
    return nullptr;
}

const std::set<std::string> kOnePlace{"platform/WorkPools.hpp", "platform/WorkPools.cpp"};


std::string shellQuoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>/dev/null").c_str(), "r"), pclose);
    if (!pipe) throw std::runtime_error("cannot run " + command);
    std::string out;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
    const int status = pclose(pipe.release());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(command.substr(0, command.find(' ')) + " failed on it");
    return out;
}

struct Site {
    std::uint32_t section = 0;
    std::uint64_t offset = 0;
};

// What a site lies in: a function, or the data (a vtable, a table of functions) that holds it.
struct Node {
    std::uint32_t section = 0;
    std::uint64_t start = 0, end = 0;
    std::string name;  // demangled; empty for a section's anonymous data
    bool function = false;
    bool cold = false;  // a function's part moved away from its hot path, reached by jumps into it
    bool operator<(const Node& o) const { return std::tie(section, start) < std::tie(o.section, o.start); }
};

class ObjectReader {
public:
    ObjectReader(const std::filesystem::path& path, const SourceTree& tree) : path_(path), tree_(tree), elf_(path) {
        for (std::uint32_t i = 0; i < elf_.symbols.size(); ++i) {
            const Elf::Symbol& s = elf_.symbols[i];
            if (s.section != 0 && (s.type == 1 || s.type == 2) && s.size > 0) bySection_[s.section].push_back(i);  // OBJECT, FUNC
        }
        for (auto& [section, list] : bySection_)
            std::sort(list.begin(), list.end(), [&](std::uint32_t a, std::uint32_t b) { return elf_.symbols[a].value < elf_.symbols[b].value; });
        for (std::size_t i = 0; i < elf_.relocations.size(); ++i) {
            const Elf::Relocation& r = elf_.relocations[i];
            if (r.symbol >= elf_.symbols.size() || !elf_.loaded(r.section)) continue;
            const Elf::Symbol& s = elf_.symbols[r.symbol];
            if (s.section == 0) continue;
            // Where a PC-relative operand (the last four bytes of its instruction) lands; other kinds hold it whole.
            const bool pcRelative = r.type == 2 || r.type == 4 || r.type == 9 || r.type == 41 || r.type == 42;
            targets_[s.section].emplace_back(std::uint64_t(std::int64_t(s.value) + r.addend + (pcRelative ? 4 : 0)), i);
        }
        for (auto& [section, list] : targets_) std::sort(list.begin(), list.end());
    }

    void collect(std::vector<Start>& outside, std::vector<Start>& passed) {
        struct Walk {
            std::string kind;
            std::set<Node> seen;
        };
        std::vector<std::pair<Site, std::shared_ptr<Walk>>> level;
        for (const Elf::Relocation& r : elf_.relocations) {
            if (r.symbol >= elf_.symbols.size() || !elf_.loaded(r.section)) continue;
            if (const char* kind = starterKind(elf_.symbols[r.symbol].name))
                level.push_back({{r.section, r.offset}, std::make_shared<Walk>(Walk{kind, {}})});
        }
        if (!level.empty() && !debug().present())
            throw std::runtime_error("has no debugging information to place its starts by (build it with -g or -g1)");
        while (!level.empty()) {
            std::vector<std::pair<Site, std::shared_ptr<Walk>>> next;
            for (const auto& [site, walk] : level) {
                if (elf_.code(site.section)) {
                    const std::vector<Frame>& frames = framesAt(site);
                    if (const auto ours = innermostOurs(frames)) {
                        const std::string file = tree_.nameOf(frames[*ours].file);
                        Start start{walk->kind, file, frames[*ours].line, functionAt(site, frames, *ours), viaAt(frames, *ours, walk->kind), object()};
                        (kOnePlace.count(file) ? passed : outside).push_back(std::move(start));
                        continue;
                    }
                }
                // Written in a library's header only: the start is ours where this code is reached from.
                const std::optional<Node> node = nodeAt(site);
                if (!node) {
                    outside.push_back({walk->kind, object(), 0, "data in " + elf_.sections[site.section].name, "", object()});
                    continue;
                }
                if (!walk->seen.insert(*node).second) continue;
                const std::vector<Site> from = referrers(*node);
                if (from.empty())
                    outside.push_back({walk->kind, object(), 0, shortFunctionName(node->name), "", object()});
                for (const Site& s : from) next.push_back({s, walk});
            }
            level = std::move(next);
        }
    }

private:
    std::string object() const { return path_.filename().string(); }

    std::optional<std::size_t> innermostOurs(const std::vector<Frame>& frames) const {
        for (std::size_t k = 0; k < frames.size(); ++k)
            if (!tree_.nameOf(frames[k].file).empty()) return k;
        return std::nullopt;
    }

    std::string functionAt(const Site& site, const std::vector<Frame>& frames, std::size_t k) const {
        const std::string file = tree_.nameOf(frames[k].file);
        std::string name = shortFunctionName(frames[k].function);
        if (name == "operator()") {
            // A lambda inlined where it is called: named after the function of ours around it, else after the
            // function it is written in, which the outermost function's full name carries.
            for (std::size_t j = k + 1; j < frames.size(); ++j) {
                const std::string outer = shortFunctionName(frames[j].function);
                if (tree_.nameOf(frames[j].file) == file && outer != "operator()") return outer;
            }
            if (const std::optional<Node> node = nodeAt(site))
                if (const std::size_t lambda = node->name.find("::{lambda"); lambda != std::string::npos)
                    return shortFunctionName(node->name.substr(0, lambda));
        }
        return name;
    }

    // The library's function the start goes through, where it is not the starting one itself.
    static std::string viaAt(const std::vector<Frame>& frames, std::size_t k, const std::string& kind) {
        const std::string via = k > 0 ? shortFunctionName(frames[k - 1].function) : std::string();
        return via == shortFunctionName(kind) ? std::string() : via;
    }

    // The frames at a site, innermost first.
    const std::vector<Frame>& framesAt(const Site& site) {
        const auto known = frames_.find({site.section, site.offset});
        if (known != frames_.end()) return known->second;
        std::vector<Frame>& frames = frames_[{site.section, site.offset}] = debug().frames(site.section, site.offset);
        if (!frames.empty() && frames.back().function.empty())
            if (const std::optional<Node> node = nodeAt(site)) frames.back().function = node->name;
        return frames;
    }

    DebugInfo& debug() {
        if (!debug_) debug_ = std::make_unique<DebugInfo>(elf_);
        return *debug_;
    }

    std::optional<Node> nodeAt(const Site& site) const {
        const auto list = bySection_.find(site.section);
        if (list == bySection_.end()) return std::nullopt;
        // The innermost symbol around the offset: functions don't nest, and data is found as its object.
        for (auto i = list->second.rbegin(); i != list->second.rend(); ++i) {
            const Elf::Symbol& s = elf_.symbols[*i];
            if (s.value <= site.offset && site.offset < s.value + s.size) {
                const std::string name = demangled(s.name);
                return Node{site.section, s.value, s.value + s.size, name, s.type == 2, s.name.find(".cold") != std::string::npos};
            }
        }
        return std::nullopt;
    }

    // Where the code reaches `node` from: relocations aimed at it (calls, a vtable's entries, a function's
    // address), and in its own section the calls, jumps and address loads the assembler left no relocation for.
    std::vector<Site> referrers(const Node& node) {
        std::vector<Site> sites;
        const auto inNode = [&](std::uint32_t section, std::uint64_t offset) {
            return section == node.section && node.start <= offset && offset < node.end;
        };
        if (const auto t = targets_.find(node.section); t != targets_.end()) {
            // A function is reached at its start (a part moved away anywhere); data anywhere in it.
            const std::uint64_t end = !node.function || node.cold ? node.end : node.start + 1;
            const auto first = std::lower_bound(t->second.begin(), t->second.end(), std::make_pair(node.start, std::size_t(0)));
            for (auto i = first; i != t->second.end() && i->first < end; ++i) {
                const Elf::Relocation& r = elf_.relocations[i->second];
                if (!inNode(r.section, r.offset)) sites.push_back({r.section, r.offset});
            }
        }
        if (node.function && elf_.code(node.section) && bySection_.at(node.section).size() > 1) {
            for (const auto& [site, target] : branches(node.section))
                if (target >= node.start && target < node.end && (node.cold || target == node.start) && !inNode(node.section, site))
                    sites.push_back({node.section, site});
        }
        return sites;
    }

    // The direct calls, jumps and address loads of a section whose operand has no relocation: where each is, and
    // where it goes.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& branches(std::uint32_t section) {
        const auto known = branches_.find(section);
        if (known != branches_.end()) return known->second;
        std::vector<std::pair<std::uint64_t, std::uint64_t>>& list = branches_[section];
        std::istringstream out(run("objdump -d --no-show-raw-insn -j " + shellQuoted(elf_.sections[section].name) + " " + shellQuoted(path_.string())));
        std::set<std::uint64_t> relocated;
        for (const Elf::Relocation& r : elf_.relocations)
            if (r.section == section) relocated.insert(r.offset);
        std::vector<std::tuple<std::uint64_t, std::uint64_t, bool>> instructions;  // where, where to, whether it names one
        std::string lineText;
        while (std::getline(out, lineText)) {
            // "  534a3:\tcall   533f0 <name>": where, what, and where to.
            const char* p = lineText.c_str();
            char* end = nullptr;
            const std::uint64_t at = std::strtoull(p, &end, 16);
            if (end == p || *end != ':') continue;
            // A call or jump names where it goes; an instruction that takes an address (a function's, to store it)
            // shows it after a '#'.
            const std::string rest(end + 1);
            std::uint64_t to = 0;
            bool names = false;
            if (const std::size_t hash = rest.find("# "); hash != std::string::npos) {
                const char* t = rest.c_str() + hash + 2;
                to = std::strtoull(t, &end, 16);
                names = end != t && *end == ' ';
            } else {
                std::istringstream words(rest);
                std::string mnemonic, target;
                words >> mnemonic;
                if (mnemonic == "bnd" || mnemonic == "notrack") words >> mnemonic;
                if (!mnemonic.empty() && (mnemonic.rfind("call", 0) == 0 || mnemonic[0] == 'j')) {
                    words >> target;
                    to = std::strtoull(target.c_str(), &end, 16);
                    names = !target.empty() && *end == 0;
                }
            }
            instructions.emplace_back(at, to, names);
        }
        for (std::size_t i = 0; i < instructions.size(); ++i) {
            const auto [at, to, names] = instructions[i];
            const std::uint64_t next = i + 1 < instructions.size() ? std::get<0>(instructions[i + 1]) : at + 15;
            const auto r = relocated.upper_bound(at);
            if (names && !(r != relocated.end() && *r < next)) list.emplace_back(at, to);  // not a relocation's operand
        }
        return list;
    }

    std::filesystem::path path_;
    const SourceTree& tree_;
    Elf elf_;
    std::map<std::uint32_t, std::vector<std::uint32_t>> bySection_;
    std::map<std::uint32_t, std::vector<std::pair<std::uint64_t, std::size_t>>> targets_;
    std::map<std::pair<std::uint32_t, std::uint64_t>, std::vector<Frame>> frames_;
    std::map<std::uint32_t, std::vector<std::pair<std::uint64_t, std::uint64_t>>> branches_;
    std::unique_ptr<DebugInfo> debug_;
};

// The index of the bracket that opens the one closing at `close`, scanning back; npos where none.
std::size_t opening(std::string_view s, std::size_t close, char open, char shut) {
    int depth = 0;
    for (std::size_t i = close + 1; i-- > 0;) {
        if (s[i] == shut) ++depth;
        else if (s[i] == open && --depth == 0) return i;
    }
    return std::string_view::npos;
}

bool endsWith(std::string_view s, std::string_view end) { return s.size() >= end.size() && s.substr(s.size() - end.size()) == end; }

} // namespace

SourceTree::SourceTree(const std::filesystem::path& root) {
    static const std::set<std::string> kinds{".cpp", ".hpp", ".h", ".cxx", ".cc", ".hh", ".inl"};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file() && kinds.count(entry.path().extension().string()))
            files_.insert(entry.path().lexically_relative(root).generic_string());
}

std::string SourceTree::nameOf(std::string_view path) const {
    const std::string normal = std::filesystem::path(path).lexically_normal().generic_string();
    if (normal.empty() || normal.rfind("/usr/", 0) == 0) return "";
    // The longest tail of the path that is a file of the tree.
    for (std::size_t from = 0; from != std::string::npos; from = normal.find('/', from)) {
        if (normal[from] == '/') ++from;
        if (const auto f = files_.find(std::string_view(normal).substr(from)); f != files_.end()) return *f;
    }
    return "";
}

std::string shortFunctionName(std::string_view name) {
    std::string_view s = name;
    if (const std::size_t clone = s.find(" [clone"); clone != std::string_view::npos) s = s.substr(0, clone);
    // A lambda's: the function it is written in, whose name comes before the lambda's (not a lambda named among
    // a template's arguments).
    int depth = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '(' || s[i] == '<') ++depth;
        else if ((s[i] == ')' || s[i] == '>') && depth > 0) --depth;
        else if (depth == 0 && s.substr(i, 9) == "::{lambda") {
            s = s.substr(0, i);
            break;
        }
    }
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        for (std::string_view q : {" const", " volatile", " &&", " &", " noexcept"})
            if (endsWith(s, q)) {
                s.remove_suffix(q.size());
                trimmed = true;
            }
    }
    // Its parameters, unless the brackets are operator()'s own; then its template's arguments.
    if (!s.empty() && s.back() == ')') {
        const std::size_t open = opening(s, s.size() - 1, '(', ')');
        if (open != std::string_view::npos && !endsWith(s.substr(0, open), "operator")) s = s.substr(0, open);
    }
    if (!s.empty() && s.back() == '>' && !endsWith(s, "operator>") && !endsWith(s, "operator->") && !endsWith(s, "operator>>")) {
        const std::size_t open = opening(s, s.size() - 1, '<', '>');
        if (open != std::string_view::npos) s = s.substr(0, open);
    }
    // Its last name: back to a `::`, or to what comes before a name (a return type, an enclosing template's text).
    depth = 0;
    std::size_t begin = 0;
    for (std::size_t i = s.size(); i-- > 0;) {
        const char c = s[i];
        if (c == ')' || c == '>') ++depth;
        else if ((c == '(' || c == '<') && depth > 0) --depth;
        else if (depth == 0 && (c == ' ' || c == ',' || c == '(' || c == '<' || (c == ':' && i > 0 && s[i - 1] == ':'))) {
            begin = i + 1;
            break;
        }
    }
    return std::string(s.substr(begin));
}

Found threadStartsIn(const std::vector<std::filesystem::path>& objects, const SourceTree& tree) {
    Found found;
    std::vector<Start> all, passed;
    // Objects are read side by side.
    struct Result {
        std::vector<Start> starts, passed;
        std::string error;
    };
    std::vector<Result> results(objects.size());
    // The biggest first, so that no big one is left to the end.
    std::vector<std::size_t> order(objects.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::error_code ignored;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::filesystem::file_size(objects[a], ignored) > std::filesystem::file_size(objects[b], ignored);
    });
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t n, i; (n = next++) < objects.size();) {
            i = order[n];
            try {
                ObjectReader(objects[i], tree).collect(results[i].starts, results[i].passed);
            } catch (const std::exception& e) {
                results[i].error = objects[i].string() + ": " + e.what();
            }
        }
    };
    std::vector<std::thread> readers;
    for (unsigned n = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u); n > 1; --n) readers.emplace_back(work);
    work();
    for (std::thread& t : readers) t.join();
    for (Result& r : results) {
        all.insert(all.end(), std::make_move_iterator(r.starts.begin()), std::make_move_iterator(r.starts.end()));
        passed.insert(passed.end(), std::make_move_iterator(r.passed.begin()), std::make_move_iterator(r.passed.end()));
        if (!r.error.empty()) found.errors.push_back(r.error);
    }
    // One start a source line: what the compiler made of it twice (two instances of a template, a copy of an
    // inlined function) is still one.
    const auto once = [](std::vector<Start>& starts) {
        std::set<std::tuple<std::string, std::string, int, std::string>> seen;
        std::vector<Start> kept;
        for (Start& s : starts)
            if (seen.insert({s.kind, s.file, s.line, s.function}).second) kept.push_back(std::move(s));
        std::sort(kept.begin(), kept.end(), [](const Start& a, const Start& b) { return std::tie(a.file, a.line, a.kind) < std::tie(b.file, b.line, b.kind); });
        return kept;
    };
    found.starts = once(all);
    found.inOnePlace = once(passed);
    return found;
}

std::string entryFor(const Start& start) { return start.file + ": " + start.function + ": " + start.kind; }

std::string describe(const Start& start) {
    std::string text = start.file + (start.line > 0 ? ":" + std::to_string(start.line) : std::string()) + ": " + start.kind;
    if (!start.via.empty()) text += " via " + start.via;
    text += " (in " + start.function + ")";
    if (start.line == 0) text += ", reached from nothing the object shows";
    return text;
}

Report judge(const std::vector<Start>& starts, const std::vector<std::string>& listed) {
    std::multiset<std::string> left(listed.begin(), listed.end());
    Report report;
    for (const Start& start : starts) {
        if (const auto entry = left.find(entryFor(start)); entry != left.end()) left.erase(entry);
        else report.findings.push_back(describe(start));
    }
    report.stale.assign(left.begin(), left.end());
    return report;
}

} // namespace morv::threadcheck
