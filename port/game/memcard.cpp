// The memory card as a host folder. Every call opens, uses and closes what it
// needs; card paths are resolved part by part below the card root without
// following symbolic links, so no card path reaches outside the root, and a
// file is rewritten through a temporary file that replaces it only once it
// is complete on disk.
#include "memcard.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "game/hooks.h"
#include "runtime/disc/release.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/runtime.h"
#include "runtime/settings.h"

namespace {

constexpr uint32_t CHUNK = 4096;
// Beginning of the temporary files of an unfinished write; never listed.
constexpr char TEMP_PREFIX[] = ".tovask-new.";

struct Card {
    bool set_up = false;
    bool on = false;
    std::string root;
    std::string cwd = "/";  // current card folder
    uint32_t port_uses[16] = {};
};
Card card;

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        if (fd >= 0) close(fd);
    }
    void reset(int f)
    {
        if (fd >= 0) close(fd);
        fd = f;
    }
};

bool card_ready()
{
    if (card.set_up) return card.on;
    card.set_up = true;
    const char *env = setting_text(SETTING_MEMCARD);
    if (env && *env) {
        card.root = env;
    } else {
        char data[MC_PATH_MAX + 1];
        if (data_dir(data, sizeof data) != 0) {
            log_printf("mc", "no data folder: the memory card is off");
            return false;
        }
        card.root = std::string(data) + "/memcard1";
    }
    while (card.root.size() > 1 && card.root.back() == '/') card.root.pop_back();
    if (card.root.size() > MC_PATH_MAX) {
        log_printf("mc", "memory card folder name longer than %u characters: the memory card is off", MC_PATH_MAX);
        return false;
    }
    if (mkdir(card.root.c_str(), 0755) != 0 && errno != EEXIST)
        log_printf("mc", "cannot create %s: %s", card.root.c_str(), strerror(errno));
    log_printf("mc", "memory card in %s", card.root.c_str());
    card.on = true;
    return true;
}

// A card path made absolute and normal: "/" or "/a/b", no empty, "." or ".."
// parts, each part cut to 63 characters and parts past the 64th dropped (set
// in *dropped: the path then names another entry than the one asked for).
// False when the host path would be longer than the card allows.
bool card_normal(const char *path, std::string &out, bool *dropped)
{
    std::string full;
    if (path[0] == '/') {
        full = path;
    } else {
        full = card.cwd;
        if (full.empty() || full.back() != '/') full += '/';
        full += path;
    }
    out.clear();
    *dropped = false;
    std::vector<size_t> starts;
    for (size_t i = 0; i < full.size();) {
        size_t j = full.find('/', i);
        if (j == std::string::npos) j = full.size();
        std::string_view part(full.data() + i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!starts.empty()) {
                out.resize(starts.back());
                starts.pop_back();
            }
            continue;
        }
        if (starts.size() >= MC_PARTS_MAX) {
            *dropped = true;
            continue;
        }
        starts.push_back(out.size());
        out += '/';
        out += part.substr(0, MC_PART_MAX);
    }
    if (out.empty()) out = "/";
    return card.root.size() + (out.size() > 1 ? out.size() : 0) <= MC_PATH_MAX;
}

std::string host_of(const std::string &normal)
{
    return normal.size() > 1 ? card.root + normal : card.root;
}

// The host folder that holds the last part of a normal card path, each folder
// below the root opened without following a symbolic link; name is that last
// part, empty for the root itself.
int open_parent(const std::string &normal, std::string &name)
{
    Fd dir(open(card.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return -1;
    name.clear();
    size_t i = 1;
    while (i < normal.size()) {
        size_t j = normal.find('/', i);
        if (j == std::string::npos) {
            name = normal.substr(i);
            break;
        }
        std::string part = normal.substr(i, j - i);
        int next = openat(dir.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return -1;
        dir.reset(next);
        i = j + 1;
    }
    int fd = dir.fd;
    dir.fd = -1;
    return fd;
}

// 1 file, 2 folder, 0 anything else or nothing; the root is always a folder.
int entry_kind(int dir, const std::string &name, struct stat *st)
{
    int r = name.empty() ? fstat(dir, st) : fstatat(dir, name.c_str(), st, AT_SYMLINK_NOFOLLOW);
    if (r != 0) return 0;
    if (S_ISREG(st->st_mode)) return 1;
    if (S_ISDIR(st->st_mode)) return 2;
    return 0;
}

bool is_temp(const char *name)
{
    return strncmp(name, TEMP_PREFIX, sizeof TEMP_PREFIX - 1) == 0;
}

// The writer's process id in a temporary file's name
// (".tovask-new.NAME.PID.SERIAL"), or 0 for a name not of that form.
pid_t temp_owner(const char *name)
{
    if (!is_temp(name)) return 0;
    const char *serial = strrchr(name, '.');
    if (!serial || serial[1] < '0' || serial[1] > '9' || strspn(serial + 1, "0123456789") != strlen(serial + 1)) return 0;
    const char *pid = serial;
    while (pid > name && pid[-1] >= '0' && pid[-1] <= '9') pid--;
    if (pid == serial || pid == name || pid[-1] != '.' || serial - pid > 9) return 0;
    return (pid_t)strtol(pid, nullptr, 10);
}

// Whether `temp` is a temporary file of a write to `name` (and of no other
// name that merely starts with it): ".tovask-new.NAME.PID.SERIAL".
bool temp_of(const char *temp, const std::string &name)
{
    size_t head = sizeof TEMP_PREFIX - 1;
    if (strncmp(temp + head, name.c_str(), name.size()) != 0 || temp[head + name.size()] != '.') return false;
    const char *rest = temp + head + name.size() + 1;
    return strchr(rest, '.') == strrchr(rest, '.');
}

// Removes from a folder the temporary files of writes whose process is gone,
// which would otherwise keep the folder from ever being deleted, or, when
// `only` is given, those of writes to that one name. The card runs on one EE
// thread at a time, so one of this process is never still being written.
void remove_stale_temps(int folder, const std::string *only = nullptr)
{
    int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0) close(fd);
        return;
    }
    std::vector<std::string> stale;
    while (struct dirent *e = readdir(d)) {
        pid_t pid = temp_owner(e->d_name);
        if (pid <= 0 || (only && !temp_of(e->d_name, *only))) continue;
        if (pid != getpid() && (kill(pid, 0) == 0 || errno != ESRCH)) continue;  // still running
        stale.push_back(e->d_name);
    }
    closedir(d);
    for (const std::string &name : stale) {
        struct stat st;
        if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (unlinkat(folder, name.c_str(), 0) == 0)
            log_printf("mc", "removed %s, left by a write that never finished", name.c_str());
    }
}

// remove_stale_temps for the folder name in dir (dir itself when name is empty).
void clean_folder(int dir, const std::string &name)
{
    if (name.empty()) return remove_stale_temps(dir);
    Fd f(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (f.fd >= 0) remove_stale_temps(f.fd);
}

McDateTime card_date(time_t t)
{
    struct tm tm;
    McDateTime d{};
    if (!localtime_r(&t, &tm)) return d;
    d.second = (uint8_t)tm.tm_sec;
    d.minute = (uint8_t)tm.tm_min;
    d.hour = (uint8_t)tm.tm_hour;
    d.day = (uint8_t)tm.tm_mday;
    d.month = (uint8_t)(tm.tm_mon + 1);
    d.year = (uint16_t)(tm.tm_year + 1900);
    return d;
}

// A folder's size on the card: 2 plus its entries, 2 when it cannot be read.
uint32_t folder_size(int dir, const std::string &name)
{
    int fd = name.empty() ? openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                          : openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 2;
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        return 2;
    }
    uint32_t n = 2;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..") && !is_temp(e->d_name)) n++;
    closedir(d);
    return n;
}

uint32_t entry_size(int dir, const std::string &name, int kind, const struct stat &st)
{
    if (kind == 2) return folder_size(dir, name);
    return (uint64_t)st.st_size > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)st.st_size;
}

void sync_folder(int dir)
{
    fsync(dir);  // makes a new, removed or renamed entry last; some file systems refuse
}

// A card string argument; false (logged) when it does not end within the limit.
bool card_string(EeCpu *c, uint32_t addr, char (&buf)[MC_STRING_MAX + 1])
{
    if (hook_ee_string(c, addr, buf, sizeof buf) >= 0) return true;
    log_printf("mc", "path at %08X is longer than %u characters", addr, MC_STRING_MAX);
    return false;
}

// The card path argument in register r, normalised; false (logged) when the
// card is off or the path cannot be used.
bool card_path_arg(EeCpu *c, int r, char (&path)[MC_STRING_MAX + 1], std::string &normal, bool *dropped)
{
    if (!card_ready() || !card_string(c, hook_reg(c, r), path)) return false;
    if (card_normal(path, normal, dropped)) return true;
    log_printf("mc", "%s: longer than the card allows", path);
    return false;
}

// The entry a card path argument (a1) names: its folder opened, its kind
// looked up. False (logged) when the path cannot be used at all.
struct Target {
    char path[MC_STRING_MAX + 1];
    std::string normal, name;
    bool dropped = false;  // parts past the 64th were dropped
    Fd dir;
    struct stat st;
    int kind = 0;  // as entry_kind; 0 also when the folder is missing
};

bool target_arg(EeCpu *c, Target &t)
{
    if (!card_path_arg(c, EE_A0 + 1, t.path, t.normal, &t.dropped)) return false;
    t.dir.reset(open_parent(t.normal, t.name));
    t.kind = t.dir.fd >= 0 ? entry_kind(t.dir.fd, t.name, &t.st) : 0;
    return true;
}

// Write and delete (and rename) act only on the entry the game named: with
// parts dropped the path names one of its folders instead.
bool names_the_entry(const Target &t, const char *what)
{
    if (!t.dropped) return true;
    log_printf("mc", "%s %s: more than %u parts: left alone", what, t.path, MC_PARTS_MAX);
    return false;
}

bool write_all(int fd, const uint8_t *p, size_t n, off_t at)
{
    while (n) {
        ssize_t k = pwrite(fd, p, n, at);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            if (k == 0) errno = ENOSPC;
            return false;
        }
        p += k;
        n -= (size_t)k;
        at += k;
    }
    return true;
}

// Up to n bytes at offset at; fewer only at the end of the file; -1 on error.
ssize_t read_full(int fd, uint8_t *p, size_t n, off_t at)
{
    size_t done = 0;
    while (done < n) {
        ssize_t k = pread(fd, p + done, n - done, at + (off_t)done);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return -1;
        if (k == 0) break;
        done += (size_t)k;
    }
    return (ssize_t)done;
}

bool copy_part(int from, int to, off_t begin, off_t end)
{
    uint8_t buf[65536];
    for (off_t at = begin; at < end;) {
        ssize_t k = read_full(from, buf, (size_t)std::min<off_t>(sizeof buf, end - at), at);
        if (k <= 0) {
            if (k == 0) errno = EIO;  // the file shrank under us
            return false;
        }
        if (!write_all(to, buf, (size_t)k, at)) return false;
        at += k;
    }
    return true;
}

int open_temp(int dir, const std::string &name, mode_t mode, std::string &temp)
{
    static unsigned serial;
    for (int tries = 0; tries < 100; tries++) {
        char tail[32];
        snprintf(tail, sizeof tail, ".%d.%u", (int)getpid(), serial++);
        temp = TEMP_PREFIX + name + tail;
        int fd = openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The file's new contents go to a temporary file beside it: the old bytes
// outside the written range, then the game's bytes; only when all of it is on
// disk does it take the old file's name. A failure leaves the old file whole.
bool rewrite(EeCpu *c, int dir, const std::string &name, int old, const struct stat &st, uint32_t src, uint32_t off,
             uint32_t count)
{
    // A killed write's leftover of this name would stay until the folder is
    // next listed, and each one is a whole copy of the save.
    remove_stale_temps(dir, &name);
    std::string temp;
    Fd out(open_temp(dir, name, st.st_mode & 0777, temp));
    if (out.fd < 0) return false;
    off_t size = st.st_size, end = (off_t)off + count;
    bool ok = copy_part(old, out.fd, 0, std::min<off_t>(off, size)) && copy_part(old, out.fd, end, size);
    uint8_t buf[CHUNK];
    for (uint32_t done = 0; ok && done < count;) {
        uint32_t k = std::min(CHUNK, count - done);
        hook_ee_read(c, src + done, buf, k);
        ok = write_all(out.fd, buf, k, (off_t)off + done);
        done += k;
    }
    ok = ok && fsync(out.fd) == 0;
    int err = errno;
    if (close(out.fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    out.fd = -1;
    if (ok && renameat(dir, temp.c_str(), dir, name.c_str()) == 0) {
        sync_folder(dir);
        return true;
    }
    if (ok) err = errno;
    unlinkat(dir, temp.c_str(), 0);
    errno = err;
    return false;
}

enum class Dir { Read, Write };

void transfer(EeCpu *c, Dir way)
{
    const char *word = way == Dir::Read ? "read" : "write";
    Target t;
    if (!target_arg(c, t) || (way == Dir::Write && !names_the_entry(t, word))) return hook_result(c, MC_NO_ENTRY);
    const char *path = t.path;
    uint32_t buf = hook_arg(c, 2), off = hook_arg(c, 3), count = hook_arg(c, 4);
    Fd f(t.kind == 1 ? openat(t.dir.fd, t.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1);
    struct stat st;
    if (f.fd < 0 || fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        log_printf("mc", "%s %s: no such file", word, path);
        return hook_result(c, MC_NO_ENTRY);
    }
    // Opening a read-only file for update fails, even for a user whom the
    // system would let write it: the rewrite must not replace it by a rename.
    if (way == Dir::Write && ((st.st_mode & 0222) == 0 || faccessat(t.dir.fd, t.name.c_str(), W_OK, AT_EACCESS) != 0)) {
        log_printf("mc", "%s %s: no such file (it is read-only and stays as it is)", word, path);
        return hook_result(c, MC_NO_ENTRY);
    }
    // The whole EE range must lie in RAM or the scratchpad: a save is never
    // read or written in part.
    if (!hook_ee_range(buf, count)) {
        log_printf("mc", "%s %s: %u bytes at EE %08X run past EE memory", word, path, count, buf);
        return hook_result(c, MC_NO_ENTRY);
    }
    if (way == Dir::Read) {
        uint8_t chunk[CHUNK];
        for (uint32_t done = 0; done < count;) {
            uint32_t k = std::min(CHUNK, count - done);
            ssize_t got = read_full(f.fd, chunk, k, (off_t)off + done);
            if (got < 0) {
                log_printf("mc", "read %s: %s", path, strerror(errno));
                return hook_result(c, MC_NO_ENTRY);
            }
            memset(chunk + got, 0, k - (size_t)got);  // past the end of the file
            hook_ee_write(c, buf + done, chunk, k);
            done += k;
        }
    } else if (count) {
        if ((uint64_t)off + count > MC_FILE_MAX || (uint64_t)st.st_size > MC_FILE_MAX) {
            log_printf("mc", "write %s: %u bytes at %u would not fit on the card", path, count, off);
            return hook_result(c, MC_NO_ENTRY);
        }
        if (!rewrite(c, t.dir.fd, t.name, f.fd, st, buf, off, count)) {
            log_printf("mc", "write %s: %s", path, strerror(errno));
            return hook_result(c, MC_NO_ENTRY);
        }
    }
    log_printf("mc", "%s %s: %u bytes at %u", word, path, count, off);
    hook_result(c, MC_OK);
}

void copy_name(char (&field)[32], const std::string &name)
{
    memset(field, 0, sizeof field);
    memcpy(field, name.data(), std::min(name.size(), sizeof field));  // 32 or more: no terminator
}

}  // namespace

int mc_host_path(const char *card_path, char *out, size_t size)
{
    std::string normal;
    bool dropped;
    if (!card_ready() || strlen(card_path) > MC_STRING_MAX || !card_normal(card_path, normal, &dropped)) return -1;
    std::string host = host_of(normal);
    if (host.size() >= size) return -1;
    memcpy(out, host.c_str(), host.size() + 1);
    return 0;
}

void memcard_reset()
{
    card = Card{};
}

extern "C" void mc_get_info(EeCpu *c)
{
    if (!card_ready()) return hook_result(c, MC_NO_ENTRY);
    uint32_t port = hook_arg(c, 0), info = hook_arg(c, 1);
    if (port <= 15 && card.port_uses[port]++ == 0) log_printf("mc", "socket %u used", port);
    if (info) {
        const uint32_t words[3] = {2, 1, 7000};
        hook_ee_write(c, info, words, sizeof words);
    }
    hook_result(c, MC_OK);
}

static void mc_nop(EeCpu *c)
{
    hook_result(c, card_ready() ? MC_OK : MC_NO_ENTRY);
}
extern "C" void mc_nop_a(EeCpu *c)
{
    mc_nop(c);
}
extern "C" void mc_nop_b(EeCpu *c)
{
    mc_nop(c);
}
extern "C" void mc_nop_c(EeCpu *c)
{
    mc_nop(c);
}

extern "C" void mc_lookup(EeCpu *c)
{
    Target t;
    if (!target_arg(c, t)) return hook_result(c, MC_NO_ENTRY);
    if (!t.kind) {
        log_printf("mc", "look up %s: no such file", t.path);
        return hook_result(c, MC_NO_ENTRY);
    }
    if (uint32_t rec = hook_arg(c, 2)) {
        McFileInfo info{};
        info.attributes = t.kind == 2 ? MC_ATTR_FOLDER : MC_ATTR_FILE;
        info.size = entry_size(t.dir.fd, t.name, t.kind, t.st);
        info.created = card_date(t.st.st_ctime);
        info.modified = card_date(t.st.st_mtime);
        std::string host = host_of(t.normal);
        copy_name(info.name, host.substr(host.rfind('/') + 1));
        hook_ee_write(c, rec, &info, sizeof info);
    }
    log_printf("mc", "look up %s: found", t.path);
    hook_result(c, MC_OK);
}

extern "C" void mc_read(EeCpu *c)
{
    transfer(c, Dir::Read);
}

extern "C" void mc_write(EeCpu *c)
{
    transfer(c, Dir::Write);
}

extern "C" void mc_create(EeCpu *c)
{
    Target t;
    if (!target_arg(c, t) || t.dir.fd < 0) return hook_result(c, MC_NO_ENTRY);
    uint32_t mode = hook_arg(c, 2);
    struct stat st;
    if (t.name.empty() || fstatat(t.dir.fd, t.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return hook_result(c, MC_EXISTS);
    int r;
    if (mode & 0x20) {
        r = mkdirat(t.dir.fd, t.name.c_str(), 0755);
    } else {
        r = openat(t.dir.fd, t.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (r >= 0) r = close(r);
    }
    if (r != 0) return hook_result(c, errno == EEXIST ? MC_EXISTS : MC_NO_ENTRY);
    sync_folder(t.dir.fd);
    log_printf("mc", "create %s (mode %X)", t.path, mode);
    hook_result(c, MC_OK);
}

extern "C" void mc_delete(EeCpu *c)
{
    Target t;
    if (!target_arg(c, t) || !names_the_entry(t, "delete") || !t.kind || t.name.empty())
        return hook_result(c, MC_NO_ENTRY);
    if (t.kind == 2) clean_folder(t.dir.fd, t.name);
    if (unlinkat(t.dir.fd, t.name.c_str(), t.kind == 2 ? AT_REMOVEDIR : 0) != 0) return hook_result(c, MC_NO_ENTRY);
    sync_folder(t.dir.fd);
    log_printf("mc", "delete %s", t.path);
    hook_result(c, MC_OK);
}

extern "C" void mc_chdir(EeCpu *c)
{
    Target t;
    if (!target_arg(c, t) || t.kind != 2) return hook_result(c, MC_NO_ENTRY);
    clean_folder(t.dir.fd, t.name);
    card.cwd = t.normal;
    if (uint32_t out = hook_arg(c, 2)) hook_ee_write(c, out, card.cwd.c_str(), (uint32_t)card.cwd.size() + 1);
    log_printf("mc", "chdir %s -> %s", t.path, card.cwd.c_str());
    hook_result(c, MC_OK);
}

extern "C" void mc_list_dir(EeCpu *c)
{
    char pattern[MC_STRING_MAX + 1];
    std::string normal, name;
    bool dropped;
    if (!card_path_arg(c, EE_A0 + 1, pattern, normal, &dropped)) return hook_result(c, MC_NO_ENTRY);
    uint32_t skip = hook_arg(c, 2), max = hook_arg(c, 3), out = hook_arg(c, 4), count_at = hook_arg(c, 5);
    // The last part is the name pattern, the rest the folder; the root alone
    // lists the root, matching the root folder's own name.
    std::string folder;
    if (normal.size() > 1) {
        size_t cut = normal.rfind('/');
        name = normal.substr(cut + 1);
        folder = cut ? normal.substr(0, cut) : "/";
    } else {
        name = card.root.substr(card.root.rfind('/') + 1);
        folder = "/";
    }
    std::string last;
    Fd parent(open_parent(folder, last));
    int fd = parent.fd < 0  ? -1
             : last.empty() ? openat(parent.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                            : openat(parent.fd, last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) remove_stale_temps(fd);
    DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0) close(fd);
        if (count_at) ee_store32(c, count_at, 0);
        log_printf("mc", "list %s: no directory", pattern);
        return hook_result(c, MC_NO_ENTRY);
    }
    uint32_t matches = 0, produced = 0;
    while (struct dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..") || is_temp(e->d_name)) continue;
        if (!wildcard_match(name.c_str(), e->d_name)) continue;
        // Only files and folders are card entries.
        struct stat st;
        std::string entry = e->d_name;
        int kind = entry_kind(dirfd(d), entry, &st);
        if (!kind) continue;
        if (matches++ < skip) continue;
        if (produced >= max) break;
        if (out) {
            uint64_t at = (uint64_t)out + 56ull * produced;
            if (at > 0xFFFFFFFFu || (hook_ee_span((uint32_t)at) && !hook_ee_range((uint32_t)at, sizeof(McDirEntry)))) {
                log_printf("mc", "list %s: entry %u runs past EE memory", pattern, produced);
                break;
            }
            McDirEntry rec{};
            rec.created = card_date(st.st_ctime);
            rec.modified = card_date(st.st_mtime);
            rec.size = entry_size(dirfd(d), entry, kind, st);
            rec.attributes = kind == 2 ? MC_ATTR_FOLDER : MC_ATTR_FILE;
            copy_name(rec.name, entry);
            hook_ee_write(c, (uint32_t)at, &rec, sizeof rec);
        }
        produced++;
    }
    closedir(d);
    if (count_at) ee_store32(c, count_at, produced);
    log_printf("mc", "list %s: %u", pattern, produced);
    hook_result(c, MC_OK);
}

extern "C" void mc_rename(EeCpu *c)
{
    Target t;
    char to[MC_STRING_MAX + 1];
    if (!target_arg(c, t) || !card_string(c, hook_arg(c, 2), to) || t.dropped) return hook_result(c, MC_NO_ENTRY);
    size_t to_len = strlen(to);
    // A name longer than a part could never be reached again by a card path.
    if (!to_len || !strcmp(to, ".") || !strcmp(to, "..") || strchr(to, '/') || to_len > MC_PART_MAX)
        return hook_result(c, MC_NO_ENTRY);
    std::string target = t.normal.substr(0, t.normal.rfind('/') + 1) + to;
    if (host_of(target).size() > MC_PATH_MAX || !t.kind || t.name.empty()) return hook_result(c, MC_NO_ENTRY);
    // Never over an existing entry: a save is not lost to a rename, which
    // then fails as any other rename does.
    int dir = t.dir.fd;
    const char *from = t.name.c_str();
    int r = renameat2(dir, from, dir, to, RENAME_NOREPLACE);
    if (r != 0 && errno == EINVAL) {
        // A file system without the no-replace rename.
        struct stat st;
        if (fstatat(dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) errno = EEXIST;
        else if (t.kind == 1) r = linkat(dir, from, dir, to, 0) == 0 ? unlinkat(dir, from, 0) : -1;
        else r = renameat(dir, from, dir, to);
    }
    if (r != 0) return hook_result(c, MC_NO_ENTRY);
    sync_folder(dir);
    hook_result(c, MC_OK);
}

extern "C" void mc_request_kick(EeCpu *c)
{
    card_ready();
    uint32_t req = release_addrs.data_mc_request;
    uint32_t number = ee_load32(c, req + 4);
    char name[128] = "";
    if (number < 2 || number > 4) hook_ee_string(c, req + 1052, name, sizeof name);  // longer names are cut
    log_printf("mc", "request %u (%s) args %08X %08X %08X %08X", number, name, ee_load32(c, req + 12),
               ee_load32(c, req + 16), ee_load32(c, req + 20), ee_load32(c, req + 24));
    // The game's card thread waits on this semaphore; ra stays the caller's,
    // as the game's own kick leaves it.
    c->gpr[EE_A0].d[0] = ee_sext32(ee_load32(c, release_addrs.data_mc_sema));
    ee_call(c, release_addrs.game_sema_signal);
}
