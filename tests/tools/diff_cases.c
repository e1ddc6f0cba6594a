/* Small functions whose results must not depend on whether they run natively
 * or translated from EE code. No undefined behaviour: shifts stay in range,
 * divisors are nonzero and no signed arithmetic overflows. */
#include "diff_cases.h"

/* Keeps each helper a real function, so its calls, arguments and results stay in what is tested
   and are not folded into the caller. */
#define NOINLINE __attribute__((noinline))

/* Every step can be undone (the multipliers are odd), so different inputs never give the same
   result; 0 gives 0. */
static u32 mix(u32 x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    return x ^ (x >> 16);
}

/* Like the other t_ functions here it reads inputs from io[0] to io[7] and writes results from
   io[8] on, so no result overwrites an input. The highest index written is 31, in t_int64, so io
   needs 32 words. */
void t_int_arith(u32 *io)
{
    s32 a = (s32)io[0], b = (s32)io[1];
    u32 ua = io[0], ub = io[1] | 1;
    /* d lies in 1 to 1000 or, with the top bit of io[1] set, in -1000 to -1, never 0. For io[1] =
       0x80000005 the remainder is 653 and d becomes -654. */
    s32 d = (s32)(io[1] % 1000) + 1;
    if (io[1] & 0x80000000u) d = -d;
    io[8] = (u32)a + (u32)b;
    io[9] = (u32)a - (u32)b;
    io[10] = ua * ub;
    io[11] = (u32)((s32)(a & 0xFFFF) * (s32)(b >> 20));
    /* The lowest s32 divided by -1 would overflow, and d can be -1, so that value of a is left
       out. */
    io[12] = a == (s32)0x80000000 ? 0 : (u32)(a / d);
    io[13] = a == (s32)0x80000000 ? 0 : (u32)(a % d);
    io[14] = ua / ub;
    io[15] = ua % ub;
    io[16] = (u32)(((u64)ua * ub) >> 32);
    io[17] = (u32)(((s64)a * b) >> 32);
    io[18] = ua / 10;
    io[19] = (u32)((s32)(a >> 4) / 7);
    io[20] = ua * 12345u + 678u;
    io[21] = (u32) - (s32)(ua >> 1);
    io[22] = ~ua & (ub | 0x1234);
    io[23] = (ua ^ ub) | (ua & 0xF0F0F0F0u);
}

void t_int64(u32 *io)
{
    u64 x = (u64)io[0] << 32 | io[1], y = (u64)io[2] << 32 | io[3];
    s64 sx = (s64)x, sy = (s64)y;
    u64 r[12];
    r[0] = x + y;
    r[1] = x - y;
    r[2] = x * y;
    r[3] = x * 1000003u;
    r[4] = (u64)(sx < sy);
    r[5] = (u64)(x < y);
    r[6] = x ^ (y >> 7);
    r[7] = (u64)(sx >> 13) + (y << 3);
    r[8] = (u64)((s64)(s32)io[4] * (s64)(s32)io[5]);
    r[9] = (u64)io[4] * io[5];
    r[10] = (x >> 32) + (u32)y;
    r[11] = sx > sy ? x : y;
    /* Each result takes two words, the low one first: r[0] goes to io[8] and io[9], r[11] to
       io[30] and io[31]. */
    for (int i = 0; i < 12; i++) {
        io[8 + 2 * i] = (u32)r[i];
        io[9 + 2 * i] = (u32)(r[i] >> 32);
    }
}

void t_shifts(u32 *io)
{
    u32 x = io[0];
    s32 sx = (s32)io[0];
    u64 big = (u64)io[1] << 32 | io[2];
    /* Masked to 0..31 and 0..63 so the shifts stay in range: io[3] = 0x2105 gives n = 5 and m =
       33. */
    int n = (int)(io[3] & 31), m = (int)(io[3] >> 8 & 63);
    io[8] = x << n;
    io[9] = x >> n;
    io[10] = (u32)(sx >> n);
    /* Rotates left. With n at 0 the other half would shift by 32, which C leaves undefined, hence
       the test. */
    io[11] = (x << n) | (n ? x >> (32 - n) : 0);
    io[12] = (u32)(big << m);
    io[13] = (u32)((big << m) >> 32);
    io[14] = (u32)(big >> m);
    io[15] = (u32)((big >> m) >> 32);
    io[16] = (u32)((s64)big >> m);
    io[17] = (u32)(((s64)big >> m) >> 32);
    io[18] = x << 7 | x >> 25;
    io[19] = (u32)(sx >> 31);
    /* Shifts by more than 32 use one word alone: these three equal io[1] >> 8, the signed io[1] >>
       1 and io[2] << 3. */
    io[20] = (u32)(big >> 40);
    io[21] = (u32)((s64)big >> 33);
    io[22] = (u32)(big << 35 >> 32);
}

static NOINLINE int clamp(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

void t_compare(u32 *io)
{
    s32 a = (s32)io[0], b = (s32)io[1];
    u32 ua = io[0], ub = io[1];
    /* The same bits are compared as signed and as unsigned: 0xFFFFFFFF is less than 1 here and
       greater than 1 in the next line. */
    io[8] = a < b;
    io[9] = ua < ub;
    io[10] = a <= b;
    io[11] = a == b;
    io[12] = a > 0;
    io[13] = a >= 0;
    io[14] = ua < 1000;
    io[15] = a < -5;
    io[16] = (u32)(a < b ? a : b);
    io[17] = ua > ub ? ua : ub;
    io[18] = (u32)clamp(a, -1000, 100000);
    io[19] = (u32)clamp(b >> 8, 0, 255);
    io[20] = (a ^ b) < 0;
    io[21] = a != 0 && b != 0;
    io[22] = (u32)(a > 0 ? 1 : a < 0 ? -1 : 0);
}

/* Ten case values in a row suit a jump table; those of `sparse` lie far apart and suit a chain of
   comparisons. */
static NOINLINE u32 dense(u32 k, u32 v)
{
    switch (k) {
    case 0: return v + 1;
    case 1: return v * 3;
    case 2: return v ^ 0x55;
    case 3: return v >> 2;
    case 4: return v - 7;
    case 5: return ~v;
    case 6: return v << 1;
    case 7: return v & 0xFF;
    case 8: return v | 0x100;
    case 9: return 99;
    default: return 0xDEAD;
    }
}

static NOINLINE u32 sparse(u32 k)
{
    switch (k) {
    case 3: return 1;
    case 100: return 2;
    case 1000: return 3;
    case 65536: return 4;
    case 0xFFFFFFFFu: return 5;
    default: return 6;
    }
}

void t_switch(u32 *io)
{
    u32 acc = io[1];
    for (u32 i = 0; i < 24; i++) acc = dense((io[0] + i) % 12, acc) + i;
    io[8] = acc;
    for (u32 i = 0; i < 12; i++) io[9 + i] = dense(i, io[2]);
    io[21] = sparse(io[3] & 0x3FF);
    /* One decimal digit for each call: 1 + 20 + 400 + 5000 + 60000 = 65421. */
    io[22] = sparse(3) + sparse(100) * 10 + sparse(65536) * 100 + sparse(0xFFFFFFFFu) * 1000 + sparse(7) * 10000;
    /* a switch inside a loop with fall-through and breaks */
    u32 s = 0;
    for (u32 i = 0; i < 40; i++) {
        switch ((io[0] >> (i % 8)) & 7) {
        case 0: s += 1;
        /* fall through */
        case 1: s += 2; break;
        case 2: s ^= i; break;
        /* continue leaves the switch and the pass of the loop, so the s += i below is skipped; a
           break still reaches it. */
        case 3: continue;
        case 4: s *= 3; break;
        case 5: s -= i; break;
        default: s += 5;
        }
        s += i;
    }
    io[23] = s;
}

void t_loops(u32 *io)
{
    u32 n = io[0] % 50 + 1;
    u32 sum = 0, prod = 1, k = 0;
    for (u32 i = 0; i < n; i++) {
        if (i % 3 == 0) continue;
        sum += i * i;
        for (u32 j = 0; j < i % 5; j++) prod = prod * 31 + j;
        if (sum > 100000) break;
    }
    do {
        k++;
    } while (mix(k + io[1]) % 7 != 0 && k < 100);
    u32 w = io[2];
    int steps = 0;
    while (w != 1 && steps < 500) {
        /* The remainder keeps 3 * w + 1 below 3 million. From 6 the path to 1 takes 8 steps; from
           0 it is never reached and the limit of 500 ends the loop. */
        w = (w & 1) ? 3 * (w % 1000000) + 1 : w / 2;
        steps++;
    }
    io[8] = sum;
    io[9] = prod;
    io[10] = k;
    io[11] = (u32)steps;
    u32 tri[8][8];
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++) tri[i][j] = (i == 0 || j == 0) ? 1 : tri[i - 1][j] + tri[i][j - 1];
    /* Each inner cell is the sum of the one above and the one to the left, so tri[7][7] is 3432.
       The table is symmetric, which makes the next result 0. */
    io[12] = tri[7][7];
    io[13] = tri[3][5] ^ tri[5][3];
}

static NOINLINE u32 fib(u32 n)
{
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}
static NOINLINE u32 ack(u32 m, u32 n)
{
    if (m == 0) return n + 1;
    if (n == 0) return ack(m - 1, 1);
    return ack(m - 1, ack(m, n - 1));
}
static NOINLINE int is_odd(u32 n);
static NOINLINE int is_even(u32 n)
{
    return n == 0 ? 1 : is_odd(n - 1);
}
static NOINLINE int is_odd(u32 n)
{
    return n == 0 ? 0 : is_even(n - 1);
}
static NOINLINE u32 gcd(u32 a, u32 b)
{
    return b ? gcd(b, a % b) : a;
}

void t_recursion(u32 *io)
{
    io[8] = fib(io[0] % 20);
    /* ack(2, n) is 2n + 3, at most 17 here; the small remainders keep the depth of the recursion
       bounded. */
    io[9] = ack(2, io[1] % 8);
    io[10] = (u32)is_even(io[2] % 300);
    io[11] = gcd(io[3] | 1, io[4] | 1);
}

typedef u32 (*binop)(u32, u32);
static NOINLINE u32 op_add(u32 a, u32 b)
{
    return a + b;
}
static NOINLINE u32 op_sub(u32 a, u32 b)
{
    return a - b;
}
static NOINLINE u32 op_mul(u32 a, u32 b)
{
    return a * b;
}
static NOINLINE u32 op_xor(u32 a, u32 b)
{
    return a ^ b;
}
static binop const ops[4] = {op_add, op_sub, op_mul, op_xor};

struct shape {
    u32 (*area)(const struct shape *);
    u32 w, h;
};
static NOINLINE u32 rect_area(const struct shape *s)
{
    return s->w * s->h;
}
static NOINLINE u32 tri_area(const struct shape *s)
{
    return s->w * s->h / 2;
}

/* Insertion sort. j goes down to -1 when v belongs first, so it must be signed. */
static NOINLINE void sort(u32 *a, int n, int (*less)(u32, u32))
{
    for (int i = 1; i < n; i++) {
        u32 v = a[i];
        int j = i - 1;
        while (j >= 0 && less(v, a[j])) {
            a[j + 1] = a[j];
            j--;
        }
        a[j + 1] = v;
    }
}
static NOINLINE int less_u(u32 a, u32 b)
{
    return a < b;
}
static NOINLINE int greater_s(u32 a, u32 b)
{
    return (s32)a > (s32)b;
}

void t_funcptr(u32 *io)
{
    u32 acc = io[0];
    /* Two bits of io[1] choose each operation, lowest first, and 16 passes use all 32: 0xE4 starts
       with add, sub, mul, xor. */
    for (u32 i = 0; i < 16; i++) acc = ops[(io[1] >> (2 * i)) & 3](acc, io[2] + i);
    io[8] = acc;
    struct shape shapes[3] = {
        {rect_area, io[3] & 0xFF, io[4] & 0xFF}, {tri_area, 10, io[5] & 0xFFF}, {rect_area, 3, 4}};
    u32 total = 0;
    for (int i = 0; i < 3; i++) total += shapes[i].area(&shapes[i]);
    io[9] = total;
    u32 a[12];
    for (int i = 0; i < 12; i++) a[i] = mix(io[6] + (u32)i);
    sort(a, 12, (io[7] & 1) ? less_u : greater_s);
    for (int i = 0; i < 12; i++) io[10 + i] = a[i];
}

struct rec {
    u8 tag;
    u16 count;
    u32 value;
    s8 delta;
    u64 wide;
    u32 arr[9];
};

static NOINLINE struct rec make_rec(u32 seed)
{
    struct rec r;
    r.tag = (u8)seed;
    r.count = (u16)(seed >> 8);
    r.value = mix(seed);
    r.delta = (s8)(seed >> 3);
    r.wide = (u64)mix(seed + 1) << 32 | mix(seed + 2);
    for (int i = 0; i < 9; i++) r.arr[i] = seed * (u32)i;
    return r;
}

static NOINLINE u32 rec_sum(struct rec r)
{
    /* delta is widened with its sign: -1 adds 0xFFFFFFFF. */
    u32 s = r.tag + r.count + r.value + (u32)(s32)r.delta + (u32)r.wide + (u32)(r.wide >> 32);
    for (int i = 0; i < 9; i++) s += r.arr[i];
    return s;
}

void t_struct(u32 *io)
{
    struct rec a = make_rec(io[0]), b;
    b = a;
    /* Changes the copy alone, so io[9] must be io[8] plus io[1]. */
    b.arr[4] += io[1];
    struct rec c[3];
    c[0] = b;
    c[1] = a;
    c[2] = c[0];
    c[2].delta = (s8)io[2];
    io[8] = rec_sum(a);
    io[9] = rec_sum(b);
    io[10] = rec_sum(c[2]);
    io[11] = c[1].value ^ c[2].arr[8];
    io[12] = (u32)c[2].delta;
    io[13] = c[0].count;
}

/* With no padding b sits at offset 1, c at 5, d at 7 and e at 15; the size is 19. */
struct __attribute__((packed)) packed {
    u8 a;
    u32 b;
    u16 c;
    u64 d;
    s32 e;
};

static NOINLINE void fill(volatile u8 *p, int n, u32 seed)
{
    for (int i = 0; i < n; i++) p[i] = (u8)mix(seed + (u32)i);
}

void t_unaligned(u32 *io)
{
    u8 buf[64];
    fill(buf, 64, io[0]);
    /* Starts at buf + 1 to buf + 8, so each member meets every alignment, and the end stays within
       the first 27 of the 64 bytes. */
    struct packed *p = (struct packed *)(buf + 1 + (io[1] & 7));
    io[8] = p->b;
    io[9] = p->c;
    io[10] = (u32)p->d;
    io[11] = (u32)(p->d >> 32);
    io[12] = (u32)p->e;
    p->b = io[2];
    p->d = (u64)io[3] << 32 | io[2];
    p->e = -(s32)(io[3] & 0xFFFF);
    p->c = (u16)io[3];
    for (int i = 0; i < 8; i++) {
        u32 v;
        /* These words cover buf[1] to buf[32], so they show the writes above and the bytes around
           them; the copy makes the odd addresses legal to read. */
        __builtin_memcpy(&v, buf + 4 * i + 1, 4);
        io[13 + i] = v;
    }
    io[21] = p->b + p->c;
}

void t_bytes(u32 *io)
{
    s8 sb[8];
    u8 ub[8];
    s16 sh[4];
    u16 uh[4];
    for (int i = 0; i < 4; i++) {
        u32 v = io[i];
        sb[2 * i] = (s8)v;
        sb[2 * i + 1] = (s8)(v >> 8);
        ub[2 * i] = (u8)(v >> 16);
        ub[2 * i + 1] = (u8)(v >> 24);
        sh[i] = (s16)v;
        uh[i] = (u16)(v >> 16);
    }
    /* io[0] = 0x80FF7F80 gives sb -128 and 127, ub 255 and 128, so io[8] is 127 and io[9] is 255. */
    for (int i = 0; i < 8; i++) io[8 + i] = (u32)(s32)sb[i] + ub[i];
    for (int i = 0; i < 4; i++) io[16 + i] = (u32)(s32)sh[i] * 3 + uh[i];
    s32 acc = 0;
    for (int i = 0; i < 8; i++) acc += sb[i] * (i + 1);
    io[20] = (u32)acc;
}

static NOINLINE float poly(float x, const float *c, int n)
{
    float r = 0.0f;
    /* Horner's rule from the highest coefficient: for c = 1, 2, 3 and x = 2, r goes 3, 8, 17. */
    for (int i = n - 1; i >= 0; i--) r = r * x + c[i];
    return r;
}
static NOINLINE float dot(const float *a, const float *b, int n)
{
    float s = 0.0f;
    for (int i = 0; i < n; i++) s += a[i] * b[i];
    return s;
}
static u32 fbits(float f)
{
    union {
        float f;
        u32 u;
    } v;
    v.f = f;
    return v.u;
}

void t_float(u32 *io)
{
    /* Inputs stay small so that nothing overflows or turns denormal. */
    float a = (float)(s32)(io[0] % 2001 - 1000) / 16.0f;
    float b = (float)(s32)(io[1] % 2001 - 1000) / 8.0f + 0.5f;
    /* From 1.0 to 25.75, so the divisions by c never meet 0. */
    float c = (float)(io[2] % 100) * 0.25f + 1.0f;
    float coef[5] = {1.0f, -0.5f, 0.25f, a / 100.0f, 0.125f};
    float v1[4] = {a, b, c, 1.0f}, v2[4] = {c, a, b, -2.0f};
    float r[16];
    r[0] = a + b;
    r[1] = a - b;
    r[2] = a * b;
    r[3] = a / c;
    r[4] = b / c;
    r[5] = a * b + c;
    r[6] = a * b - c;
    r[7] = -a;
    r[8] = a < 0 ? -a : a;
    r[9] = a < b ? a : b;
    r[10] = poly(c / 10.0f, coef, 5);
    r[11] = dot(v1, v2, 4);
    r[12] =
        a * 0.5f + b * 0.25f; /* no sqrtf: the cross assembler puts sqrt.s operands where the EE does not read them */
    r[13] = a > b ? 1.0f : 0.0f;
    r[14] = (a <= b) ? a : (b == c ? 2.0f : 3.0f);
    r[15] = 1.0f / c;
    for (int i = 0; i < 16; i++) io[8 + i] = fbits(r[i]);
    io[24] = a < b;
    io[25] = a == b;
    io[26] = a >= c;
}

void t_float_conv(u32 *io)
{
    s32 i = (s32)io[0] >> 8;
    float f = (float)i;
    float g = (float)(s32)(io[1] % 100000) * 0.37f;
    io[8] = fbits(f);
    /* Conversion cuts towards zero, so this is the negative of io[9]: 3.7 gives 3 and -3.7 gives
       -3. */
    io[9] = (u32)(s32)g;
    io[10] = (u32)(s32)(-g);
    io[11] = (u32)(s32)(f * 0.5f);
    io[12] = fbits((float)(s32)(io[2] & 0xFFFF) / 3.0f);
    io[13] = (u32)(s32)((float)(s32)(io[3] % 1000) * 2.5f);
    float h = 0.0f;
    for (int k = 0; k < 10; k++) h = h * 0.5f + (float)k;
    io[14] = fbits(h);
}

static NOINLINE int my_strlen(const char *s)
{
    int n = 0;
    while (s[n]) n++;
    return n;
}

static NOINLINE void reverse(char *s, int n)
{
    for (int i = 0, j = n - 1; i < j; i++, j--) {
        char t = s[i];
        s[i] = s[j];
        s[j] = t;
    }
}

static NOINLINE int utoa(u32 v, char *out)
{
    int n = 0;
    /* Digits come out lowest first and are reversed below: 305 is built as 5, 0, 3. The do loop
       gives "0" for zero. */
    do {
        out[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    out[n] = 0;
    reverse(out, n);
    return n;
}

static const char greeting[] = "translated code keeps its strings";

void t_strings(u32 *io)
{
    char buf[48];
    int n = utoa(io[0], buf);
    u32 h = 5381;
    for (int i = 0; i < n; i++) h = h * 33 + (u8)buf[i];
    io[8] = (u32)n;
    io[9] = h;
    io[10] = (u32)my_strlen(greeting);
    char copy[40];
    __builtin_memcpy(copy, greeting, sizeof greeting);
    reverse(copy, my_strlen(copy));
    u32 h2 = 0;
    for (int i = 0; copy[i]; i++) h2 = (h2 << 5 | h2 >> 27) ^ (u8)copy[i];
    io[11] = h2;
    /* The mask keeps the byte at 127 or less, so plain char gives the same sum whether it is
       signed or not: 0x41 gives 130. */
    __builtin_memset(buf, (int)(io[1] & 0x7F), sizeof buf);
    io[12] = (u32)buf[17] + (u32)buf[47];
}

void t_bits(u32 *io)
{
    u32 x = io[0];
    int pop = 0, lz = 0;
    /* v & (v - 1) clears the lowest set bit, so there is one pass for each bit set. */
    for (u32 v = x; v; v &= v - 1) pop++;
    /* For x = 0 the mask runs out after 32 passes, and lz is 32. */
    for (u32 m = 0x80000000u; m && !(x & m); m >>= 1) lz++;
    u32 rev = 0;
    for (int i = 0; i < 32; i++) rev |= ((x >> i) & 1u) << (31 - i);
    io[8] = (u32)pop;
    io[9] = (u32)lz;
    io[10] = rev;
    io[11] = x & -x;
    io[12] = (x >> 16) | (x << 16);
    io[13] = ((x & 0xFF) << 24) | ((x & 0xFF00) << 8) | ((x >> 8) & 0xFF00) | (x >> 24);
    u64 w = (u64)io[1] << 32 | io[2];
    int pop64 = 0;
    for (u64 v = w; v; v &= v - 1) pop64++;
    io[14] = (u32)pop64;
    io[15] = mix(x) ^ mix(io[1]);
}

/* Callers that keep values in registers across calls: a result that comes
 * back through a function that only tail-calls the one that writes it, and
 * arguments set once before a loop that the callee, known not to change
 * them, reads at every pass. */
static NOINLINE u32 tail_leaf(u32 a, u32 b)
{
    return a * 3u + (b ^ 0x5A5Au);
}

static NOINLINE u32 tail_mid(u32 a, u32 b)
{
    return tail_leaf(a + 7u, b);
}

static NOINLINE u32 weigh(u32 x, u32 k, const u32 *t)
{
    return x * k + t[x & 3];
}

static NOINLINE float fweigh(float x, float k)
{
    return x * k + 0.25f;
}

void t_calls(u32 *io)
{
    const u32 t[4] = {io[2], io[3], io[4], io[5]};
    u32 k = io[1] | 1, s = 0, r = 0;
    for (u32 i = 0; i < 16; i++) s = s * 31u + weigh(io[0] + i, k, t);
    io[8] = s;
    for (u32 i = 0; i < 8; i++) r ^= tail_mid(io[6] + i, r);
    io[9] = r;
    float fk = (float)(io[7] & 0xFF) * 0.125f, f = 0.0f;
    /* The sum is 28 * fk + 2: io[7] = 8 gives fk = 1 and f = 30. */
    for (u32 i = 0; i < 8; i++) f += fweigh((float)i, fk);
    io[10] = fbits(f);
}
