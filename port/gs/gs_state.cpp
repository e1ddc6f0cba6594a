// GS state save and load.
#include "gs_state.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gif.h"
#include "gs_local_memory.h"
#include "gs_regs.h"
#include "gs_targets.h"
#include "runtime/log.h"
#include "gs/texcache/texcache.h"

namespace {

// Offsets of the fixed part of the block.
constexpr size_t off_regs = 0;
constexpr size_t off_vram = off_regs + sizeof(GsRegs);
constexpr size_t off_gen = off_vram + sizeof(gs_vram);
constexpr size_t off_rt = off_gen + sizeof(gs_page_gen);
constexpr size_t off_paths = off_rt + sizeof(gs_page_rt);
constexpr size_t off_path = off_paths + sizeof(gif_paths);
constexpr size_t off_len = off_path + 4;
constexpr size_t off_expected = off_len + 4;
constexpr size_t fixed_size = off_expected + 4;
static_assert(off_gen == 4194704 && off_paths == 4197264 && fixed_size == 4197348);

// The largest IMAGE transfer: 4095 x 4095 pixels of 32 bits.
constexpr uint32_t max_image_bytes = 4095u * 4095u * 4u;

bool put(FILE *f, const void *p, size_t n)
{
    return fwrite(p, 1, n, f) == n;
}

int64_t save(FILE *f)
{
    uint32_t path = (uint32_t)gif_current_path, len = gif_image_buf.len, expected = gif_image_buf.expected;
    bool ok = put(f, &gs_regs, sizeof gs_regs) && put(f, gs_vram, sizeof gs_vram) &&
              put(f, gs_page_gen, sizeof gs_page_gen) && put(f, gs_page_rt, sizeof gs_page_rt) &&
              put(f, gif_paths, sizeof gif_paths) && put(f, &path, 4) && put(f, &len, 4) && put(f, &expected, 4) &&
              (len == 0 || put(f, gif_image_buf.data, len));
    if (!ok) {
        log_printf("gsrec", "cannot write the GS state block");
        return -1;
    }
    return len;
}

// What a block read from a file may hold; names the first field that is out of range.
const char *check_block(const uint8_t *block, uint32_t len, uint32_t expected)
{
    GsRegs regs;
    memcpy(&regs, block + off_regs, sizeof regs);
    if (regs.vq_count < 0 || regs.vq_count > 3) return "vertex-queue count";
    // Queued positions come from 16-bit coordinates less a 16-bit offset, in
    // sixteenths: anything else would send the rasterisers far afield.
    for (const QueuedVertex &v : regs.vq)
        if (!(std::fabs(v.x) <= 4096.0f) || !(std::fabs(v.y) <= 4096.0f)) return "queued vertex position";
    int32_t path;
    memcpy(&path, block + off_path, 4);
    if (path < 0 || path > 3) return "current path";
    GifPathState paths[3];
    memcpy(paths, block + off_paths, sizeof paths);
    for (const GifPathState &p : paths) {
        uint32_t nreg = p.tag ? ((uint32_t)(p.tag >> 60) ? (uint32_t)(p.tag >> 60) : 16) : 16;
        if (p.reg >= nreg) return "path register index";
        if (p.nloop > 0x7FFF) return "path loop count";
    }
    if (expected > max_image_bytes || len > expected) return "image buffer length";
    return nullptr;
}

// Reads n bytes, growing the buffer only as the data arrives, so a size
// field larger than the file never allocates beyond it.
uint8_t *read_bytes(FILE *f, uint32_t n)
{
    uint8_t *buf = nullptr;
    uint32_t have = 0;
    while (have < n) {
        uint32_t step = n - have < (1u << 20) ? n - have : (1u << 20);
        uint8_t *grown = static_cast<uint8_t *>(realloc(buf, (size_t)have + step));
        if (!grown) break;
        buf = grown;
        size_t got = fread(buf + have, 1, step, f);
        have += (uint32_t)got;
        if (got < step) break;
    }
    if (have < n) {
        free(buf);
        return nullptr;
    }
    return buf ? buf : static_cast<uint8_t *>(malloc(1));
}

int64_t load(FILE *f)
{
    uint8_t *block = static_cast<uint8_t *>(malloc(fixed_size));
    if (!block) {
        log_printf("gsrec", "GS state block: out of memory");
        return -1;
    }
    if (fread(block, 1, fixed_size, f) != fixed_size) {
        log_printf("gsrec", "GS state block is short");
        free(block);
        return -1;
    }
    uint32_t len, expected;
    memcpy(&len, block + off_len, 4);
    memcpy(&expected, block + off_expected, 4);
    if (const char *bad = check_block(block, len, expected)) {
        log_printf("gsrec", "GS state block refused: bad %s", bad);
        free(block);
        return -1;
    }
    uint8_t *image = read_bytes(f, len);
    if (!image) {
        log_printf("gsrec", "GS state block is short: %u image bytes expected", len);
        free(block);
        return -1;
    }

    memcpy(&gs_regs, block + off_regs, sizeof gs_regs);
    memcpy(gs_vram, block + off_vram, sizeof gs_vram);
    memcpy(gs_page_gen, block + off_gen, sizeof gs_page_gen);
    memcpy(gs_page_rt, block + off_rt, sizeof gs_page_rt);
    memcpy(gif_paths, block + off_paths, sizeof gif_paths);
    memcpy(&gif_current_path, block + off_path, 4);
    free(block);

    GifImageBuf &buf = gif_image_buf;
    if (buf.capacity < len) {
        free(buf.data);
        buf.data = image;
        buf.capacity = len;
    } else {
        if (len) memcpy(buf.data, image, len);
        free(image);
    }
    buf.len = len;
    buf.expected = expected;
    // No texture-cache entry from before the load may vouch for what is there
    // now: the restored generations can equal ones already seen.
    gs_vram_writes++;
    texcache_forget_generations();
    gs_targets_reset();
    return len;
}

}  // namespace

int64_t gs_state_io(FILE *f, int write)
{
    // What the GPU drew belongs in the block.
    if (write) gs_targets_write_back_all();
    return write ? save(f) : load(f);
}
