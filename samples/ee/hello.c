/* The smallest EE sample: a little arithmetic over memory, reported through
 * the Exit status (0 when every check holds). */
#include "ee.h"

static u32 table[64];

static u32 checksum(const u32 *p, int n)
{
    u32 sum = 0x12345678;
    for (int i = 0; i < n; i++) sum = (sum << 5 | sum >> 27) ^ p[i];
    return sum;
}

int main(void)
{
    for (int i = 0; i < 64; i++) table[i] = (u32)i * 2654435761u;
    u32 a = checksum(table, 64);
    u32 b = checksum(table, 64);
    if (a != b || GetMemorySize() != 0x2000000) return 1;
    return 0;
}
