// The built-in VU1 programs that the first stage generated from the European
// executable (the stand-in here): the table's form, and every program against
// the interpreter from the harness's random start states. The service is off in this
// program (TOVASK_VUJIT=0), so vu_run interprets; built-in programs are called
// directly, and a program that leaves compiled code is interpreted on.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "gs/vu/vu.h"
#include "gs/vu/vu_jit_gen.h"
#include "gs/vu/vu_jit_service.h"
#include "gs/vu/vu_scan.h"
#include "runtime/disc/boot.h"
#include "runtime/disc/release.h"
#include "runtime/memory/ee_memory.h"
#include "runtime/runtime.h"
#include "vu_jit_harness.h"

namespace {

// The harness's random state; quadword 7 holds an empty GIF packet for the
// stand-in's XGKICK.
VuStart random_start(std::mt19937 &rng)
{
    VuStart s = vu_random_start(rng);
    const u32 eop[4] = {0x8000, 0, 0, 0};
    memcpy(&s.mem[7 * 16], eop, 16);
    return s;
}

struct Outcome {
    Vu v;
    std::vector<u8> mem;
};

Outcome run(const u8 *image, int entry, const VuStart &s, VuProgFn fn)
{
    Vu &v = vu_load_start(image, s);
    if (!fn) {
        vu_run(1, entry, s.itop);
    } else {
        // What vu_run does around native code.
        vu1_itop = s.itop;
        v.pc = (u32)entry * 8;
        v.vf[0].f[0] = v.vf[0].f[1] = v.vf[0].f[2] = 0, v.vf[0].f[3] = 1;
        unsigned csr = _mm_getcsr();
        _mm_setcsr(csr | 0x8040);
        int r = fn(&v);
        if (r == 0) {
            vu_wait_q(&v);
            vu_wait_p(&v);
        }
        _mm_setcsr(csr);
        if (r != 0) vu_run(1, -1, s.itop);
    }
    return {v, std::vector<u8>(vu1_mem, vu1_mem + sizeof vu1_mem)};
}

std::string difference(const Outcome &a, const Outcome &b)
{
    for (int r = 1; r < 32; r++)
        if (memcmp(a.v.vf[r].u, b.v.vf[r].u, 16)) return "vf" + std::to_string(r);
    for (int r = 1; r < 16; r++)
        if (a.v.vi[r] != b.v.vi[r]) return "vi" + std::to_string(r);
    if (memcmp(&a.v.acc, &b.v.acc, 16)) return "acc";
    if (memcmp(&a.v.q, &b.v.q, 4) || memcmp(&a.v.p, &b.v.p, 4) || memcmp(&a.v.i, &b.v.i, 4)) return "q, p or i";
    if (a.v.r != b.v.r || a.v.clip != b.v.clip || a.v.pc != b.v.pc) return "r, clip or pc";
    if (a.mem != b.mem) return "memory";
    return "";
}

}  // namespace

TEST(VuBuiltinPrograms, TableIsSortedWithTheHeaderHash)
{
    ASSERT_GT(vu_builtin_rows(), 0);
    for (int i = 1; i < vu_builtin_count; i++) EXPECT_LT(vu_builtin[i - 1].key, vu_builtin[i].key) << i;
    EXPECT_NE(vu_builtin_header_hash, 0u);
    for (int i = 0; i < vu_builtin_count; i++) EXPECT_EQ(vu_builtin_find(vu_builtin[i].key), vu_builtin[i].fn);
}

// Rebuilds the images of the stand-in's code area as the scan does and runs
// every program found there, built in and interpreted.
TEST(VuBuiltinPrograms, EveryProgramMatchesTheInterpreter)
{
    ee_ram_alloc();
    u32 entry;
    ASSERT_EQ(elf_load(TOVASK_SAMPLES_DIR "/stand_in_europe.elf", &entry), 0);
    release_addrs = release_addrs_table[0];
    vujit_header_hash = vu_builtin_header_hash;  // the keys the generator computed
    const u8 *area = ee_ram + release_addrs.data_vu1_code;

    std::set<u64> seen;
    int compared = 0, endless = 0;
    std::mt19937 rng(23);
    u8 reach[2048];
    auto image_programs = [&](u32 end) {
        int keys = 0;
        ASSERT_EQ(vujit_queue_image((int)(end / 8), &keys), 0);  // every one is built in
        for (int i = 0; i < vu_scan_state.entry_count; i++) {
            int e = vu_scan_state.entries[i];
            vujit_reach(vu_scan_state.image, e, reach);
            u64 key = vu_program_key(vu_scan_state.image, e, reach);
            VuProgFn fn = vu_builtin_find(key);
            ASSERT_NE(fn, nullptr) << "entry " << e;
            if (!seen.insert(key).second) continue;
            static u8 image[16384];
            memcpy(image, vu_scan_state.image, sizeof image);
            for (int k = 0; k < 8; k++) {
                VuStart s = random_start(rng);
                uint64_t pairs = vu_stats.pairs;
                Outcome a = run(image, e, s, nullptr);
                // A jump into an endless loop stops only at the interpreter's
                // budget, which the two runs reach at different points.
                if (vu_stats.pairs - pairs >= (uint64_t)VU_PAIR_BUDGET) {
                    endless++;
                    continue;
                }
                Outcome b = run(image, e, s, fn);
                std::string d = difference(a, b);
                ASSERT_EQ(d, "") << "program at pair " << e << ", start " << k;
                compared++;
            }
        }
    };
    memset(vu_scan_state.image, 0, sizeof vu_scan_state.image);
    u32 size, resident_end = vujit_parse_mpg_packet(area, 62848, 0, &size);
    ASSERT_GT(resident_end, 0u);
    memcpy(vu_scan_state.resident, vu_scan_state.image, sizeof vu_scan_state.image);
    image_programs(resident_end);
    for (u32 at = size; at + 16 <= 62848; at += size) {
        memcpy(vu_scan_state.image, vu_scan_state.resident, sizeof vu_scan_state.image);
        u32 end = vujit_parse_mpg_packet(area + at, 62848 - at, resident_end, &size);
        if (end > resident_end) image_programs(end);
    }
    EXPECT_EQ((int)seen.size(), vu_builtin_count);
    printf("%d runs compared, %d left out (endless loops)\n", compared, endless);
    EXPECT_GT(compared, 6 * endless);
}
