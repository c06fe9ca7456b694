// The built libcfgdevparam.so as a loader sees it: made for the machine the build targets,
// SONAME libcfgdevparam.so, the seven functions of the interface as its only exports, and
// only liblog and libc as the libraries it needs.
//
// The build passes the library's path and what it targets: DEVCFG_LIBRARY_PATH,
// DEVCFG_TARGET_ELF_CLASS, DEVCFG_TARGET_MACHINE, and DEVCFG_SANITIZED (1 in a sanitizer build,
// whose library also needs the sanitizer runtimes, 0 otherwise).
#include "elf_file.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace devcfg_test {
namespace {

const char *const kExports[] = {
    "read_dev_params",       "write_dev_params",      "calculate_crc8",        "analysis_param_header",
    "init_devcfg_header",    "read_devcfg_intparam",  "write_devcfg_intparam",
};

const char *const kAllowedNeeded[] = {"liblog.so.0", "libc.so.6"};
const char *const kSanitizerRuntimes[] = {"libasan.so.", "libubsan.so."};  // any version

std::string machine_name(unsigned machine)
{
    switch (machine) {
    case EM_ARM: return "EM_ARM";
    case EM_X86_64: return "EM_X86_64";
    case EM_AARCH64: return "EM_AARCH64";
    case EM_386: return "EM_386";
    default: return "machine " + std::to_string(machine);
    }
}

std::string class_name(unsigned elf_class) { return elf_class == ELFCLASS32 ? "ELF32" : "ELF64"; }

template <typename List>
bool contains(const List &list, const std::string &name)
{
    return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

bool is_sanitizer_runtime(const std::string &name)
{
    for (const char *prefix : kSanitizerRuntimes) {
        if (name.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

class LibraryShapeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(library->error, "") << DEVCFG_LIBRARY_PATH; }

    const ElfFile *library = &read_once();

private:
    static const ElfFile &read_once()
    {
        static const ElfFile file = read_elf_file(DEVCFG_LIBRARY_PATH);
        return file;
    }
};

TEST_F(LibraryShapeTest, IsBuiltForTheTarget)
{
    EXPECT_EQ(library->elf_class, unsigned{DEVCFG_TARGET_ELF_CLASS})
        << "the library is " << class_name(library->elf_class) << ", the build targets "
        << class_name(DEVCFG_TARGET_ELF_CLASS);
    EXPECT_EQ(library->machine, unsigned{DEVCFG_TARGET_MACHINE})
        << "the library is for " << machine_name(library->machine) << ", the build targets "
        << machine_name(DEVCFG_TARGET_MACHINE);
}

TEST_F(LibraryShapeTest, Soname) { EXPECT_EQ(library->soname, "libcfgdevparam.so"); }

TEST_F(LibraryShapeTest, ExportsExactlyTheSevenFunctions)
{
    std::vector<std::string> exported;
    for (const ElfExport &e : library->exports) {
        exported.push_back(e.name);
        if (!contains(kExports, e.name)) {
            ADD_FAILURE() << "unexpected export: " << e.name;
        } else if (e.type != STT_FUNC) {
            ADD_FAILURE() << "export " << e.name << " is not a function (symbol type " << e.type << ")";
        }
    }
    for (const char *name : kExports) {
        EXPECT_TRUE(contains(exported, name)) << "missing export: " << name;
    }
}

TEST_F(LibraryShapeTest, NeedsOnlyLiblogAndLibc)
{
    for (const std::string &name : library->needed) {
        const bool allowed = contains(kAllowedNeeded, name) || (DEVCFG_SANITIZED && is_sanitizer_runtime(name));
        EXPECT_TRUE(allowed) << "NEEDED " << name << " is not allowed";
    }
    for (const char *name : kAllowedNeeded) {
        EXPECT_TRUE(contains(library->needed, name)) << "NEEDED " << name << " is missing";
    }
}

}  // namespace
}  // namespace devcfg_test
