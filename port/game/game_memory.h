// Reads, writes and calls through addresses the game holds (objects, their
// fields and method tables). Each access is checked to lie inside one RAM or
// scratchpad region, and a method to be a function start, before it is made;
// the first bad one is logged under the hook's tag and turns every later
// access of the same GameMem into nothing (reads give 0), so a hook ends its
// work at a bad pointer instead of stopping the program.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "runtime/r5900.h"

struct GameMem {
    EeCpu *c;
    const char *tag;
    bool ok = true;

    GameMem(EeCpu *ctx, const char *log_tag) : c(ctx), tag(log_tag) {}

    // Host bytes of [addr, addr + n), or null (logged) once anything failed.
    uint8_t *bytes(uint32_t addr, uint32_t n);

    template <class T> T get(uint32_t addr)
    {
        T v{};
        if (uint8_t *p = bytes(addr, sizeof v)) memcpy(&v, p, sizeof v);
        return v;
    }
    template <class T> void put(uint32_t addr, T v)
    {
        if (uint8_t *p = bytes(addr, sizeof v)) memcpy(p, &v, sizeof v);
    }
    uint32_t u32(uint32_t addr)
    {
        return get<uint32_t>(addr);
    }
    uint16_t u16(uint32_t addr)
    {
        return get<uint16_t>(addr);
    }
    uint8_t u8(uint32_t addr)
    {
        return get<uint8_t>(addr);
    }
    float f32(uint32_t addr)
    {
        return get<float>(addr);
    }

    // A game function at a fixed address of the release: called with ra = 0
    // while nothing has failed; v0's low 32 bits, else 0.
    uint32_t call(uint32_t fn, std::initializer_list<uint32_t> args);
    // A method whose address the game keeps at the word table + offset:
    // called as above when that word is a function start.
    uint32_t method(uint32_t table, uint32_t offset, std::initializer_list<uint32_t> args);
};
