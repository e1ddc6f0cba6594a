// SIF syscalls, transfers, command packets, RPC round trips and the reply ring.
#include "sif_client.h"

#include "iop/sif/rpc_server.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Drives the SIF layer through its syscalls, as EE code would, and checks memory, log and reply
// packets. A test stages a packet in EE memory and transfers it to the IOP command buffer, where
// it is handled at once; answers collect in a ring until drain delivers them one by one to a
// callback. Nothing is delivered before the EE has named its receive buffer, so tests that expect
// answers begin with init_cmd. Several tests fill memory with a marker first, which tells written
// bytes from untouched ones at the cut-off points.
constexpr uint32_t PAD_SID = 0x80000100, PAD_BUFFER = 0x100000 + 8 * 0x3000;
// iopheap is the second server registered, index 1, which puts its buffer at 0x103000; a change in
// the registration order moves it.
constexpr uint32_t HEAP_SID = 0x80000003, HEAP_BUFFER = 0x100000 + 1 * 0x3000;

using Sif = SifClient;

TEST_F(Sif, RegistersAndSyscallResults)
{
    struct Case {
        const char *what;
        Packet writes;  // register, value pairs
        int32_t reg;
        int32_t expect;
    } cases[] = {
        {"command buffer at start", {}, 2, 0x1F000},
        {"flags at start", {}, 4, 0x70000},
        {"register 3 ORs", {3, 0x1, 3, 0x4}, 3, 0x5},
        {"register 4 ORs", {4, 0x1}, 4, 0x70001},
        {"register 2 replaces", {2, 0x1234}, 2, 0x1234},
        {"register 8 ignored", {8, 0x99}, 8, 0},
        {"-1 and -33 share slot 31", {uint32_t(-33), 0x77}, -1, 0x77},
        {"software register 0", {uint32_t(-32), 0x55}, -64, 0x55},
    };
    // Each case starts from fresh registers, because registers 3 and 4 only gather bits: 0x1 and
    // then 0x4 read back as 0x5.
    for (const Case &c : cases) {
        sif_init();
        // Takes a register and its value at a time; with no writes the loop is skipped and the
        // initial value is read. Negative numbers select a slot by their low five bits, so -32 and
        // -64 both reach slot 0.
        for (size_t i = 0; i < c.writes.size(); i += 2)
            EXPECT_EQ(sif_ee_syscall(&ctx, 121, 0, c.writes[i], c.writes[i + 1], 0), 0) << c.what;
        EXPECT_EQ(sif_ee_syscall(&ctx, 122, 0, uint32_t(c.reg), 0, 0), c.expect) << c.what;
    }
    EXPECT_EQ(sif_ee_syscall(&ctx, 118, 0, 0, 0, 0), -1);
    EXPECT_EQ(sif_ee_syscall(&ctx, 120, 0, 0, 0, 0), 0);
    EXPECT_EQ(sif_ee_syscall(&ctx, 123, 0, 0, 0, 0), 0);
    // Transfer ids count up from 1 after sif_init, which last ran in the final case of the loop.
    EXPECT_EQ(transfer(STAGE, 0x2000, 4), 1);
    EXPECT_EQ(transfer(STAGE, 0x2000, 4), 2);
    EXPECT_EQ(sif_ee_syscall(&ctx, 119, 0, RECORD, 0, 0), 3);  // counted even with no records
}

TEST_F(Sif, TransfersReduceAndWrapIopAddresses)
{
    const char text[] = "0123456789abcdefghijklmnopqrstu";  // 32 bytes with the terminator
    ee_put(STAGE, text, 32);
    // IOP memory ends at 0x200000, so 16 bytes fit and the other 16 continue at address 0.
    transfer(STAGE, 0x1FFFF0, 32);
    EXPECT_EQ(memcmp(iop_ram + 0x1FFFF0, text, 16), 0);
    EXPECT_EQ(memcmp(iop_ram, text + 16, 16), 0);

    // The mirror at 0x21F000 is the command buffer: the command is handled.
    const uint32_t saddr[5] = {20, 0, SIF_CMD_CHANGE_SADDR, 0, RECV | 0xA0000000u};
    ee_put(STAGE, saddr, sizeof saddr);
    CaptureStderr();
    transfer(STAGE, 0x21F000, sizeof saddr);
    // The segment bits are dropped from the address: A0080000 is stored as 00080000.
    EXPECT_TRUE(has_line(GetCapturedStderr(), "CHANGE_SADDR: EE receive buffer 00080000"));
    // A reply counts as pending only once a receive buffer is known, so this shows that the
    // command really took effect.
    sif_reply_push(saddr, 20);
    EXPECT_TRUE(sif_reply_pending());
}

TEST_F(Sif, TransferFromTheEndOfRamIsCut)
{
    memset(ee_ram + 0x1FFFFF0, 0xAB, 16);
    // A different marker from the source, so the last copied byte, 0x400F, and the first untouched
    // one, 0x4010, can be told apart.
    memset(iop_ram + 0x4000, 0xCD, 64);
    CaptureStderr();
    transfer(0x1FFFFF0, 0x4000, 64);  // past 0x2000000 lies I/O space, not RAM
    EXPECT_TRUE(has_line(GetCapturedStderr(), "transfer of 64 bytes from 01FFFFF0 cut to 16"));
    EXPECT_EQ(iop_ram[0x400F], 0xAB);
    EXPECT_EQ(iop_ram[0x4010], 0xCD);
}

TEST_F(Sif, RepliesToABufferAtTheEndOfRamAreCut)
{
    send(SIF_CMD_CHANGE_SADDR, {0x01FFFFF0});
    // The host allocation goes on past the end of RAM; the marker there would reveal a copy that
    // was not cut.
    memset(ee_ram + EE_RAM_SIZE, 0x5A, EE_MEM_SLACK);
    const uint32_t p[12] = {48, 0, 0x123, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    sif_reply_push(p, sizeof p);
    CaptureStderr();
    // An empty callback, since on_packet reads from RECV and this test has moved the receive
    // buffer elsewhere.
    sif_reply_drain(&ctx, [](EeCpu *) {});
    EXPECT_TRUE(has_line(GetCapturedStderr(), "EE write of 48 bytes at 01FFFFF0 cut to 16"));
    // A cut packet is still used up; it does not stay in the ring to be tried again.
    EXPECT_FALSE(sif_reply_pending());
    EXPECT_EQ(memcmp(ee_ram + 0x01FFFFF0, p, 16), 0);
    for (uint32_t i = 0; i < EE_MEM_SLACK; i++) ASSERT_EQ(ee_ram[EE_RAM_SIZE + i], 0x5A) << i;
}

TEST_F(Sif, RepliesWaitForTheReceiveBufferAndKeepOrder)
{
    for (uint32_t i = 1; i <= 3; i++) {
        const uint32_t p[5] = {20, 0, 0x100 + i, 0, i};
        sif_reply_push(p, sizeof p);
    }
    // The three packets are held, but with no receive buffer they are neither pending nor
    // delivered.
    EXPECT_FALSE(sif_reply_pending());
    EXPECT_TRUE(drain().empty());
    // With option 0 this command adds no reply of its own, so exactly the three earlier packets
    // come out.
    init_cmd();
    EXPECT_TRUE(sif_reply_pending());
    auto got = drain();
    ASSERT_EQ(got.size(), 3u);
    for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(got[i], (Packet{20, 0, 0x101 + i, 0, i + 1}));
    EXPECT_FALSE(sif_reply_pending());
}

TEST_F(Sif, RingHoldsSixtyThreePackets)
{
    init_cmd();
    for (uint32_t i = 0; i < 63; i++) {
        const uint32_t p[4] = {16, 0, 0x200 + i, 0};
        sif_reply_push(p, sizeof p);
    }
    CaptureStderr();
    const uint32_t extra[4] = {16, 0, 0x300, 0};
    // The 64th packet is the one dropped; those already queued stay, as the last id, 0x200 + 62,
    // confirms below.
    sif_reply_push(extra, sizeof extra);
    bind(PAD_SID);  // its RPC_END is lost too, and says so
    std::string log = GetCapturedStderr();
    EXPECT_TRUE(has_line(log, "reply queue full"));
    // The number in the message is the command whose answer was lost, not the server's sid.
    EXPECT_TRUE(has_line(log, "RPC_END for 80000009 dropped: its EE caller waits forever"));
    auto got = drain();
    ASSERT_EQ(got.size(), 63u);
    EXPECT_EQ(got.back()[2], 0x200u + 62);
}

TEST_F(Sif, InitCmdOptionOneQueuesOneSetSreg)
{
    init_cmd(0);
    EXPECT_TRUE(drain().empty());
    CaptureStderr();
    init_cmd(1);
    std::string log = GetCapturedStderr();
    EXPECT_TRUE(has_line(log, "INIT_CMD: EE receive buffer 00080000"));
    EXPECT_TRUE(has_line(log, "INIT_CMD opt 1"));
    auto got = drain();
    ASSERT_EQ(got.size(), 1u);
    // 24 bytes make six words: the four header words, then register 0 and its value 1.
    EXPECT_EQ(got[0], (Packet{24, 0, SIF_CMD_SET_SREG, 0, 0, 1}));
    send(SIF_CMD_SET_SREG, {0, 1});  // from the EE: nothing to answer
    EXPECT_TRUE(drain().empty());
}

TEST_F(Sif, BindCallAndRdataRoundTrips)
{
    init_cmd();
    CaptureStderr();
    bind(HEAP_SID);
    EXPECT_TRUE(has_line(GetCapturedStderr(), "bind to server 80000003 (iopheap)"));
    EXPECT_EQ(drain(), std::vector<Packet>{rpc_end_answer(SIF_CMD_RPC_BIND, HEAP_SID, HEAP_BUFFER)});

    // The EE sends its arguments into the server's buffer, then calls.
    const uint32_t args[1] = {100};
    // Staged 0x100 further on, because send builds its packet at STAGE and would overwrite the
    // arguments.
    ee_put(STAGE + 0x100, args, 4);
    // The arguments must be in the server's buffer before the call packet goes out, since the call
    // is handled during its transfer.
    transfer(STAGE + 0x100, HEAP_BUFFER, 4);
    call(HEAP_SID, 1, 4, 0x70000, 16);
    EXPECT_EQ(drain(), std::vector<Packet>{rpc_end_answer(SIF_CMD_RPC_CALL, HEAP_SID, HEAP_BUFFER)});
    // The first allocation after sif_init, so the heap's start address comes back.
    EXPECT_EQ(ee_word(0x70000), 0x140000u);
    EXPECT_EQ(ee_word(0x70004), 0u);

    // Data back from IOP memory, wrapping at its end, into the scratchpad.
    for (int i = 0; i < 16; i++) iop_ram[(0x1FFFF8 + i) & 0x1FFFFF] = uint8_t(i + 1);
    // The source wraps after 8 bytes to IOP address 0; the target is offset 0x10 of the
    // scratchpad.
    rdata(0x1FFFF8, 0x70000010, 16);
    EXPECT_EQ(drain(), std::vector<Packet>{rpc_end_answer(SIF_CMD_RPC_RDATA, 0, 0)});
    for (int i = 0; i < 16; i++) EXPECT_EQ(ee_spr[0x10 + i], i + 1);
}

TEST_F(Sif, BindToAnUnknownSidRegistersItOnce)
{
    init_cmd();
    const uint32_t buffer = 0x100000 + 16 * 0x3000;  // after the sixteen built-in servers
    CaptureStderr();
    bind(0x12345678);
    bind(0x12345678);
    EXPECT_TRUE(has_line(GetCapturedStderr(), "bind to server 12345678 (unknown-12345678)"));
    // Both binds get the same answer, with the buffer of index 16: 0x100000 + 0x30000 = 0x130000.
    auto answer = rpc_end_answer(SIF_CMD_RPC_BIND, 0x12345678, buffer);
    EXPECT_EQ(drain(), (std::vector<Packet>{answer, answer}));
    rpc_server_register(0x5555, "next", nullptr);
    EXPECT_EQ(rpc_server_find(0x5555)->buffer, buffer + 0x3000);  // only one entry was added

    // Nonzero beforehand, so the zeros below prove that the call cleared the receive area.
    memset(ee_ram + 0x70000, 0xEE, 8);
    CaptureStderr();
    call(0x12345678, 7, 12, 0x70000, 8);
    EXPECT_TRUE(has_line(GetCapturedStderr(), "call to an unknown server, fn 7 (12 bytes in, 8 out)"));
    EXPECT_EQ(ee_word(0x70000), 0u);
    EXPECT_EQ(ee_word(0x70004), 0u);
}

TEST_F(Sif, BindWithAFullTableIsRefused)
{
    init_cmd();
    // Together with the sixteen built-in servers these leave no room for bind to add an entry.
    for (uint32_t i = 0; i < 48; i++) rpc_server_register(0x7000 + i, "filler", nullptr);
    CaptureStderr();
    bind(0xABCD);
    EXPECT_TRUE(has_line(GetCapturedStderr(), "bind to server 0000ABCD (not implemented)"));
    // The refusal is still answered, with server and buffer 0, so the EE caller does not wait for
    // good.
    EXPECT_EQ(drain(), std::vector<Packet>{rpc_end_answer(SIF_CMD_RPC_BIND, 0, 0)});
    EXPECT_EQ(rpc_server_find(0xABCD), nullptr);
}

TEST_F(Sif, CallsWithoutAReceiveAreaWriteNothing)
{
    init_cmd();
    struct Case {
        uint32_t sid, recv_addr, recv_size, buffer;
    } cases[] = {
        {HEAP_SID, 0x70000, 0, HEAP_BUFFER},
        {HEAP_SID, 0, 16, HEAP_BUFFER},
        {0x4444, 0, 0, 0},  // no such server: answered with buffer 0
    };
    for (const Case &c : cases) {
        memset(ee_ram + 0x70000, 0xEE, 16);
        // Address 0 is watched too: a receive address of 0 means no area, and must not be used as
        // a place in RAM.
        memset(ee_ram, 0xEE, 16);
        call(c.sid, 1, 4, c.recv_addr, c.recv_size);
        EXPECT_EQ(drain(), std::vector<Packet>{rpc_end_answer(SIF_CMD_RPC_CALL, c.sid, c.buffer)});
        EXPECT_EQ(ee_word(0x70000), 0xEEEEEEEEu);
        EXPECT_EQ(ee_word(0), 0xEEEEEEEEu);
    }
}

TEST_F(Sif, CallToAMissingServerAnswersZeros)
{
    init_cmd();
    memset(ee_ram + 0x70000, 0xEE, 32);
    CaptureStderr();
    call(0x4444, 3, 8, 0x70000, 24);
    EXPECT_TRUE(has_line(GetCapturedStderr(), "call 00004444 fn 3 (8 bytes in, 24 out): server not implemented"));
    // 24 bytes are six words, 0x70000 to 0x70014; the word at 0x70018 must keep its marker.
    for (uint32_t a = 0x70000; a < 0x70018; a += 4) EXPECT_EQ(ee_word(a), 0u);
    EXPECT_EQ(ee_word(0x70018), 0xEEEEEEEEu);
    EXPECT_EQ(drain(), std::vector<Packet>{rpc_end_answer(SIF_CMD_RPC_CALL, 0x4444, 0)});
}

// Kept outside the fixture because probe is a plain function with no access to the test object.
uint32_t seen_in_size, seen_out_size;
// Fills the whole reply area whatever out_size says, so the number of 0x5A bytes arriving in EE
// RAM shows how much the SIF layer itself chose to copy.
void probe(EeCpu *, uint32_t, const uint8_t *, uint32_t in_size, uint8_t *out, uint32_t out_size)
{
    seen_in_size = in_size;
    seen_out_size = out_size;
    memset(out, 0x5A, RPC_REPLY_AREA);
}

TEST_F(Sif, CallSizesAreBoundedByTheMemoryTheyAddress)
{
    init_cmd();
    rpc_server_register(0x6000, "probe", probe);
    struct Case {
        const char *what;
        uint32_t buffer, send, recv_addr, recv_size;
        uint32_t in_size, written;
        const char *log;
    } cases[] = {
        {"input cut at the end of IOP memory", 0x1FFFF0, 0x100, 0x70000, 4, 16, 4, "input cut to 16 bytes"},
        {"input in a mirror", 0x3FFFF0, 0x100, 0x70000, 4, 16, 4, "input cut to 16 bytes"},
        {"output cut at the end of RAM", 0x2000, 4, 0x1FFFFF8, 64, 4, 8, "EE write of 64 bytes at 01FFFFF8 cut to 8"},
        {"output at most 64 KiB", 0x2000, 4, 0x100000, 0x20000, 4, 0x10000, ""},
        {"default buffer overrun is only logged", 0x100000, 0x3001, 0x70000, 4, 0x3001, 4,
         "call to probe: 12289 bytes overflow its receive buffer"},
    };
    for (const Case &c : cases) {
        // Set anew for each case. From 0x1FFFF0 only 16 bytes remain in IOP memory, and 0x3FFFF0
        // is the same place seen through a mirror.
        rpc_server_set_buffer(0x6000, c.buffer);
        memset(ee_ram + 0x70000, 0, 8);
        // Four bytes more than the largest expected copy, so one that ran past 64 KiB would be
        // counted as too long.
        memset(ee_ram + 0x100000, 0, 0x10004);
        memset(ee_ram + 0x1FFFFF8, 0, 8);
        CaptureStderr();
        call(0x6000, 1, c.send, c.recv_addr, c.recv_size);
        std::string log = GetCapturedStderr();
        EXPECT_TRUE(has_line(log, c.log)) << c.what << "\n" << log;
        EXPECT_EQ(seen_in_size, c.in_size) << c.what;
        // The handler is told the full size asked for, even where less is written: 0x20000 against
        // 0x10000 in the 64 KiB case.
        EXPECT_EQ(seen_out_size, c.recv_size) << c.what;
        // Counts the leading 0x5A bytes at the target, looking into the slack as well so that a
        // write past the end of RAM would show.
        uint32_t n = 0;
        uint32_t at = c.recv_addr & 0x1FFFFFF;
        while (n < 0x10004 && at + n < EE_RAM_SIZE + EE_MEM_SLACK && ee_ram[at + n] == 0x5A) n++;
        EXPECT_EQ(n, c.written) << c.what;
        // A cut or overlong call still ends with exactly one answer.
        EXPECT_EQ(drain().size(), 1u) << c.what;
    }
}

TEST_F(Sif, RdataIsCutAtTheEndOfTheScratchpad)
{
    init_cmd();
    memset(iop_ram + 0x5000, 0x77, 64);
    memset(ee_ram, 0, 64);
    CaptureStderr();
    rdata(0x5000, 0x70003FF0, 64);
    EXPECT_TRUE(has_line(GetCapturedStderr(), "RPC_RDATA of 64 bytes to 70003FF0 cut to 16"));
    // The last scratchpad byte is reached: 0x70003FF0 leaves 16 bytes before the end, so 16 of the
    // 64 are copied.
    EXPECT_EQ(ee_spr[0x3FFF], 0x77);
    EXPECT_EQ(ee_spr[EE_SPR_SIZE], 0);  // the slack past the scratchpad is not written
    EXPECT_EQ(drain(), std::vector<Packet>{rpc_end_answer(SIF_CMD_RPC_RDATA, 0, 0)});
}

TEST_F(Sif, UnknownCommandsAreLoggedAndNotAnswered)
{
    init_cmd();
    CaptureStderr();
    send(0x80000042, {1, 2});
    EXPECT_TRUE(has_line(GetCapturedStderr(), "command 80000042 not implemented"));
    // With no answer queued, the log line is the only trace of the command.
    EXPECT_TRUE(drain().empty());
}

}  // namespace
