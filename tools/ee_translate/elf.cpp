/*
 * Turns the bytes of an executable into an ElfFile and answers address questions from it. elf_read
 * loads a file and hands the bytes to elf_parse, which keeps them in the ElfFile and fills
 * segments, then sections, then symbols. Ranges are checked against the file size while parsing,
 * so the lookups at the end can index the bytes without checking again. They depend on a parse
 * that succeeded, since a failed one leaves the ElfFile partly filled.
 */
#include "elf.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

// The caller must have checked that o + 3 is inside d. Joining single bytes makes the result
// independent of the host's byte order and alignment.
static uint32_t rd32(const std::vector<uint8_t> &d, size_t o)
{
    return (uint32_t)d[o] | (uint32_t)d[o + 1] << 8 | (uint32_t)d[o + 2] << 16 | (uint32_t)d[o + 3] << 24;
}
static uint16_t rd16(const std::vector<uint8_t> &d, size_t o)
{
    return (uint16_t)(d[o] | d[o + 1] << 8);
}

// The sum is 64-bit so that 32-bit header fields cannot wrap: 0xFFFFFFF0 + 0x20 gives 0x100000010,
// not 0x10.
static bool fits(const std::vector<uint8_t> &d, uint64_t off, uint64_t len)
{
    return off + len <= d.size();
}

// An unterminated string stops at the end of the file, and an offset past it gives an empty
// string.
static std::string cstr_at(const std::vector<uint8_t> &d, uint64_t off)
{
    std::string s;
    while (off < d.size() && d[off]) s += (char)d[off++];
    return s;
}

bool elf_parse(std::vector<uint8_t> data, ElfFile &elf, std::string &err)
{
    elf = ElfFile{};
    elf.data = std::move(data);
    const auto &d = elf.data;
    // 52 bytes is the whole ELF32 header, so the fixed reads below, the last at 50 and 51, stay in
    // bounds.
    if (d.size() < 52 || memcmp(d.data(),
                                "\x7F"
                                "ELF",
                                4) != 0)
        return err = "not an ELF file", false;
    if (d[4] != 1 || d[5] != 1) return err = "not a 32-bit little-endian ELF file", false;
    if (rd16(d, 18) != 8) return err = "not a MIPS executable", false;
    elf.entry = rd32(d, 24);
    uint32_t phoff = rd32(d, 28), shoff = rd32(d, 32);
    uint16_t phentsize = rd16(d, 42), phnum = rd16(d, 44), shentsize = rd16(d, 46), shnum = rd16(d, 48),
             shstrndx = rd16(d, 50);
    // The file's own entry size is the stride; below 32 the last entry's fields could be read past
    // the checked range.
    if (phnum && (phentsize < 32 || !fits(d, phoff, (uint64_t)phentsize * phnum)))
        return err = "program headers lie outside the file", false;
    for (unsigned i = 0; i < phnum; i++) {
        size_t o = phoff + (size_t)i * phentsize;
        ElfSegment s{rd32(d, o), rd32(d, o + 4), rd32(d, o + 8), rd32(d, o + 16), rd32(d, o + 20), rd32(d, o + 24)};
        if (s.type == ELF_PT_LOAD && (!fits(d, s.offset, s.filesz) || s.filesz > s.memsz))
            return err = "a loadable segment lies outside the file", false;
        // A segment may end exactly at the top: 0xFFFFF000 with 0x1000 bytes passes.
        if (s.type == ELF_PT_LOAD && (uint64_t)s.vaddr + s.memsz > 0x100000000ull) {
            char buf[96];
            snprintf(buf, sizeof buf, "the loadable segment at %08X wraps past the top of the address space", s.vaddr);
            return err = buf, false;
        }
        elf.segments.push_back(s);
    }
    if (shnum && (shentsize < 40 || !fits(d, shoff, (uint64_t)shentsize * shnum)))
        return err = "section headers lie outside the file", false;
    std::vector<uint32_t> name_offs;
    for (unsigned i = 0; i < shnum; i++) {
        size_t o = shoff + (size_t)i * shentsize;
        // Names wait until all headers are read, because the section holding them may come later
        // in the table.
        name_offs.push_back(rd32(d, o));
        ElfSection s{"",
                     rd32(d, o + 4),
                     rd32(d, o + 8),
                     rd32(d, o + 12),
                     rd32(d, o + 16),
                     rd32(d, o + 20),
                     rd32(d, o + 24),
                     rd32(d, o + 36)};
        // A NOBITS section takes no room in the file, so its offset and size prove nothing here.
        if (s.type != ELF_SHT_NOBITS && !fits(d, s.offset, s.size))
            return err = "a section lies outside the file", false;
        elf.sections.push_back(s);
    }
    if (shstrndx < elf.sections.size()) {
        const ElfSection &strs = elf.sections[shstrndx];
        for (size_t i = 0; i < elf.sections.size(); i++)
            if (name_offs[i] < strs.size) elf.sections[i].name = cstr_at(d, (uint64_t)strs.offset + name_offs[i]);
    }
    for (const auto &sec : elf.sections) {
        if (sec.type != ELF_SHT_SYMTAB || sec.link >= elf.sections.size()) continue;
        const ElfSection &strs = elf.sections[sec.link];
        // A partial entry at the end is ignored: size 40 yields only the symbol at 16.
        for (uint32_t o = 16; o + 16 <= sec.size; o += 16) {  // entry 0 is the null symbol
            size_t p = sec.offset + o;
            ElfSymbol sym;
            uint32_t n = rd32(d, p);
            sym.name = n < strs.size ? cstr_at(d, (uint64_t)strs.offset + n) : "";
            sym.value = rd32(d, p + 4);
            sym.size = rd32(d, p + 8);
            // One byte holds both: 0x12 is type 2, bind 1.
            sym.type = d[p + 12] & 15;
            sym.bind = d[p + 12] >> 4;
            sym.shndx = rd16(d, p + 14);
            elf.symbols.push_back(sym);
        }
    }
    return true;
}

bool elf_read(const std::string &path, ElfFile &elf, std::string &err)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) return err = "cannot open " + path, false;
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (!elf_parse(std::move(data), elf, err)) return err = path + ": " + err, false;
    return true;
}

bool ElfFile::word_at(uint32_t addr, uint32_t &out) const
{
    for (const auto &s : segments) {
        // Without the 64-bit sums an address such as 0xFFFFFFFE would wrap to 2 and seem to fit.
        if (s.type != ELF_PT_LOAD || addr < s.vaddr || (uint64_t)addr + 4 > (uint64_t)s.vaddr + s.filesz) continue;
        out = rd32(data, s.offset + (addr - s.vaddr));
        return true;
    }
    return false;
}

bool ElfFile::in_text(uint32_t addr) const
{
    // Subtracting after the lower-bound test avoids an end address that could overflow.
    for (const auto &s : segments)
        if (s.type == ELF_PT_LOAD && (s.flags & ELF_PF_X) && addr >= s.vaddr && addr - s.vaddr < s.filesz) return true;
    return false;
}

bool ElfFile::in_code(uint32_t addr) const
{
    if (!in_text(addr)) return false;
    bool have = false;
    for (const auto &s : sections) {
        if (!(s.flags & ELF_SHF_ALLOC) || s.type == ELF_SHT_NOBITS) continue;
        have = true;
        if ((s.flags & ELF_SHF_EXECINSTR) && addr >= s.addr && addr - s.addr < s.size) return true;
    }
    // With no allocated section that has file contents, the segment test alone decides.
    return !have;
}
