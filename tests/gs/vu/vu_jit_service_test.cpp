// The VU1 compile service and its cache. Every start of the service that a
// test compares with another runs in a process of its own (vu_jit_probe),
// under a temporary XDG_CACHE_HOME.
#include <gtest/gtest.h>

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gs/perf.h"
#include "gs/vu/vu.h"
#include "gs/vu/vu_jit.h"
#include "gs/vu/vu_jit_cache.h"
#include "gs/vu/vu_jit_gen.h"
#include "gs/vu/vu_jit_service.h"
#include "vu_asm.h"

extern char **environ;

namespace {

std::string source_root()
{
    const char *s = getenv("TOVASK_SOURCE_DIR");
    return s ? s : ".";
}

struct TempDir {
    std::string path;
    TempDir()
    {
        char t[] = "/tmp/vujit_service.XXXXXX";
        path = mkdtemp(t) ? t : "";
        chmod(path.c_str(), 0700);
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// Runs argv with the environment changed by env ("" removes a variable);
// returns standard output and error together.
std::string run(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
                int *status = nullptr, const std::string &cwd = "")
{
    std::vector<std::string> vars;
    for (char **e = environ; *e; e++) {
        std::string s = *e;
        if (!env.count(s.substr(0, s.find('=')))) vars.push_back(s);
    }
    for (auto &[k, v] : env)
        if (!v.empty()) vars.push_back(k + "=" + v);
    std::vector<char *> envp, args;
    for (auto &s : vars) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto &s : argv) args.push_back(const_cast<char *>(s.c_str()));
    args.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid;
    int err = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
    close(fds[0]);
    if (err) return "spawn failed";
    int st = 0;
    waitpid(pid, &st, 0);
    if (status) *status = st;
    return out;
}

struct Probe {
    std::string out;
    int status;
    std::string get(const std::string &name) const
    {
        size_t at = out.find(" " + name + "=");
        if (at == std::string::npos && out.compare(0, name.size() + 1, name + "=") == 0) at = (size_t)-1;
        else if (at == std::string::npos) return "?";
        size_t b = at + name.size() + 2;
        size_t e = name == "cache" ? out.find('\n', b) : out.find_first_of(" \n", b);
        return out.substr(b, e - b);
    }
    bool native() const
    {
        return out.find("native=1 ") != std::string::npos;
    }
};

// options: those of vu_jit_probe. A probe that hangs is killed after five
// minutes, so that a test fails rather than waits for ever. A probe expected
// to crash (clean false) may carry the sanitizer's report of it.
Probe probe(const std::string &cache_home, const std::string &gcc = "", double ms = 60000,
            std::map<std::string, std::string> env = {}, const std::string &cwd = "", const std::string &options = "",
            bool clean = true)
{
    env["XDG_CACHE_HOME"] = cache_home;
    if (!env.count("TOVASK_VUJIT")) env["TOVASK_VUJIT"] = "";
    Probe p;
    p.out =
        run({"/usr/bin/timeout", "-s", "KILL", "300", VU_JIT_PROBE, source_root(), gcc, std::to_string(ms), options},
            env, &p.status, cwd);
    // The probe runs under the same sanitizer as the test.
    if (clean) {
        for (const char *report : {"Sanitizer", "runtime error"})
            EXPECT_EQ(p.out.find(report), std::string::npos) << p.out;
    }
    return p;
}

// A probe left running (until FILE never appears) for a test to end: its
// process id; its output goes to out_file.
pid_t start_probe(const std::string &cache_home, const std::string &gcc, const std::string &options,
                  const std::string &out_file)
{
    std::vector<std::string> argv = {VU_JIT_PROBE, source_root(), gcc, "1", options};
    std::vector<char *> args;
    for (auto &a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> vars;
    for (char **e = environ; *e; e++)
        if (strncmp(*e, "XDG_CACHE_HOME=", 15) != 0 && strncmp(*e, "TOVASK_VUJIT=", 13) != 0) vars.push_back(*e);
    vars.push_back("XDG_CACHE_HOME=" + cache_home);
    std::vector<char *> envp;
    for (auto &v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Waits (generously) for a file to exist.
bool wait_for_file(const std::string &path)
{
    for (int k = 0; k < 6000; k++) {
        if (access(path.c_str(), F_OK) == 0) return true;
        usleep(10000);
    }
    return false;
}

// A probe under t whose compiler (one that hangs, writing pid_file) has
// started; it runs until the test ends it. 0 when it did not get there.
pid_t start_compiling(const TempDir &t, const std::string &gcc, const std::string &pid_file)
{
    const pid_t pid = start_probe(t.path + "/cache", gcc, "until=" + pid_file + ".never", t.path + "/out");
    if (pid > 0 && !wait_for_file(pid_file + ".started")) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return 0;
    }
    return pid;
}

// The children of pid, from every one of its threads.
std::vector<int> children_of(pid_t pid)
{
    std::vector<int> kids;
    for (const std::string &task : [&] {
             std::vector<std::string> t;
             if (DIR *d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
                 while (dirent *e = readdir(d))
                     if (e->d_name[0] != '.') t.push_back(e->d_name);
                 closedir(d);
             }
             return t;
         }()) {
        std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + task + "/children");
        for (int k; f >> k;) kids.push_back(k);
    }
    return kids;
}

std::vector<std::string> files_in(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool ends_with(const std::string &s, const std::string &end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

int count_ending(const std::vector<std::string> &names, const std::string &end)
{
    int n = 0;
    for (auto &s : names) n += ends_with(s, end);
    return n;
}

void write_text(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

// A compiler that answers --version (or runs version_body) and otherwise runs body.
std::string fake_gcc(const TempDir &t, const std::string &body,
                     const std::string &version_body = "echo 'fake gcc 1.0'; exit 0")
{
    std::string path = t.path + "/fake-gcc";
    write_text(path, "#!/bin/sh\nif [ \"$1\" = --version ]; then " + version_body + "; fi\n" + body + "\n", 0755);
    return path;
}

// A body that leaves the process ids of itself and of a child in pid_file,
// makes pid_file.started, then hangs, the child with it.
std::string hang_body(const std::string &pid_file)
{
    return "sleep 100000 & echo $! >> '" + pid_file + "'; echo $$ >> '" + pid_file + "'; : > '" + pid_file +
           ".started'; wait";
}

std::vector<int> pids_in(const std::string &pid_file)
{
    std::ifstream f(pid_file);
    std::vector<int> pids;
    for (int pid; f >> pid;) pids.push_back(pid);
    return pids;
}

// A process is gone when it no longer exists or only waits to be reaped.
bool gone(int pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(f, stat)) return true;
    size_t close = stat.rfind(')');
    return close != std::string::npos && stat.compare(close + 1, 3, " Z ") == 0;
}

// Every process of pid_file is gone within a generous time (a loaded machine
// may take a moment to reap them); those that are not are killed here.
void expect_gone(const std::string &pid_file)
{
    std::vector<int> pids = pids_in(pid_file);
    for (int k = 0; k < 3000; k++) {
        bool all = true;
        for (int pid : pids) all = all && gone(pid);
        if (all) return;
        usleep(10000);
    }
    for (int pid : pids) {
        EXPECT_TRUE(gone(pid)) << "process " << pid << " of the compiler is still running";
        if (!gone(pid)) kill(pid, SIGKILL);
    }
}

TEST(VujitService, ColdRunCompilesAndWarmRunLoadsFromTheCache)
{
    TempDir t;
    Probe cold = probe(t.path + "/cache");
    ASSERT_TRUE(cold.native()) << cold.out;
    EXPECT_EQ(cold.get("queued"), "1") << cold.out;
    EXPECT_EQ(cold.get("cached"), "0") << cold.out;
    EXPECT_NE(cold.get("first_native_run"), "0") << "the first runs are interpreted while pending\n" << cold.out;
    EXPECT_NE(cold.out.find("compiled ("), std::string::npos) << cold.out;

    std::string folder = cold.get("cache");
    std::vector<std::string> names = files_in(folder);
    EXPECT_EQ(count_ending(names, ".so"), 1) << folder;
    EXPECT_EQ(count_ending(names, ".c"), 1) << "the source stays, temporaries are gone";
    EXPECT_NE(std::find(names.begin(), names.end(), "vu_internal.h"), names.end());
    for (const std::string level : {"/cache", "/cache/tovask", "/cache/tovask/vu"}) {
        struct stat st;
        ASSERT_EQ(lstat((t.path + level).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << level;
    }

    // Once the cache is open, the first lookup loads the object.
    Probe warm = probe(t.path + "/cache", "", 60000, {}, "", "open");
    ASSERT_TRUE(warm.native()) << warm.out;
    EXPECT_EQ(warm.get("first_native_run"), "0") << warm.out;
    EXPECT_EQ(warm.get("queued"), "0") << warm.out;
    EXPECT_EQ(warm.get("cached"), "1") << warm.out;
    EXPECT_EQ(files_in(folder), names);
}

// The header copy in the cache folder is the one this program carries.
TEST(VujitService, HeaderCopyIsTheBuiltHeader)
{
    TempDir t;
    Probe p = probe(t.path, "", 1, {}, "", "open");
    std::ifstream a(source_root() + "/port/gs/vu_internal.h"), b(p.get("cache") + "/vu_internal.h");
    std::string sa((std::istreambuf_iterator<char>(a)), {}), sb((std::istreambuf_iterator<char>(b)), {});
    EXPECT_FALSE(sb.empty()) << p.out;
    EXPECT_EQ(sa, sb);
}

TEST(VujitService, OtherHashFoldersAndDeadTemporariesAreRemoved)
{
    TempDir t;
    Probe first = probe(t.path, "", 1, {}, "", "open");
    std::string folder = first.get("cache"), vu = t.path + "/tovask/vu";
    ASSERT_EQ(folder.substr(0, vu.size()), vu) << first.out;
    // A folder of an older header: only the cache's own kinds of files.
    std::string old = vu + "/0123456789abcdef";
    mkdir(old.c_str(), 0700);
    for (auto name : {"aaaaaaaaaaaaaaaa.so", "aaaaaaaaaaaaaaaa.c", "vu_internal.h", "bbbbbbbbbbbbbbbb.77.so"})
        write_text(old + "/" + name, "x");
    // One holding a file of someone else's kind and a link: both stay.
    std::string kept = vu + "/fedcba9876543210", outside = t.path + "/outside.so";
    mkdir(kept.c_str(), 0700);
    write_text(kept + "/notes.txt", "x");
    write_text(outside, "x");
    ASSERT_EQ(symlink(outside.c_str(), (kept + "/link.so").c_str()), 0);
    write_text(vu + "/stray.so", "x");
    // Temporaries in the current folder: of a process that is gone, and of one that runs.
    std::string dead = folder + "/cccccccccccccccc.999999999.so", alive = folder + "/cccccccccccccccc.1.so";
    write_text(dead, "x");
    write_text(alive, "x");

    Probe second = probe(t.path, "", 1, {}, "", "open");
    EXPECT_NE(second.out.find("old files removed from"), std::string::npos) << second.out;
    EXPECT_NE(access(old.c_str(), F_OK), 0) << "the emptied folder is removed";
    EXPECT_EQ(files_in(kept), (std::vector<std::string>{"link.so", "notes.txt"}));
    EXPECT_EQ(access(outside.c_str(), F_OK), 0) << "a link is never followed";
    EXPECT_NE(access((vu + "/stray.so").c_str(), F_OK), 0);
    EXPECT_NE(access(dead.c_str(), F_OK), 0);
    EXPECT_EQ(access(alive.c_str(), F_OK), 0);
}

TEST(VujitService, SwitchTurnsEverythingOff)
{
    for (const char *value : {"0", "abc", "0x1"}) {
        TempDir t;
        Probe p = probe(t.path + "/cache", "", 200, {{"TOVASK_VUJIT", value}});
        EXPECT_EQ(p.status, 0) << p.out;
        EXPECT_FALSE(p.native()) << value;
        EXPECT_EQ(p.get("queued"), "0") << value;
        EXPECT_NE(access((t.path + "/cache").c_str(), F_OK), 0) << value << ": no cache folder is made";
    }
    TempDir t;
    EXPECT_TRUE(probe(t.path, "", 60000, {{"TOVASK_VUJIT", "1"}}).native());
}

// gcc's own messages go to the program's log file; the program's output
// gets one line of the service's.
TEST(VujitService, FailingCompilerLeavesTheProgramInterpreted)
{
    TempDir t;
    std::string gcc =
        fake_gcc(t, "echo 'collect2: error: ld returned 1 exit status' >&2; echo 'cc1: out of luck'; exit 1");
    Probe p = probe(t.path + "/cache", gcc, 1500, {{"TOVASK_VUJIT_MISS", "1"}}, "", "wait");
    EXPECT_EQ(p.status, 0) << p.out;
    size_t misses = 0;
    for (size_t at = 0; (at = p.out.find("no native code at 000", at)) != std::string::npos; at++) misses++;
    EXPECT_EQ(misses, 3u) << "at most three lines per pair\n" << p.out;
    EXPECT_FALSE(p.native()) << p.out;
    EXPECT_GT(atoi(p.get("runs").c_str()), 10) << p.out;
    EXPECT_EQ(p.out.find("collect2"), std::string::npos) << p.out;
    EXPECT_EQ(p.out.find("out of luck"), std::string::npos) << p.out;
    std::vector<std::string> names = files_in(p.get("cache"));
    ASSERT_EQ(names.size(), 3u) << "the source, its log and the header: no object and no temporaries";
    EXPECT_EQ(names[0].size(), 18u) << names[0];
    EXPECT_TRUE(ends_with(names[0], ".c")) << names[0];
    EXPECT_EQ(names[1], names[0].substr(0, 16) + ".log");
    EXPECT_EQ(names[2], "vu_internal.h");
    const std::string log = p.get("cache") + "/" + names[1];
    const std::string line = "compiling " + p.get("cache") + "/" + names[0] +
                             " failed (gcc exited with status 1; its messages are in " + log + ")";
    EXPECT_NE(p.out.find(line), std::string::npos) << p.out;
    std::ifstream f(log);
    std::string text((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(text, "collect2: error: ld returned 1 exit status\ncc1: out of luck\n");

    // A later compile that works removes the old failure's log.
    Probe ok = probe(t.path + "/cache");
    EXPECT_TRUE(ok.native()) << ok.out;
    EXPECT_EQ(count_ending(files_in(ok.get("cache")), ".log"), 0);
}

// A compiler that hangs: the program stays interpreted, and the compiler's
// whole process group goes when the program exits, or at its time limit.
TEST(VujitService, HangingCompilerLeavesTheProgramInterpreted)
{
    TempDir t;
    std::string pid_file = t.path + "/gcc.pid";
    std::string gcc = fake_gcc(t, hang_body(pid_file));
    Probe p = probe(t.path + "/cache", gcc, 800, {}, "", "until=" + pid_file + ".started");
    EXPECT_EQ(p.status, 0) << p.out;
    EXPECT_FALSE(p.native()) << p.out;
    EXPECT_GT(atoi(p.get("runs").c_str()), 10) << p.out;
    EXPECT_EQ(pids_in(pid_file).size(), 2u);
    expect_gone(pid_file);
}

// --compile-vu's wait ends: a compile is stopped at its limit and fails, and
// the compiler, taken as stuck, is not started for the programs left.
TEST(VujitService, HangingCompilerIsStoppedAtItsLimit)
{
    TempDir t;
    std::string pid_file = t.path + "/gcc.pid";
    Probe p = probe(t.path + "/cache", fake_gcc(t, hang_body(pid_file)), 0, {}, "", "scan,compile=2000,programs=20");
    EXPECT_EQ(p.status, 0) << p.out;
    EXPECT_NE(p.out.find("programs=20 compiled=0 failed=20 usable=1"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find(" failed (gcc stopped after 2 s; its messages are in "), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("gcc seems stuck"), std::string::npos) << p.out;
    // At most one compile per worker (eight at most) ran.
    EXPECT_LE(pids_in(pid_file).size(), 16u);
    expect_gone(pid_file);
}

// A compiler that hangs on --version holds nothing up: the program runs
// interpreted meanwhile, and the compiler goes at its limit or at the exit.
TEST(VujitService, HangingVersionQueryDoesNotHoldTheStart)
{
    for (bool limit : {false, true}) {
        TempDir t;
        std::string pid_file = t.path + "/gcc.pid";
        std::string gcc = fake_gcc(t, "exit 1", hang_body(pid_file));
        const std::string options = limit ? "wait,version=2000" : "until=" + pid_file + ".started";
        Probe p = probe(t.path + "/cache", gcc, 500, {}, "", options);
        EXPECT_EQ(p.status, 0) << options << "\n" << p.out;
        EXPECT_FALSE(p.native()) << options;
        EXPECT_GT(atoi(p.get("runs").c_str()), 10) << options << "\n" << p.out;
        EXPECT_EQ(p.get("usable"), limit ? "0" : "-1") << options << "\n" << p.out;
        if (limit) {
            EXPECT_NE(p.out.find("--version failed (it stopped after 2 s)"), std::string::npos) << p.out;
        } else {
            EXPECT_EQ(pids_in(pid_file).size(), 2u);
        }
        expect_gone(pid_file);
    }
}

// The cache path reaches gcc as an argument: quotes, spaces and command text
// in it are only characters.
TEST(VujitService, CachePathWithQuotesSpacesAndCommandText)
{
    TempDir t;
    std::string marker = t.path + "/ran";
    std::string home = t.path + "/it's a \"dir\" $(touch ran) `touch ran`;touch ran";
    Probe p = probe(home, "", 60000, {}, t.path);
    EXPECT_TRUE(p.native()) << p.out;
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "text in the path was run";
    EXPECT_EQ(count_ending(files_in(p.get("cache")), ".so"), 1) << p.out;
}

// Every level from the cache base down must be a private folder of ours.
TEST(VujitService, UnsafeCacheFoldersAreRefused)
{
    struct Case {
        const char *name;
        void (*plant)(const std::string &base);
    };
    const Case cases[] = {
        {"base writable by others", [](const std::string &b) { chmod(b.c_str(), 0777); }},
        {"level writable by group",
         [](const std::string &b) {
             mkdir((b + "/tovask").c_str(), 0700);
             chmod((b + "/tovask").c_str(), 0770);
         }},
        {"level is a link",
         [](const std::string &b) {
             mkdir((b + "/elsewhere").c_str(), 0700);
             symlink((b + "/elsewhere").c_str(), (b + "/tovask").c_str());
         }},
        {"level is a file", [](const std::string &b) { write_text(b + "/tovask", "x"); }},
        {"level owned by another user",
         [](const std::string &b) {
             mkdir((b + "/tovask").c_str(), 0700);
             if (chown((b + "/tovask").c_str(), 65534, 65534) != 0) {
                 // Without the right to give it away, a root-owned system folder stands in.
                 rmdir((b + "/tovask").c_str());
                 symlink("/usr", (b + "/tovask").c_str());
             }
         }},
        {"relative base", nullptr},
    };
    for (const Case &c : cases) {
        TempDir t;
        std::string base = t.path + "/cache";
        mkdir(base.c_str(), 0700);
        if (c.plant) c.plant(base);
        char why[512] = "";
        EXPECT_EQ(
            vujit_prepare_folders(c.plant ? base.c_str() : "cache", "tovask/vu/0123456789abcdef", why, sizeof why), 0)
            << c.name;
        EXPECT_NE(why[0], 0) << c.name;
    }
    // The service then compiles nothing and writes nothing there.
    TempDir t;
    chmod(t.path.c_str(), 0777);
    Probe p = probe(t.path, "", 300, {}, "", "wait");
    EXPECT_FALSE(p.native()) << p.out;
    EXPECT_EQ(p.get("usable"), "0") << p.out;
    EXPECT_NE(p.out.find("cache folder refused"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("writable by others"), std::string::npos) << p.out;
    EXPECT_TRUE(files_in(t.path + "/tovask/vu").empty());
}

// An object that is not one, or one cut short (as a power loss could leave
// it), is refused before it is loaded, removed, and compiled again.
TEST(VujitService, UnloadableObjectIsRemovedAndCompiledAgain)
{
    for (int cut : {0, 1}) {
        TempDir t;
        Probe cold = probe(t.path);
        ASSERT_TRUE(cold.native()) << cold.out;
        std::string folder = cold.get("cache");
        for (auto &name : files_in(folder)) {
            if (!ends_with(name, ".so")) continue;
            std::string path = folder + "/" + name;
            if (cut) ASSERT_EQ(truncate(path.c_str(), 4096), 0);
            else write_text(path, "not an object");
        }
        Probe again = probe(t.path, "", 60000, {}, "", "open");
        EXPECT_EQ(again.status, 0) << again.out;
        EXPECT_NE(again.out.find(cut ? "a segment past the end of the file" : "shorter than an ELF header"),
                  std::string::npos)
            << again.out;
        EXPECT_TRUE(again.native()) << again.out;
        EXPECT_EQ(again.get("cached"), "0") << "only loads that work count";
        EXPECT_EQ(again.get("queued"), "1") << again.out;
        EXPECT_EQ(probe(t.path, "", 60000, {}, "", "open").get("cached"), "1");
    }
}

// The check of an object against faults cut into a good one.
TEST(VujitService, ObjectCheck)
{
    TempDir t;
    Probe p = probe(t.path);
    ASSERT_TRUE(p.native()) << p.out;
    std::string object;
    for (auto &name : files_in(p.get("cache")))
        if (ends_with(name, ".so")) object = p.get("cache") + "/" + name;
    std::ifstream f(object, std::ios::binary);
    const std::vector<uint8_t> good((std::istreambuf_iterator<char>(f)), {});
    ASSERT_GT(good.size(), 4096u);
    EXPECT_EQ(vujit_object_fault(good.data(), good.size()), nullptr);
    EXPECT_EQ(vujit_check_object(object.c_str()), nullptr);

    struct Case {
        const char *what;
        size_t size;  // 0: all of it
        size_t at;    // a 64-bit field to set, 0: none
        uint64_t value;
        const char *fault;
    };
    const Case cases[] = {
        {"header cut", 40, 0, 0, "shorter than an ELF header"},
        {"cut to a page", 4096, 0, 0, "a segment past the end of the file"},
        {"program headers far away", 0, 32, ~0ull >> 8, "program headers past the end of the file"},
        {"section headers far away", 0, 40, ~0ull, "section headers past the end of the file"},
        {"a segment's size beyond the end", 0, 64 + 32, 1u << 30, "a segment past the end of the file"},
        {"a segment's offset wraps", 0, 64 + 8, ~0ull - 2, "a segment past the end of the file"},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> bad(good.begin(), good.begin() + (ptrdiff_t)(c.size ? c.size : good.size()));
        if (c.at) memcpy(bad.data() + c.at, &c.value, 8);
        const char *fault = vujit_object_fault(bad.data(), bad.size());
        EXPECT_STREQ(fault ? fault : "none", c.fault) << c.what;
    }
    const std::string sections_gone = t.path + "/cut.so";
    std::ofstream(sections_gone, std::ios::binary).write((const char *)good.data(), (std::streamsize)good.size() - 8);
    EXPECT_STREQ(vujit_check_object(sections_gone.c_str()), "section headers past the end of the file");
    symlink(object.c_str(), (t.path + "/link.so").c_str());
    EXPECT_NE(vujit_check_object((t.path + "/link.so").c_str()), nullptr) << "links are not followed";
}

// Immediate binding of a service-built object against the game program
// itself; an object naming something the program does not export must fail
// the same way, or the check proves nothing.
TEST(VujitService, CompiledObjectLoadsIntoTheGameProgram)
{
    TempDir t;
    Probe p = probe(t.path);
    ASSERT_TRUE(p.native()) << p.out;
    std::string object;
    for (auto &name : files_in(p.get("cache")))
        if (ends_with(name, ".so")) object = p.get("cache") + "/" + name;
    ASSERT_FALSE(object.empty());

    std::string bad_src = t.path + "/bad.c", bad = t.path + "/bad.so";
    write_text(bad_src, "extern int vu_not_exported(void);\nint vu_prog(void *v) { return vu_not_exported(); }\n");
    int st = 0;
    run({"/usr/bin/gcc", "-shared", "-fPIC", "-o", bad, bad_src}, {}, &st);
    ASSERT_EQ(st, 0);

    auto load = [&](const std::string &so) {
        int status = 0;
        std::string out = run({TOVASK_PROGRAM, "--iso", t.path + "/none.iso"},
                              {{"LD_PRELOAD", so},
                               {"LD_BIND_NOW", "1"},
                               {"ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0"},
                               {"XDG_CACHE_HOME", t.path + "/other"}},
                              &status);
        return out;
    };
    std::string good = load(object);
    EXPECT_EQ(good.find("symbol lookup error"), std::string::npos) << good;
    EXPECT_EQ(good.find("undefined symbol"), std::string::npos) << good;
    EXPECT_NE(good.find("cannot open the disc image"), std::string::npos) << "the program ran\n" << good;
    std::string failed = load(bad);
    EXPECT_NE(failed.find("vu_not_exported"), std::string::npos) << failed;
}

// In this process: a program left pending is looked up once, not at every
// start; the same micro memory image seen again after other code is found
// through the image table, without a new record.
TEST(VujitService, PendingProgramIsLookedUpOnceAndImagesAreRemembered)
{
    TempDir t;
    setenv("XDG_CACHE_HOME", t.path.c_str(), 1);
    unsetenv("TOVASK_VUJIT");
    vujit_set_paths_for_test(source_root().c_str(), fake_gcc(t, "sleep 1; exit 1").c_str());
    auto load = [](const char *text) {
        std::vector<uint32_t> words;
        ASSERT_EQ(vu_asm(text, &words), "");
        memset(vu1_code, 0, sizeof vu1_code);
        memcpy(vu1_code, words.data(), words.size() * 4);
        memset(vu_decoded[1], 0, sizeof vu_decoded[1]);
        vujit_code_changed();
    };
    const char *a = "NOP | IADDIU vi1, vi0, 3\nNOP [E] | NOP\nNOP | NOP\n";
    const char *b = "NOP | IADDIU vi1, vi0, 4\nNOP [E] | NOP\nNOP | NOP\n";
    load(a);
    for (int k = 0; k < 3; k++) vu_run(1, 0, 0);
    EXPECT_EQ(vu_units[1].vi[1], 3);
    EXPECT_EQ(perf_counters.lookups.load(), 1u);
    EXPECT_EQ(perf_counters.jit_queued.load(), 1u);
    load(b);
    vu_run(1, 0, 0);
    EXPECT_EQ(perf_counters.jit_queued.load(), 2u);
    load(a);
    vu_run(1, 0, 0);
    vu_run(1, 0, 0);
    EXPECT_EQ(perf_counters.lookups.load(), 3u);
    EXPECT_EQ(perf_counters.jit_queued.load(), 2u) << "found again by its image";
    EXPECT_EQ(vujit_run(&vu_units[0]), 0) << "VU0 never runs compiled code";
}

// What gcc gets from this process: an ahead-of-time job runs at nice 10 and a
// demand job at the caller's priority, both with a cleaned environment and
// none of this process's other descriptors; a failure finishes the job.
TEST(VujitService, CompilerRunsWithLoweredPriorityCleanEnvironmentAndNoDescriptors)
{
    TempDir t;
    setenv("XDG_CACHE_HOME", t.path.c_str(), 1);
    setenv("CPATH", t.path.c_str(), 1);
    setenv("GCC_EXEC_PREFIX", t.path.c_str(), 1);
    unsetenv("TOVASK_VUJIT");
    int leaked = dup2(open("/dev/null", O_RDONLY), 57);
    ASSERT_EQ(leaked, 57);
    std::string log = t.path + "/runs";
    vujit_set_paths_for_test(
        source_root().c_str(),
        fake_gcc(t, "{ echo nice $(cut -d' ' -f19 /proc/$$/stat); env; ls /proc/$$/fd; } >> '" + log + "'; exit 1")
            .c_str());
    ASSERT_EQ(vujit_init(), 1);
    ASSERT_EQ(vujit_cache_wait(), 1);

    std::vector<uint32_t> words;
    ASSERT_EQ(vu_asm("NOP | IADDIU vi1, vi0, 5\nNOP [E] | NOP\nNOP | NOP\n", &words), "");
    VuProgram *p = vujit_insert(0x1234, 0);
    p->code = (u8 *)calloc(16384, 1);
    p->reach = (u8 *)calloc(2048, 1);
    memcpy(p->code, words.data(), words.size() * 4);
    vujit_reach(p->code, 0, p->reach);
    vujit_queue_ahead(p);
    for (int k = 0; k < 3000 && vujit_ahead_pending.load() > 0; k++) usleep(10000);
    EXPECT_EQ(vujit_ahead_pending.load(), 0);
    EXPECT_EQ(p->state.load(), VUJIT_NONE);

    memcpy(vu1_code, words.data(), words.size() * 4);
    vujit_code_changed();
    vu_run(1, 0, 0);
    EXPECT_EQ(vu_units[1].vi[1], 5);
    for (int k = 0; k < 3000 && vujit_pair_state(0) == VUJIT_PENDING; k++) usleep(10000);
    EXPECT_EQ(vujit_pair_state(0), VUJIT_NONE);

    std::ifstream f(log);
    std::string text((std::istreambuf_iterator<char>(f)), {});
    size_t first = text.find("nice "), second = text.find("nice ", first + 1);
    ASSERT_NE(second, std::string::npos) << text;
    // Ten below the test's own priority ahead of time, the same on demand.
    const int base = getpriority(PRIO_PROCESS, 0);
    const std::string lowered = "nice " + std::to_string(base + 10 > 19 ? 19 : base + 10) + "\n";
    const std::string same = "nice " + std::to_string(base) + "\n";
    EXPECT_EQ(text.substr(first, lowered.size()), lowered) << "ahead of time";
    EXPECT_EQ(text.substr(second, same.size()), same) << "on demand";
    EXPECT_EQ(text.find("CPATH"), std::string::npos) << text;
    EXPECT_EQ(text.find("GCC_EXEC_PREFIX"), std::string::npos) << text;
    EXPECT_EQ(text.find("XDG_CACHE_HOME"), std::string::npos) << text;
    EXPECT_NE(text.find("LC_ALL=C"), std::string::npos) << text;
    EXPECT_EQ(text.find("\n57\n"), std::string::npos) << text;
}

TEST(VujitService, CacheFileKinds)
{
    const std::pair<const char *, int> cases[] = {
        {"a.c", 1}, {".c", 0}, {"c", 0}, {"x.so", 1}, {".so", 0}, {"a.s", 0}, {"a.cc", 0}, {"0123.5.so", 1},
    };
    for (auto &[name, want] : cases) EXPECT_EQ(vujit_is_cache_file(name), want) << name;
}

std::vector<uint8_t> read_bytes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), {});
}

void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

// Damage that keeps the ELF and program headers intact, as pages lost in a
// crash leave it.
enum Damage { TEXT_ZEROED, DYNAMIC_FAR_AWAY, RANDOM_BETWEEN_HEADERS };

void damage(std::vector<uint8_t> &o, Damage kind)
{
    Elf64_Ehdr h;
    memcpy(&h, o.data(), sizeof h);
    if (kind == RANDOM_BETWEEN_HEADERS) {
        std::mt19937 rng(7);
        for (size_t k = h.e_phoff + (size_t)h.e_phnum * sizeof(Elf64_Phdr); k < h.e_shoff && k < o.size(); k++)
            o[k] = (uint8_t)rng();
        return;
    }
    if (kind == DYNAMIC_FAR_AWAY) {
        for (unsigned k = 0; k < h.e_phnum; k++) {
            Elf64_Phdr ph;
            memcpy(&ph, o.data() + h.e_phoff + k * sizeof ph, sizeof ph);
            if (ph.p_type != PT_DYNAMIC) continue;
            for (size_t at = ph.p_offset; at + sizeof(Elf64_Dyn) <= ph.p_offset + ph.p_filesz;
                 at += sizeof(Elf64_Dyn)) {
                Elf64_Dyn d;
                memcpy(&d, o.data() + at, sizeof d);
                if (d.d_tag == DT_STRTAB || d.d_tag == DT_SYMTAB || d.d_tag == DT_RELA || d.d_tag == DT_JMPREL ||
                    d.d_tag == DT_GNU_HASH || d.d_tag == DT_HASH)
                    d.d_un.d_ptr += 1ull << 40;
                memcpy(o.data() + at, &d, sizeof d);
            }
        }
        return;
    }
    Elf64_Shdr names;
    memcpy(&names, o.data() + h.e_shoff + (size_t)h.e_shstrndx * sizeof names, sizeof names);
    for (unsigned k = 0; k < h.e_shnum; k++) {
        Elf64_Shdr sh;
        memcpy(&sh, o.data() + h.e_shoff + k * sizeof sh, sizeof sh);
        if (strcmp((const char *)o.data() + names.sh_offset + sh.sh_name, ".text") == 0)
            memset(o.data() + sh.sh_offset, 0, sh.sh_size);
    }
}

// The program's object in a cache after one compile, and its folder.
std::string object_in(const std::string &folder)
{
    for (auto &name : files_in(folder))
        if (ends_with(name, ".so")) return folder + "/" + name;
    return "";
}

// Objects whose headers are intact but whose contents are not pass the
// header checks; their seal refuses them before they reach the loader, and
// each is compiled again: two starts in a row run, the second from the new
// object. A complete object without its seal is refused as well.
TEST(VujitService, DamagedObjectWithIntactHeadersIsRefusedAndReplaced)
{
    const std::pair<const char *, int> cases[] = {
        {"text zeroed", TEXT_ZEROED},
        {"dynamic section far away", DYNAMIC_FAR_AWAY},
        {"random bytes between the headers", RANDOM_BETWEEN_HEADERS},
        {"no seal", -1},
    };
    for (auto &[what, kind] : cases) {
        TempDir t;
        Probe cold = probe(t.path);
        ASSERT_TRUE(cold.native()) << cold.out;
        const std::string object = object_in(cold.get("cache"));
        const std::vector<uint8_t> good = read_bytes(object);
        std::vector<uint8_t> bad = good;
        if (kind >= 0) {
            damage(bad, (Damage)kind);
            ASSERT_NE(bad, good) << what;
            EXPECT_EQ(vujit_object_fault(bad.data(), bad.size()), nullptr) << what << ": the headers stay intact";
            write_bytes(object, bad);
        } else {
            unlink((object.substr(0, object.size() - 3) + ".sum").c_str());
        }
        Probe first = probe(t.path, "", 60000, {}, "", "open");
        EXPECT_EQ(first.status, 0) << what << "\n" << first.out;
        EXPECT_NE(first.out.find(kind >= 0 ? "it does not match its seal" : "no seal beside it"), std::string::npos)
            << what << "\n"
            << first.out;
        EXPECT_TRUE(first.native()) << what << "\n" << first.out;
        EXPECT_EQ(first.get("queued"), "1") << what;
        EXPECT_EQ(vujit_check_object(object.c_str()), nullptr) << what << ": replaced by a sealed object";
        Probe second = probe(t.path, "", 60000, {}, "", "open");
        EXPECT_EQ(second.status, 0) << what << "\n" << second.out;
        EXPECT_EQ(second.get("cached"), "1") << what << "\n" << second.out;
    }
}

// The ahead-of-time scan takes a damaged object for none: --compile-vu
// compiles it again rather than counting it as there.
TEST(VujitService, ScanCompilesDamagedObjectsAgain)
{
    TempDir t;
    Probe first = probe(t.path, "", 0, {}, "", "scan,programs=3");
    ASSERT_NE(first.out.find("programs=3 compiled=3 failed=0"), std::string::npos) << first.out;
    for (auto &name : files_in(first.get("cache"))) {
        if (!ends_with(name, ".so")) continue;
        std::vector<uint8_t> bytes = read_bytes(first.get("cache") + "/" + name);
        damage(bytes, TEXT_ZEROED);
        write_bytes(first.get("cache") + "/" + name, bytes);
    }
    Probe again = probe(t.path, "", 0, {}, "", "scan,programs=3");
    EXPECT_NE(again.out.find("programs=3 compiled=3 failed=0"), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("it does not match its seal"), std::string::npos) << again.out;
}

// An object that passes every check and still ends the run while it is
// loaded or first run: the mark it leaves makes the next start refuse it,
// so the fault does not come back; the program stays interpreted.
TEST(VujitService, ObjectThatEndedARunWhileLoadedOrFirstRunIsRefused)
{
    for (Damage kind : {DYNAMIC_FAR_AWAY, TEXT_ZEROED}) {
        const char *what = kind == DYNAMIC_FAR_AWAY ? "while loaded" : "while first run";
        TempDir t;
        Probe cold = probe(t.path);
        ASSERT_TRUE(cold.native()) << cold.out;
        const std::string folder = cold.get("cache"), object = object_in(folder);
        std::vector<uint8_t> bad = read_bytes(object);
        damage(bad, kind);
        write_bytes(object, bad);
        char seal[64];
        vujit_seal_text(bad.data(), bad.size(), seal, sizeof seal);
        write_text(object.substr(0, object.size() - 3) + ".sum", seal);
        ASSERT_EQ(vujit_check_object(object.c_str()), nullptr) << what;

        Probe crash = probe(t.path, "", 60000, {}, "", "open", false);
        ASSERT_NE(crash.status, 0) << what << ": the damaged object must fault\n" << crash.out;
        EXPECT_EQ(count_ending(files_in(folder), ".try"), 1) << what;
        for (int run = 0; run < 2; run++) {
            Probe next = probe(t.path, "", 300, {}, "", "open,wait");
            EXPECT_EQ(next.status, 0) << what << " " << run << "\n" << next.out;
            EXPECT_FALSE(next.native()) << what << " " << run << "\n" << next.out;
            EXPECT_EQ(next.out.find(" compiled ("), std::string::npos) << what << "\n" << next.out;
            EXPECT_EQ(next.out.find("ended an earlier run while it was loaded or first run") != std::string::npos,
                      run == 0)
                << what << " " << run << "\n"
                << next.out;
        }
        const std::vector<std::string> names = files_in(folder);
        EXPECT_EQ(count_ending(names, ".so"), 0) << what;
        EXPECT_EQ(count_ending(names, ".try"), 0) << what;
        EXPECT_EQ(count_ending(names, ".bad"), 1) << what;
    }
}

// kill -9 mid-compile: every compiler process goes with the program.
TEST(VujitService, CompilersDieWhenTheProgramIsKilled)
{
    TempDir t;
    const std::string pid_file = t.path + "/gcc.pid";
    const pid_t pid = start_compiling(t, fake_gcc(t, hang_body(pid_file)), pid_file);
    ASSERT_GT(pid, 0);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(pids_in(pid_file).size(), 2u);
    expect_gone(pid_file);
}

// Without the helper (killed first, say), the compiler itself still dies
// with the program; only what it started is left (killed here).
TEST(VujitService, CompilerDiesWithTheProgramWithoutTheHelper)
{
    TempDir t;
    const std::string pid_file = t.path + "/gcc.pid";
    const pid_t pid = start_compiling(t, fake_gcc(t, hang_body(pid_file)), pid_file);
    ASSERT_GT(pid, 0);
    const std::vector<int> pids = pids_in(pid_file);
    ASSERT_EQ(pids.size(), 2u);
    const int driver = pids[1];  // the compiler itself; pids[0] is what it started
    int helpers = 0;
    for (int kid : children_of(pid))
        if (kid != driver) {
            kill(kid, SIGKILL);
            helpers++;
        }
    EXPECT_EQ(helpers, 1) << "one helper process beside the compiler";
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    for (int k = 0; k < 3000 && !gone(driver); k++) usleep(10000);
    EXPECT_TRUE(gone(driver)) << "the compiler outlived the program";
    kill(pids[0], SIGKILL);
    kill(driver, SIGKILL);
}

// A normal exit while a compiler is being started: the exit waits until it
// can be killed (here with no helper process, and a long pause in the start).
TEST(VujitService, ExitWaitsForACompilerBeingStarted)
{
    TempDir t;
    const std::string pid_file = t.path + "/gcc.pid";
    Probe p = probe(t.path + "/cache", fake_gcc(t, hang_body(pid_file)), 1, {}, "",
                    "noreaper,window=1000,until=" + pid_file + ".started");
    EXPECT_EQ(p.status, 0) << p.out;
    EXPECT_EQ(pids_in(pid_file).size(), 2u) << p.out;
    expect_gone(pid_file);
}

// A start with another compiler leaves the folder of a process that runs
// with the first one; once that process has ended, the folder goes.
TEST(VujitService, AnotherCompilersFolderStaysWhileItsProcessRuns)
{
    TempDir t;
    const std::string pid_file = t.path + "/gcc.pid";
    const std::string old_gcc = fake_gcc(t, hang_body(pid_file), "echo 'fake gcc 1.0'; exit 0");
    const pid_t pid = start_compiling(t, old_gcc, pid_file);
    ASSERT_GT(pid, 0);
    std::string vu = t.path + "/cache/tovask/vu", running;
    for (auto &name : files_in(vu)) running = vu + "/" + name;
    const std::vector<std::string> held = files_in(running);
    EXPECT_GE(held.size(), 2u) << "the header and the source being compiled";

    TempDir other;
    const std::string new_gcc = fake_gcc(other, "exit 1", "echo 'fake gcc 2.0'; exit 0");
    Probe second = probe(t.path + "/cache", new_gcc, 1, {}, "", "open");
    EXPECT_NE(second.get("cache"), running) << second.out;
    EXPECT_EQ(files_in(running), held) << second.out;

    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    expect_gone(pid_file);
    Probe third = probe(t.path + "/cache", new_gcc, 1, {}, "", "open");
    EXPECT_NE(third.out.find("old files removed from"), std::string::npos) << third.out;
    EXPECT_NE(access(running.c_str(), F_OK), 0) << third.out;
}

// ~/.cache as a link to another disk: the link is followed, and the checks
// still hold for what it leads to.
TEST(VujitService, LinkedCacheBaseIsFollowed)
{
    TempDir t;
    const std::string disk = t.path + "/disk", base = t.path + "/cache";
    mkdir(disk.c_str(), 0700);
    ASSERT_EQ(symlink(disk.c_str(), base.c_str()), 0);
    Probe p = probe(base);
    EXPECT_TRUE(p.native()) << p.out;
    EXPECT_EQ(count_ending(files_in(p.get("cache")), ".so"), 1) << p.out;
    EXPECT_FALSE(files_in(disk + "/tovask/vu").empty());
    char why[512] = "";
    EXPECT_EQ(vujit_prepare_folders(base.c_str(), "tovask/vu/0123456789abcdef", why, sizeof why), 1) << why;
    chmod(disk.c_str(), 0777);
    EXPECT_EQ(vujit_prepare_folders(base.c_str(), "tovask/vu/0123456789abcdef", why, sizeof why), 0);
    EXPECT_NE(strstr(why, "writable by others"), nullptr) << why;
}

// Objects are kept for the processor they were built for: a cache moved to
// another one compiles its programs again instead of loading them.
TEST(VujitService, CacheIsKeptPerProcessor)
{
    TempDir t;
    Probe a = probe(t.path, "", 60000, {}, "", "target=cpu-a");
    ASSERT_TRUE(a.native()) << a.out;
    EXPECT_EQ(a.get("queued"), "1");
    Probe again = probe(t.path, "", 60000, {}, "", "open,target=cpu-a");
    EXPECT_EQ(again.get("cached"), "1") << again.out;
    Probe b = probe(t.path, "", 60000, {}, "", "open,target=cpu-b");
    EXPECT_NE(b.get("cache"), a.get("cache"));
    EXPECT_EQ(b.get("cached"), "0") << b.out;
    EXPECT_EQ(b.get("queued"), "1") << b.out;
}

// This machine's target text names the instruction sets and is the same on
// every processor of it (a folder per core would compile everything again).
TEST(VujitService, TargetTextIsTheSameOnEveryProcessor)
{
    char first[1024];
    vujit_target_text(first, sizeof first);
    EXPECT_NE(strstr(first, " 1c="), nullptr) << first;
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
        if (!CPU_ISSET(cpu, &all)) continue;
        std::string text;
        std::thread th([&] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            if (sched_setaffinity(0, sizeof one, &one) != 0) return;
            char buf[1024];
            vujit_target_text(buf, sizeof buf);
            text = buf;
        });
        th.join();
        if (!text.empty()) {
            EXPECT_EQ(text, first) << "processor " << cpu;
        }
    }
}

}  // namespace
