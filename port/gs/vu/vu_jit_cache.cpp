// Files and compiler runs of the VU1 compile service. The cache holds shared
// objects this program loads, so nothing in it may be planted by another
// user: folders are private and checked level by level, files are written
// new under the process id and renamed, and gcc runs from an argument vector
// with a cleaned environment, so no path can change the command. Every gcc
// run has a time limit and a process group of its own that is killed at the
// limit and when this program ends, however it ends.
#include "vu_jit_cache.h"

#include <cpuid.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/log.h"
#include "runtime/platform.h"

int vujit_is_cache_file(const char *name)
{
    size_t n = strlen(name);
    return (n >= 3 && strcmp(name + n - 2, ".c") == 0) || (n >= 4 && strcmp(name + n - 3, ".so") == 0);
}

namespace {

// The header copy the compiles include, and its temporaries.
bool is_header_file(const char *name)
{
    int end = 0;
    if (strcmp(name, "vu_internal.h") == 0) return true;
    int pid;
    return sscanf(name, "vu_internal.%d.h%n", &pid, &end) == 1 && name[end] == 0;
}

// A compile's messages: "<16 hex>.log".
bool is_log_file(const char *name)
{
    int end = 0;
    return strlen(name) == 20 && sscanf(name, "%*16[0-9a-f].log%n", &end) == 0 && end == 20;
}

// Process id of a file of a running process: a temporary ("<16 hex>.<pid>."
// and "so", "c", "log" or "sum"; "vu_internal.<pid>.h"), or with trial set
// the mark of a load or first run ("<16 hex>.<pid>.try"); else 0.
int temp_pid(const char *name, bool trial = false)
{
    int pid = 0, end = 0;
    char ext[4];
    if (sscanf(name, "%*16[0-9a-f].%d.%3[a-z]%n", &pid, ext, &end) == 2 && name[end] == 0 && strlen(name) > 17 &&
        name[16] == '.' &&
        (trial ? strcmp(ext, "try") == 0
               : strcmp(ext, "so") == 0 || strcmp(ext, "c") == 0 || strcmp(ext, "log") == 0 || strcmp(ext, "sum") == 0))
        return pid > 0 ? pid : 0;
    end = 0;
    if (!trial && sscanf(name, "vu_internal.%d.h%n", &pid, &end) == 1 && name[end] == 0) return pid > 0 ? pid : 0;
    return 0;
}

// "<16 hex>.<ext>": a program's seal or its refusal.
bool is_key_file(const char *name, const char *ext)
{
    int end = 0;
    char got[4];
    return strlen(name) == 17 + strlen(ext) && sscanf(name, "%*16[0-9a-f].%3[a-z]%n", got, &end) == 1 &&
           name[end] == 0 && strcmp(got, ext) == 0;
}

// Every kind of file the service writes into a hash folder.
bool is_own_file(const char *name)
{
    return vujit_is_cache_file(name) || is_header_file(name) || is_log_file(name) || is_key_file(name, "sum") ||
           is_key_file(name, "bad") || temp_pid(name) > 0 || temp_pid(name, true) > 0;
}

bool is_hash_name(const char *name)
{
    if (strlen(name) != 16) return false;
    for (int k = 0; k < 16; k++)
        if (!((name[k] >= '0' && name[k] <= '9') || (name[k] >= 'a' && name[k] <= 'f'))) return false;
    return true;
}

bool is_regular_at(int dfd, const char *name)
{
    struct stat st;
    return fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// Removes what filter accepts among the regular files of the open folder dfd.
template <typename Filter> unsigned remove_files(int dfd, Filter filter)
{
    int scan = dup(dfd);
    if (scan < 0) return 0;
    DIR *d = fdopendir(scan);
    if (!d) {
        close(scan);
        return 0;
    }
    rewinddir(d);  // the copy shares the caller's read position
    unsigned removed = 0;
    while (struct dirent *e = readdir(d)) {
        if (!filter(e->d_name) || !is_regular_at(dfd, e->d_name)) continue;
        if (unlinkat(dfd, e->d_name, 0) == 0) removed++;
    }
    closedir(d);
    return removed;
}

bool process_gone(int pid)
{
    return kill(pid, 0) != 0 && errno == ESRCH;
}

char test_root[4096];
char test_gcc[4096];
char test_target[256];

// Objects a process that ended was loading or first running: each such
// program is refused from then on (its mark becomes "<16 hex>.bad", taken by
// one start alone), and its object and seal go.
unsigned refuse_trials(int dfd, const char *folder)
{
    int scan = dup(dfd);
    DIR *d = scan >= 0 ? fdopendir(scan) : nullptr;
    if (!d) {
        if (scan >= 0) close(scan);
        return 0;
    }
    rewinddir(d);
    unsigned removed = 0;
    while (struct dirent *e = readdir(d)) {
        const int pid = temp_pid(e->d_name, true);
        if (pid <= 0 || !process_gone(pid) || !is_regular_at(dfd, e->d_name)) continue;
        char key[17], name[32];
        snprintf(key, sizeof key, "%.16s", e->d_name);
        snprintf(name, sizeof name, "%s.bad", key);
        if (renameat(dfd, e->d_name, dfd, name) != 0) continue;
        for (const char *ext : {"so", "sum"}) {
            snprintf(name, sizeof name, "%s.%s", key, ext);
            if (is_regular_at(dfd, name) && unlinkat(dfd, name, 0) == 0) removed++;
        }
        log_printf("vujit",
                   "%s/%s.so ended an earlier run while it was loaded or first run: that program is interpreted from "
                   "now on",
                   folder, key);
    }
    closedir(d);
    return removed;
}

}  // namespace

int vujit_prepare_folders(const char *base, const char *rel, char *why, size_t why_size)
{
    char path[4096];
    if (base[0] != '/') {
        snprintf(why, why_size, "%s is not an absolute folder", base);
        return 0;
    }
    int n = snprintf(path, sizeof path, "%s", base);
    while (n > 1 && path[n - 1] == '/') path[--n] = 0;
    const char *next = rel;
    for (;;) {
        if (mkdir(path, 0700) != 0 && errno != EEXIST) {
            snprintf(why, why_size, "%s cannot be created: %s", path, strerror(errno));
            return 0;
        }
        // The base is where the user set it, through a link or not; the
        // levels below are the service's own and never links.
        struct stat st;
        if ((next == rel ? stat(path, &st) : lstat(path, &st)) != 0 || !S_ISDIR(st.st_mode)) {
            snprintf(why, why_size, "%s is not a folder", path);
            return 0;
        }
        if (st.st_uid != geteuid()) {
            snprintf(why, why_size, "%s belongs to another user", path);
            return 0;
        }
        if (st.st_mode & 022) {
            snprintf(why, why_size, "%s is writable by others", path);
            return 0;
        }
        if (!*next) return 1;
        const char *slash = strchr(next, '/');
        size_t len = slash ? (size_t)(slash - next) : strlen(next);
        if ((size_t)n + 1 + len >= sizeof path) {
            snprintf(why, why_size, "path too long");
            return 0;
        }
        n += snprintf(path + n, sizeof path - n, "%s%.*s", n == 1 && path[0] == '/' ? "" : "/", (int)len, next);
        next += len + (slash ? 1 : 0);
    }
}

int vujit_write_file(const char *folder, const char *temp, const char *name, const void *data, size_t size)
{
    char tpath[4352], path[4352];
    if (snprintf(tpath, sizeof tpath, "%s/%s", folder, temp) >= (int)sizeof tpath ||
        snprintf(path, sizeof path, "%s/%s", folder, name) >= (int)sizeof path)
        return 0;
    unlink(tpath);
    int fd = open(tpath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    const char *p = (const char *)data;
    size_t left = size;
    while (left) {
        ssize_t w = write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        p += w;
        left -= (size_t)w;
    }
    if (close(fd) != 0 || left || rename(tpath, path) != 0) {
        unlink(tpath);
        return 0;
    }
    return 1;
}

int vujit_hold_folder(const char *folder)
{
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? -1 : -2;
    int r;
    while ((r = flock(fd, LOCK_SH)) != 0 && errno == EINTR) {}
    // A clean-up that took the folder first may have removed it meanwhile.
    struct stat held, now;
    if (fstat(fd, &held) != 0 || lstat(folder, &now) != 0 || held.st_dev != now.st_dev || held.st_ino != now.st_ino) {
        close(fd);
        return -1;
    }
    (void)r;  // no locks on this file system: used unheld
    return fd;
}

int vujit_trial_begin(const char *folder, unsigned long long key)
{
    char path[4200];
    if (snprintf(path, sizeof path, "%s/%016llx.%d.try", folder, key, (int)getpid()) >= (int)sizeof path) return 0;
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    close(fd);
    return 1;
}

void vujit_trial_end(const char *folder, unsigned long long key)
{
    char path[4200];
    if (snprintf(path, sizeof path, "%s/%016llx.%d.try", folder, key, (int)getpid()) < (int)sizeof path) unlink(path);
}

int vujit_refused(const char *folder, unsigned long long key)
{
    char path[4200];
    struct stat st;
    return snprintf(path, sizeof path, "%s/%016llx.bad", folder, key) < (int)sizeof path && lstat(path, &st) == 0;
}

int vujit_sync_file(const char *path)
{
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    int ok = fsync(fd) == 0;
    return close(fd) == 0 && ok;
}

unsigned vujit_clean_folder(const char *vu_folder, const char *current)
{
    int dfd = open(vu_folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) return 0;
    unsigned removed = remove_files(dfd, [](const char *name) { return vujit_is_cache_file(name) != 0; });
    int scan = dup(dfd);
    DIR *d = scan >= 0 ? fdopendir(scan) : nullptr;
    if (d) {
        rewinddir(d);
        while (struct dirent *e = readdir(d)) {
            if (!is_hash_name(e->d_name)) continue;
            int sub = openat(dfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) continue;
            if (strcmp(e->d_name, current) != 0) {
                // Another compiler's or header's folder, unless a live
                // process holds it (or the file system cannot tell).
                if (flock(sub, LOCK_EX | LOCK_NB) == 0) {
                    removed += remove_files(sub, is_own_file);
                    unlinkat(dfd, e->d_name, AT_REMOVEDIR);
                }
                close(sub);
            } else {
                char folder[4200];
                snprintf(folder, sizeof folder, "%s/%s", vu_folder, current);
                removed += refuse_trials(sub, folder);
                removed += remove_files(sub, [](const char *name) {
                    int pid = temp_pid(name);
                    return pid > 0 && process_gone(pid);
                });
                close(sub);
            }
        }
        closedir(d);
    }
    close(dfd);
    return removed;
}

int vujit_find_gcc(char *out, size_t size)
{
    if (test_gcc[0]) return snprintf(out, size, "%s", test_gcc) < (int)size;
    const char *path = getenv("PATH");
    if (!path || !*path) path = "/usr/bin:/bin";
    // Only absolute entries: "." or an empty entry would depend on the working folder.
    while (*path) {
        const char *colon = strchr(path, ':');
        size_t len = colon ? (size_t)(colon - path) : strlen(path);
        if (len && path[0] == '/' && len + 5 < size) {
            snprintf(out, size, "%.*s/gcc", (int)len, path);
            struct stat st;
            if (stat(out, &st) == 0 && S_ISREG(st.st_mode) && access(out, X_OK) == 0) return 1;
        }
        path += len + (colon ? 1 : 0);
    }
    if (size) out[0] = 0;
    return 0;
}

void vujit_target_text(char *out, size_t size)
{
    if (test_target[0]) {
        snprintf(out, size, "%s", test_target);
        return;
    }
    // What gcc reads for -march=native: the vendor, the signature and the
    // feature leaves (without the per-core fields of leaf 1's EBX), and the
    // register state the system enables (XCR0).
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(0, a, b, c, d);
    const unsigned max = a;
    char vendor[13] = {0};
    memcpy(vendor, &b, 4);
    memcpy(vendor + 4, &d, 4);
    memcpy(vendor + 8, &c, 4);
    int n = snprintf(out, size, "%s", vendor);
    auto add = [&](const char *what, unsigned x) {
        if (n >= 0 && (size_t)n < size) n += snprintf(out + n, size - (size_t)n, " %s=%08x", what, x);
    };
    unsigned ecx1 = 0;
    if (max >= 1) {
        __cpuid(1, a, b, c, d);
        ecx1 = c;
        add("1a", a), add("1c", c), add("1d", d);
    }
    if (max >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        add("7b", b), add("7c", c), add("7d", d);
        __cpuid_count(7, 1, a, b, c, d);
        add("7.1a", a);
    }
    if (max >= 0xD) {
        __cpuid_count(0xD, 1, a, b, c, d);
        add("d.1a", a);
    }
    __cpuid(0x80000000, a, b, c, d);
    if (a >= 0x80000001) {
        __cpuid(0x80000001, a, b, c, d);
        add("e1c", c), add("e1d", d);
    }
    if (ecx1 & (1u << 27)) {  // OSXSAVE
        unsigned lo, hi;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        add("xcr0", lo);
    }
}

namespace {

// Far beyond what a loaded machine needs, so that only a stuck compiler meets
// them: the largest program takes a few seconds of processor time, but ahead
// of time it runs ten steps below everything else, and with every core busy
// that has been seen to stretch past a minute.
int version_limit_ms = 30000;
int compile_limit_ms = 300000;
int test_no_reaper;
int test_window_ms;

// Process groups of the compilers running now, 0 = free slot. A group's
// leader stays unreaped while its slot is set, so the id cannot be reused.
// Once the program exits no compiler starts; a start under way counts in
// starting, and the exit waits for it to be registered (both sides use
// sequentially consistent order).
std::atomic<int> groups[32];
std::atomic<bool> stopping;
std::atomic<int> starting;

int register_group(pid_t pid)
{
    for (int k = 0; k < 32; k++) {
        int expected = 0;
        if (groups[k].compare_exchange_strong(expected, (int)pid)) return k;
    }
    return -1;
}

// The reaper: a process of its own that learns every compiler's group from
// the compiler itself before it runs gcc, and from this program when a group
// has been killed (before its leader is reaped, so its id is not reused
// meanwhile). When this program is gone however it ended (kill -9
// included), its end of the socket closes and the reaper kills every group
// left, then ends. reaper_fd: this program's end, -1 without a reaper.
int reaper_fd = -1;
pthread_once_t reaper_once = PTHREAD_ONCE_INIT;

// Runs in the forked child, so only calls that are safe after fork in a
// program with threads.
[[noreturn]] void reaper_main(int in)
{
    setsid();  // out of the terminal's signals and of a kill of this program's group
    struct sigaction ign;
    memset(&ign, 0, sizeof ign);
    ign.sa_handler = SIG_IGN;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGPROF}) sigaction(sig, &ign, nullptr);
    if (in < 3) in = fcntl(in, F_DUPFD, 3);  // kept clear of the standard descriptors
    int null_fd = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; fd++)
        if (null_fd >= 0 && null_fd != fd) dup2(null_fd, fd);
    // Nothing of this program stays open here: not its end of the socket, not a lock.
    if (in > 3) syscall(SYS_close_range, 3u, (unsigned)in - 1, 0u);
    syscall(SYS_close_range, (unsigned)in + 1, ~0u, 0u);
    int held[64] = {0};
    unsigned char buf[256];
    size_t have = 0;
    for (;;) {
        ssize_t r = read(in, buf + have, sizeof buf - have);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        have += (size_t)r;
        size_t k = 0;
        for (; k + 4 <= have; k += 4) {
            int v;
            memcpy(&v, buf + k, 4);
            for (int &h : held)
                if (v > 0 ? h == 0 : h == -v) {
                    h = v > 0 ? v : 0;
                    break;
                }
        }
        memmove(buf, buf + k, have - k);
        have -= k;
    }
    for (int h : held)
        if (h > 0) kill(-h, SIGKILL);
    _exit(0);
}

void start_reaper()
{
    if (test_no_reaper) return;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        log_printf("vujit", "no helper for the compilers (%s): they may outlive a crash", strerror(errno));
        return;
    }
    // Forked early (the first compiler run), while the program is small.
    pid_t pid = fork();
    if (pid == 0) reaper_main(sv[1]);
    close(sv[1]);
    if (pid < 0) {
        log_printf("vujit", "no helper for the compilers (%s): they may outlive a crash", strerror(errno));
        close(sv[0]);
        return;
    }
    reaper_fd = sv[0];
}

void tell_reaper(int v)
{
    if (reaper_fd >= 0) send(reaper_fd, &v, 4, MSG_NOSIGNAL);
}

// All a compiler's start needs, ready before the child exists: the child
// shares this program's memory until it runs gcc, so it only makes calls.
struct Spawn {
    const char *gcc;
    char *const *argv;
    char *const *envp;
    int out_fd, err_fd;  // -1: /dev/null
    int null_fd;         // /dev/null, read and write
    int nice;            // -1: unchanged
    pid_t parent;
    int reaper;
    volatile int err;  // set by the child when gcc cannot be run
};

// The child between vfork and exec: a group of its own, registered with the
// reaper before gcc runs, and killed when the thread that started it ends.
[[noreturn]] __attribute__((noinline, no_sanitize_address)) void spawn_child(Spawn *s)
{
    if (setpgid(0, 0) != 0) {
        s->err = errno;
        _exit(127);
    }
    if (s->nice >= 0) setpriority(PRIO_PROCESS, 0, s->nice);
    if (s->reaper >= 0) {
        int me = (int)getpid();
        send(s->reaper, &me, 4, MSG_NOSIGNAL);
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != s->parent) _exit(127);  // the program ended before the line above
    if (dup2(s->null_fd, 0) < 0 || dup2(s->out_fd >= 0 ? s->out_fd : s->null_fd, 1) < 0 ||
        dup2(s->err_fd >= 0 ? s->err_fd : s->null_fd, 2) < 0) {
        s->err = errno;
        _exit(127);
    }
    syscall(SYS_close_range, 3u, ~0u, 0u);
    execve(s->gcc, s->argv, s->envp);
    s->err = errno ? errno : ENOEXEC;
    _exit(127);
}

// gcc finds its assembler and linker through PATH; nothing else of the
// caller's environment (CPATH, GCC_EXEC_PREFIX, COMPILER_PATH, ...) passes.
// The child leads a process group of its own, so that everything it starts
// can be stopped with it. A lowered job runs ten steps below this thread's
// own priority (a thread's nice value is its own on Linux), as `nice -n 10`
// would. 0 when it could not be started.
pid_t spawn(const char *const *argv, int lower, int out_fd, int err_fd, int *err, const char *tmp_dir)
{
    pthread_once(&reaper_once, start_reaper);
    char path_var[4200];
    const char *gcc = argv[0];
    const char *slash = strrchr(gcc, '/');
    snprintf(path_var, sizeof path_var, "PATH=%.*s:/usr/bin:/bin", (int)(slash - gcc), gcc);
    char lc_all[] = "LC_ALL=C";
    // gcc's own temporary files go beside what it makes: one that is stopped
    // leaves none in /tmp.
    char tmp_var[4200];
    snprintf(tmp_var, sizeof tmp_var, "TMPDIR=%s", tmp_dir ? tmp_dir : "");
    char *envp[] = {path_var, lc_all, tmp_dir ? tmp_var : nullptr, nullptr};
    Spawn s = {gcc, (char *const *)argv, envp, out_fd, err_fd, -1, -1, getpid(), reaper_fd, 0};
    if (lower) {
        errno = 0;
        int now = getpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid));
        if (errno == 0) s.nice = now + 10 > 19 ? 19 : now + 10;
    }
    s.null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (s.null_fd < 0) {
        *err = errno;
        return 0;
    }
    pid_t pid = vfork();
    if (pid == 0) spawn_child(&s);
    *err = pid < 0 ? errno : s.err;
    close(s.null_fd);
    if (pid > 0 && s.err) {  // gcc never ran: nothing to wait for but the child
        tell_reaper(-pid);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        return 0;
    }
    return pid > 0 ? pid : 0;
}

bool exited(pid_t pid)
{
    siginfo_t info;
    info.si_pid = 0;
    while (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        if (errno != EINTR) return true;  // nothing left to wait for
    return info.si_pid == pid;
}

// Output of the child read from a pipe while it runs.
struct Capture {
    int fd;        // read end, -1 at its end
    int write_fd;  // the child's end, closed here once it runs
    char *out;
    size_t size, got;
};

void read_some(Capture *c)
{
    char buf[512];
    ssize_t r = read(c->fd, buf, sizeof buf);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (r <= 0) {
        c->fd = -1;
        return;
    }
    size_t keep = (size_t)r < c->size - 1 - c->got ? (size_t)r : c->size - 1 - c->got;
    memcpy(c->out + c->got, buf, keep);
    c->got += keep;
}

// Gives the started child limit_ms to end; then, or when it has ended, its
// whole group is killed (nothing it started outlives it) and it is reaped.
void finish_child(pid_t pid, int slot, int limit_ms, Capture *c, VujitRun *r)
{
    const int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
    const uint64_t deadline = monotonic_ns() + (uint64_t)limit_ms * 1000000u;
    bool done = false;
    while (!(done = exited(pid))) {
        const uint64_t now = monotonic_ns();
        if (now >= deadline) break;
        int wait_ms = (int)((deadline - now + 999999) / 1000000);
        if (pidfd < 0 && wait_ms > 10) wait_ms = 10;  // no process descriptor: look again soon
        pollfd fds[2];
        int n = 0;
        if (pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
        if (c && c->fd >= 0) fds[n++] = {c->fd, POLLIN, 0};
        if (poll(fds, (nfds_t)n, wait_ms) > 0 && c && c->fd >= 0 && fds[n - 1].revents) read_some(c);
    }
    if (c)
        while (c->fd >= 0 && c->got + 1 < c->size) {
            // What is left in the pipe; a grandchild holding it open is not waited for.
            pollfd p = {c->fd, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) break;
            read_some(c);
        }
    r->timed_out = !done;
    kill(-pid, SIGKILL);
    if (slot >= 0) groups[slot].store(0);
    tell_reaper(-pid);      // before the leader is reaped and its id can be reused
    int status = 255 << 8;  // stays when it cannot be reaped
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    r->status = status;
    if (pidfd >= 0) close(pidfd);
}

// Starts argv[0] (absolute) and waits at most limit_ms: 1 for a normal exit
// with status 0.
int run(const char *const *argv, int lower, int out_fd, int err_fd, int limit_ms, Capture *c, VujitRun *r,
        const char *tmp_dir = nullptr)
{
    *r = VujitRun{};
    r->limit_ms = limit_ms;
    if (!argv[0] || argv[0][0] != '/') return 0;
    starting.fetch_add(1);
    if (stopping.load()) {
        starting.fetch_sub(1);
        return 0;
    }
    int err = 0;
    const pid_t pid = spawn(argv, lower, c ? c->write_fd : out_fd, err_fd, &err, tmp_dir);
    if (pid > 0 && test_window_ms) {
        timespec ts{test_window_ms / 1000, (long)(test_window_ms % 1000) * 1000000};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
    }
    const int slot = pid > 0 ? register_group(pid) : -1;
    starting.fetch_sub(1);
    if (pid > 0 && stopping.load()) kill(-pid, SIGKILL);
    if (c) {
        close(c->write_fd);
        c->write_fd = -1;
    }
    if (pid <= 0) return 0;
    r->started = 1;
    finish_child(pid, slot, limit_ms, c, r);
    return !r->timed_out && WIFEXITED(r->status) && WEXITSTATUS(r->status) == 0;
}

}  // namespace

void vujit_run_text(const VujitRun *r, const char *what, char *out, size_t size)
{
    if (!r->started) snprintf(out, size, "%s could not be started", what);
    else if (r->timed_out) snprintf(out, size, "%s stopped after %d s", what, (r->limit_ms + 999) / 1000);
    else if (WIFSIGNALED(r->status)) snprintf(out, size, "%s was killed by signal %d", what, WTERMSIG(r->status));
    else snprintf(out, size, "%s exited with status %d", what, WEXITSTATUS(r->status));
}

int vujit_gcc_version(const char *gcc, char *out, size_t size, VujitRun *r)
{
    int fds[2];
    *r = VujitRun{};
    if (size == 0 || pipe2(fds, O_CLOEXEC) != 0) return 0;
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    const char *argv[] = {gcc, "--version", nullptr};
    Capture c = {fds[0], fds[1], out, size, 0};
    const int ok = run(argv, 0, -1, -1, version_limit_ms, &c, r);
    close(fds[0]);
    out[c.got] = 0;
    return ok && c.got > 0;
}

int vujit_compile(const char *gcc, const char *source, const char *object, int lowered, int log_fd, VujitRun *r)
{
    const char *argv[] = {
        gcc,  "-march=native", "-shared", "-fPIC", "-O2",  "-fno-strict-aliasing", "-ffp-contract=off", "-w",
        "-o", object,          source,    "-lm",   nullptr};
    char folder[4096];
    snprintf(folder, sizeof folder, "%s", object);
    char *slash = strrchr(folder, '/');
    if (slash && slash != folder) *slash = 0;
    return run(argv, lowered, log_fd, log_fd, compile_limit_ms, nullptr, r, slash && slash != folder ? folder : nullptr);
}

void vujit_kill_compilers()
{
    stopping.store(true);
    // A start takes well under a millisecond; on a machine whose every core
    // is busy the thread may wait its turn, so the wait is generous.
    for (int k = 0; k < 2000 && starting.load() > 0; k++) {
        timespec ts{0, 1000000};
        nanosleep(&ts, nullptr);
    }
    for (auto &g : groups)
        if (int pid = g.load()) kill(-pid, SIGKILL);
}

int vujit_compilers_stopped()
{
    return stopping.load();
}

void vujit_set_paths_for_test(const char *root, const char *gcc)
{
    snprintf(test_root, sizeof test_root, "%s", root ? root : "");
    snprintf(test_gcc, sizeof test_gcc, "%s", gcc ? gcc : "");
}

void vujit_set_limits_for_test(int version_ms, int compile_ms)
{
    version_limit_ms = version_ms;
    compile_limit_ms = compile_ms;
}

void vujit_set_target_for_test(const char *target)
{
    snprintf(test_target, sizeof test_target, "%s", target ? target : "");
}

void vujit_set_spawn_for_test(int reaper, int window_ms)
{
    test_no_reaper = !reaper;
    test_window_ms = window_ms;
}

const char *vujit_test_root()
{
    return test_root;
}
