// The GS state block: round trip, a half-finished upload across a load, and
// blocks that must be refused.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "gs/gs_state.h"
#include "gs_test_util.h"

namespace {

// Saves the GS with gs_state_io(file, 1) and loads it with gs_state_io(file, 0), which return the
// number of buffered image bytes, or -1 on failure. A block is a fixed part followed by those
// bytes. The tests compare the globals after a load, finish an interrupted upload, and spoil
// single fields of a good block through the offsets below. A refused block must leave the checked
// state as it was, so validation has to come before any of it is overwritten.
constexpr size_t fixed_size = 4197348;
// The offsets must follow the saved layout: three 36-byte vertices from 260 end at the count at
// 368, and three 24-byte path records end at off_path. The three 4-byte fields from there end at
// fixed_size.
constexpr size_t off_vq = 260, off_vq_count = 368, off_paths = 4197264, off_path = 4197336, off_len = 4197340,
                 off_expected = 4197344;

std::vector<uint8_t> counting_bytes(size_t n, uint8_t from)
{
    std::vector<uint8_t> v(n);
    // The step 7 is odd, so the bytes run through 256 different values before repeating, and
    // misplaced data shows up.
    for (size_t i = 0; i < n; i++) v[i] = (uint8_t)(from + i * 7);
    return v;
}

// A PSMCT32 upload of 32 x 16 at (8, 4), block 64.
void start_upload()
{
    gs_start_transfer(bitbltbuf(0, 0, 0, 64, 1, PSMCT32), 0, 0, 8, 4, 32, 16, 0);
}

TEST(GsState, RoundTripWithHalfFinishedUploadThatContinues)
{
    std::vector<uint8_t> image = counting_bytes(32 * 16 * 4, 3);
    // Reference: the whole upload without interruption.
    gs_reset();
    start_upload();
    gs_send_image(image);
    std::vector<uint32_t> want(gs_vram, gs_vram + GS_VRAM_WORDS);

    // Half sent, a partial flush, a quarter more buffered, then saved.
    gs_reset();
    std::mt19937 rng(3);
    // Scattered values go into both memory and the reference, so the final comparison also proves
    // that words outside the upload were restored. A seeded word inside the uploaded rectangle
    // would break this, because the finished upload overwrites it in memory but not in want.
    for (uint32_t i = 0; i < GS_VRAM_WORDS; i += 4099) gs_vram[i] = want[i] = (uint32_t)rng();
    gs_page_rt[17] = 1;
    gs_page_gen[5] = 9;
    gs_write_reg(GS_TEX0_2, 0x123456789);
    start_upload();
    // The image has 2048 bytes: 1024 are flushed to memory, 512 stay buffered in the saved block,
    // and 512 are sent after the load.
    gs_send_image(std::vector<uint8_t>(image.begin(), image.begin() + 1024));
    gs_hostlocal_flush();
    gs_send_image(std::vector<uint8_t>(image.begin() + 1024, image.begin() + 1536));
    // The tag announces 3 loops of 2 registers, but only one register follows. The path therefore
    // stops at index 1 with nloop still 3, which the load must bring back.
    Qw strip[2] = {{gif_tag(3, false, 0, 2), 0x51}, {0, 0}};
    gif_path2(reinterpret_cast<const uint8_t *>(strip), 2);  // PATH2 mid-packet, index 1
    // The copies are taken after the packet, since its register write also goes into the GS state
    // being saved.
    GsRegs regs = gs_regs;
    uint32_t gen[GS_PAGES];
    memcpy(gen, gs_page_gen, sizeof gen);
    uint32_t expected = gif_image_buf.expected;
    ASSERT_EQ(gif_image_buf.len, 512u);

    TempFile file;
    EXPECT_EQ(gs_state_io(file.f, 1), 512);
    EXPECT_EQ(file.bytes().size(), fixed_size + 512);

    // A fresh GS, then the load.
    gs_reset();
    // Filling memory with another value makes sure that matching words come from the file.
    memset(gs_vram, 0xEE, sizeof gs_vram);
    uint32_t writes = gs_vram_writes;
    rewind(file.f);
    EXPECT_EQ(gs_state_io(file.f, 0), 512);
    EXPECT_EQ(gs_vram_writes, writes + 1);
    EXPECT_EQ(memcmp(&regs, &gs_regs, sizeof regs), 0);
    EXPECT_EQ(memcmp(gen, gs_page_gen, sizeof gen), 0);
    EXPECT_EQ(gs_page_rt[17], 1);
    EXPECT_EQ(gif_current_path, 2);
    EXPECT_EQ(gif_paths[1].reg, 1u);
    EXPECT_EQ(gif_paths[1].nloop, 3u);
    EXPECT_EQ(gif_image_buf.len, 512u);
    EXPECT_EQ(gif_image_buf.expected, expected);

    // The rest of the upload lands where it belongs.
    gs_send_image(std::vector<uint8_t>(image.begin() + 1536, image.end()));
    gs_hostlocal_flush();
    // 256 pixels flushed before the save, 128 restored from the buffer and 128 sent afterwards
    // make 512.
    EXPECT_EQ(gs_regs.pixels_written, 32u * 16);
    for (uint32_t i = 0; i < GS_VRAM_WORDS; i++) ASSERT_EQ(gs_vram[i], want[i]) << "word " << i;
}

TEST(GsState, EmptyImageBufferEndsTheBlockAfterTheExpectedLength)
{
    gs_reset();
    TempFile file;
    EXPECT_EQ(gs_state_io(file.f, 1), 0);
    std::vector<uint8_t> block = file.bytes();
    EXPECT_EQ(block.size(), fixed_size);
    rewind(file.f);
    EXPECT_EQ(gs_state_io(file.f, 0), 0);
}

TEST(GsState, MalformedBlocksAreRefusedAndChangeNothing)
{
    gs_reset();
    start_upload();
    gs_send_image(std::vector<uint8_t>(64, 0x12));
    TempFile file;
    ASSERT_EQ(gs_state_io(file.f, 1), 64);
    const std::vector<uint8_t> good = file.bytes();

    // memcpy writes the value at any byte offset without alignment or aliasing trouble.
    auto put32 = [](std::vector<uint8_t> &b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); };
    auto put_float = [](std::vector<uint8_t> &b, size_t at, float v) { memcpy(&b[at], &v, 4); };
    struct Case {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> spoil;
    } cases[] = {
        {"vertex-queue count", [&](auto &b) { put32(b, off_vq_count, 4); }},
        {"negative vertex-queue count", [&](auto &b) { put32(b, off_vq_count, 0xFFFFFFFF); }},
        {"current path", [&](auto &b) { put32(b, off_path, 4); }},
        {"register index", [&](auto &b) { put32(b, off_paths + 24 * 2 + 20, 16); }},
        {"register index beyond NREG",
         [&](auto &b) {
             // With NREG 3 the valid indices are 0 to 2, so 3 must be refused although it is below
             // the general limit of 16.
             uint64_t tag = gif_tag(2, false, 0, 3);
             memcpy(&b[off_paths], &tag, 8);
             put32(b, off_paths + 20, 3);
         }},
        {"image length beyond expected",
         [&](auto &b) {
             put32(b, off_len, 65);
             put32(b, off_expected, 64);
             // The extra byte makes the file long enough for 65, leaving the length above the
             // expected 64 as the reason to refuse.
             b.push_back(0x12);
         }},
        {"expected length beyond the largest transfer",
         [&](auto &b) { put32(b, off_expected, 4095u * 4095u * 4u + 1); }},
        {"loop count beyond NLOOP",
         [&](auto &b) {
             uint64_t tag = gif_tag(2, false, 0, 1);
             memcpy(&b[off_paths + 24], &tag, 8);
             put32(b, off_paths + 24 + 16, 0x8000);
         }},
        {"far queued vertex", [&](auto &b) { put_float(b, off_vq + 36, 1e30f); }},
        {"queued vertex not a number", [&](auto &b) { put_float(b, off_vq + 2 * 36 + 4, NAN); }},
        {"queued vertex past the coordinate range", [&](auto &b) { put_float(b, off_vq + 4, -4096.5f); }},
        {"huge image length",
         [&](auto &b) {
             // Both fields are equal, so comparing length with expected length cannot catch this
             // one; a limit on the size has to.
             put32(b, off_len, 0xFFFFFFF0);
             put32(b, off_expected, 0xFFFFFFF0);
         }},
        {"image length beyond the file",
         [&](auto &b) {
             // 3000 is within the expected 4096, but just 64 image bytes follow the fixed part.
             put32(b, off_len, 3000);
             put32(b, off_expected, 4096);
         }},
        {"short image bytes", [&](auto &b) { b.pop_back(); }},
        {"short fixed part", [&](auto &b) { b.erase(b.begin() + (fixed_size - 10), b.end()); }},
        {"empty", [&](auto &b) { b.clear(); }},
    };
    for (const Case &c : cases) {
        gs_reset();
        // These markers are set after the good block was saved, so even a partial load would
        // overwrite them.
        gs_vram[1000] = 0xCAFE;
        gs_regs.texa = 0x77;
        std::vector<uint8_t> bad = good;
        c.spoil(bad);
        file.set(bad);
        uint32_t writes = gs_vram_writes;
        EXPECT_EQ(gs_state_io(file.f, 0), -1) << c.what;
        EXPECT_EQ(gs_vram[1000], 0xCAFEu) << c.what;
        EXPECT_EQ(gs_regs.texa, 0x77u) << c.what;
        EXPECT_EQ(gs_vram_writes, writes) << c.what;
        EXPECT_EQ(gif_image_buf.len, 0u) << c.what;
    }
    // The unspoiled block still loads, so the refusals above came from the edits.
    file.set(good);
    EXPECT_EQ(gs_state_io(file.f, 0), 64);
    // The limits themselves are accepted.
    std::vector<uint8_t> edge = good;
    // Coordinates are accepted up to and including 4096 in either direction; -4096.5 was refused
    // above.
    put_float(edge, off_vq, 4096.0f);
    put_float(edge, off_vq + 4, -4096.0f);
    {
        // The tag's NLOOP is raised as well, because a remaining count above it is refused.
        uint64_t tag = gif_tag(0x7FFF, false, 0, 1);
        memcpy(&edge[off_paths + 24], &tag, 8);
        put32(edge, off_paths + 24 + 16, 0x7FFF);
    }
    file.set(edge);
    EXPECT_EQ(gs_state_io(file.f, 0), 64);
    EXPECT_EQ(gs_regs.vq[0].x, 4096.0f);
    EXPECT_EQ(gif_paths[1].nloop, 0x7FFFu);
}

TEST(GsState, FailedWriteIsReported)
{
    FILE *f = fopen("/dev/full", "w");
    if (!f) GTEST_SKIP() << "no /dev/full";
    // Without buffering, writes reach the device at once, so the error appears inside gs_state_io
    // and not first at fclose.
    setvbuf(f, nullptr, _IONBF, 0);
    EXPECT_EQ(gs_state_io(f, 1), -1);
    fclose(f);
}

}  // namespace
