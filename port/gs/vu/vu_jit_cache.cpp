// Files and compiler runs of the VU1 compile service. The cache holds shared
// objects this program loads, so nothing in it may be planted by another
// user: folders are private and checked level by level, files are written
// new under the process id and renamed, and gcc runs from an argument vector
// with a cleaned environment, so no path can change the command. Every gcc
// run has a time limit and a process group of its own that is killed at the
// limit and when this program exits.
#include "vu_jit_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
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

// Process id of a temporary ("<16 hex>.<pid>.so", "<16 hex>.<pid>.c",
// "<16 hex>.<pid>.log", "vu_internal.<pid>.h"), else 0.
int temp_pid(const char *name)
{
    int pid = 0, end = 0;
    char ext[4];
    if (sscanf(name, "%*16[0-9a-f].%d.%3[a-z]%n", &pid, ext, &end) == 2 && name[end] == 0 && strlen(name) > 17 &&
        name[16] == '.' && (strcmp(ext, "so") == 0 || strcmp(ext, "c") == 0 || strcmp(ext, "log") == 0))
        return pid > 0 ? pid : 0;
    end = 0;
    if (sscanf(name, "vu_internal.%d.h%n", &pid, &end) == 1 && name[end] == 0) return pid > 0 ? pid : 0;
    return 0;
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
        struct stat st;
        if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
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
                removed += remove_files(sub, [](const char *name) {
                    return vujit_is_cache_file(name) || is_header_file(name) || is_log_file(name);
                });
                close(sub);
                unlinkat(dfd, e->d_name, AT_REMOVEDIR);
            } else {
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

namespace {

// Far beyond what a loaded machine needs, so that only a stuck compiler meets
// them: the largest program takes a few seconds of processor time, but ahead
// of time it runs ten steps below everything else, and with every core busy
// that has been seen to stretch past a minute.
int version_limit_ms = 30000;
int compile_limit_ms = 300000;

// Process groups of the compilers running now, 0 = free slot. A group's
// leader stays unreaped while its slot is set, so the id cannot be reused.
// Once the program exits no compiler starts, and one started meanwhile is
// killed at once (both sides use sequentially consistent order).
std::atomic<int> groups[32];
std::atomic<bool> stopping;

int register_group(pid_t pid)
{
    for (int k = 0; k < 32; k++) {
        int expected = 0;
        if (groups[k].compare_exchange_strong(expected, (int)pid)) return k;
    }
    return -1;
}

struct Spawn {
    const char *const *argv;
    int out_fd;  // the child's standard output, -1: /dev/null
    int err_fd;  // its standard error, -1: /dev/null
    int lower;   // nice 10
    const char *tmp_dir;  // the child's TMPDIR, or null for none
    pid_t pid;
    int err;
};

// gcc finds its assembler and linker through PATH; nothing else of the
// caller's environment (CPATH, GCC_EXEC_PREFIX, COMPILER_PATH, ...) passes.
// The child leads a process group of its own, so that everything it starts
// can be stopped with it.
void *spawn_child(void *arg)
{
    Spawn *s = (Spawn *)arg;
    // A thread's nice value is its own on Linux and the child inherits it.
    // Ten steps below this thread's own priority, as `nice -n 10` would be.
    if (s->lower) {
        id_t tid = (id_t)syscall(SYS_gettid);
        errno = 0;
        int now = getpriority(PRIO_PROCESS, tid);
        if (errno == 0) setpriority(PRIO_PROCESS, tid, now + 10 > 19 ? 19 : now + 10);
    }
    char path_var[4200];
    const char *gcc = s->argv[0];
    const char *slash = strrchr(gcc, '/');
    snprintf(path_var, sizeof path_var, "PATH=%.*s:/usr/bin:/bin", (int)(slash - gcc), gcc);
    char lc_all[] = "LC_ALL=C";
    // gcc's own temporary files go beside what it makes: one that is stopped
    // leaves none in /tmp.
    char tmp_var[4200];
    snprintf(tmp_var, sizeof tmp_var, "TMPDIR=%s", s->tmp_dir ? s->tmp_dir : "");
    char *envp[] = {path_var, lc_all, s->tmp_dir ? tmp_var : nullptr, nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (s->out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, s->out_fd, 1);
    else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (s->err_fd >= 0) posix_spawn_file_actions_adddup2(&fa, s->err_fd, 2);
    else posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    s->err = posix_spawn(&s->pid, gcc, &fa, &attr, (char *const *)s->argv, envp);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return nullptr;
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
void finish_child(pid_t pid, int limit_ms, Capture *c, VujitRun *r)
{
    const int slot = register_group(pid);
    if (stopping.load()) kill(-pid, SIGKILL);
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
    if (!argv[0] || argv[0][0] != '/' || stopping.load()) return 0;
    Spawn s = {argv, c ? c->write_fd : out_fd, err_fd, lower, tmp_dir, 0, 0};
    if (lower) {
        pthread_t t;
        if (pthread_create(&t, nullptr, spawn_child, &s) != 0) return 0;
        pthread_join(t, nullptr);
    } else {
        spawn_child(&s);
    }
    if (c) {
        close(c->write_fd);
        c->write_fd = -1;
    }
    if (s.err != 0) return 0;
    r->started = 1;
    finish_child(s.pid, limit_ms, c, r);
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

const char *vujit_test_root()
{
    return test_root;
}
