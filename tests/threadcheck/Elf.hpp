/*
 * Maps an object file read-only and copies its section headers, symbols and RELA relocations into
 * vectors. They keep the file's order, so the section and symbol numbers found in the file index
 * them directly. The constructor does all the parsing, in a fixed order: headers, then their
 * names, then symbols, then relocations; input it can't take ends in an exception. Afterwards the
 * mapping serves byte(), through which callers read section contents by file offset.
 */
#pragma once
// The parts of an ELF64 x86-64 relocatable object the thread check reads: sections, symbols, relocations.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morv::threadcheck {

// An ELF64 x86-64 relocatable object: its sections, symbols and relocations.
class Elf {
public:
    struct Section {
        std::string name;
        // What link and info mean depends on the type: a symbol table's link is its string table,
        // and a relocation section's info is the section it applies to.
        std::uint32_t type = 0, link = 0, info = 0;
        std::uint64_t flags = 0, offset = 0, size = 0;
    };
    struct Symbol {
        std::string name;
        std::uint8_t type = 0;
        std::uint32_t section = 0;  // 0 where undefined
        // In a relocatable object the value of a defined symbol is an offset within its section.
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
        // An empty file is refused here because mmap fails on a length of zero.
        if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size == 0) {
            if (fd >= 0) ::close(fd);
            throw std::runtime_error("cannot read it");
        }
        void* mapped = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (mapped == MAP_FAILED) throw std::runtime_error("cannot read it");
        // Handed to mapping_ before the first check that can throw: the destructor of Elf doesn't
        // run when its constructor fails, but that of a finished member does.
        mapping_.bytes = bytes_ = std::string_view(static_cast<const char*>(mapped), std::size_t(st.st_size));
        if (bytes_.size() < 64 || bytes_.substr(0, 4) != "\x7f" "ELF") throw std::runtime_error("not an ELF object");
        if (bytes_[4] != 2 || bytes_[5] != 1 || at<std::uint16_t>(16) != 1 || at<std::uint16_t>(18) != 62)
            throw std::runtime_error("not a relocatable ELF64 x86-64 object");
        const auto shoff = at<std::uint64_t>(0x28);
        std::uint64_t count = at<std::uint16_t>(0x3C);
        std::uint32_t names = at<std::uint16_t>(0x3E);
        // A section count too large for the 16-bit header field is kept in the size of section 0,
        // and a names index too large for its field in the link of section 0.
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
        // Turns the decimal text stored above back into an offset into the names' section.
        for (Section& s : sections) s.name = text(sections.at(names), std::stoul(s.name));
        readSymbols();
        std::size_t relocationCount = 0;
        for (const Section& s : sections) relocationCount += s.type == 4 ? s.size / 24 : 0;
        relocations.reserve(relocationCount);
        for (std::uint32_t i = 0; i < sections.size(); ++i) {
            const Section& s = sections[i];
            if (s.type != 4) continue;  // SHT_RELA
            // Entries are 24 bytes long; a shorter rest at the end is ignored.
            for (std::uint64_t r = s.offset; r + 24 <= s.offset + s.size; r += 24) {
                // The upper half is the symbol's index and the lower half the type: 0x500000002 is
                // symbol 5, type 2.
                const auto info = at<std::uint64_t>(r + 8);
                relocations.push_back({s.info, at<std::uint64_t>(r), std::uint32_t(info >> 32), std::uint32_t(info), at<std::int64_t>(r + 16)});
            }
        }
    }

    char byte(std::uint64_t at) const {
        if (at >= bytes_.size()) throw std::runtime_error("truncated");
        return bytes_[at];
    }
    // The flag marks executable sections; an index past the list, as a missing section may have,
    // gives false.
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
        // Copied rather than cast, as the offset needn't be aligned for T.
        std::memcpy(&v, bytes_.data() + offset, sizeof(T));
        return v;
    }
    std::string text(const Section& table, std::uint64_t offset) const {
        if (offset >= table.size || table.offset + table.size > bytes_.size()) throw std::runtime_error("a name outside its table");
        const char* start = bytes_.data() + table.offset + offset;
        // The length is bounded by the table's end, so a last name without a terminator doesn't
        // run on past it.
        return std::string(start, strnlen(start, table.size - offset));
    }
    void readSymbols() {
        const auto table = std::find_if(sections.begin(), sections.end(), [](const Section& s) { return s.type == 2; });
        // An object without a symbol table is accepted and leaves symbols empty.
        if (table == sections.end()) return;
        const auto wide = std::find_if(sections.begin(), sections.end(), [&](const Section& s) {
            return s.type == 18 && s.link == std::uint32_t(table - sections.begin());  // SHT_SYMTAB_SHNDX
        });
        const Section& names = sections.at(table->link);
        // The null symbol at index 0 is kept, so that a relocation's symbol number fits the vector
        // as it is.
        for (std::uint64_t i = 0, e = table->size / 24; i < e; ++i) {
            const std::uint64_t p = table->offset + i * 24;
            Symbol s;
            s.name = text(names, at<std::uint32_t>(p));
            // The low four bits are the type; the upper four, the binding, are dropped.
            s.type = at<std::uint8_t>(p + 4) & 0xf;
            s.section = at<std::uint16_t>(p + 6);
            // 0xffff says that the section's number didn't fit in 16 bits and stands in the
            // companion table, four bytes a symbol.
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
        // A copy would unmap the same bytes twice; this also keeps an Elf from being copied.
        Mapping(const Mapping&) = delete;
        Mapping& operator=(const Mapping&) = delete;
        ~Mapping() {
            if (!bytes.empty()) ::munmap(const_cast<char*>(bytes.data()), bytes.size());
        }
    } mapping_;
    std::string_view bytes_;
};

} // namespace morv::threadcheck
