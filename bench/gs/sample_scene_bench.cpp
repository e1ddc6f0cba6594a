// The sample scene as the program runs it: CPU time per picture of the "game"
// thread (the scene's EE thread) and of the "gs" worker (DMA, VIF1, VU1, GIF
// and GS), as a fraction of the 16.7 ms a picture may take at 60 Hz, with the
// GPU renderer and with the software renderer. The program takes shots at
// vertical blanks 100 and 400 and one later; the threads' processor times are
// read from /proc when the first two shots are logged. The scene draws one
// picture every second vertical blank. Run with VK_ICD_FILENAMES pointing at
// a Vulkan driver for the GPU row; build without sanitizers for real figures.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

constexpr int FROM = 100, TO = 400;
constexpr double PICTURE_MS = 1000.0 / 60;

// Nanoseconds on a processor per thread name (threads of one name summed).
std::map<std::string, unsigned long long> thread_times(pid_t pid)
{
    std::map<std::string, unsigned long long> t;
    char path[128];
    snprintf(path, sizeof path, "/proc/%d/task", (int)pid);
    std::string cmd = std::string("ls ") + path + " 2>/dev/null";
    FILE *ls = popen(cmd.c_str(), "r");
    if (!ls) return t;
    char tid[32];
    while (fscanf(ls, "%31s", tid) == 1) {
        char name[64] = "", p[192];
        snprintf(p, sizeof p, "%s/%s/comm", path, tid);
        FILE *f = fopen(p, "r");
        if (!f) continue;
        if (!fgets(name, sizeof name, f)) name[0] = 0;
        fclose(f);
        name[strcspn(name, "\n")] = 0;
        snprintf(p, sizeof p, "%s/%s/schedstat", path, tid);
        f = fopen(p, "r");
        unsigned long long ns = 0;
        if (f) {
            if (fscanf(f, "%llu", &ns) != 1) ns = 0;
            fclose(f);
        }
        t[name] += ns;
    }
    pclose(ls);
    return t;
}

struct Row {
    bool ok = false, gpu = false;
    double game_ms = 0, gs_ms = 0;
};

Row run(const char *renderer)
{
    Row row;
    char dir[] = "/tmp/tovask_scene_bench_XXXXXX";
    if (!mkdtemp(dir)) return row;
    std::string build = std::string(dir) + "/build";
    mkdir(build.c_str(), 0755);
    int out[2];
    if (pipe(out) != 0) return row;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        if (chdir(dir) != 0) _exit(127);
        setenv("TOVASK_GS", renderer, 1);
        setenv("XDG_DATA_HOME", dir, 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        std::string disc = std::string(TOVASK_BINARY_DIR) + "/disc/";
        std::string iso = disc + "game.iso", exe = disc + "ZZEU_123.45", prog = TOVASK_BINARY_DIR "/tovask";
        char shots[32];
        snprintf(shots, sizeof shots, "%d,%d,%d", FROM, TO, TO + 30);
        execl(prog.c_str(), prog.c_str(), "--shot", shots, "--iso", iso.c_str(), exe.c_str(), (char *)nullptr);
        _exit(127);
    }
    close(out[1]);
    if (pid < 0) return row;
    FILE *log = fdopen(out[0], "r");
    char line[4096], from[32], to[32];
    snprintf(from, sizeof from, "shot_%04d.ppm", FROM);
    snprintf(to, sizeof to, "shot_%04d.ppm", TO);
    std::map<std::string, unsigned long long> a, b;
    bool have_a = false, have_b = false;
    while (log && fgets(line, sizeof line, log)) {
        if (strstr(line, "vulkan renderer")) row.gpu = true;
        if (!have_a && strstr(line, from)) {
            a = thread_times(pid);
            have_a = true;
        } else if (have_a && !have_b && strstr(line, to)) {
            b = thread_times(pid);
            have_b = true;
        }
    }
    if (log) fclose(log);
    int st = 0;
    waitpid(pid, &st, 0);
    std::string cleanup = std::string("rm -rf '") + dir + "'";
    if (system(cleanup.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir);
    if (!have_b || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return row;
    const double pictures = (TO - FROM) / 2.0;
    row.game_ms = (double)(b["game"] - a["game"]) / 1e6 / pictures;
    row.gs_ms = (double)(b["gs"] - a["gs"]) / 1e6 / pictures;
    row.ok = true;
    return row;
}

}  // namespace

int main()
{
    printf("sample scene, %d pictures: CPU time per picture (fraction of %.1f ms)\n", (TO - FROM) / 2, PICTURE_MS);
    printf("%-9s %22s %22s\n", "renderer", "game thread", "gs worker");
    int failed = 0;
    for (const char *r : {"gpu", "sw"}) {
        Row row = run(r);
        if (!row.ok) {
            printf("%-9s the program did not run to its last shot\n", r);
            failed = 1;
            continue;
        }
        printf("%-9s %10.3f ms (%5.1f%%) %10.3f ms (%5.1f%%)%s\n", r, row.game_ms, 100 * row.game_ms / PICTURE_MS,
               row.gs_ms, 100 * row.gs_ms / PICTURE_MS,
               strcmp(r, "gpu") == 0 && !row.gpu ? "  (no GPU: the software renderer ran)" : "");
    }
    return failed;
}
