// Sampling profiler: SIGPROF every millisecond of CPU time, named through dladdr at the end.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/time.h>
#include <ucontext.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "platform.h"
#include "runtime/kernel/ee_kernel.h"
#include "runtime/settings.h"

namespace {

// A CPU-time timer interrupts the program, and the signal handler just stores a program counter
// and thread id in an array allocated beforehand. Symbol lookup, counting and printing wait for
// prof_report, which stops the timer and turns the samples into percentages, overall and per
// thread. Handlers on different threads share the array through one atomic counter. Without the
// buffer from prof_start, the report prints nothing.
constexpr int SLOTS = 0x100000;

struct Sample {
    uint64_t pc;
    uint32_t tid;
};

int prof_from;
std::atomic<int> sample_count;
Sample *samples;

void on_sigprof(int, siginfo_t *, void *uctx)
{
    if ((int)vblank_count.load(std::memory_order_relaxed) < prof_from) return;
    // Each handler claims its own slot, even when several threads are interrupted at once. The
    // counter runs on past SLOTS, so prof_report clamps it; at 1 ms each, 1048576 slots hold about
    // 17 minutes of CPU time.
    int slot = sample_count.fetch_add(1, std::memory_order_relaxed);
    if (slot > SLOTS - 1) return;
    auto *uc = static_cast<ucontext_t *>(uctx);
    samples[slot].pc = (uint64_t)uc->uc_mcontext.gregs[REG_RIP];
    samples[slot].tid = (uint32_t)syscall(SYS_gettid);
}

// Name of one sample: its symbol, the shared object for a compiled VU1
// program, or the 64-byte-rounded offset inside its object.
std::string sample_name(uint64_t pc, uint64_t *symbol_start)
{
    Dl_info info{};
    *symbol_start = 0;
    if (!dladdr(reinterpret_cast<void *>(pc), &info)) return "?";
    if (info.dli_sname) {
        *symbol_start = (uint64_t)info.dli_saddr;
        if (!strcmp(info.dli_sname, "vu_prog") && info.dli_fname) {
            const char *base = strrchr(info.dli_fname, '/');
            return base ? base + 1 : info.dli_fname;
        }
        return info.dli_sname;
    }
    char buf[24];
    // dladdr found the object but no symbol. Offset 0x12345 becomes "@12340", so neighbouring
    // samples count together.
    snprintf(buf, sizeof buf, "@%lx", (unsigned long)((pc - (uint64_t)info.dli_fbase) & ~63ull));
    return buf;
}

using Counts = std::vector<std::pair<std::string, int>>;

Counts sorted(const std::unordered_map<std::string, int> &m)
{
    Counts v(m.begin(), m.end());
    std::sort(v.begin(), v.end(), [](auto &a, auto &b) { return a.second > b.second; });
    return v;
}

void print_names(const Counts &v, size_t most, int total)
{
    for (size_t i = 0; i < v.size() && i < most; i++)
        printf("  %5.1f%%  %s\n", 100.0 * v[i].second / total, v[i].first.c_str());
}

}  // namespace

void prof_start()
{
    if (!setting_set(SETTING_PROF)) return;
    prof_from = (int)setting_number(SETTING_PROF);
    // A setting of 1 means from the very start; 600 would skip samples until vblank_count reaches
    // 600.
    if (prof_from == 1) prof_from = 0;
    // Allocated before the handler is installed, because the handler writes through this pointer
    // without testing it.
    samples = static_cast<Sample *>(calloc(SLOTS, sizeof(Sample)));
    if (!samples) return;
    struct sigaction sa {};
    sa.sa_sigaction = on_sigprof;
    // SA_RESTART resumes many interrupted system calls instead of failing them with EINTR;
    // SA_SIGINFO passes the context that holds RIP.
    sa.sa_flags = SA_RESTART | SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPROF, &sa, nullptr);
    itimerval it{};
    it.it_interval.tv_usec = 1000;
    it.it_value.tv_usec = 1000;
    setitimer(ITIMER_PROF, &it, nullptr);
}

void prof_report()
{
    if (!setting_set(SETTING_PROF) || !samples) return;
    itimerval off{};
    // A zero it_value disarms the timer before the count is read.
    setitimer(ITIMER_PROF, &off, nullptr);
    int n = std::min(sample_count.load(), SLOTS);
    const char *focus = setting_text(SETTING_PROF_IN);

    // Names are kept per sample so that the per-thread passes need no second dladdr.
    std::vector<std::string> names(n);
    std::unordered_map<std::string, int> all;
    std::unordered_map<uint64_t, int> spots;
    std::unordered_map<uint32_t, int> threads;
    for (int i = 0; i < n; i++) {
        uint64_t start;
        names[i] = sample_name(samples[i].pc, &start);
        all[names[i]]++;
        threads[samples[i].tid]++;
        // Offsets fall into 16-byte buckets: 0x1237 counts at 0x1230. Without a symbol start is 0,
        // so the bucket is an absolute address.
        if (focus && names[i] == focus && spots.size() < 4096) spots[(samples[i].pc - start) & ~15ull]++;
    }
    if (focus && n) {
        std::vector<std::pair<uint64_t, int>> v(spots.begin(), spots.end());
        std::sort(v.begin(), v.end(), [](auto &a, auto &b) { return a.second > b.second; });
        for (size_t i = 0; i < v.size() && i < 40; i++)
            printf("spot %lx %5.1f%%\n", (unsigned long)v[i].first, 100.0 * v[i].second / n);
    }
    printf("profile: %d samples (1 ms of CPU each)\n", n);
    if (!n) return;
    print_names(sorted(all), 30, n);

    std::vector<std::pair<uint32_t, int>> tv(threads.begin(), threads.end());
    std::sort(tv.begin(), tv.end(), [](auto &a, auto &b) { return a.second > b.second; });
    for (size_t t = 0; t < tv.size() && t < 4; t++) {
        printf("thread %d: %.1f%% of the samples\n", (int)tv[t].first, 100.0 * tv[t].second / n);
        std::unordered_map<std::string, int> mine;
        for (int i = 0; i < n; i++)
            if (samples[i].tid == tv[t].first) mine[names[i]]++;
        // These percentages are of the thread's own samples, not of n.
        print_names(sorted(mine), t == 0 ? 60 : 12, tv[t].second);
    }
}
