// Inside the VU1 compile service: what the ahead-of-time scan and --gen-vu
// share with it. The interpreter's view is vu_jit.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "gs/vu_internal.h"

typedef int (*VuProgFn)(Vu *);

// One program the service knows. Records are allocated zeroed, never freed
// and never removed.
struct VuProgram {
    u64 key;
    u32 pc;                  // entry, bytes
    std::atomic<int> state;  // 0 pending, 1 ready, 2 none
    int ahead;               // 1: an ahead-of-time job (code and reach set)
    int trial;               // 1: loaded from a file and not run yet (set before state 1; then the VU thread's)
    VuProgFn fn;             // stored before state 1 (release); read after it (acquire)
    char *text;              // C text until the worker writes it (malloc'd)
    u8 *code;                // 16 KiB micro memory copy, ahead-of-time jobs only (malloc'd)
    u8 *reach;               // 2048-byte reach set, ahead-of-time jobs only (malloc'd)
    VuProgram *next_key;
    VuProgram *next_queue;
};

enum { VUJIT_PENDING = 0, VUJIT_READY = 1, VUJIT_NONE = 2 };

// Starts the service once (later calls only answer): 1 on, 0 off. It never
// waits on gcc: the first worker opens the cache while the program goes on.
int vujit_init();
// The same for --gen-vu, which only writes text: no cache, no gcc, no workers.
int vujit_init_text_only();
// Waits until the cache is open or known unusable: 1 usable, 0 not.
int vujit_cache_wait();

// Key table, used only by the thread that drives VU1 (the scan runs on the
// main thread before that thread exists).
VuProgram *vujit_find(u64 key);
// A new zeroed record {key, pc} at the head of its key chain.
VuProgram *vujit_insert(u64 key, u32 pc);

// Appends an ahead-of-time job (ahead = 1, code and reach set filled) under
// the queue mutex, adds 1 to vujit_ahead_pending and wakes a worker.
void vujit_queue_ahead(VuProgram *p);
// Ahead-of-time jobs not yet finished (compiled, failed or unloadable).
extern std::atomic<int> vujit_ahead_pending;

// The private cache folder (no trailing '/'), set before vujit_cache_usable
// becomes 1 (release; read it with acquire); compiling at run time is
// possible only then. -1 while the cache is being opened, 0 when unusable.
extern char vujit_cache_folder[4096];
extern std::atomic<int> vujit_cache_usable;
// 1 when the runtime sources lie below the root folder (set by the start).
extern int vujit_sources;
// Identifies the headers, compiler options and generator compiled code
// depends on; it enters every program key. Set by vujit_init.
extern u64 vujit_header_hash;

// Program key over the header hash, the entry pair and every reached pair.
u64 vu_program_key(const u8 *code, int entry, const u8 *reach);
// Built-in program with the key, or null.
VuProgFn vu_builtin_find(u64 key);
// Checks the object against its seal, opens it with immediate binding and
// makes p ready (1), or logs, removes the object and sets state none (0).
// A program refused in the cache folder is not loaded (0, nothing logged).
// compiled: just compiled, which the log says before the program becomes ready.
int vujit_load(VuProgram *p, const char *path, bool compiled = false);

// The built-in table: generated C (vu_builtin.c) in the final program only.
// Weak here, so a program built without it sees null addresses and count 0.
// The generated objects must be linked into the executable itself (not
// through a static library, which a weak reference would not pull in).
struct VuBuiltin {
    u64 key;
    VuProgFn fn;
};
extern "C" {
extern const VuBuiltin vu_builtin[] __attribute__((weak));
extern const int vu_builtin_count __attribute__((weak));
extern const u64 vu_builtin_header_hash __attribute__((weak));
}
// Rows of the table, 0 without it.
int vu_builtin_rows();

// Between the service's own files: the lookup (a program loaded from a file
// first runs through a function that marks its first run as its loading
// was), the code epoch that vujit_code_changed advances, and the state of
// the record cached for a pair (-1 when none) for the miss log.
VuProgFn vujit_lookup(Vu *v);
extern std::atomic<u32> vujit_code_epoch;
int vujit_pair_state(int pair);
