/*
 * Gives the loader tests their input. Sample modules and their symbols are read from the build
 * directory, while irx_make() puts a small ELF file together in memory. The word helpers read and
 * write single header fields by byte offset, both for irx_make() and for tests that damage a
 * finished file.
 */
#include "irx_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::string samples_dir()
{
    // Without the variable the paths are relative to the current directory.
    const char *b = getenv("TOVASK_BINARY_DIR");
    return std::string(b ? b : ".") + "/samples/";
}

}  // namespace

std::vector<uint8_t> irx_sample(const char *name)
{
    std::vector<uint8_t> out;
    FILE *f = fopen((samples_dir() + name + ".irx").c_str(), "rb");
    // A file that cannot be opened gives an empty result, not a failure.
    if (!f) return out;
    int ch;
    while ((ch = fgetc(f)) != EOF) out.push_back((uint8_t)ch);
    fclose(f);
    return out;
}

std::map<std::string, uint32_t> irx_symbols(const char *name)
{
    std::map<std::string, uint32_t> out;
    FILE *f = fopen((samples_dir() + name + ".sym").c_str(), "r");
    if (!f) return out;
    char line[256], kind, sym[200];
    unsigned addr;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "%x %c %199s", &addr, &kind, sym) == 3) out[sym] = addr;
    fclose(f);
    return out;
}

std::string irx_disc_path()
{
    const char *b = getenv("TOVASK_BINARY_DIR");
    return std::string(b ? b : ".") + "/tests/iop/irx_disc.iso";
}

std::vector<uint8_t> words(const std::vector<uint32_t> &w)
{
    std::vector<uint8_t> out(w.size() * 4);
    memcpy(out.data(), w.data(), out.size());
    return out;
}

uint32_t file_word(const std::vector<uint8_t> &f, uint32_t at)
{
    uint32_t v;
    memcpy(&v, f.data() + at, 4);
    return v;
}

void set_file_word(std::vector<uint8_t> &f, uint32_t at, uint32_t v)
{
    memcpy(f.data() + at, &v, 4);
}

std::vector<uint8_t> irx_make(uint32_t entry, const std::vector<IrxSection> &sections)
{
    // An ELF32 header has 52 bytes; fields not set below stay zero.
    std::vector<uint8_t> f(52);
    memcpy(f.data(),
           "\x7F"
           "ELF\x01\x01\x01",
           7);
    f[16] = 0x80;
    f[17] = 0xFF;
    f[18] = 8;  // MIPS
    set_file_word(f, 24, entry);
    std::vector<uint32_t> offsets;
    for (const IrxSection &s : sections) {
        // The offset is noted before the data goes in, and the padding after it keeps the next one
        // a multiple of 4: 5 bytes at 52 end at 57, so the next section starts at 60.
        offsets.push_back((uint32_t)f.size());
        f.insert(f.end(), s.data.begin(), s.data.end());
        while (f.size() % 4) f.push_back(0);
    }
    const uint32_t shoff = (uint32_t)f.size();
    set_file_word(f, 32, shoff);
    f[46] = 40;
    // The count is written as one byte, so up to 255 sections can be described.
    f[48] = (uint8_t)sections.size();
    for (size_t k = 0; k < sections.size(); k++) {
        const IrxSection &s = sections[k];
        std::vector<uint8_t> h(40);
        set_file_word(h, 4, s.type);
        set_file_word(h, 8, s.flags);
        set_file_word(h, 12, s.addr);
        set_file_word(h, 16, offsets[k]);
        // A NOBITS section has no data to measure, so its size must be given.
        set_file_word(h, 20, s.size ? s.size : (uint32_t)s.data.size());
        f.insert(f.end(), h.begin(), h.end());
    }
    return f;
}

uint32_t irx_section_header(const std::vector<uint8_t> &file, uint32_t k)
{
    // The entry size comes from the file itself, so the result follows a header that a test has
    // changed.
    uint16_t entsize;
    memcpy(&entsize, file.data() + 46, 2);
    return file_word(file, 32) + k * entsize;
}
