// IRX files for the loader tests: the sample modules as built, and small
// modules made here, whole or damaged on purpose.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// The text holds the part.
inline ::testing::AssertionResult has_text(const std::string &text, const std::string &part)
{
    if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << part << "\" not in:\n" << text;
}
#define EXPECT_HAS(text, part) EXPECT_TRUE(has_text(text, part))

std::vector<uint8_t> irx_sample(const char *name);
// Symbols of a sample (offsets from its load base).
std::map<std::string, uint32_t> irx_symbols(const char *name);
// The test disc with VXT.IRX, RVXT.IRX, SPIN.IRX and the 5000-byte DATA.BIN.
std::string irx_disc_path();

struct IrxSection {
    uint32_t type, flags, addr;
    std::vector<uint8_t> data;  // file contents (none for NOBITS)
    uint32_t size;              // sh_size; for PROGBITS and REL the data size when 0
};

constexpr uint32_t IRX_PROGBITS = 1, IRX_NOBITS = 8, IRX_REL = 9;
constexpr uint32_t IRX_ALLOC = 2, IRX_EXEC = 4;

// ELF header, section contents in order, then the header table (40 bytes each).
std::vector<uint8_t> irx_make(uint32_t entry, const std::vector<IrxSection> &sections);
// Byte offset in the file of section k's header.
uint32_t irx_section_header(const std::vector<uint8_t> &file, uint32_t k);

std::vector<uint8_t> words(const std::vector<uint32_t> &w);
uint32_t file_word(const std::vector<uint8_t> &f, uint32_t at);
void set_file_word(std::vector<uint8_t> &f, uint32_t at, uint32_t v);
