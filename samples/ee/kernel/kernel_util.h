/* Shared by the kernel samples: an order log in memory and thread creation.
 * Each sample ends with Exit(0), or with the number of the first check that
 * failed. */
#ifndef SAMPLES_KERNEL_UTIL_H
#define SAMPLES_KERNEL_UTIL_H

#include "ee.h"

extern char _gp[];

/* What the threads did, in order; the test may also read it from memory. */
char order[64];
static int order_len;

static inline void note(char c)
{
    if (order_len < (int)sizeof order - 1) order[order_len++] = c;
}

static inline int order_is(const char *want)
{
    int n = strlen(want);
    return n == order_len && memcmp(order, want, n) == 0;
}

static inline void order_clear(void)
{
    order_len = 0;
    memset(order, 0, sizeof order);
}

static u8 thread_stacks[8][0x2000] __attribute__((aligned(16)));

static inline int make_thread(void (*fn)(void *), int prio, int stack)
{
    ThreadParam p;
    memset(&p, 0, sizeof p);
    p.func = fn;
    p.stack = thread_stacks[stack];
    p.stack_size = sizeof thread_stacks[stack];
    p.gp_reg = _gp;
    p.initial_priority = prio;
    return CreateThread(&p);
}

static inline int make_sema(int init, int max)
{
    SemaParam p;
    memset(&p, 0, sizeof p);
    p.init_count = init;
    p.max_count = max;
    return CreateSema(&p);
}

#define CHECK(n, cond)                                                                                                 \
    do {                                                                                                               \
        if (!(cond)) return (n);                                                                                       \
    } while (0)

#endif
