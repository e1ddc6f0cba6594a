// Files and compiler runs of the VU1 compile service. The cache holds shared
// objects this program loads, so nothing in it may be planted by another
// user: folders are private and checked level by level, files are written
// new under the process id and renamed, and gcc runs from an argument vector
// with a cleaned environment, so no path can change the command.
#include "vu_jit_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Process id of a temporary ("<16 hex>.<pid>.so", "<16 hex>.<pid>.c",
// "vu_internal.<pid>.h"), else 0.
int temp_pid(const char *name)
{
    int pid = 0, end = 0;
    char ext[4];
    if (sscanf(name, "%*16[0-9a-f].%d.%3[a-z]%n", &pid, ext, &end) == 2 && name[end] == 0 && strlen(name) > 17 &&
        name[16] == '.' && (strcmp(ext, "so") == 0 || strcmp(ext, "c") == 0))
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
                removed += remove_files(
                    sub, [](const char *name) { return vujit_is_cache_file(name) || is_header_file(name); });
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

struct Spawn {
    const char *const *argv;
    int out_fd;  // the child's standard output, -1 keeps ours
    int lower;   // nice 10
    pid_t pid;
    int err;
};

// gcc finds its assembler and linker through PATH; nothing else of the
// caller's environment (CPATH, GCC_EXEC_PREFIX, COMPILER_PATH, ...) passes.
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
    char *envp[] = {path_var, lc_all, nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (s->out_fd >= 0) {
        posix_spawn_file_actions_adddup2(&fa, s->out_fd, 1);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    s->err = posix_spawn(&s->pid, gcc, &fa, nullptr, (char *const *)s->argv, envp);
    posix_spawn_file_actions_destroy(&fa);
    return nullptr;
}

// Starts argv[0] (absolute) and waits: 1 for a normal exit with status 0.
int run(const char *const *argv, int lower)
{
    if (!argv[0] || argv[0][0] != '/') return 0;
    Spawn s = {argv, -1, lower, 0, 0};
    if (lower) {
        pthread_t t;
        if (pthread_create(&t, nullptr, spawn_child, &s) != 0) return 0;
        pthread_join(t, nullptr);
    } else {
        spawn_child(&s);
    }
    if (s.err != 0) return 0;
    int status = 0;
    while (waitpid(s.pid, &status, 0) < 0)
        if (errno != EINTR) return 0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int vujit_gcc_version(const char *gcc, char *out, size_t size)
{
    int fds[2];
    if (size == 0 || pipe2(fds, O_CLOEXEC) != 0) return 0;
    const char *argv[] = {gcc, "--version", nullptr};
    Spawn s = {argv, fds[1], 0, 0, 0};
    if (gcc[0] != '/') {
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    spawn_child(&s);
    close(fds[1]);
    size_t got = 0;
    while (s.err == 0) {
        char buf[512];
        ssize_t r = read(fds[0], buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        size_t keep = (size_t)r < size - 1 - got ? (size_t)r : size - 1 - got;
        memcpy(out + got, buf, keep);
        got += keep;
    }
    close(fds[0]);
    out[got] = 0;
    if (s.err != 0) return 0;
    int status = 0;
    while (waitpid(s.pid, &status, 0) < 0)
        if (errno != EINTR) return 0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && got > 0;
}

int vujit_compile(const char *gcc, const char *source, const char *object, int lowered)
{
    const char *argv[] = {
        gcc,  "-march=native", "-shared", "-fPIC", "-O2",  "-fno-strict-aliasing", "-ffp-contract=off", "-w",
        "-o", object,          source,    "-lm",   nullptr};
    return run(argv, lowered);
}

void vujit_set_paths_for_test(const char *root, const char *gcc)
{
    snprintf(test_root, sizeof test_root, "%s", root ? root : "");
    snprintf(test_gcc, sizeof test_gcc, "%s", gcc ? gcc : "");
}

const char *vujit_test_root()
{
    return test_root;
}
