// The VU1-to-C compiler against the interpreter: programs run interpreted and
// compiled (generated text -> gcc with the service's flags -> dlopen) from the
// same start state must leave the same registers, memory and XGKICK log.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gs/vu/vu.h"
#include "gs/vu/vu_jit.h"
#include "gs/vu/vu_jit_gen.h"
#include "vu_asm.h"
#include "vu_jit_harness.h"

namespace {

struct Kick {
    uint32_t qw;
    uint8_t data[16];
    bool operator==(const Kick &o) const { return qw == o.qw && memcmp(data, o.data, 16) == 0; }
};
std::vector<Kick> kicks;

// The compiled program vu_run tries first; null interprets.
VuProgFn current_fn;
int last_ret = -1;

} // namespace

extern "C" void gif_path1(const uint8_t *vu1_data, uint32_t qw_addr)
{
    Kick k;
    k.qw = qw_addr & 1023;
    memcpy(k.data, vu1_data + k.qw * 16, 16);
    kicks.push_back(k);
}

// The compile service as far as one program goes: a program that leaves
// compiled code (1) or must not start (2) is interpreted from v->pc.
int vujit_run(Vu *v)
{
    if (!current_fn || v->id != 1) return 0;
    last_ret = current_fn(v);
    return last_ret == 0;
}

namespace {

struct Image {
    u8 code[16384];
};

bool assemble(const std::string &text, Image *img, std::string *err)
{
    std::vector<uint32_t> words;
    *err = vu_asm(text, &words);
    if (!err->empty()) return false;
    memset(img->code, 0, sizeof img->code);
    memcpy(img->code, words.data(), std::min(words.size() * 4, sizeof img->code));
    return true;
}

std::string generate(const Image &img, bool force_locals)
{
    u8 reach[2048];
    vujit_reach(img.code, 0, reach);
    vujit_force_locals = force_locals;
    char *text = vujit_generate(img.code, 0, reach);
    vujit_force_locals = 0;
    std::string s = text ? text : "";
    free(text);
    return s;
}

// Start state: registers and memory with NaN, infinities, denormals and zeros.
struct Start {
    Vu v;
    std::vector<u8> mem;
    u32 top, itop;
};

float special_float(std::mt19937 &rng)
{
    static const uint32_t specials[] = {0x00000000, 0x80000000, 0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00001,
                                        0x00000001, 0x807FFFFF, 0x7F7FFFFF, 0xFF7FFFFF, 0x3F800000, 0xBF800000};
    uint32_t b;
    int kind = (int)(rng() % 10);
    if (kind == 0)
        b = specials[rng() % (sizeof specials / 4)];
    else if (kind == 1)
        b = (uint32_t)rng(); // any pattern (integers for FTOI/ITOF too)
    else if (kind == 2)
        b = (uint32_t)(rng() % 200) - 100; // small integers
    else {
        float f = (float)((double)(rng() % 20001) / 100.0 - 100.0);
        memcpy(&b, &f, 4);
    }
    float f;
    memcpy(&f, &b, 4);
    return f;
}

Start random_start(std::mt19937 &rng)
{
    Start s;
    memset(&s.v, 0, sizeof s.v);
    for (int r = 1; r < 32; r++)
        for (int k = 0; k < 4; k++) s.v.vf[r].f[k] = special_float(rng);
    for (int k = 0; k < 4; k++) s.v.acc.f[k] = special_float(rng);
    for (int r = 1; r < 16; r++) s.v.vi[r] = (u16)(rng() % 3 ? rng() % 64 : rng());
    s.v.i = special_float(rng);
    s.v.q = special_float(rng);
    s.v.p = special_float(rng);
    s.v.r = 0x3F800000 | ((u32)rng() & 0x7FFFFF);
    s.v.mac = rng() & 0xFF;
    s.v.status = rng() & 0xFFF;
    s.v.clip = rng() & 0xFFFFFF;
    for (int k = 0; k < 4; k++) {
        s.v.fl_mac[k] = rng() & 0xFF;
        s.v.fl_status[k] = rng() & 0xFFF;
        s.v.fl_clip[k] = rng() & 0xFFFFFF;
    }
    s.v.fl_pos = rng() & 3;
    s.mem.resize(16384);
    for (size_t k = 0; k < 16384; k += 4) {
        float f = special_float(rng);
        memcpy(&s.mem[k], &f, 4);
    }
    s.top = rng() & 0x3FF;
    s.itop = rng() & 0x3FF;
    return s;
}

struct Outcome {
    Vu v;
    std::vector<u8> mem;
    std::vector<Kick> kicks;
    int ret;
};

Outcome run(const Image &img, const Start &s, VuProgFn fn)
{
    Vu &v = vu_units[1];
    u8 *mem = v.mem, *code = v.code;
    v = s.v;
    v.mem = mem;
    v.code = code;
    v.mem_mask = v.code_mask = 0x3FFF;
    v.id = 1;
    memcpy(vu1_code, img.code, sizeof img.code);
    memset(vu_decoded[1], 0, sizeof vu_decoded[1]);
    memcpy(vu1_mem, s.mem.data(), 16384);
    vu1_top = s.top;
    kicks.clear();
    current_fn = fn;
    last_ret = -1;
    vu_run(1, 0, s.itop);
    current_fn = nullptr;
    Outcome o;
    o.v = v;
    o.mem.assign(vu1_mem, vu1_mem + 16384);
    o.kicks = kicks;
    o.ret = last_ret;
    return o;
}

bool same_bits(const void *a, const void *b, size_t n)
{
    return memcmp(a, b, n) == 0;
}

// First difference, or "" when both runs agree. Flags are compared with the
// pipelines rotated to the slot flag reads see.
std::string compare(const Outcome &a, const Outcome &b, bool flags_exact)
{
    char buf[256];
    for (int r = 1; r < 32; r++)
        if (!same_bits(a.v.vf[r].u, b.v.vf[r].u, 16)) {
            snprintf(buf, sizeof buf, "vf%d: %08X %08X %08X %08X vs %08X %08X %08X %08X", r, a.v.vf[r].u[0],
                     a.v.vf[r].u[1], a.v.vf[r].u[2], a.v.vf[r].u[3], b.v.vf[r].u[0], b.v.vf[r].u[1], b.v.vf[r].u[2],
                     b.v.vf[r].u[3]);
            return buf;
        }
    for (int r = 1; r < 16; r++)
        if (a.v.vi[r] != b.v.vi[r]) {
            snprintf(buf, sizeof buf, "vi%d: %04X vs %04X", r, a.v.vi[r], b.v.vi[r]);
            return buf;
        }
    if (!same_bits(a.v.acc.u, b.v.acc.u, 16)) return "acc";
    struct {
        const char *name;
        const void *x, *y;
    } scalars[] = {{"q", &a.v.q, &b.v.q},           {"p", &a.v.p, &b.v.p},
                   {"i", &a.v.i, &b.v.i},           {"r", &a.v.r, &b.v.r},
                   {"q_next", &a.v.q_next, &b.v.q_next}, {"p_next", &a.v.p_next, &b.v.p_next},
                   {"q_wait", &a.v.q_wait, &b.v.q_wait}, {"p_wait", &a.v.p_wait, &b.v.p_wait},
                   {"clip", &a.v.clip, &b.v.clip},  {"pc", &a.v.pc, &b.v.pc}};
    for (auto &s : scalars)
        if (!same_bits(s.x, s.y, 4)) {
            u32 x, y;
            memcpy(&x, s.x, 4);
            memcpy(&y, s.y, 4);
            snprintf(buf, sizeof buf, "%s: %08X vs %08X", s.name, x, y);
            return buf;
        }
    if (flags_exact) {
        if (a.v.mac != b.v.mac || a.v.status != b.v.status) return "mac/status";
        for (int k = 0; k < 4; k++) {
            u32 ka = (a.v.fl_pos + k) & 3, kb = (b.v.fl_pos + k) & 3;
            if (a.v.fl_mac[ka] != b.v.fl_mac[kb] || a.v.fl_status[ka] != b.v.fl_status[kb] ||
                a.v.fl_clip[ka] != b.v.fl_clip[kb])
                return "flag pipelines";
        }
    }
    if (a.mem != b.mem) {
        for (size_t k = 0; k < a.mem.size(); k += 16)
            if (memcmp(&a.mem[k], &b.mem[k], 16)) {
                snprintf(buf, sizeof buf, "memory quadword %zu", k / 16);
                return buf;
            }
    }
    if (a.kicks.size() != b.kicks.size()) return "XGKICK count";
    for (size_t k = 0; k < a.kicks.size(); k++)
        if (!(a.kicks[k] == b.kicks[k])) return "XGKICK " + std::to_string(k);
    return "";
}

bool has_flag_insns(const Image &img)
{
    u8 reach[2048];
    vujit_reach(img.code, 0, reach);
    for (int j = 0; j < 2048; j++) {
        u32 op = vujit_word(img.code, j, 0) >> 25;
        if (reach[j] && !(vujit_word(img.code, j, 1) >> 31) && op >= 0x10 && op <= 0x1C) return true;
    }
    return false;
}

bool is_locals_text(const std::string &text)
{
    return text.find("(registers in locals)") != std::string::npos;
}

// ---- Random structured programs ----

struct Gen {
    std::mt19937 rng;
    std::string out;
    std::vector<std::string> subs;
    int labels = 0;
    bool in_loop = false, in_sub = false;
    // How often each kind of lower appears, per program.
    int p_flags, p_qp, p_lowercall, p_branch;

    explicit Gen(uint32_t seed) : rng(seed)
    {
        p_flags = (int)(rng() % 3) * 10;
        p_qp = (int)(rng() % 3) * 8;
        p_lowercall = (int)(rng() % 2) * 5;
        p_branch = (int)(rng() % 3) * 5;
    }

    int pick(int n) { return (int)(rng() % (unsigned)n); }
    bool chance(int percent) { return pick(100) < percent; }
    std::string vf() { return "vf" + std::to_string(pick(10) ? 1 + pick(12) : pick(32)); }
    std::string vf_dst() { return "vf" + std::to_string(1 + pick(12)); }
    std::string vi() { return "vi" + std::to_string(pick(14)); }
    // vi14 (link) and vi15 (loop count) are kept for the program's structure.
    std::string vi_dst() { return "vi" + std::to_string(1 + pick(13)); }
    std::string lane() { return std::string(1, "xyzw"[pick(4)]); }
    std::string mask()
    {
        int m = 1 + pick(15);
        if (pick(3) == 0) m = 15;
        std::string s;
        for (int k = 0; k < 4; k++)
            if (m & (8 >> k)) s += "xyzw"[k];
        return s;
    }
    std::string label() { return "L" + std::to_string(labels++); }
    std::string hex(u32 x)
    {
        char b[16];
        snprintf(b, sizeof b, "0x%X", x);
        return b;
    }

    std::string upper()
    {
        static const char *const bc_ops[] = {"ADD", "SUB", "MADD", "MSUB", "MAX", "MINI", "MUL"};
        static const char *const acc_bc[] = {"ADDA", "SUBA", "MADDA", "MSUBA", "MULA"};
        static const char *const iq[] = {"MULq", "MAXi", "MULi", "MINIi", "ADDq", "MADDq", "ADDi", "MADDi",
                                         "SUBq", "MSUBq", "SUBi", "MSUBi"};
        static const char *const acc_iq[] = {"MULAq", "MULAi", "ADDAq", "MADDAq", "ADDAi", "MADDAi",
                                             "SUBAq", "MSUBAq", "SUBAi", "MSUBAi"};
        static const char *const vec[] = {"ADD", "MADD", "MUL", "MAX", "SUB", "MSUB", "MINI"};
        static const char *const acc_vec[] = {"ADDA", "MADDA", "MULA", "SUBA", "MSUBA"};
        static const char *const scales[] = {"0", "4", "12", "15"};
        switch (pick(16)) {
        case 0: case 1: return std::string(bc_ops[pick(7)]) + lane() + "." + mask() + " " + vf_dst() + ", " + vf() + ", " + vf();
        case 2: return std::string(acc_bc[pick(5)]) + lane() + "." + mask() + " ACC, " + vf() + ", " + vf();
        case 3: case 4: {
            std::string op = iq[pick(12)];
            return op + "." + mask() + " " + vf_dst() + ", " + vf() + (op.back() == 'q' ? ", Q" : ", I");
        }
        case 5: {
            std::string op = acc_iq[pick(10)];
            return op + "." + mask() + " ACC, " + vf() + (op.back() == 'q' ? ", Q" : ", I");
        }
        case 6: case 7: return std::string(vec[pick(7)]) + "." + mask() + " " + vf_dst() + ", " + vf() + ", " + vf();
        case 8: return std::string(acc_vec[pick(5)]) + "." + mask() + " ACC, " + vf() + ", " + vf();
        case 9: return std::string(pick(2) ? "OPMULA.xyz ACC, " : "OPMSUB.xyz " + vf_dst() + ", ") + vf() + ", " + vf();
        case 10: return std::string("ITOF") + scales[pick(4)] + "." + mask() + " " + vf_dst() + ", " + vf();
        case 11: return std::string("FTOI") + scales[pick(4)] + "." + mask() + " " + vf_dst() + ", " + vf();
        case 12: return "ABS." + mask() + " " + vf_dst() + ", " + vf();
        case 13: return "CLIP.xyz " + vf() + ", " + vf();
        default: return "NOP";
        }
    }

    std::string mem_off() { return std::to_string(pick(2048) - 1024); }

    std::string lower_plain()
    {
        switch (pick(14)) {
        case 0: return "LQ." + mask() + " " + vf_dst() + ", " + mem_off() + "(" + vi() + ")";
        case 1: return "SQ." + mask() + " " + vf() + ", " + mem_off() + "(" + vi() + ")";
        case 2: return "ILW." + mask() + " " + vi_dst() + ", " + mem_off() + "(" + vi() + ")";
        case 3: return "ISW." + mask() + " " + vi() + ", " + mem_off() + "(" + vi() + ")";
        case 4: return std::string(pick(2) ? "IADDIU " : "ISUBIU ") + vi_dst() + ", " + vi() + ", " + std::to_string(pick(32768));
        case 5: {
            static const char *const ops[] = {"IADD", "ISUB", "IAND", "IOR"};
            return std::string(ops[pick(4)]) + " " + vi_dst() + ", " + vi() + ", " + vi();
        }
        case 6: return "IADDI " + vi_dst() + ", " + vi() + ", " + std::to_string(pick(32) - 16);
        case 7: return std::string(pick(2) ? "MOVE." : "MR32.") + mask() + " " + vf_dst() + ", " + vf();
        case 8: {
            std::string r = vi_dst();
            switch (pick(4)) {
            case 0: return "LQI." + mask() + " " + vf_dst() + ", (" + r + "++)";
            case 1: return "SQI." + mask() + " " + vf() + ", (" + r + "++)";
            case 2: return "LQD." + mask() + " " + vf_dst() + ", (--" + r + ")";
            default: return "SQD." + mask() + " " + vf() + ", (--" + r + ")";
            }
        }
        case 9: return "MTIR " + vi_dst() + ", " + vf() + lane();
        case 10: return "MFIR." + mask() + " " + vf_dst() + ", " + vi();
        case 11: return std::string(pick(2) ? "ILWR." : "ISWR.") + mask() + " " + (pick(2) ? vi_dst() : vi()) + ", (" + vi() + ")";
        case 12: return std::string(pick(2) ? "XTOP " : "XITOP ") + vi_dst();
        default: return "XGKICK " + vi();
        }
    }

    std::string lower_flags()
    {
        switch (pick(13)) {
        case 0: return "FCEQ vi1, " + hex(rng() & 0xFFFFFF);
        case 1: return "FCSET " + hex(rng() & 0xFFFFFF);
        case 2: return "FCAND vi1, " + hex(rng() & 0xFFFFFF);
        case 3: return "FCOR vi1, " + hex(rng() & 0xFFFFFF);
        case 4: return "FSEQ " + vi_dst() + ", " + hex(rng() & 0xFFF);
        case 5: return "FSSET " + hex(rng() & 0xFC0);
        case 6: case 7: return std::string(pick(2) ? "FSAND " : "FSOR ") + vi_dst() + ", " + hex(rng() & (pick(2) ? 0x3F : 0xFFF));
        case 8: return "FMEQ " + vi_dst() + ", " + vi();
        case 9: case 10: return std::string(pick(2) ? "FMAND " : "FMOR ") + vi_dst() + ", " + vi();
        default: return "FCGET " + vi_dst();
        }
    }

    std::string lower_qp()
    {
        switch (pick(12)) {
        case 0: case 1: return "DIV Q, " + vf() + lane() + ", " + vf() + lane();
        case 2: return "SQRT Q, " + vf() + lane();
        case 3: return "RSQRT Q, " + vf() + lane() + ", " + vf() + lane();
        case 4: return "WAITQ";
        case 5: return "WAITP";
        case 6: return "MFP." + mask() + " " + vf_dst() + ", P";
        default: {
            static const char *const vec_ops[] = {"ESADD", "ERSADD", "ELENG", "ERLENG", "ESUM"};
            static const char *const lane_ops[] = {"ESQRT", "ERSQRT", "ERCPR"};
            if (pick(2)) return std::string(vec_ops[pick(5)]) + " P, " + vf();
            return std::string(lane_ops[pick(3)]) + " P, " + vf() + lane();
        }
        }
    }

    // Instructions the compiler leaves to lower().
    std::string lower_call()
    {
        switch (pick(9)) {
        case 0: return "RNEXT." + mask() + " " + vf_dst() + ", R";
        case 1: return "RGET." + mask() + " " + vf_dst() + ", R";
        case 2: return "RINIT R, " + vf() + lane();
        case 3: return "RXOR R, " + vf() + lane();
        case 4: return std::string(pick(2) ? "EATANxy P, " : "EATANxz P, ") + vf();
        case 5: return "ESIN P, " + vf() + lane();
        case 6: return "EATAN P, " + vf() + lane();
        default: return "EEXP P, " + vf() + lane();
        }
    }

    std::string lower()
    {
        int r = pick(100);
        if (r < p_flags) return lower_flags();
        r -= p_flags;
        if (r < p_qp) return lower_qp();
        r -= p_qp;
        if (r < p_lowercall) return lower_call();
        if (pick(4) == 0) return "NOP";
        return lower_plain();
    }

    std::string pair_text()
    {
        if (pick(25) == 0) {
            char b[32];
            snprintf(b, sizeof b, "LOI %.3f", (double)(pick(2000) - 1000) / 8.0);
            return upper() + " | " + b;
        }
        return upper() + " | " + lower();
    }

    void line(const std::string &s) { out += s + "\n"; }

    void block(int n)
    {
        for (int k = 0; k < n; k++) {
            int r = pick(100);
            if (r < p_branch && !in_loop && !in_sub) {
                loop();
            } else if (r < 2 * p_branch) {
                forward();
            } else if (r < 2 * p_branch + 3 && !in_sub) {
                call();
            } else {
                line(pair_text());
            }
        }
    }

    void loop()
    {
        std::string top = label();
        line("NOP | IADDIU vi15, vi0, " + std::to_string(1 + pick(4)));
        in_loop = true;
        out += top + ": ";
        line(pair_text());
        block(pick(6));
        line(upper() + " | ISUBIU vi15, vi15, 1");
        line(upper() + " | IBNE vi15, vi0, " + top);
        line(pair_text()); // delay slot
        in_loop = false;
    }

    void forward()
    {
        static const char *const conds[] = {"IBEQ", "IBNE", "IBLTZ", "IBGTZ", "IBLEZ", "IBGEZ", "B"};
        std::string to = label(), c = conds[pick(7)];
        std::string ops = c == "B" ? to : (c == "IBEQ" || c == "IBNE") ? vi() + ", " + vi() + ", " + to : vi() + ", " + to;
        line(upper() + " | " + c + " " + ops);
        line(pair_text());
        int n = pick(4);
        for (int k = 0; k < n; k++) line(pair_text());
        out += to + ": ";
        line(pair_text());
    }

    void call()
    {
        std::string name = "S" + std::to_string(labels++);
        line(upper() + " | BAL vi14, " + name);
        line(pair_text());
        std::string saved;
        saved.swap(out);
        in_sub = true;
        out += name + ": ";
        line(pair_text());
        block(1 + pick(4));
        line(upper() + " | JR vi14");
        line(pair_text());
        // Never run: ends the path the analysis follows past a JR.
        line("NOP [E] | NOP");
        line("NOP | NOP");
        in_sub = false;
        subs.push_back(out);
        out.swap(saved);
    }

    std::string program()
    {
        block(4 + pick(24));
        switch (pick(4)) {
        case 0: { // E bit in a branch's delay slot
            std::string to = label();
            line(upper() + " | B " + to);
            line(upper() + " [E] | " + lower());
            line(pair_text());
            out += to + ": ";
            line(pair_text());
            line(pair_text());
            break;
        }
        case 1: { // a branch in the E-bit pair
            std::string to = label();
            line(upper() + " [E] | B " + to);
            line(pair_text());
            line(pair_text());
            out += to + ": ";
            line(pair_text());
            break;
        }
        default:
            line(upper() + " [E] | " + lower());
            line(pair_text());
            break;
        }
        // Never run: ends the path the analysis follows past a branch target.
        line("NOP [E] | NOP");
        line("NOP | NOP");
        for (auto &s : subs) out += s;
        return out;
    }
};

struct Case {
    std::string text;
    Image img;
    std::string code;
    bool flags_exact = false;
};

// Runs every case interpreted and compiled from several start states.
void differential(std::vector<Case> &cases, bool force_locals, uint32_t seed, int starts, int *compiled_to_end)
{
    std::vector<std::string> texts;
    for (auto &c : cases) {
        c.code = generate(c.img, force_locals);
        ASSERT_FALSE(c.code.empty());
        c.flags_exact = is_locals_text(c.code) && has_flag_insns(c.img);
        texts.push_back(c.code);
    }
    std::string err;
    std::vector<VuProgFn> fns = vujit_test_build(texts, "-w", &err);
    ASSERT_EQ(err, "");
    std::mt19937 rng(seed);
    int failures = 0;
    for (size_t k = 0; k < cases.size() && failures < 3; k++) {
        for (int s = 0; s < starts; s++) {
            Start st = random_start(rng);
            Outcome a = run(cases[k].img, st, nullptr);
            Outcome b = run(cases[k].img, st, fns[k]);
            if (b.ret == 0) ++*compiled_to_end;
            std::string diff = compare(a, b, cases[k].flags_exact);
            if (!diff.empty()) {
                std::string path = "/tmp/vujit_fail_" + std::to_string(k) + ".c";
                if (FILE *f = fopen(path.c_str(), "w")) {
                    fputs(cases[k].code.c_str(), f);
                    fclose(f);
                }
                ADD_FAILURE() << path << ": " << "case " << k << " start " << s << ": " << diff << "\n"
                              << cases[k].text << "\n(compiled returned " << b.ret << ")";
                failures++;
                break;
            }
        }
    }
}

void random_cases(uint32_t seed, int n, std::vector<Case> *cases)
{
    for (int k = 0; k < n; k++) {
        Gen g(seed + (uint32_t)k);
        Case c;
        c.text = g.program();
        std::string err;
        ASSERT_TRUE(assemble(c.text, &c.img, &err)) << err << "\n" << c.text;
        cases->push_back(c);
    }
}

class VuJitRandom : public ::testing::TestWithParam<int> {};

// Each random program in the form the compiler chooses (mostly "v3") and in
// the form "registers in locals".
TEST_P(VuJitRandom, MatchesTheInterpreter)
{
    const int per_batch = 50;
    std::vector<Case> cases;
    random_cases(1000u * (uint32_t)GetParam() + 7, per_batch, &cases);
    for (int force = 0; force < 2; force++) {
        int to_end = 0;
        differential(cases, force != 0, 99u + (uint32_t)GetParam(), 2, &to_end);
        // Most runs must finish in compiled code, or the comparison proves little.
        EXPECT_GT(to_end, per_batch) << "form " << force;
    }
}

INSTANTIATE_TEST_SUITE_P(Batches, VuJitRandom, ::testing::Range(0, 4));

} // namespace
