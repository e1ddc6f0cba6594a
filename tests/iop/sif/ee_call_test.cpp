// Calls from the IOP to servers the game registered on the EE: bind, call,
// the EE's answers, the EE server table and the watchdog.
#include "sif_client.h"

#include "iop/sif/rpc_server.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Plays the EE's side of calls that the IOP makes: a test queues calls, polls, compares the
// packets sent with the expected ones and feeds back the EE's answers. A server must be bound
// before its first call, and one call is out at a time, so the answer to one packet is what lets
// the next go. The answer to a bind brings the server's address and the buffer for the call's
// data. The fixture's helpers build expected packets and play one whole exchange.
constexpr uint32_t SERVER = 0x300000, BUFFER = 0x310000;

struct EeCalls : SifClient {
    void SetUp() override
    {
        // The shared client is set up first; init_cmd then works on that fresh state.
        SifClient::SetUp();
        init_cmd();
    }
    static Packet bind_packet(uint32_t sid)
    {
        // The first word is the packet's size in bytes, 9 words = 36, and the third the command.
        // The word built from sid differs per server.
        return {36, 0, SIF_CMD_RPC_BIND, 0, 0, 0x1E000, 0, 0x1E100 + sid, sid};
    }
    static Packet call_packet(uint32_t sid, uint32_t fn, uint32_t len, uint32_t server)
    {
        // 14 words = 56 bytes. The function number is word 8, which other tests read, and the last
        // word is the address that the bind's answer gave.
        return {56, 0, SIF_CMD_RPC_CALL, 0, 0, 0x1E000, 0, 0x1E100 + sid, fn, len, 0, 0, 1, server};
    }
    void queue(uint32_t sid, uint32_t fn, uint8_t fill, uint32_t len = 8)
    {
        // The data ends with this function, so the queue has to take its own copy. The repeated
        // byte makes words easy to check: 0xA1 reads back as 0xA1A1A1A1.
        std::vector<uint8_t> d(len, fill);
        sif_ee_call_queue(sid, fn, d.data(), len);
    }
    // One call from queueing to the EE's answer, binding first when asked to.
    void complete(uint32_t sid, uint32_t server, bool binds)
    {
        queue(sid, 1, 0);
        sif_ee_call_poll(&ctx);
        if (binds) {
            // The bind goes out alone. Its answer then triggers the call without another poll, as
            // the check after this block shows.
            ASSERT_EQ(drain(), std::vector<Packet>{bind_packet(sid)});
            rpc_end(SIF_CMD_RPC_BIND, server, BUFFER);
        }
        ASSERT_EQ(drain(), std::vector<Packet>{call_packet(sid, 1, 8, server)});
        rpc_end(SIF_CMD_RPC_CALL, 0, 0);
        ASSERT_TRUE(drain().empty());
    }
};

TEST_F(EeCalls, TwoCallsShareOneBindAndGoOneAfterTheOther)
{
    // Clears what earlier work left pending, so that the 1 seen below comes from the two calls
    // queued here.
    __atomic_store_n(&ee_irq_pending, 0, __ATOMIC_RELAXED);
    queue(0x901, 240, 0xA1);
    queue(0x901, 37, 0xB2, 12);
    EXPECT_EQ(ee_irq_poll_pending(), 1u);
    sif_ee_call_poll(&ctx);
    // The second poll finds the bind still unanswered and must not send another one.
    sif_ee_call_poll(&ctx);
    EXPECT_EQ(drain(), std::vector<Packet>{bind_packet(0x901)});

    rpc_end(SIF_CMD_RPC_BIND, SERVER, BUFFER);
    EXPECT_EQ(drain(), std::vector<Packet>{call_packet(0x901, 240, 8, SERVER)});
    EXPECT_EQ(ee_word(BUFFER), 0xA1A1A1A1u);
    sif_ee_call_poll(&ctx);
    EXPECT_TRUE(drain().empty());  // one call outstanding at a time

    rpc_end(SIF_CMD_RPC_CALL, 0, 0);
    EXPECT_EQ(drain(), std::vector<Packet>{call_packet(0x901, 37, 12, SERVER)});
    // The second call is 12 bytes long, so its third word must have been copied too.
    EXPECT_EQ(ee_word(BUFFER + 8), 0xB2B2B2B2u);
    rpc_end(SIF_CMD_RPC_CALL, 0, 0);
    sif_ee_call_poll(&ctx);
    EXPECT_TRUE(drain().empty());
}

// An answer with server address 0 means that the server does not exist yet. The call stays in the
// queue while the bind is tried again.
TEST_F(EeCalls, RefusedBindIsRepeatedAtTheNextPoll)
{
    queue(0x901, 1, 0);
    sif_ee_call_poll(&ctx);
    EXPECT_EQ(drain().size(), 1u);
    CaptureStderr();
    rpc_end(SIF_CMD_RPC_BIND, 0, 0);
    EXPECT_TRUE(has_line(GetCapturedStderr(), "EE server 901 not registered yet"));
    EXPECT_EQ(drain(), std::vector<Packet>{bind_packet(0x901)});  // the command's own poll binds again
}

TEST_F(EeCalls, WatchdogDropsACallAfterMoreThan120VerticalBlanks)
{
    // Binds beforehand, so the wait measured below is that of a call and not of a bind.
    complete(0x901, SERVER, true);
    vblank_count = 1000;
    queue(0x901, 5, 0);
    queue(0x901, 6, 0);
    sif_ee_call_poll(&ctx);
    EXPECT_EQ(drain(), std::vector<Packet>{call_packet(0x901, 5, 8, SERVER)});
    // 1120 - 1000 = 120 blanks is still within the limit; 1121 is the first count above it. The
    // poll that drops call 5 also sends call 6.
    vblank_count = 1120;
    sif_ee_call_poll(&ctx);
    EXPECT_TRUE(drain().empty());
    vblank_count = 1121;
    CaptureStderr();
    sif_ee_call_poll(&ctx);
    EXPECT_TRUE(has_line(GetCapturedStderr(), "the EE never answered call 901 fn 5"));
    EXPECT_EQ(drain(), std::vector<Packet>{call_packet(0x901, 6, 8, SERVER)});
}

// Sixteen servers fit. The seventeenth, 0x1010, replaces 0x1000, while 0x1001 keeps its address
// and needs no new bind.
TEST_F(EeCalls, SeventeenthEeServerTakesTheFirstSlot)
{
    for (uint32_t i = 0; i < 17; i++) complete(0x1000 + i, SERVER + 0x100 * i, true);
    complete(0x1001, SERVER + 0x100, false);  // still known
    complete(0x1010, SERVER + 0x1000, false);
    complete(0x1000, SERVER, true);  // its slot was overwritten: bound again
}

TEST_F(EeCalls, StrayRpcEndIsLoggedAndDropped)
{
    struct Case {
        const char *what;
        bool bound, outstanding;
        uint32_t ended;
    } cases[] = {
        {"call answer with an empty queue", false, false, SIF_CMD_RPC_CALL},
        {"bind answer with an empty queue", false, false, SIF_CMD_RPC_BIND},
        {"bind answer while a call is outstanding", true, true, SIF_CMD_RPC_BIND},
    };
    for (const Case &c : cases) {
        // Starts each case with an empty queue and no known servers.
        sif_init();
        init_cmd();
        if (c.bound) complete(0x901, SERVER, true);
        if (c.outstanding) {
            queue(0x901, 9, 0);
            sif_ee_call_poll(&ctx);
            EXPECT_EQ(drain().size(), 1u) << c.what;
        }
        CaptureStderr();
        // These addresses differ from the real ones, so a stray answer that was taken in would
        // show in the last packet of the test.
        rpc_end(c.ended, SERVER + 0x40, BUFFER + 0x40);
        EXPECT_TRUE(has_line(GetCapturedStderr(), "stray RPC_END for")) << c.what;
        EXPECT_TRUE(drain().empty()) << c.what;
    }
    // The outstanding call is still the one a real answer ends.
    rpc_end(SIF_CMD_RPC_CALL, 0, 0);
    // The call left from the last case has just been answered, so this one can go out, still to
    // the original server address.
    queue(0x901, 10, 0);
    sif_ee_call_poll(&ctx);
    EXPECT_EQ(drain(), std::vector<Packet>{call_packet(0x901, 10, 8, SERVER)});
}

TEST_F(EeCalls, QueueHoldsThirtyOneCallsOfAtMost4096Bytes)
{
    CaptureStderr();
    queue(0x901, 0, 0x11, 5000);
    std::string log = GetCapturedStderr();
    EXPECT_TRUE(has_line(log, "IOP->EE call of 5000 bytes cut"));
    // With the long call 0, these 30 make 31 and fill the queue; the next one is lost, logged in
    // hex as 1F.
    for (uint32_t i = 1; i < 31; i++) queue(0x901, i, 0);
    CaptureStderr();
    queue(0x901, 31, 0);
    EXPECT_TRUE(has_line(GetCapturedStderr(), "IOP->EE queue full: call 901 fn 1F lost"));

    sif_ee_call_poll(&ctx);
    drain();
    // Zeros past the data make a copy of more than 4096 bytes visible at byte 4096.
    memset(ee_ram + BUFFER, 0, 8192);
    rpc_end(SIF_CMD_RPC_BIND, SERVER, BUFFER);
    EXPECT_EQ(drain(), std::vector<Packet>{call_packet(0x901, 0, 4096, SERVER)});
    EXPECT_EQ(ee_ram[BUFFER + 4095], 0x11);
    EXPECT_EQ(ee_ram[BUFFER + 4096], 0);
    // Each answer releases the next call, so the function numbers must come back in the order
    // queued, without the lost one.
    for (uint32_t i = 1; i < 31; i++) {
        rpc_end(SIF_CMD_RPC_CALL, 0, 0);
        auto got = drain();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0][8], i);
    }
}

TEST_F(EeCalls, RvxtCallsTheGamesSoundServerOnTheEe)
{
    bind(0x900);
    const uint32_t ret = 0x70000;
    call(0x900, 1, 0, ret, 8);
    // The call's own poll already binds the EE server that function 1 calls.
    EXPECT_EQ(drain(), (std::vector<Packet>{rpc_end_answer(SIF_CMD_RPC_BIND, 0x900, 0xE0000),
                                            rpc_end_answer(SIF_CMD_RPC_CALL, 0x900, 0xE0000), bind_packet(0x901)}));
    EXPECT_EQ(ee_word(ret), 1u);
    EXPECT_EQ(ee_word(ret + 4), 1u);
    // The pattern shows where the copy of 32 bytes ends: word 8 must keep it.
    memset(ee_ram + BUFFER, 0xEE, 64);
    rpc_end(SIF_CMD_RPC_BIND, SERVER, BUFFER);
    EXPECT_EQ(drain(), std::vector<Packet>{call_packet(0x901, 240, 32, SERVER)});
    for (uint32_t k = 0; k < 8; k++) EXPECT_EQ(ee_word(BUFFER + 4 * k), k == 4 ? 0x04052700u : 0u) << k;
    EXPECT_EQ(ee_word(BUFFER + 32), 0xEEEEEEEEu);

    // The EE has not answered call 240 yet, so the call that function 33 makes waits in the queue
    // until the answer below.
    call(0x900, 33, 0, ret, 8);
    drain();
    rpc_end(SIF_CMD_RPC_CALL, 0, 0);
    EXPECT_EQ(drain(), std::vector<Packet>{call_packet(0x901, 37, 32, SERVER)});
    EXPECT_EQ(ee_word(BUFFER + 16), 0u);
}

// Registering a known number again changes the name but keeps the entry and its buffer.
TEST_F(EeCalls, ServerTableRegistrationRules)
{
    RpcServer *rvxt = rpc_server_find(0x900);
    ASSERT_NE(rvxt, nullptr);
    EXPECT_EQ(rvxt->buffer, 0xE0000u);
    EXPECT_EQ(rpc_server_register(0x900, "iop-module", nullptr), 0);
    EXPECT_EQ(rpc_server_find(0x900), rvxt);
    EXPECT_STREQ(rvxt->name, "iop-module");
    EXPECT_EQ(rvxt->buffer, 0xE0000u);
    rpc_server_set_buffer(0x900, 0x40000);
    EXPECT_EQ(rvxt->buffer, 0x40000u);

    for (uint32_t i = 0; i < 48; i++) EXPECT_EQ(rpc_server_register(0x7000 + i, "filler", nullptr), 0);
    // 0x702F is the last filler. It holds index 63, so its buffer is 0x100000 + 63 * 0x3000 =
    // 0x1BD000, and the table is full.
    EXPECT_EQ(rpc_server_find(0x702F)->buffer, 0x100000u + 63 * 0x3000);
    CaptureStderr();
    EXPECT_EQ(rpc_server_register(0x8000, "late", nullptr), -1);
    EXPECT_TRUE(has_line(GetCapturedStderr(), "server table full: 00008000 (late) not registered"));
    EXPECT_EQ(rpc_server_register(0x7000, "renamed", nullptr), 0);  // replacing needs no room
}

}  // namespace
