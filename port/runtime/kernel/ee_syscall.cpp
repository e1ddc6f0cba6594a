// The EE kernel's call interface: SetSyscall vectors, the table of served
// numbers, and the calls that belong to no other kernel service.
#include <array>
#include <cstdio>
#include <unistd.h>

#include "ee_kernel_internal.h"
#include "gs/display/display.h"
#include "iop/sif/sif.h"
#include "runtime/exit_actions.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

// Serves the syscall instruction of translated EE code: the number comes from v1, the arguments
// from a0-a3 and t0, and the result goes to v0. A non-negative number up to 255 goes first to a
// vector the game installed, which bypasses sys_table; otherwise the table's function runs with
// ee_kernel_lock held. Events, preemption and the end of a stopped thread are then handled before
// the lock is released. The small calls here share the heap end, the GS mask and thread slot 1, so
// SetupThread has to come before a SetupHeap that ends at the stack.
static uint32_t ee_syscall_vectors[256];
static uint8_t ee_syscall_skip_log[256];
static uint32_t ee_heap_end;
// Only stored: a put returns the old value and a get the last one put, or 0xFF00 before the first
// put.
static uint32_t gs_imr = 0xFF00;

static int32_t sys_nothing(const EeSysCall &)
{
    return 0;
}

static int32_t sys_set_gs_crt(const EeSysCall &c)
{
    log_printf("kernel", "SetGsCrt(interlace=%u, mode=%u, field=%u)", c.a0, c.a1, c.a2);
    // Mode 2 is NTSC and mode 3 PAL; another mode leaves the vblank rate as it was.
    if (c.a1 == 2) vblank_is_60hz.store(1, std::memory_order_relaxed);
    else if (c.a1 == 3) vblank_is_60hz.store(0, std::memory_order_relaxed);
    display_set_crt(c.a0, c.a1, c.a2);
    return 0;
}

static int32_t sys_exit(const EeSysCall &c)
{
    log_printf("kernel", "Exit(%d)", (int)c.a0);
    // _exit runs no atexit handlers and flushes no stdio buffers, so the exit actions and both
    // flushes have to come first.
    exit_actions_run();
    fflush(stdout);
    fflush(stderr);
    _exit((int)c.a0);
}

static int32_t sys_setup_thread(const EeSysCall &c)
{
    uint32_t sp, start;
    // A stack of -1 asks for the top of the 32 MB RAM: size 0x20000 gives start 0x1FE0000 and sp
    // 0x1FFFFC0. Otherwise sp lies 64 bytes below the end: stack 0x1F00000 with size 0x10000 gives
    // 0x1F0FFC0.
    if (c.a1 == 0xFFFFFFFFu) {
        sp = 0x1FFFFC0;
        start = 0x2000000 - c.a2;
    } else {
        sp = c.a1 + c.a2 - 64;
        start = c.a1;
    }
    EeThread &t = ee_threads[1];
    t.gp = c.a0;
    t.stack = start;
    t.stack_size = c.a2;
    log_printf("kernel", "SetupThread(gp=%08X, stack=%08X, size=%X) -> sp %08llX", c.a0, c.a1, c.a2,
               (unsigned long long)sp);
    return (int32_t)sp;
}

static int32_t sys_setup_heap(const EeSysCall &c)
{
    // A size of -1 lets the heap grow up to the main thread's stack. Until SetupThread has run,
    // that is the 0x1FF0000 set by ee_main_thread_run.
    uint32_t end = c.a1 == 0xFFFFFFFFu ? ee_threads[1].stack : c.a0 + c.a1;
    ee_heap_end = end;
    log_printf("kernel", "SetupHeap(%08X, %X) -> end %08X", c.a0, c.a1, end);
    return (int32_t)end;
}

static int32_t sys_end_of_heap(const EeSysCall &)
{
    return (int32_t)ee_heap_end;
}

static int32_t sys_get_osd_config(const EeSysCall &c)
{
    ee_store32(c.ctx, c.a0, 0x240);
    return 0;
}

static int32_t sys_gs_get_imr(const EeSysCall &)
{
    return (int32_t)gs_imr;
}

static int32_t sys_gs_put_imr(const EeSysCall &c)
{
    uint32_t prev = gs_imr;
    gs_imr = c.a0;
    return (int32_t)prev;
}

static int32_t sys_set_syscall(const EeSysCall &c)
{
    log_printf("kernel", "SetSyscall(%u, %08X %s)", c.a0, c.a1, ee_func_name(c.a1));
    // A higher number would overrun the 256 vectors and is ignored. The copy at 0x800 lets guest
    // code read the vector back: number 83 is stored at 0x94C. Storing 0 puts the number back on
    // sys_table.
    if (c.a0 <= 255) {
        ee_syscall_vectors[c.a0] = c.a1;
        ee_store32(c.ctx, 0x800 + 4 * c.a0, c.a1);
    }
    return 0;
}

static int32_t sys_sif(const EeSysCall &c)
{
    return sif_ee_syscall(c.ctx, c.n, c.irq, c.a0, c.a1, c.a2);
}

static int32_t sys_machine_type(const EeSysCall &)
{
    return 0;
}

static int32_t sys_memory_size(const EeSysCall &)
{
    return 0x2000000;
}

// Numbers 0-127; the paired numbers (the "i" names) behave alike: only the
// sign of the number picks the interrupt form.
static constexpr std::array<EeSysFn, 128> sys_table = [] {
    // Entries not set below stay null, which ee_syscall reports as not implemented.
    std::array<EeSysFn, 128> t{};
    t[2] = sys_set_gs_crt;
    t[4] = sys_exit;
    t[16] = ee_sys_add_intc_handler;
    t[17] = ee_sys_remove_intc_handler;
    t[18] = ee_sys_add_dmac_handler;
    t[19] = ee_sys_remove_dmac_handler;
    t[20] = t[26] = ee_sys_enable_intc;
    t[21] = t[27] = ee_sys_disable_intc;
    t[22] = t[28] = ee_sys_enable_dmac;
    t[23] = t[29] = ee_sys_disable_dmac;
    t[24] = t[30] = ee_sys_set_alarm;
    t[25] = t[31] = ee_sys_release_alarm;
    t[32] = ee_sys_create_thread;
    t[33] = ee_sys_delete_thread;
    t[34] = ee_sys_start_thread;
    t[35] = ee_sys_exit_thread;
    t[36] = ee_sys_exit_delete_thread;
    t[37] = t[38] = ee_sys_terminate_thread;
    t[41] = t[42] = ee_sys_change_priority;
    t[43] = t[44] = ee_sys_rotate_ready_queue;
    t[45] = t[46] = ee_sys_release_wait;
    t[47] = ee_sys_get_thread_id;
    t[48] = t[49] = ee_sys_refer_thread_status;
    t[50] = ee_sys_sleep_thread;
    t[51] = t[52] = ee_sys_wakeup_thread;
    t[53] = t[54] = ee_sys_cancel_wakeup;
    t[55] = t[56] = ee_sys_suspend_thread;
    t[57] = t[58] = ee_sys_resume_thread;
    t[60] = sys_setup_thread;
    t[61] = sys_setup_heap;
    t[62] = sys_end_of_heap;
    t[64] = ee_sys_create_sema;
    t[65] = ee_sys_delete_sema;
    t[66] = t[67] = ee_sys_signal_sema;
    t[68] = ee_sys_wait_sema;
    t[69] = t[70] = ee_sys_poll_sema;
    t[71] = t[72] = ee_sys_refer_sema_status;
    t[74] = sys_nothing;  // SetOsdConfigParam
    t[75] = sys_get_osd_config;
    t[100] = t[104] = sys_nothing;  // FlushCache
    t[112] = sys_gs_get_imr;
    t[113] = sys_gs_put_imr;
    t[115] = sys_nothing;  // SetVSyncFlag
    t[116] = sys_set_syscall;
    for (int n = 118; n <= 122; n++) t[n] = sys_sif;
    t[124] = sys_nothing;  // Deci2Call
    t[126] = sys_machine_type;
    t[127] = sys_memory_size;
    return t;
}();

// A vector the game installed: its function runs like game code, or the call
// is skipped when the vector is no known function.
static bool run_vector(EeCpu *ctx, uint32_t n, uint32_t pc)
{
    uint32_t vec = ee_syscall_vectors[n];
    if (!vec) return false;
    if (ee_func_find(vec)) {
        // The kernel keeps the caller's ra: translated callers take a changed
        // ra for a non-local jump.
        uint64_t ra = ctx->gpr[31].d[0];
        // The function returns to the instruction after the syscall: pc 0x100200 gives ra
        // 0x100204. Its result is already in v0, so nothing is written there afterwards.
        ee_kernel_call(ctx, vec, pc + 4, "syscall vector");
        ctx->gpr[31].d[0] = ra;
        return true;
    }
    if (ee_syscall_skip_log[n]++ == 0)
        log_printf("kernel", "syscall %u -> kernel patch at %08X: skipped (HLE)", n, vec);
    ctx->gpr[2].d[0] = 0;
    return true;
}

extern "C" void ee_syscall(EeCpu *ctx, uint32_t pc)
{
    int32_t v1 = (int32_t)ctx->gpr[3].d[0];
    int irq = v1 < 0;
    // The unsigned subtraction also holds for the lowest int32_t, where a signed negation would
    // overflow. A v1 of -67 gives n = 67 with irq = 1.
    uint32_t n = irq ? 0u - (uint32_t)v1 : (uint32_t)v1;
    // Interrupt forms never go through a vector. The lock is taken only below, so the game's
    // function does not run under a lock held by this call.
    if (!irq && n <= 255 && run_vector(ctx, n, pc)) return;

    EeSysCall c{ctx,
                n,
                irq,
                (uint32_t)ctx->gpr[4].d[0],
                (uint32_t)ctx->gpr[5].d[0],
                (uint32_t)ctx->gpr[6].d[0],
                (uint32_t)ctx->gpr[7].d[0],
                (uint32_t)ctx->gpr[8].d[0]};
    const char *sign = irq ? "-" : "";
    ee_kernel_lock.lock();
    if (log_level > 2)
        log_printf("sys", "thread %d: %s0x%X(%X, %X, %X) from %s", ee_cur_thread.load(std::memory_order_relaxed), sign,
                   n, c.a0, c.a1, c.a2, ee_func_name(pc));
    EeSysFn fn = n < sys_table.size() ? sys_table[n] : nullptr;
    int32_t result = 0;
    if (fn) result = fn(c);
    else
        log_printf("kernel", "syscall %s0x%X (a0=%08X a1=%08X a2=%08X a3=%08X t0=%08X) from %s: not implemented", sign,
                   n, c.a0, c.a1, c.a2, c.a3, c.t0, ee_func_name(pc));
    // Events can make a better thread ready, so the preemption check follows them. The stale check
    // comes last and ends a thread that stopped itself in this call, so such a thread never
    // reaches the write to v0.
    ee_kernel_events();
    ee_preempt_check();
    ee_leave_if_stale();
    ee_kernel_lock.unlock();
    ctx->gpr[2].d[0] = ee_sext32((uint32_t)result);
}
