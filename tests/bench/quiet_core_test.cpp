// The round keeping of common/quiet_core.h with made-up probes: no timing.
#include <gtest/gtest.h>

#include "common/quiet_core.h"

namespace {

const double QUIET_PROBE = 0.27, BUSY_PROBE = 0.45;

// Runs rounds of `cases` cases until the rule stops it; probe(round, c)
// gives the probe after case c's samples (the one before is the previous
// case's, as quiet_close chains them).
template <class F> QuietRun drive(QuietRule rule, int cases, F probe)
{
    QuietRun run = quiet_run(rule, cases);
    do {
        double before = probe(run.rounds, -1);
        for (int c = 0; c < cases; c++) {
            double after = probe(run.rounds, c);
            quiet_record(run, c, before, after);
            before = after;
        }
    } while (!quiet_round_done(run));
    return run;
}

}  // namespace

TEST(QuietCore, StopsWhenEveryCaseHasItsUndisturbedRounds)
{
    struct Row {
        const char *what;
        int busy_case, busy_rounds;  // rounds 0 .. busy_rounds - 1 busy after that case
        int rounds, fewest, short_case;
        bool busy;
    } rows[] = {
        {"undisturbed throughout: the least number of rounds", -1, 0, 6, 6, 0, false},
        {"a busy start: on until it has its undisturbed rounds", 1, 10, 14, 4, 1, false},
        {"busy to the end: stops at the most", 2, 1000, 30, 0, 2, true},
    };
    for (const Row &r : rows) {
        QuietRun run = drive({6, 4, 30}, 3, [&](int round, int c) {
            return c == r.busy_case && round < r.busy_rounds ? BUSY_PROBE : QUIET_PROBE;
        });
        EXPECT_EQ(run.rounds, r.rounds) << r.what;
        EXPECT_EQ(run.fewest, r.fewest) << r.what;
        EXPECT_EQ(run.short_case, r.short_case) << r.what;
        EXPECT_EQ(quiet_run_busy(run), r.busy) << r.what;
    }
}

// A probe after case 2 is the probe before case 3, so one busy probe
// spoils the rounds of both; and case 0 takes the round's first probe.
TEST(QuietCore, ARoundCountsOnlyWithBothProbesUndisturbed)
{
    QuietRun run = quiet_run({1, 1, 1}, 4);
    const double after[4] = {QUIET_PROBE, QUIET_PROBE, BUSY_PROBE, QUIET_PROBE};
    double before = BUSY_PROBE;
    for (int c = 0; c < 4; c++) {
        quiet_record(run, c, before, after[c]);
        before = after[c];
    }
    EXPECT_TRUE(quiet_round_done(run));
    EXPECT_EQ(quiet_rounds(run, 0), 0);
    EXPECT_EQ(quiet_rounds(run, 1), 1);
    EXPECT_EQ(quiet_rounds(run, 2), 0);
    EXPECT_EQ(quiet_rounds(run, 3), 0);
    EXPECT_EQ(run.short_case, 0);
    // Within the slack of the best probe still counts.
    QuietRun near = quiet_run({1, 1, 1}, 1);
    quiet_record(near, 0, QUIET_PROBE, QUIET_PROBE * (QUIET_SLACK - 0.01));
    quiet_round_done(near);
    EXPECT_EQ(quiet_rounds(near, 0), 1);
}

// Rounds taken before the first undisturbed probe looked undisturbed then;
// the figures are judged against the best probe of the whole run.
TEST(QuietCore, FiguresComeFromTheRoundsUndisturbedByTheEnd)
{
    QuietRun run = quiet_run({4, 2, 4}, 1);
    const double probes[4] = {BUSY_PROBE, BUSY_PROBE, QUIET_PROBE, QUIET_PROBE};
    const std::vector<double> times = {1.0, 1.1, 2.0, 3.0};
    for (int r = 0; r < 4; r++) {
        quiet_record(run, 0, probes[r], probes[r]);
        bool done = quiet_round_done(run);
        EXPECT_EQ(done, r == 3);
        if (r == 1) {
            EXPECT_EQ(quiet_rounds(run, 0), 2);
        }
    }
    EXPECT_EQ(quiet_rounds(run, 0), 2);
    EXPECT_EQ(quiet_samples(run, 0, times), (std::vector<double>{2.0, 3.0}));
    EXPECT_EQ(quiet_best(run, 0, times), 2.0);
    EXPECT_EQ(quiet_median(run, 0, times), 3.0);
}

// A case that never had an undisturbed round keeps all its samples rather
// than none; the run says it was busy.
TEST(QuietCore, ACaseWithoutUndisturbedRoundsKeepsAllItsSamples)
{
    QuietRun run = drive({2, 1, 3}, 2, [](int, int c) { return c == 1 ? BUSY_PROBE : QUIET_PROBE; });
    EXPECT_EQ(run.rounds, 3);
    EXPECT_TRUE(quiet_run_busy(run));
    const std::vector<double> times = {5.0, 4.0, 6.0};
    EXPECT_EQ(quiet_samples(run, 1, times), times);
    EXPECT_EQ(quiet_best(run, 1, times), 4.0);
    EXPECT_EQ(quiet_median(run, 1, times), 5.0);
}
