// Which blends by the destination's alpha the renderer may draw as FIX: the
// alpha a picture's own fills left is known until something else could
// have written those pixels. Pictures built here draw by draw; the answer
// for the last draw is checked.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "gs/gpu/gpu_renderer_internal.h"

namespace {

// Four two-bit fields A, B, C and D from bit 0 up, read as (A - B) x C + D. B = 2 stands for zero
// and C = 1 picks the destination's alpha, which gives 0x58.
constexpr uint64_t ALPHA_AD = 0 | 2 << 2 | 1 << 4 | 1 << 6;  // Cs x Ad + Cd
constexpr uint32_t FBW = 10;                                 // 640 pixels wide

// Collects draws and their vertices in order. A case calls sprites() and blend(), adjusts fields
// of the returned draw, then asks last_alpha(). Order matters, since the answer for a blend
// depends on the draws put in before it.
struct Picture {
    std::vector<GsDraw> draws;
    std::vector<GsVertex> vertices;

    // A draw of sprites (two triangles each, as the GS side hands them over)
    // into the frame at page 0, with the whole of it as scissor.
    GsDraw &sprites(std::initializer_list<std::array<float, 4>> boxes, float alpha)
    {
        GsDraw d{};
        // The depth buffer's base 0x100 lies beyond the pages of a full-size fill at page 0, and
        // zwrite stays 0, so a plain draw cannot disturb a fill through depth.
        d.fbw = FBW, d.zbp = 0x100, d.fbmsk = 0;
        d.scax1 = 639, d.scay1 = 447;
        d.first_vertex = (uint32_t)vertices.size();
        for (const auto &b : boxes) {
            auto corner = [&](float x, float y) {
                GsVertex v{};
                v.x = x, v.y = y, v.a = alpha;
                vertices.push_back(v);
            };
            // Both triangles share the diagonal from top right to bottom left, so six vertices of
            // equal alpha cover the box exactly.
            corner(b[0], b[1]), corner(b[2], b[1]), corner(b[0], b[3]);
            corner(b[2], b[1]), corner(b[2], b[3]), corner(b[0], b[3]);
        }
        d.vertex_count = (uint32_t)vertices.size() - d.first_vertex;
        draws.push_back(d);
        // The reference points into the vector: set the draw's fields before adding the next draw,
        // which may move the storage.
        return draws.back();
    }
    // Sprites blended by C = Ad.
    GsDraw &blend(std::initializer_list<std::array<float, 4>> boxes)
    {
        GsDraw &d = sprites(boxes, 0x60);
        d.abe = 1, d.alpha = ALPHA_AD;
        return d;
    }
    // ALPHA as the last draw takes it.
    uint64_t last_alpha()
    {
        GsFrame f{};
        f.draws = draws.data(), f.draw_count = (uint32_t)draws.size();
        f.vertices = vertices.data(), f.vertex_count = (uint32_t)vertices.size();
        // One scissor per draw, the whole 640 x 448 frame in pixels at scale 2, to match the scale
        // passed below.
        std::vector<GpuRect> sc(draws.size(), GpuRect{0, 0, 640 * 2, 448 * 2});
        std::vector<uint64_t> out(draws.size());
        gpu_draw_alphas(&f, vertices.data(), sc.data(), 2, out.data());
        // Needs at least one draw, as back() of an empty vector is undefined.
        return out.back();
    }
};

uint64_t fix_of(uint32_t value)
{
    // Swaps the C field (bits 4 and 5) from Ad to FIX, which is 2, and puts the constant at bit
    // 32. For 0x40 this turns 0x58 into 0x4000000068. The cast comes before the shift because
    // shifting a 32-bit value by 32 is undefined.
    return (ALPHA_AD & ~(3ull << 4)) | 2ull << 4 | (uint64_t)value << 32;
}

TEST(GpuDestAlpha, BlendsOverAFillReadItsValue)
{
    struct Case {
        const char *name;
        void (*build)(Picture &);
        uint64_t expected;
    } cases[] = {
        {"over a fill",
         [](Picture &p) {
             p.sprites({{0, 0, 640, 448}}, 0x40);
             p.blend({{10, 10, 30, 30}, {40, 10, 60, 30}});
         },
         fix_of(0x40)},
        {"FBA sets bit 7",
         [](Picture &p) {
             p.sprites({{0, 0, 640, 448}}, 0x40).fba = 1;
             p.blend({{10, 10, 30, 30}});
         },
         fix_of(0xC0)},
        {"strips of one draw tile the fill",
         [](Picture &p) {
             p.sprites({{0, 0, 320, 448}, {320, 0, 640, 448}}, 0x40);
             // Columns 300 to 340 straddle the seam at 320, so neither strip alone covers the
             // sprite.
             p.blend({{300, 10, 340, 30}});
         },
         fix_of(0x40)},
        {"strips of two draws side by side",
         [](Picture &p) {
             p.sprites({{0, 0, 640, 200}}, 0x40);
             p.sprites({{0, 200, 640, 448}}, 0x40);
             p.blend({{10, 190, 30, 210}});
         },
         fix_of(0x40)},
        {"a later, smaller fill of another value",
         [](Picture &p) {
             p.sprites({{0, 0, 640, 448}}, 0x40);
             p.sprites({{100, 100, 200, 200}}, 0x70);
             p.blend({{120, 120, 140, 140}});
         },
         fix_of(0x70)},
        {"beside a box drawn since",
         [](Picture &p) {
             p.sprites({{0, 0, 640, 448}}, 0x40);
             // The textured box leaves an unknown alpha only in 100 to 200, which the blend at 10
             // to 30 does not touch.
             p.sprites({{100, 100, 200, 200}}, 0x70).tme = 1, p.draws.back().tcc = 1;
             p.blend({{10, 10, 30, 30}});
         },
         fix_of(0x40)},
        {"alpha masked draw over it",
         [](Picture &p) {
             p.sprites({{0, 0, 640, 448}}, 0x40);
             // The mask protects the top byte, so 0x90 never reaches the frame and 0x40 remains.
             p.sprites({{0, 0, 640, 448}}, 0x90).fbmsk = 0xFF000000u;
             p.blend({{10, 10, 30, 30}});
         },
         fix_of(0x40)},
        // Not known:
        {"no fill",
         [](Picture &p) {
             p.blend({{10, 10, 30, 30}});
         },
         ALPHA_AD},
        {"textured fill",
         [](Picture &p) {
             GsDraw &d = p.sprites({{0, 0, 640, 448}}, 0x40);
             d.tme = 1, d.tcc = 1;
             p.blend({{10, 10, 30, 30}});
         },
         ALPHA_AD},
        {"fill with the alpha test",
         [](Picture &p) {
             GsDraw &d = p.sprites({{0, 0, 640, 448}}, 0x40);
             // Pixels may fail the test and keep their old alpha, so the fill's value cannot be
             // assumed.
             d.ate = 1, d.atst = 5, d.aref = 0x50;
             p.blend({{10, 10, 30, 30}});
         },
         ALPHA_AD},
        {"fill under a depth test",
         [](Picture &p) {
             p.sprites({{0, 0, 640, 448}}, 0x40).ztest = 4;
             p.blend({{10, 10, 30, 30}});
         },
         ALPHA_AD},
        {"strips with a gap",
         [](Picture &p) {
             // Column 320 stays unfilled. One missing column under the blend is enough to make the
             // answer unknown.
             p.sprites({{0, 0, 320, 448}, {321, 0, 640, 448}}, 0x40);
             p.blend({{300, 10, 340, 30}});
         },
         ALPHA_AD},
        {"partly outside the fill",
         [](Picture &p) {
             p.sprites({{0, 0, 320, 448}}, 0x40);
             p.blend({{300, 10, 340, 30}});
         },
         ALPHA_AD},
        {"over a box drawn since",
         [](Picture &p) {
             p.sprites({{0, 0, 640, 448}}, 0x40);
             GsDraw &d = p.sprites({{100, 100, 200, 200}}, 0x70);
             d.tme = 1, d.tcc = 1;
             // The first sprite lies wholly on the fill, but the second meets the box in 190 to
             // 200. A draw has a single ALPHA, so one unknown sprite decides for all of it.
             p.blend({{10, 10, 30, 30}, {190, 190, 210, 210}});
         },
         ALPHA_AD},
        {"its sprites over each other",
         [](Picture &p) {
             p.sprites({{0, 0, 640, 448}}, 0x40);
             // In the overlap, 20 to 30, the second sprite reads the alpha the first one left
             // there, not the fill's.
             p.blend({{10, 10, 30, 30}, {20, 20, 40, 40}});
         },
         ALPHA_AD},
        {"a transfer's pixels",
         [](Picture &p) {
             p.sprites({{0, 0, 640, 448}}, 0x40);
             GsDraw &d = p.sprites({{0, 0, 64, 64}}, 0x80);
             d.raw = 1, d.tme = 1, d.tcc = 1;
             p.blend({{10, 10, 30, 30}});
         },
         ALPHA_AD},
        {"depth written into its pages",
         [](Picture &p) {
             p.sprites({{0, 0, 640, 448}}, 0x40);
             GsDraw &d = p.sprites({{0, 300, 64, 340}}, 0x80);
             // The colour goes to page 0x200, clear of the fill. Only the depth base 0x50 falls
             // within the fill's pages, 0 to 0x8B.
             d.fbp = 0x200, d.zbp = 0x50, d.zwrite = 1;
             p.blend({{10, 10, 30, 30}});
         },
         ALPHA_AD},
        {"its pages drawn as another buffer",
         [](Picture &p) {
             p.sprites({{0, 0, 640, 448}}, 0x40);
             GsDraw &d = p.sprites({{0, 0, 64, 32}}, 0x80);
             // A 64 x 32 box at width 1 is the single page 0x20, which is row 3, column 2 of the
             // fill's ten-page rows. The blend reads page 0, yet the fill is expected to be
             // forgotten as a whole.
             d.fbp = 0x20, d.fbw = 1;
             p.blend({{10, 10, 30, 30}});
         },
         ALPHA_AD},
        {"its pages drawn as 16-bit",
         [](Picture &p) {
             p.sprites({{0, 0, 640, 448}}, 0x40);
             p.sprites({{0, 0, 64, 32}}, 0x80).fpsm = 2;
             p.blend({{10, 10, 30, 30}});
         },
         ALPHA_AD},
        {"a depth load into its pages",
         [](Picture &p) {
             p.sprites({{0, 0, 640, 448}}, 0x40);
             // Built by hand because this draw has no vertices; what it overwrites has to follow
             // from its base and width alone.
             GsDraw d{};
             d.raw = 2, d.zbp = 0x10, d.fbw = FBW;
             p.draws.push_back(d);
             p.blend({{10, 10, 30, 30}});
         },
         ALPHA_AD},
    };
    for (const Case &c : cases) {
        // A fresh picture for each case, so no earlier fill carries over.
        Picture p;
        c.build(p);
        EXPECT_EQ(p.last_alpha(), c.expected) << c.name;
    }
}

// Pages after the fill's and depth written elsewhere leave it known.
TEST(GpuDestAlpha, WritesElsewhereLeaveTheFill)
{
    Picture p;
    p.sprites({{0, 0, 640, 448}}, 0x40);
    GsDraw &other = p.sprites({{0, 0, 64, 64}}, 0x80);
    // A page holds 64 x 32 pixels, so the fill takes 14 rows of 10 pages, 140 in all. Both bases
    // here lie past that.
    other.fbp = 0x200, other.zbp = 0x300, other.zwrite = 1;  // 640 x 448 spans pages 0 to 0x8B
    GsDraw &depth = p.sprites({{0, 0, 640, 448}}, 0x80);
    // The full mask keeps colour and alpha as they were, so 0x80 is not stored even though the
    // draw covers the whole fill.
    depth.fbmsk = 0xFFFFFFFFu, depth.zwrite = 1;  // into its own depth buffer at 0x100
    p.blend({{10, 10, 30, 30}});
    EXPECT_EQ(p.last_alpha(), fix_of(0x40));
}

}  // namespace
