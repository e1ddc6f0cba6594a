// The VIF1 and VU1 blocks of GS recordings: round trips with a command held
// across the save, damaged blocks refused, and the statistics lines.
#include <cstdio>
#include <random>

#include "gs/gs_test_util.h"
#include "vif_fixture.h"

namespace {

// The block with a 32-bit value put at offset, or cut there when it lies at or
// past the end.
std::vector<uint8_t> damaged(std::vector<uint8_t> b, size_t offset, uint32_t value)
{
    if (offset + 4 <= b.size()) memcpy(&b[offset], &value, 4);
    else b.resize(offset);
    return b;
}

class VifState : public VifTest {};

// A recording made while a command is split across transfers replays to the
// same memory and registers as the stream fed in one go.
TEST_F(VifState, RoundTripWithAHeldCommand)
{
    std::mt19937 rng(3);
    Stream s = mixed_stream(rng);
    vif1_write_qwords(s.w.data(), (int)(s.w.size() / 4));
    Snapshot whole = snapshot();

    // Fed a quadword at a time up to the first one that leaves data held.
    reset_units();
    size_t cut = 0;
    for (size_t q = 0; q < s.w.size() / 4 && !cut; q++) {
        vif1_write_qwords(&s.w[4 * q], 1);
        if (vif_units[1].pending != VIF_NONE && vif_units[1].held > 0) cut = q + 1;
    }
    ASSERT_NE(cut, 0u);
    TempFile file;
    EXPECT_EQ(vif1_state_io(file.f, 1), 1u);
    EXPECT_EQ(vu1_state_io(file.f, 1), 1);
    EXPECT_EQ(file.bytes().size(), sizeof(Vif) + VU1_STATE_SIZE);

    reset_units();
    vif_units[1].MASK = 0x1234;
    rewind(file.f);
    EXPECT_EQ(vif1_state_io(file.f, 0), 1u);
    EXPECT_EQ(vu1_state_io(file.f, 0), 1);
    EXPECT_EQ(code_epoch, 1);
    EXPECT_EQ(vu_code_changed_flags[1], 1);
    vif1_write_qwords(s.w.data() + 4 * cut, (int)(s.w.size() / 4 - cut));
    EXPECT_TRUE(snapshot() == whole);
}

// Fields used as sizes, masks or indices are checked; a damaged block leaves
// VIF1 as it was (its counters cleared) and says why.
TEST_F(VifState, DamagedVif1BlocksAreRefused)
{
    Stream s;
    s.cmd(0x01, 0, 0x0404).unpack(0x6C, 8, 0).words({1, 2, 3});  // V4-32 wanting 32 words, 3 held
    s.feed(1);
    ASSERT_EQ(vif_units[1].pending >> 24, 0x6Cu);
    TempFile file;
    ASSERT_EQ(vif1_state_io(file.f, 1), 1u);
    std::vector<uint8_t> good = file.bytes();

    struct Case {
        const char *what;
        size_t offset;
        uint32_t value;
    } cases[] = {
        {"held past needed", 12, 33},
        {"held equal to needed", 12, 32},
        {"needed past the hold buffer", 8, 65537},
        {"needed not the command's", 8, 31},
        {"pending without data", 4, 0x01000000},
        {"CL", 262160, 0x100},
        {"MODE", 262168, 4},
        {"BASE", 262208, 0x400},
        {"ITOPS", 262220, 0x400},
        {"TOPS", 262216, 0x7FF},
        {"DBF", 262228, 2},
        {"short", good.size() - 1, 0},
    };
    log_level = 1;
    for (const Case &c : cases) {
        file.set(damaged(good, c.offset, c.value));
        vif_units[1].counters[1] = 5;
        vif_units[1].MASK = 0x77;
        testing::internal::CaptureStderr();
        EXPECT_EQ(vif1_state_io(file.f, 0), 0u) << c.what;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("VIF1 state not loaded"), std::string::npos) << c.what;
        EXPECT_EQ(vif_units[1].counters[1], 0u) << c.what;
        EXPECT_EQ(vif_units[1].MASK, 0x77u) << c.what;
        EXPECT_EQ(vif_units[1].needed, 32u) << c.what;
    }
    // With nothing pending, needed and held mean nothing; id is VIF1's.
    std::vector<uint8_t> idle = good;
    uint32_t none = VIF_NONE, junk = 0xFFFFFFF0, id = 7;
    memcpy(&idle[4], &none, 4);
    memcpy(&idle[8], &junk, 4);
    memcpy(&idle[0], &id, 4);
    file.set(idle);
    EXPECT_EQ(vif1_state_io(file.f, 0), 1u);
    EXPECT_EQ(vif_units[1].id, 1);
    EXPECT_EQ(vif_units[1].CL, 4u);
}

TEST_F(VifState, Vu1BlockChecksAndRestoresConstants)
{
    for (VuDecoded &d : vu_decoded[1]) d.decoded = 1;
    vu1_mem[5] = 0x55;
    vu1_code[9] = 0x99;
    vu1_top = 0x123;
    vu1_itop = 0x321;
    v1->vi[2] = 77;
    TempFile file;
    ASSERT_EQ(vu1_state_io(file.f, 1), 1);
    std::vector<uint8_t> good = file.bytes();
    ASSERT_EQ(good.size(), VU1_STATE_SIZE);

    struct Case {
        const char *what;
        size_t offset;
        uint32_t value;
    } cases[] = {
        {"fl_pos", 652, 4},  {"q_wait", 580, 14},  {"q_wait negative", 580, 0xFFFFFFFF},
        {"p_wait", 588, 55}, {"pc", 656, 0x4000},  {"pc unaligned", 656, 0x104},
        {"TOP", 704, 0x7FF}, {"ITOP", 708, 0x400}, {"short", VU1_STATE_SIZE - 1, 0},
    };
    log_level = 1;
    for (const Case &c : cases) {
        file.set(damaged(good, c.offset, c.value));
        v1->vi[2] = 1;
        testing::internal::CaptureStderr();
        EXPECT_EQ(vu1_state_io(file.f, 0), 0) << c.what;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("VU1 state not loaded"), std::string::npos) << c.what;
        EXPECT_EQ(v1->vi[2], 1) << c.what;
        EXPECT_EQ(code_epoch, 0) << c.what;
    }

    // Masks, unit number, memory pointers and vi0 never come from the file.
    std::vector<uint8_t> odd = good;
    uint32_t all = 0xFFFFFFFF;
    uint64_t ptr = 0x1000;
    for (size_t off : {680, 684, 688}) memcpy(&odd[off], &all, 4);
    memcpy(&odd[664], &ptr, 8);
    memcpy(&odd[672], &ptr, 8);
    odd[512] = 9;
    file.set(odd);
    memset(vu1_mem, 0, sizeof vu1_mem);
    memset(vu1_code, 0, sizeof vu1_code);
    EXPECT_EQ(vu1_state_io(file.f, 0), 1);
    EXPECT_EQ(v1->mem, vu1_mem);
    EXPECT_EQ(v1->code, vu1_code);
    EXPECT_EQ(v1->mem_mask, 0x3FFFu);
    EXPECT_EQ(v1->code_mask, 0x3FFFu);
    EXPECT_EQ(v1->id, 1);
    EXPECT_EQ(v1->vi[0], 0);
    EXPECT_EQ(v1->vi[2], 77);
    EXPECT_EQ(vu1_mem[5], 0x55);
    EXPECT_EQ(vu1_code[9], 0x99);
    EXPECT_EQ(vu1_top, 0x123u);
    EXPECT_EQ(vu1_itop, 0x321u);
    // Every VU1 pair is decoded afresh, under a new epoch.
    for (const VuDecoded &d : vu_decoded[1]) ASSERT_EQ(d.decoded, 0);
    EXPECT_EQ(code_epoch, 1);
    EXPECT_EQ(vu_code_changed_flags[1], 1);
}

TEST_F(VifState, StatisticsLines)
{
    log_level = 1;
    testing::internal::CaptureStderr();
    vif_log_stats();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    vif_units[1].counters[0x14] = 3;
    vif_units[1].counters[0x6C] = 12;
    testing::internal::CaptureStderr();
    vif_log_stats();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("VIF1 commands: 14:3 6C:12\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("VIF0"), std::string::npos);

    // More than the line holds: cut at a whole entry, never past 512 bytes.
    for (auto &c : vif_units[0].counters) c = 0xFFFFFFFFFFFFFFFFull;
    testing::internal::CaptureStderr();
    vif_log_stats();
    err = testing::internal::GetCapturedStderr();
    size_t at = err.find("VIF0 commands:"), end = err.find('\n', at);
    ASSERT_NE(at, std::string::npos);
    std::string entries = err.substr(at + 14, end - at - 14);
    EXPECT_LT(entries.size(), 512u);
    EXPECT_EQ(entries.size() % 24, 0u) << entries;  // " XX:" and 20 digits each

    vu_stats.programs = 5;
    vu_stats.pairs = 99;
    testing::internal::CaptureStderr();
    vu_log_stats();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("5 programs, 99 instruction pairs"), std::string::npos);
}

}  // namespace
