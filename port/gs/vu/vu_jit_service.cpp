// The VU1 compile service: start-up, program keys, the key, image and per-pc
// tables, the two queues and the "vu-compiler" workers that turn a program's
// C text into a shared object in the cache folder and load it.
#include "vu_jit_service.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "gs/perf.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "vu_jit_cache.h"
#include "vu_jit_gen.h"

extern const unsigned char vujit_header_bytes[];
extern const unsigned long vujit_header_size;
extern const char vujit_generator_version[];

std::atomic<int> vujit_ahead_pending;
char vujit_cache_folder[4096];
int vujit_cache_usable;
u64 vujit_header_hash;
std::atomic<u32> vujit_code_epoch{1};

namespace {

constexpr u64 FNV_BASIS = 0xCBF29CE484222325ull;
constexpr u64 FNV_PRIME = 0x100000001B3ull;
// Options the objects depend on; they enter the header hash.
constexpr char HASHED_OPTIONS[] = "-O2 -fno-strict-aliasing -ffp-contract=off -w";

std::atomic<int> service_switch{-1};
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
// have no destructor.
pthread_mutex_t queue_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t queue_cv = PTHREAD_COND_INITIALIZER;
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

// One job: text (ahead-of-time jobs write it now), source, gcc, rename, load.
void compile_job(VuProgram *p)
{
    if (!p->text) {
        p->text = vujit_generate(p->code, (int)(p->pc >> 3), p->reach);
        free(p->code);
        free(p->reach);
        p->code = p->reach = nullptr;
    }
    const int pid = (int)getpid();
    char name[64], temp_src[64], temp_obj_name[64], source[4200], object[4200], temp_obj[4200];
    snprintf(name, sizeof name, "%016llx.c", (unsigned long long)p->key);
    snprintf(temp_src, sizeof temp_src, "%016llx.%d.c", (unsigned long long)p->key, pid);
    snprintf(temp_obj_name, sizeof temp_obj_name, "%016llx.%d.so", (unsigned long long)p->key, pid);
    snprintf(source, sizeof source, "%s/%s", vujit_cache_folder, name);
    snprintf(object, sizeof object, "%s/%016llx.so", vujit_cache_folder, (unsigned long long)p->key);
    snprintf(temp_obj, sizeof temp_obj, "%s/%s", vujit_cache_folder, temp_obj_name);

    // gcc reads this process's own copy; it becomes the kept source after.
    int written = p->text && vujit_write_file(vujit_cache_folder, temp_src, temp_src, p->text, strlen(p->text));
    free(p->text);
    p->text = nullptr;
    char temp_src_path[4200];
    snprintf(temp_src_path, sizeof temp_src_path, "%s/%s", vujit_cache_folder, temp_src);
    if (!written) {
        log_printf("vujit", "compiling %s failed", source);
        finish(p, VUJIT_NONE);
        return;
    }
    unlink(temp_obj);
    const int compiled = vujit_compile(gcc_path, temp_src_path, temp_obj, p->ahead);
    rename(temp_src_path, source);  // kept either way: the log line names it
    if (!compiled || rename(temp_obj, object) != 0) {
        log_printf("vujit", "compiling %s failed", source);
        unlink(temp_obj);
        finish(p, VUJIT_NONE);
        return;
    }
    if (vujit_load(p, object))
        log_printf("vujit", "program at %03X compiled (%016llx)%s", p->pc, (unsigned long long)p->key,
                   p->ahead ? " ahead of time" : "");
}

void *worker(void *)
{
    for (;;) {
        VuProgram *p;
        pthread_mutex_lock(&queue_mutex);
        while (!(p = pop(&demand_head, &demand_tail)) && !(p = pop(&ahead_head, &ahead_tail)))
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
        if (pthread_create(&t, &attr, worker, nullptr) == 0) thread_set_name(t, "vu-compiler");
        pthread_attr_destroy(&attr);
    }
}

// The private cache folder below the cache base, the header copy in it, the
// clean-up of older ones; 1 when programs can be compiled at run time.
int open_cache()
{
    if (!vujit_find_gcc(gcc_path, sizeof gcc_path)) {
        log_printf("vujit", "gcc not found: VU1 programs not compiled at run time");
        return 0;
    }
    char version[4096];
    if (!vujit_gcc_version(gcc_path, version, sizeof version)) {
        log_printf("vujit", "%s --version failed: VU1 programs not compiled at run time", gcc_path);
        return 0;
    }
    // A changed compiler must never run objects of the old one.
    u64 folder_hash = fnv(vujit_header_hash, version, strlen(version));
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
    if (!vujit_prepare_folders(base, rel, why, sizeof why)) {
        log_printf("vujit", "cache folder refused (%s): VU1 programs not compiled at run time", why);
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

int start()
{
    const char *env = getenv("TOVASK_VUJIT");
    if (env && strtol(env, nullptr, 10) == 0) return 0;

    char root[4096];
    if (*vujit_test_root()) {
        snprintf(root, sizeof root, "%s", vujit_test_root());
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

    if (!open_cache()) return builtins_match ? 1 : 0;
    vujit_cache_usable = 1;
    start_workers();
    return 1;
}

// VU1's micro memory as four hashed lanes.
u64 compute_image_hash(const u8 *code)
{
    u64 lane[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull, 0x27D4EB2F165667C5ull};
    for (int k = 0; k < 2048; k++) {
        u64 w;
        memcpy(&w, code + k * 8, 8);
        u64 &l = lane[k & 3];
        l ^= w;
        l *= 0xFF51AFD7ED558CCDull;
        l ^= l >> 32;
    }
    u64 g = vujit_header_hash;
    for (u64 l : lane) {
        g = (g ^ l) * 0xC4CEB9FE1A85EC53ull;
        g ^= g >> 29;
    }
    return g;
}

VuProgFn ready_fn(const VuProgram *p)
{
    return p && p->state.load(std::memory_order_acquire) == VUJIT_READY ? p->fn : nullptr;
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
    if (!vujit_cache_usable) {
        finish(p, VUJIT_NONE);
        return;
    }
    char object[4200];
    snprintf(object, sizeof object, "%s/%016llx.so", vujit_cache_folder, (unsigned long long)p->key);
    if (access(object, R_OK) == 0) {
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

int vujit_init()
{
    int s = service_switch.load(std::memory_order_acquire);
    if (s >= 0) return s;
    std::lock_guard<std::mutex> lock(init_mutex);
    s = service_switch.load(std::memory_order_relaxed);
    if (s < 0) {
        s = start();
        service_switch.store(s, std::memory_order_release);
    }
    return s;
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

int vujit_load(VuProgram *p, const char *path)
{
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    void *fn = lib ? dlsym(lib, "vu_prog") : nullptr;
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
    finish(p, VUJIT_READY);
    return 1;
}

VuProgFn vujit_lookup(Vu *v)
{
    const int j = (int)((v->pc >> 3) & 0x7FF);
    const u32 epoch = vujit_code_epoch.load(std::memory_order_relaxed);
    if (pc_cache[j].epoch == epoch) return ready_fn(pc_cache[j].p);

    const uint64_t t0 = perf_timing_on.load(std::memory_order_relaxed) ? (tsc_now() | 1) : 0;
    if (image_epoch != epoch) {
        image_hash = compute_image_hash(v->code);
        image_epoch = epoch;
    }
    const u64 image_key = (image_hash ^ (u64)j) * 0x9E3779B97F4A7C15ull;
    int slot = (int)(image_key >> 50);
    while (image_table[slot].p) {
        if (image_table[slot].key == image_key) {
            perf_add(perf_counters.lookups, 1);
            if (t0) perf_add(perf_counters.lookup_ns, elapsed_ns(t0));
            pc_cache[j] = {epoch, image_table[slot].p};
            return ready_fn(image_table[slot].p);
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
    return ready_fn(p);
}

int vujit_pair_state(int pair)
{
    const PcEntry &e = pc_cache[pair & 0x7FF];
    if (!e.p || e.epoch != vujit_code_epoch.load(std::memory_order_relaxed)) return -1;
    return e.p->state.load(std::memory_order_acquire);
}
