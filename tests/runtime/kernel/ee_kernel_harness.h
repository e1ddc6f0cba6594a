// Native functions standing in for translated EE code: they set registers and
// enter the kernel as translated code does. A scenario runs the real kernel in
// a child process and reports what happened through stderr and Exit.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "runtime/kernel/ee_kernel_internal.h"
#include "runtime/log.h"
#include "runtime/memory/ee_memory.h"
#include "runtime/platform.h"
#include "runtime/program.h"
#include "runtime/runtime.h"

namespace kt {

enum : uint32_t { SYSCALL_PC = 0x1000F0, PARAM_AREA = 0x20000, RESULT_AREA = 0x30000 };

// Kernel call numbers used by the tests.
enum : int32_t {
    SetGsCrt = 2,
    Exit = 4,
    AddIntcHandler = 16,
    RemoveIntcHandler = 17,
    AddDmacHandler = 18,
    EnableIntc = 20,
    DisableIntc = 21,
    EnableDmac = 22,
    DisableDmac = 23,
    SetAlarm = 24,
    ReleaseAlarm = 25,
    CreateThread = 32,
    DeleteThread = 33,
    StartThread = 34,
    ExitThread = 35,
    TerminateThread = 37,
    ChangeThreadPriority = 41,
    RotateThreadReadyQueue = 43,
    ReleaseWaitThread = 45,
    GetThreadId = 47,
    ReferThreadStatus = 48,
    SleepThread = 50,
    WakeupThread = 51,
    iWakeupThread = -52,
    CancelWakeupThread = 53,
    SuspendThread = 55,
    ResumeThread = 57,
    SetupThread = 60,
    SetupHeap = 61,
    EndOfHeap = 62,
    CreateSema = 64,
    DeleteSema = 65,
    SignalSema = 66,
    iSignalSema = -67,
    WaitSema = 68,
    PollSema = 69,
    ReferSemaStatus = 71,
    GetOsdConfigParam = 75,
    GsGetIMR = 112,
    GsPutIMR = 113,
    SetSyscall = 116,
    MachineType = 126,
    GetMemorySize = 127,
};

// A SYSCALL instruction: number in v1, arguments in a0-a3; returns v0.
inline int64_t sys(EeCpu *c, int32_t n, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0)
{
    c->gpr[3].d[0] = ee_sext32((uint32_t)n);
    c->gpr[4].d[0] = ee_sext32(a0);
    c->gpr[5].d[0] = ee_sext32(a1);
    c->gpr[6].d[0] = ee_sext32(a2);
    c->gpr[7].d[0] = ee_sext32(a3);
    ee_syscall(c, SYSCALL_PC);
    return (int64_t)c->gpr[2].d[0];
}

inline uint32_t word(uint32_t addr)
{
    return ee_load32(nullptr, addr);
}

// What a scenario did, in order; touched only by whoever runs EE code.
inline std::string &out()
{
    static std::string s;
    return s;
}
inline void note(const char *s)
{
    out() += s;
}
inline void note_char(uint32_t ch)
{
    out() += (char)ch;
}
// Notes a thread's tag and its start argument (a character); returns the argument.
inline uint32_t note_start(EeCpu *c, const char *tag)
{
    uint32_t arg = (uint32_t)c->gpr[4].d[0];
    note(tag);
    note_char(arg);
    return arg;
}
inline void expect_eq(int64_t got, int64_t want, const char *what)
{
    if (got != want) out() += "[" + std::string(what) + "=" + std::to_string(got) + "]";
}

[[noreturn]] inline void finish(EeCpu *c)
{
    fprintf(stderr, "out=%s\n", out().c_str());
    sys(c, Exit, 0);
    abort();
}

// CreateThread with a parameter block in EE memory; each call its own block.
inline int make_thread(EeCpu *c, uint32_t entry, int prio, uint32_t gp = 0)
{
    static uint32_t next;
    uint32_t blk = PARAM_AREA + 64 * (next++ % 64);
    uint32_t w[9] = {0, entry, 0x1000000 + 0x10000 * (next % 64), 0x8000, gp, (uint32_t)prio, 0, 0x11, 0x22};
    for (int i = 0; i < 9; i++) ee_store32(c, blk + 4 * i, w[i]);
    return (int)sys(c, CreateThread, blk);
}

inline int make_sema(EeCpu *c, uint32_t init, uint32_t max)
{
    uint32_t blk = PARAM_AREA + 0x1000;
    uint32_t w[6] = {0, max, init, 0, 0x33, 0x44};
    for (int i = 0; i < 6; i++) ee_store32(c, blk + 4 * i, w[i]);
    return (int)sys(c, CreateSema, blk);
}

// Word i of ReferThreadStatus / ReferSemaStatus.
inline uint32_t thread_status(EeCpu *c, int id, int i)
{
    sys(c, ReferThreadStatus, (uint32_t)id, RESULT_AREA);
    return word(RESULT_AREA + 4 * i);
}
inline uint32_t sema_status(EeCpu *c, int id, int i)
{
    sys(c, ReferSemaStatus, (uint32_t)id, RESULT_AREA);
    return word(RESULT_AREA + 4 * i);
}
enum { TS_STATUS = 0, TS_PRIO = 6, TS_WAIT_KIND = 9, TS_WAKEUPS = 11, SS_COUNT = 0, SS_WAITERS = 3 };

inline void use_table(const EeFuncEntry *tab, uint32_t count)
{
    ee_func_table = tab;
    ee_func_count = count;
}

template <size_t N> void use_table(const EeFuncEntry (&tab)[N])
{
    ee_ram_alloc();
    use_table(tab, N);
}

// Child process body: the "game" thread runs the kernel from the entry with
// the table already selected and EE memory filled.
[[noreturn]] inline void run_kernel_from(uint32_t entry)
{
    ee_boot_entry = entry;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 0x4000000);
    pthread_t th;
    if (pthread_create(&th, &attr, game_thread_main, nullptr)) abort();
    // Only a safety net for a scenario that hangs: under a sanitizer on a busy
    // machine a sound one can take more than a minute.
    sleep(150);
    fprintf(stderr, "scenario timed out\n");
    _exit(124);
}

template <size_t N> [[noreturn]] void run_kernel(const EeFuncEntry (&tab)[N], uint32_t entry)
{
    use_table(tab);
    run_kernel_from(entry);
}

}  // namespace kt
