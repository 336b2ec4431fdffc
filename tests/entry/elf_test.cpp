// Reads the module's ELF file directly: what it exports, and the hardening it was built with.

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/helpers/temp_dir.h"

namespace tesselane {
namespace {

// What the checks need of an ELF shared object, for 32- and 64-bit files alike.
struct ElfFacts {
    // Set only after every header, dynamic entry and symbol has been read within the file; any
    // short read returns early with it still false.
    bool valid = false;
    uint16_t type = 0;
    bool relro = false;
    bool stackSeen = false;
    // stackSeen records that a PT_GNU_STACK header exists at all; stackExecutable is its PF_X bit,
    // and the hardening check needs both.
    bool stackExecutable = false;
    // Set by any of three forms in the dynamic table: DT_BIND_NOW, DF_BIND_NOW in DT_FLAGS, or
    // DF_1_NOW in DT_FLAGS_1.
    bool bindNow = false;
    std::set<std::string> exported;  // defined global symbols of the dynamic table
    std::set<std::string> imported;  // undefined symbols of the dynamic table
};

// One parser for Elf32_* and Elf64_* records; each record is copied with memcpy into a typed
// local, so offsets in the file need no alignment, and fields are taken in the host's byte order.
template <class Ehdr, class Phdr, class Shdr, class Sym, class Dyn>
ElfFacts readElf(const std::string& file) {
    ElfFacts facts;
    // Returns a pointer to size bytes at offset, or null when they pass the file's end. Testing
    // size against file.size() - offset after offset is known in range avoids offset + size
    // wrapping; for a 100-byte file, offset 96 and size 8 give 8 > 4, so null.
    const auto at = [&](uint64_t offset, uint64_t size) -> const char* {
        return offset <= file.size() && size <= file.size() - offset ? file.data() + offset
                                                                     : nullptr;
    };
    Ehdr header;
    if (const char* p = at(0, sizeof header))
        std::memcpy(&header, p, sizeof header);
    else
        return facts;
    facts.type = header.e_type;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Phdr segment;
        // Entry i sits at e_phoff + i * e_phentsize, with the stride taken from the header;
        // uint64_t{i} widens the product before it can overflow.
        const char* p = at(header.e_phoff + uint64_t{i} * header.e_phentsize, sizeof segment);
        if (p == nullptr) return facts;
        std::memcpy(&segment, p, sizeof segment);
        if (segment.p_type == PT_GNU_RELRO) facts.relro = true;
        if (segment.p_type == PT_GNU_STACK) {
            facts.stackSeen = true;
            facts.stackExecutable = (segment.p_flags & PF_X) != 0;
        }
    }
    // All section headers are copied first because a symbol table names its string table by index
    // (sh_link), which may come later.
    std::vector<Shdr> sections(header.e_shnum);
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        const char* p = at(header.e_shoff + uint64_t{i} * header.e_shentsize, sizeof(Shdr));
        if (p == nullptr) return facts;
        std::memcpy(&sections[i], p, sizeof(Shdr));
    }
    for (const Shdr& section : sections) {
        if (section.sh_type == SHT_DYNAMIC) {
            // Entries are taken in whole sizeof(Dyn) steps up to sh_size; a trailing partial entry
            // is skipped.
            for (uint64_t k = 0; k + sizeof(Dyn) <= section.sh_size; k += sizeof(Dyn)) {
                Dyn entry;
                const char* p = at(section.sh_offset + k, sizeof entry);
                if (p == nullptr) return facts;
                std::memcpy(&entry, p, sizeof entry);
                if (entry.d_tag == DT_BIND_NOW) facts.bindNow = true;
                if (entry.d_tag == DT_FLAGS && (entry.d_un.d_val & DF_BIND_NOW) != 0) {
                    facts.bindNow = true;
                }
                if (entry.d_tag == DT_FLAGS_1 && (entry.d_un.d_val & DF_1_NOW) != 0) {
                    facts.bindNow = true;
                }
            }
        }
        // An sh_link past the section count skips that symbol table instead of indexing beyond the
        // vector.
        if (section.sh_type != SHT_DYNSYM || section.sh_link >= sections.size()) continue;
        const Shdr& strings = sections[section.sh_link];
        // k starts at one entry in because entry 0 of an ELF symbol table is the reserved null
        // symbol.
        for (uint64_t k = sizeof(Sym); k + sizeof(Sym) <= section.sh_size; k += sizeof(Sym)) {
            Sym symbol;
            const char* p = at(section.sh_offset + k, sizeof symbol);
            if (p == nullptr) return facts;
            std::memcpy(&symbol, p, sizeof symbol);
            // st_name is an offset into the string table; strnlen is capped at the rest of that
            // section, so an unterminated name ends at the section's end.
            if (symbol.st_name >= strings.sh_size) return facts;
            const char* name = at(strings.sh_offset + symbol.st_name, 1);
            if (name == nullptr) return facts;
            const std::string text(
                name, strnlen(name, static_cast<size_t>(strings.sh_size - symbol.st_name)));
            // Section symbols (local, unnamed) sit in ARM's dynamic table: not exports.
            if ((symbol.st_info >> 4) == STB_LOCAL) continue;
            if (symbol.st_shndx == SHN_UNDEF)
                facts.imported.insert(text);
            else
                facts.exported.insert(text);
        }
    }
    facts.valid = true;
    return facts;
}

// Returns the default facts (valid false) for a file shorter than the identification bytes or
// without the ELF magic; any class other than ELFCLASS32 is read as 64-bit.
ElfFacts readModule() {
    const std::string file = testing::readFile(TESSELANE_MODULE_PATH);
    if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) return {};
    if (file[EI_CLASS] == ELFCLASS32) {
        return readElf<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr, Elf32_Sym, Elf32_Dyn>(file);
    }
    return readElf<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr, Elf64_Sym, Elf64_Dyn>(file);
}

TEST(ModuleFile, ExportsTesselaneAlone) {
    const ElfFacts module = readModule();
    ASSERT_TRUE(module.valid);
    // Set equality, so any other defined dynamic symbol fails the test as well as a missing one.
    EXPECT_EQ(module.exported, std::set<std::string>{"Tesselane"});
}

TEST(ModuleFile, IsBuiltPositionIndependentAndHardened) {
    const ElfFacts module = readModule();
    ASSERT_TRUE(module.valid);
    EXPECT_EQ(module.type, ET_DYN);
    EXPECT_TRUE(module.relro) << "no read-only relocations segment";
    // Full RELRO needs both the read-only segment and binding at load.
    EXPECT_TRUE(module.bindNow) << "relocations not resolved at load (not full RELRO)";
    EXPECT_TRUE(module.stackSeen && !module.stackExecutable) << "executable stack";
    // An import of __stack_chk_fail is what stack-protector instrumentation leaves in the table.
    EXPECT_EQ(module.imported.count("__stack_chk_fail"), 1u) << "no stack protector";
#if defined(TESSELANE_FORTIFIED)
    bool fortified = false;
    for (const std::string& name : module.imported) {
        // Looks for any import named __<name>_chk other than the stack one; "__" and "_chk" make 6
        // characters, so size > 6 demands a name between them.
        fortified = fortified ||
                    (name.size() > 6 && name.rfind("__", 0) == 0 &&
                     name.compare(name.size() - 4, 4, "_chk") == 0 && name != "__stack_chk_fail");
    }
    EXPECT_TRUE(fortified) << "no fortified C library call";
#endif
}

}  // namespace
}  // namespace tesselane
