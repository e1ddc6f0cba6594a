// The memory card over a temporary card folder: round trips through the
// replaced functions, the path rules, records byte for byte, the listing,
// renames that never replace, writes that never leave half a save, and the
// request kick in both releases.
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "game/memcard.h"
#include "runtime/hook_harness.h"

namespace fs = std::filesystem;

namespace {

// Guest addresses in the emulated EE RAM, spaced so that nothing a test places at one reaches the
// next. PATH and PATH2 lie 1024 bytes apart because a rename needs two strings in memory at once.
enum : uint32_t { PATH = 0x10000, PATH2 = 0x10400, REC = 0x20000, BUF = 0x100000, COUNT = 0x30000 };

// Gives each test its own empty folder on the host. Tests act through the guest calls below and
// then check the host files directly, so an error in the card code cannot hide itself by being
// used on both sides.
class Card : public ::testing::Test {
  protected:
    // SetUp makes top but not root, so a test that puts host files into the card before any card
    // call must create root first.
    fs::path top, root;

    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/tovask-mc-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        top = tmpl;
        root = top / "card";
        setenv("TOVASK_MEMCARD", root.c_str(), 1);
        // The card writes dates in local time. With UTC as the local zone, the expected bytes can
        // be worked out with gmtime_r on any machine.
        setenv("TZ", "UTC", 1);
        tzset();
        // Has to follow setenv: the reset makes the next card call work out its root from the new
        // value instead of keeping that of an earlier test.
        memcard_reset();
        // The request kick test ends with release 1 selected, so the choice is made anew for each
        // test.
        ht::use_release(0);
    }
    // XDG_DATA_HOME is not restored here, so a test that changes it must put it back itself.
    void TearDown() override
    {
        memcard_reset();
        unsetenv("TOVASK_MEMCARD");
        fs::remove_all(top);
    }

    // Calls a replacement with a0 on; returns v0, checking it sign-extended.
    static uint32_t call(void (*fn)(EeCpu *), std::initializer_list<uint32_t> args)
    {
        EeCpu c{};
        int r = EE_A0;
        // Arguments go into consecutive registers from a0 up, each sign-extended as the EE holds
        // 32-bit values: 0xFFFFFFF0 is passed as 0xFFFFFFFFFFFFFFF0.
        for (uint32_t a : args) c.gpr[r++].d[0] = ee_sext32(a);
        fn(&c);
        uint32_t v = (uint32_t)c.gpr[EE_V0].d[0];
        EXPECT_EQ(c.gpr[EE_V0].d[0], ee_sext32(v));
        return v;
    }
    // Writes the string into guest memory and returns its address for use as an argument. Each
    // call overwrites the string before it at the same address, so two strings for one call need
    // different addresses.
    static uint32_t str(const char *s, uint32_t at = PATH)
    {
        ht::put_string(at, s);
        return at;
    }
    // Mode 0x20 makes a folder and mode 0 makes a file. The leading 0 in this and the other
    // wrappers is the port argument.
    uint32_t create(const char *p, uint32_t mode = 0)
    {
        return call(mc_create, {0, str(p), mode});
    }
    // A record address of 0 asks only whether the entry exists, and nothing is stored.
    uint32_t lookup(const char *p, uint32_t rec = REC)
    {
        return call(mc_lookup, {0, str(p), rec});
    }
    uint32_t write(const char *p, uint32_t buf, uint32_t off, uint32_t n)
    {
        return call(mc_write, {0, str(p), buf, off, n});
    }
    uint32_t read(const char *p, uint32_t buf, uint32_t off, uint32_t n)
    {
        return call(mc_read, {0, str(p), buf, off, n});
    }
    uint32_t chdir(const char *p, uint32_t out = 0)
    {
        return call(mc_chdir, {0, str(p), out});
    }
    uint32_t rename(const char *p, const char *to)
    {
        return call(mc_rename, {0, str(p), str(to, PATH2)});
    }
    // An out address of 0 still counts the entries, and a count address of 0 leaves the count
    // unreported; both are accepted.
    uint32_t list(const char *p, uint32_t skip, uint32_t max, uint32_t out, uint32_t count = COUNT)
    {
        return call(mc_list_dir, {0, str(p), skip, max, out, count});
    }

    // A missing file reads as an empty string, so only a comparison with non-empty text also
    // proves that the file exists.
    static std::string contents(const fs::path &p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Creates or truncates the file but makes no folders. The temporary stream closes at the end
    // of the statement, so the bytes are in the file when this returns.
    static void put_file(const fs::path &p, const std::string &s)
    {
        std::ofstream(p, std::ios::binary) << s;
    }
    // Writes a pattern that depends on the seed, modulo 256: seed 1 gives 1, 14, 27 and so on. A
    // different seed makes later data distinguishable from what an earlier fill left.
    static void fill(uint32_t at, uint32_t n, uint8_t seed)
    {
        for (uint32_t i = 0; i < n; i++) ee_ram[at + i] = (uint8_t)(seed + i * 13);
    }
    // Returns a copy, so the values stay as they were when a later call reuses the same guest
    // address.
    static McFileInfo info_at(uint32_t at)
    {
        McFileInfo f;
        memcpy(&f, ee_host_ptr(at), sizeof f);
        return f;
    }
    // Entries follow one another every 56 bytes, so entry 2 starts 112 bytes after the array.
    static McDirEntry entry_at(uint32_t at, uint32_t i)
    {
        McDirEntry e;
        memcpy(&e, ee_host_ptr(at + 56 * i), sizeof e);
        return e;
    }
    // A 32-character name fills the field and leaves no terminator, so the length has to be
    // bounded by the field.
    static std::string entry_name(const McDirEntry &e)
    {
        return std::string(e.name, strnlen(e.name, 32));
    }
};

TEST_F(Card, CreateWriteReadLookUpAndDelete)
{
    EXPECT_EQ(create("/SAVE", 0x20), MC_OK);
    EXPECT_TRUE(fs::is_directory(root / "SAVE"));
    EXPECT_EQ(create("/SAVE/DATA"), MC_OK);
    EXPECT_EQ(create("/SAVE/DATA"), MC_EXISTS);
    EXPECT_EQ(create("/SAVE", 0), MC_EXISTS);  // an existing folder, whatever the mode
    EXPECT_EQ(create("/SAVE", 0x20), MC_EXISTS);
    EXPECT_EQ(create("/NONE/DATA"), MC_NO_ENTRY);

    fill(BUF, 5000, 1);
    EXPECT_EQ(write("/SAVE/DATA", BUF, 0, 5000), MC_OK);
    std::string want((const char *)ee_ram + BUF, 5000);
    EXPECT_EQ(contents(root / "SAVE/DATA"), want);
    // 10000 bytes from a 5000-byte file: the rest are zeros.
    memset(ee_ram + 0x200000, 0xEE, 10000);
    EXPECT_EQ(read("/SAVE/DATA", 0x200000, 0, 10000), MC_OK);
    EXPECT_EQ(memcmp(ee_ram + 0x200000, want.data(), 5000), 0);
    for (int i = 5000; i < 10000; i++) ASSERT_EQ(ee_ram[0x200000 + i], 0) << i;

    // A write inside the file changes only those bytes; one past its end extends it with zeros between.
    fill(BUF, 10, 99);
    EXPECT_EQ(write("/SAVE/DATA", BUF, 100, 10), MC_OK);
    want.replace(100, 10, (const char *)ee_ram + BUF, 10);
    EXPECT_EQ(contents(root / "SAVE/DATA"), want);
    // The file is 5000 bytes long, so a write of 4 at 5004 leaves a gap of 4 zero bytes and ends
    // at 5008, the size the look-up below expects.
    EXPECT_EQ(write("/SAVE/DATA", BUF, 5004, 4), MC_OK);
    want += std::string(4, '\0') + std::string((const char *)ee_ram + BUF, 4);
    EXPECT_EQ(contents(root / "SAVE/DATA"), want);
    // Empty transfers succeed, but the file must still exist for them to do so.
    EXPECT_EQ(write("/SAVE/DATA", BUF, 0, 0), MC_OK);
    EXPECT_EQ(read("/SAVE/DATA", BUF, 0, 0), MC_OK);

    // mc_write never creates a file.
    EXPECT_EQ(write("/SAVE/OTHER", BUF, 0, 10), MC_NO_ENTRY);
    EXPECT_FALSE(fs::exists(root / "SAVE/OTHER"));
    EXPECT_EQ(read("/SAVE/OTHER", BUF, 0, 10), MC_NO_ENTRY);
    EXPECT_EQ(read("/SAVE", BUF, 0, 10), MC_NO_ENTRY);  // a folder is no file

    // Filling with a byte that is not zero shows which bytes the look-up really stores; on cleared
    // memory, the zero checks below would pass even if nothing was written.
    memset(ee_ram + REC, 0xEE, 512);
    EXPECT_EQ(lookup("/SAVE/DATA"), MC_OK);
    McFileInfo f = info_at(REC);
    EXPECT_EQ(f.attributes, MC_ATTR_FILE);
    EXPECT_EQ(f.size, 5008u);
    EXPECT_STREQ(f.name, "DATA");
    EXPECT_EQ(lookup("/SAVE"), MC_OK);
    f = info_at(REC);
    EXPECT_EQ(f.attributes, MC_ATTR_FOLDER);
    EXPECT_EQ(f.size, 3u);  // 2 and its one entry
    const uint8_t *raw = ee_host_ptr(REC);
    for (int i : {2, 3, 16, 23, 32, 63, 96, 511}) EXPECT_EQ(raw[i], 0) << i;
    memset(ee_ram + REC, 0xEE, 512);
    EXPECT_EQ(lookup("/SAVE/GONE"), MC_NO_ENTRY);
    // A failed look-up leaves the caller's record as it was.
    EXPECT_EQ(ee_ram[REC], 0xEE);
    EXPECT_EQ(lookup("/SAVE/DATA", 0), MC_OK);

    EXPECT_EQ(call(mc_delete, {0, str("/SAVE")}), MC_NO_ENTRY);  // not empty
    EXPECT_EQ(call(mc_delete, {0, str("/SAVE/DATA")}), MC_OK);
    EXPECT_FALSE(fs::exists(root / "SAVE/DATA"));
    EXPECT_EQ(call(mc_delete, {0, str("/SAVE/DATA")}), MC_NO_ENTRY);
    EXPECT_EQ(call(mc_delete, {0, str("/SAVE")}), MC_OK);
    EXPECT_EQ(call(mc_delete, {0, str("/")}), MC_NO_ENTRY);
    EXPECT_TRUE(fs::is_directory(root));
}

TEST_F(Card, PathsAreCutToTheCardsLimitsAndStayBelowTheRoot)
{
    // Three names around the 63-character limit: one that just fits, one that is a single
    // character too long, and one with a different ending. Both long ones are cut to the first.
    std::string p63(63, 'p'), p64(64, 'p'), p70 = std::string(63, 'p') + "qrstuvw";
    std::string parts63, parts64, parts65;
    for (int i = 0; i < 63; i++) parts63 += "/d";
    parts64 = parts63 + "/d";
    parts65 = parts64 + "/e";
    std::string many_long;  // 64 parts of 63: past the host path limit
    for (int i = 0; i < 64; i++) many_long += "/" + p63;
    // Parts are handled from left to right. In "a/../../b", the first ".." removes a, the second
    // finds nothing left to remove and stays at the root, and b is then added, giving "/b". A name
    // that is cut still counts as one part, which a following ".." removes whole.
    struct {
        std::string card;
        std::string host;  // below the root; "-" fails
    } cases
        [] =
            {
                {"a/../../b", "/b"},
                {"/../../..", ""},
                {"./x/./y/", "/x/y"},
                {"//x///y", "/x/y"},
                {"", ""},
                {"/", ""},
                {"/" + p63, "/" + p63},
                {"/" + p64, "/" + p63},
                {"/" + p70 + "/x", "/" + p63 + "/x"},
                {"/" + p64 + "/..", ""},
                {parts64, parts64},
                {parts65, parts64},                 // the 65th part is dropped
                {parts65 + "/f/g", parts64},        // and every one after it
                {parts65 + "/..", parts63},         // ".." then takes the 64th
                {parts64 + "/../e", parts63 + "/e"},
                {many_long, "-"},
            };
    for (auto &k : cases) {
        // Large enough for the 4096 characters of many_long plus the root, so that case fails on
        // the host path limit and not for lack of room here.
        char out[8192];
        int r = mc_host_path(k.card.c_str(), out, sizeof out);
        if (k.host == "-") {
            EXPECT_EQ(r, -1) << k.card;
        } else {
            ASSERT_EQ(r, 0) << k.card;
            EXPECT_EQ(std::string(out), root.string() + k.host) << k.card;
        }
    }
    // Through the game's calls: a long name is made, found and used cut.
    EXPECT_EQ(create(("/" + p70).c_str()), MC_OK);
    EXPECT_TRUE(fs::is_regular_file(root / p63));
    // Both names cut to the same 63 characters, so the second is the file just made.
    EXPECT_EQ(create(("/" + p64).c_str()), MC_EXISTS);
    fill(BUF, 8, 7);
    EXPECT_EQ(write(("/" + p70).c_str(), BUF, 0, 8), MC_OK);
    EXPECT_EQ(contents(root / p63), std::string((const char *)ee_ram + BUF, 8));
    EXPECT_EQ(lookup(("/" + p64).c_str()), MC_OK);
    // The record gives only the first 32 characters of the 63-character host name, here with a
    // terminator, unlike the entries of a listing.
    EXPECT_STREQ(info_at(REC).name, std::string(p63, 0, 32).c_str());
    EXPECT_EQ(call(mc_delete, {0, str(("/" + p70).c_str())}), MC_OK);
    EXPECT_TRUE(fs::is_empty(root));
    // A game string without its end within 255 characters.
    EXPECT_EQ(create(std::string(256, 'q').c_str()), MC_NO_ENTRY);
    EXPECT_TRUE(fs::is_empty(root));
}

TEST_F(Card, APathPastSixtyFourPartsIsReadAsItsFolderButNeverChangesIt)
{
    std::string path;
    // Parents are not created on the way, so each level is made before the one below it.
    for (int i = 0; i < 64; i++) {
        path += "/d";
        ASSERT_EQ(create(path.c_str(), 0x20), MC_OK) << i;
    }
    fs::path deep = root;
    for (int i = 0; i < 64; i++) deep /= "d";
    std::string past = path + "/SAVE";
    // Looked up, created and listed as the 64-part folder, as the card
    // drops the part...
    EXPECT_EQ(lookup(past.c_str()), MC_OK);
    EXPECT_EQ(info_at(REC).attributes, MC_ATTR_FOLDER);
    EXPECT_EQ(create(past.c_str()), MC_EXISTS);
    EXPECT_EQ(chdir(past.c_str(), REC), MC_OK);
    // The reported path is 64 times "/d", or 128 characters; with "/SAVE" kept it would be 133.
    EXPECT_EQ(strlen((const char *)ee_ram + REC), path.size());
    // ...but neither written, deleted nor renamed in place of what was named.
    EXPECT_EQ(call(mc_delete, {0, str(past.c_str())}), MC_NO_ENTRY);
    EXPECT_EQ(rename(past.c_str(), "OTHER"), MC_NO_ENTRY);
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(fs::is_empty(deep));
    // Leaves the deep folder before it is deleted, so that the current folder is not one that no
    // longer exists.
    ASSERT_EQ(chdir("/"), MC_OK);
    // With a file as the 64th part, the write does not land in it.
    ASSERT_EQ(call(mc_delete, {0, str(path.c_str())}), MC_OK);
    ASSERT_EQ(create(path.c_str()), MC_OK);
    fill(BUF, 8, 1);
    EXPECT_EQ(write(past.c_str(), BUF, 0, 8), MC_NO_ENTRY);
    EXPECT_EQ(fs::file_size(deep), 0u);
    EXPECT_EQ(write(path.c_str(), BUF, 0, 8), MC_OK);
}

// The id of a process that has ended.
pid_t ended_process()
{
    pid_t gone = fork();
    // _exit ends the child without running the test program's exit handlers or flushing its copied
    // output buffers.
    if (gone == 0) _exit(0);
    EXPECT_GT(gone, 0);
    // Waiting reaps the child. Until then it would remain as a zombie, whose id still belongs to
    // an existing process.
    EXPECT_EQ(waitpid(gone, nullptr, 0), gone);
    return gone;
}

TEST_F(Card, LeftoversOfWritesThatNeverFinishedAreRemovedWhenTheirFolderIsUsed)
{
    const pid_t gone = ended_process();
    // A temporary file is named after its target, the id of the writing process and a number. The
    // id is what tells an abandoned file from one still being written.
    const std::string stale = ".tovask-new.DATA." + std::to_string(gone) + ".0";
    const std::string mine = ".tovask-new.DATA." + std::to_string(getpid()) + ".3";
    const std::string alive = ".tovask-new.DATA.1.0";  // a writer still running
    const std::string other = ".tovask-new.DATA.x";   // not of this program's form
    // Each way the game uses a folder clears what dead writers left in it.
    for (const char *way : {"delete", "list", "chdir"}) {
        SCOPED_TRACE(way);
        fs::create_directories(root / "S");
        put_file(root / "S" / stale, "half");
        put_file(root / "S" / mine, "half");
        // Only removable leftovers are in the folder in this round, so the delete has to clear
        // them first and then finds the folder empty.
        if (std::string(way) == "delete") {
            EXPECT_EQ(call(mc_delete, {0, str("/S")}), MC_OK);
            EXPECT_FALSE(fs::exists(root / "S"));
            continue;
        }
        put_file(root / "S" / alive, "busy");
        put_file(root / "S" / other, "kept");
        if (std::string(way) == "list") {
            EXPECT_EQ(list("/S/*", 0, 8, REC), MC_OK);
            // The two files that stay on the host are hidden from the listing as well, so it
            // reports nothing.
            EXPECT_EQ(ee_load32(nullptr, COUNT), 0u);
        } else {
            EXPECT_EQ(chdir("/S"), MC_OK);
            EXPECT_EQ(chdir("/"), MC_OK);
        }
        EXPECT_FALSE(fs::exists(root / "S" / stale));
        EXPECT_FALSE(fs::exists(root / "S" / mine));
        EXPECT_TRUE(fs::exists(root / "S" / alive));
        EXPECT_TRUE(fs::exists(root / "S" / other));
        // A folder where a write still runs is not deleted under it.
        EXPECT_EQ(call(mc_delete, {0, str("/S")}), MC_NO_ENTRY);
        fs::remove_all(root / "S");
    }
}

TEST_F(Card, AWriteFirstRemovesWhatAKilledWriteOfItsFileLeft)
{
    const std::string dead = "." + std::to_string(ended_process()) + ".0";
    ASSERT_EQ(create("/S", 0x20), MC_OK);
    ASSERT_EQ(create("/S/SAVE"), MC_OK);
    // Its own, another file's, and one of a file whose name begins with its own.
    for (const char *n : {"SAVE", "OTHER", "SAVE.BAK"}) put_file(root / "S" / (".tovask-new." + std::string(n) + dead), "x");
    fill(BUF, 100, 5);
    ASSERT_EQ(write("/S/SAVE", BUF, 0, 100), MC_OK);
    EXPECT_FALSE(fs::exists(root / "S" / (".tovask-new.SAVE" + dead)));
    EXPECT_TRUE(fs::exists(root / "S" / (".tovask-new.OTHER" + dead)));  // until the folder is used
    // Matching only the start ".tovask-new.SAVE." would take this one too. What follows the
    // target's name has to be just the process id and the number.
    EXPECT_TRUE(fs::exists(root / "S" / (".tovask-new.SAVE.BAK" + dead)));
    EXPECT_EQ(contents(root / "S/SAVE"), std::string((const char *)ee_ram + BUF, 100));
}

TEST_F(Card, AReadOnlySaveIsNotReplaced)
{
    ASSERT_EQ(create("/S", 0x20), MC_OK);
    ASSERT_EQ(create("/S/SAVE"), MC_OK);
    put_file(root / "S/SAVE", "kept as it is");
    ASSERT_EQ(::chmod((root / "S/SAVE").c_str(), 0444), 0);
    // The inode is kept for comparison, since a file renamed over the save could have the same
    // contents but would be a different inode.
    struct stat before;
    ASSERT_EQ(stat((root / "S/SAVE").c_str(), &before), 0);
    fill(BUF, 100, 7);
    // Zero bytes are refused as well, so the permission check cannot be skipped for an empty
    // write.
    for (uint32_t n : {100u, 0u}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(write("/S/SAVE", BUF, 0, n), MC_NO_ENTRY) << n;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("write /S/SAVE: no such file"), std::string::npos);
    }
    struct stat after;
    ASSERT_EQ(stat((root / "S/SAVE").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // the same file, not one renamed over it
    EXPECT_EQ(after.st_mode & 0777, 0444u);
    EXPECT_EQ(contents(root / "S/SAVE"), "kept as it is");
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "S"), {}), 1);
    EXPECT_EQ(read("/S/SAVE", BUF, 0, 4), MC_OK);  // it still reads
    EXPECT_EQ(memcmp(ee_ram + BUF, "kept", 4), 0);
}

TEST_F(Card, SymbolicLinksInTheCardLeadNowhere)
{
    fs::create_directories(root);
    // The target lies outside the card but still under top, so TearDown removes it too.
    fs::create_directories(top / "outside");
    put_file(top / "outside/file", "keep");
    fs::create_directory_symlink(top / "outside", root / "out");
    fs::create_symlink(top / "outside/file", root / "link");
    fill(BUF, 8, 5);
    EXPECT_EQ(lookup("/out"), MC_NO_ENTRY);
    EXPECT_EQ(lookup("/out/file"), MC_NO_ENTRY);
    EXPECT_EQ(read("/out/file", BUF, 0, 4), MC_NO_ENTRY);
    EXPECT_EQ(write("/out/file", BUF, 0, 8), MC_NO_ENTRY);
    EXPECT_EQ(write("/link", BUF, 0, 8), MC_NO_ENTRY);
    EXPECT_EQ(create("/out/new"), MC_NO_ENTRY);
    EXPECT_EQ(create("/out/new", 0x20), MC_NO_ENTRY);
    EXPECT_EQ(chdir("/out"), MC_NO_ENTRY);
    EXPECT_EQ(list("/out/*", 0, 8, REC), MC_NO_ENTRY);
    EXPECT_EQ(list("/*", 0, 8, REC), MC_OK);
    EXPECT_EQ(ee_load32(nullptr, COUNT), 0u);  // links are no card entries
    EXPECT_EQ(contents(top / "outside/file"), "keep");
    // A single entry means that neither create call made anything through the link.
    EXPECT_EQ(std::distance(fs::directory_iterator(top / "outside"), {}), 1);
}

TEST_F(Card, ChdirMovesRelativePathsAndRefusesFiles)
{
    ASSERT_EQ(create("/SAVE", 0x20), MC_OK);
    ASSERT_EQ(create("/SAVE/IN", 0x20), MC_OK);
    ASSERT_EQ(create("/FILE"), MC_OK);
    memset(ee_ram + REC, 0xEE, 64);
    EXPECT_EQ(chdir("/SAVE/./IN/..", REC), MC_OK);
    // Comparing 6 bytes includes the terminator, which must have been stored because the memory
    // held 0xEE before.
    EXPECT_EQ(memcmp(ee_ram + REC, "/SAVE\0", 6), 0);
    EXPECT_EQ(create("X"), MC_OK);
    EXPECT_TRUE(fs::exists(root / "SAVE/X"));
    // A refused change leaves the current folder alone, which the relative look-up of X two calls
    // later confirms.
    EXPECT_EQ(chdir("/FILE", REC), MC_NO_ENTRY);
    EXPECT_EQ(chdir("NONE"), MC_NO_ENTRY);
    EXPECT_EQ(lookup("X"), MC_OK);  // still in /SAVE
    EXPECT_EQ(chdir("IN", REC), MC_OK);
    EXPECT_STREQ((const char *)ee_ram + REC, "/SAVE/IN");
    EXPECT_EQ(chdir("../..", REC), MC_OK);
    EXPECT_STREQ((const char *)ee_ram + REC, "/");
    EXPECT_EQ(chdir("SAVE"), MC_OK);
    EXPECT_EQ(chdir("/", REC), MC_OK);
    EXPECT_STREQ((const char *)ee_ram + REC, "/");
}

TEST_F(Card, ListingSkipsCountsAndFillsEntries)
{
    ASSERT_EQ(create("/D", 0x20), MC_OK);
    // The pattern "F?" takes exactly two characters, so it matches F1 to F6 but not FOLDER, which
    // is made below.
    for (int i = 1; i <= 6; i++) ASSERT_EQ(create(("/D/F" + std::to_string(i)).c_str()), MC_OK);
    ASSERT_EQ(create("/D/other"), MC_OK);
    ASSERT_EQ(create("/D/FOLDER", 0x20), MC_OK);
    std::string n32(32, 'n');
    ASSERT_EQ(create(("/D/" + n32).c_str()), MC_OK);
    put_file(root / "D/.tovask-new.F1.1.0", "unfinished");  // a crashed write's leftover

    ASSERT_EQ(list("/D/F?", 0, 10, REC), MC_OK);
    ASSERT_EQ(ee_load32(nullptr, COUNT), 6u);
    // The host decides the order of a folder's entries, so the full listing serves as the
    // reference for the partial one: skip 2 and max 3 must give all[2] to all[4].
    std::vector<std::string> all;
    for (uint32_t i = 0; i < 6; i++) all.push_back(entry_name(entry_at(REC, i)));
    memset(ee_ram + 0x40000, 0xEE, 56 * 4);
    ASSERT_EQ(list("/D/F?", 2, 3, 0x40000), MC_OK);
    EXPECT_EQ(ee_load32(nullptr, COUNT), 3u);
    for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(entry_name(entry_at(0x40000, i)), all[2 + i]);
    // Three entries take 168 bytes, and the byte after them must be untouched.
    EXPECT_EQ(ee_ram[0x40000 + 56 * 3], 0xEE);
    EXPECT_EQ(list("/D/F?", 2, 3, 0), MC_OK);  // no array: still counted
    EXPECT_EQ(ee_load32(nullptr, COUNT), 3u);
    EXPECT_EQ(list("/D/F?", 0, 0, REC), MC_OK);
    EXPECT_EQ(ee_load32(nullptr, COUNT), 0u);

    ASSERT_EQ(call(mc_chdir, {0, str("/D"), 0}), MC_OK);
    ASSERT_EQ(list("*", 0, 20, REC, 0), MC_OK);  // relative, no count word
    ASSERT_EQ(list("*", 0, 20, REC), MC_OK);
    // Six F files, "other", FOLDER and the 32-character name make 9.
    EXPECT_EQ(ee_load32(nullptr, COUNT), 9u);  // the leftover is not listed
    bool saw_long = false, saw_folder = false;
    for (uint32_t i = 0; i < 9; i++) {
        McDirEntry e = entry_at(REC, i);
        EXPECT_EQ(e.zero, 0);
        if (memcmp(e.name, n32.data(), 32) == 0) saw_long = true;  // all 32 bytes, no terminator
        if (entry_name(e) == "FOLDER") {
            saw_folder = true;
            EXPECT_EQ(e.attributes, MC_ATTR_FOLDER);
            EXPECT_EQ(e.size, 2u);
        } else {
            EXPECT_EQ(e.attributes, MC_ATTR_FILE);
            EXPECT_EQ(e.size, 0u);
        }
    }
    EXPECT_TRUE(saw_long && saw_folder);
    // A value other than zero shows that a failed listing stores 0 in the count and does not just
    // leave it.
    ee_store32(nullptr, COUNT, 77);
    EXPECT_EQ(list("/NONE/*", 0, 8, REC), MC_NO_ENTRY);
    EXPECT_EQ(ee_load32(nullptr, COUNT), 0u);
    // The folder's count in a look-up leaves the leftover out too.
    EXPECT_EQ(lookup("/D"), MC_OK);
    EXPECT_EQ(info_at(REC).size, 2u + 9u);
    // An entry array that would run past EE RAM stops the listing there.
    EXPECT_EQ(list("/D/F?", 0, 6, EE_RAM_SIZE - 56 * 2 - 8), MC_OK);
    EXPECT_EQ(ee_load32(nullptr, COUNT), 2u);
}

TEST_F(Card, DatesAreLocalTimeByteForByte)
{
    ASSERT_EQ(create("/F"), MC_OK);
    struct timespec times[2] = {{0, 0}, {1709618828, 0}};  // 2024-03-05 06:07:08 UTC
    ASSERT_EQ(utimensat(AT_FDCWD, (root / "F").c_str(), times, 0), 0);
    struct stat st;
    // utimensat sets the access and modification times, but the host sets the change time itself.
    // It is read back here because the card reports it as the creation date.
    ASSERT_EQ(stat((root / "F").c_str(), &st), 0);
    struct tm c;
    gmtime_r(&st.st_ctime, &c);
    // A zero byte, then second, minute, hour, day and month, then the year with its low byte
    // first: 2024 is 0x07E8, stored as E8 07.
    const uint8_t modified[8] = {0, 8, 7, 6, 5, 3, 0xE8, 0x07};
    const uint8_t created[8] = {0,
                                (uint8_t)c.tm_sec,
                                (uint8_t)c.tm_min,
                                (uint8_t)c.tm_hour,
                                (uint8_t)c.tm_mday,
                                (uint8_t)(c.tm_mon + 1),
                                (uint8_t)((c.tm_year + 1900) & 0xFF),
                                (uint8_t)((c.tm_year + 1900) >> 8)};
    ASSERT_EQ(lookup("/F"), MC_OK);
    // A look-up record holds the creation date at offset 8 and the modification date at 24; a
    // listing entry holds them at 0 and 8.
    EXPECT_EQ(memcmp(ee_host_ptr(REC + 24), modified, 8), 0);
    EXPECT_EQ(memcmp(ee_host_ptr(REC + 8), created, 8), 0);
    ASSERT_EQ(list("/*", 0, 1, 0x40000), MC_OK);
    EXPECT_EQ(memcmp(ee_host_ptr(0x40000 + 8), modified, 8), 0);
    EXPECT_EQ(memcmp(ee_host_ptr(0x40000), created, 8), 0);
}

TEST_F(Card, RenameNeverReplacesAnEntry)
{
    ASSERT_EQ(create("/A"), MC_OK);
    ASSERT_EQ(create("/B"), MC_OK);
    put_file(root / "A", "save a");
    put_file(root / "B", "save b");
    // A plain POSIX rename silently replaces an existing file, so the card has to refuse this case
    // itself.
    EXPECT_EQ(rename("/A", "B"), MC_NO_ENTRY);
    EXPECT_EQ(contents(root / "A"), "save a");
    EXPECT_EQ(contents(root / "B"), "save b");
    // The new name must be a single ordinary part, because a rename stays within its folder.
    for (const char *bad : {"", ".", "..", "x/y", "/C"}) EXPECT_EQ(rename("/A", bad), MC_NO_ENTRY) << bad;
    // A new name over 63 characters is refused here, whereas one inside a path is cut.
    EXPECT_EQ(rename("/A", std::string(64, 'c').c_str()), MC_NO_ENTRY);
    EXPECT_EQ(rename("/NONE", "C"), MC_NO_ENTRY);
    EXPECT_EQ(rename("/", "C"), MC_NO_ENTRY);
    EXPECT_EQ(rename("/A", "C"), MC_OK);
    EXPECT_EQ(contents(root / "C"), "save a");
    EXPECT_FALSE(fs::exists(root / "A"));
    ASSERT_EQ(create("/DIR", 0x20), MC_OK);
    ASSERT_EQ(create("/DIR/IN"), MC_OK);
    EXPECT_EQ(rename("/DIR", "C"), MC_NO_ENTRY);
    EXPECT_EQ(rename("/DIR", "DIR2"), MC_OK);
    EXPECT_TRUE(fs::exists(root / "DIR2/IN"));
}

TEST_F(Card, TransfersOutsideEeMemoryOrPastTheCardAreRefusedWhole)
{
    ASSERT_EQ(create("/F"), MC_OK);
    put_file(root / "F", std::string(300, 'x'));
    memset(ee_ram + EE_RAM_SIZE - 0x100, 0xEE, 0x100);
    // One byte more than the 0x100 left in RAM. The whole transfer is refused before a single byte
    // moves.
    EXPECT_EQ(read("/F", EE_RAM_SIZE - 0x100, 0, 0x101), MC_NO_ENTRY);
    EXPECT_EQ(ee_ram[EE_RAM_SIZE - 0x100], 0xEE);  // nothing moved
    EXPECT_EQ(read("/F", EE_RAM_SIZE - 0x100, 0, 0x100), MC_OK);
    EXPECT_EQ(write("/F", EE_RAM_SIZE - 0x100, 0, 0x101), MC_NO_ENTRY);
    // The scratchpad is 16 KB from 0x70000000, so 0x100 bytes from here end exactly at its last
    // byte, and 0x101 do not fit.
    EXPECT_EQ(read("/F", 0x70003F00, 0, 0x100), MC_OK);  // the scratchpad
    EXPECT_EQ(read("/F", 0x70003F00, 0, 0x101), MC_NO_ENTRY);
    EXPECT_EQ(read("/F", 0x10000000, 0, 4), MC_NO_ENTRY);  // I/O space
    EXPECT_EQ(write("/F", BUF, MC_FILE_MAX - 4, 5), MC_NO_ENTRY);
    // In 32 bits, offset plus length wraps to 0x10 and would look like a small write, so the range
    // check must not rely on that sum.
    EXPECT_EQ(write("/F", BUF, 0xFFFFFFF0u, 0x20), MC_NO_ENTRY);
    EXPECT_EQ(contents(root / "F"), std::string(300, 'x'));
    // Ending exactly at the limit is allowed, and the gap after the old 300 bytes is part of the
    // file's new size.
    EXPECT_EQ(write("/F", BUF, MC_FILE_MAX - 4, 4), MC_OK);
    EXPECT_EQ(fs::file_size(root / "F"), MC_FILE_MAX);
}

TEST_F(Card, AFullDiskKeepsTheOldSave)
{
    ASSERT_EQ(create("/S", 0x20), MC_OK);
    ASSERT_EQ(create("/S/SAVE"), MC_OK);
    put_file(root / "S/SAVE", std::string(1000, 'A'));
    fill(BUF, 8000, 3);
    // The limit is set in a child because it lasts for the rest of a process; the parent stays
    // free to make the same write succeed afterwards.
    pid_t pid = fork();
    if (pid == 0) {
        // A file-size limit stands in for a full disk.
        signal(SIGXFSZ, SIG_IGN);
        // With the signal ignored, writing past 4096 bytes returns an error instead of killing the
        // process, so the 8000-byte save fails partway.
        struct rlimit lim = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &lim);
        // The child reports through its exit status, since a failed expectation in it would not
        // reach the parent's test results.
        _exit(write("/S/SAVE", BUF, 0, 8000) == MC_NO_ENTRY ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(contents(root / "S/SAVE"), std::string(1000, 'A'));
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "S"), {}), 1);  // no temporary file left
    EXPECT_EQ(write("/S/SAVE", BUF, 0, 8000), MC_OK);
    EXPECT_EQ(contents(root / "S/SAVE"), std::string((const char *)ee_ram + BUF, 8000));
}

TEST_F(Card, InfoCountsPortsAndTheNopsAnswerZero)
{
    memset(ee_ram + REC, 0xEE, 16);
    EXPECT_EQ(call(mc_get_info, {0, REC}), MC_OK);
    EXPECT_EQ(ee_load32(nullptr, REC), 2u);
    EXPECT_EQ(ee_load32(nullptr, REC + 4), 1u);
    EXPECT_EQ(ee_load32(nullptr, REC + 8), 7000u);
    // Three words are stored, so the thirteenth byte keeps its fill.
    EXPECT_EQ(ee_ram[REC + 12], 0xEE);
    EXPECT_EQ(call(mc_get_info, {99, 0}), MC_OK);
    for (auto fn : {mc_nop_a, mc_nop_b, mc_nop_c}) EXPECT_EQ(call(fn, {}), MC_OK);
    // No entry was created in this test, so the calls themselves made the root folder.
    EXPECT_TRUE(fs::is_directory(root));
}

TEST_F(Card, WithoutAUsableRootEveryCallFails)
{
    // No data folder (its name does not fit), or a card folder name too long.
    std::string xdg = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
    unsetenv("TOVASK_MEMCARD");
    setenv("XDG_DATA_HOME", std::string(5000, 'x').c_str(), 1);
    // The first round has no card variable and a data folder name that is too long. The second has
    // a usable data folder but a card name that is too long, so it also shows that a bad card name
    // does not fall back to the data folder.
    for (int way = 0; way < 2; way++) {
        if (way == 1) {
            setenv("XDG_DATA_HOME", top.c_str(), 1);
            setenv("TOVASK_MEMCARD", std::string(4096, 'r').c_str(), 1);
        }
        memcard_reset();
        EXPECT_EQ(call(mc_get_info, {0, REC}), MC_NO_ENTRY);
        // Even the calls that do nothing need a usable root before they answer success.
        EXPECT_EQ(call(mc_nop_a, {}), MC_NO_ENTRY);
        EXPECT_EQ(create("/A"), MC_NO_ENTRY);
        EXPECT_EQ(lookup("/"), MC_NO_ENTRY);
        EXPECT_EQ(list("*", 0, 1, REC), MC_NO_ENTRY);
    }
    // Restores the variable for later tests; an empty value comes back as unset.
    if (xdg.empty()) unsetenv("XDG_DATA_HOME");
    else setenv("XDG_DATA_HOME", xdg.c_str(), 1);
}

TEST_F(Card, WithoutTheVariableTheCardIsInTheDataFolder)
{
    std::string xdg = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
    unsetenv("TOVASK_MEMCARD");
    setenv("XDG_DATA_HOME", (top / "data").c_str(), 1);
    memcard_reset();
    EXPECT_EQ(create("/A"), MC_OK);
    // The folders between top and the card did not exist, so the first create makes them all.
    EXPECT_TRUE(fs::exists(top / "data/tovask/memcard1/A"));
    if (xdg.empty()) unsetenv("XDG_DATA_HOME");
    else setenv("XDG_DATA_HOME", xdg.c_str(), 1);
}

TEST_F(Card, RequestKickSignalsTheGamesSemaphoreWithRaAsItWas)
{
    for (int rel = 0; rel < 2; rel++) {
        ht::use_release(rel);
        // The request block lies at a different address in each release, but the offsets used here
        // are the same: the number at 4, four arguments from 12 and the name at 1052.
        uint32_t r = release_addrs.data_mc_request;
        ee_store32(nullptr, r + 4, 5);
        for (int i = 0; i < 4; i++) ee_store32(nullptr, r + 12 + 4 * i, 0x100 + i);
        ht::put_string(r + 1052, "save");
        ee_store32(nullptr, release_addrs.data_mc_sema, 0x2A);
        EeCpu c{};
        c.gpr[EE_RA].d[0] = 0x130070;
        testing::internal::CaptureStderr();
        mc_request_kick(&c);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("request 5 (save) args 00000100 00000101 00000102 00000103"), std::string::npos) << log;
        ASSERT_EQ(ht::calls().size(), 1u);
        EXPECT_EQ(ht::calls()[0].slot, 1);  // game_sema_signal
        EXPECT_EQ(ht::calls()[0].a0, 0x2Au);
        // The replacement passes the call on with the game's own return address still in ra.
        EXPECT_EQ(ht::calls()[0].ra, 0x130070u);
        // The text "save" is still in memory, so the empty brackets in the log show that the name
        // is chosen by request number and not by whether there is text.
        ee_store32(nullptr, r + 4, 3);  // requests 2 to 4 carry no name
        testing::internal::CaptureStderr();
        mc_request_kick(&c);
        log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("request 3 () args"), std::string::npos) << log;
    }
}

}  // namespace
