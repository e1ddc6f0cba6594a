// The VU1 compile service: start-up, program keys, the key, image and per-pc
// tables, the two queues and the "vu-compiler" workers that turn a program's
// C text into a shared object in the cache folder and load it.
#include "vu_jit_service.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "gs/perf.h"
#include "runtime/exit_actions.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/settings.h"
#include "vu_jit_cache.h"
#include "vu_jit_gen.h"
#include "vu_scan.h"

extern const unsigned char vujit_header_bytes[];
extern const unsigned long vujit_header_size;
extern const char vujit_generator_version[];

std::atomic<int> vujit_ahead_pending;
char vujit_cache_folder[4096];
std::atomic<int> vujit_cache_usable;
int vujit_sources;
static char sources_root[4096];
u64 vujit_header_hash;
std::atomic<u32> vujit_code_epoch{1};

namespace {

constexpr u64 FNV_BASIS = 0xCBF29CE484222325ull;
constexpr u64 FNV_PRIME = 0x100000001B3ull;
// Options the objects depend on; they enter the header hash.
constexpr char HASHED_OPTIONS[] = "-O2 -fno-strict-aliasing -ffp-contract=off -w";

std::atomic<int> service_switch{-1};
// Set when a compile ran into its time limit: a compiler that hangs once
// would hang for every program, so the rest of this run compiles nothing.
std::atomic<bool> compiler_stuck;
std::mutex init_mutex;
char gcc_path[4096];

VuProgram *key_table[4096];

struct ImageSlot {
    u64 key;
    VuProgram *p;
};
ImageSlot image_table[16384];
int image_filled;

struct PcEntry {
    u32 epoch;
    VuProgram *p;
};
PcEntry pc_cache[2048];

u64 image_hash;
u32 image_epoch;

// Both queues, FIFO through next_queue; demand jobs go first. Plain POSIX
// objects: the workers wait on them while the process exits, so they must
// have no destructor. The mutex also orders the end of the cache's opening
// with the waits for it (queue_cv for workers, cache_cv for others).
pthread_mutex_t queue_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t queue_cv = PTHREAD_COND_INITIALIZER;
pthread_cond_t cache_cv = PTHREAD_COND_INITIALIZER;
VuProgram *demand_head, *demand_tail, *ahead_head, *ahead_tail;

u64 fnv(u64 h, const void *data, size_t n)
{
    const u8 *p = (const u8 *)data;
    for (size_t k = 0; k < n; k++) h = (h ^ p[k]) * FNV_PRIME;
    return h;
}

void push(VuProgram **head, VuProgram **tail, VuProgram *p)
{
    p->next_queue = nullptr;
    if (*tail) (*tail)->next_queue = p;
    else *head = p;
    *tail = p;
}

VuProgram *pop(VuProgram **head, VuProgram **tail)
{
    VuProgram *p = *head;
    if (!p) return nullptr;
    *head = p->next_queue;
    if (!*head) *tail = nullptr;
    return p;
}

void enqueue(VuProgram *p, bool ahead)
{
    pthread_mutex_lock(&queue_mutex);
    if (ahead) push(&ahead_head, &ahead_tail, p);
    else push(&demand_head, &demand_tail, p);
    pthread_mutex_unlock(&queue_mutex);
    pthread_cond_signal(&queue_cv);
}

uint64_t elapsed_ns(uint64_t start)
{
    return (uint64_t)((double)(tsc_now() - start) * tsc_ns_per_tick);
}

void finish(VuProgram *p, int state)
{
    p->state.store(state, std::memory_order_release);
}

void drop_text(VuProgram *p)
{
    free(p->text);
    free(p->code);
    free(p->reach);
    p->text = nullptr;
    p->code = p->reach = nullptr;
}

// One job: an object another run left is loaded; otherwise text (ahead-of-time
// jobs write it now), source, gcc, sync, rename, load. gcc's messages go to
// the program's log file, kept only when the compile fails.
void compile_job(VuProgram *p)
{
    if (vujit_cache_usable.load(std::memory_order_acquire) != 1) {
        drop_text(p);
        finish(p, VUJIT_NONE);
        return;
    }
    const unsigned long long key = (unsigned long long)p->key;
    const int pid = (int)getpid();
    char source[4200], object[4200], log_file[4200], temp_src[64], temp_src_path[4200], temp_obj[4200], temp_log[4200];
    snprintf(source, sizeof source, "%s/%016llx.c", vujit_cache_folder, key);
    snprintf(object, sizeof object, "%s/%016llx.so", vujit_cache_folder, key);
    snprintf(log_file, sizeof log_file, "%s/%016llx.log", vujit_cache_folder, key);
    snprintf(temp_src, sizeof temp_src, "%016llx.%d.c", key, pid);
    snprintf(temp_src_path, sizeof temp_src_path, "%s/%s", vujit_cache_folder, temp_src);
    snprintf(temp_obj, sizeof temp_obj, "%s/%016llx.%d.so", vujit_cache_folder, key, pid);
    snprintf(temp_log, sizeof temp_log, "%s/%016llx.%d.log", vujit_cache_folder, key, pid);
    if (vujit_refused(vujit_cache_folder, key)) {
        log_printf("vujit", "program at %03X (%016llx) not compiled: it ended an earlier run", p->pc, key);
        drop_text(p);
        finish(p, VUJIT_NONE);
        return;
    }
    if (access(object, R_OK) == 0) {
        if (vujit_load(p, object)) {
            perf_add(perf_counters.jit_cached, 1);
            drop_text(p);
            return;
        }
        p->state.store(VUJIT_PENDING, std::memory_order_relaxed);  // removed: compile it again
    }
    if (compiler_stuck.load(std::memory_order_relaxed)) {
        drop_text(p);
        finish(p, VUJIT_NONE);
        return;
    }
    if (!p->text && p->code) p->text = vujit_generate(p->code, (int)(p->pc >> 3), p->reach);

    // gcc reads this process's own copy; it becomes the kept source after.
    const int written = p->text && vujit_write_file(vujit_cache_folder, temp_src, temp_src, p->text, strlen(p->text));
    drop_text(p);
    if (!written) {
        log_printf("vujit", "compiling %s failed (the source cannot be written)", source);
        finish(p, VUJIT_NONE);
        return;
    }
    unlink(temp_obj);
    unlink(temp_log);
    const int log_fd = open(temp_log, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    VujitRun run;
    const int compiled = vujit_compile(gcc_path, temp_src_path, temp_obj, p->ahead, log_fd, &run);
    if (log_fd >= 0) close(log_fd);
    rename(temp_src_path, source);  // kept either way: the log line names it
    // Synced before the rename: a crash must never leave a short object under
    // its name. Its seal goes in place just before it, so no load ever meets
    // the object unsealed; a seal left alone is replaced by the next compile.
    char seal[64], temp_seal[64], seal_name[32];
    snprintf(temp_seal, sizeof temp_seal, "%016llx.%d.sum", key, pid);
    snprintf(seal_name, sizeof seal_name, "%016llx.sum", key);
    const bool placed = compiled && vujit_sync_file(temp_obj) && vujit_seal_file(temp_obj, seal, sizeof seal) &&
                        vujit_write_file(vujit_cache_folder, temp_seal, seal_name, seal, strlen(seal)) &&
                        rename(temp_obj, object) == 0;
    if (!placed) {
        finish(p, VUJIT_NONE);
        unlink(temp_obj);
        if (vujit_compilers_stopped()) {  // killed because the program exits
            unlink(temp_log);
            return;
        }
        char why[256];
        if (!compiled) vujit_run_text(&run, "gcc", why, sizeof why);
        else snprintf(why, sizeof why, "the object cannot be written");
        if (log_fd >= 0 && rename(temp_log, log_file) == 0)
            log_printf("vujit", "compiling %s failed (%s; its messages are in %s)", source, why, log_file);
        else log_printf("vujit", "compiling %s failed (%s)", source, why);
        unlink(temp_log);
        if (run.timed_out && !compiler_stuck.exchange(true))
            log_printf("vujit", "gcc seems stuck: no further VU1 programs compiled in this run");
        return;
    }
    unlink(temp_log);
    unlink(log_file);  // an older run's failure
    vujit_load(p, object, true);
}

int open_cache();

// Every worker waits until the cache is open (or known unusable); the first
// one opens it, so that start-up never waits on gcc.
void *worker(void *opener)
{
    if (opener) {
        const int usable = open_cache();
        pthread_mutex_lock(&queue_mutex);
        vujit_cache_usable.store(usable, std::memory_order_release);
        pthread_cond_broadcast(&queue_cv);
        pthread_cond_broadcast(&cache_cv);
        pthread_mutex_unlock(&queue_mutex);
    }
    for (;;) {
        VuProgram *p = nullptr;
        pthread_mutex_lock(&queue_mutex);
        while (vujit_cache_usable.load(std::memory_order_acquire) < 0 ||
               (!(p = pop(&demand_head, &demand_tail)) && !(p = pop(&ahead_head, &ahead_tail))))
            pthread_cond_wait(&queue_cv, &queue_mutex);
        pthread_mutex_unlock(&queue_mutex);
        int ahead = p->ahead;
        compile_job(p);
        if (ahead) vujit_ahead_pending.fetch_sub(1, std::memory_order_acq_rel);
    }
    return nullptr;
}

void start_workers()
{
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    int count = n <= 4 ? 2 : (int)(n / 2 < 8 ? n / 2 : 8);
    for (int k = 0; k < count; k++) {
        pthread_t t;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        // The address only marks the first worker as the one that opens the cache.
        static int opener;
        if (pthread_create(&t, &attr, worker, k == 0 ? &opener : nullptr) == 0) thread_set_name(t, "vu-compiler");
        else if (k == 0) vujit_cache_usable.store(0, std::memory_order_release);  // nobody would open it
        pthread_attr_destroy(&attr);
    }
}

// The private cache folder below the cache base, the header copy in it, the
// clean-up of older ones; 1 when programs can be compiled at run time. Runs
// on the first worker while the game starts.
int open_cache()
{
    if (!vujit_find_gcc(gcc_path, sizeof gcc_path)) {
        log_printf("vujit", "gcc not found: VU1 programs not compiled at run time");
        return 0;
    }
    char version[4096];
    VujitRun run;
    if (!vujit_gcc_version(gcc_path, version, sizeof version, &run)) {
        if (vujit_compilers_stopped()) return 0;
        char why[256];
        vujit_run_text(&run, "it", why, sizeof why);
        log_printf("vujit", "%s --version failed (%s): VU1 programs not compiled at run time", gcc_path, why);
        return 0;
    }
    // A changed compiler must never run objects of the old one, nor a
    // processor objects built for another (a cache copied or shared).
    char target[1024];
    vujit_target_text(target, sizeof target);
    u64 folder_hash = fnv(vujit_header_hash, version, strlen(version));
    folder_hash = fnv(folder_hash, target, strlen(target));
    char base[4096], vu_folder[4096], folder_name[17], why[4400];
    snprintf(folder_name, sizeof folder_name, "%016llx", (unsigned long long)((folder_hash ^ 0x0C) * FNV_PRIME));
    if (cache_dir(base, sizeof base) != 0 ||
        snprintf(vu_folder, sizeof vu_folder, "%s/tovask/vu", base) >= (int)sizeof vu_folder ||
        snprintf(vujit_cache_folder, sizeof vujit_cache_folder, "%s/%s", vu_folder, folder_name) >=
            (int)sizeof vujit_cache_folder) {
        log_printf("vujit", "cache path too long: VU1 programs not compiled at run time");
        return 0;
    }
    char rel[64];
    snprintf(rel, sizeof rel, "tovask/vu/%s", folder_name);
    // Held while this process runs, so another start's clean-up leaves it.
    int held = -1;
    for (int tries = 0; tries < 5 && held == -1; tries++) {
        if (!vujit_prepare_folders(base, rel, why, sizeof why)) {
            log_printf("vujit", "cache folder refused (%s): VU1 programs not compiled at run time", why);
            return 0;
        }
        held = vujit_hold_folder(vujit_cache_folder);
    }
    if (held < 0) {
        log_printf("vujit", "cannot hold the cache folder %s: VU1 programs not compiled at run time",
                   vujit_cache_folder);
        return 0;
    }
    char temp[64];
    snprintf(temp, sizeof temp, "vu_internal.%d.h", (int)getpid());
    if (!vujit_write_file(vujit_cache_folder, temp, "vu_internal.h", vujit_header_bytes, vujit_header_size)) {
        log_printf("vujit", "cannot write the header into %s: VU1 programs not compiled at run time",
                   vujit_cache_folder);
        return 0;
    }
    unsigned removed = vujit_clean_folder(vu_folder, folder_name);
    if (removed) log_printf("vujit", "%u old files removed from %s", removed, vu_folder);
    return 1;
}

// compile 0 (--gen-vu): only text is written, so neither the cache nor gcc is used.
int start(bool compile)
{
    if (!setting_on(SETTING_VUJIT)) return 0;

    char root[4096];
    if (*vujit_test_root()) {
        snprintf(root, sizeof root, "%s", vujit_test_root());
    } else if (*sources_root) {
        snprintf(root, sizeof root, "%s", sources_root);
    } else {
        if (exe_dir(root, sizeof root) != 0) return 0;
        char *slash = strrchr(root, '/');
        if (!slash) return 0;
        *slash = 0;
    }
    // The header the programs include is the one carried in this program:
    // the file beside it only tells that the sources (and gcc) are meant to
    // be used, and is never read into a compile.
    u64 h = fnv(FNV_BASIS, vujit_header_bytes, vujit_header_size);
    h = fnv(h, HASHED_OPTIONS, sizeof HASHED_OPTIONS - 1);
    vujit_header_hash = fnv(h, vujit_generator_version, strlen(vujit_generator_version));

    char header[4200];
    snprintf(header, sizeof header, "%s/port/gs/vu_internal.h", root);
    const int builtins = vu_builtin_rows();
    const bool builtins_match = builtins > 0 && vu_builtin_header_hash == vujit_header_hash;
    if (access(header, R_OK) != 0) {
        if (builtins == 0) {
            log_printf("vujit", "sources not found (%s): VU1 programs are interpreted", header);
            return 0;
        }
        if (builtins_match)
            log_printf("vujit", "%d VU1 programs built in (no sources: any other one is interpreted)", builtins);
        else log_printf("vujit", "the sources changed since the build: its %d programs are not used", builtins);
        return 1;
    }
    if (builtins_match) log_printf("vujit", "%d VU1 programs built in", builtins);
    else if (builtins > 0)
        log_printf("vujit", "the sources changed since the build: its %d programs are not used", builtins);
    vujit_sources = 1;
    if (!compile) return 1;

    vujit_cache_usable.store(-1, std::memory_order_release);
    exit_action_add(vujit_kill_compilers);
    start_workers();
    return 1;
}

int first_run(Vu *v);
VuProgram *lookup_program(Vu *v);

VuProgFn ready_fn(const VuProgram *p)
{
    if (!p || p->state.load(std::memory_order_acquire) != VUJIT_READY) return nullptr;
    return p->trial ? first_run : p->fn;
}

// Native code for a record met by the lookup for the first time.
void find_code(VuProgram *p, const u8 *code, int pair, const u8 *reach)
{
    if (VuProgFn f = vu_builtin_find(p->key)) {
        p->fn = f;
        finish(p, VUJIT_READY);
        perf_add(perf_counters.jit_cached, 1);
        return;
    }
    const int usable = vujit_cache_usable.load(std::memory_order_acquire);
    if (usable == 0) {
        finish(p, VUJIT_NONE);
        return;
    }
    // While the cache is still opening, its folder is the worker's to write
    // and the worker looks for the object.
    char object[4200];
    if (usable == 1 &&
        snprintf(object, sizeof object, "%s/%016llx.so", vujit_cache_folder, (unsigned long long)p->key) <
            (int)sizeof object &&
        access(object, R_OK) == 0) {
        if (vujit_load(p, object)) {
            perf_add(perf_counters.jit_cached, 1);
            return;
        }
        p->state.store(VUJIT_PENDING, std::memory_order_relaxed);  // removed: compile it again
    }
    perf_add(perf_counters.jit_queued, 1);
    p->text = vujit_generate(code, pair, reach);
    enqueue(p, false);
}

}  // namespace

namespace {

int init(bool compile)
{
    int s = service_switch.load(std::memory_order_acquire);
    if (s >= 0) return s;
    std::lock_guard<std::mutex> lock(init_mutex);
    s = service_switch.load(std::memory_order_relaxed);
    if (s < 0) {
        s = start(compile);
        service_switch.store(s, std::memory_order_release);
    }
    return s;
}

}  // namespace

int vujit_init()
{
    return init(true);
}

int vujit_init_text_only()
{
    return init(false);
}

void vujit_sources_at(const char *root)
{
    snprintf(sources_root, sizeof sources_root, "%s", root ? root : "");
}

int vujit_cache_wait()
{
    pthread_mutex_lock(&queue_mutex);
    while (vujit_cache_usable.load(std::memory_order_acquire) < 0) pthread_cond_wait(&cache_cv, &queue_mutex);
    pthread_mutex_unlock(&queue_mutex);
    return vujit_cache_usable.load(std::memory_order_acquire);
}

int vu_builtin_rows()
{
    return &vu_builtin_count && vu_builtin ? vu_builtin_count : 0;
}

VuProgFn vu_builtin_find(u64 key)
{
    int lo = 0, hi = vu_builtin_rows() - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        if (vu_builtin[mid].key == key) return vu_builtin[mid].fn;
        if (vu_builtin[mid].key < key) lo = mid + 1;
        else hi = mid - 1;
    }
    return nullptr;
}

u64 vu_program_key(const u8 *code, int entry, const u8 *reach)
{
    u64 h = (FNV_BASIS ^ vujit_header_hash) * FNV_PRIME;
    h = (h ^ 0x0C) * FNV_PRIME;
    h ^= (u64)entry;
    for (int i = 0; i < 2048; i++) {
        if (!reach[i]) continue;
        u64 w;
        memcpy(&w, code + i * 8, 8);
        h = (h ^ (u64)i) * FNV_PRIME;
        h = (h ^ w) * FNV_PRIME;
    }
    return h;
}

VuProgram *vujit_find(u64 key)
{
    for (VuProgram *p = key_table[key & 0xFFF]; p; p = p->next_key)
        if (p->key == key) return p;
    return nullptr;
}

VuProgram *vujit_insert(u64 key, u32 pc)
{
    VuProgram *p = new VuProgram();
    p->key = key;
    p->pc = pc;
    p->next_key = key_table[key & 0xFFF];
    key_table[key & 0xFFF] = p;
    return p;
}

void vujit_queue_ahead(VuProgram *p)
{
    p->ahead = 1;
    vujit_ahead_pending.fetch_add(1, std::memory_order_acq_rel);
    enqueue(p, true);
}

int vujit_load(VuProgram *p, const char *path, bool compiled)
{
    if (vujit_refused(vujit_cache_folder, (unsigned long long)p->key)) {
        finish(p, VUJIT_NONE);
        return 0;
    }
    // A damaged object would fault inside dlopen, before any error could be returned.
    if (const char *fault = vujit_check_object(path)) {
        log_printf("vujit", "can't load %s: %s", path, fault);
        unlink(path);
        finish(p, VUJIT_NONE);
        return 0;
    }
    // Should it still fault, the mark left behind keeps the next start from it.
    const int marked = vujit_trial_begin(vujit_cache_folder, (unsigned long long)p->key);
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    void *fn = lib ? dlsym(lib, "vu_prog") : nullptr;
    if (marked) vujit_trial_end(vujit_cache_folder, (unsigned long long)p->key);
    if (!fn) {
        const char *err = dlerror();
        log_printf("vujit", "can't load %s: %s", path, err ? err : "no vu_prog");
        if (lib) dlclose(lib);
        // The next start compiles it again rather than failing on it once more.
        unlink(path);
        finish(p, VUJIT_NONE);
        return 0;
    }
    p->fn = (VuProgFn)fn;
    p->trial = 1;
    // Said before the program is ready: once it runs, the program may end.
    if (compiled)
        log_printf("vujit", "program at %03X compiled (%016llx)%s", p->pc, (unsigned long long)p->key,
                   p->ahead ? " ahead of time" : "");
    finish(p, VUJIT_READY);
    return 1;
}

VuProgFn vujit_lookup(Vu *v)
{
    return ready_fn(lookup_program(v));
}

namespace {

VuProgram *lookup_program(Vu *v)
{
    const int j = (int)((v->pc >> 3) & 0x7FF);
    const u32 epoch = vujit_code_epoch.load(std::memory_order_relaxed);
    if (pc_cache[j].epoch == epoch) return pc_cache[j].p;

    const uint64_t t0 = perf_timing_on.load(std::memory_order_relaxed) ? (tsc_now() | 1) : 0;
    if (image_epoch != epoch) {
        image_hash = vujit_lane_hash(vujit_header_hash, v->code, 16384);
        image_epoch = epoch;
    }
    const u64 image_key = (image_hash ^ (u64)j) * 0x9E3779B97F4A7C15ull;
    int slot = (int)(image_key >> 50);
    while (image_table[slot].p) {
        if (image_table[slot].key == image_key) {
            perf_add(perf_counters.lookups, 1);
            if (t0) perf_add(perf_counters.lookup_ns, elapsed_ns(t0));
            pc_cache[j] = {epoch, image_table[slot].p};
            return image_table[slot].p;
        }
        slot = (slot + 1) & 16383;
    }

    u8 reach[2048];
    vujit_reach(v->code, j, reach);
    const u64 key = vu_program_key(v->code, j, reach);
    perf_add(perf_counters.lookups, 1);
    if (t0) perf_add(perf_counters.lookup_ns, elapsed_ns(t0));

    VuProgram *p = vujit_find(key);
    if (!p) {
        p = vujit_insert(key, v->pc & 0x3FF8);
        find_code(p, v->code, j, reach);
    }
    if (image_filled < 0x3000) {
        image_table[slot] = {image_key, p};
        image_filled++;
    }
    pc_cache[j] = {vujit_code_epoch.load(std::memory_order_relaxed), p};
    return p;
}

// The record is the one the lookup just cached for this pc.
int first_run(Vu *v)
{
    VuProgram *p = pc_cache[(v->pc >> 3) & 0x7FF].p;
    p->trial = 0;
    const int marked = vujit_trial_begin(vujit_cache_folder, (unsigned long long)p->key);
    const int r = p->fn(v);
    if (marked) vujit_trial_end(vujit_cache_folder, (unsigned long long)p->key);
    return r;
}

}  // namespace

int vujit_pair_state(int pair)
{
    const PcEntry &e = pc_cache[pair & 0x7FF];
    if (!e.p || e.epoch != vujit_code_epoch.load(std::memory_order_relaxed)) return -1;
    return e.p->state.load(std::memory_order_acquire);
}
