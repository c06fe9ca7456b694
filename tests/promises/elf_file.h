// A small reader of the parts of an ELF shared object that the loader looks at: its class and
// machine, the dynamic section (SONAME, NEEDED) and the dynamic symbol table (exports). It
// reads the file itself, so it runs wherever the tests run (also under qemu-arm), without
// binutils.
#ifndef DEVCFG_TEST_ELF_FILE_H
#define DEVCFG_TEST_ELF_FILE_H

#include <string>
#include <vector>

namespace devcfg_test {

struct ElfExport {
    std::string name;
    unsigned type;  // STT_FUNC, STT_OBJECT, ...
};

struct ElfFile {
    std::string error;  // empty when the file was read; otherwise what is wrong with it
    unsigned elf_class = 0;  // ELFCLASS32 or ELFCLASS64
    unsigned machine = 0;    // EM_ARM, EM_X86_64, ...
    std::string soname;
    std::vector<std::string> needed;
    std::vector<ElfExport> exports;  // the defined global and weak dynamic symbols
};

// Reads a little-endian ELF file of either class.
ElfFile read_elf_file(const char *path);

}  // namespace devcfg_test

#endif  // DEVCFG_TEST_ELF_FILE_H
