/* The one libgcc routine the n32 test programs need (the EE has no 64-bit
 * multiply instruction and Debian's libgcc does not link with EE objects). */
unsigned long long __muldi3(unsigned long long a, unsigned long long b);

unsigned long long __muldi3(unsigned long long a, unsigned long long b)
{
    unsigned long long r = 0;
    for (; b; b >>= 1, a <<= 1)
        if (b & 1) r += a;
    return r;
}
