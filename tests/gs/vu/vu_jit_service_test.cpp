// The VU1 compile service and its cache. Every start of the service that a
// test compares with another runs in a process of its own (vu_jit_probe),
// under a temporary XDG_CACHE_HOME.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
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
#include <string>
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

Probe probe(const std::string &cache_home, const std::string &gcc = "", double ms = 60000,
            std::map<std::string, std::string> env = {}, const std::string &cwd = "")
{
    env["XDG_CACHE_HOME"] = cache_home;
    if (!env.count("TOVASK_VUJIT")) env["TOVASK_VUJIT"] = "";
    Probe p;
    p.out = run({VU_JIT_PROBE, source_root(), gcc, std::to_string(ms)}, env, &p.status, cwd);
    // The probe runs under the same sanitizer as the test.
    for (const char *report : {"Sanitizer", "runtime error"}) EXPECT_EQ(p.out.find(report), std::string::npos) << p.out;
    return p;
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

// A compiler that answers --version and otherwise runs body.
std::string fake_gcc(const TempDir &t, const std::string &body)
{
    std::string path = t.path + "/fake-gcc";
    write_text(path, "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'fake gcc 1.0'; exit 0; fi\n" + body + "\n",
               0755);
    return path;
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

    Probe warm = probe(t.path + "/cache");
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
    Probe p = probe(t.path, "", 1);
    std::ifstream a(source_root() + "/port/gs/vu_internal.h"), b(p.get("cache") + "/vu_internal.h");
    std::string sa((std::istreambuf_iterator<char>(a)), {}), sb((std::istreambuf_iterator<char>(b)), {});
    EXPECT_FALSE(sb.empty()) << p.out;
    EXPECT_EQ(sa, sb);
}

TEST(VujitService, OtherHashFoldersAndDeadTemporariesAreRemoved)
{
    TempDir t;
    Probe first = probe(t.path, "", 1);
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

    Probe second = probe(t.path, "", 1);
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

TEST(VujitService, FailingCompilerLeavesTheProgramInterpreted)
{
    TempDir t;
    std::string gcc = fake_gcc(t, "echo 'cc1: out of luck' >&2; exit 1");
    Probe p = probe(t.path + "/cache", gcc, 1500, {{"TOVASK_VUJIT_MISS", "1"}});
    EXPECT_EQ(p.status, 0) << p.out;
    size_t misses = 0;
    for (size_t at = 0; (at = p.out.find("no native code at 000", at)) != std::string::npos; at++) misses++;
    EXPECT_EQ(misses, 3u) << "at most three lines per pair\n" << p.out;
    EXPECT_FALSE(p.native()) << p.out;
    EXPECT_GT(atoi(p.get("runs").c_str()), 10) << p.out;
    EXPECT_NE(p.out.find("compiling "), std::string::npos) << p.out;
    EXPECT_NE(p.out.find(".c failed"), std::string::npos) << p.out;
    std::vector<std::string> names = files_in(p.get("cache"));
    ASSERT_EQ(names.size(), 2u) << "the source and the header: no object and no temporaries";
    EXPECT_EQ(names[0].size(), 18u) << names[0];
    EXPECT_TRUE(ends_with(names[0], ".c")) << names[0];
    EXPECT_EQ(names[1], "vu_internal.h");
}

TEST(VujitService, HangingCompilerLeavesTheProgramInterpreted)
{
    TempDir t;
    std::string pid_file = t.path + "/gcc.pid";
    std::string gcc = fake_gcc(t, "echo $$ > '" + pid_file + "'; exec sleep 60 >/dev/null 2>&1");
    Probe p = probe(t.path + "/cache", gcc, 800);
    std::ifstream f(pid_file);
    int pid = 0;
    f >> pid;
    if (pid > 0) kill(pid, SIGKILL);
    EXPECT_GT(pid, 0) << "the compiler was started";
    EXPECT_EQ(p.status, 0) << p.out;
    EXPECT_FALSE(p.native()) << p.out;
    EXPECT_GT(atoi(p.get("runs").c_str()), 10) << p.out;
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
    Probe p = probe(t.path, "", 300);
    EXPECT_FALSE(p.native()) << p.out;
    EXPECT_EQ(p.get("usable"), "0") << p.out;
    EXPECT_NE(p.out.find("cache folder refused"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("writable by others"), std::string::npos) << p.out;
    EXPECT_TRUE(files_in(t.path + "/tovask/vu").empty());
}

TEST(VujitService, UnloadableObjectIsRemovedAndCompiledAgain)
{
    TempDir t;
    Probe cold = probe(t.path);
    ASSERT_TRUE(cold.native()) << cold.out;
    std::string folder = cold.get("cache");
    for (auto &name : files_in(folder))
        if (ends_with(name, ".so")) write_text(folder + "/" + name, "not an object");
    Probe again = probe(t.path);
    EXPECT_NE(again.out.find("can't load"), std::string::npos) << again.out;
    EXPECT_TRUE(again.native()) << again.out;
    EXPECT_EQ(again.get("cached"), "0") << "only loads that work count";
    EXPECT_EQ(again.get("queued"), "1") << again.out;
    EXPECT_EQ(probe(t.path).get("cached"), "1");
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
    ASSERT_EQ(vujit_cache_usable, 1);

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

}  // namespace
