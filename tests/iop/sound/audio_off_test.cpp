// With TOVASK_AUDIO=0 there is no device: the stream server drains its rings
// by the wall clock, 96000 bytes a second, at most 0.25 s of it per transfer.
#include <unistd.h>

#include "adx_fixture.h"
#include "iop/sound/audio.h"

namespace {

using AudioOff = AdxClient;

TEST_F(AudioOff, StreamsDrainByTheWallClock)
{
    EXPECT_EQ(audio_open(), -1);
    EXPECT_EQ(audio_state(), -1);
    open_areas();
    ASSERT_EQ(rpc(1024, 0, 0xAA01, 0, 0x5151), 0x190000u);
    ASSERT_EQ(rpc(1024, 0, 0xAA02, 0, 0x5252), 0x190010u);
    send_area(0, {chunk(0x190000, SAMPLES, 200000), chunk(0x190000, SAMPLES + 200000, 200000)});
    EXPECT_TRUE(report().empty());  // the first drain has no time behind it

    usleep(100000);
    send_area(0, {});
    auto r = report();
    ASSERT_EQ(r.size(), 1u);  // the ring without chunks drains nothing
    EXPECT_EQ(r[0][0], 0x5151u);
    EXPECT_EQ(r[0][1], SAMPLES);
    EXPECT_GE(r[0][2], 9600u);
    EXPECT_LT(r[0][2], 9600u * 3);
    EXPECT_EQ(r[0][2] % 2, 0u);
    const uint32_t first = r[0][2];

    usleep(600000);
    send_area(0, {});
    r = report();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][1], SAMPLES + first);
    EXPECT_NEAR(r[0][2], 24000.0, 2.0);  // a quarter second at most
}

}  // namespace
