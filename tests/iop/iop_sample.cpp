/*
 * Loads a sample program for the tests: the .bin image goes to the start of iop_ram, and the .sym
 * lines fill the map in which at() looks up addresses.
 */
#include "iop_sample.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "iop/iop_kernel.h"
#include "iop/iop_memory.h"

uint32_t IopSample::at(const std::string &name) const
{
    auto it = symbols.find(name);
    EXPECT_NE(it, symbols.end()) << name;
    // The expectation above does not stop the test, so the end iterator must not be read here.
    return it == symbols.end() ? 0 : it->second;
}

bool iop_sample_load(const char *name, IopSample *out)
{
    const char *bin_dir = getenv("TOVASK_BINARY_DIR");
    if (!bin_dir) return false;
    std::string base = std::string(bin_dir) + "/samples/" + name;
    FILE *f = fopen((base + ".bin").c_str(), "rb");
    if (!f) return false;
    std::vector<uint8_t> image(IOP_HEAP_START);
    size_t n = fread(image.data(), 1, image.size(), f);
    // A byte left after a full buffer means the image would reach into the heap; exactly
    // IOP_HEAP_START bytes still fit.
    bool too_big = fgetc(f) != EOF;
    fclose(f);
    if (too_big) return false;
    memset(iop_ram, 0, IOP_HEAP_START);
    memcpy(iop_ram, image.data(), n);
    f = fopen((base + ".sym").c_str(), "r");
    if (!f) return false;
    char line[256], kind, sym[200];
    unsigned addr;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "%x %c %199s", &addr, &kind, sym) == 3) out->symbols[sym] = addr;
    fclose(f);
    return true;
}
