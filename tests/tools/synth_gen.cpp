// Writes a C program shaped like game code, to be built both for the EE and
// for the host. Most of its N functions are small (loops, dense and masked
// switches, calls through tables of function pointers, structs of floats,
// 64-bit arithmetic), some are leaf helpers that the others call, and a long
// tail is large as a game's state machines, menu and fight logic and
// unrolled math are: switch-driven state machines over a table of objects,
// long float sequences, unrolled matrix products and runs of calls. Calls of
// earlier non-leaf functions spend a call budget, so every round does a
// bounded amount of work. synth_run(seed, reps) returns a checksum of
// everything they did. The same N gives the same program.
//
//   synth_gen FUNCTIONS OUT.c
//
// At 16000 functions (about 5.9 MB of EE code) about 1.6% of the functions
// have 1,000-5,000 instructions and 2.1% have 150-1,000; from 8000 functions
// on, one function per 8000 has more than 10,000.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

uint32_t rng = 0x2545F491u;
uint32_t next()
{
    rng ^= rng << 13;
    rng ^= rng >> 17;
    rng ^= rng << 5;
    return rng;
}
uint32_t pick(uint32_t n)
{
    return next() % n;
}
// Uniform in [0, 1).
double unit()
{
    return (next() >> 8) * (1.0 / 16777216.0);
}

std::string str(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string str(const char *f, ...)
{
    char buf[4096];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// Every 16th function is a leaf helper: small, no calls, never inlined, so
// that the larger functions can call them freely as game code calls its
// vector and utility routines.
bool is_leaf(unsigned i)
{
    return i % 16 == 5;
}

// An earlier function to call under the budget, or none for the first ones.
std::string callee(unsigned i)
{
    if (i < 4) return "";
    return "s_f" + std::to_string(i - 1 - pick(i < 64 ? i - 1 : 64));
}

// An earlier leaf, called without budget; s_leaf before the first one.
std::string leaf(unsigned i)
{
    if (i <= 5) return "s_leaf";
    unsigned last = (i - 6) / 16;  // leaves 5, 21, ... below i
    unsigned k = last - pick(last < 32 ? last + 1 : 32);
    return "s_f" + std::to_string(k * 16 + 5);
}

std::string call_line(unsigned i, const char *a, const char *b)
{
    std::string c = callee(i);
    if (c.empty()) return "";
    return "    if (budget > 0) { budget--; r += " + c + "(" + a + ", " + b + "); }\n";
}

// One small piece of a function body: it reads a, b and r and updates r.
// Leaves get no calls.
std::string piece(unsigned i, unsigned kind, const std::string &n, bool calls)
{
    switch (kind) {
    case 0:  // a loop over the shared words
        return str("    for (u32 j = 0; j < (a & 7) + %u; j++) {\n"
                   "        u32 w = mem[(b + j * %uu) & 1023];\n"
                   "        r = (r ^ w) * %uu + (r >> %u);\n"
                   "        mem[(a + j) & 1023] = r + w;\n"
                   "    }\n",
                   2 + pick(6), 1 + 2 * pick(50), 0x01000193u + 2 * pick(1000), 1 + pick(30));
    case 1: {  // a dense switch with a bound check
        std::string s = "    switch (a % 13u + (b & 1)) {\n";
        for (unsigned c = 0; c < 12; c++)
            s += str("    case %u: r = r * %uu + %uu; break;\n", c, 3 + 2 * pick(100), pick(100000));
        return s + "    default: r ^= 0x5A5A5A5Au; break;\n    }\n";
    }
    case 2: {  // a masked switch with every case present
        std::string s = str("    switch ((a >> %u) & 7) {\n", pick(8));
        for (unsigned c = 0; c < 8; c++)
            s += str("    case %u: r = (r << %u) ^ (b + %uu); break;\n", c, 1 + pick(7), pick(100000));
        return s + "    }\n";
    }
    case 3: {  // calls through a table of earlier functions
        if (!calls) return piece(i, 6, n, false);
        std::string t = "    {\n        static u32 (*const tab_" + n + "[4])(u32, u32) = {";
        for (int c = 0; c < 4; c++) {
            std::string f = callee(i);
            t += (c ? ", " : "") + (f.empty() ? std::string("s_leaf") : f);
        }
        return t + "};\n        if (budget > 0) { budget--; r += tab_" + n + "[(a ^ r) & 3](b + r, a); }\n    }\n";
    }
    case 4:  // a struct of floats
        return str("    {\n"
                   "        struct Vec *v = &vecs[(a + %uu) & 63];\n"
                   "        struct Vec u = vecs[(b ^ r) & 63];\n"
                   "        v->x = v->x * 0.5f + u.y * 0.25f + (float)(int)(r & 7);\n"
                   "        v->y = v->y * 0.75f - u.z * 0.125f;\n"
                   "        v->z = (v->z + u.x) * 0.5f;\n"
                   "        v->w = v->x < v->y ? v->y - v->x * 0.5f : v->x * 0.25f;\n"
                   "        r += (u32)(int)(v->w * 64.0f) + (v->z <= u.w ? 1u : 3u);\n"
                   "    }\n",
                   pick(64));
    case 5:  // 64-bit arithmetic
        return str("    {\n"
                   "        u64 x = ((u64)a << 32 | b) + acc64;\n"
                   "        x = (x ^ (x >> %u)) * 0x%08X%08Xull;\n"
                   "        x += (u64)r << %u;\n"
                   "        acc64 ^= x;\n"
                   "        r ^= (u32)(x >> %u) + (u32)(x >> 40);\n"
                   "    }\n",
                   7 + pick(20), next() | 1, next() | 1, pick(32), pick(32));
    default:  // straight arithmetic and a direct call
        return str("    r = (r + a * %uu) ^ (b >> %u);\n    if ((r & %uu) == 0) r += b;\n", 1 + 2 * pick(1000),
                   1 + pick(20), 1u << pick(8)) +
               (calls ? call_line(i, "a + r", "b ^ r") : "");
    }
}

// A float operand of the long sequences: one of the locals t0..t7.
std::string t(unsigned k)
{
    return "t" + std::to_string(k & 7);
}

// A long run of float arithmetic on eight locals loaded from the vectors,
// written back bounded (no overflow, nothing near the denormals), as
// physics and animation code does. About 2.5 instructions a step.
std::string float_run(unsigned steps)
{
    unsigned base = pick(60);
    std::string s = "    {\n";
    for (unsigned k = 0; k < 8; k++)
        s += str("        float t%u = vecs[(a + %uu) & 63].%c;\n", k, base + k / 4, "xyzw"[k % 4]);
    // No step grows the largest magnitude by more than a constant.
    static const char *const scale[] = {"0.5f", "0.25f", "0.75f", "0.125f", "0.375f", "0.625f"};
    for (unsigned k = 0; k < steps; k++) {
        unsigned d = pick(8), x = pick(8), y = pick(8);
        const char *c = scale[pick(6)];
        switch (pick(6)) {
        case 0:
            s += str("        %s = %s + (%s - %s) * %s;\n", t(d).c_str(), t(x).c_str(), t(y).c_str(), t(x).c_str(), c);
            break;
        case 1:
            s += str("        %s = (%s + %s) * %s;\n", t(d).c_str(), t(x).c_str(), t(y).c_str(), scale[pick(2) * 3]);
            break;
        case 2: s += str("        %s = %s * %s + %u.0f;\n", t(d).c_str(), t(x).c_str(), c, 1 + pick(4)); break;
        case 3:
            s += str("        %s = %s * 0.0625f * (%s < 8.0f && %s > -8.0f ? %s : 2.0f) + %s;\n", t(d).c_str(),
                     t(x).c_str(), t(y).c_str(), t(y).c_str(), t(y).c_str(), c);
            break;
        case 4:
            s += str("        %s = %s > %s ? %s * 0.5f - %s * 0.25f : %s;\n", t(d).c_str(), t(x).c_str(), t(y).c_str(),
                     t(x).c_str(), t(y).c_str(), t(y).c_str());
            break;
        default:
            s += str("        %s = %s < 16.0f ? %s : %s * %s;\n", t(d).c_str(), t(d).c_str(), t(d).c_str(),
                     t(d).c_str(), c);
        }
        // Now and then the magnitudes are brought back between 1/64 and 64.
        if (k % 6 == 5) {
            unsigned v = pick(8);
            s += str("        if (!(%s > -64.0f && %s < 64.0f)) %s = 2.0f;\n"
                     "        if (%s > -0.015625f && %s < 0.015625f) %s = 0.5f;\n",
                     t(v).c_str(), t(v).c_str(), t(v).c_str(), t(v).c_str(), t(v).c_str(), t(v).c_str());
        }
    }
    for (unsigned k = 0; k < 8; k += 3)
        s += str("        if (%s > -64.0f && %s < 64.0f) vecs[(b + %uu) & 63].%c = %s;\n", t(k).c_str(), t(k).c_str(),
                 pick(64), "xyzw"[k % 4], t(k).c_str());
    // Locals a run happens never to read again are not a fault of the program.
    return s + "        r += (u32)(int)(t1 * 16.0f) ^ (u32)(int)(t6 * 4.0f);\n"
               "        (void)t2, (void)t4, (void)t5, (void)t7;\n    }\n";
}

// An unrolled product of a 4x4 matrix and some vectors, written back
// halved (the matrices' rows have at most 2 in absolute sum).
std::string matrix_run(unsigned vectors)
{
    std::string s = str("    {\n        const float *m = mtx[(r >> 3) & 7];\n");
    for (unsigned v = 0; v < vectors; v++) {
        unsigned at = pick(64);
        s += str("        {\n            struct Vec *p = &vecs[(a + %uu) & 63];\n"
                 "            float x = p->x, y = p->y, z = p->z, w = p->w;\n",
                 at);
        for (unsigned row = 0; row < 4; row++)
            s += str("            p->%c = (m[%u] * x + m[%u] * y + m[%u] * z + m[%u] * w) * 0.5f + %u.0f;\n",
                     "xyzw"[row], row * 4, row * 4 + 1, row * 4 + 2, row * 4 + 3, 1 + pick(3));
        s += "            r += (u32)(int)(p->y * 8.0f);\n        }\n";
    }
    return s + "    }\n";
}

// A run of calls of leaf helpers, each result feeding the next.
std::string call_run(unsigned i, unsigned calls)
{
    std::string s;
    for (unsigned k = 0; k < calls; k++)
        s += str("    r = %s(r + %uu, %s);\n", leaf(i).c_str(), pick(1000), k & 1 ? "a" : "b ^ r");
    return s;
}

// One step of a state machine over an object of the table, as a game runs
// one per object and frame: the case of the object's state does some work
// and picks the next.
std::string state_machine(unsigned i, unsigned cases, const std::string &n)
{
    std::string s = str("    {\n        struct Obj *o = &objs[(a + %uu) & 63];\n"
                        "        switch (o->state) {\n",
                        pick(64));
    for (unsigned c = 0; c < cases; c++) {
        s += str("            case %u: {\n", c);
        unsigned work = 1 + pick(2);
        for (unsigned k = 0; k < work; k++) {
            std::string m = n + "_" + std::to_string(c) + "_" + std::to_string(k);
            switch (pick(8)) {
            case 0: s += piece(i, 0, m, true); break;
            case 1: s += piece(i, 4, m, true); break;
            case 2: s += piece(i, 5, m, true); break;
            case 3: s += call_run(i, 1 + pick(3)); break;
            case 4: s += call_line(i, "r", "o->timer"); break;
            case 5:
                s += str("    o->timer = o->timer * %uu + r;\n    o->pos.x = o->pos.x * 0.5f + o->vel.x;\n"
                         "    o->vel.x = o->vel.x * 0.75f + (float)(int)(o->timer & 7);\n",
                         3 + 2 * pick(20));
                break;
            default:
                s += str("    o->hp = o->hp > %uu ? o->hp - %uu : o->hp + (r & 15);\n    r = r * %uu + o->hp;\n",
                         4 + pick(40), 1 + pick(4), 3 + 2 * pick(500));
            }
        }
        // The next state: a neighbour, a jump on a flag, or one of a few.
        switch (pick(3)) {
        case 0: s += str("    o->state = %uu;\n", pick(cases)); break;
        case 1: s += str("    o->state = (r & %uu) ? %uu : %uu;\n", 1u << pick(5), pick(cases), pick(cases)); break;
        default: s += str("    o->state += 1u + (o->timer & 1);\n");
        }
        s += "            } break;\n";
    }
    return s + "            default: o->state = r & 7u; break;\n        }\n"
               "        r ^= o->state + o->hp;\n    }\n";
}

// How many instructions a function should roughly have.
unsigned target_size(unsigned i, unsigned n)
{
    unsigned huge = n / 8000;
    for (unsigned h = 0; h < huge; h++) {
        unsigned at = n * (2 * h + 1) / (2 * huge);
        if (i == at + is_leaf(at)) return 20000 + 2000 * h;
    }
    uint32_t u = pick(10000);
    double x = unit();
    if (u < 190) return 1000 + (unsigned)(3000 * x * x);
    if (u < 400) return 150 + (unsigned)(850 * x * x);
    return 0;
}

// The body of a large function: parts picked by weight until the size is
// reached (each part's instruction count is a rough estimate).
std::string large_body(unsigned i, unsigned size)
{
    std::string body;
    unsigned have = 0;
    for (unsigned k = 0; have < size; k++) {
        std::string n = std::to_string(i) + "_" + std::to_string(k);
        unsigned left = size - have;
        unsigned w = pick(100);
        if (w < 40 && left > 400) {
            unsigned cases = std::min(400u, std::max(8u, std::min(left, 6000u) / 72 * (1 + pick(3)) / 3));
            body += state_machine(i, cases, n);
            have += cases * 64 + 60;
        } else if (w < 62) {
            unsigned steps = 20 + pick(left < 1200 ? left / 6 + 1 : 200);
            body += float_run(steps);
            have += steps * 5 + 60;
        } else if (w < 72) {
            unsigned v = 1 + pick(4);
            body += matrix_run(v);
            have += v * 80 + 16;
        } else if (w < 82) {
            unsigned c = 4 + pick(12);
            body += call_run(i, c);
            have += c * 12;
        } else {
            body += piece(i, pick(7), n, true);
            have += 60;
        }
    }
    return body;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: synth_gen FUNCTIONS OUT.c\n");
        return 2;
    }
    unsigned n = (unsigned)strtoul(argv[1], nullptr, 10);
    if (n < 8) n = 8;
    FILE *f = fopen(argv[2], "w");
    if (!f) {
        fprintf(stderr, "synth_gen: cannot write %s\n", argv[2]);
        return 1;
    }
    fprintf(f, "/* Generated by synth_gen; do not edit. */\n"
               "typedef unsigned int u32;\ntypedef unsigned long long u64;\n"
               "struct Vec { float x, y, z, w; };\n"
               "struct Obj { u32 state, timer, hp, flags; struct Vec pos, vel; };\n"
               "static u32 mem[1024];\nstatic struct Vec vecs[64];\nstatic struct Obj objs[64];\n"
               "static float mtx[8][16];\nstatic u64 acc64;\nstatic int budget;\n"
               "static inline u32 s_leaf(u32 a, u32 b) { return a * 3u + b; }\n\n");
    for (unsigned i = 0; i < n; i++)
        fprintf(f, "%su32 s_f%u(u32 a, u32 b);\n", is_leaf(i) ? "__attribute__((noinline)) " : "", i);
    for (unsigned i = 0; i < n; i++) {
        std::string body;
        if (is_leaf(i)) {
            body = piece(i, pick(3) ? 6 : pick(6), std::to_string(i), false);
        } else if (unsigned size = target_size(i, n)) {
            body = large_body(i, size);
        } else {
            // Mostly one light piece: the many small functions of a game.
            static const unsigned kinds[] = {6, 6, 6, 5, 5, 0, 0, 3, 4, 1, 2};
            unsigned pieces = 1 + (pick(100) < 17);
            for (unsigned k = 0; k < pieces; k++)
                body += piece(i, kinds[pick(11)], std::to_string(i) + "_" + std::to_string(k), true);
        }
        fprintf(f, "\nu32 s_f%u(u32 a, u32 b)\n{\n    u32 r = a ^ 0x%08Xu;\n%s    return r + b;\n}\n", i, next(),
                body.c_str());
    }
    // Every function once a round, each with a small call budget of its own.
    fprintf(f, "\nstatic u32 (*const all[%u])(u32, u32) = {\n", n);
    for (unsigned i = 0; i < n; i++) fprintf(f, "    s_f%u,\n", i);
    fprintf(f,
            "};\n\n"
            "u32 synth_run(u32 seed, u32 reps)\n{\n"
            "    u32 sum = 0;\n"
            "    acc64 = seed;\n"
            "    for (u32 i = 0; i < 1024; i++) mem[i] = seed * (i + 1) ^ (i << 7);\n"
            "    for (u32 i = 0; i < 64; i++) {\n"
            "        vecs[i].x = (float)(int)(i & 7) * 0.5f;\n"
            "        vecs[i].y = (float)(int)(seed & 15) - 4.0f;\n"
            "        vecs[i].z = 1.5f;\n"
            "        vecs[i].w = -(float)(int)(i & 3);\n"
            "        objs[i].state = (seed >> (i & 15)) & 7u;\n"
            "        objs[i].timer = seed + i;\n"
            "        objs[i].hp = 100u + i;\n"
            "        objs[i].flags = 0;\n"
            "        objs[i].pos = vecs[i];\n"
            "        objs[i].vel.x = 0.25f * (float)(int)(i & 3);\n"
            "        objs[i].vel.y = objs[i].vel.z = objs[i].vel.w = 0.0f;\n"
            "    }\n"
            "    for (u32 i = 0; i < 8 * 16; i++) mtx[i / 16][i %% 16] = (float)(int)((i * 7 + seed) %% 5) * 0.125f - "
            "0.25f;\n"
            "    for (u32 k = 0; k < reps; k++)\n"
            "        for (u32 i = 0; i < %uu; i++) {\n"
            "            budget = 6;\n"
            "            sum = sum * 31u + all[i](seed + i, sum ^ k);\n"
            "        }\n"
            "    for (u32 i = 0; i < 1024; i++) sum += mem[i] * (i | 1);\n"
            "    for (u32 i = 0; i < 64; i++) {\n"
            "        sum ^= (u32)(int)(vecs[i].x * 256.0f) + (u32)(int)(vecs[i].w * 16.0f);\n"
            "        sum += objs[i].state * 3u + objs[i].hp + objs[i].timer + (u32)(int)(objs[i].pos.x * 4.0f);\n"
            "    }\n"
            "    return sum ^ (u32)acc64 ^ (u32)(acc64 >> 32);\n"
            "}\n",
            n);
    if (fclose(f) != 0) {
        fprintf(stderr, "synth_gen: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
