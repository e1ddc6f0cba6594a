// Minimal definitions of operations whose owners have not landed yet. Each one
// goes when its owner does.
#include <atomic>

#include "ee_kernel.h"
#include "game/debug_aids.h"
#include "gs/dmac.h"
#include "log.h"
#include "runtime.h"

// EE kernel.
std::atomic<uint32_t> vblank_count;
std::atomic<int> vblank_is_60hz;
std::atomic<int> ee_cur_thread{-1};
uint32_t ee_irq_pending;

extern "C" void ee_kernel_poll(EeCpu *)
{
    __atomic_store_n(&ee_irq_pending, 0, __ATOMIC_RELAXED);
}

extern "C" void ee_syscall(EeCpu *ctx, uint32_t pc)
{
    ee_fatal(ctx, "syscall %d at %08X: no EE kernel", (int)ctx->gpr[3].d[0], pc);
}

// DMA controller and GS worker: these go when the DMA controller lands. Weak,
// so tests of the memory map can put counting fakes in their place.
__attribute__((weak)) uint32_t dmac_read(uint32_t)
{
    return 0;
}
__attribute__((weak)) int dmac_write(EeCpu *, uint32_t, uint32_t)
{
    return 0;
}
__attribute__((weak)) int gs_thread_busy()
{
    return 0;
}
__attribute__((weak)) void gs_picture_flip() {}

// Game debugging aids: freed-memory poisoning is off.
void freed_block_report(const char *, uint32_t) {}

// Release tables: written by the translator into the generated sources. Until
// then no file is recognised.
#include "release.h"
extern "C" {
const EeFuncEntry ee_funcs_europe[1] = {};
const uint32_t ee_funcs_europe_count = 0;
const uint64_t ee_funcs_europe_fnv1a = 0;
const char ee_funcs_europe_sha1[41] = "";
const EeFuncEntry ee_funcs_japan[1] = {};
const uint32_t ee_funcs_japan_count = 0;
const uint64_t ee_funcs_japan_fnv1a = 0;
const char ee_funcs_japan_sha1[41] = "";
}

// Scripted presses: owned by the window and input code.
#include "gs/press.h"
void press_list_parse(const char *) {}
