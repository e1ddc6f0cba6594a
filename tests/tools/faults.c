/* Shapes of real compiler output that the translator once got wrong: labels
 * taken as values, non-local jumps, masked switch indexes, float compares of
 * words the host calls NaN. Each function takes one argument and returns its
 * result. */

typedef unsigned int u32;

/* A label address kept in memory and jumped through. */
int f_label_direct(int x)
{
    void *volatile p;
    int r = 1;
    p = (x & 1) ? &&one : &&two;
    if (x & 2) p = &&three;
    goto *p;
one:
    r += 10;
two:
    r += 100;
three:
    r += 1000;
    return r + x;
}

/* Labels before the jump, taken as values: a loop through goto. */
int f_label_back(int x)
{
    void *volatile p;
    volatile int r = 0;
top:
    r += x;
mid:
    r += 1;
    if (r < 100) {
        p = (r & 1) ? &&top : &&mid;
        goto *p;
    }
    return r;
}

/* A table of label differences added to one label: no target is named. */
int f_label_diff(int x)
{
    static const int off[] = {&&a - &&a, &&b - &&a, &&c - &&a, &&d - &&a};
    volatile int r = 0;
    goto *(&&a + off[(u32)x % 4]);
a:
    r += 1;
    goto out;
b:
    r += 20;
c:
    r += 300;
    goto out;
d:
    r += 4000;
out:
    return r * 3 + x;
}

/* The same with the base label read from data: nothing in the code names a
 * label of its own. */
int f_label_data(int x)
{
    static void *volatile base = &&a;
    static const int off[] = {&&a - &&a, &&b - &&a, &&c - &&a};
    volatile int r = 0;
    goto *((char *)base + off[(u32)x % 3]);
a:
    r += 5;
    goto out;
b:
    r += 60;
    goto out;
c:
    r += 700;
out:
    return r + x;
}

/* __builtin_longjmp from a callee back to the receiver of its caller. */
static void *jb[5];
__attribute__((noinline)) static int thrower(int v)
{
    if (v > 2) __builtin_longjmp(jb, 1);
    return v * 2;
}
__attribute__((noinline)) static int middle(int v)
{
    return thrower(v + 1) + 5;
}
int f_builtin_longjmp(int v)
{
    if (__builtin_setjmp(jb)) return 42 + v;
    return middle(v);
}

/* A setjmp/longjmp pair of the C library's kind (in faults_asm.S): longjmp
 * restores ra and sp and returns, as setjmp did, into setjmp's caller. */
__attribute__((returns_twice)) int lib_setjmp(u32 *buf);
void lib_longjmp(u32 *buf, int v); /* never returns */
static u32 ljbuf[16];
static volatile int depth_seen;
__attribute__((noinline)) static int dive(int n, int v)
{
    depth_seen = n;
    if (n <= 0) {
        lib_longjmp(ljbuf, v);
        return 0;
    }
    return dive(n - 1, v) + 1;
}
int f_lib_longjmp(int v)
{
    volatile int tries = 0;
    int r = lib_setjmp(ljbuf);
    tries++;
    if (r == 0) return dive(v & 7, v + 100) + 1000; /* never returns normally */
    return r + 10 * tries;
}

/* Recursion where the jump goes to the outer frame's setjmp while an inner
 * frame of the same function is live: only the frame with that stack resumes. */
static u32 outer_buf[16];
int f_recurse_longjmp(int n);
/* Called through a pointer, so that the compiler cannot turn it into a loop. */
static int (*volatile recurse)(int) = f_recurse_longjmp;
int f_recurse_longjmp(int n)
{
    volatile int here = n;
    if (n == 3) {
        int r = lib_setjmp(outer_buf);
        if (r) return r * 100 + here;
    }
    if (n == 0) lib_longjmp(outer_buf, 7);
    return recurse(n - 1) * 2 + 1;
}

/* Masked switches: every case present, no bound check. */
#define EIGHT_CASES(x)                                                                                                 \
    case 0: return 11;                                                                                                 \
    case 1: return 22;                                                                                                 \
    case 2: return (int)((x)*3);                                                                                       \
    case 3: return (int)((x) + 9);                                                                                     \
    case 4: return 55;                                                                                                 \
    case 5: return (int)((x) ^ 5);                                                                                     \
    case 6: return 77;                                                                                                 \
    case 7: return (int)((x)-1);
int f_masked(u32 x)
{
    switch (x & 7) {
        EIGHT_CASES(x)
    }
    return 0;
}
int f_masked_shift(u32 x)
{
    switch ((x >> 5) % 8) {
        EIGHT_CASES(x)
    }
    return 0;
}

/* Float compares of two words at a0[0] and a0[1]: bit 0 equal, bit 1 less,
 * bit 2 less or equal. */
int f_fcompare(const u32 *w)
{
    union {
        u32 u;
        float f;
    } a, b;
    a.u = w[0];
    b.u = w[1];
    return (a.f == b.f) | (a.f < b.f) << 1 | (a.f <= b.f) << 2;
}

/* Every test function is reached through this table, as a stripped
 * executable's functions are reached through calls and pointers. */
int f_two_jumps(int i);      /* in faults_asm.S */
int f_data_in_text(int x); /* likewise */
int f_switch_twice(int x); /* likewise */
void *const f_all[] = {
    f_label_direct, f_label_back,   f_label_diff, f_label_data,      f_builtin_longjmp, f_lib_longjmp,
    f_recurse_longjmp, f_masked, f_masked_shift, f_fcompare, f_two_jumps,       f_data_in_text, f_switch_twice,
};
