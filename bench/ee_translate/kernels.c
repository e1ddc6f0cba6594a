/* Compute kernels run natively and translated from EE code. Each takes a
 * block: io[0] = size, io[1] = seed, results from io[2], data from io[16]. */
typedef unsigned int u32;

void k_checksum(u32 *io)
{
    u32 n = io[0], *d = io + 16, sum = io[1];
    for (u32 i = 0; i < n; i++) d[i] = i * 2654435761u ^ io[1];
    for (int pass = 0; pass < 8; pass++)
        for (u32 i = 0; i < n; i++) sum = ((sum << 5) | (sum >> 27)) ^ (d[i] + (u32)pass);
    io[2] = sum;
}

void k_matmul(u32 *io)
{
    enum { N = 24 };
    float *a = (float *)(io + 16), *b = a + N * N, *c = b + N * N;
    for (int i = 0; i < N * N; i++) {
        a[i] = (float)((i * 7 + (int)io[1]) % 13) * 0.25f;
        b[i] = (float)((i * 5 + 3) % 11) * 0.5f - 2.0f;
    }
    for (int rep = 0; rep < 4; rep++)
        for (int i = 0; i < N; i++)
            for (int j = 0; j < N; j++) {
                float s = 0.0f;
                for (int k = 0; k < N; k++) s += a[i * N + k] * b[k * N + j];
                c[i * N + j] = s + (float)rep;
            }
    float t = 0.0f;
    for (int i = 0; i < N * N; i++) t += c[i];
    union { float f; u32 u; } v;
    v.f = t;
    io[2] = v.u;
}

static void quick(int *v, int lo, int hi)
{
    while (lo < hi) {
        int p = v[(lo + hi) / 2], i = lo, j = hi;
        while (i <= j) {
            while (v[i] < p) i++;
            while (v[j] > p) j--;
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
    u32 x = io[1] | 1;
    for (int i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v[i] = (int)(x >> 1) - 0x20000000;
    }
    quick(v, 0, n - 1);
    u32 h = 0;
    for (int i = 0; i < n; i++) h = h * 31 + (u32)v[i];
    io[2] = h;
}
