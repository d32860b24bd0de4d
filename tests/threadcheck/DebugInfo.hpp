/*
 * Turns a section and an offset in an object into a list of source frames. The constructor indexes
 * the sections and the debug sections' relocations, then walks .debug_info unit by unit, keeping a
 * scope for each function that has code and filing its address ranges by section. frames()
 * searches those ranges, then follows the scopes outward by their parent links, going back to
 * .debug_info for the names. A unit's line table is read at its first use and kept in the unit, so
 * a lookup changes the object and threads sharing one would need a lock. The Elf is held by
 * reference, and the relocation index points into its vector, so it must outlive this object
 * unchanged.
 */
#pragma once
// What an object's DWARF debugging information (version 4 or 5, as GCC writes it with -g or -g1) says of a place in
// its code: the functions inlined there and the lines they are at, as addr2line -i tells them; read here, so that
// the thread check runs no process per object.
#include "threadcheck/Elf.hpp"

#include <cstdlib>
#include <cxxabi.h>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

namespace morv::threadcheck {

inline std::string demangled(const std::string& name) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free as the deleter. A name that
    // isn't mangled, such as main, gives a nonzero status and comes back unchanged.
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 && out ? std::string(out.get()) : name;
}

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
        // Where sections share a name, the last index wins; lookups by name are made for the debug
        // sections alone.
        for (std::uint32_t i = 0; i < elf.sections.size(); ++i) sectionByName_[elf.sections[i].name] = i;
        for (const Elf::Relocation& r : elf.relocations)
            if (r.section < elf.sections.size() && elf.sections[r.section].name.rfind(".debug_", 0) == 0) relocated_[r.section].emplace_back(r.offset, &r);
        // relocatedFixed() finds a relocation by binary search, so the lists must be sorted by
        // offset before the first unit is read.
        for (auto& [s, list] : relocated_) std::sort(list.begin(), list.end());
        info_ = section(".debug_info");
        if (info_ == kNone) return;
        // A version 4 unit header takes 11 bytes: length 4, version 2, abbreviation offset 4,
        // address size 1. With no more than that left there is no entry to read.
        for (std::uint64_t unit = 0; unit + 11 < size(info_);) {
            Unit u;
            const std::uint64_t length = fixed(info_, unit, 4);
            // Lengths from 0xfffffff0 up are reserved as marks, 0xffffffff announcing the 64-bit
            // format, and must not be taken for a size.
            if (length >= 0xfffffff0) throw std::runtime_error("its debugging information is 64-bit DWARF, not read here");
            u.begin = unit;
            u.end = unit + 4 + length;
            u.version = unsigned(fixed(info_, unit + 4, 2));
            // Version 5 puts the unit type and address size ahead of the abbreviation offset,
            // which moves from byte 6 to byte 8; the header grows by one byte, so the first entry
            // moves from 11 to 12.
            const std::uint64_t abbrevs = u.version >= 5 ? unit + 8 : unit + 6;
            u.abbrevs = readAbbrevs(relocatedFixed(info_, abbrevs, 4).value);
            const std::uint64_t first = u.version >= 5 ? unit + 12 : unit + 11;
            // The unit has to be in units_ before its scopes are read: readScopes() reaches it by
            // index and stores its line table offset and directory there.
            units_.push_back(std::move(u));
            readScopes(units_.size() - 1, first);
            // The next unit is found from the length in the header, wherever readScopes() stopped.
            unit = units_.back().end;
        }
        // Sorted by low address, so that frames() can stop at the first range that begins past the
        // offset.
        for (auto& [s, list] : bySection_) std::sort(list.begin(), list.end());
    }

    // Both are needed: the offset of a unit's line table comes from its entry in .debug_info.
    bool present() const { return info_ != kNone && section(".debug_line") != kNone; }

    std::vector<Frame> frames(std::uint32_t section, std::uint64_t offset) {
        // The innermost function around the place, and those it is inlined into.
        const Scope* inner = nullptr;
        if (const auto list = bySection_.find(section); list != bySection_.end())
            for (const auto& [low, high, index] : list->second) {
                if (low > offset) break;
                // Ranges are half open, and an inlined function's range lies within its caller's,
                // so several can match; the one nested deepest in the entries is the innermost.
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
        // The call's file and line are stored on the inlined scope but describe a place in its
        // parent, so each step pairs the parent's name with the call site of s. File numbers are
        // looked up in the one table because parents are set within a single unit.
        for (const Scope* s = inner; s->parent >= 0; s = &scopes_[std::size_t(s->parent)])
            out.push_back({nameOf(scopes_[std::size_t(s->parent)].die, 0), lines.file(s->callFile), s->callLine});
        return out;
    }

private:
    // Section 0 can't serve as the mark for a missing section, since an Address uses it for a
    // value no relocation filled in.
    static constexpr std::uint32_t kNone = ~0u;
    struct Abbrev {
        std::uint64_t tag = 0;
        bool children = false;
        std::vector<std::tuple<std::uint64_t, std::uint64_t, std::int64_t>> attributes;  // name, form, implicit value
    };
    struct Address {
        // Stays 0 where the bytes were taken as they stand, without a relocation.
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
        // Marks the first address past a sequence, so the row itself describes no code.
        bool end = false;
    };
    // A unit's line table: its files, and its rows by section.
    struct Lines {
        std::vector<std::string> files;
        std::map<std::uint32_t, std::vector<Row>> rows;
        // An index past the list gives an empty name rather than a failure.
        std::string file(std::uint64_t index) const { return index < files.size() ? files[index] : std::string(); }
        // With rows at 0x10 and 0x18 and an end row at 0x20, offset 0x1a gives the row at 0x18,
        // while 0x8 and 0x20 give nothing.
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
        // Left empty for a unit whose entry names no line table; linesOf() then gives an empty
        // one.
        std::optional<std::uint64_t> lineTable;
        std::string directory;
        // Filled by linesOf() at the first lookup, not by the constructor.
        std::optional<Lines> lines;
    };
    struct Scope {
        // The entry's offset from the start of .debug_info, not of its unit, from which nameOf()
        // reads it again.
        std::uint64_t die = 0;
        std::size_t unit = 0;
        int depth = 0;
        // An index into scopes_ rather than a pointer, as the vector moves its elements while it
        // grows; -1 where there is none.
        long parent = -1;  // the function this one is inlined into
        std::uint64_t callFile = 0;
        int callLine = 0;
    };

    std::uint32_t section(const std::string& name) const {
        const auto s = sectionByName_.find(name);
        return s == sectionByName_.end() ? kNone : s->second;
    }
    std::uint64_t size(std::uint32_t s) const { return elf_.sections[s].size; }
    // Puts the bytes together lowest first, so 34 12 reads as 0x1234. The bound is the section's
    // own size, so a read can't run on into the next section unnoticed.
    std::uint64_t fixed(std::uint32_t s, std::uint64_t at, int bytes) const {
        if (at + bytes > size(s)) throw std::runtime_error("its debugging information is cut short");
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= std::uint64_t(std::uint8_t(elf_.byte(elf_.sections[s].offset + at + i))) << (8 * i);
        return v;
    }
    // A value a relocation fills in (in a relocatable object the bytes hold nothing): its section and offset.
    Address relocatedFixed(std::uint32_t s, std::uint64_t at, int bytes) const {
        if (const auto list = relocated_.find(s); list != relocated_.end()) {
            // The key pairs the offset with a null pointer so that the search lands on the first
            // relocation at that offset.
            const auto r = std::lower_bound(list->second.begin(), list->second.end(), std::make_pair(at, static_cast<const Elf::Relocation*>(nullptr)));
            if (r != list->second.end() && r->first == at) {
                const Elf::Symbol& sym = elf_.symbols.at(r->second->symbol);
                // With a section symbol of value 0 and an addend of 0x40, this is offset 0x40 in
                // that symbol's section. The relocation's type isn't looked at.
                return {sym.section, std::uint64_t(std::int64_t(sym.value) + r->second->addend)};
            }
        }
        return {0, fixed(s, at, bytes)};
    }
    // Seven bits a byte, lowest first, the top bit meaning that more follow: 90 01 gives 0x10 + (1
    // << 7) = 144. Bits past the 64th are dropped, but their bytes are still passed over, so that
    // the next value is read from the right place.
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
        // Bit 6 of the last byte is the sign, spread over the bits above. For the single byte 7e,
        // v is 126 and shift 7, and 126 | -128 gives -2.
        if (shift < 64 && (b & 0x40)) v |= -(std::int64_t(1) << shift);
        return v;
    }
    std::string string(std::uint32_t s, std::uint64_t at) const {
        std::string out;
        // The check for kNone comes first, as size() would index past the sections with it. A
        // missing section or an offset past the end gives an empty string.
        for (char c; s != kNone && at < size(s) && (c = char(fixed(s, at, 1))) != 0; ++at) out += c;
        return out;
    }

    std::map<std::uint64_t, Abbrev> readAbbrevs(std::uint64_t at) const {
        std::map<std::uint64_t, Abbrev> table;
        const std::uint32_t s = section(".debug_abbrev");
        if (s == kNone) return table;
        while (at < size(s)) {
            const std::uint64_t code = uleb(s, at);
            // Code 0 ends one unit's table; tables of other units may follow in the same section.
            if (code == 0) break;
            Abbrev& a = table[code];
            a.tag = uleb(s, at);
            a.children = fixed(s, at++, 1) != 0;
            for (;;) {
                // The two are declared in this order because each read moves `at`, and the name is
                // stored before the form.
                const std::uint64_t name = uleb(s, at), form = uleb(s, at);
                if (name == 0 && form == 0) break;
                // An implicit constant (form 0x21) has its value here in the abbreviation and
                // takes no bytes in .debug_info, so it is read now and handed to read() later.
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
        // The indexed strings and addresses (strx, addrx) stay plain index numbers: no text or
        // address is looked up for them.
        case 0x0b: case 0x11: case 0x0c: case 0x25: case 0x29: take(1, false); break;          // data1 ref1 flag strx1 addrx1
        case 0x05: case 0x12: case 0x26: case 0x2a: take(2, false); break;                      // data2 ref2 strx2 addrx2
        case 0x27: case 0x2b: take(3, false); break;                                            // strx3 addrx3
        case 0x06: case 0x13: case 0x1c: case 0x28: case 0x2c: take(4, false); break;           // data4 ref4 ref_sup4 strx4 addrx4
        case 0x10: case 0x17: case 0x1d: case 0x1f20: case 0x1f21: take(4, true); break;        // ref_addr sec_offset, the supplementary's
        case 0x0e: take(4, true); if (text) v.text = string(section(".debug_str"), v.address.value); break;
        case 0x1f: take(4, true); if (text) v.text = string(section(".debug_line_str"), v.address.value); break;
        case 0x07: case 0x14: case 0x20: case 0x24: take(8, false); break;                      // data8 ref8 ref_sig8 ref_sup8
        case 0x1e: at += 16; break;                                                             // data16
        // Read even when no text is wanted, since the string's length is what moves `at`: "abc"
        // takes 4 bytes with its terminator.
        case 0x08: v.text = string(s, at); at += v.text.size() + 1; break;
        case 0x0d: v.address.value = std::uint64_t(sleb(s, at)); break;
        case 0x0f: case 0x15: case 0x1a: case 0x1b: case 0x22: case 0x23: case 0x1f01: case 0x1f02:
            v.address.value = uleb(s, at);
            break;
        // A block is its length, then that many bytes, all passed over: a length byte of 3 moves
        // `at` by 4.
        case 0x0a: at += fixed(s, at, 1) + 1; break;
        case 0x03: at += fixed(s, at, 2) + 2; break;
        case 0x04: at += fixed(s, at, 4) + 4; break;
        case 0x09: case 0x18: { const std::uint64_t n = uleb(s, at); at += n; break; }
        // The form itself says the flag is set; no bytes are stored.
        case 0x19: v.address.value = 1; break;
        case 0x21: v.address.value = std::uint64_t(implicit); break;
        // The real form stands ahead of the value. Returning the inner result directly keeps
        // unitBegin from being added twice, as the inner call has already made a reference
        // absolute.
        case 0x16: { const std::uint64_t real = uleb(s, at); return read(s, unitBegin, real, 0, at, text); }
        default: throw std::runtime_error("its debugging information has a form not read here");
        }
        // References within the unit, made absolute.
        if (form == 0x11 || form == 0x12 || form == 0x13 || form == 0x14 || form == 0x15) v.address.value += unitBegin;
        return v;
    }

    // Called on the way from frames(), when the constructor has listed all units, so a reference
    // to a later unit resolves as well.
    std::size_t unitAt(std::uint64_t die) const {
        for (std::size_t u = 0; u < units_.size(); ++u)
            if (units_[u].begin <= die && die < units_[u].end) return u;
        throw std::runtime_error("its debugging information refers outside itself");
    }

    // Reads one entry afresh from its offset: its code picks the abbreviation, whose list says
    // which values follow and in what form.
    std::map<std::uint64_t, Value> attributes(std::uint64_t die) const {
        const Unit& u = units_[unitAt(die)];
        std::uint64_t at = die;
        const auto a = u.abbrevs.find(uleb(info_, at));
        std::map<std::uint64_t, Value> out;
        // A null entry or an unknown code gives no attributes, and so an empty name in nameOf().
        if (a == u.abbrevs.end()) return out;
        for (const auto& [name, form, implicit] : a->second.attributes) out[name] = read(info_, u.begin, form, implicit, at);
        return out;
    }

    // An inlined copy usually has no name of its own, just a reference to the entry that has one.
    // Such references are followed at most eight times, so a chain that loops back on itself ends
    // with an empty name.
    std::string nameOf(std::uint64_t die, int hops) const {
        const std::map<std::uint64_t, Value> a = attributes(die);
        for (std::uint64_t n : {0x6eull, 0x2007ull})  // the linkage name, demangled, says the most
            if (const auto l = a.find(n); l != a.end() && !l->second.text.empty()) return demangled(l->second.text);
        if (const auto n = a.find(0x03); n != a.end() && !n->second.text.empty()) return n->second.text;
        for (std::uint64_t origin : {0x31ull, 0x47ull})  // the abstract origin, or the declaration this defines
            if (const auto o = a.find(origin); o != a.end() && hops < 8) return nameOf(o->second.address.value, hops + 1);
        return "";
    }

    // `offset` is from the start of the section. `base` is a copy because entries in the list may
    // replace it for those after them.
    std::vector<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>> rangesAt(const Unit& u, std::uint64_t offset, Address base) const {
        std::vector<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>> out;
        if (u.version >= 5) {
            const std::uint32_t s = section(".debug_rnglists");
            for (std::uint64_t at = offset; s != kNone && at < size(s);) {
                const std::uint64_t kind = fixed(s, at++, 1);
                if (kind == 4) {  // offset pair
                    const std::uint64_t a = uleb(s, at), b = uleb(s, at);
                    // Both ends count from the base: with a base of 0x100, the pair 0x10 and 0x30
                    // covers 0x110 up to 0x130.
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
                // The end of the list is a pair of zeros without a relocation. The section is
                // tested too, as a relocated range can begin at offset 0 of its section.
                if (a.section == 0 && a.value == 0 && b.value == 0) break;
                // A first word of all ones makes the second the new base. Other pairs stand by
                // themselves when relocated, and are added to the base when not.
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
        // Lexical blocks and other entries aren't kept here, so an inlined function within a block
        // still finds the function around it as its parent.
        std::vector<std::pair<int, long>> open;  // the functions around: their depth and scope
        while (at < u.end) {
            const std::uint64_t die = at;
            const std::uint64_t code = uleb(info_, at);
            // A zero code closes a list of children and belongs to no entry. At depth 3 it closes
            // the children of an entry at depth 2, so a function opened at depth 2 is dropped.
            // Back at depth 0 the unit's own entry is complete, and whatever is left before the
            // unit's end is padding.
            if (code == 0) {
                while (!open.empty() && open.back().first >= depth - 1) open.pop_back();
                if (--depth <= 0) break;
                continue;
            }
            const auto a = u.abbrevs.find(code);
            // Without the abbreviation the entry's size is unknown, so the entries after it can't
            // be found.
            if (a == u.abbrevs.end()) throw std::runtime_error("its debugging information names an unknown abbreviation");
            std::optional<Address> low;
            std::optional<std::uint64_t> high, ranges;
            // The high end is an address if its form is addr, and otherwise a length: a low of
            // 0x40 with a constant of 0x10 covers 0x40 up to 0x50.
            bool highIsLength = false;
            Scope scope{die, index, depth, open.empty() ? -1 : open.back().second, 0, 0};
            for (const auto& [name, form, implicit] : a->second.attributes) {
                // Strings are fetched on the unit's own entry alone; functions are named later by
                // nameOf(), for the places asked about, which spares building names for all of
                // them.
                const bool wantText = a->second.tag == 0x11 && (name == 0x1b || name == 0x03);
                // All attributes are read, wanted or not, since this is what brings `at` to the
                // next entry.
                const Value v = read(info_, u.begin, form, implicit, at, wantText);
                if (name == 0x11) low = v.address;
                else if (name == 0x12) high = v.address.value, highIsLength = form != 0x01;
                else if (name == 0x55) ranges = v.address.value;
                else if (name == 0x58) scope.callFile = v.address.value;
                else if (name == 0x59) scope.callLine = int(v.address.value);
                else if (a->second.tag == 0x11 && name == 0x10) units_[index].lineTable = v.address.value;  // stmt_list
                else if (a->second.tag == 0x11 && name == 0x1b) units_[index].directory = v.text;          // comp_dir
            }
            // The unit's entry comes first in the unit, so the base is set before a function's
            // ranges need it.
            if (a->second.tag == 0x11 && low) base = *low;  // the unit's base for its ranges
            const bool function = a->second.tag == 0x2e || a->second.tag == 0x1d;  // subprogram, inlined subroutine
            // Declarations and the abstract entries of inlined functions have no addresses. They
            // make no scope, and are reached through references when a name is needed.
            if (function && (ranges || (low && high))) {
                if (a->second.tag == 0x2e) scope.parent = -1;  // made out of line: inlined into nothing
                const long self = long(scopes_.size());
                scopes_.push_back(scope);
                auto list = ranges ? rangesAt(u, *ranges, base)
                                   : decltype(rangesAt(u, 0, base)){{low->section, low->value, highIsLength ? low->value + *high : *high}};
                // One scope may be filed under several ranges, even in different sections, as when
                // a function's cold part is split off.
                for (const auto& [section, from, to] : list) bySection_[section].emplace_back(from, to, std::size_t(self));
                // Kept with the entry's own depth, before the step down to its children, which is
                // what the closing zero code compares against.
                if (a->second.children) open.emplace_back(depth, self);
            }
            if (a->second.children) ++depth;
        }
    }

    // The table is stored even when the unit has none, so later lookups return at once. The
    // reference stays good because units_ doesn't grow after the constructor.
    const Lines& linesOf(Unit& u) {
        if (u.lines) return *u.lines;
        u.lines.emplace();
        const std::uint32_t s = section(".debug_line");
        if (s != kNone && u.lineTable) readLines(u, s, *u.lineTable, *u.lines);
        return *u.lines;
    }

    std::string joined(const std::string& directory, const std::string& name) const {
        // Absolute names stand as they are; "/src" and "a.cpp" give "/src/a.cpp".
        if (name.empty() || name.front() == '/' || directory.empty()) return name;
        return directory + "/" + name;
    }

    // A unit's line table: its header's directories and files, then the program that makes its rows.
    void readLines(const Unit& u, std::uint32_t s, std::uint64_t at, Lines& lines) const {
        const std::uint64_t length = fixed(s, at, 4);
        // The length doesn't count its own four bytes.
        const std::uint64_t end = at + 4 + length;
        const unsigned version = unsigned(fixed(s, at + 4, 2));
        at += 6;
        if (version >= 5) at += 2;  // address size, segment selector size
        const std::uint64_t headerLength = fixed(s, at, 4);
        at += 4;
        // The header length counts from just past itself. The program is found from it, so header
        // fields not parsed below do no harm.
        const std::uint64_t program = at + headerLength;
        const unsigned minLength = unsigned(fixed(s, at++, 1));
        if (version >= 4) ++at;  // maximum operations per instruction
        ++at;                    // default is_stmt
        const int lineBase = int(std::int8_t(fixed(s, at++, 1)));
        const unsigned lineRange = unsigned(fixed(s, at++, 1));
        const unsigned opcodeBase = unsigned(fixed(s, at++, 1));
        // Indexed by opcode, with slot 0 unused; it lets the program loop pass over opcodes it
        // doesn't handle.
        std::vector<unsigned> argumentCounts(opcodeBase, 0);
        for (unsigned i = 1; i < opcodeBase; ++i) argumentCounts[i] = unsigned(fixed(s, at++, 1));
        std::vector<std::string> directories;
        if (version >= 5) {
            // Entries described by their formats: a path (1) and a directory's index (2) are what is read.
            const auto entries = [&](std::vector<std::pair<std::string, std::uint64_t>>& out) {
                std::vector<std::pair<std::uint64_t, std::uint64_t>> format(fixed(s, at++, 1));
                // Each entry below follows this list of content kinds and forms; kinds other than
                // 1 and 2 are still read, to move past them.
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
            // Version 5 counts both directories and files from 0, so the lists are used without a
            // shift.
            for (const auto& [name, dir] : files) lines.files.push_back(joined(dir < directories.size() ? directories[dir] : u.directory, name));
        } else {
            // Before version 5, directory 0 is the unit's own and isn't written in the table, so
            // it is put in first to make the indexes fit.
            directories.push_back(u.directory);
            for (std::string d; !(d = string(s, at)).empty(); at += d.size() + 1) directories.push_back(joined(u.directory, d));
            // Passes the empty string that ends the directories.
            ++at;
            lines.files.emplace_back();  // files count from 1
            for (std::string f; !(f = string(s, at)).empty();) {
                at += f.size() + 1;
                const std::uint64_t dir = uleb(s, at);
                // The file's modification time and size, which are passed over.
                uleb(s, at);
                uleb(s, at);
                lines.files.push_back(joined(dir < directories.size() ? directories[dir] : u.directory, f));
            }
        }
        at = program;
        // The section stays 0 until a set-address operation brings one in through its relocation.
        Address address;
        std::uint64_t file = 1;
        int line = 1;
        const auto emit = [&](bool endOfSequence) { lines.rows[address.section].push_back({address.value, file, line, endOfSequence}); };
        while (at < end) {
            const unsigned op = unsigned(fixed(s, at++, 1));
            if (op >= opcodeBase) {
                // One such opcode moves both address and line, then makes a row. With a line base
                // of -5, a range of 14 and an opcode base of 13, opcode 75 gives 62: 62 / 14 = 4
                // address steps, and -5 + 62 % 14 = +1 line.
                const unsigned adjusted = op - opcodeBase;
                address.value += (adjusted / lineRange) * minLength;
                line += lineBase + int(adjusted % lineRange);
                emit(false);
            } else if (op == 0) {
                // The length counts from the sub-opcode on, and `next` is taken after the length
                // has been read, so an unhandled sub-opcode is passed over whole.
                const std::uint64_t n = uleb(s, at), next = at + n;
                const unsigned sub = unsigned(fixed(s, at++, 1));
                if (sub == 1) {
                    // The end row goes out before the reset, while the address still tells its
                    // section.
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
                // Advances the address as opcode 255 would, without a row or a line change: with a
                // base of 13 and a range of 14, (255 - 13) / 14 = 17 steps.
                address.value += ((255 - opcodeBase) / lineRange) * minLength;
            } else if (op == 9) {
                // This operand is a plain two-byte number and isn't scaled by the instruction
                // length.
                address.value += fixed(s, at, 2);
                at += 2;
            } else {
                // Here op is below opcodeBase, so the index is within the counts; the arguments
                // are read just to get past them.
                for (unsigned i = 0; i < argumentCounts[op]; ++i) uleb(s, at);
            }
        }
        // Sequences needn't come in address order, but at() searches by address. The sort is
        // stable so that rows at one address keep the program's order, and at() takes the last of
        // them.
        for (auto& [section, rows] : lines.rows)
            std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.address < b.address; });
    }

    const Elf& elf_;
    std::map<std::string, std::uint32_t> sectionByName_;
    // Keyed by the section the relocations apply to, debug sections only; the pointers go into
    // elf_.relocations.
    std::map<std::uint32_t, std::vector<std::pair<std::uint64_t, const Elf::Relocation*>>> relocated_;
    std::uint32_t info_ = kNone;
    std::vector<Unit> units_;
    std::vector<Scope> scopes_;
    // Low end, high end and scope index, in this order so that the plain tuple sort goes by low
    // address.
    std::map<std::uint32_t, std::vector<std::tuple<std::uint64_t, std::uint64_t, std::size_t>>> bySection_;
};

} // namespace morv::threadcheck
