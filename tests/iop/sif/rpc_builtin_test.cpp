// The built-in RPC servers: registration order, iopheap, loadfile, rvxt and the log-only servers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "iop/sif/rpc_builtin.h"
#include "iop/sif/rpc_server.h"
#include "iop/sif/sif.h"
#include "runtime/kernel/ee_kernel.h"
#include "runtime/log.h"
#include "runtime/memory/ee_memory.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Calls the built-in server handlers directly, without command packets, and checks the answer
// words and the log. A test puts its request into in, run clears out and invokes the handler, and
// out_word reads the answer back. The servers keep state between calls, such as the heap pointer,
// the module id and the rvxt counter, so the expected values depend on the order of the calls in a
// test. sif_init puts that state back to its start, both in SetUp and in the middle of a test.
struct Servers : ::testing::Test {
    EeCpu ctx{};
    std::vector<uint8_t> in = std::vector<uint8_t>(512);
    std::vector<uint8_t> out = std::vector<uint8_t>(RPC_REPLY_AREA);

    void SetUp() override
    {
        ee_ram_alloc();
        // The environment belongs to the whole process, so a value from the shell or an earlier
        // test would otherwise change the answers.
        unsetenv("TOVASK_RVXT_HLE");
        unsetenv("TOVASK_RVXT_DUMP");
        sif_init();
        log_level = 1;
    }
    void TearDown() override
    {
        // Restored here as well, so a test that raises the level cannot affect other fixtures,
        // even if an assertion ends it early.
        log_level = 1;
    }
    void set_in(uint32_t k, uint32_t v)
    {
        // Copied as bytes into word k; in has 512 bytes, so k must stay below 128.
        memcpy(in.data() + 4 * k, &v, 4);
    }
    uint32_t out_word(uint32_t k) const
    {
        uint32_t v;
        memcpy(&v, out.data() + 4 * k, 4);
        return v;
    }
    void run(RpcHandler h, uint32_t fn, uint32_t in_size, uint32_t out_size)
    {
        // Clears old answers, so a handler that writes nothing reads back as zero.
        std::fill(out.begin(), out.end(), 0);
        h(&ctx, fn, in.data(), in_size, out.data(), out_size);
    }
};

// Matches any part of the log, not necessarily a whole line.
bool has_line(const std::string &log, const std::string &text)
{
    return log.find(text) != std::string::npos;
}

TEST_F(Servers, BuiltInServersInTheirOrder)
{
    const struct {
        uint32_t sid;
        const char *name;
    } order[] = {
        {0x80000001, "fileio"},    {0x80000003, "iopheap"},   {0x80000006, "loadfile"},    {0x80000592, "cdvd-init"},
        {0x80000593, "cdvd-scmd"}, {0x80000595, "cdvd-ncmd"}, {0x80000596, "cdvd-search"}, {0x80000597, "cdvd-ready"},
        {0x80000100, "pad"},       {0x80000101, "pad-ext"},   {0x80000400, "mcserv"},      {0x80000701, "libsd"},
        {0x00000900, "rvxt"},      {0x80001300, "dbc"},       {0x90000200, "cri-adxi"},    {0x80001400, "mc2"},
    };
    for (uint32_t i = 0; i < 16; i++) {
        const RpcServer *s = rpc_server_find(order[i].sid);
        ASSERT_NE(s, nullptr) << order[i].name;
        EXPECT_STREQ(s->name, order[i].name);
        EXPECT_NE(s->handler, nullptr) << order[i].name;
        // The default buffer follows from the position in the table. rvxt, at index 12, has a
        // fixed address but still uses up its place: dbc at index 13 gets 0x100000 + 0x27000 =
        // 0x127000.
        EXPECT_EQ(s->buffer, order[i].sid == 0x900 ? 0xE0000u : 0x100000u + 0x3000 * i) << order[i].name;
    }
}

TEST_F(Servers, IopheapAddresses)
{
    struct Case {
        uint32_t request, answer;
    } cases[] = {
        {1, 0x140000},   {65, 0x140040}, {1, 0x1400C0},
        {0, 0x140100},   {0, 0x140140},  // zero bytes still take a unit: no shared address
        {0xFFFFFFC1, 0},                 // would wrap a 32-bit pointer back to the start
        {64, 0},                         // the pointer stays past the end
    };
    // The cases share one heap, so their order matters. Sizes round up to 64 bytes: 65 takes 0x80,
    // which moves the next address from 0x140040 to 0x1400C0.
    for (const Case &c : cases) {
        set_in(0, c.request);
        run(iopheap_server, 1, 4, 4);
        EXPECT_EQ(out_word(0), c.answer) << c.request;
    }
    sif_init();
    set_in(0, 1000);
    run(iopheap_server, 1, 0, 4);  // no input bytes: a request of 0
    EXPECT_EQ(out_word(0), 0x140000u);
    // The zero request took one unit; had the 1000 been read, it would have taken 0x400 bytes and
    // this address would be 0x140400. The size asked for here is exactly what is left.
    set_in(0, 0x200000 - 0x140040);
    run(iopheap_server, 1, 4, 4);
    EXPECT_EQ(out_word(0), 0x140040u);  // ends exactly at the end of IOP memory
    CaptureStderr();
    set_in(0, 1);
    run(iopheap_server, 1, 4, 4);
    EXPECT_EQ(out_word(0), 0u);
    std::string log = GetCapturedStderr();
    EXPECT_TRUE(has_line(log, "IOP heap exhausted"));
    EXPECT_TRUE(has_line(log, "iopheap alloc 64 bytes -> 00000000"));
    // Called without run, which would clear this byte: the zero below must come from the server
    // itself.
    out[0] = 0xFF;
    iopheap_server(&ctx, 2, in.data(), 4, out.data(), 4);
    EXPECT_EQ(out_word(0), 0u);
}

TEST_F(Servers, LoadfileAnswers)
{
    run(loadfile_server, 255, 0, 4);
    // Four characters without a terminator, hence memcmp.
    EXPECT_EQ(memcmp(out.data(), "2800", 4), 0);

    strcpy(reinterpret_cast<char *>(in.data() + 8), "cdrom0:\\MODULES\\OTHER.IRX;1");
    CaptureStderr();
    // The path starts at offset 8, and 264 is that offset plus the 256 bytes a path may take.
    run(loadfile_server, 0, 264, 8);
    EXPECT_EQ(out_word(0), 1u);
    run(loadfile_server, 1, 264, 8);
    EXPECT_EQ(out_word(0), 2u);
    EXPECT_EQ(out_word(1), 0u);
    std::string log = GetCapturedStderr();
    EXPECT_TRUE(has_line(log, "LoadModule cdrom0:\\MODULES\\OTHER.IRX;1"));
    EXPECT_FALSE(has_line(log, "could not run"));

    strcpy(reinterpret_cast<char *>(in.data() + 8), "cdrom0:\\SOUND\\VXT.IRX;1");
    CaptureStderr();
    run(loadfile_server, 0, 264, 8);
    EXPECT_TRUE(
        has_line(GetCapturedStderr(), "cdrom0:\\SOUND\\VXT.IRX;1 could not run: the sound effects stay silent"));
    // A module that could not run still gets the next id, so the caller sees a successful load.
    EXPECT_EQ(out_word(0), 3u);

    // Ids start again at 1. The path in the input is still the one from above, so only the
    // variable differs.
    sif_init();
    setenv("TOVASK_RVXT_HLE", "1", 1);
    CaptureStderr();
    run(loadfile_server, 0, 264, 8);
    EXPECT_FALSE(has_line(GetCapturedStderr(), "could not run"));
    EXPECT_EQ(out_word(0), 1u);
    unsetenv("TOVASK_RVXT_HLE");
}

TEST_F(Servers, LoadfilePathMustEndWithinTheLimitAndTheInput)
{
    memset(in.data(), 'A', in.size());
    struct Case {
        uint32_t in_size;
        uint32_t end;  // offset of the terminator
        bool accepted;
    } cases[] = {
        {512, 8 + 255, true}, {512, 8 + 256, false}, {20, 19, true}, {20, 20, false}, {4, 4, false},
    };
    for (const Case &c : cases) {
        // Wipes the previous case's terminator: the zero left at offset 263 would otherwise make
        // the second case acceptable.
        memset(in.data(), 'A', in.size());
        // Offset 8 + 255 leaves 255 characters and the terminator, just 256 bytes. In the cases of
        // 20 bytes, offset 19 is the last input byte and offset 20 is already outside.
        in[c.end] = 0;
        CaptureStderr();
        run(loadfile_server, 0, c.in_size, 8);
        std::string log = GetCapturedStderr();
        EXPECT_EQ(has_line(log, "LoadModule AAA"), c.accepted) << c.in_size << " " << c.end;
        EXPECT_EQ(has_line(log, "no path within 256 bytes"), !c.accepted) << c.in_size << " " << c.end;
        EXPECT_NE(out_word(0), 0u);  // the game still gets a module id
    }
}

TEST_F(Servers, RvxtAnswers)
{
    run(rvxt_server, 85, 0, 8);
    EXPECT_EQ(out_word(0), 85u);
    EXPECT_EQ(out_word(1), 1u);
    run(rvxt_server, 2, 0, 32);
    EXPECT_EQ(out_word(0), 2u);
    EXPECT_EQ(out_word(1), 2u);  // the counter advanced for function 85 too
    run(rvxt_server, 0x1234, 0, 8);
    EXPECT_EQ(out_word(0), 0x1234u);  // 16 bits of the function number
    EXPECT_EQ(out_word(1), 3u);
    // The next full answer therefore carries 4, not 5.
    run(rvxt_server, 3, 0, 4);  // too small for an answer: nothing, and no count
    EXPECT_EQ(out_word(0), 0u);
    run(rvxt_server, 3, 0, 8);
    EXPECT_EQ(out_word(1), 4u);

    CaptureStderr();
    run(rvxt_server, 7, 16, 8);
    run(rvxt_server, 7, 16, 8);
    run(rvxt_server, 300, 16, 8);
    std::string log = GetCapturedStderr();
    size_t first = log.find("fn 7 (16 bytes in, 8 out): not implemented");
    ASSERT_NE(first, std::string::npos);
    // The search resumes one character after the first hit, so it can only find a second report.
    EXPECT_EQ(log.find("fn 7 (", first + 1), std::string::npos);  // once per function
    EXPECT_FALSE(has_line(log, "fn 300"));
    // At level 2 the limit of one report per function no longer applies, and function 300, silent
    // at level 1, is reported too.
    log_level = 2;
    CaptureStderr();
    run(rvxt_server, 7, 16, 8);
    run(rvxt_server, 300, 16, 8);
    log = GetCapturedStderr();
    EXPECT_TRUE(has_line(log, "fn 7 ("));
    EXPECT_TRUE(has_line(log, "fn 300 ("));
}

TEST_F(Servers, RvxtDumpsItsInput)
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/rvxt_dumpXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("TOVASK_RVXT_DUMP", dir, 1);
    // Run after the variable is set, so the dump starts with it in place and the file numbers
    // begin at 00000.
    sif_init();
    memcpy(in.data(), "abcdef", 6);
    run(rvxt_server, 0x21, 6, 8);
    run(rvxt_server, 5, 2, 8);
    unsetenv("TOVASK_RVXT_DUMP");
    // The names hold a running number, the function in three hex digits and the input size in
    // decimal: 0x21 with 6 bytes gives 00000_021_6.
    std::string first = std::string(dir) + "/00000_021_6.bin", second = std::string(dir) + "/00001_005_2.bin";
    FILE *f = fopen(first.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Zeroed and larger than the file: the read shows that the file has exactly 6 bytes, and the
    // text is terminated for the comparison.
    char buf[16] = {};
    EXPECT_EQ(fread(buf, 1, sizeof buf, f), 6u);
    fclose(f);
    EXPECT_STREQ(buf, "abcdef");
    // Removal doubles as the check that the second file exists. Both must be gone before rmdir,
    // which takes only an empty directory.
    EXPECT_EQ(remove(second.c_str()), 0);
    remove(first.c_str());
    rmdir(dir);
}

TEST_F(Servers, LogServerShowsTheInputAsText)
{
    // The handler gets no sid as an argument; this global is what makes the log say mcserv.
    rpc_current_sid = 0x80000400;
    // The bytes 01 and FF are not printable and appear as dots.
    memcpy(in.data(), "save\x01\xFFok", 8);
    CaptureStderr();
    run(rpc_log_server, 3, 8, 16);
    EXPECT_TRUE(has_line(GetCapturedStderr(), "mcserv fn 3, 8 bytes in, 16 out: \"save..ok\""));
    memset(in.data(), 'x', 100);
    CaptureStderr();
    run(rpc_log_server, 1, 100, 0);
    // The closing quote right after 64 characters shows that the other 36 were left out.
    EXPECT_TRUE(has_line(GetCapturedStderr(), "out: \"" + std::string(64, 'x') + "\""));
}

}  // namespace
