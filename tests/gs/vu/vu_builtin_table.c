/* A built-in table in the generated form (C, rows sorted by key), linked into
 * the test program as an object of its own. */
#include "vu_internal.h"

static int prog_a(Vu *v)
{
    v->vi[1] = 1;
    return 0;
}
static int prog_b(Vu *v)
{
    v->vi[1] = 2;
    return 0;
}
static int prog_c(Vu *v)
{
    v->vi[1] = 3;
    return 0;
}

typedef struct {
    u64 key;
    int (*fn)(Vu *);
} VuBuiltin;
const VuBuiltin vu_builtin[] = {
    {0x0000000000000010ull, prog_a},
    {0x8000000000000000ull, prog_b},
    {0xFFFFFFFFFFFFFFF0ull, prog_c},
};
const int vu_builtin_count = 3;
const u64 vu_builtin_header_hash = 0x1ull;
