// The float helpers both vector units call out of line: VU0 macro mode, the
// VU1 interpreter and compiled VU1 programs. Kept apart from the VU1 files so
// that linking them pulls in nothing else of the units.
#include <cmath>
#include <cstring>

#include "vu.h"

namespace {

u32 bits_of(float f)
{
    u32 b;
    memcpy(&b, &f, 4);
    return b;
}

float float_of(u32 b)
{
    float f;
    memcpy(&f, &b, 4);
    return f;
}

}  // namespace

// a + b where, of two NaNs, a's comes out (quieted), as an SSE add with a
// first gives. gcc treats + as commutative and would otherwise pick the NaN
// differently in the interpreter and in compiled programs; fpu_div then
// turns that NaN's sign into the sign of its clamped result.
static float add_left(float a, float b)
{
    return std::isnan(a) ? a + a : a + b;
}

// x*x + y*y + z*z, left to right, each square formed before it is added.
extern "C" float vu_sum_squares(const float *a)
{
    return add_left(add_left(a[0] * a[0], a[1] * a[1]), a[2] * a[2]);
}

extern "C" float vu_sum4(const float *a)
{
    return add_left(add_left(add_left(a[0], a[1]), a[2]), a[3]);
}

extern "C" float fpu_div(float a, float b)
{
    if (b == 0.0f) return float_of(((bits_of(a) ^ bits_of(b)) & 0x80000000u) | 0x7F7FFFFFu);
    return q_rule(a / b);
}
