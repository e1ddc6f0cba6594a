/* Functions that a stripped executable reaches only through tables, each
 * placed right after a helper that ends in a call that never returns and
 * that only it calls; and a threaded interpreter. The translator test runs
 * this program built with and without its symbols. Every entry takes one
 * argument and returns its result. */
typedef unsigned int u32;

/* In setjmp.S: longjmp returns through the ra that setjmp saved. */
__attribute__((returns_twice)) int lib_setjmp(u32 *buf);
__attribute__((noreturn)) void lib_longjmp(u32 *buf, int v);
/* In callbacks_asm.S. */
__attribute__((noreturn)) void cb_exit(int code);
__attribute__((noreturn)) void cb_raise(int code); /* through cb_raise_to */
int ret_t0(int x);
int ret_t1(int x);

static u32 jbuf[16];
volatile int cb_log;

/* Never returns: an endless loop. */
__attribute__((noreturn, noinline)) void cb_hang(void)
{
    for (;;) cb_log++;
}

/* Never returns: it calls one that does not. */
__attribute__((noreturn, noinline)) void cb_fail(int code)
{
    cb_log = code;
    cb_hang();
}

static __attribute__((noinline)) void bad_arg(int x)
{
    cb_log = x + 1;
    cb_fail(x);
}
int cb_triple(int x)
{
    if (x < 0) bad_arg(x);
    return x * 3;
}

static __attribute__((noinline)) void too_big(int x)
{
    cb_log = x;
    cb_exit(x);
}
int cb_square(int x)
{
    if (x > 1000) too_big(x);
    return x * x;
}

static __attribute__((noinline)) void bail(int x)
{
    cb_log = x;
    lib_longjmp(jbuf, x + 100);
}
int cb_odd_throws(int x)
{
    if (x & 1) bail(x);
    return x >> 1;
}

/* cb_raise leaves through a pointer: nothing shows that it never returns. */
static __attribute__((noinline)) void raise_big(int x)
{
    cb_log = x;
    cb_raise(x * 2);
}
int cb_small(int x)
{
    if (x >= 10) raise_big(x);
    return x + 7;
}
/* Where cb_raise goes. */
void cb_raised(int code)
{
    lib_longjmp(jbuf, code);
}

/* Reached from elsewhere too, so found before the callback after it. */
static __attribute__((noinline)) void also_called(int x)
{
    cb_log = x;
    cb_raise(x * 3);
}
int cb_after_found(int x)
{
    if (x == 12345) also_called(x);
    return x - 4;
}

int (*const cb_table[])(int) = {cb_triple, cb_square, cb_odd_throws, cb_small, cb_after_found};

/* Callback arg & 7 with arg >> 3; a jump out of it returns minus its value. */
int cb_run(int arg)
{
    int r = lib_setjmp(jbuf);
    if (r) return -r;
    if ((arg & 7) == 7) also_called(arg);
    return cb_table[arg & 7](arg >> 3);
}

/* A threaded interpreter over the byte code at a0: every handler ends in a
 * jump of its own through the one table of handler labels. */
int cb_interp(const unsigned char *code)
{
    static void *const ops[8] = {&&op_end, &&op_inc, &&op_dbl, &&op_neg, &&op_add5, &&op_sub1, &&op_sq, &&op_half};
    int acc = 0;
    const unsigned char *pc = code;
#define NEXT goto *ops[*pc++ & 7]
    NEXT;
op_inc:
    acc++;
    NEXT;
op_dbl:
    acc *= 2;
    NEXT;
op_neg:
    acc = -acc;
    NEXT;
op_add5:
    acc += 5;
    NEXT;
op_sub1:
    acc -= 1;
    NEXT;
op_sq:
    acc *= acc;
    NEXT;
op_half:
    acc >>= 1;
    NEXT;
op_end:
    return acc;
#undef NEXT
}

/* Calls of the functions that return through t0 and t1. */
int cb_returns(int x)
{
    return ret_t0(x) * 1000 + ret_t1(x);
}

/* The entries the test calls; stripped, only this table names them. */
void *const cb_entries[] = {cb_run, cb_interp, cb_returns, ret_t0, ret_t1};
