// Writes the seed corpora that are not sample files: option lines, SYSTEM.CNF
// texts, recorded GIF streams, GS state blocks taken after real traffic, DMA
// chains over a memory image and VU1 programs.
//   fuzz_seeds FOLDER     one subfolder per target
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gs/gs_state.h"
#include "gs/gs_test_util.h"
#include "runtime/log.h"
#include "runtime/program.h"
#include "vu_asm.h"

namespace {

// Shared by all the generators: main sets it once before calling them, and write_seed puts the
// target's folder name after it.
std::string out_dir;
using Bytes = std::vector<uint8_t>;

void put_bytes(Bytes &b, const void *p, size_t n)
{
    const uint8_t *s = static_cast<const uint8_t *>(p);
    b.insert(b.end(), s, s + n);
}
void put16(Bytes &b, uint16_t v)
{
    // Copies the value in the host's byte order, as put32 does, so the seeds come out
    // little-endian only on a little-endian machine.
    put_bytes(b, &v, 2);
}
void put32(Bytes &b, uint32_t v)
{
    put_bytes(b, &v, 4);
}

bool write_seed(const std::string &target, const std::string &name, const Bytes &b)
{
    std::string dir = out_dir + "/" + target;
    // The result is ignored because the folder usually exists from an earlier seed; a real failure
    // shows up when fopen fails. Only one level is made here, so main has to create out_dir first.
    mkdir(dir.c_str(), 0777);
    std::string path = dir + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    bool ok = f && fwrite(b.data(), 1, b.size(), f) == b.size();
    // Buffered data may reach the disk only at fclose, so a full disk can show up here after
    // fwrite has reported success.
    if (f && fclose(f) != 0) ok = false;
    if (!ok) fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
    return ok;
}

Bytes text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// GIF packets as quadwords.
using Packet = std::vector<Qw>;

uint64_t xyz(uint32_t x, uint32_t y, uint32_t z)
{
    // Vertex positions are 12.4 fixed point, moved by 0x8000 (2048 pixels) to match the XYOFFSET
    // that setup_packet writes: x = 10 gives 160 + 0x8000 = 0x80A0, and the GS subtracts 0x8000
    // again. x and y must stay below 2048, or x carries into the y field and y into z.
    return (uint64_t)(x * 16 + 0x8000) | (uint64_t)(y * 16 + 0x8000) << 16 | (uint64_t)z << 32;
}

// Frame buffer, scissor, offset and tests of context 1, as A+D.
Packet setup_packet()
{
    // The loop count in the tag must equal the number of register writes after it, here 5, so the
    // packet is 6 quadwords long. With a wrong count the GIF would take data for a tag or a tag
    // for data. The same holds for each packet below that is built by hand.
    return {{gif_tag(5, true, 0, 1), 0xE},         {(uint64_t)10 << 16, GS_FRAME_1},
            {639ull | 447ull << 48, GS_SCISSOR_1}, {0x8000ull | 0x8000ull << 32, GS_XYOFFSET_1},
            {0x30000ull | 1ull << 16, GS_TEST_1},  {0x44ull, GS_ALPHA_1}};
}

// A Gouraud triangle as A+D writes.
Packet triangle_ad()
{
    return {{gif_tag(7, true, 0, 1), 0xE}, {3 | 1 << 3, GS_PRIM},       {0x800000FFull, GS_RGBAQ},
            {xyz(10, 10, 100), GS_XYZ2},   {0x8000FF00ull, GS_RGBAQ},   {xyz(200, 20, 200), GS_XYZ2},
            {0x80FF0000ull, GS_RGBAQ},     {xyz(60, 180, 300), GS_XYZ2}};
}

// A triangle strip in PACKED form with PRIM in the tag.
Packet strip_packed()
{
    // Bit 46 makes the GIF write PRIM from the tag, and the value from bit 47 up is 4 (triangle
    // strip) with bit 6 for blending. The register list 0x51 is read from the low digit: RGBAQ (1)
    // first, then XYZ2 (5), so the vertex kick comes after its colour.
    uint64_t tag = gif_tag(4, true, 0, 2) | 1ull << 46 | (uint64_t)(4 | 1 << 6) << 47;
    Packet p{{tag, 0x51}};
    for (uint32_t i = 0; i < 4; i++) {
        // PACKED colour has one component in each 32-bit word, and PACKED XYZ2 has y at bit 32
        // instead of bit 16, which is why xyz() is not used here. Vertex i = 1 has red 0x50 and
        // lies at (60, 150).
        p.push_back({0x40 + 0x10 * i | (uint64_t)0x80 << 32, 0x20 | (uint64_t)0x80 << 32});
        p.push_back(
            {(uint64_t)((20 + 40 * i) * 16 + 0x8000) | (uint64_t)((100 + 50 * (i & 1)) * 16 + 0x8000) << 32, 0x1000});
    }
    return p;
}

// A line strip and a sprite in REGLIST form.
Packet lines_reglist()
{
    // REGLIST puts two 64-bit register values in a quadword, low half first, with no address
    // beside them. So 3 loops of 2 registers fill 3 quadwords, and the last tag's 2 loops of RGBAQ
    // and XYZ2 fill 2.
    return {{gif_tag(3, false, 1, 2), (uint64_t)GS_PRIM | (uint64_t)GS_XYZ2 << 4},
            {2, xyz(5, 5, 0)},
            {6, xyz(300, 200, 0)},
            {xyz(20, 40, 0), 0},
            {gif_tag(1, true, 0, 1), 0xE},
            {6, GS_PRIM},
            {gif_tag(2, true, 1, 2), (uint64_t)GS_RGBAQ | (uint64_t)GS_XYZ2 << 4},
            {0x80FFFFFFull, xyz(100, 100, 0)},
            {0x80FFFFFFull, xyz(164, 132, 0)}};
}

uint32_t image_bpp_of(uint32_t psm)
{
    return psm == 0x13 ? 8 : psm == 0x14 ? 4 : psm == 0x02 ? 16 : 32;
}

// A host-to-local transfer of 8 x 8 pixels: its registers and data.
Packet image_upload(uint32_t dpsm)
{
    // Writing TRXDIR starts the transfer, so it has to come after the buffer, position and size.
    // This tag leaves the end-of-packet bit clear because the image data follows under a second
    // tag of the same packet.
    Packet p{{gif_tag(4, false, 0, 1), 0xE},
             {bitbltbuf(0, 0, 0, 0x100, 1, dpsm), GS_BITBLTBUF},
             {(uint64_t)8 << 32 | (uint64_t)4 << 48, GS_TRXPOS},
             {8 | (uint64_t)8 << 32, GS_TRXREG},
             {0, GS_TRXDIR}};
    // The 64 pixels take 256 bytes at 32 bits, 64 at 8 bits and 32 at 4 bits, which makes 16, 4 or
    // 2 quadwords. The division by 16 below leaves no remainder for any format image_bpp_of knows.
    uint32_t bytes = 64 * image_bpp_of(dpsm) / 8;
    p.push_back({gif_tag(bytes / 16, true, 2, 0), 0});
    for (uint32_t i = 0; i < bytes / 16; i++) p.push_back({0x0123456789ABCDEFull * (i + 1), 0xFEDCBA9876543210ull ^ i});
    return p;
}

// A textured sprite reading what the upload wrote, and a local-to-local copy.
Packet textured_and_copy()
{
    // UV counts in sixteenths of a texel, so 128 is 8 texels, spread over a sprite 8 pixels wide.
    // TRXDIR is last again, since the value 2 starts the local-to-local copy with the registers
    // written before it.
    return {{gif_tag(11, true, 0, 1), 0xE},
            {0x100ull << 0 | 1ull << 14 | 3ull << 26 | 3ull << 30 | 1ull << 34, GS_TEX0_1},
            {6 | 1 << 4 | 1 << 8, GS_PRIM},
            {0x80808080ull, GS_RGBAQ},
            {0, GS_UV},
            {xyz(300, 300, 0), GS_XYZ2},
            {128 | 128ull << 16, GS_UV},
            {xyz(308, 308, 0), GS_XYZ2},
            {bitbltbuf(0x100, 1, 0, 0x200, 1, 0) | 0, GS_BITBLTBUF},
            {(uint64_t)8 << 32 | 8ull << 48, GS_TRXPOS},
            {8 | (uint64_t)8 << 32, GS_TRXREG},
            {2, GS_TRXDIR}};
}

Bytes qwords(const Packet &p)
{
    Bytes b;
    put_bytes(b, p.data(), p.size() * 16);
    return b;
}

// One record of the GS targets' traffic format.
void record(Bytes &b, int path, const Packet &p, uint16_t addr = 0)
{
    // Path 3 is stored as 0, while 1 and 2 stay as they are. The quadword count has 16 bits, and
    // only PATH1 records carry an address, so a reader must look at the path before it knows the
    // header's length.
    b.push_back((uint8_t)(path % 3));
    put16(b, (uint16_t)p.size());
    if (path == 1) put16(b, addr);
    Bytes q = qwords(p);
    put_bytes(b, q.data(), q.size());
}

void gif_seeds()
{
    struct Case {
        const char *name;
        std::vector<Packet> packets;
    } cases[] = {
        {"triangle", {setup_packet(), triangle_ad()}},
        {"strip", {setup_packet(), strip_packed()}},
        {"lines", {setup_packet(), lines_reglist()}},
        {"upload", {image_upload(0x00), image_upload(0x13), image_upload(0x14)}},
        {"textured", {setup_packet(), image_upload(0x00), textured_and_copy()}},
    };
    for (const Case &c : cases)
        for (int flags = 0; flags < 2; flags++)
            for (int path = 1; path <= 3; path++) {
                // Each seed starts with the flags byte, 0 for the GPU renderer and 1 for the
                // software one; the file name tells which.
                Bytes b{(uint8_t)flags};
                uint16_t addr = 0x3F0;  // PATH1 packets wrap at the end of data memory
                for (const Packet &p : c.packets) {
                    record(b, path, p, addr);
                    // Addresses count quadwords of a 1024-quadword memory. The 32-bit upload is 22
                    // quadwords long, so from 0x3F0 it runs past the end and the next packet
                    // starts at 0x006.
                    addr = (uint16_t)((addr + p.size()) & 0x3FF);
                }
                write_seed("gif", std::string(c.name) + "_" + (flags ? "sw" : "gpu") + "_path" + std::to_string(path),
                           b);
            }
}

// State blocks saved after part of the traffic; the rest follows as records.
void gs_state_seeds()
{
    struct Case {
        const char *name;
        std::vector<Packet> before;
        std::vector<Packet> after;
    } cases[] = {
        {"triangle_half", {setup_packet()}, {triangle_ad()}},
        {"image_half", {setup_packet()}, {image_upload(0x00), textured_and_copy()}},
        {"strip", {setup_packet(), strip_packed()}, {lines_reglist()}},
    };
    for (const Case &c : cases)
        for (int flags = 0; flags < 2; flags++) {
            // The reset keeps state left by the previous case out of this block. The renderer is
            // chosen before any traffic is sent, so the whole block is built under the one its
            // flags byte names.
            gs_reset();
            gpu_renderer_on = !flags;
            for (const Packet &p : c.before) gif_path3(reinterpret_cast<const uint8_t *>(p.data()), (uint32_t)p.size());
            Packet first = c.after[0];
            // Half of the first packet now, so the block holds a packet in progress.
            size_t half = first.size() / 2;
            // For the triangle this sends 4 of 8 quadwords: the tag, PRIM, one colour and one
            // vertex. The tag promised 7 writes, so 4 are still due when the state is saved.
            gif_path3(reinterpret_cast<const uint8_t *>(first.data()), (uint32_t)half);
            char *mem = nullptr;
            size_t len = 0;
            FILE *f = open_memstream(&mem, &len);
            // The stream sets mem and len only when it is flushed or closed, so fclose must come
            // before either is read. After that the buffer belongs to this code, which frees it
            // below.
            if (!f || gs_state_io(f, 1) < 0 || fclose(f) != 0) {
                fprintf(stderr, "fuzz_seeds: cannot save a GS state block\n");
                exit(1);
            }
            Bytes b{(uint8_t)flags};
            // The block without local memory, then its image bytes.
            size_t head = sizeof(GsRegs), vram = sizeof gs_vram;
            // Local memory lies right behind GsRegs in the saved block. It is left out by copying
            // the bytes before it and those after it, which keeps the seed small.
            put_bytes(b, mem, head);
            put_bytes(b, mem + head + vram, len - head - vram);
            free(mem);
            // The records carry on exactly where the saved packet stopped, starting in the middle
            // of its data with no tag of their own.
            record(b, 3, Packet(first.begin() + (long)half, first.end()));
            for (size_t i = 1; i < c.after.size(); i++) record(b, 3, c.after[i]);
            write_seed("gs_state", std::string(c.name) + (flags ? "_sw" : "_gpu"), b);
        }
}

// DMA tags.
Qw tag(uint32_t id, uint32_t qwc, uint32_t addr = 0, bool irq = false)
{
    // The layout of a DMA source-chain tag: quadword count in the low bits, id at bit 28,
    // interrupt request at bit 31, address in the upper word. The second half of the quadword
    // stays zero.
    return {qwc | (uint64_t)id << 28 | (uint64_t)irq << 31 | (uint64_t)addr << 32, 0};
}

void put_at(Bytes &mem, uint32_t at, const Packet &p)
{
    // Grows the image only when the packet passes its end. Gaps between chain parts become zeros,
    // and a packet put over an earlier one replaces it.
    if (mem.size() < at + 16 * p.size()) mem.resize(at + 16 * p.size());
    memcpy(&mem[at], p.data(), 16 * p.size());
}

void start(Bytes &b, uint32_t channel, uint32_t chcr, uint32_t madr, uint16_t qwc, uint32_t tadr, uint32_t asr0 = 0,
           uint32_t asr1 = 0, uint32_t sadr = 0)
{
    // One start record is 27 bytes with no padding, so the order and widths here are the format
    // itself.
    b.push_back((uint8_t)channel);
    put32(b, chcr);
    put32(b, madr);
    put16(b, qwc);
    put32(b, tadr);
    put32(b, asr0);
    put32(b, asr1);
    put32(b, sadr);
}

void dmac_seeds()
{
    Packet setup = setup_packet(), tri = triangle_ad(), strip = strip_packed();
    // A chain at 0: cnt with the set-up, call of a sub-chain at 0x400 that
    // returns, next to 0x800, ref of the strip at 0x1000, end.
    Bytes mem;
    Packet cnt{tag(1, (uint32_t)setup.size())};
    cnt.insert(cnt.end(), setup.begin(), setup.end());
    put_at(mem, 0, cnt);
    // The cnt tag and its 6 quadwords of data take 0x70 bytes, so the call tag goes to 0x70 and
    // the next tag to 0x80. The call carries no data, so ret comes back to 0x80.
    uint32_t at = (uint32_t)(16 * cnt.size());
    put_at(mem, at, {tag(5, 0, 0x400)});
    put_at(mem, at + 16, {tag(2, 0, 0x800)});
    Packet sub{tag(6, (uint32_t)tri.size())};
    sub.insert(sub.end(), tri.begin(), tri.end());
    put_at(mem, 0x400, sub);
    put_at(mem, 0x800, {tag(3, (uint32_t)strip.size(), 0x1000), tag(7, 0)});
    put_at(mem, 0x1000, strip);

    struct Case {
        const char *name;
        uint32_t channel, chcr, madr;
        uint16_t qwc;
        uint32_t tadr;
    } cases[] = {
        {"gif_chain", 2, 1 << 2 | 1, 0, 0, 0},
        {"gif_normal", 2, 1, 0x1000, (uint16_t)strip.size(), 0},
        {"vif1_chain_tte", 1, 1 << 2 | 1 << 6 | 1, 0, 0, 0},
        {"vif0_chain", 0, 1 << 2 | 1 << 6, 0, 0, 0},
        {"to_spr_chain", 9, 1 << 2, 0, 0, 0},
        {"to_spr_normal", 9, 0, 0x1000, 8, 0},
        {"from_spr_normal", 8, 0, 0x4000, 8, 0},
    };
    for (const Case &c : cases)
        for (int flags = 0; flags < 2; flags++) {
            // The second byte is 0 with one start record and 1 with two, as in two_starts below.
            // The memory image follows the last record and fills the rest of the seed.
            Bytes b{(uint8_t)flags, 0};
            start(b, c.channel, c.chcr, c.madr, c.qwc, c.tadr);
            put_bytes(b, mem.data(), mem.size());
            write_seed("dmac", std::string(c.name) + (flags ? "_sw" : "_gpu"), b);
        }
    // Two starts: a scratchpad chain then the GIF chain.
    Bytes b{0, 1};
    start(b, 8, 1 << 2, 0, 0, 0, 0, 0, 0x20);
    start(b, 2, 1 << 2, 0, 0, 0);
    put_bytes(b, mem.data(), mem.size());
    write_seed("dmac", "two_starts", b);
}

void vu1_seeds()
{
    std::string samples;
    // One program made of all the assembler's samples; the case below adds an instruction with the
    // E bit, and one more after it because the VU still runs the instruction behind the E bit.
    for (const std::string &s : vu_asm_samples()) samples += s + "\n";
    struct Case {
        const char *name;
        std::string program;
        std::vector<Packet> data;
    } cases[] = {
        {"every_instruction", samples + "NOP [E] | NOP\nNOP | NOP\n", {}},
        {"loop",
         "      NOP | IADDIU vi1, vi0, 50\n"
         "loop: ADDw.x vf1, vf1, vf0 | ISUBIU vi1, vi1, 1\n"
         "      NOP | IBNE vi1, vi0, loop\n"
         "      NOP | NOP\n"
         "      NOP [E] | NOP\n"
         "      NOP | NOP\n",
         {}},
        {"kick",
         "      NOP | LQ.xyzw vf1, 0(vi0)\n"
         "      MULx.xyzw vf2, vf1, vf0 | DIV Q, vf1x, vf1y\n"
         "      NOP | WAITQ\n"
         "      NOP | XGKICK vi0\n"
         "      NOP [E] | NOP\n"
         "      NOP | NOP\n",
         {setup_packet(), triangle_ad()}},
    };
    for (const Case &c : cases) {
        std::vector<uint32_t> words;
        // An assembly error ends the whole run, since a seed made from half a program would be of
        // no use.
        std::string err = vu_asm(c.program, &words);
        if (!err.empty()) {
            fprintf(stderr, "fuzz_seeds: %s: %s\n", c.name, err.c_str());
            exit(1);
        }
        for (int flags = 0; flags < 2; flags++) {
            Bytes b{(uint8_t)flags};
            put16(b, 0);
            put16(b, 0);
            // The program's size is in bytes and tells where the code ends and the data packets
            // begin. It has to stay below 65536 to fit the field.
            put16(b, (uint16_t)(words.size() * 4));
            put_bytes(b, words.data(), words.size() * 4);
            for (const Packet &p : c.data) put_bytes(b, p.data(), 16 * p.size());
            write_seed("vu1", std::string(c.name) + (flags ? "_sw" : "_gpu"), b);
        }
    }
}

void text_seeds()
{
    const char *option_lines[] = {
        "--iso\nx.iso\ngame.elf",       "-q\n-v\n-vv\n--trace",
        "--shot\n10,20,30\n--shot\n40", "--press\n100:start,200:cross",
        "--gs-replay\nrec.gsrec\n120",  "--gs-replay\nrec.gsrec\ngame.elf",
        "--compile-vu\n--gen-vu\nout",  "--iso",
    };
    int i = 0;
    // The options target splits at newlines and ends the last word itself, so the lines need no
    // newline at the end. The lone --iso covers an option whose value is absent.
    for (const char *l : option_lines) write_seed("options", "line" + std::to_string(i++), text(l));
    const char *cnf[] = {
        "BOOT2 = cdrom0:\\ZZEU_123.45;1\r\nVER = 1.00\r\nVMODE = PAL\r\n",
        "BOOT2 = cdrom0:\\ZZJP_678.90;1\r\nVER = 1.00\r\nVMODE = NTSC\r\n",
        "BOOT2 = cdrom0:\\..\\..\\etc\\passwd;1\r\n",
        "BOOT2=cdrom0:\\SLUS_000.00",
        "VER = 1.00\n",
    };
    // Numbering starts again for the second folder, giving cnf0 to cnf4. The texts vary in line
    // ends and spacing, and one has no BOOT2 line at all.
    i = 0;
    for (const char *c : cnf) write_seed("system_cnf", "cnf" + std::to_string(i++), text(c));
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
        return 2;
    }
    log_level = 0;
    out_dir = argv[1];
    // Has to come before the generators, because write_seed makes only the folder below this one.
    mkdir(out_dir.c_str(), 0777);
    text_seeds();
    gif_seeds();
    gs_state_seeds();
    dmac_seeds();
    vu1_seeds();
    return 0;
}
