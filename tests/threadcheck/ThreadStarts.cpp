#include "threadcheck/ThreadStarts.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
};

const char* starterKind(const std::string& symbol) {
    for (const Starter& s : kStarters)
        if (symbol.rfind(s.prefix, 0) == 0) return s.kind;
    return nullptr;
}

const std::set<std::string> kOnePlace{"platform/WorkPools.hpp", "platform/WorkPools.cpp"};

std::string demangled(const std::string& name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 && out ? std::string(out.get()) : name;
}

// An ELF64 x86-64 relocatable object: its sections, symbols and relocations.
class Elf {
public:
    struct Section {
        std::string name;
        std::uint32_t type = 0, link = 0, info = 0;
        std::uint64_t flags = 0, offset = 0, size = 0;
    };
    struct Symbol {
        std::string name;
        std::uint8_t type = 0;
        std::uint32_t section = 0;  // 0 where undefined
        std::uint64_t value = 0, size = 0;
    };
    struct Relocation {
        std::uint32_t section = 0;  // the section it applies to
        std::uint64_t offset = 0;
        std::uint32_t symbol = 0;
        std::uint32_t type = 0;
        std::int64_t addend = 0;
    };

    explicit Elf(const std::filesystem::path& file) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size == 0) {
            if (fd >= 0) ::close(fd);
            throw std::runtime_error("cannot read it");
        }
        void* mapped = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (mapped == MAP_FAILED) throw std::runtime_error("cannot read it");
        mapping_.bytes = bytes_ = std::string_view(static_cast<const char*>(mapped), std::size_t(st.st_size));
        if (bytes_.size() < 64 || bytes_.substr(0, 4) != "\x7f" "ELF") throw std::runtime_error("not an ELF object");
        if (bytes_[4] != 2 || bytes_[5] != 1 || at<std::uint16_t>(16) != 1 || at<std::uint16_t>(18) != 62)
            throw std::runtime_error("not a relocatable ELF64 x86-64 object");
        const auto shoff = at<std::uint64_t>(0x28);
        std::uint64_t count = at<std::uint16_t>(0x3C);
        std::uint32_t names = at<std::uint16_t>(0x3E);
        if (count == 0) count = at<std::uint64_t>(shoff + 32);
        if (names == 0xffff) names = at<std::uint32_t>(shoff + 40);
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t h = shoff + i * 64;
            Section s;
            s.name = std::to_string(at<std::uint32_t>(h));  // resolved below, once the names' section is known
            s.type = at<std::uint32_t>(h + 4);
            s.flags = at<std::uint64_t>(h + 8);
            s.offset = at<std::uint64_t>(h + 24);
            s.size = at<std::uint64_t>(h + 32);
            s.link = at<std::uint32_t>(h + 40);
            s.info = at<std::uint32_t>(h + 44);
            sections.push_back(s);
        }
        for (Section& s : sections) s.name = text(sections.at(names), std::stoul(s.name));
        readSymbols();
        std::size_t relocationCount = 0;
        for (const Section& s : sections) relocationCount += s.type == 4 ? s.size / 24 : 0;
        relocations.reserve(relocationCount);
        for (std::uint32_t i = 0; i < sections.size(); ++i) {
            const Section& s = sections[i];
            if (s.type != 4) continue;  // SHT_RELA
            for (std::uint64_t r = s.offset; r + 24 <= s.offset + s.size; r += 24) {
                const auto info = at<std::uint64_t>(r + 8);
                relocations.push_back({s.info, at<std::uint64_t>(r), std::uint32_t(info >> 32), std::uint32_t(info), at<std::int64_t>(r + 16)});
            }
        }
    }

    char byte(std::uint64_t at) const {
        if (at >= bytes_.size()) throw std::runtime_error("truncated");
        return bytes_[at];
    }
    bool code(std::uint32_t section) const { return section < sections.size() && (sections[section].flags & 0x4); }
    // What a site in this section can reach the code from: the loaded sections, without the unwinding tables.
    bool loaded(std::uint32_t section) const {
        if (section >= sections.size() || !(sections[section].flags & 0x2)) return false;
        const std::string& n = sections[section].name;
        return n.rfind(".eh_frame", 0) != 0 && n.rfind(".gcc_except_table", 0) != 0;
    }

    std::vector<Section> sections;
    std::vector<Symbol> symbols;
    std::vector<Relocation> relocations;

private:
    template <class T>
    T at(std::uint64_t offset) const {
        if (offset + sizeof(T) > bytes_.size()) throw std::runtime_error("truncated");
        T v;
        std::memcpy(&v, bytes_.data() + offset, sizeof(T));
        return v;
    }
    std::string text(const Section& table, std::uint64_t offset) const {
        if (offset >= table.size || table.offset + table.size > bytes_.size()) throw std::runtime_error("a name outside its table");
        const char* start = bytes_.data() + table.offset + offset;
        return std::string(start, strnlen(start, table.size - offset));
    }
    void readSymbols() {
        const auto table = std::find_if(sections.begin(), sections.end(), [](const Section& s) { return s.type == 2; });
        if (table == sections.end()) return;
        const auto wide = std::find_if(sections.begin(), sections.end(), [&](const Section& s) {
            return s.type == 18 && s.link == std::uint32_t(table - sections.begin());  // SHT_SYMTAB_SHNDX
        });
        const Section& names = sections.at(table->link);
        for (std::uint64_t i = 0, e = table->size / 24; i < e; ++i) {
            const std::uint64_t p = table->offset + i * 24;
            Symbol s;
            s.name = text(names, at<std::uint32_t>(p));
            s.type = at<std::uint8_t>(p + 4) & 0xf;
            s.section = at<std::uint16_t>(p + 6);
            if (s.section == 0xffff && wide != sections.end()) s.section = at<std::uint32_t>(wide->offset + i * 4);
            else if (s.section >= 0xff00) s.section = 0;  // absolute or common: no section of code
            s.value = at<std::uint64_t>(p + 8);
            s.size = at<std::uint64_t>(p + 16);
            symbols.push_back(std::move(s));
        }
    }

    // The file, mapped for the reader's life (and unmapped where the reading stops at a fault).
    struct Mapping {
        std::string_view bytes;
        Mapping() = default;
        Mapping(const Mapping&) = delete;
        Mapping& operator=(const Mapping&) = delete;
        ~Mapping() {
            if (!bytes.empty()) ::munmap(const_cast<char*>(bytes.data()), bytes.size());
        }
    } mapping_;
    std::string_view bytes_;
};

// A place in the code: the function the debugging information names, and the source line.
struct Frame {
    std::string function;
    std::string file;
    int line = 0;
};

// What an object's debugging information says of a place in its code: the functions inlined there, innermost
// first, each with the line it is at (from .debug_info's inlined functions and their calls, and .debug_line).
class DebugInfo {
public:
    explicit DebugInfo(const Elf& elf) : elf_(elf) {
        for (std::uint32_t i = 0; i < elf.sections.size(); ++i) sectionByName_[elf.sections[i].name] = i;
        for (const Elf::Relocation& r : elf.relocations)
            if (r.section < elf.sections.size() && elf.sections[r.section].name.rfind(".debug_", 0) == 0) relocated_[r.section].emplace_back(r.offset, &r);
        for (auto& [s, list] : relocated_) std::sort(list.begin(), list.end());
        info_ = section(".debug_info");
        if (info_ == kNone) return;
        for (std::uint64_t unit = 0; unit + 11 < size(info_);) {
            Unit u;
            const std::uint64_t length = fixed(info_, unit, 4);
            if (length >= 0xfffffff0) throw std::runtime_error("its debugging information is 64-bit DWARF, not read here");
            u.begin = unit;
            u.end = unit + 4 + length;
            u.version = unsigned(fixed(info_, unit + 4, 2));
            const std::uint64_t abbrevs = u.version >= 5 ? unit + 8 : unit + 6;
            u.abbrevs = readAbbrevs(relocatedFixed(info_, abbrevs, 4).value);
            const std::uint64_t first = u.version >= 5 ? unit + 12 : unit + 11;
            units_.push_back(std::move(u));
            readScopes(units_.size() - 1, first);
            unit = units_.back().end;
        }
        for (auto& [s, list] : bySection_) std::sort(list.begin(), list.end());
    }

    bool present() const { return info_ != kNone && section(".debug_line") != kNone; }

    std::vector<Frame> frames(std::uint32_t section, std::uint64_t offset) {
        // The innermost function around the place, and those it is inlined into.
        const Scope* inner = nullptr;
        if (const auto list = bySection_.find(section); list != bySection_.end())
            for (const auto& [low, high, index] : list->second) {
                if (low > offset) break;
                if (offset < high && (!inner || scopes_[index].depth > inner->depth)) inner = &scopes_[index];
            }
        std::vector<Frame> out;
        if (!inner) {
            // Code no function's entry covers (one the optimiser folded into another's copy): its line alone.
            for (Unit& unit : units_)
                if (const auto row = linesOf(unit).at(section, offset)) return {{"", linesOf(unit).file(row->file), row->line}};
            return out;
        }
        Unit& unit = units_[inner->unit];
        const Lines& lines = linesOf(unit);
        Frame here{nameOf(inner->die, 0), "", 0};
        if (const auto row = lines.at(section, offset)) here.file = lines.file(row->file), here.line = row->line;
        out.push_back(here);
        for (const Scope* s = inner; s->parent >= 0; s = &scopes_[std::size_t(s->parent)])
            out.push_back({nameOf(scopes_[std::size_t(s->parent)].die, 0), lines.file(s->callFile), s->callLine});
        return out;
    }

private:
    static constexpr std::uint32_t kNone = ~0u;
    struct Abbrev {
        std::uint64_t tag = 0;
        bool children = false;
        std::vector<std::tuple<std::uint64_t, std::uint64_t, std::int64_t>> attributes;  // name, form, implicit value
    };
    struct Address {
        std::uint32_t section = 0;
        std::uint64_t value = 0;
    };
    struct Value {
        Address address;  // addresses, constants, offsets and references (made absolute in .debug_info)
        std::string text;
    };
    struct Row {
        std::uint64_t address = 0;
        std::uint64_t file = 0;
        int line = 0;
        bool end = false;
    };
    // A unit's line table: its files, and its rows by section.
    struct Lines {
        std::vector<std::string> files;
        std::map<std::uint32_t, std::vector<Row>> rows;
        std::string file(std::uint64_t index) const { return index < files.size() ? files[index] : std::string(); }
        std::optional<Row> at(std::uint32_t section, std::uint64_t offset) const {
            const auto list = rows.find(section);
            if (list == rows.end()) return std::nullopt;
            // The last row at or before the offset, within a sequence.
            auto after = std::upper_bound(list->second.begin(), list->second.end(), offset,
                                          [](std::uint64_t o, const Row& r) { return o < r.address; });
            if (after == list->second.begin() || std::prev(after)->end) return std::nullopt;
            return *std::prev(after);
        }
    };
    struct Unit {
        std::uint64_t begin = 0, end = 0;
        unsigned version = 5;
        std::map<std::uint64_t, Abbrev> abbrevs;
        std::optional<std::uint64_t> lineTable;
        std::string directory;
        std::optional<Lines> lines;
    };
    struct Scope {
        std::uint64_t die = 0;
        std::size_t unit = 0;
        int depth = 0;
        long parent = -1;  // the function this one is inlined into
        std::uint64_t callFile = 0;
        int callLine = 0;
    };

    std::uint32_t section(const std::string& name) const {
        const auto s = sectionByName_.find(name);
        return s == sectionByName_.end() ? kNone : s->second;
    }
    std::uint64_t size(std::uint32_t s) const { return elf_.sections[s].size; }
    std::uint64_t fixed(std::uint32_t s, std::uint64_t at, int bytes) const {
        if (at + bytes > size(s)) throw std::runtime_error("its debugging information is cut short");
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= std::uint64_t(std::uint8_t(elf_.byte(elf_.sections[s].offset + at + i))) << (8 * i);
        return v;
    }
    // A value a relocation fills in (in a relocatable object the bytes hold nothing): its section and offset.
    Address relocatedFixed(std::uint32_t s, std::uint64_t at, int bytes) const {
        if (const auto list = relocated_.find(s); list != relocated_.end()) {
            const auto r = std::lower_bound(list->second.begin(), list->second.end(), std::make_pair(at, static_cast<const Elf::Relocation*>(nullptr)));
            if (r != list->second.end() && r->first == at) {
                const Elf::Symbol& sym = elf_.symbols.at(r->second->symbol);
                return {sym.section, std::uint64_t(std::int64_t(sym.value) + r->second->addend)};
            }
        }
        return {0, fixed(s, at, bytes)};
    }
    std::uint64_t uleb(std::uint32_t s, std::uint64_t& at) const {
        std::uint64_t v = 0;
        for (int shift = 0;; shift += 7) {
            const std::uint64_t b = fixed(s, at++, 1);
            if (shift < 64) v |= (b & 0x7f) << shift;
            if (!(b & 0x80)) return v;
        }
    }
    std::int64_t sleb(std::uint32_t s, std::uint64_t& at) const {
        std::int64_t v = 0;
        int shift = 0;
        std::uint64_t b = 0;
        do {
            b = fixed(s, at++, 1);
            if (shift < 64) v |= std::int64_t(b & 0x7f) << shift;
            shift += 7;
        } while (b & 0x80);
        if (shift < 64 && (b & 0x40)) v |= -(std::int64_t(1) << shift);
        return v;
    }
    std::string string(std::uint32_t s, std::uint64_t at) const {
        std::string out;
        for (char c; s != kNone && at < size(s) && (c = char(fixed(s, at, 1))) != 0; ++at) out += c;
        return out;
    }

    std::map<std::uint64_t, Abbrev> readAbbrevs(std::uint64_t at) const {
        std::map<std::uint64_t, Abbrev> table;
        const std::uint32_t s = section(".debug_abbrev");
        if (s == kNone) return table;
        while (at < size(s)) {
            const std::uint64_t code = uleb(s, at);
            if (code == 0) break;
            Abbrev& a = table[code];
            a.tag = uleb(s, at);
            a.children = fixed(s, at++, 1) != 0;
            for (;;) {
                const std::uint64_t name = uleb(s, at), form = uleb(s, at);
                if (name == 0 && form == 0) break;
                a.attributes.emplace_back(name, form, form == 0x21 ? sleb(s, at) : 0);
            }
        }
        return table;
    }

    // Reads a value of `form` at `at` in section `s` (.debug_info, or a line table's header), moving past it.
    Value read(std::uint32_t s, std::uint64_t unitBegin, std::uint64_t form, std::int64_t implicit, std::uint64_t& at, bool text = true) const {
        Value v;
        const auto take = [&](int bytes, bool relocatable) {
            v.address = relocatable ? relocatedFixed(s, at, bytes) : Address{0, fixed(s, at, bytes)};
            at += bytes;
        };
        switch (form) {
        case 0x01: take(8, true); break;                                                        // addr
        case 0x0b: case 0x11: case 0x0c: case 0x25: case 0x29: take(1, false); break;          // data1 ref1 flag strx1 addrx1
        case 0x05: case 0x12: case 0x26: case 0x2a: take(2, false); break;                      // data2 ref2 strx2 addrx2
        case 0x27: case 0x2b: take(3, false); break;                                            // strx3 addrx3
        case 0x06: case 0x13: case 0x1c: case 0x28: case 0x2c: take(4, false); break;           // data4 ref4 ref_sup4 strx4 addrx4
        case 0x10: case 0x17: case 0x1d: case 0x1f20: case 0x1f21: take(4, true); break;        // ref_addr sec_offset, the supplementary's
        case 0x0e: take(4, true); if (text) v.text = string(section(".debug_str"), v.address.value); break;
        case 0x1f: take(4, true); if (text) v.text = string(section(".debug_line_str"), v.address.value); break;
        case 0x07: case 0x14: case 0x20: case 0x24: take(8, false); break;                      // data8 ref8 ref_sig8 ref_sup8
        case 0x1e: at += 16; break;                                                             // data16
        case 0x08: v.text = string(s, at); at += v.text.size() + 1; break;
        case 0x0d: v.address.value = std::uint64_t(sleb(s, at)); break;
        case 0x0f: case 0x15: case 0x1a: case 0x1b: case 0x22: case 0x23: case 0x1f01: case 0x1f02:
            v.address.value = uleb(s, at);
            break;
        case 0x0a: at += fixed(s, at, 1) + 1; break;
        case 0x03: at += fixed(s, at, 2) + 2; break;
        case 0x04: at += fixed(s, at, 4) + 4; break;
        case 0x09: case 0x18: { const std::uint64_t n = uleb(s, at); at += n; break; }
        case 0x19: v.address.value = 1; break;
        case 0x21: v.address.value = std::uint64_t(implicit); break;
        case 0x16: { const std::uint64_t real = uleb(s, at); return read(s, unitBegin, real, 0, at, text); }
        default: throw std::runtime_error("its debugging information has a form not read here");
        }
        // References within the unit, made absolute.
        if (form == 0x11 || form == 0x12 || form == 0x13 || form == 0x14 || form == 0x15) v.address.value += unitBegin;
        return v;
    }

    std::size_t unitAt(std::uint64_t die) const {
        for (std::size_t u = 0; u < units_.size(); ++u)
            if (units_[u].begin <= die && die < units_[u].end) return u;
        throw std::runtime_error("its debugging information refers outside itself");
    }

    std::map<std::uint64_t, Value> attributes(std::uint64_t die) const {
        const Unit& u = units_[unitAt(die)];
        std::uint64_t at = die;
        const auto a = u.abbrevs.find(uleb(info_, at));
        std::map<std::uint64_t, Value> out;
        if (a == u.abbrevs.end()) return out;
        for (const auto& [name, form, implicit] : a->second.attributes) out[name] = read(info_, u.begin, form, implicit, at);
        return out;
    }

    std::string nameOf(std::uint64_t die, int hops) const {
        const std::map<std::uint64_t, Value> a = attributes(die);
        for (std::uint64_t n : {0x6eull, 0x2007ull})  // the linkage name, demangled, says the most
            if (const auto l = a.find(n); l != a.end() && !l->second.text.empty()) return demangled(l->second.text);
        if (const auto n = a.find(0x03); n != a.end() && !n->second.text.empty()) return n->second.text;
        for (std::uint64_t origin : {0x31ull, 0x47ull})  // abstract origin, specification
            if (const auto o = a.find(origin); o != a.end() && hops < 8) return nameOf(o->second.address.value, hops + 1);
        return "";
    }

    std::vector<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>> rangesAt(const Unit& u, std::uint64_t offset, Address base) const {
        std::vector<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>> out;
        if (u.version >= 5) {
            const std::uint32_t s = section(".debug_rnglists");
            for (std::uint64_t at = offset; s != kNone && at < size(s);) {
                const std::uint64_t kind = fixed(s, at++, 1);
                if (kind == 4) {  // offset pair
                    const std::uint64_t a = uleb(s, at), b = uleb(s, at);
                    out.emplace_back(base.section, base.value + a, base.value + b);
                } else if (kind == 5) {  // base address
                    base = relocatedFixed(s, at, 8);
                    at += 8;
                } else if (kind == 6) {  // start, end
                    const Address a = relocatedFixed(s, at, 8), b = relocatedFixed(s, at + 8, 8);
                    at += 16;
                    out.emplace_back(a.section, a.value, b.value);
                } else if (kind == 7) {  // start, length
                    const Address a = relocatedFixed(s, at, 8);
                    at += 8;
                    out.emplace_back(a.section, a.value, a.value + uleb(s, at));
                } else {
                    break;  // the end, or an indexed form of split debugging information, not made here
                }
            }
        } else {
            const std::uint32_t s = section(".debug_ranges");
            for (std::uint64_t at = offset; s != kNone && at + 16 <= size(s); at += 16) {
                const Address a = relocatedFixed(s, at, 8), b = relocatedFixed(s, at + 8, 8);
                if (a.section == 0 && a.value == 0 && b.value == 0) break;
                if (a.value == ~0ull) base = b;
                else if (a.section) out.emplace_back(a.section, a.value, b.value);
                else out.emplace_back(base.section, base.value + a.value, base.value + b.value);
            }
        }
        return out;
    }

    // Every function's code in the unit (those made out of line and those inlined), with what it is inlined into.
    void readScopes(std::size_t index, std::uint64_t at) {
        const Unit& u = units_[index];
        int depth = 0;
        Address base;
        std::vector<std::pair<int, long>> open;  // the functions around: their depth and scope
        while (at < u.end) {
            const std::uint64_t die = at;
            const std::uint64_t code = uleb(info_, at);
            if (code == 0) {
                while (!open.empty() && open.back().first >= depth - 1) open.pop_back();
                if (--depth <= 0) break;
                continue;
            }
            const auto a = u.abbrevs.find(code);
            if (a == u.abbrevs.end()) throw std::runtime_error("its debugging information names an unknown abbreviation");
            std::optional<Address> low;
            std::optional<std::uint64_t> high, ranges;
            bool highIsLength = false;
            Scope scope{die, index, depth, open.empty() ? -1 : open.back().second, 0, 0};
            for (const auto& [name, form, implicit] : a->second.attributes) {
                const bool wantText = a->second.tag == 0x11 && (name == 0x1b || name == 0x03);
                const Value v = read(info_, u.begin, form, implicit, at, wantText);
                if (name == 0x11) low = v.address;
                else if (name == 0x12) high = v.address.value, highIsLength = form != 0x01;
                else if (name == 0x55) ranges = v.address.value;
                else if (name == 0x58) scope.callFile = v.address.value;
                else if (name == 0x59) scope.callLine = int(v.address.value);
                else if (a->second.tag == 0x11 && name == 0x10) units_[index].lineTable = v.address.value;  // stmt_list
                else if (a->second.tag == 0x11 && name == 0x1b) units_[index].directory = v.text;          // comp_dir
            }
            if (a->second.tag == 0x11 && low) base = *low;  // the unit's base for its ranges
            const bool function = a->second.tag == 0x2e || a->second.tag == 0x1d;  // subprogram, inlined subroutine
            if (function && (ranges || (low && high))) {
                if (a->second.tag == 0x2e) scope.parent = -1;  // made out of line: inlined into nothing
                const long self = long(scopes_.size());
                scopes_.push_back(scope);
                auto list = ranges ? rangesAt(u, *ranges, base)
                                   : decltype(rangesAt(u, 0, base)){{low->section, low->value, highIsLength ? low->value + *high : *high}};
                for (const auto& [section, from, to] : list) bySection_[section].emplace_back(from, to, std::size_t(self));
                if (a->second.children) open.emplace_back(depth, self);
            }
            if (a->second.children) ++depth;
        }
    }

    const Lines& linesOf(Unit& u) {
        if (u.lines) return *u.lines;
        u.lines.emplace();
        const std::uint32_t s = section(".debug_line");
        if (s != kNone && u.lineTable) readLines(u, s, *u.lineTable, *u.lines);
        return *u.lines;
    }

    std::string joined(const std::string& directory, const std::string& name) const {
        if (name.empty() || name.front() == '/' || directory.empty()) return name;
        return directory + "/" + name;
    }

    // A unit's line table: its header's directories and files, then the program that makes its rows.
    void readLines(const Unit& u, std::uint32_t s, std::uint64_t at, Lines& lines) const {
        const std::uint64_t length = fixed(s, at, 4);
        const std::uint64_t end = at + 4 + length;
        const unsigned version = unsigned(fixed(s, at + 4, 2));
        at += 6;
        if (version >= 5) at += 2;  // address size, segment selector size
        const std::uint64_t headerLength = fixed(s, at, 4);
        at += 4;
        const std::uint64_t program = at + headerLength;
        const unsigned minLength = unsigned(fixed(s, at++, 1));
        if (version >= 4) ++at;  // maximum operations per instruction
        ++at;                    // default is_stmt
        const int lineBase = int(std::int8_t(fixed(s, at++, 1)));
        const unsigned lineRange = unsigned(fixed(s, at++, 1));
        const unsigned opcodeBase = unsigned(fixed(s, at++, 1));
        std::vector<unsigned> argumentCounts(opcodeBase, 0);
        for (unsigned i = 1; i < opcodeBase; ++i) argumentCounts[i] = unsigned(fixed(s, at++, 1));
        std::vector<std::string> directories;
        if (version >= 5) {
            // Entries described by their formats: a path (1) and a directory's index (2) are what is read.
            const auto entries = [&](std::vector<std::pair<std::string, std::uint64_t>>& out) {
                std::vector<std::pair<std::uint64_t, std::uint64_t>> format(fixed(s, at++, 1));
                for (auto& [kind, form] : format) kind = uleb(s, at), form = uleb(s, at);
                for (std::uint64_t n = uleb(s, at); n > 0; --n) {
                    std::pair<std::string, std::uint64_t> entry;
                    for (const auto& [kind, form] : format) {
                        const Value v = read(s, 0, form, 0, at);
                        if (kind == 1) entry.first = v.text;
                        else if (kind == 2) entry.second = v.address.value;
                    }
                    out.push_back(std::move(entry));
                }
            };
            std::vector<std::pair<std::string, std::uint64_t>> dirs, files;
            entries(dirs);
            entries(files);
            for (const auto& d : dirs) directories.push_back(joined(u.directory, d.first));
            for (const auto& [name, dir] : files) lines.files.push_back(joined(dir < directories.size() ? directories[dir] : u.directory, name));
        } else {
            directories.push_back(u.directory);
            for (std::string d; !(d = string(s, at)).empty(); at += d.size() + 1) directories.push_back(joined(u.directory, d));
            ++at;
            lines.files.emplace_back();  // files count from 1
            for (std::string f; !(f = string(s, at)).empty();) {
                at += f.size() + 1;
                const std::uint64_t dir = uleb(s, at);
                uleb(s, at);
                uleb(s, at);
                lines.files.push_back(joined(dir < directories.size() ? directories[dir] : u.directory, f));
            }
        }
        at = program;
        Address address;
        std::uint64_t file = 1;
        int line = 1;
        const auto emit = [&](bool endOfSequence) { lines.rows[address.section].push_back({address.value, file, line, endOfSequence}); };
        while (at < end) {
            const unsigned op = unsigned(fixed(s, at++, 1));
            if (op >= opcodeBase) {
                const unsigned adjusted = op - opcodeBase;
                address.value += (adjusted / lineRange) * minLength;
                line += lineBase + int(adjusted % lineRange);
                emit(false);
            } else if (op == 0) {
                const std::uint64_t n = uleb(s, at), next = at + n;
                const unsigned sub = unsigned(fixed(s, at++, 1));
                if (sub == 1) {
                    emit(true);
                    address = {};
                    file = 1;
                    line = 1;
                } else if (sub == 2) {
                    address = relocatedFixed(s, at, 8);
                }
                at = next;
            } else if (op == 1) {
                emit(false);
            } else if (op == 2) {
                address.value += uleb(s, at) * minLength;
            } else if (op == 3) {
                line += int(sleb(s, at));
            } else if (op == 4) {
                file = uleb(s, at);
            } else if (op == 8) {
                address.value += ((255 - opcodeBase) / lineRange) * minLength;
            } else if (op == 9) {
                address.value += fixed(s, at, 2);
                at += 2;
            } else {
                for (unsigned i = 0; i < argumentCounts[op]; ++i) uleb(s, at);
            }
        }
        for (auto& [section, rows] : lines.rows)
            std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.address < b.address; });
    }

    const Elf& elf_;
    std::map<std::string, std::uint32_t> sectionByName_;
    std::map<std::uint32_t, std::vector<std::pair<std::uint64_t, const Elf::Relocation*>>> relocated_;
    std::uint32_t info_ = kNone;
    std::vector<Unit> units_;
    std::vector<Scope> scopes_;
    std::map<std::uint32_t, std::vector<std::tuple<std::uint64_t, std::uint64_t, std::size_t>>> bySection_;
};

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

    void collect(std::vector<Start>& outside, std::set<std::tuple<std::string, std::string, int>>& passed) {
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
                        if (kOnePlace.count(file)) passed.insert({walk->kind, file, frames[*ours].line});
                        else outside.push_back({walk->kind, file, frames[*ours].line, functionAt(site, frames, *ours), viaAt(frames, *ours, walk->kind), object()});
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
    std::vector<Start> all;
    std::set<std::tuple<std::string, std::string, int>> passed;
    // Objects are read side by side.
    struct Result {
        std::vector<Start> starts;
        std::set<std::tuple<std::string, std::string, int>> passed;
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
        passed.insert(r.passed.begin(), r.passed.end());
        if (!r.error.empty()) found.errors.push_back(r.error);
    }
    // One start a source line: what the compiler made of it twice (two instances of a template, a copy of an
    // inlined function) is still one.
    std::set<std::tuple<std::string, std::string, int, std::string>> seen;
    for (Start& s : all)
        if (seen.insert({s.kind, s.file, s.line, s.function}).second) found.starts.push_back(std::move(s));
    std::sort(found.starts.begin(), found.starts.end(),
              [](const Start& a, const Start& b) { return std::tie(a.file, a.line, a.kind) < std::tie(b.file, b.line, b.kind); });
    found.throughOnePlace = passed.size();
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
