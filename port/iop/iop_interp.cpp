// R3000 interpreter on iop_ram: no caches, no exceptions, no hardware
// registers; hooks stand in for the code at chosen addresses.
#include "iop_cpu.h"

#include "iop_kernel.h"
#include "iop_memory.h"
#include "runtime/log.h"

namespace {

// Runs IOP code one instruction at a time on a caller's context. iop_call sets up the registers
// and loops: a hook bound to the current address runs in place of the code there, otherwise the
// word is fetched and passed to execute, which hands major opcode 0 to special. Between
// instructions the loop looks at the tick flag, so interrupts and thread switches happen only
// there or inside hooks. The call ends when execution reaches the return sentinel.
constexpr uint32_t HOOK_COUNT = 0x80000;  // one per word of the 2 MiB
// An address with any of bits 23 to 28 set counts as unmapped. The top three bits are not tested,
// so 0x80030000 and 0xA0030000 pass like 0x00030000, while 0x1F801100 does not.
constexpr uint32_t UNMAPPED = 0x1F800000u;
constexpr int POLL_EVERY = 256;

// Indexed by address bits 2 to 20, so 0x00010000 and 0x80010000 share entry 0x4000.
IopHook hooks[HOOK_COUNT];
// Each log stops after 8 messages; the narrower loads and stores skip unmapped addresses silently.
unsigned unmapped_reads, unmapped_writes;

inline uint32_t load32(uint32_t a)
{
    if (a & UNMAPPED) {
        if (unmapped_reads < 8) {
            unmapped_reads++;
            log_printf("iop-lle", "read32 %08X (unmapped: 0)", a);
        }
        return 0;
    }
    return iop_read32(a);
}

inline void store32(uint32_t a, uint32_t v)
{
    if (a & UNMAPPED) {
        if (unmapped_writes < 8) {
            unmapped_writes++;
            log_printf("iop-lle", "write32 %08X = %08X (unmapped)", a, v);
        }
        return;
    }
    iop_write32(a, v);
}

inline uint32_t load16(uint32_t a)
{
    return (a & UNMAPPED) ? 0 : iop_read16(a);
}

inline uint32_t load8(uint32_t a)
{
    return (a & UNMAPPED) ? 0 : iop_read8(a);
}

inline void store16(uint32_t a, uint32_t v)
{
    if (!(a & UNMAPPED)) iop_write16(a, (uint16_t)v);
}

inline void store8(uint32_t a, uint32_t v)
{
    if (!(a & UNMAPPED)) iop_write8(a, (uint8_t)v);
}

void special(iop_cpu *c, uint32_t op, uint32_t x)
{
    uint32_t *r = c->r;
    const uint32_t rs = (op >> 21) & 31, rt = (op >> 16) & 31, rd = (op >> 11) & 31, sa = (op >> 6) & 31;
    // Both operands are read before anything is written, so rd may be the same register as rs or
    // rt.
    const uint32_t s = r[rs], t = r[rt];
    switch (op & 63) {
    case 0: r[rd] = t << sa; break;
    case 2: r[rd] = t >> sa; break;
    case 3: r[rd] = (uint32_t)((int32_t)t >> sa); break;
    // A variable shift uses only the low five bits of the count; a C++ shift by 32 or more would
    // be undefined.
    case 4: r[rd] = t << (s & 31); break;
    case 6: r[rd] = t >> (s & 31); break;
    case 7: r[rd] = (uint32_t)((int32_t)t >> (s & 31)); break;
    case 8: c->npc = s; break;
    case 9:
        c->npc = s;
        // The link skips the delay slot at x + 4.
        if (rd) r[rd] = x + 8;
        break;
    case 12: log_printf("iop-lle", "syscall at %08X", x); break;
    case 13: log_printf("iop-lle", "break at %08X", x); break;
    case 16: r[rd] = c->hi; break;
    case 17: c->hi = s; break;
    case 18: r[rd] = c->lo; break;
    case 19: c->lo = s; break;
    case 24: {
        // Widened before multiplying so the high half survives: -2 times 3 gives lo 0xFFFFFFFA and
        // hi 0xFFFFFFFF.
        int64_t p = (int64_t)(int32_t)s * (int32_t)t;
        c->lo = (uint32_t)p;
        c->hi = (uint32_t)((uint64_t)p >> 32);
        break;
    }
    case 25: {
        uint64_t p = (uint64_t)s * t;
        c->lo = (uint32_t)p;
        c->hi = (uint32_t)(p >> 32);
        break;
    }
    case 26:
        // Division by zero does not trap on the R3000: lo becomes 1 for a negative dividend and
        // all ones otherwise, and hi keeps the dividend. The host division must not be reached
        // with a zero divisor.
        if (t == 0) {
            c->lo = (int32_t)s < 0 ? 1 : 0xFFFFFFFFu;
            c->hi = s;
        } else if (s == 0x80000000u && t == 0xFFFFFFFFu) {
            // The quotient 2^31 does not fit in int32_t, and the C++ division would be undefined,
            // so the result is set by hand.
            c->lo = 0x80000000u;
            c->hi = 0;
        } else {
            c->lo = (uint32_t)((int32_t)s / (int32_t)t);
            c->hi = (uint32_t)((int32_t)s % (int32_t)t);
        }
        break;
    case 27:
        if (t == 0) {
            c->lo = 0xFFFFFFFFu;
            c->hi = s;
        } else {
            c->lo = s / t;
            c->hi = s % t;
        }
        break;
    // The trapping and non-trapping forms are the same here, as there are no exceptions; unsigned
    // arithmetic wraps.
    case 32:
    case 33: r[rd] = s + t; break;
    case 34:
    case 35: r[rd] = s - t; break;
    case 36: r[rd] = s & t; break;
    case 37: r[rd] = s | t; break;
    case 38: r[rd] = s ^ t; break;
    case 39: r[rd] = ~(s | t); break;
    case 42: r[rd] = (int32_t)s < (int32_t)t; break;
    case 43: r[rd] = s < t; break;
    default: log_printf("iop-lle", "unknown special %08X at %08X", op, x); break;
    }
}

// One instruction at x, whose word is op; PC and NPC have already moved on.
inline void execute(iop_cpu *c, uint32_t op, uint32_t x)
{
    uint32_t *r = c->r;
    const uint32_t rs = (op >> 21) & 31, rt = (op >> 16) & 31;
    const uint32_t simm = (uint32_t)(int32_t)(int16_t)op, zimm = op & 0xFFFF;
    // Relative to the delay slot: at x = 0x1000 an offset field of 0xFFFF gives 0x1004 - 4, a
    // branch to itself.
    const uint32_t branch = x + 4 + (simm << 2);
    switch (op >> 26) {
    case 0: special(c, op, x); break;
    case 1: {
        const int32_t s = (int32_t)r[rs];
        // The link is written whether or not the branch is taken; s was read first, so rs may be
        // r31. Bit 0 of rt then picks the test, set for >= 0 and clear for < 0.
        if ((rt & 0x1E) == 0x10) r[31] = x + 8;
        if ((rt & 1) ? s >= 0 : s < 0) c->npc = branch;
        break;
    }
    case 3: r[31] = x + 8; [[fallthrough]];
    case 2: c->npc = ((op << 2) & 0x0FFFFFFCu) | (x & 0xF0000000u); break;
    case 4:
        if (r[rs] == r[rt]) c->npc = branch;
        break;
    case 5:
        if (r[rs] != r[rt]) c->npc = branch;
        break;
    case 6:
        if ((int32_t)r[rs] <= 0) c->npc = branch;
        break;
    case 7:
        if ((int32_t)r[rs] > 0) c->npc = branch;
        break;
    case 8:
    case 9: r[rt] = r[rs] + simm; break;
    case 10: r[rt] = (int32_t)r[rs] < (int32_t)simm; break;
    case 11: r[rt] = r[rs] < simm; break;
    case 12: r[rt] = r[rs] & zimm; break;
    case 13: r[rt] = r[rs] | zimm; break;
    case 14: r[rt] = r[rs] ^ zimm; break;
    case 15: r[rt] = zimm << 16; break;
    case 16:
        // Only a move from a coprocessor 0 register does something: register 12 reads as a fixed
        // 0x401, the others as 0.
        if (rs == 0) r[rt] = ((op >> 11) & 31) == 12 ? 0x401 : 0;
        break;
    case 18: break;
    case 32: r[rt] = (uint32_t)(int32_t)(int8_t)load8(r[rs] + simm); break;
    case 33: r[rt] = (uint32_t)(int32_t)(int16_t)load16(r[rs] + simm); break;
    // Load word left fills the register from the top. With a & 3 = 1, sh is 8: the low two bytes
    // of the word go to the upper half and the lower half of rt is kept.
    case 34: {
        const uint32_t a = r[rs] + simm, sh = (a & 3) * 8;
        const uint32_t w = load32(a & ~3u);
        r[rt] = (r[rt] & (0x00FFFFFFu >> sh)) | (w << (24 - sh));
        break;
    }
    case 35: r[rt] = load32(r[rs] + simm); break;
    case 36: r[rt] = load8(r[rs] + simm); break;
    case 37: r[rt] = load16(r[rs] + simm); break;
    // Load word right is the other half: with a & 3 = 1, the upper three bytes of the word move
    // down and the top byte of rt is kept. Together, lwr at a and lwl at a + 3 load an unaligned
    // word.
    case 38: {
        const uint32_t a = r[rs] + simm, sh = (a & 3) * 8;
        const uint32_t w = load32(a & ~3u);
        r[rt] = (w >> sh) | (r[rt] & ~(0xFFFFFFFFu >> sh));
        break;
    }
    case 40: store8(r[rs] + simm, r[rt]); break;
    case 41: store16(r[rs] + simm, r[rt]); break;
    // Store word left merges into the aligned word: with a & 3 = 1, t is 16, so the upper half of
    // rt replaces the lower half in memory. The read bypasses load32 so that an unmapped address
    // is logged as a write only.
    case 42: {
        const uint32_t a = r[rs] + simm, t = 24 - (a & 3) * 8;
        const uint32_t w = (a & UNMAPPED) ? 0 : iop_read32(a & ~3u);
        store32(a & ~3u, (r[rt] >> t) | (w & ~(0xFFFFFFFFu >> t)));
        break;
    }
    case 43: store32(r[rs] + simm, r[rt]); break;
    case 46: {
        const uint32_t a = r[rs] + simm, sh = (a & 3) * 8;
        const uint32_t w = (a & UNMAPPED) ? 0 : iop_read32(a & ~3u);
        store32(a & ~3u, (r[rt] << sh) | (w & ~(0xFFFFFFFFu << sh)));
        break;
    }
    default: log_printf("iop-lle", "unknown opcode %08X at %08X", op, x); break;
    }
    // Instructions may write r0 freely, a nop among them; it is put back to zero here before the
    // next one reads it.
    r[0] = 0;
}

}  // namespace

void iop_hle_hook_set(uint32_t addr, IopHook fn)
{
    hooks[(addr >> 2) & (HOOK_COUNT - 1)] = fn;
}

uint32_t iop_arg(const iop_cpu *ctx, int index)
{
    if (index < 4) return ctx->r[IOP_A0 + index];
    // Index 4 is the first stack argument, at sp + 16, as the calling convention reserves 16 bytes
    // for a0-a3.
    return iop_read32(ctx->r[IOP_SP] + 4u * (uint32_t)index);
}

uint32_t iop_call(iop_cpu *c, uint32_t addr, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3)
{
    // Kept on the host stack, so nested calls on one context each restore their own caller's
    // registers.
    const iop_cpu saved = *c;
    c->r[4] = a0;
    c->r[5] = a1;
    c->r[6] = a2;
    c->r[7] = a3;
    c->r[IOP_T9] = addr;
    c->r[IOP_RA] = IOP_RETURN_SENTINEL;
    // Leaves the interrupted code's frame alone and gives the callee room for its argument area,
    // on an 8-byte boundary.
    c->r[IOP_SP] = (c->r[IOP_SP] - 64) & ~7u;
    c->pc = addr;
    c->npc = addr + 4;
    uint32_t x = addr;
    int countdown = POLL_EVERY;
    while (x != IOP_RETURN_SENTINEL) {
        // Looked up before the fetch, so the code under a hook is never executed from this loop.
        if (IopHook h = hooks[(x >> 2) & (HOOK_COUNT - 1)]) {
            h(c);
            // A thread ended while it waited in the hook: leave every frame at
            // once and keep its context as it is; it is no longer ours.
            if (iop_host_exiting()) return 0;
            c->r[0] = 0;
            // A hook has no delay slot or jump of its own; execution goes on at ra, which may
            // itself be hooked or be the sentinel.
            x = c->r[IOP_RA];
            c->pc = x;
            c->npc = x + 4;
            continue;
        }
        if (--countdown == 1) {
            countdown = POLL_EVERY;
            if (iop_intr_tick.load(std::memory_order_acquire)) {
                iop_intr_poll();
                if (iop_host_exiting()) return 0;
            }
        }
        const uint32_t op = iop_read32(x);
        // Moved on before executing, so a branch changes only npc. A branch at 0x1000 to 0x2000
        // leaves pc at 0x1004, the delay slot, which runs next and is followed by 0x2000.
        c->pc = c->npc;
        c->npc += 4;
        execute(c, op, x);
        x = c->pc;
    }
    // Read before the restore below overwrites it.
    const uint32_t v0 = c->r[IOP_V0];
    *c = saved;
    return v0;
}
