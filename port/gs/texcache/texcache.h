// The GS texture cache as the draw-record build reaches it, on the thread that
// runs the GIF. Look-ups are made without the picture lock: they take it only
// for the slot bookkeeping and the picture's uploads and releases, so that
// decoding, dumps and replacement pictures never hold up the display loop.
#pragma once

#include <cstdint>

// Part of a redrawn texture that the picture covers; w 0: all of it.
struct FontBox {
    uint32_t x, y, w, h;
};
// What the game's text redraw gives the cache, set by the game at start-up
// before the first picture (texcache_services_set; a null field gets the
// default). Without it no texture is redrawn.
struct TexcacheServices {
    // 1 when PSMT8 uploads without a replacement go to font_render_texture.
    int (*font_enabled)();
    // For a PSMT8 texture (w x h indices, its 256-colour palette): a picture
    // of the same texts at 4w x 4h (malloc'd, the cache takes it), the part it
    // covers and the colour that fills the rest; null when the texels are not
    // a text the game drew. Called where the GIF runs.
    uint32_t *(*font_render_texture)(const uint8_t *texels, uint32_t w, uint32_t h, const uint32_t *palette,
                                     uint32_t *out_w, uint32_t *out_h, FontBox *box, uint32_t *background);
};
void texcache_services_set(const TexcacheServices *s);

// Texture id for the TEX0 and TEXA state of context ctx: -1 none, 1-8191 a
// slot, -2 - page for a colour target.
int32_t texcache_lookup(int ctx);
// The same for given TEX0 and TEXA (TEXA must be the one in gs_regs, which
// the decoder applies).
int32_t texcache_lookup_tex(uint64_t tex0, uint64_t texa);
// A slot for a picture that is not a texture of local memory (the pixels a
// transfer wrote over a colour target): pixels (malloc'd, taken over, freed
// on failure) become an upload of the current picture. No look-up finds the
// slot; it is released by the first such insertion of a later picture.
// Picture lock held; 0 when no slot could be had.
int32_t texcache_insert_picture(uint32_t *pixels, uint32_t w, uint32_t h);
// 1 when the slot's picture is plain (every pixel close to the first).
int texcache_slot_plain(int32_t id);
// Number of live slots and the bytes of RGBA they hold; takes the picture lock.
uint32_t texcache_stats(uint64_t *bytes);

// width x height RGBA words, row by row, of the texture in local memory.
void texture_decode_rgba(uint32_t *dest, uint32_t tbp0, uint32_t tbw, uint32_t psm, uint32_t width, uint32_t height,
                         uint32_t cbp, uint32_t cpsm, uint32_t csa);
// Hash of the contents of pages first .. first + count - 1 (wrapping at 512).
uint64_t vram_range_hash(uint32_t first, uint32_t count);

// Which level answered, counted for tests and benchmarks.
struct TexcacheCounts {
    uint64_t direct, content, by_contents, inserted, failed;
};
extern TexcacheCounts texcache_counts;
// Every slot and table back to empty, without releases (tests).
void texcache_reset();
// Local memory was replaced (a state load): generations no longer vouch for
// contents, so entries keyed by them go; slots stay, keyed by their contents.
void texcache_forget_generations();
