// The GS texture cache: 8191 slots found through a direct cache keyed by the
// registers, a content cache keyed by the page generations and an index by
// the page contents; misses are decoded from local memory (or replaced by a
// pack picture or the font redraw) and handed to the picture as uploads.
#include "texcache.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gs/gs_frame.h"
#include "gs/gs_local_memory.h"
#include "gs/gs_regs.h"
#include "gs/gs_texel.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "gs/texcache/texpack.h"

// Turns a texture's register state into a slot number and decodes its texels from local memory
// when no slot holds them yet. texcache_lookup_tex asks the direct table, then the content table,
// then the index by page contents; a hit counts only if slot_holds confirms the slot's ContentKey,
// so freeing a slot can leave the tables untouched. A miss goes to insert, which reserves a slot,
// decodes, names and perhaps replaces the picture and queues it as an upload of the current
// picture. insert takes gs_frame_lock around its bookkeeping, whereas texcache_insert_picture
// expects its caller to hold it.
TexcacheCounts texcache_counts;

namespace {

int no_font()
{
    return 0;
}
uint32_t *no_redraw(const uint8_t *, uint32_t, uint32_t, const uint32_t *, uint32_t *, uint32_t *, FontBox *,
                    uint32_t *)
{
    return nullptr;
}
// Written at start-up, before the GIF runs.
TexcacheServices text_services = {no_font, no_redraw};

constexpr uint32_t SLOTS = 8192;  // slot 0 is never used
// 268,435,456 bytes of RGBA; a 1024x1024 texture takes 4 MiB, so 64 of them fill it.
constexpr uint64_t BUDGET = 256ull << 20;
constexpr uint64_t KEY_MASK = 0x1FFFFFFFFFFFFFFFull;  // TEX0 without CLD
constexpr uint64_t GOLDEN = 0x9E3779B97F4A7C15ull;

// TEXA takes part for every format, so a change of TEXA gives a new slot even where the texels do
// not depend on it.
struct ContentKey {
    uint64_t key, texa, hash;
    bool operator==(const ContentKey &) const = default;
};

// width and height are those of the uploaded picture, which may be a replacement of another size.
// free_slot subtracts the bytes computed from them, so they must change together with cache.bytes.
struct TexEntry {
    ContentKey ck;
    uint32_t width, height;
    uint32_t last_use;  // picture number
    uint32_t live;
    uint32_t plain;
    uint32_t oneshot;  // a picture of texcache_insert_picture, found by no look-up
};

struct DirectEntry {
    uint64_t key, texa;
    ContentKey ck;
    uint32_t writes;
    int32_t id;
};

struct ContentEntry {
    uint64_t key, texa, gen;
    ContentKey ck;
    int32_t id;
};

// valid is needed because the gen of 0 in a zeroed record could equal a page's real generation.
struct PageHash {
    uint32_t gen, valid;
    uint64_t hash;
};

// All zero is the empty state: id 0 marks an unused table entry, and a false free_filled has the
// free stack built on first need.
struct Cache {
    TexEntry entries[SLOTS];
    int32_t free_ids[SLOTS];
    uint32_t free_count;
    bool free_filled;
    uint32_t live_count;
    uint64_t bytes;
    DirectEntry direct[1024];
    ContentEntry content[8192];
    int32_t index[16384];
    PageHash pages[GS_PAGES];
    // Slots of texcache_insert_picture and the pictures that used them.
    int32_t oneshot_ids[SLOTS];
    uint32_t oneshot_pictures[SLOTS];
    uint32_t oneshot_count;
};
Cache cache;

// TOVASK_TEX_LOG, opened at the first insertion.
bool tex_log_decided;
FILE *tex_log;

inline uint32_t field(uint64_t v, int lo, int n)
{
    return (uint32_t)((v >> lo) & ((1ull << n) - 1));
}

inline uint32_t side(uint32_t log2)
{
    return log2 >= 10 ? 1024 : 1u << log2;
}

// 0x3A becomes 0x0A, so a depth format is paged like the colour format with the same low digit.
inline uint32_t fold(uint32_t psm)
{
    return (psm & 0x30) == 0x30 ? psm & 0xF : psm;
}

// Counts the pages, from the one holding tbp0, whose contents the look-up must check. A start
// inside a page adds one, since the texture's last page then reaches into the next. PSMT8 at tbp0
// 0 with tbw 4 and 256x256 gives 3 * 2 + 1 + 2 - 1 = 8. The cap is the whole of local memory.
uint32_t texture_pages(uint32_t tbp0, uint32_t tbw, uint32_t psm, uint32_t w, uint32_t h)
{
    uint32_t W = tbw ? tbw : 1;
    uint32_t a = (tbp0 & 31) == 0;
    uint32_t half = W >> 1 ? W >> 1 : 1;
    uint32_t f = fold(psm);
    uint32_t n;
    if (psm == PSMT8) n = ((h - 1) >> 6) * half + ((w - 1) >> 7) + 2 - a;
    else if (psm == PSMT4) n = ((h - 1) >> 7) * half + ((w - 1) >> 7) + 2 - a;
    else if (f == PSMCT16 || f == PSMCT16S) n = ((h - 1) >> 6) * W + ((w - 1) >> 6) + 2 - a;
    else n = ((h - 1) >> 5) * W + ((w - 1) >> 6) + 2 - a;
    return n < GS_PAGES ? n : GS_PAGES;
}

inline uint32_t direct_index(uint64_t key, uint64_t texa)
{
    return (uint32_t)(((key ^ texa * 7) * GOLDEN) >> 54);
}

// A table entry can outlive its slot, which may have been freed or given to another texture since;
// live catches the first case and the key the second.
inline bool slot_holds(int32_t id, const ContentKey &ck)
{
    const TexEntry &e = cache.entries[id];
    return e.live && e.ck == ck;
}

// Ids are pushed from 8191 down to 1, so slot 1 is popped first and 0 is never handed out.
void fill_free_stack()
{
    if (cache.free_filled) return;
    cache.free_filled = true;
    cache.free_count = 0;
    for (uint32_t id = SLOTS - 1; id >= 1; id--) cache.free_ids[cache.free_count++] = (int32_t)id;
}

void free_slot(int32_t id)
{
    TexEntry &e = cache.entries[id];
    e.live = 0;
    cache.bytes -= (uint64_t)e.width * e.height * 4;
    cache.live_count--;
    cache.free_ids[cache.free_count++] = id;
}

// Frees slots unused for ages 600, 120, 30, 2 and 1 pictures in turn until
// size bytes fit and a slot is free; false when no slot could be freed.
bool make_room(uint64_t size)
{
    static const uint32_t ages[5] = {600, 120, 30, 2, 1};
    uint32_t now = gs_frame_number();
    for (int pass = 0; pass < 5 && (cache.bytes + size > BUDGET || !cache.free_count); pass++) {
        for (uint32_t id = 1; id < SLOTS; id++) {
            TexEntry &e = cache.entries[id];
            // Unsigned subtraction keeps the age right when the picture number wraps. With now
            // 100, the pass for 30 frees slots last used at 70 or before.
            if (!e.live || now - e.last_use < ages[pass]) continue;
            free_slot((int32_t)id);
            gs_frame_add_released(gs_frame_current, (int32_t)id);
        }
    }
    return cache.free_count != 0;
}

uint8_t *vram_bytes()
{
    return reinterpret_cast<uint8_t *>(gs_vram);
}

// The decoder with a given CLUT (null for the formats without one). Each row
// is read page by page: one page base, then the page's offset table row.
void decode(uint32_t *dest, uint32_t tbp0, uint32_t tbw, uint32_t psm, uint32_t w, uint32_t h, const uint32_t *clut)
{
    const uint8_t *bytes = vram_bytes();
    const PsmInfo &info = gs_psm_info(psm);
    uint32_t W = tbw ? tbw : 1;
    if (info.layout == GS_LAYOUT_8) {
        for (uint32_t y = 0; y < h; y++, dest += w) {
            const uint16_t *row = gs_tables.page8[y & 63];
            for (uint32_t x = 0; x < w; x += 128) {
                // tbp0 counts 256-byte blocks, 32 to a page. For x 128, y 64 and tbw 4 the page is
                // 1 * 2 + 1 = 3, which is 96 blocks past tbp0. The mask below wraps addresses at 4
                // MiB.
                uint32_t base = (tbp0 + 32 * ((y >> 6) * (W >> 1) + (x >> 7))) * 256;
                uint32_t n = w - x < 128 ? w - x : 128;
                for (uint32_t i = 0; i < n; i++) dest[x + i] = clut[bytes[(base + row[i]) & 0x3FFFFFu]];
            }
        }
    } else if (info.layout == GS_LAYOUT_4) {
        for (uint32_t y = 0; y < h; y++, dest += w) {
            const uint16_t *row = gs_tables.page4[y & 127];
            for (uint32_t x = 0; x < w; x += 128) {
                // Addresses count 4-bit texels here, 512 to a block: halving gives the byte and
                // the low bit picks the nibble, low one first.
                uint32_t base = (tbp0 + 32 * ((y >> 7) * (W >> 1) + (x >> 7))) * 512;
                uint32_t n = w - x < 128 ? w - x : 128;
                for (uint32_t i = 0; i < n; i++) {
                    uint32_t a = (base + row[i]) & 0x7FFFFFu;
                    dest[x + i] = clut[(bytes[a >> 1] >> ((a & 1) * 4)) & 0xF];
                }
            }
        }
    } else if (info.layout == GS_LAYOUT_32 && info.mask == 0xFFFFFFFFu) {
        for (uint32_t y = 0; y < h; y++, dest += w) {
            const uint16_t *row = gs_tables.page32[info.z][y & 31];
            for (uint32_t x = 0; x < w; x += 64) {
                uint32_t base = (tbp0 + 32 * ((y >> 5) * W + (x >> 6))) * 64;
                uint32_t n = w - x < 64 ? w - x : 64;
                for (uint32_t i = 0; i < n; i++) dest[x + i] = gs_vram[(base + row[i]) & 0xFFFFFu];
            }
        }
    } else {
        for (uint32_t y = 0; y < h; y++, dest += w)
            for (uint32_t x = 0; x < w; x++) dest[x] = gs_texel_to_rgba(gs_read_pixel(tbp0, tbw, psm, x, y), psm, clut);
    }
}

// The CLUT of an indexed format: 256 entries for 8-bit indices, 16 at CSA for
// 4-bit ones. Returns the number of entries (0 without a CLUT).
uint32_t read_clut(uint32_t *clut, uint32_t psm, uint32_t cbp, uint32_t cpsm, uint32_t csa)
{
    if (!gs_psm_indexed(psm)) return 0;
    if (psm == PSMT8 || psm == PSMT8H) {
        clut_read256(clut, cbp, cpsm);
        return 256;
    }
    clut_read16(clut, cbp, cpsm, csa);
    return 16;
}

// Each byte is held against the same channel of the first pixel: a first red of 100 accepts 92 to
// 108. Two later pixels may thus differ by 16 and still pass.
bool is_plain(const uint32_t *p, uint64_t n)
{
    if (n == 1) return true;
    const uint8_t *b = reinterpret_cast<const uint8_t *>(p);
    for (uint64_t i = 4; i < n * 4; i++) {
        int d = (int)b[i] - (int)b[i & 3];
        if (d < -8 || d > 8) return false;
    }
    return true;
}

// Hashes the indices and the palette apart, so that textures differing only in palette show the
// same indices value. Without a CLUT, or when the buffer cannot be had, indices repeats name and
// palette is 0.
void log_texture(uint64_t name, uint32_t tbp0, uint32_t tbw, uint32_t psm, uint32_t w, uint32_t h, const uint32_t *clut,
                 uint32_t clut_size, int plain, int text)
{
    if (!tex_log) return;
    uint64_t indices = name, palette = 0;
    if (clut_size) {
        uint32_t identity[256];
        for (uint32_t i = 0; i < 256; i++) identity[i] = i;
        uint32_t *raw = static_cast<uint32_t *>(malloc((size_t)w * h * 4));
        if (raw) {
            decode(raw, tbp0, tbw, psm, w, h, identity);
            indices = texture_name_hash(raw, w, h);
            bool seen[256] = {};
            for (uint64_t i = 0; i < (uint64_t)w * h; i++) seen[raw[i] & 0xFF] = true;
            // Only entries the texture uses count, each mixed with its index, so a change in an
            // unused entry leaves the hash alone.
            for (uint32_t v = 0; v < clut_size; v++)
                if (seen[v]) palette = (palette ^ clut[v] ^ ((uint64_t)v << 32)) * 0x100000001B3ull;
            free(raw);
        }
    }
    fprintf(tex_log, "%016llx,%02x,%u,%u,%016llx,%016llx,%d,%d\n", (unsigned long long)name, psm, w, h,
            (unsigned long long)indices, (unsigned long long)palette, plain, text);
    fflush(tex_log);
}

void open_tex_log()
{
    if (tex_log_decided) return;
    // Set before the attempt, so a path that cannot be opened is reported once and not at every
    // insertion.
    tex_log_decided = true;
    const char *path = setting_text(SETTING_TEX_LOG);
    if (!path || !*path) return;
    tex_log = fopen(path, "w");
    if (!tex_log) {
        log_printf("tex", "cannot open the texture log %s", path);
        return;
    }
    fputs("name,psm,w,h,indices,palette,plain,text\n", tex_log);
}

// A PSMT8 texture handed to the font redraw; its picture or null.
uint32_t *font_redraw(uint32_t tbp0, uint32_t tbw, uint32_t w, uint32_t h, const uint32_t *clut, uint32_t *rw,
                      uint32_t *rh, FontBox *box, uint32_t *fill)
{
    uint8_t *texels = static_cast<uint8_t *>(malloc((size_t)w * h));
    if (!texels) return nullptr;
    const uint8_t *bytes = vram_bytes();
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) texels[(size_t)y * w + x] = bytes[gs_addr8(tbp0, tbw, x, y)];
    uint32_t *pic = text_services.font_render_texture(texels, w, h, clut, rw, rh, box, fill);
    free(texels);
    return pic;
}

// Decoding, naming, dumps and replacements run without the picture lock; the
// slot and memory bookkeeping and the picture's uploads and releases take it.
int32_t insert(const ContentKey &ck, uint32_t tbp0, uint32_t tbw, uint32_t psm, uint32_t w, uint32_t h, uint32_t cbp,
               uint32_t cpsm, uint32_t csa)
{
    open_tex_log();
    uint64_t size = (uint64_t)w * h * 4;
    uint32_t *pic = static_cast<uint32_t *>(malloc(size));
    if (!pic) {
        log_printf("tex", "texture of %ux%u: out of memory", w, h);
        return 0;
    }
    int32_t id;
    {
        std::lock_guard<std::mutex> lock(gs_frame_lock);
        fill_free_stack();
        if (!make_room(size)) {
            free(pic);
            return 0;
        }
        // The slot is live and charged with its full size before the lock is dropped, and a
        // last_use of the current picture keeps make_room from freeing it meanwhile. ck follows at
        // the end, once the upload is certain.
        id = cache.free_ids[--cache.free_count];
        TexEntry &e = cache.entries[id];
        cache.bytes += size;
        cache.live_count++;
        e.width = w;
        e.height = h;
        e.last_use = gs_frame_number();
        e.live = 1;
        e.oneshot = 0;
    }
    TexEntry &e = cache.entries[id];

    uint32_t clut[256];
    uint32_t clut_size = read_clut(clut, psm, cbp, cpsm, csa);
    decode(pic, tbp0, tbw, psm, w, h, clut);
    // The name covers the colours after the CLUT, so the same indices with another palette get
    // another name and another replacement.
    uint64_t name = texture_name_hash(pic, w, h);
    texpack_dump(name, pic, w, h);
    uint32_t rw = 0, rh = 0, fill = 0;
    FontBox box{};
    int text = 0;
    uint32_t *rep = texpack_lookup(name, &rw, &rh);
    if (!rep && psm == PSMT8 && text_services.font_enabled()) {
        rep = font_redraw(tbp0, tbw, w, h, clut, &rw, &rh, &box, &fill);
        text = rep != nullptr;
    }
    // Judged on the decoded texels before a replacement takes their place, so a pack picture does
    // not change the answer.
    e.plain = is_plain(pic, (uint64_t)w * h);
    log_texture(name, tbp0, tbw, psm, w, h, clut, clut_size, (int)e.plain, text);
    if (rep) {
        free(pic);
        pic = rep;
    } else {
        // A redraw that returned null may still have written these; the decoded picture covers its
        // whole slot.
        box = FontBox{};
        fill = 0;
    }

    std::lock_guard<std::mutex> lock(gs_frame_lock);
    if (rep) {
        // The size reserved earlier is exchanged for the replacement's, and width and height
        // follow, so that free_slot, here or later, subtracts the right amount.
        cache.bytes = cache.bytes - size + (uint64_t)rw * rh * 4;
        e.width = rw;
        e.height = rh;
    }
    TexUpload *u = gs_frame_add_upload(gs_frame_current);
    if (!u) {
        // Without its upload the slot would sample nothing: give it back.
        free(pic);
        free_slot(id);
        return 0;
    }
    e.ck = ck;
    *u = TexUpload{id, e.width, e.height, pic, box.x, box.y, box.w, box.h, fill};
    gs_frame_current->upload_count++;
    texcache_counts.inserted++;
    return id;
}

// One-shot slots of earlier pictures go: a picture drawn later never uses them.
void release_oneshots(uint32_t now)
{
    uint32_t kept = 0;
    for (uint32_t i = 0; i < cache.oneshot_count; i++) {
        int32_t id = cache.oneshot_ids[i];
        TexEntry &e = cache.entries[id];
        // No look-up finds a one-shot slot, so its last_use is never refreshed; a different number
        // means the slot was given to another picture.
        if (!e.live || !e.oneshot || e.last_use != cache.oneshot_pictures[i]) continue;  // evicted meanwhile
        if (e.last_use == now) {
            cache.oneshot_ids[kept] = id;
            cache.oneshot_pictures[kept++] = now;
            continue;
        }
        free_slot(id);
        gs_frame_add_released(gs_frame_current, id);
    }
    cache.oneshot_count = kept;
}

}  // namespace

void texcache_services_set(const TexcacheServices *s)
{
    text_services.font_enabled = s->font_enabled ? s->font_enabled : no_font;
    text_services.font_render_texture = s->font_render_texture ? s->font_render_texture : no_redraw;
}

// pixels changes hands on every path, into the upload or freed here. The one-shot lists cannot
// overflow: after release_oneshots they name only slots of this picture, which make_room cannot
// free, so the ids are distinct and below SLOTS.
int32_t texcache_insert_picture(uint32_t *pixels, uint32_t w, uint32_t h)
{
    uint64_t size = (uint64_t)w * h * 4;
    uint32_t now = gs_frame_number();
    fill_free_stack();
    release_oneshots(now);
    // The upload is asked for last in the test below, so no record is added for a picture that is
    // then refused.
    TexUpload *u = nullptr;
    // Within the budget even when nothing is old enough to go: past it the
    // write is dropped rather than the memory grown.
    if (!w || !h || !make_room(size) || cache.bytes + size > BUDGET || !(u = gs_frame_add_upload(gs_frame_current))) {
        free(pixels);
        texcache_counts.failed++;
        return 0;
    }
    int32_t id = cache.free_ids[--cache.free_count];
    TexEntry &e = cache.entries[id];
    cache.bytes += size;
    cache.live_count++;
    // A key no TEX0 has (TEX0 keys are 61 bits): look-ups never match it.
    e = TexEntry{ContentKey{~0ull, 0, 0}, w, h, now, 1, 0, 1};
    cache.oneshot_ids[cache.oneshot_count] = id;
    cache.oneshot_pictures[cache.oneshot_count++] = now;
    *u = TexUpload{id, w, h, pixels, 0, 0, 0, 0, 0};
    gs_frame_current->upload_count++;
    return id;
}

// A page's hash is kept with its generation and recomputed only when that has changed. The running
// mix depends on the order of the pages. With first 511 and count 2 it covers pages 511 and 0.
uint64_t vram_range_hash(uint32_t first, uint32_t count)
{
    uint64_t h = count ^ GOLDEN;
    for (uint32_t i = first; i != first + count; i++) {
        uint32_t p = i & (GS_PAGES - 1);
        PageHash &ph = cache.pages[p];
        if (!ph.valid || ph.gen != gs_page_gen[p]) {
            ph.hash = hash64_block(&gs_vram[p * 2048], 8192, GOLDEN);
            ph.gen = gs_page_gen[p];
            ph.valid = 1;
        }
        h = ((h ^ ph.hash) * GOLDEN) ^ i;
    }
    return h;
}

void texture_decode_rgba(uint32_t *dest, uint32_t tbp0, uint32_t tbw, uint32_t psm, uint32_t w, uint32_t h,
                         uint32_t cbp, uint32_t cpsm, uint32_t csa)
{
    uint32_t clut[256];
    read_clut(clut, psm, cbp, cpsm, csa);
    decode(dest, tbp0, tbw, psm, w, h, clut);
}

// The levels go from cheap to dear: compare a write counter, combine page generations, hash page
// contents, decode. The level that answers refreshes the cheaper tables, so a repeat without a
// write in between can stop at the first. When insert fails the tables stay as they were, and the
// next call tries again.
int32_t texcache_lookup_tex(uint64_t tex0, uint64_t texa)
{
    uint32_t tbp0 = field(tex0, 0, 14), tbw = field(tex0, 14, 6), psm = field(tex0, 20, 6);
    uint32_t w = side(field(tex0, 26, 4)), h = side(field(tex0, 30, 4));
    uint64_t key = tex0 & KEY_MASK;
    uint32_t now = gs_frame_number();
    DirectEntry &d = cache.direct[direct_index(key, texa)];
    if (d.id && d.writes == gs_vram_writes && d.key == key && d.texa == texa && slot_holds(d.id, d.ck)) {
        cache.entries[d.id].last_use = now;
        texcache_counts.direct++;
        return d.id;
    }

    uint32_t cbp = field(tex0, 37, 14), cpsm = field(tex0, 51, 4), csa = field(tex0, 56, 5);
    uint32_t first = tbp0 >> 5, pages = texture_pages(tbp0, tbw, psm, w, h);
    bool has_clut = gs_psm_indexed(psm);
    // A palette that starts inside a page may run into the next: cbp 63 is the last block of page
    // 1, so pages 1 and 2 both count.
    uint32_t clut_first = cbp >> 5, clut_pages = (cbp & 31) ? 2 : 1;
    uint64_t gen = gs_page_gen_hash(first, pages) * 31;
    if (has_clut) gen += gs_page_gen_hash(clut_first, clut_pages);
    uint64_t low = key ^ texa * 7;
    ContentEntry &c = cache.content[(uint32_t)((gen * 13) ^ low) & 0x1FFF];
    if (c.id && c.key == key && c.texa == texa && c.gen == gen && slot_holds(c.id, c.ck)) {
        cache.entries[c.id].last_use = now;
        d = DirectEntry{key, texa, c.ck, gs_vram_writes, c.id};
        texcache_counts.content++;
        return c.id;
    }

    // Also reached when a page was rewritten with the same bytes: the generations differ, yet the
    // contents hash is equal and the old slot serves again.
    uint64_t contents = vram_range_hash(first, pages) * 31;
    if (has_clut) contents += vram_range_hash(clut_first, clut_pages);
    ContentKey ck{key, texa, contents};
    int32_t &slot = cache.index[(uint32_t)(low ^ contents * 13) & 0x3FFF];
    int32_t id = slot;
    if (id && slot_holds(id, ck)) {
        texcache_counts.by_contents++;
    } else {
        id = insert(ck, tbp0, tbw, psm, w, h, cbp, cpsm, csa);
        if (!id) {
            texcache_counts.failed++;
            return -1;
        }
        // Replaces whatever shared this index entry; a slot pushed out stays live until make_room
        // finds it old enough.
        slot = id;
    }
    cache.entries[id].last_use = now;
    c = ContentEntry{key, texa, gen, ck, id};
    d = DirectEntry{key, texa, ck, gs_vram_writes, id};
    return id;
}

int32_t texcache_lookup(int ctx)
{
    return texcache_lookup_tex(gs_regs.tex0[ctx & 1], gs_regs.texa);
}

// Answers 0 for -1 and for colour-target ids, so a look-up result can be passed without a test.
int texcache_slot_plain(int32_t id)
{
    return id >= 1 && id < (int32_t)SLOTS && cache.entries[id].live ? (int)cache.entries[id].plain : 0;
}

uint32_t texcache_stats(uint64_t *bytes)
{
    std::lock_guard<std::mutex> lock(gs_frame_lock);
    if (bytes) *bytes = cache.bytes;
    return cache.live_count;
}

// The index stays, so a look-up that gets past the direct table rehashes the pages and may still
// find its slot by contents.
void texcache_forget_generations()
{
    memset(cache.content, 0, sizeof cache.content);
    memset(cache.pages, 0, sizeof cache.pages);
}

// Clearing free_filled with the rest makes the next insertion rebuild the free stack, and clearing
// tex_log_decided lets it open the log again. text_services is kept.
void texcache_reset()
{
    memset(&cache, 0, sizeof cache);
    if (tex_log) fclose(tex_log);
    tex_log = nullptr;
    tex_log_decided = false;
    texcache_counts = TexcacheCounts{};
}
