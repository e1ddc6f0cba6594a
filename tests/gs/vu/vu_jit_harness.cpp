/*
 * Turns generated C program texts into callable functions and supplies random machine states to
 * run them from. The texts are renamed so that several fit in one source file, compiled by
 * parallel gcc processes, loaded with dlopen and looked up by index. Apart from that, a start
 * state is drawn from the caller's random generator and copied, with a code image, into the global
 * VU1 unit. Loading leaves the drawn state unchanged, so one state can be loaded again before
 * another run.
 */
#include "vu_jit_harness.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "gs/vu/vu.h"

namespace {

// One program's text under its own name, its macros undefined after it.
void append_renamed(std::string *out, const std::string &text, size_t index)
{
    // Matched as exact text: a generator that spaces or names this line differently must be
    // changed together with it.
    const std::string head = "int vu_prog(Vu *v) {";
    size_t at = text.find(head);
    *out += text.substr(0, at);
    *out += "int vu_prog_" + std::to_string(index) + "(Vu *v) {";
    *out += text.substr(at + head.size());
    size_t pos = 0;
    // Macros are undefined because the next program in the same file may define the same names
    // differently. Only a #define at the start of a line counts.
    while ((pos = text.find("#define ", pos)) != std::string::npos) {
        if (pos == 0 || text[pos - 1] == '\n') {
            size_t b = pos + 8, e = b;
            while (e < text.size() && (isalnum((unsigned char)text[e]) || text[e] == '_')) e++;
            *out += "#undef " + text.substr(b, e - b) + "\n";
        }
        pos += 8;
    }
}

std::string source_root()
{
    const char *s = getenv("TOVASK_SOURCE_DIR");
    return s ? s : ".";
}

}  // namespace

std::vector<VuProgFn> vujit_test_build(const std::vector<std::string> &texts, const std::string &extra,
                                       std::string *error, double *gcc_seconds)
{
    char dir[] = "/tmp/vujit_test.XXXXXX";
    if (!mkdtemp(dir)) {
        *error = "mkdtemp failed";
        return {};
    }
    // Several files compiled at once, as the service's workers would.
    const size_t files = texts.size() < 6 ? texts.size() : 6;
    std::vector<std::string> sources(files), objects(files), commands(files);
    std::vector<std::string> bodies(files);
    // Text k goes to file k % files, and the symbol lookup below relies on the same rule. With 8
    // texts, file 0 holds programs 0 and 6. With no texts there are no files, and the result is
    // empty with *error untouched.
    for (size_t k = 0; k < texts.size(); k++) append_renamed(&bodies[k % files], texts[k], k);
    std::string root = source_root();
    for (size_t f = 0; f < files; f++) {
        sources[f] = std::string(dir) + "/batch" + std::to_string(f) + ".c";
        objects[f] = std::string(dir) + "/batch" + std::to_string(f) + ".so";
        FILE *fp = fopen(sources[f].c_str(), "w");
        if (!fp) {
            *error = "cannot write " + sources[f];
            return {};
        }
        fwrite(bodies[f].data(), 1, bodies[f].size(), fp);
        fclose(fp);
        // -ffp-contract=off keeps gcc from fusing a multiply and an add, which would round once
        // instead of twice and change results.
        commands[f] = "gcc -march=native -shared -fPIC -O2 -fno-strict-aliasing -ffp-contract=off " + extra + " -I'" +
                      root + "/port/runtime' -I'" + root + "/port/gs' -o '" + objects[f] + "' '" + sources[f] +
                      "' -lm 2>&1";
    }
    // Sized before the threads start; each thread writes only its own element, so no lock is
    // needed.
    std::vector<int> status(files);
    std::vector<std::string> output(files);
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (size_t f = 0; f < files; f++)
        workers.emplace_back([&, f] {
            FILE *p = popen(commands[f].c_str(), "r");
            if (!p) {
                status[f] = -1;
                return;
            }
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) output[f].append(buf, n);
            // The pipe is read to its end first, since gcc would block on a full pipe while pclose
            // waits for it.
            status[f] = pclose(p);
        });
    for (auto &w : workers) w.join();
    if (gcc_seconds) *gcc_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::vector<VuProgFn> fns(texts.size());
    std::vector<void *> handles(files);
    for (size_t f = 0; f < files; f++) {
        if (status[f] != 0) {
            *error = "gcc failed on " + sources[f] + ":\n" + output[f].substr(0, 4000);
            return {};
        }
        // RTLD_NOW makes a name this program does not export fail here, not in the middle of a
        // test.
        handles[f] = dlopen(objects[f].c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handles[f]) {
            *error = std::string("dlopen: ") + dlerror();
            return {};
        }
    }
    for (size_t k = 0; k < texts.size(); k++) {
        std::string name = "vu_prog_" + std::to_string(k);
        fns[k] = (VuProgFn)dlsym(handles[k % files], name.c_str());
        if (!fns[k]) {
            *error = "no " + name;
            return {};
        }
    }
    // The objects stay mapped; the files can go.
    for (size_t f = 0; f < files; f++) {
        unlink(sources[f].c_str());
        unlink(objects[f].c_str());
    }
    rmdir(dir);
    return fns;
}

namespace {

float special_float(std::mt19937 &rng)
{
    static const uint32_t specials[] = {0x00000000, 0x80000000, 0x7F800000, 0xFF800000, 0xFFC00000, 0x00000001,
                                        0x807FFFFF, 0x7F7FFFFF, 0xFF7FFFFF, 0x3F800000, 0xBF800000};
    uint32_t b;
    // Kinds 0 to 2 come up about once in ten each; the other seven give ordinary values.
    int kind = (int)(rng() % 10);
    if (kind == 0) b = specials[rng() % (sizeof specials / 4)];
    else if (kind == 1) b = (uint32_t)rng();                // any pattern (integers for FTOI/ITOF too)
    else if (kind == 2) b = (uint32_t)(rng() % 200) - 100;  // small integers
    else {
        // Hundredths from -100 to 100: a draw of 12345 gives 23.45.
        float f = (float)((double)(rng() % 20001) / 100.0 - 100.0);
        memcpy(&b, &f, 4);
    }
    float f;
    memcpy(&f, &b, 4);
    return f;
}

}  // namespace

VuStart vu_random_start(std::mt19937 &rng)
{
    // The order of the draws is part of the result: a draw added in the middle changes everything
    // after it for the same seed.
    VuStart s;
    memset(&s.v, 0, sizeof s.v);
    for (int r = 1; r < 32; r++)
        for (int k = 0; k < 4; k++) s.v.vf[r].f[k] = special_float(rng);
    for (int k = 0; k < 4; k++) s.v.acc.f[k] = special_float(rng);
    for (int r = 1; r < 16; r++) s.v.vi[r] = (u16)(rng() % 3 ? rng() % 64 : rng());
    s.v.i = special_float(rng);
    s.v.q = special_float(rng);
    s.v.p = special_float(rng);
    // A fixed exponent with 23 random fraction bits, so as a float r lies from 1 up to but not
    // including 2.
    s.v.r = 0x3F800000 | ((u32)rng() & 0x7FFFFF);
    s.v.mac = rng() & 0xFF;
    s.v.status = rng() & 0xFFF;
    s.v.clip = rng() & 0xFFFFFF;
    for (int k = 0; k < 4; k++) {
        s.v.fl_mac[k] = rng() & 0xFF;
        s.v.fl_status[k] = rng() & 0xFFF;
        s.v.fl_clip[k] = rng() & 0xFFFFFF;
    }
    s.v.fl_pos = rng() & 3;
    s.mem.resize(16384);
    for (size_t k = 0; k < 16384; k += 4) {
        float f = special_float(rng);
        memcpy(&s.mem[k], &f, 4);
    }
    s.top = rng() & 0x3FF;
    s.itop = rng() & 0x3FF;
    // Drawn last, so that the values above stay those of earlier sweeps.
    // Results still in flight, as a program that hands over leaves them.
    if (rng() % 3 == 0) {
        s.v.q_next = special_float(rng);
        s.v.q_wait = 1 + (s32)(rng() % 13);
    }
    if (rng() % 3 == 0) {
        s.v.p_next = special_float(rng);
        s.v.p_wait = 1 + (s32)(rng() % 54);
    }
    // NaNs with every kind of payload and sign, quiet and signalling.
    for (int n = (int)(rng() % 8); n > 0; n--) {
        uint32_t nan = (rng() & 0x80000000u) | 0x7F800000u | ((u32)rng() & 0x7FFFFF);
        // With a zero fraction the pattern would be an infinity, so the lowest bit is set.
        if (!(nan & 0x7FFFFF)) nan |= 1;
        // 0 to 123 pick a lane of vf1 to vf31 (10 gives vf3, lane 2), 124 to 127 a lane of acc,
        // and the last 32 a random word of memory.
        uint32_t where = rng() % 160;
        if (where < 124) s.v.vf[1 + where / 4].u[where % 4] = nan;
        else if (where < 128) s.v.acc.u[where - 124] = nan;
        else memcpy(&s.mem[(rng() % 4096) * 4], &nan, 4);
    }
    return s;
}

Vu &vu_load_start(const u8 *code, const VuStart &s)
{
    Vu &v = vu_units[1];
    // Saved first, because the assignment below overwrites the whole unit and the start state's
    // own pointers are null.
    u8 *mem = v.mem, *code_mem = v.code;
    v = s.v;
    v.mem = mem;
    v.code = code_mem;
    v.mem_mask = v.code_mask = 0x3FFF;
    v.id = 1;
    memcpy(vu1_code, code, sizeof vu1_code);
    memset(vu_decoded[1], 0, sizeof vu_decoded[1]);
    memcpy(vu1_mem, s.mem.data(), sizeof vu1_mem);
    vu1_top = s.top;
    return v;
}
