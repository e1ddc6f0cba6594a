// TOVASK_UPLOAD_DEDUP=0: every upload is written.
#include <gtest/gtest.h>

#include "gs/perf.h"
#include "gs_test_util.h"

// Set before the first flush reads it. (Not through the test's ENV: only the
// first ENV entry of a discovered test reaches it.)
static const int dedup_off = setenv("TOVASK_UPLOAD_DEDUP", "0", 1);

TEST(GsDedupOff, IdenticalUploadsAreAllWritten)
{
    ASSERT_EQ(dedup_off, 0);
    gs_reset();
    uint64_t skipped = perf_counters.uploads_skipped.load(), uploads = perf_counters.uploads.load();
    for (int i = 0; i < 3; i++) {
        gs_start_transfer(bitbltbuf(0, 0, 0, 0, 1, PSMCT32), 0, 0, 0, 0, 8, 8, 0);
        gs_send_image(std::vector<uint8_t>(256, 0x42));
    }
    EXPECT_EQ(perf_counters.uploads_skipped.load(), skipped);
    EXPECT_EQ(perf_counters.uploads.load(), uploads + 3);
    EXPECT_EQ(gs_read_pixel(0, 1, PSMCT32, 7, 7), 0x42424242u);
}
