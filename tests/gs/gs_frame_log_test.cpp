// TOVASK_FRAME_LOG: a header at the first close, a row at every later one.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "gs/gs_frame.h"
#include "gs/gs_regs.h"
#include "gs/perf.h"
#include "runtime/kernel/ee_kernel.h"
#include "runtime/program.h"

// Closes three one-sprite pictures at vblanks 10, 11 and 12, then reads the log back to check its
// header and the two rows after it. Each picture is popped and recycled at once, so none is left
// waiting in the pool.
TEST(GsFrameLog, FirstRowAtTheSecondClose)
{
    const char *path = getenv("TOVASK_FRAME_LOG");
    ASSERT_NE(path, nullptr);
    gpu_renderer_on = 1;
    gs_write_reg(GS_FRAME_1, 10ull << 16);
    gs_write_reg(GS_PRIM, 6);
    for (int i = 0; i < 3; i++) {
        vblank_count.store(10 + i);
        perf_add(perf_counters.gs_ns, 2500000);
        gs_write_reg(GS_XYZ2, 0);
        gs_write_reg(GS_XYZ2, 16 | 16 << 16);
        gs_end_frame();
        gs_frame_recycle(gs_frame_pop());
    }
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "vblank,ms,vu_ms,vu_interp_ms,gs_ms,jit_queued,jit_cached,pipes,pipe_ms,lookups,lookup_ms,hops");
    for (int i = 1; i < 3; i++) {
        std::string row = lines[i];
        EXPECT_EQ(row.substr(0, 3), std::to_string(10 + i) + ",");
        // Each close follows 2,500,000 ns added to gs_ns, and both rows show 2.50, not running
        // totals of 5.00 and 7.50: a row holds the time since the close before. The ms column is
        // left out of the match because elapsed time varies.
        EXPECT_NE(row.find(",0.00,0.00,2.50,0,0,0,0.00,0,0.00,0"), std::string::npos) << row;
    }
}
