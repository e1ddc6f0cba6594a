// Folders, aligned memory, name matching, clocks and thread names.
#include "platform.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log.h"

// Wraps the Linux calls the rest of the program needs. The data and cache folders share one
// lookup, which prefers the XDG variable over a path under the home folder. File helpers read only
// regular files and write through a temporary file and a rename. monotonic_ns and sleep_until use
// the same clock, so a deadline can be a reading plus an interval.
int exe_dir(char *buf, size_t size)
{
    char link[1024];
    // readlink adds no terminator, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", link, sizeof link - 1);
    if (n <= 0) return -1;
    link[n] = 0;
    char *slash = strrchr(link, '/');
    if (!slash) return -1;
    *slash = 0;
    if (snprintf(buf, size, "%s", link) >= (int)size) return -1;
    return 0;
}

// HOME, else the password database; never a shared folder such as /tmp,
// since the cache later holds shared objects that get loaded.
static const char *home_folder()
{
    const char *home = getenv("HOME");
    if (home && *home) return home;
    struct passwd *pw = getpwuid(getuid());
    if (pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    return nullptr;
}

static int base_folder(char *buf, size_t size, const char *xdg_var, const char *home_sub)
{
    const char *xdg = getenv(xdg_var);
    int n;
    if (xdg && *xdg) {
        n = snprintf(buf, size, "%s", xdg);
    } else {
        const char *home = home_folder();
        if (!home) {
            log_printf("main", "no home folder for %s", xdg_var);
            if (size) buf[0] = 0;
            return -1;
        }
        n = snprintf(buf, size, "%s/%s", home, home_sub);
    }
    // snprintf returns the length it needed, so a value of size or more means the path was cut;
    // the buffer is emptied rather than left with half a path.
    if (n < 0 || (size_t)n >= size) {
        if (size) buf[0] = 0;
        return -1;
    }
    return 0;
}

static void make_folders(const char *path)
{
    char tmp[PATH_MAX];
    if (snprintf(tmp, sizeof tmp, "%s", path) >= (int)sizeof tmp) return;
    // Ends the string at each slash in turn, so "/a/b/c" creates /a, then /a/b. Results are
    // ignored here because parents usually exist; a real failure shows up at the last mkdir.
    for (char *p = tmp + 1; *p; p++) {
        if (*p != '/') continue;
        *p = 0;
        mkdir(tmp, 0755);
        *p = '/';
    }
    if (mkdir(tmp, 0755) != 0 && errno != EEXIST) log_printf("main", "cannot create %s: %s", tmp, strerror(errno));
}

int data_dir(char *buf, size_t size)
{
    if (base_folder(buf, size, "XDG_DATA_HOME", ".local/share") != 0) return -1;
    size_t len = strlen(buf);
    if (snprintf(buf + len, size - len, "/tovask") >= (int)(size - len)) {
        buf[0] = 0;
        return -1;
    }
    // A failure here is only logged, so the caller still gets 0 and the path.
    make_folders(buf);
    return 0;
}

int cache_dir(char *buf, size_t size)
{
    return base_folder(buf, size, "XDG_CACHE_HOME", ".cache");
}

int open_regular_file(const char *path)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer. The type is then checked
    // on the descriptor, so the file checked is the file read.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        // Set after close, which may change errno itself.
        errno = EINVAL;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

FILE *open_regular_stream(const char *path)
{
    int fd = open_regular_file(path);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, "rb");
    // On success the stream owns the descriptor, and fclose closes it.
    if (!f) close(fd);
    return f;
}

int write_file_replacing(const char *path, const void *data, size_t n)
{
    static std::atomic<unsigned> serial{0};
    char temp[PATH_MAX];
    int fd = -1;
    for (int tries = 0; tries < 100 && fd < 0; tries++) {
        // The temporary file sits beside the target because rename cannot cross file systems. If a
        // leftover has the same name, O_EXCL fails with EEXIST and the next serial is tried.
        int len = snprintf(temp, sizeof temp, "%s.new.%d.%u", path, (int)getpid(), serial++);
        if (len < 0 || len >= (int)sizeof temp) {
            errno = ENAMETOOLONG;
            return -1;
        }
        fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return -1;
    }
    if (fd < 0) return -1;
    const char *p = static_cast<const char *>(data);
    bool ok = true;
    // write may take fewer bytes than asked, so the loop continues from done; with n = 0 the
    // result is an empty file.
    for (size_t done = 0; ok && done < n;) {
        ssize_t k = write(fd, p + done, n - done);
        if (k < 0 && errno == EINTR) continue;
        ok = k > 0;
        if (ok) done += (size_t)k;
    }
    // On disk before the name moves, so a crash leaves the old file or the new.
    ok = ok && fsync(fd) == 0;
    // close comes first in the expression so that it runs even after a failed write.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp, path) == 0;
    if (!ok) {
        int err = errno;
        unlink(temp);
        errno = err;
        return -1;
    }
    return 0;
}

void *mem_aligned_alloc(size_t alignment, size_t size)
{
    // aligned_alloc wants a multiple of the alignment: 100 bytes at 64 become 128. If the sum
    // wraps, the result is below size and the call returns null.
    size_t rounded = (size + alignment - 1) / alignment * alignment;
    if (rounded < size) return nullptr;
    return aligned_alloc(alignment, rounded ? rounded : alignment);
}

void mem_free(void *p)
{
    free(p);
}

int wildcard_match(const char *pattern, const char *name)
{
    while (*pattern) {
        if (*pattern == '*') {
            while (*pattern == '*') pattern++;
            // Tries the rest of the pattern at each position, including the end of the name, so
            // "*" also matches an empty run.
            for (const char *n = name;; n++) {
                if (wildcard_match(pattern, n)) return 1;
                if (!*n) return 0;
            }
        }
        if (!*name) return 0;
        if (*pattern != '?' && *pattern != *name) return 0;
        pattern++;
        name++;
    }
    return *name == 0;
}

bool cpu_has_avx2()
{
    static const bool on = [] {
        // Needed before the query when this runs from a static initialiser.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return on;
}

double cpu_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

uint64_t monotonic_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + ts.tv_nsec;
}

void sleep_until(uint64_t deadline_ns)
{
    timespec ts;
    ts.tv_sec = deadline_ns / 1000000000ull;
    ts.tv_nsec = deadline_ns % 1000000000ull;
    // The deadline is absolute, so a sleep cut short by a signal restarts with the same value.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {}
}

void thread_set_name(pthread_t thread, const char *name)
{
    // Linux limits a thread name to 15 characters plus the terminator and rejects longer ones.
    char cut[16];
    snprintf(cut, sizeof cut, "%s", name);
    pthread_setname_np(thread, cut);
}

void pause_forever()
{
    // pause returns after each handled signal, hence the loop.
    for (;;) pause();
}
