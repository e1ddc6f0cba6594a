// GS recordings made by the tests: the magic and the state blocks of a GS as
// at start, then records; and GIF packets of register writes to put in them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gs/gs_state.h"
#include "gs/gsrec/gsrec.h"
#include "gs/vu/vif.h"
#include "gs/gs_test_util.h"

struct Recording {
    std::string bytes;
    size_t head_size = 0;

    Recording()
    {
        gs_init();
        gs_reset();
        gs_frames_reset();
        FILE *f = tmpfile();
        fwrite(GSREC_MAGIC, 1, sizeof GSREC_MAGIC, f);
        if (gs_state_io(f, 1) < 0 || vif1_state_io(f, 1) != 1 || vu1_state_io(f, 1) != 1) ADD_FAILURE();
        long n = ftell(f);
        rewind(f);
        bytes.resize((size_t)n);
        if (fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) ADD_FAILURE();
        fclose(f);
        head_size = bytes.size();
    }
    size_t head() const
    {
        return head_size;
    }
    void record(int type, const void *data, uint32_t length)
    {
        uint32_t header[4] = {(uint32_t)type, length, 0, 0};
        bytes.append(reinterpret_cast<const char *>(header), 16);
        bytes.append(static_cast<const char *>(data), length);
        bytes.append((16 - length % 16) % 16, '\0');
    }
    void gif(const std::vector<Qw> &q)
    {
        record(GSREC_GIF, q.data(), (uint32_t)(q.size() * 16));
    }
    // An end of picture with PMODE, DISPFB1 and DISPLAY1.
    void picture(uint64_t dispfb1, uint64_t display1 = 0x1BF9FF0018C27Cull)
    {
        uint64_t regs[5] = {0xFF25, dispfb1, display1, 0, 0};
        record(GSREC_PICTURE, regs, sizeof regs);
    }
};

// PATH3 data: runs of A+D register writes and IMAGE transfers.
struct GifPacket {
    std::vector<Qw> q;
    size_t tag = SIZE_MAX;   // the open A+D tag
    size_t last = SIZE_MAX;  // the last tag of any kind

    void reg(uint32_t r, uint64_t v)
    {
        if (tag == SIZE_MAX) {
            tag = last = q.size();
            q.push_back({gif_tag(0, false, 0, 1), 0xE});
        }
        q[tag].lo++;
        q.push_back({v, r});
    }
    // XYZ2 of a pixel position through an XYOFFSET of (ofs, ofs), x and y in
    // sixteenths.
    void xyz16(int32_t x16, int32_t y16, uint32_t z, uint32_t ofs = 1024, uint32_t r = GS_XYZ2)
    {
        reg(r, (uint64_t)(uint32_t)(x16 + (int32_t)ofs * 16) | (uint64_t)(uint32_t)(y16 + (int32_t)ofs * 16) << 16 |
                   (uint64_t)z << 32);
    }
    void xyz(float x, float y, uint32_t z = 0)
    {
        xyz16((int32_t)(x * 16), (int32_t)(y * 16), z);
    }
    // A host-to-local transfer of w x h pixels in psm at (dx, dy) of buffer dbp.
    void image(uint32_t dbp, uint32_t dbw, uint32_t psm, uint32_t dx, uint32_t dy, uint32_t w, uint32_t h,
               const std::vector<uint8_t> &bytes)
    {
        reg(GS_BITBLTBUF, bitbltbuf(0, 0, 0, dbp, dbw, psm));
        reg(GS_TRXPOS, (uint64_t)dx << 32 | (uint64_t)dy << 48);
        reg(GS_TRXREG, w | (uint64_t)h << 32);
        reg(GS_TRXDIR, 0);
        tag = SIZE_MAX;
        size_t n = (bytes.size() + 15) / 16;
        last = q.size();
        q.push_back({gif_tag((uint32_t)n, false, 2, 0), 0});
        size_t at = q.size();
        q.resize(at + n);
        memcpy(&q[at], bytes.data(), bytes.size());
    }
    // Ends the packet at its last tag.
    void finish()
    {
        if (last != SIZE_MAX) q[last].lo |= 1ull << 15;
        tag = SIZE_MAX;
    }
};
