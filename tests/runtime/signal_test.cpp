// The program on the sample disc ends on SIGTERM and SIGINT in the middle of
// a run, with its exit actions done: the WAV dump's header counts every byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened gives an empty string, so the size checks on the result fail
// instead of the read.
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

// A missing file gives -1, which is below the size waited for, so the loop keeps polling until the
// program has created its dump.
long file_size(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

// Reads four bytes, lowest first: 10 27 00 00 in hex is 10000. The top byte is widened to unsigned
// before its shift, which could otherwise reach the sign bit of an int. The caller makes sure that
// at + 4 lies within the string.
uint32_t u32_at(const std::string &b, size_t at)
{
    const auto *p = (const uint8_t *)b.data() + at;
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

double seconds_since(const timespec &t0)
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // The nanosecond part may be negative and still add up: from 1.9 s to 3.1 s is 2 - 0.8 = 1.2.
    return (double)(t.tv_sec - t0.tv_sec) + (t.tv_nsec - t0.tv_nsec) * 1e-9;
}

struct Case {
    const char *what;
    std::vector<std::string> args;
    int sig;
};

// Starts the program in dir with args, its output into dir/out.txt.
pid_t start(const std::string &dir, const std::vector<std::string> &args)
{
    // The variable must be set by whatever runs the tests, since a string cannot be built from a
    // null pointer.
    const std::string bin = getenv("TOVASK_BINARY_DIR");
    const std::string tovask = bin + "/tovask";
    const std::string iso = bin + "/disc/game.iso";
    pid_t pid = fork();
    // The parent leaves here, with -1 if the fork failed. Everything below runs in the child, so
    // its environment and folder changes do not reach the tests.
    if (pid != 0) return pid;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("TOVASK_GS", "sw", 1);
    setenv("TOVASK_AUDIO_DUMP", (dir + "/out.wav").c_str(), 1);
    setenv("TOVASK_MEMCARD", (dir + "/card").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    unsetenv("TOVASK_AUDIO");
    int fd = open((dir + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // mkdir fails on an existing folder, so dir must be new for each run. _exit skips the exit
    // handlers and buffered output inherited from the test process; 126 marks a failed setup, 127
    // a failed execv.
    if (fd < 0 || chdir(dir.c_str()) != 0 || mkdir("build", 0755) != 0) _exit(126);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char *> argv{(char *)tovask.c_str(), (char *)"--iso", (char *)iso.c_str()};
    for (const std::string &a : args) argv.push_back((char *)a.c_str());
    argv.push_back(nullptr);
    execv(tovask.c_str(), argv.data());
    _exit(127);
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
        // waitpid comes last, so done stays 0 when the size or the deadline ends the loop, and is
        // nonzero only if the child has already ended.
        while (file_size(wav) < 44 + 48000 && seconds_since(t0) < 120 && (done = waitpid(pid, &status, WNOHANG)) == 0)
            usleep(10000);
        ASSERT_EQ(done, 0) << "ended before the signal:\n" << read_all(dir + "/out.txt");
        ASSERT_EQ(kill(pid, c.sig), 0);
        clock_gettime(CLOCK_MONOTONIC, &t0);
        while ((done = waitpid(pid, &status, WNOHANG)) == 0 && seconds_since(t0) < 60) usleep(10000);
        if (done == 0) {
            kill(pid, SIGKILL);
            // Reaps the killed child before FAIL returns from the test.
            waitpid(pid, &status, 0);
            FAIL() << "still running a minute after the signal:\n" << read_all(dir + "/out.txt");
        }
        const std::string out = read_all(dir + "/out.txt");
        // The program must die of the signal itself; an ordinary exit fails here, whatever its
        // code.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status << "\n" << out;
        EXPECT_NE(out.find(c.sig == SIGINT ? "SIGINT: ending" : "SIGTERM: ending"), std::string::npos) << out;
        // The header was rewritten at the end: its sizes match the file.
        const std::string w = read_all(wav);
        ASSERT_GT(w.size(), 44u + 48000u) << out;
        // The size at offset 4 leaves out the first 8 bytes, the one at 40 the whole 44-byte
        // header: a file of 100044 bytes holds 100036 and 100000.
        EXPECT_EQ(u32_at(w, 4), w.size() - 8);
        EXPECT_EQ(u32_at(w, 40), w.size() - 44);
        std::string rm = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(rm.c_str()), 0);
    }
}

}  // namespace
