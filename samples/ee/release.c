/* Stand-in for a release's boot executable: a small program that runs on the
 * EE kernel and ends through Exit, 0 when every check holds, else the number
 * of the first one that failed. RELEASE_TAG differs per release, so the two
 * builds have different digests. It calls through a switch table, a table of
 * function pointers and a vtable-like record, the shapes the translator has
 * to find in a stripped executable; with DISC_LIBRARY it also calls the disc
 * library at its fixed addresses (release_disc.c), whose translations the
 * runtime's replacements take the place of. */
#include "ee.h"

const char release_tag[] = RELEASE_TAG;

static u32 mix(u32 h, u32 v)
{
    return (h ^ v) * 16777619u;
}

/* Kept out of the compiler's reach, so the calls stay calls. */
volatile int seven = 7, three = 3;

static int __attribute__((noinline)) classify(int x)
{
    switch (x) {
    case 0: return x + 11;
    case 1: return x * 23;
    case 2: return x ^ 5;
    case 3: return (x << 3) + 6;
    case 4: return x - 41;
    case 5: return seven * x;
    case 6: return three + x;
    default: return -1;
    }
}

static int op_add(int a, int b) { return a + b; }
static int op_sub(int a, int b) { return a - b; }
static int op_mul(int a, int b) { return a * b; }
int (*ops[3])(int, int) = {op_add, op_sub, op_mul};

struct shape_ops {
    int (*area)(int);
    int (*perimeter)(int);
};
static int square_area(int s) { return s * s; }
static int square_perimeter(int s) { return 4 * s; }
struct shape_ops square = {square_area, square_perimeter};

#ifdef DISC_LIBRARY
int release_disc_checks(void);
#endif

int main(void)
{
    u32 h = 2166136261u;
    for (unsigned i = 0; i < sizeof release_tag; i++) h = mix(h, (u8)release_tag[i]);
    if (h == 0) return 1;
    if (classify(three) != 30 || classify(seven) != -1) return 2;
    if (ops[1](seven, three) != 4 || ops[2](seven, three) != 21) return 3;
    if (square.area(three) != 9 || square.perimeter(seven) != 28) return 4;
#ifdef DISC_LIBRARY
    return release_disc_checks();
#else
    return 0;
#endif
}
