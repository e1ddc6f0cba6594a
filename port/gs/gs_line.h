// The pixels of a GS line, in the order it draws them: both renderers draw
// these and no others.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

// Coordinates that truncate into 0..2047; nothing outside can pass a scissor.
inline bool gs_in_box(double v)
{
    return v > -1.0 && v < 2048.0;
}

// Narrows [lo, hi] (whole steps of n) to those where c0 + d * i / n may lie in the box.
inline void gs_line_clip_steps(double c0, double d, double n, double &lo, double &hi)
{
    if (d == 0) {
        if (!gs_in_box(c0)) hi = -1;
        return;
    }
    double i1 = (-1.0 - c0) * n / d, i2 = (2048.0 - c0) * n / d;
    if (i1 > i2) std::swap(i1, i2);
    lo = std::max(lo, std::floor(i1) - 1);
    hi = std::min(hi, std::ceil(i2) + 1);
}

// From (ax, ay) to (bx, by): n = the longer side, truncated; for i = 0 to n
// the pixel ((int)(a + d i / n)); a line shorter than 1 is the pixel of a.
// put (x, y) gets those inside the 2048 box.
template <class Put> void gs_line_pixels(float ax, float ay, float bx, float by, Put put)
{
    if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) || !std::isfinite(by)) return;
    double dx = (double)bx - ax, dy = (double)by - ay;
    double n = std::trunc(std::max(std::fabs(dx), std::fabs(dy)));
    if (n == 0) {
        if (gs_in_box(ax) && gs_in_box(ay)) put((int32_t)ax, (int32_t)ay);
        return;
    }
    // Only the steps whose pixel can lie in the box, with one step of margin
    // each way; a far endpoint costs no more than a near one.
    double lo = 0, hi = n;
    gs_line_clip_steps(ax, dx, n, lo, hi);
    gs_line_clip_steps(ay, dy, n, lo, hi);
    if (hi < lo) return;
    // A step moves the longer axis by a pixel or more, so the box holds at
    // most 2049 of them; far out, doubles cannot even tell the steps apart.
    const int32_t steps = (int32_t)std::min(hi - lo, 4100.0);
    for (int32_t k = 0; k <= steps; k++) {
        double i = lo + k, x = ax + dx * i / n, y = ay + dy * i / n;
        if (gs_in_box(x) && gs_in_box(y)) put((int32_t)x, (int32_t)y);
    }
}
