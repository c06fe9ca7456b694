/*
 * Loads a whole file into memory and collects its dynamic names and exported symbols by walking
 * the section headers. read_elf_file() checks the identification bytes, then picks the parse()
 * instance for the file's class. parse() fills the caller's ElfFile as it goes and returns an
 * error text, empty on success. Each structure and string is reached through a bounds-checked
 * helper, so a truncated file gives an error. A failed result may be partly filled, so look at its
 * error first.
 */
#include "elf_file.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace devcfg_test {
namespace {

// The two classes differ in field widths, and their symbols also in field order, so parse() takes
// its types from here and reaches fields by name.
struct Elf32Types {
    using Ehdr = Elf32_Ehdr;
    using Shdr = Elf32_Shdr;
    using Sym = Elf32_Sym;
    using Dyn = Elf32_Dyn;
};

struct Elf64Types {
    using Ehdr = Elf64_Ehdr;
    using Shdr = Elf64_Shdr;
    using Sym = Elf64_Sym;
    using Dyn = Elf64_Dyn;
};

using Bytes = std::vector<unsigned char>;

// Copies a T from `offset`; false when it does not lie inside the file.
template <typename T>
bool load(const Bytes &file, unsigned long long offset, T *out)
{
    // Subtracting after the first test can't wrap, whereas offset + sizeof(T) could. With 100
    // bytes and offset 98, 2 bytes remain, so a 4-byte T is refused.
    if (offset > file.size() || file.size() - offset < sizeof(T)) {
        return false;
    }
    std::memcpy(out, file.data() + offset, sizeof(T));
    return true;
}

// The string at `offset` of a string table section; false when it leaves the section.
template <typename Shdr>
bool load_string(const Bytes &file, const Shdr &strtab, unsigned long long offset, std::string *out)
{
    if (strtab.sh_offset > file.size() || strtab.sh_size > file.size() - strtab.sh_offset ||
        offset >= strtab.sh_size) {
        return false;
    }
    const char *begin = reinterpret_cast<const char *>(file.data() + strtab.sh_offset);
    // The search stops at the section's end, so an unterminated last string is refused, not read
    // on into whatever follows.
    const void *end = std::memchr(begin + offset, '\0', strtab.sh_size - offset);
    if (end == nullptr) {
        return false;
    }
    out->assign(begin + offset, static_cast<const char *>(end));
    return true;
}

// Calls fn on each entry of a table section, in order, until fn returns an error.
template <typename Entry, typename Shdr, typename Fn>
std::string for_each_entry(const Bytes &file, const Shdr &table, Fn fn)
{
    // A partial entry at the end is skipped: 40 bytes of 16-byte entries give those at 0 and 16.
    for (unsigned long long off = 0; off + sizeof(Entry) <= table.sh_size; off += sizeof(Entry)) {
        Entry entry;
        if (!load(file, table.sh_offset + off, &entry)) {
            return "section outside the file";
        }
        const std::string error = fn(entry);
        if (!error.empty()) {
            return error;
        }
    }
    return "";
}

template <typename Types>
std::string parse(const Bytes &file, ElfFile *elf)
{
    using Shdr = typename Types::Shdr;
    typename Types::Ehdr eh;
    if (!load(file, 0, &eh)) {
        return "ELF header truncated";
    }
    elf->machine = eh.e_machine;
    // The section table below is indexed in steps of sizeof(Shdr), so another entry size would
    // misplace each header after the first.
    if (eh.e_shentsize != sizeof(Shdr)) {
        return "unexpected section header size";
    }
    std::vector<Shdr> sections(eh.e_shnum);
    for (size_t i = 0; i < sections.size(); ++i) {
        if (!load(file, eh.e_shoff + i * sizeof(Shdr), &sections[i])) {
            return "section header table outside the file";
        }
    }
    // sh_link is the index of the string table that a section's names refer to; it comes from the
    // file, so it is checked before use.
    auto linked_strtab = [&](const Shdr &s, const Shdr **out) {
        *out = s.sh_link < sections.size() ? &sections[s.sh_link] : nullptr;
        return *out != nullptr;
    };

    bool have_dynamic = false;
    bool have_dynsym = false;
    for (const Shdr &s : sections) {
        const Shdr *strtab;
        std::string error;
        if (s.sh_type == SHT_DYNAMIC) {
            have_dynamic = true;
            if (!linked_strtab(s, &strtab)) {
                return "dynamic section without a string table";
            }
            error = for_each_entry<typename Types::Dyn>(file, s, [&](const typename Types::Dyn &d) {
                std::string value;
                // Only for these tags is d_val treated as a string offset; in other entries it may
                // be an address or a size.
                if ((d.d_tag == DT_NEEDED || d.d_tag == DT_SONAME) &&
                    !load_string(file, *strtab, d.d_un.d_val, &value)) {
                    return "dynamic entry names a string outside its table";
                }
                if (d.d_tag == DT_NEEDED) {
                    elf->needed.push_back(value);
                } else if (d.d_tag == DT_SONAME) {
                    elf->soname = value;
                }
                return "";
            });
        } else if (s.sh_type == SHT_DYNSYM) {
            have_dynsym = true;
            if (!linked_strtab(s, &strtab)) {
                return "dynamic symbol table without a string table";
            }
            error = for_each_entry<typename Types::Sym>(file, s, [&](const typename Types::Sym &sym) {
                // Both classes pack st_info alike: 0x12 is binding 1 (STB_GLOBAL) and type 2
                // (STT_FUNC).
                const unsigned bind = sym.st_info >> 4;
                // Undefined symbols are imports, and local ones can't be bound from other objects,
                // so neither counts as an export.
                if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) {
                    return "";
                }
                ElfExport e;
                e.type = sym.st_info & 0xf;
                if (!load_string(file, *strtab, sym.st_name, &e.name)) {
                    return "symbol name outside its string table";
                }
                elf->exports.push_back(e);
                return "";
            });
        }
        if (!error.empty()) {
            return error;
        }
    }
    // A file with no section headers also ends here, as the loop above never runs.
    if (!have_dynamic || !have_dynsym) {
        return "no dynamic section or no dynamic symbol table: not a shared object";
    }
    return "";
}

}  // namespace

ElfFile read_elf_file(const char *path)
{
    ElfFile elf;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        elf.error = std::string("cannot open ") + path;
        return elf;
    }
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size test comes first, so the magic, EI_DATA and EI_CLASS bytes can be read without
    // further checks.
    if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
        elf.error = std::string(path) + " is not an ELF file";
        return elf;
    }
    // load() copies fields without swapping bytes, so the other byte order would be misread.
    if (file[EI_DATA] != ELFDATA2LSB) {
        elf.error = "not a little-endian ELF file";
        return elf;
    }
    elf.elf_class = file[EI_CLASS];
    if (elf.elf_class == ELFCLASS32) {
        elf.error = parse<Elf32Types>(file, &elf);
    } else if (elf.elf_class == ELFCLASS64) {
        elf.error = parse<Elf64Types>(file, &elf);
    } else {
        elf.error = "unknown ELF class " + std::to_string(elf.elf_class);
    }
    return elf;
}

}  // namespace devcfg_test
