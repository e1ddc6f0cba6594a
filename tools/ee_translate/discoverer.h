// What the files of discovery share: the candidates, the walk of one
// start and the facts the rounds learn. program_discover (discover.cpp)
// runs the rounds; each round walks every candidate (discover_walk.cpp),
// and a walk reads back what the registers hold (discover_values.cpp) to
// find its jump tables and code pointers. Only the discover*.cpp files
// include this.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "elf.h"
#include "r5900_decode.h"

namespace discover {

using enum Op;

// How a candidate start was found; a candidate may be found several ways.
// CODE: an address built in a register by LUI with ADDIU or ORI, a weak guess
// that never fails the build.
enum Origin : uint8_t { ENTRY = 1, SYMBOL = 2, LISTED = 4, CALLED = 8, JUMPED = 16, DATA = 32, CODE = 64 };
const uint8_t STRONG = ENTRY | SYMBOL | LISTED;

struct Table {
    uint32_t jr, addr, count;
    std::vector<uint32_t> labels;  // distinct, ascending
};

struct Walk {
    uint32_t end = 0;
    uint32_t bad = 0, bad_word = 0;      // an undecodable word that the code runs into
    uint32_t cut = 0;                    // a transfer whose delay slot lies outside the text
    uint32_t unresolved_jr = 0;          // the first JR through a register with no table found
    bool computed = false;               // labels taken as values: walked on past its returns
    std::vector<uint32_t> calls, jumps;  // targets that leave the function
    std::vector<uint32_t> code_ptrs;     // code addresses built in registers
    std::vector<Table> tables;
    // Addresses just past a call's delay slot that no branch seen before
    // reaches or passes: the function goes on there only if the call returns.
    std::vector<uint32_t> quiet;
};

// discover_values.cpp
bool unconditional(const Insn &in);
int written(const Insn &in);
int move_source(const Insn &in);
// discover_walk.cpp
bool exit_call(uint32_t number);

struct Discoverer {
    const ElfFile &elf;
    std::map<uint32_t, uint8_t> cand;
    std::set<uint32_t> strong;
    std::vector<std::pair<uint32_t, uint32_t>> data_words;  // (where, value) pointing at text
    std::set<uint32_t> table_words;                         // words of jump tables found
    std::set<std::pair<uint32_t, uint32_t>> data_values;    // (value, where) of data_words
    std::set<uint32_t> noreturn;                            // functions learned never to return
    std::set<uint32_t> returns;                             // and those that surely return
    std::set<uint32_t> analyzed;                            // starts looked at for both

    explicit Discoverer(const ElfFile &e) : elf(e) {}

    bool decode(uint32_t a, Insn &in) const
    {
        uint32_t w;
        if (!elf.in_text(a) || !elf.word_at(a, w)) return false;
        in = r5900_decode(a, w);
        return in.op != INVALID;
    }

    // discover_walk.cpp: one walk, and whether the function comes back.
    uint32_t segment_end(uint32_t a) const;
    bool segment_start(uint32_t a) const;
    uint32_t cap(uint32_t a) const;
    bool ends_call(const Insn &in) const;
    bool ends(const Insn &in) const;
    bool looks_like_start(uint32_t a, bool any_call = false) const;
    Walk walk(uint32_t s, bool computed = false, uint32_t stop = 0) const;
    Walk walk_start(uint32_t s, bool strong_start = false, uint32_t stop = 0) const;
    bool may_return(uint32_t s, const Walk &w, bool sure = false) const;
    bool quiet(const Walk &w, uint32_t a) const;
    void add(uint32_t a, uint8_t origin, bool &changed);

    // discover_values.cpp: what the registers hold, read back along the code.
    static int writer(const std::vector<Insn> &ins, int from, int r);
    static int only_writer(const std::vector<Insn> &ins, int from, int r);
    static bool constant(const std::vector<Insn> &ins, int k, uint32_t &v);
    static bool entry_ra(const std::vector<Insn> &ins, int from, int r);
    bool jump_table(const std::vector<Insn> &ins, uint32_t start, uint32_t limit, Table &t) const;
    void code_pointers(const std::vector<Insn> &ins, Walk &w) const;
    static bool jumps_away(const std::vector<Insn> &ins, int j);
};

}  // namespace discover
