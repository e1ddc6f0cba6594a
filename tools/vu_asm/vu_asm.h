// A small assembler and disassembler for VU micro code, so that test programs
// read as text. One line is one pair, upper half first:
//
//   loop:  MADDx.xyzw vf4, vf1, vf8 [E] | IBNE vi1, vi0, loop   # comment
//
// The lower half "LOI 1.5" (or "LOI 0x3FC00000") sets the I bit with that
// word; ".word 0x..." on either side gives a raw word. Branch offsets are a
// label or a number of pairs counted from the delay slot. The disassembler
// writes the canonical text, which assembles back to the same words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Appends two words per pair (lower, upper) to *words. Returns "" on success,
// else "line N: what is wrong".
std::string vu_asm(const std::string &text, std::vector<uint32_t> *words);

std::string vu_disasm_pair(uint32_t lower, uint32_t upper);

// One line per pair, each ending in a newline.
std::string vu_disasm(const std::vector<uint32_t> &words);

// Every mnemonic the assembler knows, with sample operands, as canonical
// pair texts (upper forms paired with a lower NOP and the other way round).
std::vector<std::string> vu_asm_samples();

// The pairs (two words each) as one DMA packet that loads them into micro
// memory from address 0: a RET tag whose upper half and the quadwords after
// it carry NOP + MPG commands of at most 256 pairs each, padded to a quadword.
std::vector<uint32_t> vu_mpg_packet(const std::vector<uint32_t> &words);
