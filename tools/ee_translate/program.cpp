#include "program.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "r5900_decode.h"

std::string func_default_name(uint32_t addr)
{
    char b[16];
    snprintf(b, sizeof b, "func_%08X", addr);
    return b;
}

const Function *Program::at(uint32_t addr) const
{
    auto it = std::lower_bound(funcs.begin(), funcs.end(), addr,
                               [](const Function &f, uint32_t a) { return f.addr < a; });
    return it != funcs.end() && it->addr == addr ? &*it : nullptr;
}

static bool segment_of(const ElfFile &elf, uint32_t addr, const ElfSegment *&seg)
{
    for (const auto &s : elf.segments)
        if (s.type == ELF_PT_LOAD && (s.flags & ELF_PF_X) && addr >= s.vaddr && addr - s.vaddr < s.filesz) {
            seg = &s;
            return true;
        }
    return false;
}

bool program_from_symbols(const ElfFile &elf, const std::string &prefix, Program &prog, std::string &err)
{
    prog = Program{};
    prog.elf = &elf;
    prog.prefix = prefix;
    std::map<uint32_t, const ElfSymbol *> by_addr;
    for (const auto &s : elf.symbols) {
        if (s.type != ELF_STT_FUNC || s.name.empty() || !elf.in_text(s.value)) continue;
        auto it = by_addr.find(s.value);
        if (it == by_addr.end() || (it->second->bind == ELF_STB_LOCAL && s.bind != ELF_STB_LOCAL) ||
            (it->second->size == 0 && s.size != 0))
            by_addr[s.value] = &s;
    }
    if (by_addr.empty()) return err = "the executable has no function symbols", false;
    for (auto it = by_addr.begin(); it != by_addr.end(); ++it) {
        const ElfSymbol &s = *it->second;
        if (s.value & 3) return err = "function " + s.name + " is not word aligned", false;
        const ElfSegment *seg = nullptr;
        segment_of(elf, s.value, seg);
        uint32_t seg_end = seg->vaddr + seg->filesz;
        auto next = std::next(it);
        uint32_t limit = next != by_addr.end() ? std::min(next->first, seg_end) : seg_end;
        uint32_t size = s.size ? s.size : limit - s.value;
        if (size & 3) size = (size + 3) & ~3u;
        if (s.size && s.value + size > limit)
            return err = "function " + s.name + " overlaps the next function or leaves its segment", false;
        if (!size) continue;
        Function f;
        f.addr = s.value;
        f.size = size;
        f.name = s.name;
        f.cname = prefix + func_default_name(s.value);
        prog.funcs.push_back(f);
    }
    return true;
}

void program_add_data_code_pointers(Program &prog)
{
    const ElfFile &elf = *prog.elf;
    std::set<uint32_t> ptrs;
    auto scan = [&](uint32_t addr, uint32_t size) {
        for (uint32_t a = (addr + 3) & ~3u; a + 4 <= addr + size; a += 4) {
            uint32_t w;
            if (elf.word_at(a, w) && !(w & 3) && elf.in_text(w)) ptrs.insert(w);
        }
    };
    bool have_sections = false;
    for (const auto &s : elf.sections) {
        if (!(s.flags & ELF_SHF_ALLOC) || s.type == ELF_SHT_NOBITS) continue;
        have_sections = true;
        if (!(s.flags & ELF_SHF_EXECINSTR)) scan(s.addr, s.size);
    }
    if (!have_sections)
        for (const auto &s : elf.segments)
            if (s.type == ELF_PT_LOAD && !(s.flags & ELF_PF_X)) scan(s.vaddr, s.filesz);
    for (const auto &f : prog.funcs) {
        auto lo = ptrs.lower_bound(f.addr), hi = ptrs.lower_bound(f.addr + f.size);
        if (lo == hi) continue;
        std::vector<uint32_t> inside(lo, hi);
        for (uint32_t a = f.addr; a < f.addr + f.size; a += 4) {
            uint32_t w;
            if (!elf.word_at(a, w)) break;
            Insn in = r5900_decode(a, w);
            if (in.op == Op::JR && in.rs != 31) prog.jump_targets[a] = inside;
        }
    }
}
