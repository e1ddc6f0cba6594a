// IOP threads queue calls to an EE server while the EE side sends and answers them.
#include "sif_client.h"

#include <atomic>
#include <thread>

#include "iop/sif/rpc_server.h"

namespace {

using EeCallThreads = SifClient;

// Four threads queue 150 numbered calls each, while the main thread alone polls, reads the packets
// and plays the EE's answers. The data carries producer and number, so a lost, doubled or
// reordered call breaks the expected sequence of its producer.
TEST_F(EeCallThreads, EveryCallArrivesOnceInEachProducersOrder)
{
    constexpr uint32_t PRODUCERS = 4, CALLS = 150, SERVER = 0x300000, BUFFER = 0x310000;
    log_level = 0;
    init_cmd();
    std::atomic<uint32_t> in_flight{0};
    std::vector<std::thread> producers;
    for (uint32_t t = 0; t < PRODUCERS; t++)
        producers.emplace_back([t, &in_flight] {
            for (uint32_t i = 0; i < CALLS; i++) {
                while (in_flight.load() >= 24) std::this_thread::yield();  // stay below the 31 the queue holds
                // Test and increment are separate steps, so four producers can pass at 23 and
                // reach 27, still below 31.
                in_flight++;
                const uint32_t data[2] = {t, i};
                sif_ee_call_queue(0x901, t, data, sizeof data);
            }
        });

    uint32_t next[PRODUCERS] = {};
    uint32_t done = 0;
    while (done < PRODUCERS * CALLS) {
        sif_ee_call_poll(&ctx);
        for (const Packet &p : drain()) {
            if (p[2] == SIF_CMD_RPC_BIND) {
                rpc_end(SIF_CMD_RPC_BIND, SERVER, BUFFER);
                continue;
            }
            ASSERT_EQ(p[2], SIF_CMD_RPC_CALL);
            // Read before the answer goes out, as the next call then overwrites the buffer.
            uint32_t t = ee_word(BUFFER), i = ee_word(BUFFER + 4);
            ASSERT_EQ(p[8], t);
            ASSERT_LT(t, PRODUCERS);
            ASSERT_EQ(i, next[t]) << "producer " << t;
            next[t]++;
            done++;
            in_flight--;
            rpc_end(SIF_CMD_RPC_CALL, 0, 0);
        }
    }
    for (std::thread &p : producers) p.join();
    for (uint32_t t = 0; t < PRODUCERS; t++) EXPECT_EQ(next[t], CALLS);
}

}  // namespace
