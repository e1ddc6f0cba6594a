// The VU1 runner's debugging aids, switched on by this test's environment:
// the recording window, code snapshots, the one-time dump and the report of
// entries interpreted most often.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "runtime/kernel/ee_kernel.h"
#include "vif_fixture.h"

namespace {

class VuDebug : public VifTest {
  protected:
    void SetUp() override
    {
        VifTest::SetUp();
        log_level = 1;
        load("NOP [E] | NOP\nNOP | NOP\n");
    }
    std::string run_captured(int times = 1)
    {
        testing::internal::CaptureStderr();
        for (int k = 0; k < times; k++) vu_run(1, 0, 0);
        return testing::internal::GetCapturedStderr();
    }
};

std::vector<uint8_t> file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Programs starting at vertical blanks 100 to 119 are recorded (TOVASK_VUREC_FROM
// is 100), each record 33,480 bytes before and 17,088 after.
TEST_F(VuDebug, RecordsTwentyVerticalBlanks)
{
    // Named here, before the first VU1 start reads it, so that no other test
    // program opens the file.
    char path[] = "/tmp/vu_debug_rec_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv("TOVASK_VUREC", path, 1);
    vu1_top = 0x2A;
    for (uint32_t vb : {99u, 100u, 119u, 120u, 110u}) {
        vblank_count = vb;
        vu_run(1, 0, 0);
    }
    std::vector<uint8_t> rec = file_bytes(path);
    ASSERT_EQ(rec.size(), 2u * 50568);
    uint32_t top;
    memcpy(&top, &rec[704 + 2 * 16384], 4);
    EXPECT_EQ(top, 0x2Au);
    Vu after;
    memcpy(&after, &rec[33480], sizeof after);
    EXPECT_EQ(after.pc, 16u);  // the pair after the E pair's successor
    unlink(path);
}

uint64_t fnv_code_hash()
{
    uint64_t h = 0x14650FB0739D0383ull;
    for (size_t k = 0; k < sizeof vu1_code; k += 8) {
        uint64_t w;
        memcpy(&w, vu1_code + k, 8);
        h = (h ^ w) * 0x100000001B3ull;
    }
    return h;
}

TEST_F(VuDebug, SnapshotsReportEachNewCodeImage)
{
    uint32_t word = 0x12345678;
    vu_mpg_write(1, 0x100, &word, 1);
    char line[96];
    snprintf(line, sizeof line, "VU1 code snapshot 1: %016llX", (unsigned long long)fnv_code_hash());
    EXPECT_NE(run_captured().find(line), std::string::npos) << line;
    EXPECT_EQ(vu_code_changed_flags[1], 0);
    EXPECT_EQ(run_captured(), "");
    word = 0x9ABC;
    vu_mpg_write(1, 0x100, &word, 1);
    std::string err = run_captured();
    EXPECT_NE(err.find("VU1 code snapshot 2: "), std::string::npos) << err;
    EXPECT_NE(err.find(" program starts)"), std::string::npos) << err;
    // Back to the first image: already known.
    word = 0x12345678;
    vu_mpg_write(1, 0x100, &word, 1);
    EXPECT_EQ(run_captured(), "");
}

// Once more than 200 programs have started, memories are dumped once under
// "build" of the working folder.
TEST_F(VuDebug, DumpsOnceAfterTwoHundredPrograms)
{
    char dir[] = "/tmp/vu_debug_XXXXXX", home[4096];
    ASSERT_NE(getcwd(home, sizeof home), nullptr);
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(chdir(dir), 0);
    ASSERT_EQ(mkdir("build", 0700), 0);
    vu1_mem[3] = 0x33;
    vu_stats.programs = 0;
    EXPECT_EQ(run_captured(201).find("dumped"), std::string::npos);
    EXPECT_TRUE(file_bytes("build/vu1_mem.bin").empty());
    EXPECT_NE(run_captured().find("dumped VU1 code and data before starting 000"), std::string::npos);
    std::vector<uint8_t> mem = file_bytes("build/vu1_mem.bin"), code = file_bytes("build/vu1_code.bin");
    ASSERT_EQ(mem.size(), 16384u);
    EXPECT_EQ(memcmp(mem.data(), vu1_mem, 16384), 0);
    EXPECT_EQ(memcmp(code.data(), vu1_code, 16384), 0);
    vu1_mem[3] = 0x44;
    EXPECT_EQ(run_captured().find("dumped"), std::string::npos);
    EXPECT_EQ(file_bytes("build/vu1_mem.bin")[3], 0x33);
    unlink("build/vu1_mem.bin");
    unlink("build/vu1_code.bin");
    rmdir("build");
    EXPECT_EQ(chdir(home), 0);
    rmdir(dir);
}

TEST_F(VuDebug, ReportsEntriesInterpretedMostOften)
{
    vu_stats.vu1_interp = 16383;
    vu_stats.vu1_starts[0] = 600;
    vu_stats.vu1_starts[5] = 400;
    std::string err = run_captured();
    EXPECT_NE(err.find("interpreted from 000: 601 times"), std::string::npos) << err;
    EXPECT_EQ(err.find("from 028"), std::string::npos) << err;
    EXPECT_EQ(run_captured(), "");  // not the 16384th
}

}  // namespace
