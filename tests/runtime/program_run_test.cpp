// The program on the sample disc: a first run on a machine with no display
// and no sound device shows the movie and the scene and writes the sound with
// nothing but its own lines on standard error; and SIGTERM and SIGINT end a
// run with its exit actions done: the WAV dump's header counts every byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "host_sound.h"

namespace {

std::string read_all(const std::string &path)
{
    std::string s;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
        fclose(f);
    }
    return s;
}

long file_size(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

uint32_t u32_at(const std::string &b, size_t at)
{
    const auto *p = (const uint8_t *)b.data() + at;
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

double seconds_since(const timespec &t0)
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)(t.tv_sec - t0.tv_sec) + (t.tv_nsec - t0.tv_nsec) * 1e-9;
}

struct Case {
    const char *what;
    std::vector<std::string> args;
    int sig;
};

// Starts the program in dir with args, its output into dir/out.txt; with
// quiet_devices SDL's silent drivers, else what it finds for itself.
pid_t start(const std::string &dir, const std::vector<std::string> &args, bool quiet_devices = true)
{
    const std::string bin = getenv("TOVASK_BINARY_DIR");
    const std::string tovask = bin + "/tovask";
    const std::string iso = bin + "/disc/game.iso";
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (quiet_devices) {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("TOVASK_GS", "sw", 1);
    } else {
        for (const char *v : {"SDL_AUDIODRIVER", "SDL_VIDEODRIVER", "TOVASK_GS", "DISPLAY", "WAYLAND_DISPLAY",
                              "XDG_RUNTIME_DIR", "PULSE_SERVER", "PIPEWIRE_REMOTE"})
            unsetenv(v);
        setenv("HOME", dir.c_str(), 1);
        // Where the sound libraries, finding no runtime folder, make theirs.
        setenv("TMPDIR", dir.c_str(), 1);
    }
    setenv("TOVASK_AUDIO_DUMP", (dir + "/out.wav").c_str(), 1);
    setenv("TOVASK_MEMCARD", (dir + "/card").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    unsetenv("TOVASK_AUDIO");
    int fd = open((dir + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || chdir(dir.c_str()) != 0 || mkdir("build", 0755) != 0) _exit(126);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char *> argv{(char *)tovask.c_str(), (char *)"--iso", (char *)iso.c_str()};
    for (const std::string &a : args) argv.push_back((char *)a.c_str());
    argv.push_back(nullptr);
    execv(tovask.c_str(), argv.data());
    _exit(127);
}

// Width and height of a PPM, and how many distinct pixel values it has (up to 64).
struct PpmLook {
    int w = 0, h = 0, colours = 0;
};
PpmLook look_at(const std::string &path)
{
    PpmLook p;
    const std::string b = read_all(path);
    int at = 0;
    if (sscanf(b.c_str(), "P6\n%d %d\n255\n%n", &p.w, &p.h, &at) != 2 || at == 0) return p;
    if (b.size() != (size_t)at + (size_t)p.w * p.h * 3) return PpmLook{};
    std::vector<uint32_t> seen;
    for (size_t i = at; i + 2 < b.size() && seen.size() < 64; i += 3) {
        uint32_t v = (uint8_t)b[i] | (uint8_t)b[i + 1] << 8 | (uint32_t)(uint8_t)b[i + 2] << 16;
        if (std::find(seen.begin(), seen.end(), v) == seen.end()) seen.push_back(v);
    }
    p.colours = (int)seen.size();
    return p;
}

TEST(FirstRun, NoDisplayNoSoundDeviceGivesPicturesAndSoundAndOnlyOurLines)
{
    char tmpl[] = "/tmp/tovask_first_run_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    // Stepped vertical blanks: the movie shows at 60 however busy the machine is.
    setenv("TOVASK_SHOT_LOCKSTEP", "1", 1);
    pid_t pid = start(dir, {"--shot", "60,600"}, false);
    unsetenv("TOVASK_SHOT_LOCKSTEP");
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string out = read_all(dir + "/out.txt");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << out;
    // Every line is one of ours: none from the display or sound libraries.
    size_t from = 0;
    for (size_t nl; (nl = out.find('\n', from)) != std::string::npos; from = nl + 1)
        EXPECT_EQ(out[from], '[') << out.substr(from, nl - from);
    if (!machine_has_sound()) {
        EXPECT_NE(out.find("] no audio device: no sound server or sound card found; the sound goes to"),
                  std::string::npos)
            << out;
    }
    // The opening movie in its own size, then the scene, and the sound beside them.
    PpmLook movie = look_at(dir + "/build/shot_0060.ppm"), scene = look_at(dir + "/build/shot_0600.ppm");
    EXPECT_EQ(movie.w, 128) << out;
    EXPECT_EQ(movie.h, 96);
    EXPECT_EQ(scene.w, 640) << out;
    EXPECT_EQ(scene.h, 448);
    EXPECT_GE(scene.colours, 64);
    EXPECT_GT(read_all(dir + "/out.wav").size(), 44u + 48000u);
    std::string rm = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(rm.c_str()), 0);
}

TEST(Signals, EndEveryModeWithTheExitActionsRun)
{
    const Case cases[] = {
        {"shot mode", {"--shot", "100000"}, SIGTERM},
        {"shot mode", {"--shot", "100000"}, SIGINT},
        {"the display loop", {}, SIGTERM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", signal " + std::to_string(c.sig));
        char tmpl[] = "/tmp/tovask_signal_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        const std::string dir = tmpl, wav = dir + "/out.wav";
        pid_t pid = start(dir, c.args);
        ASSERT_GT(pid, 0);
        // Signalled once sound flows into the dump: the game runs by then. The
        // deadlines are only a safety net for a broken program.
        timespec t0;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        int status = 0;
        pid_t done = 0;
        while (file_size(wav) < 44 + 48000 && seconds_since(t0) < 120 && (done = waitpid(pid, &status, WNOHANG)) == 0)
            usleep(10000);
        ASSERT_EQ(done, 0) << "ended before the signal:\n" << read_all(dir + "/out.txt");
        ASSERT_EQ(kill(pid, c.sig), 0);
        clock_gettime(CLOCK_MONOTONIC, &t0);
        while ((done = waitpid(pid, &status, WNOHANG)) == 0 && seconds_since(t0) < 60) usleep(10000);
        if (done == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "still running a minute after the signal:\n" << read_all(dir + "/out.txt");
        }
        const std::string out = read_all(dir + "/out.txt");
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status << "\n" << out;
        EXPECT_NE(out.find(c.sig == SIGINT ? "SIGINT: ending" : "SIGTERM: ending"), std::string::npos) << out;
        // The header was rewritten at the end: its sizes match the file.
        const std::string w = read_all(wav);
        ASSERT_GT(w.size(), 44u + 48000u) << out;
        EXPECT_EQ(u32_at(w, 4), w.size() - 8);
        EXPECT_EQ(u32_at(w, 40), w.size() - 44);
        std::string rm = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(rm.c_str()), 0);
    }
}

}  // namespace
