// GS recording and replay: the recorder's file, recordings made here and
// replayed, files the replay must refuse, and the sample scene's recording
// against its known hash.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gs/command_run.h"
#include "gs/gs_frame.h"
#include "gs/gsrec/gs_replay.h"
#include "gs/gs_state.h"
#include "gs/gsrec/gsrec.h"
#include "gs/vu/vif.h"
#include "gsrec_writer.h"
#include "runtime/exit_actions.h"
#include "runtime/kernel/ee_kernel.h"
#include "runtime/log.h"
#include "runtime/program.h"

namespace {

// The golden picture hash of the three-picture recording these tests build.
// The sample scene's own recordings are checked for repeatable replay, not
// against a golden hash: the scene's double buffers and the GS state at the
// recording's start depend on how many pictures it made before, which follows
// the machine's speed, so equal pictures can come with other draw data.
constexpr const char *THREE_PICTURES_HASH = "259136c92653e025";
constexpr const char *SAMPLE_SCENE_COUNTS = "60 pictures shown (50 timed): 50 frames, 200 draws";

std::string folder(const char *name)
{
    std::string dir = std::string(getenv("TOVASK_BINARY_DIR")) + "/tests/gs/replay/" + name;
    EXPECT_EQ(system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "/build'").c_str()), 0);
    return dir;
}

std::string slurp(const std::string &path)
{
    std::string s;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        fclose(f);
    }
    return s;
}

void put_file(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

struct Outcome {
    int status;
    std::string out;
};

// The program in dir with the sample disc; standard output only unless err.
Outcome program(const std::string &dir, const std::string &env, const std::string &args, bool err = true)
{
    std::string cmd = "cd '" + dir + "' && " + env + " XDG_DATA_HOME='" + dir + "/data' SDL_VIDEODRIVER=dummy '" +
                      getenv("TOVASK_BINARY_DIR") + "/tovask' " + args + (err ? " 2>&1" : " 2>/dev/null");
    CommandRun c = run_command(cmd);
    return {c.status, c.out};
}

// gs_replay in a child process (it loads state and may start the GPU), with
// its standard output and error in out.
Outcome replay_in_child(const std::string &file, int warmup)
{
    std::string out = file + ".out";
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(out.c_str(), "w", stdout) || dup2(fileno(stdout), 2) < 0) _exit(99);
        int status = gs_replay(file.c_str(), warmup);
        fflush(nullptr);
        _exit(status);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(out)};
}

std::string field(const std::string &line, const char *after)
{
    size_t at = line.find(after);
    if (at == std::string::npos) return "";
    at += strlen(after);
    return line.substr(at, line.find_first_of(" ,\n", at) - at);
}

// A recording from the GS as at start with records appended by the tests.
struct Recording : ::Recording {
    // A GIF packet drawing one sprite of the given colour into frame buffer 0.
    static std::vector<Qw> sprite_packet(uint32_t rgb)
    {
        return {{gif_tag(8, true, 0, 1), 0xE},
                {0 | 10ull << 16, GS_FRAME_1},
                {1ull << 32, GS_ZBUF_1},
                {0, GS_XYOFFSET_1},
                {639ull << 16 | 447ull << 48, GS_SCISSOR_1},
                {6, GS_PRIM},
                {rgb | 0x80000000ull | 0x3F800000ull << 32, GS_RGBAQ},
                {(16u << 4) | (16u << 4) << 16, GS_XYZ2},
                {(200u << 4) | (100u << 4) << 16, GS_XYZ2}};
    }
    void sprite(uint32_t rgb)
    {
        std::vector<Qw> q = sprite_packet(rgb);
        record(GSREC_GIF, q.data(), (uint32_t)(q.size() * 16));
    }
    std::string save(const char *name) const
    {
        std::string path = folder(name) + "/rec.gsrec";
        put_file(path, bytes);
        return path;
    }
};

Recording three_pictures()
{
    Recording r;
    const uint32_t colours[3] = {0x2080E0, 0x30C040, 0xC040C0};
    for (uint32_t c : colours) {
        r.sprite(c);
        r.picture(10 << 9);
    }
    return r;
}

TEST(GsReplay, RefusesFilesThatAreNotRecordings)
{
    std::string dir = folder("magic");
    std::string other = std::string("tovask gsrec 2") + std::string(2, '\0') + std::string(64, '\0');
    const std::pair<const char *, std::string> files[] = {{"empty", ""}, {"short", "tovask gsrec 1"}, {"other", other}};
    for (const auto &[name, bytes] : files) {
        std::string path = dir + "/" + name;
        put_file(path, bytes);
        Outcome r = replay_in_child(path, 0);
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_NE(r.out.find(path + ": not a GS recording"), std::string::npos) << name << ": " << r.out;
    }
    Outcome missing = replay_in_child(dir + "/none", 0);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("not a GS recording"), std::string::npos);
    // A FIFO nobody writes would block the open for good.
    std::string fifo = dir + "/fifo";
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Outcome stream = replay_in_child(fifo, 0);
    EXPECT_EQ(stream.status, 1);
    EXPECT_NE(stream.out.find("not a GS recording"), std::string::npos);
}

TEST(GsReplay, HashesEveryPictureAfterTheWarmUpAndRepeats)
{
    std::string path = three_pictures().save("three");
    Outcome all = replay_in_child(path, 0);
    ASSERT_EQ(all.status, 0) << all.out;
    EXPECT_NE(all.out.find("3 pictures shown (3 timed): 3 frames, 3 draws"), std::string::npos) << all.out;
    EXPECT_EQ(replay_in_child(path, 0).out.substr(all.out.find("hash")), all.out.substr(all.out.find("hash")));
    EXPECT_EQ(field(all.out, "hash "), THREE_PICTURES_HASH);

    Outcome later = replay_in_child(path, 1);
    EXPECT_NE(later.out.find("3 pictures shown (2 timed): 2 frames, 2 draws"), std::string::npos) << later.out;
    EXPECT_NE(field(later.out, "hash "), field(all.out, "hash "));

    // A warm-up past the file's pictures times and hashes nothing.
    Outcome none = replay_in_child(path, 5);
    ASSERT_EQ(none.status, 0);
    EXPECT_NE(none.out.find("3 pictures shown (0 timed): 0 frames, 0 draws, 0.000 ms per frame"), std::string::npos)
        << none.out;
    EXPECT_EQ(field(none.out, "hash "), "cbf29ce484222325");
}

TEST(GsReplay, ShortPictureRecordClosesWithoutDisplayRegisters)
{
    Recording r;
    r.sprite(0x2080E0);
    r.picture(0x148C);
    r.sprite(0x30C040);
    uint64_t partial[2] = {0xFF25, 0x1400};
    r.record(GSREC_PICTURE, partial, sizeof partial);
    std::string path = r.save("short_picture");
    gpu_renderer_on = 1;
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    fseek(f, (long)r.head(), SEEK_SET);
    std::vector<uint8_t> data(r.bytes.size() - r.head());
    ASSERT_EQ(fread(data.data(), 1, data.size(), f), data.size());
    fclose(f);
    gs_frames_reset();
    ReplayWalk w{};
    ASSERT_EQ(replay_records(data.data(), data.size(), &w), 0);
    EXPECT_EQ(w.pictures, 2u);
    EXPECT_EQ(w.frames, 2u);
    EXPECT_EQ(gs_priv_read64(0x70), 0x148Cu);
}

// VIF1 data and tags take the VIF1 road: a DIRECT command carries the sprite.
TEST(GsReplay, VifRecordsReachTheGs)
{
    Recording r;
    const uint32_t tag[2] = {0, 0};
    r.record(GSREC_VIF1_TAG, tag, sizeof tag);
    std::vector<Qw> packet = Recording::sprite_packet(0x2080E0);
    std::vector<uint32_t> vif = {0, 0, 0, 0x50000000u | (uint32_t)packet.size()};
    vif.resize(4 + packet.size() * 4);
    memcpy(&vif[4], packet.data(), packet.size() * 16);
    r.record(GSREC_VIF1, vif.data(), (uint32_t)(vif.size() * 4));
    r.picture(10 << 9);
    Outcome o = replay_in_child(r.save("vif"), 0);
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_NE(o.out.find("1 pictures shown (1 timed): 1 frames, 1 draws"), std::string::npos) << o.out;
}

// Every one ends the replay with status 1 and no result line.
TEST(GsReplay, RefusesDamagedAndTruncatedRecordings)
{
    Recording whole = three_pictures();
    size_t last = whole.bytes.size() - 16 - 48;  // the final picture record, padded
    auto with_length = [&](size_t at, uint32_t length) {
        std::string b = whole.bytes;
        memcpy(&b[at + 4], &length, 4);
        return b;
    };
    Recording tag;
    uint32_t half[1] = {0};
    tag.record(GSREC_VIF1_TAG, half, 4);
    const std::pair<const char *, std::string> cases[] = {
        {"cut inside the GS state block", whole.bytes.substr(0, 16 + 100000)},
        {"cut inside the VU1 block", whole.bytes.substr(0, whole.head() - 100)},
        {"cut inside a record header", whole.bytes.substr(0, last + 8)},
        {"cut inside a record", whole.bytes.substr(0, last + 16 + 20)},
        {"record past the end", with_length(last, 49)},
        {"length that wraps an offset", with_length(last, 0xFFFFFFF8u)},
        {"missing padding", whole.bytes.substr(0, whole.bytes.size() - 8)},
        {"tag record too short", tag.bytes},
    };
    std::string dir = folder("damaged");
    int n = 0;
    for (const auto &[name, bytes] : cases) {
        std::string path = dir + "/case" + std::to_string(n++);
        put_file(path, bytes);
        Outcome r = replay_in_child(path, 0);
        EXPECT_EQ(r.status, 1) << name << ": " << r.out;
        EXPECT_EQ(r.out.find("hash"), std::string::npos) << name << ": " << r.out;
    }
}

// Draws with equal state are hashed once, their vertices always.
TEST(GsReplay, FrameHashFoldsRunsOfEqualDraws)
{
    GsVertex v[3] = {};
    v[0].x = 1, v[1].x = 2, v[2].x = 3;
    GsDraw d[3] = {};
    d[0].fbw = d[1].fbw = 10;
    d[2].fbw = 11;
    d[0].vertex_count = d[1].vertex_count = d[2].vertex_count = 1;
    d[1].first_vertex = 1, d[2].first_vertex = 2;
    GsFrame f{};
    f.draws = d, f.draw_count = 3, f.vertices = v, f.vertex_count = 3;
    auto fnv = [](uint64_t h, const void *p, size_t n) {
        for (size_t i = 0; i < n; i++) h = (h ^ static_cast<const uint8_t *>(p)[i]) * 0x100000001b3ull;
        return h;
    };
    GsDraw a = d[0], c = d[2];
    a.vertex_count = c.vertex_count = c.first_vertex = 0;
    uint64_t want = 0xcbf29ce484222325ull;
    want = fnv(fnv(want, &a, sizeof a), &v[0], sizeof v[0]);
    want = fnv(want, &v[1], sizeof v[1]);
    want = fnv(fnv(want, &c, sizeof c), &v[2], sizeof v[2]);
    EXPECT_EQ(frame_hash(0xcbf29ce484222325ull, &f), want);
}

// The recorder in a child process (it decides once per run): status of the
// child, its log in log.
int record_in_child(const std::string &path, const char *frames, void (*body)(), std::string *log)
{
    std::string log_path = path + ".log";
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(log_path.c_str(), "w", stderr)) _exit(99);
        setenv("TOVASK_GSREC", path.c_str(), 1);
        setenv("TOVASK_GSREC_FROM", "5", 1);
        setenv("TOVASK_GSREC_FRAMES", frames, 1);
        log_level = 1;
        gs_init();
        gs_reset();
        body();
        fflush(nullptr);
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    *log = slurp(log_path);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void two_pictures_and_more()
{
    GsDisplayRegs d{0xFF25, 0x148C, 0x1BF9FF0018C27Cull, 0, 0};
    const uint8_t qw[32] = {1, 2, 3};
    const uint32_t tag[2] = {0x11, 0x22};
    vblank_count.store(4);
    gsrec_vsync(d);  // before the start: nothing
    gsrec_dma(2, 0, qw, 32);
    vblank_count.store(5);
    gsrec_vsync(d);  // the start: the blocks, no picture record
    gsrec_dma(2, 0, qw, 32);
    gsrec_dma(1, 1, tag, 8);
    gsrec_dma(1, 0, qw, 16);
    gsrec_dma(0, 0, qw, 16);  // VIF0 is not recorded
    gsrec_dma(2, 1, tag, 8);  // nor a tag of another channel
    gsrec_vsync(d);
    d.dispfb1 = 0x1400;
    gsrec_vsync(d);  // the second picture ends the recording
    gsrec_dma(2, 0, qw, 32);
    gsrec_vsync(d);
}

struct Rec {
    int32_t type;
    uint32_t length;
    std::string data;
};

// The records after the state blocks of a recording of the GS as at start.
std::vector<Rec> records_of(const std::string &bytes, size_t head)
{
    std::vector<Rec> out;
    for (size_t at = head; at + 16 <= bytes.size();) {
        Rec r;
        memcpy(&r.type, &bytes[at], 4);
        memcpy(&r.length, &bytes[at + 4], 4);
        r.data = bytes.substr(at + 16, r.length);
        out.push_back(r);
        at += 16 + ((r.length + 15) & ~15u);
    }
    return out;
}

TEST(GsRecorder, RecordsFromTheStartForTheCountAndReplays)
{
    std::string path = folder("recorder") + "/rec.gsrec";
    std::string log;
    ASSERT_EQ(record_in_child(path, "2", two_pictures_and_more, &log), 0);
    EXPECT_NE(log.find("recording 2 pictures from vertical blank 5"), std::string::npos) << log;
    EXPECT_NE(log.find("recording done"), std::string::npos) << log;
    std::string bytes = slurp(path);
    ASSERT_EQ(bytes.compare(0, 16, std::string(GSREC_MAGIC, 16)), 0);
    std::vector<Rec> recs = records_of(bytes, Recording().head());
    const std::pair<int32_t, uint32_t> want[] = {{2, 32}, {3, 8}, {1, 16}, {4, 40}, {4, 40}};
    ASSERT_EQ(recs.size(), std::size(want));
    for (size_t i = 0; i < recs.size(); i++) {
        EXPECT_EQ(recs[i].type, want[i].first) << i;
        EXPECT_EQ(recs[i].length, want[i].second) << i;
    }
    uint64_t fb1, fb2;
    memcpy(&fb1, recs[3].data.data() + 8, 8);
    memcpy(&fb2, recs[4].data.data() + 8, 8);
    EXPECT_EQ(fb1, 0x148Cu);  // the registers the close was posted with
    EXPECT_EQ(fb2, 0x1400u);
    EXPECT_EQ(replay_in_child(path, 0).status, 0);
}

void one_picture_then_exit()
{
    GsDisplayRegs d{};
    const uint8_t qw[16] = {};
    vblank_count.store(9);
    gsrec_vsync(d);
    gsrec_dma(2, 0, qw, 16);
    gsrec_vsync(d);
    // A fatal stop ends through the exit actions and _exit.
    exit_actions_run();
    fflush(nullptr);
    _exit(0);
}

TEST(GsRecorder, ExitFlushesAndSaysIncomplete)
{
    std::string path = folder("recorder_exit") + "/rec.gsrec";
    std::string log;
    ASSERT_EQ(record_in_child(path, "100", one_picture_then_exit, &log), 0);
    EXPECT_NE(log.find("recording incomplete (stopped at exit): 1 of 100 pictures"), std::string::npos) << log;
    std::vector<Rec> recs = records_of(slurp(path), Recording().head());
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1].type, GSREC_PICTURE);
}

void write_to_full_device()
{
    GsDisplayRegs d{};
    vblank_count.store(9);
    gsrec_vsync(d);
    gsrec_vsync(d);
}

TEST(GsRecorder, WriteErrorIsReportedAsIncomplete)
{
    std::string log;
    ASSERT_EQ(record_in_child("/dev/full", "3", write_to_full_device, &log), 0);
    EXPECT_NE(log.find("cannot write"), std::string::npos) << log;
    EXPECT_NE(log.find("recording incomplete (write error)"), std::string::npos) << log;
    EXPECT_EQ(log.find("recording done"), std::string::npos) << log;
}

// The whole road: the program records its sample scene, and replays of the
// recording agree with each other and with the known hash.
TEST(GsReplay, SampleSceneRecordingReplaysTheSameTwice)
{
    std::string dir = folder("sample");
    Outcome rec = program(dir, "TOVASK_GSREC=s.gsrec TOVASK_GSREC_FROM=100 TOVASK_GSREC_FRAMES=60",
                          "--press 1:START:58 --shot 360");
    ASSERT_EQ(rec.status, 0) << rec.out;
    ASSERT_NE(rec.out.find("recording done"), std::string::npos) << rec.out;
    Outcome one = program(dir, "", "--gs-replay s.gsrec 10", false);
    Outcome two = program(dir, "", "--gs-replay s.gsrec 10", false);
    ASSERT_EQ(one.status, 0) << one.out;
    EXPECT_NE(one.out.find(SAMPLE_SCENE_COUNTS), std::string::npos) << one.out;
    EXPECT_EQ(field(one.out, "hash "), field(two.out, "hash "));
}

}  // namespace
