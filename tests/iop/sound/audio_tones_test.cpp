// The European stand-in run to its Exit with the mix dumped: the module's
// ADPCM tone through the sound library, the stream server's PCM tone and the
// opening movie's tone all reach the WAV file, the movie's unbroken.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr double RATE = 48000;
constexpr double SPU_TONE = 48000.0 / 56;     // two 28-sample blocks a period
constexpr double STREAM_TONE = 48000.0 / 32;  // the stream's period
constexpr double MOVIE_TONE = 440;            // the opening movie's

uint32_t u32_at(const std::vector<uint8_t> &b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

uint16_t u16_at(const std::vector<uint8_t> &b, size_t at)
{
    return (uint16_t)(b[at] | b[at + 1] << 8);
}

// Level of one frequency in n samples from x[at], Hann-windowed so that the
// other tones do not leak in.
double level_at(const std::vector<float> &x, size_t at, size_t n, double freq)
{
    const double w = 2 * M_PI * freq / RATE, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t k = 0; k < n; k++) {
        const double s0 = x[at + k] * (0.5 - 0.5 * std::cos(2 * M_PI * (double)k / (double)n)) + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return std::sqrt(std::max(s1 * s1 + s2 * s2 - c * s1 * s2, 0.0)) / (double)n;
}

int run_stand_in(const std::string &dir, const std::string &wav)
{
    const std::string bin = std::getenv("TOVASK_BINARY_DIR");
    const std::string tovask = bin + "/tovask", iso = bin + "/disc/game.iso", card = dir + "/card";
    pid_t pid = fork();
    if (pid == 0) {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("TOVASK_AUDIO_DUMP", wav.c_str(), 1);
        setenv("TOVASK_MEMCARD", card.c_str(), 1);
        unsetenv("TOVASK_AUDIO");
        // The scene after the checks runs until the shot ends it (into dir/build).
        if (chdir(dir.c_str()) != 0 || mkdir("build", 0755) != 0) _exit(126);
        execl(tovask.c_str(), tovask.c_str(), "-q", "--shot", "150", "--iso", iso.c_str(), (char *)nullptr);
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AudioTones, StandInDumpHoldsEveryTone)
{
    char dir[] = "/tmp/tovask_tones_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string wav = std::string(dir) + "/out.wav";
    ASSERT_EQ(run_stand_in(dir, wav), 0);

    std::vector<uint8_t> b;
    if (FILE *f = fopen(wav.c_str(), "rb")) {
        uint8_t buf[65536];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) b.insert(b.end(), buf, buf + n);
        fclose(f);
    }
    ASSERT_GE(b.size(), 44u);
    EXPECT_EQ(memcmp(b.data(), "RIFF", 4), 0);
    EXPECT_EQ(memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(memcmp(b.data() + 36, "data", 4), 0);
    const uint32_t data = u32_at(b, 40);
    EXPECT_EQ(u32_at(b, 4), data + 36);
    EXPECT_EQ(u32_at(b, 16), 16u);
    EXPECT_EQ(u16_at(b, 20), 1);
    EXPECT_EQ(u16_at(b, 22), 2);
    EXPECT_EQ(u32_at(b, 24), 48000u);
    EXPECT_EQ(u32_at(b, 28), 192000u);
    EXPECT_EQ(u16_at(b, 32), 4);
    EXPECT_EQ(u16_at(b, 34), 16);
    ASSERT_EQ(b.size(), 44u + data) << "the header's size is not the file's";
    // The stream alone is half a second.
    ASSERT_GE(data / 4, 24000u);

    std::vector<float> mono(data / 4);
    for (size_t i = 0; i < mono.size(); i++)
        mono[i] = ((int16_t)u16_at(b, 44 + 4 * i) + (int16_t)u16_at(b, 46 + 4 * i)) / 65536.0f;
    // Each tone in its strongest tenth of a second, against its neighbours
    // there. Not over the whole signal: on a busy machine the device's
    // underruns put silence into the mix, which breaks a tone's phase.
    constexpr size_t TENTH = 4800;
    for (double tone : {SPU_TONE, STREAM_TONE, MOVIE_TONE}) {
        double p = 0;
        size_t best = 0;
        for (size_t at = 0; at + TENTH <= mono.size(); at += TENTH / 2) {
            const double l = level_at(mono, at, TENTH, tone);
            if (l * l > p) p = l * l, best = at;
        }
        double around = 0;
        for (double d : {-300.0, -150.0, -75.0, 75.0, 150.0, 300.0}) {
            const double l = level_at(mono, best, TENTH, tone + d);
            around = std::max(around, l * l);
        }
        EXPECT_GT(p, 1e-4) << tone << " Hz missing";
        EXPECT_GT(p, 100 * around) << tone << " Hz does not stand out";
    }
    // The movie's two seconds of tone, in 20 ms windows from its first to its
    // last: none of them without it.
    constexpr size_t WINDOW = 960;
    std::vector<double> level;
    for (size_t at = 0; at + WINDOW <= mono.size(); at += WINDOW) level.push_back(level_at(mono, at, WINDOW, MOVIE_TONE));
    const double heard = *std::max_element(level.begin(), level.end()) / 2;
    size_t first = 0, last = level.size();
    while (first < last && level[first] < heard) first++;
    while (last > first && level[last - 1] < heard) last--;
    std::string gaps;
    for (size_t i = first; i < last; i++) {
        char at[16];
        snprintf(at, sizeof at, " %.2f", (double)(i * WINDOW) / RATE);
        if (level[i] < heard) gaps += at;
    }
    EXPECT_EQ(gaps, "") << "the movie's tone missing at (s)";
    EXPECT_NEAR((double)((last - first) * WINDOW) / RATE, 2.0, 0.1) << "the movie's tone's length";
    std::filesystem::remove_all(dir);
}

}  // namespace
