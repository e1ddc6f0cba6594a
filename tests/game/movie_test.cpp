// Movie playback over test images in the plain and the raw 2352-byte layout:
// the reader at the file's edges and the image's end, and the replaced task
// playing a movie to its end, with its sound unbroken, skipped with START,
// and refusing what is no movie or too large a one; pictures of any width
// converted within their rows.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "game/hooks.h"
#include "game/movie.h"
#include "game/movie_internal.h"
#include "runtime/disc/disc_image.h"
#include "runtime/disc/release.h"
#include "runtime/kernel/ee_kernel_harness.h"

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

namespace {

std::string fixture(const std::string &name)
{
    const char *top = getenv("TOVASK_BINARY_DIR");
    return std::string(top ? top : ".") + "/tests/game/movie_fixture/" + name;
}

std::vector<uint8_t> host_movie()
{
    std::ifstream in(fixture("tree/MOVIE.MPG"), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The game functions the task calls, at the European addresses.
uint32_t pad_pressed_result;
std::vector<uint32_t> task_ends;

void pad_manager(EeCpu *c)
{
    hook_result(c, 0x00480000);
}
void pad_pressed(EeCpu *c)
{
    EXPECT_EQ(hook_arg(c, 0), 0x00480000u);
    EXPECT_EQ(hook_arg(c, 1), 0xFFFFFFFFu);
    hook_result(c, pad_pressed_result);
}
void task_end(EeCpu *c)
{
    task_ends.push_back(hook_arg(c, 0));
}

enum : uint32_t { TASK = 0x20000, NAME = 0x21000 };

// The player's clock, which the tests move: it stands still while the movie
// thread works, so what it shows and plays depends on no machine's speed.
std::atomic<uint64_t> clock_ns;
uint64_t test_clock()
{
    return clock_ns.load();
}

class Movie : public ::testing::TestWithParam<const char *> {
  protected:
    EeCpu c{};

    void SetUp() override
    {
        setenv("TOVASK_AUDIO", "0", 0);  // the test takes the sound itself
        ASSERT_EQ(disc_open(fixture(GetParam()).c_str()), 0);
        static EeFuncEntry rows[3];
        release_addrs = release_addrs_table[0];
        release_index = 0;
        rows[0] = {release_addrs.game_pad_manager, 4, pad_manager, "pad manager"};
        rows[1] = {release_addrs.game_task_end, 4, task_end, "task end"};
        rows[2] = {release_addrs.game_pad_pressed, 4, pad_pressed, "pad pressed"};
        ee_ram_alloc();
        kt::use_table(rows, 3);
        pad_pressed_result = 0;
        task_ends.clear();
        clock_ns.store(0);
        movie_clock_set(test_clock);
    }

    // No movie thread outlives its test.
    void TearDown() override
    {
        ee_store16(&c, TASK, 2);
        step();
        movie_clock_set(nullptr);
    }

    // Movie index 1 names the file; a fresh task in state 0 plays it.
    void task_for(const char *name)
    {
        memset(ee_ram + TASK, 0xEE, 128);
        ee_store16(&c, TASK, 0);
        ee_store16(&c, TASK + 64, 1);
        ee_store32(&c, release_addrs.data_movie_names + 4, name ? (uint32_t)NAME : 0u);
        if (name) memcpy(ee_ram + NAME, name, strlen(name) + 1);
    }
    uint32_t state()
    {
        return ee_load16(&c, TASK);
    }
    // One call of the task, as the game makes it: the return address must
    // come back, or the caller's translation takes it for a non-local jump.
    void step()
    {
        c.gpr[EE_A0].d[0] = TASK;
        c.gpr[EE_RA].d[0] = 0x00103C48;
        movie_task_hook(&c);
        EXPECT_EQ(c.gpr[EE_RA].d[0], 0x00103C48u);
    }

    // The sound due by the clock and not yet taken, as a device takes it.
    std::vector<float> sound, block;
    void take_sound()
    {
        const size_t due = (size_t)(clock_ns.load() * 48000 / 1000000000), have = sound.size() / 2;
        if (due <= have) return;
        block.assign(2 * (due - have), 0.0f);
        movie_mix_audio(block.data(), (int)(due - have));
        sound.insert(sound.end(), block.begin(), block.end());
    }

    // One call of the task, then, once the movie thread waits for a later
    // time, `look` at what it made and the clock moved on by at most 10 ms.
    // False when the task reached `until`, or a minute on the clock went by
    // (the movies last seconds); the wall clock only stops a hang.
    template <typename Look>
    bool go_on(uint32_t until, const std::chrono::steady_clock::time_point &hang, Look look)
    {
        step();
        if (state() == until) return false;
        const int64_t waits = movie_clock_waits_for();
        const uint64_t now = clock_ns.load();
        if (waits > (int64_t)now) {
            if (!look()) return false;
            take_sound();
            clock_ns.store(std::min<uint64_t>((uint64_t)waits, now + 10000000));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return clock_ns.load() < 60000000000ull && std::chrono::steady_clock::now() < hang;
    }

    // What the display and the audio device saw while the task ran until it
    // reached `until`, or stopped at the first picture.
    struct Seen {
        int frames = 0, w = 0, h = 0, seq = 0;
        bool rising = true, colourful = false;
        double energy = 0;
        bool reached = false;
        std::vector<uint32_t> first;  // the first frame, when stopping at it
    };
    Seen run_until(uint32_t until, bool stop_at_first_frame = false)
    {
        Seen s;
        std::vector<uint32_t> px(1920 * 1080);
        sound.clear();
        const auto hang = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        bool more = true;
        while (more) {
            more = go_on(until, hang, [&] {
                int w = 0, h = 0, seq = s.seq;
                if (movie_get_frame(px.data(), (int)px.size(), &w, &h, &seq) && seq != s.seq) {
                    s.rising &= seq > s.seq;
                    s.seq = seq;
                    s.frames++;
                    s.w = w;
                    s.h = h;
                    s.colourful |= px[0] != px[(size_t)(w * h) / 2 + 20];
                    if (stop_at_first_frame) {
                        s.first.assign(px.begin(), px.begin() + (ptrdiff_t)w * h);
                        s.reached = true;
                        return false;
                    }
                }
                return true;
            });
        }
        s.reached |= state() == until;
        for (float v : sound) s.energy += (double)v * v;
        return s;
    }
};

TEST_P(Movie, ReadsMatchTheFileAndStopAtItsEdges)
{
    std::vector<uint8_t> want = host_movie();
    ASSERT_GT(want.size(), 65536u + 1000);
    MovieReader *r = new MovieReader{};
    ASSERT_TRUE(iso_lookup("\\MOVIE.MPG;1", &r->first_sector, &r->size));
    ASSERT_EQ(r->size, want.size());

    // In odd pieces from the start, across the block edge, to the end.
    std::vector<uint8_t> got;
    uint8_t buf[10007];
    for (int n; (n = movie_io_read(r, buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + n);
    EXPECT_EQ(got, want);
    EXPECT_EQ(movie_io_read(r, buf, sizeof buf), AVERROR_EOF);
    EXPECT_EQ(movie_io_read(r, buf, 0), AVERROR_EOF);

    const int64_t size = r->size;
    struct Seek {
        int64_t offset;
        int whence;
        int64_t result;
    } seeks[] = {
        {65536 - 3, SEEK_SET, 65536 - 3},
        {size, SEEK_SET, size},
        {size + 1, SEEK_SET, -1},
        {-1, SEEK_SET, -1},
        {0, SEEK_END, size},
        {1, SEEK_END, -1},
        {-1, SEEK_END, size - 1},
        {-(size - 1), SEEK_CUR, 0},
        {-1, SEEK_CUR, -1},
        {7, SEEK_SET | AVSEEK_FORCE, 7},
        {0, AVSEEK_SIZE, size},
        {0, 9, -1},
    };
    for (const Seek &s : seeks)
        EXPECT_EQ(movie_io_seek(r, s.offset, s.whence), s.result) << s.offset << "/" << s.whence;
    EXPECT_EQ(r->pos, 7u);  // failed seeks leave the position

    movie_io_seek(r, 65536 - 3, SEEK_SET);
    ASSERT_EQ(movie_io_read(r, buf, 6), 6);
    EXPECT_EQ(0, memcmp(buf, &want[65536 - 3], 6));
    movie_io_seek(r, -1, SEEK_END);
    ASSERT_EQ(movie_io_read(r, buf, 100), 1);
    EXPECT_EQ(buf[0], want.back());
    delete r;
}

TEST_P(Movie, ReadsInTheImagesLastBlockStopAtTheFileAndPastTheImageFail)
{
    // The image's last three sectors as a file: 32 sectors from there would
    // run past the image's end.
    std::ifstream in(fixture(GetParam()), std::ios::binary | std::ios::ate);
    uint32_t sectors = (uint32_t)((uint64_t)in.tellg() / disc_image.sector_size);
    uint8_t buf[8192];
    struct Extent {
        uint32_t first, size;
        int first_read;
    } extents[] = {
        {sectors - 3, 3 * 2048 - 100, 3 * 2048 - 100},
        {sectors - 3, 5 * 2048, AVERROR(EIO)},
        {0xFFFFFFF0u, 65536, AVERROR(EIO)},
    };
    for (const Extent &e : extents) {
        MovieReader *r = new MovieReader{};
        r->first_sector = e.first;
        r->size = e.size;
        EXPECT_EQ(movie_io_read(r, buf, sizeof buf), e.first_read) << e.first << "+" << e.size;
        delete r;
    }
}

TEST_P(Movie, PlaysFromItsFirstTimestampToTheEndWithSound)
{
    task_for("MOVIE.MPG");
    step();
    ASSERT_EQ(state(), 1u);
    // The timestamps start at 10 s; the 2-second movie must not wait for them.
    Seen s = run_until(2);
    ASSERT_TRUE(s.reached);
    EXPECT_GE(s.frames, 20);
    EXPECT_TRUE(s.rising);
    EXPECT_EQ(s.w, 64);
    EXPECT_EQ(s.h, 48);
    EXPECT_TRUE(s.colourful);
    EXPECT_GT(s.energy, 300.0);                 // of about 740 in the two seconds of tone
    EXPECT_EQ(ee_load8(&c, TASK + 72), 0xEEu);  // not skipped
    EXPECT_TRUE(task_ends.empty());
    // The last picture stays until the task ends the movie, and no longer.
    int w, h, seq = 0;
    std::vector<uint32_t> px(64 * 48);
    EXPECT_EQ(movie_get_frame(px.data(), (int)px.size(), &w, &h, &seq), 1);
    step();
    EXPECT_EQ(task_ends, std::vector<uint32_t>{TASK});
    EXPECT_EQ(ee_load32(&c, TASK + 68), 0u);
    EXPECT_EQ(movie_published_bytes(), 0u);
}

TEST_P(Movie, SoundStaysUnbrokenAtTheDevicesPace)
{
    // The file keeps its sound over half a second behind the pictures it goes
    // with; taken as a device takes it, by the clock, it must not break.
    task_for("MOVIE.MPG");
    step();
    run_until(2);
    ASSERT_EQ(state(), 2u);
    const std::vector<float> &got = sound;
    // Loudness of the left side in 10 ms windows, from the tone's first
    // window to its last: about 2 s, none of them silent.
    constexpr size_t WINDOW = 480;
    constexpr double HEARD = 0.03;  // the tone's is about 0.09
    std::vector<double> rms;
    for (size_t i = 0; (i + WINDOW) * 2 <= got.size(); i += WINDOW) {
        double e = 0;
        for (size_t k = i; k < i + WINDOW; k++) e += (double)got[2 * k] * got[2 * k];
        rms.push_back(std::sqrt(e / WINDOW));
    }
    size_t first = 0, last = rms.size();
    while (first < rms.size() && rms[first] < HEARD) first++;
    while (last > first && rms[last - 1] < HEARD) last--;
    ASSERT_LT(first, last) << "no tone";
    std::string silent;
    for (size_t i = first; i < last; i++) {
        char at[16];
        snprintf(at, sizeof at, " %.2f", (double)i / 100);
        if (rms[i] < HEARD) silent += at;
    }
    EXPECT_EQ(silent, "") << "silent windows (s) after the start of the pull";
    EXPECT_NEAR((double)(last - first) / 100, 2.0, 0.05) << "the tone's length";
}

// A copy of the test image at `out` whose movie has the presentation time of
// its `nth` timed video packet (from 0) moved `late_s` seconds on.
void damage_timestamp(const std::string &image, const std::string &out, int nth, double late_s)
{
    std::ifstream in(image, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const std::vector<uint8_t> movie = host_movie();
    uint32_t first = 0, size = 0;
    ASSERT_TRUE(iso_lookup("\\MOVIE.MPG;1", &first, &size));
    auto at = [&](size_t off) -> uint8_t & {
        return bytes[((size_t)first + off / 2048) * disc_image.sector_size + disc_image.data_offset + off % 2048];
    };
    // The presentation time of a video packet: MPEG-1 (after stuffing and
    // the buffer size) or MPEG-2 (after the flags) packet headers.
    size_t p = 0;
    for (size_t i = 0; i + 32 < movie.size() && !p; i++) {
        if (movie[i] || movie[i + 1] || movie[i + 2] != 1 || movie[i + 3] != 0xE0) continue;
        size_t h = i + 6;
        if ((movie[h] & 0xC0) == 0x80) {
            if (movie[h + 1] & 0x80 && nth-- == 0) p = h + 3;
            continue;
        }
        while (movie[h] == 0xFF && h < i + 22) h++;
        if ((movie[h] & 0xC0) == 0x40) h += 2;
        if ((movie[h] & 0xE0) == 0x20 && nth-- == 0) p = h;
    }
    ASSERT_NE(p, 0u);
    uint64_t pts = ((uint64_t)(at(p) & 0x0E) << 29) | ((uint64_t)at(p + 1) << 22) | ((uint64_t)(at(p + 2) >> 1) << 15) |
                   ((uint64_t)at(p + 3) << 7) | (at(p + 4) >> 1);
    pts += (uint64_t)(late_s * 90000);
    at(p) = (uint8_t)((at(p) & 0xF0) | ((pts >> 29) & 0x0E) | 1);
    at(p + 1) = (uint8_t)(pts >> 22);
    at(p + 2) = (uint8_t)(((pts >> 14) & 0xFE) | 1);
    at(p + 3) = (uint8_t)(pts >> 7);
    at(p + 4) = (uint8_t)(((pts << 1) & 0xFE) | 1);
    std::ofstream(out, std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

TEST_P(Movie, APictureStampedFarAheadDoesNotStopTheMovie)
{
    // One picture a hundred minutes late in the 2-second movie, another
    // 40 s early: the movie plays on to its end, with its sound.
    const std::string copy = testing::TempDir() + "damaged-" + GetParam();
    for (double late : {5965.0, -40.0}) {
        SCOPED_TRACE(late);
        damage_timestamp(fixture(GetParam()), copy, 4, late);
        ASSERT_EQ(disc_open(copy.c_str()), 0);
        task_for("MOVIE.MPG");
        CaptureStderr();
        step();
        Seen s = run_until(2);
        const std::string log = GetCapturedStderr();
        remove(copy.c_str());
        EXPECT_TRUE(s.reached) << "the movie froze";
        EXPECT_GE(s.frames, 20);
        EXPECT_GT(s.energy, 300.0);
        EXPECT_NE(log.find("timestamps re-based"), std::string::npos) << log;
        EXPECT_NE(log.find("ended at"), std::string::npos) << log;
        step();
    }
}

TEST_P(Movie, SoundThatTurnsFromStereoToMonoPlaysOn)
{
    task_for("TWOSOUND.MPG");
    step();
    Seen s = run_until(2);
    ASSERT_TRUE(s.reached);
    EXPECT_GT(s.frames, 20);
    EXPECT_GT(s.energy, 600.0);  // each second holds about 370
}

TEST_P(Movie, StartEndsTheMovieInTheSameCall)
{
    task_for("MOVIE.MPG");
    step();
    ASSERT_TRUE(run_until(2, true).reached) << "no frame";
    pad_pressed_result = 0x0008;
    step();
    EXPECT_EQ(state(), 2u);
    EXPECT_EQ(ee_load8(&c, TASK + 72), 1u);
    int w, h, seq = 0;
    uint32_t px[64 * 48];
    EXPECT_EQ(movie_get_frame(px, 64 * 48, &w, &h, &seq), 0);
    EXPECT_TRUE(task_ends.empty());
    step();
    EXPECT_EQ(task_ends, std::vector<uint32_t>{TASK});
}

TEST_P(Movie, WhatIsNoMovieEndsTheTask)
{
    // A zero table entry ends the task at once, in state 0: no look-up.
    task_for(nullptr);
    step();
    EXPECT_EQ(state(), 0u);
    EXPECT_EQ(task_ends, std::vector<uint32_t>{TASK});

    // A missing file and a text file: no picture, and the task ends.
    for (const char *name : {"NOPE.MPG", "README.TXT"}) {
        task_ends.clear();
        task_for(name);
        step();
        EXPECT_EQ(state(), 1u) << name;
        Seen s = run_until(2);
        EXPECT_TRUE(s.reached) << name;
        EXPECT_EQ(s.frames, 0) << name;
        step();
        EXPECT_EQ(task_ends, std::vector<uint32_t>{TASK}) << name;
    }
}

TEST_P(Movie, PicturesLargerThan1920x1080AreRefused)
{
    const struct {
        const char *name;
        const char *refusal;  // nullptr: it plays
    } cases[] = {
        {"EDGE.MPG", nullptr},
        {"WIDE.MPG", "1936x16 is larger than 1920x1080: not played"},
        {"TALL.MPG", "16x1088 is larger than 1920x1080: not played"},
    };
    for (const auto &t : cases) {
        task_ends.clear();
        task_for(t.name);
        CaptureStderr();
        step();
        Seen s = run_until(2);
        const std::string log = GetCapturedStderr();
        EXPECT_TRUE(s.reached) << t.name;
        if (t.refusal) {
            EXPECT_EQ(s.frames, 0) << t.name;
            EXPECT_NE(log.find(t.refusal), std::string::npos) << log;
            EXPECT_EQ(log.find("ended at"), std::string::npos) << log;
        } else {
            EXPECT_GT(s.frames, 0) << t.name;
            EXPECT_EQ(s.w, 1920);
            EXPECT_EQ(s.h, 1080);
        }
        step();
        EXPECT_EQ(task_ends, std::vector<uint32_t>{TASK}) << t.name;
    }
}

TEST_P(Movie, PicturesOfAnyWidthShowEachRowWhole)
{
    // Each row of these is one shade. The converter writes whole blocks of
    // pixels, past the end of a row whose width is no multiple of them.
    const struct {
        const char *name;
        int w, h;
    } cases[] = {{"NARROW.MPG", 40, 30}, {"SMALL.MPG", 10, 8}};
    for (const auto &t : cases) {
        task_ends.clear();
        task_for(t.name);
        step();
        Seen s = run_until(2, true);
        ASSERT_EQ(s.frames, 1) << t.name;
        ASSERT_EQ(s.w, t.w);
        ASSERT_EQ(s.h, t.h);
        const int w = s.w, h = s.h;
        const std::vector<uint32_t> &px = s.first;
        auto near = [](uint32_t a, uint32_t b) {
            for (int s = 0; s < 32; s += 8)
                if (std::abs((int)((a >> s) & 255) - (int)((b >> s) & 255)) > 2) return false;
            return true;
        };
        int broken = 0;
        for (int y = 0; y < h; y++)
            for (int x = 1; x < w; x++) broken += !near(px[(size_t)(y * w + x)], px[(size_t)(y * w)]);
        EXPECT_EQ(broken, 0) << t.name;
        EXPECT_FALSE(near(px[0], px[(size_t)((h - 1) * w)])) << t.name;  // the shades differ
        ee_store16(&c, TASK, 2);
        step();
        EXPECT_EQ(task_ends, std::vector<uint32_t>{TASK}) << t.name;
    }
}

// Pictures as the MPEG decoders give them, one shade a row. The converter
// writes whole blocks of pixels; nothing may land past the rows it was given.
TEST(MovieRgba, EveryWidthStaysInItsRows)
{
    const int sizes[][2] = {{1, 1}, {1, 63}, {10, 8}, {17, 9}, {40, 30}, {64, 48}, {100, 7}};
    SwsContext *scaler = nullptr;
    for (const auto &sz : sizes) {
        const int w = sz[0], h = sz[1];
        AVFrame *f = av_frame_alloc();
        f->width = w;
        f->height = h;
        f->format = AV_PIX_FMT_YUV420P;
        ASSERT_EQ(av_frame_get_buffer(f, 0), 0);
        for (int y = 0; y < h; y++) memset(f->data[0] + (size_t)y * f->linesize[0], 16 + 3 * y, (size_t)f->linesize[0]);
        for (int p = 1; p < 3; p++) memset(f->data[p], 128, (size_t)f->linesize[p] * (size_t)((h + 1) / 2));
        std::vector<uint8_t> rgba(256 * 1024, 0xA5);
        size_t stride = 0;
        ASSERT_TRUE(movie_to_rgba(f, &scaler, rgba, &stride)) << w << "x" << h;
        ASSERT_GE(stride, (size_t)w * 4);
        size_t end = stride * (size_t)h, untouched = 0;
        for (size_t i = end; i < rgba.size(); i++) untouched += rgba[i] == 0xA5;
        EXPECT_EQ(untouched, rgba.size() - end) << w << "x" << h;
        int broken = 0;
        for (int y = 0; y < h; y++)
            for (int x = 1; x < w; x++)
                broken += memcmp(&rgba[stride * (size_t)y + 4 * (size_t)x], &rgba[stride * (size_t)y], 4) != 0;
        EXPECT_EQ(broken, 0) << w << "x" << h;
        if (h > 1) {
            EXPECT_NE(rgba[0], rgba[stride * (size_t)(h - 1)]) << w << "x" << h;
        }
        av_frame_free(&f);
    }
    sws_freeContext(scaler);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Movie, ::testing::Values("disc.iso", "disc-mode1.img"), [](const auto &info) {
    return std::string(std::string(info.param) == "disc.iso" ? "Plain" : "Raw2352");
});

}  // namespace
