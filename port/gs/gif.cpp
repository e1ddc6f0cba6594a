// The GIF: one packet processor fed by PATH1 (XGKICK), PATH2 (VIF1 DIRECT)
// and PATH3 (GIF DMA), each with its own packet state.
#include "gif.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gs_debug.h"
#include "gs_draw.h"
#include "gs_regs.h"
#include "gs_transfer.h"
#include "perf.h"
#include "runtime/kernel/ee_kernel.h"
#include "runtime/log.h"
#include "runtime/program.h"
#include "runtime/runtime.h"
#include "runtime/settings.h"

// Cuts each path's quadwords into tags and data, and turns the data into GS register writes,
// vertices or image bytes. gif_process keeps the tag, the loops left and the register index in
// that path's GifPathState, so a packet may be split over several calls at any quadword. Image
// data gathers in gif_image_buf, which the paths share, until the size set by the transfer
// registers is reached and gs_hostlocal_flush takes over. No lock is taken here, so calls must not
// overlap.
GifPathState gif_paths[3];
int gif_current_path;
GifImageBuf gif_image_buf;

static_assert(sizeof(GifPathState) == 24 && sizeof(gif_paths) == 72);

namespace {

inline uint64_t load64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

// Bytes of IMAGE data a transfer of this destination format expects.
uint32_t image_bpp(uint32_t psm)
{
    // The results are bits per pixel as sent, not as stored: PSMT8H and the two PSMT4H formats
    // live in 32-bit words but arrive as 8 or 4 bits.
    switch (psm) {
    case 0x01:
    case 0x31: return 24;  // PSMCT24, PSMZ24
    case 0x02:
    case 0x0A:
    case 0x32:
    case 0x3A: return 16;  // 16-bit colour and depth
    case 0x13:
    case 0x1B: return 8;  // PSMT8, PSMT8H
    case 0x14:
    case 0x24:
    case 0x2C: return 4;  // PSMT4, PSMT4HL, PSMT4HH
    default: return 32;
    }
}

void image_append(const uint8_t *data, uint32_t bytes)
{
    GifImageBuf &buf = gif_image_buf;
    // An empty buffer marks the start of a transfer, and only then is the expected size worked
    // out. It rounds up to whole bytes: 3x3 pixels of 4 bits are 36 bits, so (36 + 7) / 8 = 5.
    if (!buf.len) {
        uint64_t pixels = (uint64_t)gs_regs.rrw * gs_regs.rrh;
        buf.expected = (uint32_t)((pixels * image_bpp((gs_regs.bitbltbuf >> 56) & 0x3F) + 7) / 8);
    }
    uint64_t need = (uint64_t)buf.len + bytes;
    if (need > buf.capacity) {
        // Twice the need is asked for, so that a transfer arriving in small pieces seldom
        // reallocates. On failure the old block stays valid, as buf.data changes only after
        // success.
        uint64_t cap = need * 2;
        uint8_t *grown = cap <= 0xFFFFFFFFu ? static_cast<uint8_t *>(realloc(buf.data, cap)) : nullptr;
        if (!grown) {
            log_printf("gif", "image buffer of %llu bytes: out of memory, data dropped", (unsigned long long)cap);
            return;
        }
        buf.data = grown;
        buf.capacity = (uint32_t)cap;
    }
    memcpy(buf.data + buf.len, data, bytes);
    buf.len += bytes;
    // Data comes in whole quadwords, so len can pass expected: 5 bytes wanted still arrive as 16.
    if (buf.len >= buf.expected) gs_hostlocal_flush();
}

// Offset in EE main memory, or all ones.
unsigned long ee_offset(const uint8_t *p)
{
    if (ee_ram && p >= ee_ram && p < ee_ram + EE_RAM_SIZE) return (unsigned long)(p - ee_ram);
    return ~0ul;
}

void find_strip_tag()
{
    const uint64_t lo = 0x3400000000008004ull, hi = 0x512;
    if (ee_ram)
        for (uint32_t a = 0; a < EE_RAM_SIZE; a += 16)
            if (load64(ee_ram + a) == lo && load64(ee_ram + a + 8) == hi)
                fprintf(stderr, "     tag found in RAM at %08X\n", a);
    for (uint32_t a = 0; a < EE_SPR_SIZE; a += 16)
        if (load64(ee_spr + a) == lo && load64(ee_spr + a + 8) == hi)
            fprintf(stderr, "     tag found in scratchpad at %08X\n", 0x70000000u + a);
}

void print_strip_tag(int path, const uint8_t *tag, const uint8_t *rest, uint32_t rest_qw)
{
    static int printed;
    uint64_t lo = load64(tag), hi = load64(tag + 8);
    // Only tags with primitive type 4, a triangle strip, are printed, at most 12 in a run.
    if (((lo >> 47) & 7) != 4 || printed >= 12 || !gs_prims_active()) return;
    fprintf(stderr, "  GIF at EE %08lX path%d tag %016llX %016llX nloop %u flg %u nreg %u\n", ee_offset(rest), path,
            (unsigned long long)lo, (unsigned long long)hi, (unsigned)(lo & 0x7FFF), (unsigned)((lo >> 58) & 3),
            (unsigned)(lo >> 60));
    for (uint32_t i = 0; i < rest_qw && i < 6; i++)
        fprintf(stderr, "     %016llX %016llX\n", (unsigned long long)load64(rest + 16 * i),
                (unsigned long long)load64(rest + 16 * i + 8));
    // The search walks all of main memory and the scratchpad, so it runs after the first printed
    // tag only.
    if (printed++ == 0) find_strip_tag();
}

void vertex(uint64_t lo, uint64_t hi, bool fog, bool may_kick)
{
    uint32_t x = lo & 0xFFFF, y = (lo >> 32) & 0xFFFF;
    uint32_t z = fog ? (uint32_t)((hi >> 4) & 0xFFFFFF) : (uint32_t)hi;
    bool adc = (hi >> 47) & 1;
    // A set ADC bit holds back the drawing kick, yet the vertex is still passed on.
    gs_vertex_kick(x, y, z, may_kick && !adc);
}

void packed(uint32_t desc, uint64_t lo, uint64_t hi)
{
    switch (desc) {
    case 0x0: gs_write_reg(GS_PRIM, lo & 0x7FF); break;
    case 0x1: {
        uint32_t q;
        // Q is not part of the packed colour: it comes from the last packed ST, so ST has to
        // precede the colour it belongs to. The four colour bytes sit 32 bits apart and are
        // squeezed together: 10, 20, 30, 80 hex give 80302010. memcpy moves Q's bits without
        // converting the float.
        memcpy(&q, &gs_regs.q, 4);
        uint64_t rgba = (lo & 0xFF) | (((lo >> 32) & 0xFF) << 8) | ((hi & 0xFF) << 16) | (((hi >> 32) & 0xFF) << 24);
        gs_write_reg(GS_RGBAQ, rgba | ((uint64_t)q << 32));
        break;
    }
    case 0x2: {
        gs_write_reg(GS_ST, lo);
        uint32_t q = (uint32_t)hi;
        memcpy(&gs_regs.q, &q, 4);
        break;
    }
    case 0x3: gs_write_reg(GS_UV, (lo & 0x3FFF) | (((lo >> 32) & 0x3FFF) << 16)); break;
    case 0x4: vertex(lo, hi, true, true); break;
    case 0x5: vertex(lo, hi, false, true); break;
    // These two forms never kick, whatever ADC says.
    case 0xC: vertex(lo, hi, true, false); break;
    case 0xD: vertex(lo, hi, false, false); break;
    // The data names its own register here: the address is in the low byte of the upper half.
    case 0xE: gs_write_reg((uint32_t)(hi & 0xFF), lo); break;
    case 0xF: break;
    default: gs_write_reg(desc, lo); break;  // TEX0, CLAMP, FOG, reserved
    }
}

inline uint32_t nreg_of(uint64_t tag)
{
    uint32_t n = (uint32_t)(tag >> 60);
    // The field has four bits, and 0 stands for 16 registers.
    return n ? n : 16;
}

// Advances the register index; a full round of NREG ends one loop.
inline void next_reg(GifPathState *st)
{
    if (++st->reg >= nreg_of(st->tag)) {
        st->reg = 0;
        st->nloop--;
    }
}

}  // namespace

uint32_t gif_process(GifPathState *st, const uint8_t *data, uint32_t qwords, int end_at_eop)
{
    // The path number comes from the position in gif_paths, so st must point into that array.
    int path = (int)(st - gif_paths) + 1;
    gif_current_path = path;
    uint32_t done = 0;
    while (done < qwords) {
        const uint8_t *q = data + 16 * (size_t)done;
        if (!st->nloop) {
            // The end of a packet is noticed only when another quadword follows. That quadword is
            // not consumed: the count returned leaves it to the caller, and the cleared tag lets
            // the next call read it as a new tag.
            if (end_at_eop && st->tag && ((st->tag >> 15) & 1)) {
                st->tag = 0;
                return done;
            }
            st->tag = load64(q);
            st->regs = load64(q + 8);
            // A count of 0 is valid: the tag may still set PRIM below, and the next quadword is
            // again read as a tag.
            st->nloop = st->tag & 0x7FFF;
            st->reg = 0;
            done++;
            print_strip_tag(path, q, q + 16, qwords - done);
            if ((st->tag >> 46) & 1) gs_write_reg(GS_PRIM, (st->tag >> 47) & 0x7FF);
            continue;
        }
        switch ((st->tag >> 58) & 3) {
        case 0:
            packed((st->regs >> (4 * st->reg)) & 0xF, load64(q), load64(q + 8));
            next_reg(st);
            done++;
            break;
        case 1:
            // Two registers fit in a quadword. With 3 registers and one loop the second quadword
            // is half used, and the nloop test drops its upper half as padding. Descriptors E and
            // F write nothing but still take their turn.
            for (int half = 0; half < 2 && st->nloop; half++) {
                uint32_t desc = (st->regs >> (4 * st->reg)) & 0xF;
                if (desc < 0xE) gs_write_reg(desc, load64(q + 8 * half));
                next_reg(st);
            }
            done++;
            break;
        default: {
            uint32_t k = qwords - done < st->nloop ? qwords - done : st->nloop;
            // In image mode nloop counts quadwords. They are consumed even when no transfer is
            // active, or the following data would be read as tags.
            if (gs_regs.hostlocal_active && gs_regs.rrw) image_append(q, 16 * k);
            st->nloop -= k;
            done += k;
            break;
        }
        }
    }
    return done;
}

long gs_prims_from()
{
    // The setting is read once, at the first call; a later change has no effect.
    static const long from = [] {
        long n = setting_number(SETTING_PRIMS);
        return n < 0 ? -1 : n;
    }();
    return from;
}

bool gs_prims_active()
{
    long from = gs_prims_from();
    return from >= 0 && vblank_count.load(std::memory_order_relaxed) >= (uint64_t)from;
}

extern "C" void gif_path2(const uint8_t *data, uint32_t qwords)
{
    PerfTscTimer timer(perf_counters.gs_ns);
    // A count of 0 means 65536 quadwords, as in the VIF DIRECT code, so data must then hold 1 MiB.
    // PATH3 below takes 0 as nothing to do.
    gif_process(&gif_paths[1], data, qwords ? qwords : 65536, 0);
}

extern "C" void gif_path3(const uint8_t *data, uint32_t qwords)
{
    PerfTscTimer timer(perf_counters.gs_ns);
    gif_process(&gif_paths[2], data, qwords, 0);
}
