// A test fixture that runs the kernel sample's threads: the stubs are bound to
// the replacement exports, trace() records into trace_log.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "iop/iop_cpu.h"
#include "iop_sample.h"

// Written by IOP threads under the IOP lock.
extern std::vector<int> trace_log;
// Set when the nest() hook went on after its nested call.
extern int nest_finished;

class IopKernel : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Each of these takes the IOP lock.
    int create(const char *entry, int priority);
    void start(int id, uint32_t arg);
    int create_sema(int count, int max);
    void set_word(const char *symbol, uint32_t value);
    // Waits until no IOP thread runs, then gives what was traced so far.
    std::vector<int> run_until_idle();
    // Polls pred under the IOP lock, taken only when free, until it holds or
    // the time limit passes. The limit works without the lock: if an IOP
    // thread still holds it then, nothing more can be checked and the test
    // program ends with a failure.
    bool locked_becomes(const std::function<bool()> &pred);
    // Polls pred without the lock until it holds or the time limit passes.
    static bool becomes(const std::function<bool()> &pred);
    std::vector<int> traced();
    bool host_threads_become(int n);
    bool state_becomes(int id, int state);
    // Terminates and deletes every thread and waits for their host threads.
    void cleanup_threads();

    uint32_t sym(const char *name) const
    {
        return prog.at(name);
    }
    // Calls a replacement export as IOP code would; the IOP lock must be held.
    static int native(IopHook fn, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0);

    IopSample prog;
};
