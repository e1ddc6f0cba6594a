// Samples of a benchmark spread over its run and kept to the rounds in which
// the core was undisturbed.
//
// On a shared (or virtual) machine the core's other hardware thread is
// often busy, in spells of a second or more. That leaves this thread part
// of the core's issue width: code that issues many operations per cycle
// gets up to twice as slow, code bound by its dependency chains some 10 %
// slower. A case whose samples all fall in one spell gets a figure a third
// or more too high, so one run's figures flip between two values. So a run
// goes in rounds, each taking one sample of every case (every case's samples
// spread over the whole run), and a probe around each case's samples tells
// whether the core was undisturbed: the run goes on until every case has
// `quiet` rounds with the probe undisturbed before and after its samples,
// or `max_rounds`.
//
// Use: quiet_open() before the first case of a stretch of cases, the case's
// samples, quiet_close() after them (its probe opens the next case), and
// quiet_round_done() at the end of each round.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

// A probe counts as undisturbed within this factor of the best one seen.
constexpr double QUIET_SLACK = 1.2;

struct QuietRule {
    int rounds;      // at least this many rounds
    int quiet;       // and as many as it takes for every case to have this many undisturbed ones
    int max_rounds;  // but no more than this
};

struct QuietRun {
    QuietRule rule;
    std::vector<std::vector<double>> probes;  // per case, per round, the worse probe around its samples
    double best_probe = 1e30;
    double last_probe = 0;  // the probe after the last case's samples
    int rounds = 0;
    int fewest = 0;      // undisturbed rounds of the case that has fewest
    int short_case = 0;  // that case
};

// This thread's processor time in seconds: on a busy machine the wall time
// also holds the time the thread waited for a core.
inline double cpu_now()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

// The same 12 additions as independent chains (bound by the ALUs this thread
// gets) over one dependent chain (bound by latency, which a busy sibling
// thread barely touches): about 0.25 on an undisturbed core of 4 ALUs,
// about 0.45 with a busy sibling, whatever the clock. Each is the best of a
// few short runs, so that a pause of the virtual processor (which a guest
// counts as this thread's time) cannot make one run of the chain look slow
// and the ratio look better than an undisturbed core gives.
inline double core_probe()
{
    const long n = 50000;
    double wide = 1e30, chain = 1e30;
    for (int i = 0; i < 4; i++) {
        long k = n;
        uint64_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, h = 0;
        double t0 = cpu_now();
        __asm__ volatile("1:\n\t"
                         "add $1, %0\n\tadd $1, %1\n\tadd $1, %2\n\tadd $1, %3\n\t"
                         "add $1, %4\n\tadd $1, %5\n\tadd $1, %6\n\tadd $1, %7\n\t"
                         "add $1, %0\n\tadd $1, %1\n\tadd $1, %2\n\tadd $1, %3\n\t"
                         "dec %8\n\tjnz 1b"
                         : "+r"(a), "+r"(b), "+r"(c), "+r"(d), "+r"(e), "+r"(f), "+r"(g), "+r"(h), "+r"(k));
        double t1 = cpu_now();
        k = n;
        __asm__ volatile("1:\n\t"
                         "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                         "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                         "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                         "dec %1\n\tjnz 1b"
                         : "+r"(a), "+r"(k));
        double t2 = cpu_now();
        wide = std::min(wide, t1 - t0);
        chain = std::min(chain, t2 - t1);
    }
    return wide / (chain > 1e-9 ? chain : 1e-9);
}

inline QuietRun quiet_run(QuietRule rule, int cases)
{
    QuietRun run{rule, std::vector<std::vector<double>>((size_t)cases)};
    return run;
}

// Case c's round had the probes before and after its samples.
inline void quiet_record(QuietRun &run, int c, double before, double after)
{
    run.best_probe = std::min(run.best_probe, std::min(before, after));
    run.probes[(size_t)c].push_back(std::max(before, after));
}

inline void quiet_open(QuietRun &run)
{
    run.last_probe = core_probe();
}

inline void quiet_close(QuietRun &run, int c)
{
    double after = core_probe();
    quiet_record(run, c, run.last_probe, after);
    run.last_probe = after;
}

// Against the best probe of the whole run so far, so a round taken before
// the first undisturbed probe is judged by it too.
inline bool quiet_round(const QuietRun &run, int c, size_t round)
{
    return run.probes[(size_t)c][round] <= run.best_probe * QUIET_SLACK;
}

inline int quiet_rounds(const QuietRun &run, int c)
{
    int n = 0;
    for (size_t r = 0; r < run.probes[(size_t)c].size(); r++) n += quiet_round(run, c, r);
    return n;
}

// Ends a round; true when the run is over.
inline bool quiet_round_done(QuietRun &run)
{
    run.rounds++;
    run.fewest = run.rule.max_rounds;
    for (int c = 0; c < (int)run.probes.size(); c++) {
        int q = quiet_rounds(run, c);
        if (q < run.fewest) run.fewest = q, run.short_case = c;
    }
    return run.rounds >= run.rule.max_rounds || (run.rounds >= run.rule.rounds && run.fewest >= run.rule.quiet);
}

inline bool quiet_run_busy(const QuietRun &run)
{
    return run.fewest < run.rule.quiet;
}

// Of case c's samples, one per round, those of its undisturbed rounds; all
// of them when it had none (quiet_report_busy says so).
inline std::vector<double> quiet_samples(const QuietRun &run, int c, const std::vector<double> &per_round)
{
    std::vector<double> kept;
    for (size_t r = 0; r < per_round.size() && r < run.probes[(size_t)c].size(); r++)
        if (quiet_round(run, c, r)) kept.push_back(per_round[r]);
    return kept.empty() ? per_round : kept;
}

inline double quiet_best(const QuietRun &run, int c, const std::vector<double> &per_round)
{
    std::vector<double> s = quiet_samples(run, c, per_round);
    return s.empty() ? 0 : *std::min_element(s.begin(), s.end());
}

inline double quiet_median(const QuietRun &run, int c, const std::vector<double> &per_round)
{
    std::vector<double> s = quiet_samples(run, c, per_round);
    if (s.empty()) return 0;
    std::sort(s.begin(), s.end());
    return s[s.size() / 2];
}

// After the figures, when the run stopped short of its undisturbed rounds;
// `name` is the short case's.
inline void quiet_report_busy(const QuietRun &run, const char *name, const char *consequence)
{
    if (quiet_run_busy(run))
        printf("(the core was busy: %s had %d undisturbed samples of %d; %s)\n", name, run.fewest, run.rounds,
               consequence);
}
