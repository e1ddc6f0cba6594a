// Shots as the program writes them: raw PPM, read back for comparison.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct PpmPicture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
};

// Empty when the file is missing, not a PPM of up to 4096 x 4096, or short.
inline PpmPicture read_ppm(const std::string &path)
{
    PpmPicture p;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return p;
    if (fscanf(f, "P6\n%d %d\n255\n", &p.w, &p.h) == 2 && p.w > 0 && p.h > 0 && p.w <= 4096 && p.h <= 4096) {
        p.rgb.resize((size_t)p.w * p.h * 3);
        if (fread(p.rgb.data(), 1, p.rgb.size(), f) != p.rgb.size()) p.rgb.clear();
    }
    fclose(f);
    return p;
}
