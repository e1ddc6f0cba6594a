// ELF32 little-endian reader for EE executables: headers, loadable segments,
// sections and the symbol table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ElfSegment {
    uint32_t type, offset, vaddr, filesz, memsz, flags;
};

struct ElfSection {
    std::string name;
    uint32_t type, flags, addr, offset, size, link, entsize;
};

struct ElfSymbol {
    std::string name;
    uint32_t value, size;
    uint8_t type, bind;  // STT_*, STB_*
    uint16_t shndx;
};

enum : uint32_t {
    ELF_PT_LOAD = 1,
    ELF_PF_X = 1,
    ELF_SHT_SYMTAB = 2,
    ELF_SHT_NOBITS = 8,
    ELF_SHF_ALLOC = 2,
    ELF_SHF_EXECINSTR = 4,
    ELF_STT_FUNC = 2,
    ELF_STB_LOCAL = 0,
};

struct ElfFile {
    std::vector<uint8_t> data;
    uint32_t entry = 0;
    std::vector<ElfSegment> segments;
    std::vector<ElfSection> sections;
    std::vector<ElfSymbol> symbols;

    // The word at an EE address inside a segment's file image; false when the
    // address lies outside every loadable segment or in its zero-filled tail.
    bool word_at(uint32_t addr, uint32_t &out) const;
    // True when the address lies in an executable loadable segment.
    bool in_text(uint32_t addr) const;
    // Narrower where the file has section headers: an executable section
    // (read-only data often shares the executable segment).
    bool in_code(uint32_t addr) const;
};

// Parses the file; on failure returns false with a message in err.
bool elf_read(const std::string &path, ElfFile &elf, std::string &err);
bool elf_parse(std::vector<uint8_t> data, ElfFile &elf, std::string &err);
