// Hook tests: native stubs standing in for the game functions that hooks
// call, at the addresses of the selected release, each recording its calls.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "runtime/hook_call.h"
#include "runtime/disc/release.h"
#include "runtime/kernel/ee_kernel_harness.h"

namespace ht {

// One call of a game function as the stub saw it.
struct GameCall {
    int slot;  // ReleaseAddrs slot of the function
    uint32_t a0, a1, ra;
    uint64_t a0_register;  // all 64 bits of a0
};

inline std::vector<GameCall> &calls()
{
    static std::vector<GameCall> v;
    return v;
}

// What a stub leaves in v0: the slot number in the high half, so results tell
// the functions apart; and every other register scribbled over, as game code
// may.
constexpr uint32_t stub_result(int slot)
{
    return 0x5A000000u | (uint32_t)slot << 16;
}

// Scripted results by slot, given the call; a slot without one answers
// stub_result.
inline std::map<int, std::function<uint32_t(const GameCall &)>> &answers()
{
    static std::map<int, std::function<uint32_t(const GameCall &)>> m;
    return m;
}

template <int Slot> void game_stub(EeCpu *c)
{
    GameCall call{Slot, hook_reg(c, EE_A0), hook_reg(c, EE_A0 + 1), hook_reg(c, EE_RA), c->gpr[EE_A0].d[0]};
    calls().push_back(call);
    auto answer = answers().find(Slot);
    for (int r = 1; r < 32; r++) c->gpr[r].d[0] = c->gpr[r].d[1] = 0xDEAD0000u + (uint32_t)r;
    c->hi[0] = c->lo[1] = c->sa = 7;
    c->fpr[12] = c->fcr31 = 0x3F800000;
    c->vf[5][2] = 2.5f;
    c->vi[3] = 9;
    c->vu_q = 1;
    hook_result(c, answer != answers().end() ? answer->second(call) : stub_result(Slot));
}

// A stub for a game method at addr, recorded under slot 100 + Id.
template <int Id> EeFuncEntry method_at(uint32_t addr)
{
    return {addr, 4, game_stub<100 + Id>, "method stub"};
}

// Game-function slots 0-12 of ReleaseAddrs.
constexpr int GAME_FUNCTIONS = 13;

template <int... S> std::vector<EeFuncEntry> stub_rows(const ReleaseAddrs &r, std::integer_sequence<int, S...>)
{
    const uint32_t *slots = reinterpret_cast<const uint32_t *>(&r);
    return {EeFuncEntry{slots[S], 4, game_stub<S>, "game stub"}...};
}

// Selects release rel: its addresses and a table of stubs at them, with the
// method stubs of extra; forgets the calls and scripted results.
inline void use_release(int rel, const std::vector<EeFuncEntry> &extra = {})
{
    static std::vector<EeFuncEntry> rows;
    release_addrs = release_addrs_table[rel];
    release_index = rel;
    rows = stub_rows(release_addrs, std::make_integer_sequence<int, GAME_FUNCTIONS>{});
    rows.insert(rows.end(), extra.begin(), extra.end());
    answers().clear();
    std::sort(rows.begin(), rows.end(),
              [](const EeFuncEntry &a, const EeFuncEntry &b) { return a.ee_addr < b.ee_addr; });
    ee_ram_alloc();
    kt::use_table(rows.data(), (uint32_t)rows.size());
    calls().clear();
}

// Puts a string into EE memory.
inline void put_string(uint32_t addr, const char *s)
{
    memcpy(ee_host_ptr(addr), s, strlen(s) + 1);
}

}  // namespace ht
