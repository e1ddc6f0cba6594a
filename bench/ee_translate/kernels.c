/* Compute kernels run natively and translated from EE code. Each takes a
 * block: io[0] = size, io[1] = seed, results from io[2], data from io[16]. */
typedef unsigned int u32;

/* Each step rotates the sum left by 5 and needs the sum before it, so the passes form one
   dependency chain. Adding the pass number makes passes over the same words differ; size 0 gives
   back the seed. */
void k_checksum(u32 *io)
{
    u32 n = io[0], *d = io + 16, sum = io[1];
    for (u32 i = 0; i < n; i++) d[i] = i * 2654435761u ^ io[1];
    for (int pass = 0; pass < 8; pass++)
        for (u32 i = 0; i < n; i++) sum = ((sum << 5) | (sum >> 27)) ^ (d[i] + (u32)pass);
    io[2] = sum;
}

/* The size in io[0] is not used: N is fixed, and the three matrices take 3 * 576 words from
   io[16]. Entries are small multiples of 1/4 and 1/2, so the products and sums fit a float exactly
   and the result does not depend on rounding or on fused multiply-adds. */
void k_matmul(u32 *io)
{
    enum { N = 24 };
    float *a = (float *)(io + 16), *b = a + N * N, *c = b + N * N;
    for (int i = 0; i < N * N; i++) {
        a[i] = (float)((i * 7 + (int)io[1]) % 13) * 0.25f;
        b[i] = (float)((i * 5 + 3) % 11) * 0.5f - 2.0f;
    }
    /* Each repetition overwrites c, so the total below sees only the last one: the product plus 3. */
    for (int rep = 0; rep < 4; rep++)
        for (int i = 0; i < N; i++)
            for (int j = 0; j < N; j++) {
                float s = 0.0f;
                for (int k = 0; k < N; k++) s += a[i * N + k] * b[k * N + j];
                c[i * N + j] = s + (float)rep;
            }
    float t = 0.0f;
    for (int i = 0; i < N * N; i++) t += c[i];
    union {
        float f;
        u32 u;
    } v;
    v.f = t;
    io[2] = v.u;
}

/* Sorts v[lo..hi], both ends included. It recurses into the smaller part and loops on the larger,
   so the stack depth stays within about log2 of the length however uneven the splits: in 0..9 with
   j = 2 and i = 4 it recurses on 0..2 and goes on with 4..9. */
static void quick(int *v, int lo, int hi)
{
    while (lo < hi) {
        int p = v[(lo + hi) / 2], i = lo, j = hi;
        while (i <= j) {
            while (v[i] < p) i++;
            while (v[j] > p) j--;
            /* Equal indices must come in here too: the swap changes nothing, but i and j move past
               each other, which ends the loop. */
            if (i <= j) {
                int t = v[i];
                v[i++] = v[j];
                v[j--] = t;
            }
        }
        if (j - lo < hi - i) {
            quick(v, lo, j);
            lo = i;
        } else {
            quick(v, i, hi);
            hi = j;
        }
    }
}

void k_sort(u32 *io)
{
    int n = (int)io[0], *v = (int *)(io + 16);
    /* Zero would stay zero under the shifts below, so the start is forced odd; seeds 12344 and
       12345 thus give the same data. */
    u32 x = io[1] | 1;
    for (int i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        /* x >> 1 is at most 0x7FFFFFFF, so the values run from -0x20000000 to 0x5FFFFFFF: both
           signs, no overflow. */
        v[i] = (int)(x >> 1) - 0x20000000;
    }
    quick(v, 0, n - 1);
    u32 h = 0;
    for (int i = 0; i < n; i++) h = h * 31 + (u32)v[i];
    io[2] = h;
}

/* Vector and matrix maths on structs of floats: a 4x4 transform, dot and
 * cross products, a blend; the matrix is small enough that nothing grows. */
typedef struct {
    float x, y, z, w;
} V4;
typedef struct {
    V4 r[4];
} M4;

/* The output must not overlap v: o->x is written before v->x is read again for the other rows. */
__attribute__((noinline)) static void m4_apply(const M4 *m, const V4 *v, V4 *o)
{
    o->x = m->r[0].x * v->x + m->r[0].y * v->y + m->r[0].z * v->z + m->r[0].w * v->w;
    o->y = m->r[1].x * v->x + m->r[1].y * v->y + m->r[1].z * v->z + m->r[1].w * v->w;
    o->z = m->r[2].x * v->x + m->r[2].y * v->y + m->r[2].z * v->z + m->r[2].w * v->w;
    o->w = m->r[3].x * v->x + m->r[3].y * v->y + m->r[3].z * v->z + m->r[3].w * v->w;
}

static float v4_dot(const V4 *a, const V4 *b)
{
    return a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w;
}

static V4 v4_cross(const V4 *a, const V4 *b)
{
    V4 c = {a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x, 0.0f};
    return c;
}

void k_vecmath(u32 *io)
{
    int n = (int)io[0];
    V4 *v = (V4 *)(io + 16), *o = v + n;
    M4 m;
    float *mf = &m.r[0].x;
    for (int i = 0; i < 16; i++) mf[i] = (float)((i * 5 + (int)io[1]) % 9 - 4) * 0.0625f;
    for (int i = 0; i < n; i++) {
        v[i].x = (float)((i * 3 + (int)io[1]) % 17) * 0.125f - 1.0f;
        v[i].y = (float)((i * 7) % 13) * 0.25f - 1.5f;
        v[i].z = (float)((i * 11) % 7) * 0.5f - 1.5f;
        v[i].w = 1.0f;
    }
    float s = 0.0f;
    for (int rep = 0; rep < 4; rep++)
        for (int i = 0; i < n; i++) {
            m4_apply(&m, &v[i], &o[i]);
            V4 c = v4_cross(&o[i], &v[i]);
            s += v4_dot(&o[i], &v[i]) * 0.001f + c.x * 0.0005f;
            /* Feeding the results back gives each repetition new vectors. c was computed before
               these writes, and w stays 1, so the matrix's last column keeps acting as an offset. */
            v[i].x = o[i].x * 0.5f + v[i].x * 0.5f;
            v[i].y = o[i].y * 0.5f + c.y * 0.25f;
            v[i].z = o[i].z * 0.5f - c.z * 0.25f;
        }
    union {
        float f;
        u32 u;
    } r;
    r.f = s;
    io[2] = r.u;
}

static u32 xorshift(u32 x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

/* Byte copying as a decompressor does it: literal runs from the source and
 * overlapping back references into the output, one byte at a time. The size
 * is a power of two of at least 256. */
void k_bytecopy(u32 *io)
{
    u32 n = io[0], x = io[1] | 1, o = 0, h = 0;
    unsigned char *src = (unsigned char *)(io + 16), *dst = src + n;
    for (u32 i = 0; i < n; i++) src[i] = (unsigned char)((x = xorshift(x)) >> 11);
    while (o < n) {
        x = xorshift(x);
        u32 len = 3 + (x & 15);
        /* Cuts the last run so that o ends exactly at n. */
        if (len > n - o) len = n - o;
        /* Distances go up to 64, so a back reference must wait until 64 bytes have been written. */
        if ((x & 0x100) && o >= 64) {
            u32 dist = 1 + ((x >> 12) & 63);
            /* This must go forward one byte at a time, since with dist below len it rereads bytes
               it has just written: dist 2 and len 6 after "ab" append "ababab". */
            for (u32 k = 0; k < len; k++) dst[o + k] = dst[o + k - dist];
        } else {
            /* The offset is below n / 2 and a run is at most 18 bytes, so for n = 256 the last
               byte read is at most 127 + 17 = 144, inside src. */
            const unsigned char *s = src + ((x >> 12) & (n / 2 - 1));
            for (u32 k = 0; k < len; k++) dst[o + k] = s[k];
        }
        o += len;
    }
    for (u32 i = 0; i < n; i++) h = h * 31 + dst[i];
    io[2] = h;
}

/* A switch-driven state machine: a small register machine stepping through
 * generated byte code. The code size is a power of two. */
void k_state(u32 *io)
{
    u32 n = io[0], x = io[1] | 1, pc = 0;
    unsigned char *code = (unsigned char *)(io + 16);
    u32 r[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (u32 i = 0; i < n; i++) code[i] = (unsigned char)((x = xorshift(x)) >> 7);
    /* The step count is fixed, so jumps in the generated code cannot lengthen or shorten the run. */
    for (u32 step = 0; step < n * 16; step++) {
        u32 op = code[pc], arg = code[(pc + 1) & (n - 1)];
        u32 *a = &r[arg & 7], b = r[(arg >> 3) & 7];
        switch (op % 12) {
        case 0: *a += b; break;
        case 1: *a -= b; break;
        case 2: *a ^= b << 1; break;
        case 3: *a = (*a << 3) | (*a >> 29); break;
        case 4: *a = b * 3 + 1; break;
        case 5:
            if (*a > b) pc = (pc + 2 * (arg & 3)) & (n - 1);
            break;
        case 6: *a = b >> (arg & 7); break;
        case 7: *a |= (u32)arg << 8; break;
        case 8: *a &= b | 0xFF; break;
        case 9: pc = (pc + (b & 30)) & (n - 1); break;
        case 10: *a = code[b & (n - 1)]; break;
        /* Every move of pc is even, so opcodes sit at even offsets and operands at odd ones. pc +
           7 is odd, so this store changes operands but never an opcode. */
        default: code[(pc + 7) & (n - 1)] = (unsigned char)*a; break;
        }
        pc = (pc + 2) & (n - 1);
    }
    io[2] = r[0] ^ r[1] ^ r[2] ^ r[3] ^ r[4] ^ r[5] ^ r[6] ^ r[7];
}

/* A call-heavy tree walk: a binary search tree of nodes, walked recursively
 * with a visitor per node chosen through a table of function pointers, then
 * searched. */
typedef struct Node {
    /* Pointer size changes the node's size between targets, so the result is built from keys,
       values and depths, not addresses. */
    struct Node *l, *r;
    int key, val;
} Node;

__attribute__((noinline)) static int visit_sum(const Node *n, int d)
{
    return n->val + d;
}
__attribute__((noinline)) static int visit_xor(const Node *n, int d)
{
    return (n->key ^ d) & 0xFFFF;
}
__attribute__((noinline)) static int visit_mul(const Node *n, int d)
{
    return (n->val * 3) >> (d & 3);
}
__attribute__((noinline)) static int visit_neg(const Node *n, int d)
{
    return d - (n->key & 0xFF);
}
static int (*const visitors[4])(const Node *, int) = {visit_sum, visit_xor, visit_mul, visit_neg};

/* The recursion goes as deep as the tree is high; nothing balances the tree, so the keys' order of
   insertion decides the stack used. */
__attribute__((noinline)) static int walk(const Node *n, int d)
{
    if (!n) return 0;
    return visitors[n->key & 3](n, d) + walk(n->l, d + 1) + walk(n->r, d + 1);
}

__attribute__((noinline)) static const Node *tree_find(const Node *n, int key)
{
    while (n && n->key != key) n = key < n->key ? n->l : n->r;
    return n;
}

void k_tree(u32 *io)
{
    int n = (int)io[0];
    u32 x = io[1] | 1;
    Node *pool = (Node *)(io + 16), *root = 0;
    for (int i = 0; i < n; i++) {
        Node *e = &pool[i];
        x = xorshift(x);
        e->l = e->r = 0;
        e->key = (int)(x >> 8);
        e->val = (int)(x & 0xFFF);
        /* Following the address of a link lets an empty tree and a child slot be filled alike.
           Equal keys go right, so a search finds the one inserted first. */
        Node **at = &root;
        while (*at) at = e->key < (*at)->key ? &(*at)->l : &(*at)->r;
        *at = e;
    }
    int s = 0;
    for (int rep = 0; rep < 4; rep++) s += walk(root, rep);
    for (int i = 0; i < n; i++) {
        /* Steps of 7 reach each node once when n is not a multiple of 7, as with 8192. */
        const Node *f = tree_find(root, pool[(i * 7) % n].key);
        s += f ? f->val : -1;
    }
    io[2] = (u32)s;
}
