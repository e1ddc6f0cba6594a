// Replacement textures: names, the pack folder, dumps and their round trip,
// and pictures that must be refused.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <string>

#include "gs/texcache/texpack_png.h"
#include "texcache_util.h"

namespace {

// Zero-padded to 16 digits; upper changes the digits but not the extension. The name takes 20
// characters and a terminator, well within the buffer.
std::string name_of(uint64_t hash, bool upper = false)
{
    char b[32];
    snprintf(b, sizeof b, upper ? "%016llX.png" : "%016llx.png", (unsigned long long)hash);
    return b;
}

// A file that cannot be opened reads as an empty string, so callers that need it to be there check
// that first.
std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

// True for folders as well as files.
bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Gives each test its own temporary tree and points the environment at it, so neither packs nor
// dumps touch the user's folders.
class TexPack : public ::testing::Test {
  protected:
    std::string root, pack, dump;
    void SetUp() override
    {
        // mkdtemp fills in the X characters in place, so this has to be a writable array.
        char tmpl[] = "/tmp/texpack_test.XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        root = tmpl;
        pack = root + "/pack";
        dump = pack + "/dump";
        // The dump folder is left out on purpose of this set-up: the dumping code has to create
        // it.
        mkdir(pack.c_str(), 0755);
        // The default folder is derived from this variable, so it too ends up under root.
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("TOVASK_TEXTURES", pack.c_str(), 1);
        unsetenv("TOVASK_TEX_DUMP");
        unsetenv("TOVASK_TEX_LOG");
        // Comes after the environment, and drops what an earlier test's pack left behind. Tests
        // that need other settings change them before their first pack call or reset again.
        texcache_fresh();
    }
    void TearDown() override
    {
        // The pack is reset while its folder still exists; the tree is removed after that.
        texpack_reset();
        std::string cmd = "rm -rf '" + root + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // A failed ASSERT leaves just this helper, not the calling test, which goes on without the
    // picture.
    void put_png(const std::string &file, const std::vector<uint32_t> &px, uint32_t w, uint32_t h)
    {
        char err[256];
        ASSERT_EQ(texpack_png_write((pack + "/" + file).c_str(), px.data(), w, h, err, sizeof err), 0) << err;
    }
};

// These values must not drift: pack files are named by this hash, so a change would stop existing
// packs from matching. The same four words as 2 x 2 and 4 x 1 give different names, so the size is
// part of the hash.
TEST(TexName, HashVectors)
{
    const uint32_t one[1] = {0x80ff0000};
    const uint32_t four[4] = {1, 2, 3, 4};
    EXPECT_EQ(texture_name_hash(one, 1, 1), 0x01d16b0ad2637739ull);
    EXPECT_EQ(texture_name_hash(four, 3, 1), 0x2125e517774cf5f5ull);
    EXPECT_EQ(texture_name_hash(four, 2, 2), 0x7d3d25cca3461b41ull);
    EXPECT_EQ(texture_name_hash(four, 4, 1), 0x6fb648a50fd3ce32ull);
}

TEST_F(TexPack, ScanListsHexNamesOfEitherCaseOnly)
{
    std::vector<uint32_t> px = {0x80102030, 0x40506070};
    put_png(name_of(0xABCDEF0123456789ull, true), px, 2, 1);
    put_png(name_of(0x1111ull), px, 1, 2);
    put_png("000000000000222.png", px, 2, 1);   // 19 characters
    // Sixteen characters before the extension, and a prefix that number parsers such as strtoull
    // accept, so the digits have to be checked one by one.
    put_png("0x00000000003333.png", px, 2, 1);  // not 16 digits
    put_png("0000000000004444.PNG", px, 2, 1);
    uint32_t w = 0, h = 0;
    uint32_t *p = texpack_lookup(0xABCDEF0123456789ull, &w, &h);
    ASSERT_TRUE(p);
    EXPECT_EQ(w, 2u);
    EXPECT_EQ(h, 1u);
    EXPECT_EQ(p[0], px[0]);
    EXPECT_EQ(p[1], px[1]);
    // The caller owns the returned pixels and releases them with free.
    free(p);
    p = texpack_lookup(0x1111ull, &w, &h);
    ASSERT_TRUE(p);
    EXPECT_EQ(h, 2u);
    free(p);
    // The first three have files with refused names; the last has no file at all.
    for (uint64_t n : {0x222ull, 0x3333ull, 0x4444ull, 0x5555ull}) EXPECT_FALSE(texpack_lookup(n, &w, &h)) << n;
}

TEST_F(TexPack, OversizedAndBrokenPicturesAreSkippedOnce)
{
    // 8193 x 1: one side too long.
    SDL_Surface *s = SDL_CreateRGBSurfaceWithFormat(0, 8193, 1, 32, SDL_PIXELFORMAT_RGBA32);
    ASSERT_TRUE(s);
    ASSERT_EQ(IMG_SavePNG(s, (pack + "/" + name_of(1)).c_str()), 0);
    SDL_FreeSurface(s);
    // A header that promises 5000 x 5000: too many pixels, never decoded.
    std::string good;
    {
        put_png(name_of(99), {1, 2, 3, 4}, 2, 2);
        good = read_file(pack + "/" + name_of(99));
        std::string big = good;
        // Two big-endian 32-bit sizes of 0x1388 = 5000, or 25 million pixels, though neither side
        // is over the limit on its own.
        const unsigned char dims[8] = {0, 0, 0x13, 0x88, 0, 0, 0x13, 0x88};
        // Width and height start at byte 16 of a PNG: 8 bytes of signature, then 4 of chunk length
        // and 4 of chunk type.
        big.replace(16, 8, reinterpret_cast<const char *>(dims), 8);
        write_file(pack + "/" + name_of(2), big);
    }
    write_file(pack + "/" + name_of(3), "not a picture at all");
    write_file(pack + "/" + name_of(4), good.substr(0, good.size() / 2));
    write_file(pack + "/" + name_of(5), "");
    // An ancillary chunk whose length runs far past the end of the file: the
    // codec spun on it.
    static const unsigned char spin[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x84, 0x52, 0xe7, 0x5e, 0x00, 0x00, 0x00,
        0x0c, 0x50, 0x4c, 0x54, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x35,
        0xe9, 0x37, 0x96, 0x00, 0x40, 0x00, 0x02, 0x74, 0x52, 0x4e, 0x53, 0x00, 0x80, 0x9b, 0x2b, 0x4e, 0x18, 0x00,
        0x00, 0x00, 0x0a, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x90, 0x06, 0x00, 0x00, 0x1d, 0x00, 0x1c, 0x8e,
        0xf4, 0xf5, 0x21, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
    };
    // The length is passed explicitly, because the data contains zero bytes that would end a C
    // string.
    write_file(pack + "/" + name_of(6), std::string(reinterpret_cast<const char *>(spin), sizeof spin));
    uint32_t w, h;
    for (uint64_t n = 1; n <= 6; n++) EXPECT_FALSE(texpack_lookup(n, &w, &h)) << n;
    // Not retried, even once the file is good.
    write_file(pack + "/" + name_of(3), good);
    EXPECT_FALSE(texpack_lookup(3, &w, &h));
    // The refusals before it must not spoil the valid picture in the same folder.
    uint32_t *p = texpack_lookup(99, &w, &h);
    EXPECT_TRUE(p);
    free(p);
}

// A FIFO (or a folder) named like a texture is refused at once: reading one
// blocked the GIF thread for good. Should the look-up block, the test writes
// to the FIFO to set it free, so it fails instead of hanging.
TEST_F(TexPack, AFifoOrFolderNamedLikeATextureIsRefusedWithoutBlocking)
{
    std::string fifo = pack + "/" + name_of(0x305041de6dc01a88ull);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir((pack + "/" + name_of(0x77)).c_str(), 0755), 0);
    // The look-up runs on a thread of its own so that the test can time it. Without launch::async
    // it might be deferred, and wait_for would then return at once without running it.
    auto looked = std::async(std::launch::async, [] {
        uint32_t w, h;
        uint32_t *p = texpack_lookup(0x305041de6dc01a88ull, &w, &h);
        free(p);
        return p != nullptr;
    });
    if (looked.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // With O_NONBLOCK this open fails if nobody is reading, so the test cannot block here
        // itself. If the look-up is stuck in open or read, opening and closing the write end gives
        // it an end of file, and get() below can return.
        int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
        ADD_FAILURE() << "the look-up blocked on the FIFO";
    }
    EXPECT_FALSE(looked.get());
    uint32_t w, h;
    EXPECT_FALSE(texpack_lookup(0x77, &w, &h));
}

// The name comes from the decoded 16 x 8 original, not from the replacement, so the picture may
// have any accepted size.
TEST_F(TexPack, APictureReplacesTheTextureOfItsName)
{
    auto data = pattern_bytes(16 * 8 * 4, 7);
    tex_upload(0, 1, PSMCT32, 0, 0, 16, 8, data);
    std::vector<uint32_t> decoded(16 * 8);
    // Decodes with the same address, width and format as the look-up below, since a single
    // differing pixel would give another name.
    texture_decode_rgba(decoded.data(), 0, 1, PSMCT32, 16, 8, 0, 0, 0);
    uint64_t name = texture_name_hash(decoded.data(), 16, 8);
    std::vector<uint32_t> big(64 * 32, 0x80332211);
    put_png(name_of(name), big, 64, 32);
    int32_t id = tex_look(tex0_word(0, 1, PSMCT32, 4, 3));
    ASSERT_GE(id, 1);
    const TexUpload &u = last_upload();
    EXPECT_EQ(u.width, 64u);
    EXPECT_EQ(u.height, 32u);
    EXPECT_EQ(u.pixels[100], 0x80332211u);
    uint64_t bytes = 0;
    texcache_stats(&bytes);
    // The cache charges for the replacement's size, 8192 bytes, not for the 512 of the original.
    EXPECT_EQ(bytes, 64u * 32 * 4);
}

// Dumped once per run and never over an existing file; the dump, used as a
// replacement, gives back the same picture.
TEST_F(TexPack, DumpsRoundTrip)
{
    setenv("TOVASK_TEX_DUMP", "1", 1);
    std::vector<uint8_t> data = pattern_bytes(32 * 32 * 4, 8);
    // PNG alpha saturates above 128, so a larger value would come back as 128 and the round trip
    // would not be exact. Pixel 129 starts over at 0.
    for (size_t i = 3; i < data.size(); i += 4) data[i] = (uint8_t)(i / 4 % 129);  // GS alpha 0-128
    tex_upload(0, 1, PSMCT32, 0, 0, 32, 32, data);
    uint64_t t = tex0_word(0, 1, PSMCT32, 5, 5);
    ASSERT_GE(tex_look(t), 1);
    // Copied now, because the upload belongs to the current picture, which the later reset closes.
    std::vector<uint32_t> decoded(last_upload().pixels, last_upload().pixels + 32 * 32);
    uint64_t name = texture_name_hash(decoded.data(), 32, 32);
    std::string file = dump + "/" + name_of(name);
    ASSERT_TRUE(exists(file));
    std::string first = read_file(file);

    // Differs from the dumped picture, so an overwrite under the same name would show in the
    // file's bytes.
    std::vector<uint32_t> other(32 * 32, 0x80FFFFFF);
    texpack_dump(name, other.data(), 32, 32);
    EXPECT_EQ(read_file(file), first);
    // Forgets which names were dumped; from here the existing file alone must prevent the second
    // write.
    texpack_reset();
    texpack_dump(name, other.data(), 32, 32);  // a later run
    EXPECT_EQ(read_file(file), first);

    // The dump as a pack picture.
    unsetenv("TOVASK_TEX_DUMP");
    ASSERT_EQ(rename(file.c_str(), (pack + "/" + name_of(name)).c_str()), 0);
    // Empties the cache, so the look-up has to consult the pack again instead of returning the
    // earlier slot.
    texcache_fresh();
    tex_upload(0, 1, PSMCT32, 0, 0, 32, 32, data);
    ASSERT_GE(tex_look(t), 1);
    EXPECT_EQ(std::vector<uint32_t>(last_upload().pixels, last_upload().pixels + 32 * 32), decoded);
    EXPECT_FALSE(exists(file));
}

// The pack holds a picture of the right name, so the failed look-up shows that the pack is off
// rather than empty. The dump has to create the whole default path, as the set-up made none of it.
TEST_F(TexPack, PackOffStillDumpsIntoTheDefaultFolder)
{
    setenv("TOVASK_TEXTURES", "0", 1);
    setenv("TOVASK_TEX_DUMP", "1", 1);
    std::vector<uint32_t> px = {0x80000000};
    uint64_t name = texture_name_hash(px.data(), 1, 1);
    put_png(name_of(name), {0x80FFFFFF}, 1, 1);
    uint32_t w, h;
    EXPECT_FALSE(texpack_lookup(name, &w, &h));
    texpack_dump(name, px.data(), 1, 1);
    EXPECT_TRUE(exists(root + "/data/tovask/textures/dump/" + name_of(name)));
}

TEST_F(TexPack, AFolderPathTooLongTurnsThePackAndDumpsOff)
{
    // Adding a slash and a 20-character file name to 4080 or more gives at least 4101, past the
    // 4096-byte path limit of Linux.
    std::string deep = pack;
    while (deep.size() < 4080) deep += "/d";
    setenv("TOVASK_TEXTURES", deep.c_str(), 1);
    setenv("TOVASK_TEX_DUMP", "1", 1);
    std::vector<uint32_t> px = {0x80000000};
    uint64_t name = texture_name_hash(px.data(), 1, 1);
    uint32_t w, h;
    EXPECT_FALSE(texpack_lookup(name, &w, &h));
    texpack_dump(name, px.data(), 1, 1);
    // Not even the first level of the long path may be created.
    EXPECT_FALSE(exists(pack + "/d"));
}

// GS alpha runs from 0 to 128 for opaque, PNG alpha from 0 to 255. Each GS value in that range
// must survive the trip, and larger ones clamp to opaque.
TEST(TexPng, AlphaConversionsRoundTrip)
{
    for (uint32_t a = 0; a <= 128; a++) EXPECT_EQ(texpack_alpha_from_png(texpack_alpha_to_png(a)), a) << a;
    EXPECT_EQ(texpack_alpha_to_png(200), 255u);
    EXPECT_EQ(texpack_alpha_from_png(255), 128u);
    EXPECT_EQ(texpack_alpha_from_png(0), 0u);
}

TEST_F(TexPack, TextureLogRows)
{
    std::string log = root + "/tex.csv";
    setenv("TOVASK_TEX_LOG", log.c_str(), 1);
    const uint32_t cbp = 0x2000;
    gs_write_pixel(cbp, 1, PSMCT32, 1, 0, 0x80FF0000);  // entry 1
    vram_mark_written(cbp, 1);
    // Pixel 0 keeps index 0 from the reset, so the 2 x 1 texture uses entries 0 and 1.
    gs_write_pixel(0, 1, PSMT4, 1, 0, 1);
    vram_mark_written(0, 32);
    ASSERT_GE(tex_look(tex0_word(0, 1, PSMT4, 1, 0, cbp)), 1);
    ASSERT_GE(tex_look(tex0_word(64, 1, PSMCT32, 0, 0)), 1);
    // The expected decoded colours, the raw indices and the single zero pixel of the second
    // texture.
    std::vector<uint32_t> pic = {0, 0x80FF0000}, raw = {0, 1}, one = {0};
    uint64_t pal = 0;
    // The palette hash folds in the entries the texture uses, with the entry number in the upper
    // 32 bits. Entry 0 is zero and leaves the hash at 0; entry 1 then gives 0x180FF0000 times the
    // multiplier. The 14 unused entries must not be mixed in.
    pal = (pal ^ 0 ^ 0) * 0x100000001B3ull;
    pal = (pal ^ 0x80FF0000u ^ (1ull << 32)) * 0x100000001B3ull;
    char row1[160], row2[160];
    // The format is in hex, and plain is 0 because the two colours are far apart.
    snprintf(row1, sizeof row1, "%016llx,14,2,1,%016llx,%016llx,0,0\n",
             (unsigned long long)texture_name_hash(pic.data(), 2, 1),
             (unsigned long long)texture_name_hash(raw.data(), 2, 1), (unsigned long long)pal);
    uint64_t n2 = texture_name_hash(one.data(), 1, 1);
    // Without a palette the index hash equals the name and the palette column is zero; a single
    // pixel counts as plain.
    snprintf(row2, sizeof row2, "%016llx,00,1,1,%016llx,0000000000000000,1,0\n", (unsigned long long)n2,
             (unsigned long long)n2);
    // One header, then a row for each new texture in the order of the look-ups.
    EXPECT_EQ(read_file(log), std::string("name,psm,w,h,indices,palette,plain,text\n") + row1 + row2);
}

}  // namespace
