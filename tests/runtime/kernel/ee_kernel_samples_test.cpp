// The kernel sample programs, translated: each is loaded into EE memory and run
// from its entry under the real kernel in a child process, and reports through
// Exit (0, or the number of its first failed check) and its order log in memory.
#include <cstring>
#include <ostream>
#include <string>

#include "ee_kernel_harness.h"
#include "elf.h"
#include "kernel_interrupts.h"
#include "kernel_semaphores.h"
#include "kernel_syscall_vectors.h"
#include "kernel_threads.h"
#include "kernel_vblank_rate.h"
#include "runtime/disc/boot.h"

using ::testing::ExitedWithCode;

namespace {

// EE address of the sample's order log; set before any EE thread starts.
uint32_t order_addr;

}  // namespace

// Every SYSCALL of the translated samples comes here first: on Exit the order
// log is printed, so the parent sees what the threads did.
extern "C" void __real_ee_syscall(EeCpu *ctx, uint32_t pc);
extern "C" void __wrap_ee_syscall(EeCpu *ctx, uint32_t pc)
{
    if ((int32_t)ctx->gpr[3].d[0] == 4 && order_addr)
        fprintf(stderr, "order=%.63s\n", (const char *)ee_ram + order_addr);
    __real_ee_syscall(ctx, pc);
}

namespace {

struct Sample {
    const char *name;
    const EeFuncEntry *table;
    const uint32_t *count;
    const char *order;  // the order log at Exit, as a pattern
};

const Sample samples[] = {
    // Priorities, equal-priority order, RotateThreadReadyQueue, SleepThread and
    // WakeupThread counting; the log holds the last part: a thread started
    // again after returning and after ExitThread.
    {"threads", kernel_threads, &kernel_threads_count, "123"},
    // Wake order by priority, then thread number; count past max_count; PollSema's -419.
    {"semaphores", kernel_semaphores, &kernel_semaphores_count, "2\\|1\\|3\\|"},
    // Two handlers on INTC cause 2 in slot order, alarms with delay 0 and
    // later, a released alarm, idling with only a sleeping thread, a thread
    // woken by an alarm taking over from a busy loop at its interrupt poll.
    {"interrupts", kernel_interrupts, &kernel_interrupts_count, "121212w"},
    // SetSyscall vectors, the interrupt form past them, a vector that is no function.
    {"syscall_vectors", kernel_syscall_vectors, &kernel_syscall_vectors_count, ""},
    // 312 lines a vertical blank before SetGsCrt and after mode 1, 262 after mode 2.
    {"vblank_rate", kernel_vblank_rate, &kernel_vblank_rate_count, ""},
};

void PrintTo(const Sample &s, std::ostream *os)
{
    *os << s.name;
}

[[noreturn]] void run_sample(const Sample &s)
{
    std::string path = std::string(EE_TEST_SAMPLES_DIR) + "/kernel_" + s.name + ".elf";
    ElfFile elf;
    std::string err;
    if (!elf_read(path, elf, err)) {
        fprintf(stderr, "%s: %s\n", path.c_str(), err.c_str());
        _exit(125);
    }
    for (const ElfSymbol &sym : elf.symbols)
        if (sym.name == "order") order_addr = sym.value;
    ee_ram_alloc();
    uint32_t entry = 0;
    if (elf_load(path.c_str(), &entry) != 0) {
        fprintf(stderr, "%s: not loaded\n", path.c_str());
        _exit(125);
    }
    kt::use_table(s.table, *s.count);
    kt::run_kernel_from(entry);
}

struct EeKernelSample : ::testing::TestWithParam<Sample> {
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_P(EeKernelSample, EndsWithExitZero)
{
    const Sample &s = GetParam();
    EXPECT_EXIT(run_sample(s), ExitedWithCode(0), std::string("order=") + s.order + "\n");
}

INSTANTIATE_TEST_SUITE_P(Kernel, EeKernelSample, ::testing::ValuesIn(samples),
                         [](const ::testing::TestParamInfo<Sample> &i) { return std::string(i.param.name); });

}  // namespace
