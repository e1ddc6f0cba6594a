// The VU1-to-C compiler against the interpreter: programs run interpreted and
// compiled (generated text -> gcc with the service's flags -> dlopen) from the
// same start state must leave the same registers, memory and XGKICK log.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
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
    bool operator==(const Kick &o) const
    {
        return qw == o.qw && memcmp(data, o.data, 16) == 0;
    }
};
std::vector<Kick> kicks;

// The compiled programs of the case being run, by entry pair; the service's
// hop loop (vu_jit_run.cpp) finds them through the look-up below.
VuProgFn case_fns[2048];
VuProgFn running_fn;
int last_ret = -1, programs_run = 0;

// Every compiled program runs through here, so a run knows what it did.
int traced(Vu *v)
{
    programs_run++;
    last_ret = running_fn(v);
    return last_ret;
}

}  // namespace

extern "C" void gif_path1(const uint8_t *vu1_data, uint32_t qw_addr)
{
    Kick k;
    k.qw = qw_addr & 1023;
    memcpy(k.data, vu1_data + k.qw * 16, 16);
    kicks.push_back(k);
}

// The compile service as far as the tests go: always on, its programs those
// compiled for the case, no code epoch.
int vujit_init()
{
    return 1;
}

VuProgFn vujit_lookup(Vu *v)
{
    running_fn = case_fns[(v->pc >> 3) & 2047];
    return running_fn ? traced : nullptr;
}

int vujit_pair_state(int)
{
    return -1;
}

void vujit_code_changed() {}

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

std::string generate(const Image &img, bool force_locals, int entry = 0)
{
    u8 reach[2048];
    vujit_reach(img.code, entry, reach);
    vujit_force_locals = force_locals;
    char *text = vujit_generate(img.code, entry, reach);
    vujit_force_locals = 0;
    std::string s = text ? text : "";
    free(text);
    return s;
}

struct Outcome {
    Vu v;
    std::vector<u8> mem;
    std::vector<Kick> kicks;
    int ret;       // of the last compiled program, -1 when none ran
    int programs;  // compiled programs run: more than one means hops
    bool native;   // compiled code ran the program to its end
};

// Compiled programs by entry pair; none interprets.
typedef std::vector<std::pair<int, VuProgFn>> Entries;

Outcome run(const Image &img, const VuStart &s, const Entries &fns)
{
    Vu &v = vu_load_start(img.code, s);
    kicks.clear();
    for (const auto &e : fns) case_fns[e.first & 2047] = e.second;
    last_ret = -1;
    programs_run = 0;
    uint64_t native = vu_stats.vu1_native;
    vu_run(1, 0, s.itop);
    for (const auto &e : fns) case_fns[e.first & 2047] = nullptr;
    Outcome o;
    o.v = v;
    o.mem.assign(vu1_mem, vu1_mem + 16384);
    o.kicks = kicks;
    o.ret = last_ret;
    o.programs = programs_run;
    o.native = vu_stats.vu1_native != native;
    return o;
}

Outcome run(const Image &img, const VuStart &s, VuProgFn fn)
{
    return run(img, s, fn ? Entries{{0, fn}} : Entries{});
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
    } scalars[] = {{"q", &a.v.q, &b.v.q},
                   {"p", &a.v.p, &b.v.p},
                   {"i", &a.v.i, &b.v.i},
                   {"r", &a.v.r, &b.v.r},
                   {"q_next", &a.v.q_next, &b.v.q_next},
                   {"p_next", &a.v.p_next, &b.v.p_next},
                   {"q_wait", &a.v.q_wait, &b.v.q_wait},
                   {"p_wait", &a.v.p_wait, &b.v.p_wait},
                   {"clip", &a.v.clip, &b.v.clip},
                   {"pc", &a.v.pc, &b.v.pc}};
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

// ---- Random structured programs ----

struct Gen {
    std::mt19937 rng;
    std::string out;
    std::vector<std::string> subs;
    int labels = 0;
    bool in_loop = false, in_sub = false;
    // How often each kind of lower appears, per program.
    int p_flags, p_qp, p_lowercall, p_branch, p_hop;
    // Code reached only through computed jumps, each a program of its own,
    // and the labels where compiled code hands over (its entries).
    std::vector<std::string> hop_bodies, entry_labels;

    explicit Gen(uint32_t seed, bool hops = false) : rng(seed)
    {
        p_flags = (int)(rng() % 3) * 10;
        p_qp = (int)(rng() % 3) * 8;
        p_lowercall = (int)(rng() % 2) * 5;
        p_branch = (int)(rng() % 3) * 5;
        p_hop = hops ? 3 + (int)(rng() % 3) * 3 : 0;
    }

    int pick(int n)
    {
        return (int)(rng() % (unsigned)n);
    }
    bool chance(int percent)
    {
        return pick(100) < percent;
    }
    std::string vf()
    {
        return "vf" + std::to_string(pick(10) ? 1 + pick(12) : pick(32));
    }
    std::string vf_dst()
    {
        return "vf" + std::to_string(1 + pick(12));
    }
    std::string vi()
    {
        return "vi" + std::to_string(pick(14));
    }
    // vi14 (link) and vi15 (loop count) are kept for the program's structure.
    std::string vi_dst()
    {
        return "vi" + std::to_string(1 + pick(13));
    }
    std::string lane()
    {
        return std::string(1, "xyzw"[pick(4)]);
    }
    std::string mask()
    {
        int m = 1 + pick(15);
        if (pick(3) == 0) m = 15;
        std::string s;
        for (int k = 0; k < 4; k++)
            if (m & (8 >> k)) s += "xyzw"[k];
        return s;
    }
    std::string label()
    {
        return "L" + std::to_string(labels++);
    }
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
        static const char *const iq[] = {"MULq", "MAXi",  "MULi", "MINIi", "ADDq", "MADDq",
                                         "ADDi", "MADDi", "SUBq", "MSUBq", "SUBi", "MSUBi"};
        static const char *const acc_iq[] = {"MULAq",  "MULAi", "ADDAq",  "MADDAq", "ADDAi",
                                             "MADDAi", "SUBAq", "MSUBAq", "SUBAi",  "MSUBAi"};
        static const char *const vec[] = {"ADD", "MADD", "MUL", "MAX", "SUB", "MSUB", "MINI"};
        static const char *const acc_vec[] = {"ADDA", "MADDA", "MULA", "SUBA", "MSUBA"};
        static const char *const scales[] = {"0", "4", "12", "15"};
        switch (pick(16)) {
        case 0:
        case 1:
            return std::string(bc_ops[pick(7)]) + lane() + "." + mask() + " " + vf_dst() + ", " + vf() + ", " + vf();
        case 2: return std::string(acc_bc[pick(5)]) + lane() + "." + mask() + " ACC, " + vf() + ", " + vf();
        case 3:
        case 4: {
            std::string op = iq[pick(12)];
            return op + "." + mask() + " " + vf_dst() + ", " + vf() + (op.back() == 'q' ? ", Q" : ", I");
        }
        case 5: {
            std::string op = acc_iq[pick(10)];
            return op + "." + mask() + " ACC, " + vf() + (op.back() == 'q' ? ", Q" : ", I");
        }
        case 6:
        case 7: return std::string(vec[pick(7)]) + "." + mask() + " " + vf_dst() + ", " + vf() + ", " + vf();
        case 8: return std::string(acc_vec[pick(5)]) + "." + mask() + " ACC, " + vf() + ", " + vf();
        case 9: return std::string(pick(2) ? "OPMULA.xyz ACC, " : "OPMSUB.xyz " + vf_dst() + ", ") + vf() + ", " + vf();
        case 10: return std::string("ITOF") + scales[pick(4)] + "." + mask() + " " + vf_dst() + ", " + vf();
        case 11: return std::string("FTOI") + scales[pick(4)] + "." + mask() + " " + vf_dst() + ", " + vf();
        case 12: return "ABS." + mask() + " " + vf_dst() + ", " + vf();
        case 13: return "CLIP.xyz " + vf() + ", " + vf();
        default: return "NOP";
        }
    }

    std::string mem_off()
    {
        return std::to_string(pick(2048) - 1024);
    }

    std::string lower_plain()
    {
        switch (pick(14)) {
        case 0: return "LQ." + mask() + " " + vf_dst() + ", " + mem_off() + "(" + vi() + ")";
        case 1: return "SQ." + mask() + " " + vf() + ", " + mem_off() + "(" + vi() + ")";
        case 2: return "ILW." + mask() + " " + vi_dst() + ", " + mem_off() + "(" + vi() + ")";
        case 3: return "ISW." + mask() + " " + vi() + ", " + mem_off() + "(" + vi() + ")";
        case 4:
            return std::string(pick(2) ? "IADDIU " : "ISUBIU ") + vi_dst() + ", " + vi() + ", " +
                   std::to_string(pick(32768));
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
        case 11:
            return std::string(pick(2) ? "ILWR." : "ISWR.") + mask() + " " + (pick(2) ? vi_dst() : vi()) + ", (" +
                   vi() + ")";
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
        case 6:
        case 7:
            return std::string(pick(2) ? "FSAND " : "FSOR ") + vi_dst() + ", " + hex(rng() & (pick(2) ? 0x3F : 0xFFF));
        case 8: return "FMEQ " + vi_dst() + ", " + vi();
        case 9:
        case 10: return std::string(pick(2) ? "FMAND " : "FMOR ") + vi_dst() + ", " + vi();
        default: return "FCGET " + vi_dst();
        }
    }

    std::string lower_qp()
    {
        switch (pick(12)) {
        case 0:
        case 1: return "DIV Q, " + vf() + lane() + ", " + vf() + lane();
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

    void line(const std::string &s)
    {
        out += s + "\n";
    }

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
            } else if (p_hop && r < 2 * p_branch + 3 + p_hop) {
                if (!in_sub && pick(2)) hop_call();
                else hop_skip();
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
        line(pair_text());  // delay slot
        in_loop = false;
    }

    void forward()
    {
        static const char *const conds[] = {"IBEQ", "IBNE", "IBLTZ", "IBGTZ", "IBLEZ", "IBGEZ", "B"};
        std::string to = label(), c = conds[pick(7)];
        std::string ops = c == "B"                       ? to
                          : (c == "IBEQ" || c == "IBNE") ? vi() + ", " + vi() + ", " + to
                                                         : vi() + ", " + to;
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

    // vi13 = pair number of label to: IADD hides the constant from the
    // jump-target search, so the jump leaves compiled code.
    void computed_address(const std::string &to)
    {
        line(upper() + " | IADDIU vi12, vi0, @" + to + "@");
        line(upper() + " | IADD vi13, vi12, vi0");
    }

    // JALR to code no branch reaches, which returns by JR: three programs.
    void hop_call()
    {
        std::string body = "H" + std::to_string(labels++), back = "R" + std::to_string(labels++);
        computed_address(body);
        line(upper() + " | JALR vi14, vi13");
        line(pair_text());
        out += back + ": ";
        line(pair_text());
        entry_labels.push_back(body);
        entry_labels.push_back(back);
        std::string saved;
        saved.swap(out);
        in_sub = true;
        out += body + ": ";
        line(pair_text());
        block(pick(5));
        line(upper() + " | JR vi14");
        line(pair_text());
        line("NOP [E] | NOP");
        line("NOP | NOP");
        in_sub = false;
        hop_bodies.push_back(out);
        out.swap(saved);
    }

    // A jump forward within the program to a pair that is no jump target.
    void hop_skip()
    {
        std::string to = "K" + std::to_string(labels++);
        computed_address(to);
        line(upper() + " | JR vi13");
        line(pair_text());
        for (int k = pick(3); k > 0; k--) line(pair_text());
        out += to + ": ";
        line(pair_text());
        entry_labels.push_back(to);
    }

    std::string program()
    {
        block(4 + pick(24));
        switch (pick(p_hop ? 5 : 4)) {
        case 4: {  // E bit in the delay slot of a jump out: one pair there, then the end
            std::string to = "T" + std::to_string(labels++);
            computed_address(to);
            line(upper() + " | JR vi13");
            line(upper() + " [E] | " + lower());
            hop_bodies.push_back(to + ": " + pair_text() + "\n" + pair_text() + "\nNOP [E] | NOP\nNOP | NOP\n");
            entry_labels.push_back(to);
            break;
        }
        case 0: {  // E bit in a branch's delay slot
            std::string to = label();
            line(upper() + " | B " + to);
            line(upper() + " [E] | " + lower());
            line(pair_text());
            out += to + ": ";
            line(pair_text());
            line(pair_text());
            break;
        }
        case 1: {  // a branch in the E-bit pair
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
        for (auto &h : hop_bodies) out += h;
        return resolve(out);
    }

    // Pair numbers of the labels for "@label@"; entries gets the entry pairs.
    std::vector<int> entries;
    std::string resolve(const std::string &text)
    {
        std::map<std::string, int> at;
        int pair = 0;
        for (size_t b = 0; b < text.size(); pair++) {
            size_t e = text.find('\n', b);
            if (e == std::string::npos) e = text.size();
            size_t k = b;
            for (;;) {
                size_t c = k;
                while (c < e && (isalnum((unsigned char)text[c]) || text[c] == '_')) c++;
                if (c == k || c + 1 >= e || text[c] != ':' || text[c + 1] != ' ') break;
                at[text.substr(k, c - k)] = pair;
                k = c + 2;
            }
            b = e + 1;
        }
        std::string r;
        for (size_t k = 0; k < text.size(); k++) {
            size_t close = text[k] == '@' ? text.find('@', k + 1) : std::string::npos;
            if (close == std::string::npos) {
                r += text[k];
                continue;
            }
            r += std::to_string(at.at(text.substr(k + 1, close - k - 1)));
            k = close;
        }
        entries = {0};
        for (auto &l : entry_labels) entries.push_back(at.at(l));
        return r;
    }
};

struct Case {
    std::string text;
    Image img;
    std::vector<int> entries = {0};  // pairs where compiled code may start or hand over
    std::vector<std::string> codes;  // one program per entry
};

// Runs of a differential check: how many ended in compiled code, went through
// more than one compiled program, and differed from the interpreter in the
// registers, memory or XGKICKs (state) or only in the flags.
struct Tally {
    int runs = 0, to_end = 0, hopped = 0, state = 0, flags = 0;
};

// Runs every case interpreted and compiled from several start states: each
// entry is a program of its own, and the service's hop loop hands over
// between them.
void differential(std::vector<Case> &cases, bool force_locals, uint32_t seed, int starts, Tally *tally)
{
    std::vector<std::string> texts;
    for (auto &c : cases) {
        c.codes.clear();
        for (int e : c.entries) {
            c.codes.push_back(generate(c.img, force_locals, e));
            ASSERT_FALSE(c.codes.back().empty());
            texts.push_back(c.codes.back());
        }
    }
    std::string err;
    double gcc_s = 0;
    std::vector<VuProgFn> fns = vujit_test_build(texts, "-w", &err, &gcc_s);
    ASSERT_EQ(err, "");
    printf("%zu programs compiled in %.1f s\n", texts.size(), gcc_s);
    std::mt19937 rng(seed);
    size_t first = 0;
    int reported = 0;
    for (size_t k = 0; k < cases.size(); k++) {
        Entries entries;
        for (size_t e = 0; e < cases[k].entries.size(); e++) entries.push_back({cases[k].entries[e], fns[first + e]});
        first += cases[k].entries.size();
        for (int s = 0; s < starts; s++) {
            VuStart st = vu_random_start(rng);
            Outcome a = run(cases[k].img, st, Entries{});
            Outcome b = run(cases[k].img, st, entries);
            tally->runs++;
            tally->to_end += b.native;
            tally->hopped += b.programs > 1;
            std::string diff = compare(a, b, false);
            if (!diff.empty()) tally->state++;
            else if (!(diff = compare(a, b, true)).empty()) tally->flags++;
            if (diff.empty() || reported++ >= 3) continue;
            std::string programs;
            for (size_t e = 0; e < cases[k].entries.size(); e++) programs += cases[k].codes[e];
            ADD_FAILURE() << "case " << k << " start " << s << ": " << diff << "\n"
                          << cases[k].text << "\n(" << b.programs << " compiled programs ran, the last returned "
                          << b.ret << ")\n"
                          << (getenv("TOVASK_VUJIT_SHOW") ? programs : "(TOVASK_VUJIT_SHOW=1 prints the C)");
        }
    }
    printf("%d runs, %d through more than one program: %d state and %d flag mismatches\n", tally->runs,
           tally->hopped, tally->state, tally->flags);
    fflush(stdout);  // long sweeps show each batch as it ends
}

void random_cases(uint32_t seed, int n, bool hops, std::vector<Case> *cases)
{
    for (int k = 0; k < n; k++) {
        Gen g(seed + (uint32_t)k, hops);
        Case c;
        c.text = g.program();
        c.entries = g.entries;
        std::string err;
        ASSERT_TRUE(assemble(c.text, &c.img, &err)) << err << "\n" << c.text;
        cases->push_back(c);
    }
}

// One batch of random programs, without and with computed jumps, in the form
// the compiler chooses (mostly "v3") and in the form "registers in locals".
void random_batch(uint32_t seed, int plain, int hopping, Tally *tally, int forms = 3)
{
    const int per_batch = plain + hopping;
    std::vector<Case> cases;
    random_cases(seed, plain, false, &cases);
    random_cases(seed + 500u, hopping, true, &cases);
    for (int force = 0; force < 2; force++) {
        if (!(forms & (1 << force))) continue;
        Tally t;
        differential(cases, force != 0, seed + 99u, 2, &t);
        // Most runs must finish in compiled code and many hop, or the
        // comparison proves little.
        EXPECT_GT(t.to_end, per_batch) << "form " << force;
        if (hopping) {
            EXPECT_GT(t.hopped, hopping / 4) << "form " << force;
        }
        tally->runs += t.runs;
        tally->to_end += t.to_end;
        tally->hopped += t.hopped;
        tally->state += t.state;
        tally->flags += t.flags;
    }
}

class VuJitRandom : public ::testing::TestWithParam<int> {};

TEST_P(VuJitRandom, MatchesTheInterpreter)
{
    // TOVASK_VUJIT_SEED moves the whole sweep, for longer runs by hand.
    const char *base = getenv("TOVASK_VUJIT_SEED");
    uint32_t seed = 1000u * (uint32_t)GetParam() + 7 + (base ? (uint32_t)strtoul(base, nullptr, 10) : 0);
    Tally t;
    random_batch(seed, 50, 0, &t);
}

INSTANTIATE_TEST_SUITE_P(Batches, VuJitRandom, ::testing::Range(0, 40));

// Programs with computed jumps: each has three or four entries, so a few
// batches here; the sweep below runs many more.
class VuJitRandomHops : public ::testing::TestWithParam<int> {};

TEST_P(VuJitRandomHops, MatchTheInterpreter)
{
    Tally t;
    random_batch(500000u + 1000u * (uint32_t)GetParam(), 0, 25, &t);
}

INSTANTIATE_TEST_SUITE_P(Batches, VuJitRandomHops, ::testing::Range(0, 4));

// The long run, by hand: TOVASK_VUJIT_SWEEP=10000 runs that many random
// programs with computed jumps, in batches of 100 from seed 1000000, the
// batches in turn in the form the compiler chooses and in the other.
TEST(VuJitSweep, ManyProgramsMatchTheInterpreter)
{
    const char *n = getenv("TOVASK_VUJIT_SWEEP");
    if (!n) GTEST_SKIP() << "TOVASK_VUJIT_SWEEP=<programs> runs it";
    int programs = atoi(n);
    // TOVASK_VUJIT_SWEEP_FIRST=<batch> starts later, to split a sweep over processes.
    const char *first = getenv("TOVASK_VUJIT_SWEEP_FIRST");
    Tally t;
    for (int b = first ? atoi(first) : 0; b * 100 < programs; b++) random_batch(1000000u + 1000u * (uint32_t)b, 0, 100, &t, 1 << (b & 1));
    printf("sweep: %d programs, %d runs, %d through more than one program, %d state and %d flag mismatches\n",
           programs, t.runs, t.hopped, t.state, t.flags);
}

// ---- Directed programs ----

std::vector<Case> cases_from(const std::vector<std::string> &texts)
{
    std::vector<Case> cases;
    for (const std::string &t : texts) {
        Case c;
        c.text = t;
        std::string err;
        EXPECT_TRUE(assemble(t, &c.img, &err)) << err << "\n" << t;
        cases.push_back(c);
    }
    return cases;
}

const std::vector<std::string> &directed_programs()
{
    static const std::vector<std::string> texts = {
        // Q at exact latencies: pairs 1-6 after DIV see the old Q, pair 7 the quotient.
        "NOP | DIV Q, vf1x, vf2y\n"
        "MULq.x vf3, vf4, Q | NOP\nMULq.y vf3, vf4, Q | NOP\nNOP | NOP\nNOP | NOP\nNOP | NOP\n"
        "MULq.z vf3, vf4, Q | NOP\nMULq.w vf3, vf4, Q | RSQRT Q, vf5z, vf6w\n"
        "NOP | ESQRT P, vf7x\nNOP | WAITQ\nMULq.xyzw vf8, vf4, Q | WAITP\nNOP | MFP.xyzw vf9, P\n"
        "NOP | SQRT Q, vf10w\nNOP [E] | NOP\nNOP | NOP\n",
        // A jump to a constant loaded by IADDIU from VI0 lands on a label.
        "NOP | IADDIU vi5, vi0, 6\nNOP | NOP\nADD.xyzw vf1, vf2, vf3 | JR vi5\nNOP | NOP\n"
        "NOP [E] | NOP\nNOP | NOP\n"
        "MUL.xyzw vf4, vf1, vf1 | NOP\nNOP [E] | NOP\nNOP | NOP\n",
        // A branch in the E-bit pair leaves pc at the target.
        "ADD.xyzw vf1, vf2, vf3 | NOP\nNOP [E] | B 2\nSUB.xyzw vf4, vf1, vf2 | NOP\n"
        "NOP | NOP\nNOP | NOP\nMUL.xyzw vf5, vf1, vf1 | NOP\nNOP [E] | NOP\nNOP | NOP\n",
        // A conditional branch in the E-bit pair.
        "NOP [E] | IBEQ vi1, vi2, 2\nNOP | NOP\nNOP | NOP\nNOP | NOP\nNOP [E] | NOP\nNOP | NOP\n",
        // Q in flight across a subroutine and its return.
        "NOP | DIV Q, vf1x, vf2x\nNOP | BAL vi14, sub\nNOP | NOP\nMULq.xyzw vf3, vf4, Q | NOP\n"
        "NOP | NOP\nMULq.xyzw vf5, vf4, Q | NOP\nNOP [E] | NOP\nNOP | NOP\n"
        "sub: NOP | NOP\nNOP | JR vi14\nNOP | NOP\nNOP [E] | NOP\nNOP | NOP\n",
        // FSEQ anywhere: every pair computes its flags; sticky bits and FSSET.
        "ADD.xyzw vf1, vf2, vf3 | NOP\nSUB.xy vf4, vf1, vf1 | NOP\nNOP | FSEQ vi2, 0x41\n"
        "MUL.x vf5, vf2, vf3 | FSSET 0x0\nNOP | FSAND vi3, 0xFFF\nNOP | NOP\nNOP | NOP\n"
        "NOP | FSEQ vi4, 0x3\nNOP | FMAND vi5, vi6\nNOP [E] | NOP\nNOP | NOP\n",
        // Flag reads at distances 1 to 6 from their setter.
        "SUB.xyzw vf1, vf2, vf2 | NOP\nNOP | FMAND vi1, vi15\nNOP | FMOR vi2, vi0\nNOP | FMEQ vi3, vi4\n"
        "NOP | FMAND vi5, vi15\nNOP | FMAND vi6, vi15\nCLIP.xyz vf2, vf3 | FMAND vi7, vi15\nNOP | FCGET vi8\n"
        "NOP | NOP\nNOP | NOP\nNOP | FCAND vi1, 0x3\nNOP | FCOR vi1, 0xFFFFC0\nNOP | FCEQ vi1, 0x1\n"
        "NOP [E] | NOP\nNOP | NOP\n",
        // Instructions left to lower(), with P in flight across them.
        "NOP | RINIT R, vf1x\nNOP | RNEXT.xyzw vf2, R\nNOP | ESIN P, vf3y\nNOP | RXOR R, vf4w\n"
        "NOP | RGET.xz vf5, R\nNOP | WAITP\nNOP | MFP.xyzw vf6, P\nNOP | EATANxz P, vf7\n"
        "NOP [E] | NOP\nNOP | NOP\n",
        // The E bit in a branch's delay slot: the program ends after the target pair.
        "NOP | B 2\nNOP [E] | NOP\nNOP | NOP\nNOP | NOP\nMUL.xyzw vf1, vf2, vf3 | NOP\nADD.xyzw vf4, vf2, vf3 | NOP\n"
        "NOP [E] | NOP\nNOP | NOP\n",
        // A branch in a branch's delay slot.
        "NOP | B 3\nNOP | B 4\nNOP | NOP\nNOP | NOP\nADD.xyzw vf1, vf2, vf3 | NOP\nNOP [E] | NOP\nNOP | NOP\n"
        "SUB.xyzw vf1, vf2, vf3 | NOP\nNOP [E] | NOP\nNOP | NOP\n",
        // XGKICK after stores; the I bit.
        "NOP | SQ.xyzw vf1, 5(vi0)\nADDi.xyzw vf2, vf1, I | LOI 2.5\nMULi.xy vf3, vf2, I | SQI.xyzw vf2, (vi4++)\n"
        "NOP | XGKICK vi4\nNOP [E] | XGKICK vi0\nNOP | NOP\n",
    };
    return texts;
}

TEST(VuJitDirected, MatchesTheInterpreterInBothForms)
{
    for (int force = 0; force < 2; force++) {
        std::vector<Case> cases = cases_from(directed_programs());
        Tally t;
        differential(cases, force != 0, 5u, 8, &t);
        EXPECT_GT(t.to_end, (int)cases.size()) << "form " << force;
    }
}

// A "v3" program entered while Q or P is in flight counts the wait down
// itself; a wait longer than any latency (only a loaded state has one) leaves
// everything to the interpreter (return 2). The end result is the same.
TEST(VuJitDirected, EnteredWithQOrPInFlight)
{
    std::vector<Case> cases = cases_from({directed_programs()[0]});
    std::string code = generate(cases[0].img, false);
    ASSERT_NE(code.find("(v3)"), std::string::npos);
    std::string err;
    std::vector<VuProgFn> fns = vujit_test_build({code}, "-w", &err);
    ASSERT_EQ(err, "");
    struct {
        s32 q_wait, p_wait;
        int ret;
    } waits[] = {{3, 0, 0}, {13, 0, 0}, {0, 54, 0}, {14, 0, 2}, {0, 65, 2}, {-1, 0, 2}};
    for (auto &w : waits) {
        std::mt19937 rng(3);
        VuStart st = vu_random_start(rng);
        st.v.q_wait = w.q_wait;
        st.v.q_next = 5.0f;
        st.v.p_wait = w.p_wait;
        st.v.p_next = 7.0f;
        Outcome a = run(cases[0].img, st, nullptr);
        Outcome b = run(cases[0].img, st, fns[0]);
        EXPECT_EQ(b.ret, w.ret) << w.q_wait << " " << w.p_wait;
        EXPECT_EQ(compare(a, b, true), "") << w.q_wait << " " << w.p_wait;
    }
}

// The programs of img from each entry, compiled; empty with a failure added.
Entries compile_entries(const Image &img, const std::vector<int> &entries, bool force_locals)
{
    std::vector<std::string> texts;
    for (int e : entries) texts.push_back(generate(img, force_locals, e));
    std::string err;
    std::vector<VuProgFn> fns = vujit_test_build(texts, "-w", &err);
    EXPECT_EQ(err, "");
    Entries out;
    for (size_t k = 0; k < fns.size(); k++) out.push_back({entries[k], fns[k]});
    return out;
}

// Compiled code leaves through a JR whose target no IADDIU names, and the
// service's hop loop goes on with the program at the target: what was in
// flight or in the flag pipelines at the hop must reach it.
TEST(VuJitHops, StateInFlightReachesTheNextProgram)
{
    struct {
        const char *what, *text;
        void (*setup)(Vu *);
        void (*check)(const Vu &);
        int programs;  // compiled programs that run
    } cases[] = {
        {"a quotient read by MULq",
         "NOP | DIV Q, vf1x, vf2x\nNOP | IADDIU vi12, vi0, 6\nNOP | IADD vi13, vi12, vi0\nNOP | JR vi13\nNOP | NOP\n"
         "NOP [E] | NOP\nNOP | NOP\nNOP | NOP\nMULq.xyzw vf3, vf4, Q | NOP\nNOP [E] | NOP\nNOP | NOP\n",
         [](Vu *v) {
             v->vf[1].f[0] = 6;
             v->vf[2].f[0] = 3;
             for (int k = 0; k < 4; k++) v->vf[4].f[k] = (float)(k + 1);
             v->q = 0.5f;
         },
         [](const Vu &v) {
             for (int k = 0; k < 4; k++) EXPECT_EQ(v.vf[3].f[k], 2.0f * (float)(k + 1)) << k;
         },
         2},
        {"MAC flags read by FMAND",
         "ADD.xyzw vf5, vf0, vf0 | IADDIU vi12, vi0, 6\nNOP | IADD vi13, vi12, vi0\nNOP | JR vi13\nNOP | NOP\n"
         "NOP [E] | NOP\nNOP | NOP\nNOP | FMAND vi1, vi2\nNOP [E] | NOP\nNOP | NOP\n",
         [](Vu *v) { v->vi[2] = 0xFFFF; },
         [](const Vu &v) { EXPECT_EQ(v.vi[1], 0x000E); },
         2},
        // The pending end cannot go along: the interpreter runs the jump.
        {"an E bit in the jump's delay slot: one pair at the target, then the end",
         "NOP | IADDIU vi12, vi0, 6\nNOP | IADD vi13, vi12, vi0\nNOP | JR vi13\nNOP [E] | NOP\nNOP | NOP\nNOP | NOP\n"
         "ADD.xyzw vf1, vf2, vf3 | NOP\nMUL.xyzw vf4, vf2, vf3 | NOP\nNOP [E] | NOP\nNOP | NOP\n",
         [](Vu *v) {
             for (int k = 0; k < 4; k++) {
                 v->vf[1].f[k] = v->vf[4].f[k] = 0;
                 v->vf[2].f[k] = 2;
                 v->vf[3].f[k] = 3;
             }
         },
         [](const Vu &v) {
             EXPECT_EQ(v.vf[1].f[0], 5.0f);
             EXPECT_EQ(v.vf[4].f[0], 0.0f);
             EXPECT_EQ(v.pc, 56u);
         },
         1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Case> one = cases_from({c.text});
        std::mt19937 rng(11);
        VuStart st = vu_random_start(rng);
        st.v.q_wait = st.v.p_wait = 0;
        c.setup(&st.v);
        Outcome a = run(one[0].img, st, Entries{});
        c.check(a.v);
        for (int force = 0; force < 2; force++) {
            // Pair 7 for the form "registers in locals", which runs pair 6
            // itself (every reached pair has a label there).
            Entries fns = compile_entries(one[0].img, {0, 6, 7}, force != 0);
            ASSERT_EQ(fns.size(), 3u);
            Outcome b = run(one[0].img, st, fns);
            EXPECT_EQ(b.programs, c.programs) << "form " << force;
            EXPECT_EQ(b.native, c.programs > 1) << "form " << force;
            c.check(b.v);
            EXPECT_EQ(compare(a, b, true), "") << "form " << force;
        }
    }
}

uint32_t float_bits(float f)
{
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}

// Found by the random sweep (batch 21, case 16, start 1): ERSADD of a sum
// holding both a +NaN and a -NaN. Which NaN the addition keeps used to be
// gcc's choice, and fpu_div turns its sign into +-largest finite float.
TEST(VuJitDirected, ElementarySumsKeepTheLeftNaNInBothForms)
{
    const uint32_t seed = 1000u * 21 + 7;
    Gen g(seed + 16);
    std::vector<Case> cases = cases_from({g.program()});
    std::mt19937 rng(seed + 99u);
    for (int k = 0; k < 33; k++) vu_random_start(rng);
    VuStart st = vu_random_start(rng);
    Outcome a = run(cases[0].img, st, nullptr);
    for (int force = 0; force < 2; force++) {
        std::string err;
        std::vector<VuProgFn> fns = vujit_test_build({generate(cases[0].img, force != 0)}, "-w", &err);
        ASSERT_EQ(err, "");
        Outcome b = run(cases[0].img, st, fns[0]);
        EXPECT_EQ(float_bits(a.v.p), float_bits(b.v.p)) << "form " << force;
        EXPECT_EQ(compare(a, b, false), "") << "form " << force;
    }

    // The same rule alone: of two NaNs the left one wins, whatever the order.
    const uint32_t pn = 0x7FC00000, nn = 0xFFC00000;
    struct {
        const char *text;
        uint32_t x, y, z, w, p;
    } sums[] = {
        {"ERSADD P, vf1", pn, nn, 0, 0, 0x7F7FFFFF}, {"ERSADD P, vf1", nn, pn, 0, 0, 0xFF7FFFFF},
        {"ERSADD P, vf1", 0, pn, nn, 0, 0x7F7FFFFF}, {"ERSADD P, vf1", 0, nn, pn, 0, 0xFF7FFFFF},
        {"ERLENG P, vf1", pn, 0, nn, 0, 0x7F7FFFFF}, {"ERLENG P, vf1", nn, 0, pn, 0, 0xFF7FFFFF},
        {"ESADD P, vf1", 0, pn, nn, 0, pn},          {"ELENG P, vf1", nn, pn, 0, 0, nn},
        {"ESUM P, vf1", 0, 0, pn, nn, pn},           {"ESUM P, vf1", nn, 0, 0, pn, nn},
    };
    for (const auto &c : sums) {
        std::vector<Case> one =
            cases_from({std::string("NOP | ") + c.text + "\nNOP | WAITP\nNOP [E] | NOP\nNOP | NOP\n"});
        std::mt19937 r(5);
        VuStart s = vu_random_start(r);
        uint32_t lanes[4] = {c.x, c.y, c.z, c.w};
        memcpy(s.v.vf[1].u, lanes, 16);
        Outcome i = run(one[0].img, s, nullptr);
        EXPECT_EQ(float_bits(i.v.p), c.p) << c.text << " interpreted";
        for (int force = 0; force < 2; force++) {
            std::string err;
            std::vector<VuProgFn> fns = vujit_test_build({generate(one[0].img, force != 0)}, "-w", &err);
            ASSERT_EQ(err, "");
            Outcome b = run(one[0].img, s, fns[0]);
            EXPECT_EQ(float_bits(b.v.p), c.p) << c.text << " form " << force;
        }
    }
}

// ---- Analyses and text ----

TEST(VuJitAnalyse, ReachStopsAfterTheEBitDelaySlotAndFindsJumpTargets)
{
    Image img;
    std::string err;
    ASSERT_TRUE(assemble("NOP | IADDIU vi5, vi0, 8\n"  // 0
                         "NOP | BAL vi14, 4\n"         // 1 -> 6
                         "NOP | NOP\n"                 // 2 delay slot
                         "NOP [E] | NOP\n"             // 3
                         "NOP | NOP\n"                 // 4 E delay slot: path ends
                         "NOP | NOP\n"                 // 5 not reached
                         "NOP | JR vi5\n"              // 6 -> 8 through vi5
                         "NOP | NOP\n"                 // 7
                         "NOP [E] | NOP\n"             // 8 (also after 7)
                         "NOP | NOP\n",                // 9
                         &img, &err))
        << err;
    u8 reach[2048];
    vujit_reach(img.code, 0, reach);
    const int expect[10] = {1, 1, 1, 1, 1, 0, 1, 1, 1, 1};
    for (int j = 0; j < 10; j++) EXPECT_EQ(reach[j], expect[j]) << "pair " << j;
    EXPECT_EQ(reach[10], 0);
    u8 targets[2048];
    EXPECT_EQ(vujit_jump_targets(img.code, reach, targets), 0);
    EXPECT_EQ(targets[8], 1);
    int branch, e_bit;
    vujit_is_branch(img.code, 6, &branch, &e_bit);
    EXPECT_EQ(branch, 1);
    vujit_is_branch(img.code, 3, &branch, &e_bit);
    EXPECT_EQ(branch, 0);
    EXPECT_EQ(e_bit, 1);

    // The return point of BAL (pair 3) follows the JR's delay slot in the flow table.
    auto *flow = new VujitFlow;
    vujit_flow_table(img.code, reach, targets, flow);
    bool returns = false;
    for (int k = 0; k < flow->count[7]; k++) returns |= flow->succ[7][k] == 3;
    EXPECT_TRUE(returns);
    EXPECT_EQ(flow->open[7], 1);
    delete flow;
}

// Reach, jump targets and flow table of a program from pair 0.
struct Analysed {
    u8 reach[2048], targets[2048];
    VujitFlow flow;
};

std::unique_ptr<Analysed> analyse(const Image &img)
{
    auto a = std::make_unique<Analysed>();
    vujit_reach(img.code, 0, a->reach);
    vujit_jump_targets(img.code, a->reach, a->targets);
    vujit_flow_table(img.code, a->reach, a->targets, &a->flow);
    return a;
}

TEST(VuJitAnalyse, QAndPInFlightFollowTheLatencies)
{
    // The entry may hold results of the program before for up to 13 (Q) and
    // 64 (P) pairs; then DIV at pair 70, ESADD at 78, WAITP at 79.
    std::string text;
    for (int k = 0; k < 70; k++) text += "NOP | NOP\n";
    text += "NOP | DIV Q, vf1x, vf2x\n";
    for (int k = 0; k < 7; k++) text += "NOP | NOP\n";
    text += "NOP | ESADD P, vf1\nNOP | WAITP\nNOP [E] | NOP\nNOP | NOP\n";
    Image img;
    std::string err;
    ASSERT_TRUE(assemble(text, &img, &err)) << err;
    u8 qp[2048];
    auto a = analyse(img);
    vujit_qp_pending(img.code, a->reach, &a->flow, 0, qp);
    // Pairs 71-77 tick up to the pair that sees Q; 79 follows ESADD, 80 WAITP.
    const int want[][2] = {{0, 3},  {12, 3}, {13, 2}, {63, 2}, {64, 0}, {70, 0}, {71, 1},
                           {77, 1}, {78, 0}, {79, 2}, {80, 0}};
    for (const auto &w : want) EXPECT_EQ(qp[w[0]], w[1]) << "pair " << w[0];
}

// Whether the setter at pair 0 must compute its flags.
TEST(VuJitAnalyse, FlagsAreKeptWhereTheyCanBeSeen)
{
    const std::string add = "ADD.xyzw vf1, vf2, vf3 | ", end = "NOP [E] | NOP\nNOP | NOP\n";
    struct {
        const char *what;
        std::string text;
        int use;
    } cases[] = {
        {"pair 1 sets the MAC again and FSSET clears the sticky bits",
         add + "NOP\n" + add + "FSSET 0x0\nNOP | NOP\nNOP | NOP\nNOP | NOP\nNOP | NOP\n" + end, 0},
        {"the sticky bits reach the end", add + "NOP\n" + add + "NOP\nNOP | NOP\nNOP | NOP\nNOP | NOP\n" + end, 1},
        {"a read four pairs on sees pair 0's MAC",
         add + "NOP\n" + add + "FSSET 0x0\nNOP | NOP\nNOP | NOP\nNOP | FMAND vi2, vi3\nNOP | NOP\n" + end, 1},
        {"a sticky read sees every earlier setter",
         add + "NOP\n" + add + "NOP\nNOP | NOP\nNOP | NOP\nNOP | NOP\nNOP | FSOR vi2, 0x1\nNOP | FSSET 0x0\n" +
             "NOP | NOP\nNOP | NOP\nNOP | NOP\n" + end,
         1},
        {"a read of Z and S five pairs on sees pair 1's",
         add + "NOP\n" + add + "NOP\nNOP | NOP\nNOP | NOP\nNOP | NOP\nNOP | FSAND vi2, 0x3\nNOP | FSSET 0x0\n" +
             "NOP | NOP\nNOP | NOP\nNOP | NOP\n" + end,
         0},
        {"the end keeps the flags of the last four pairs", add + "NOP\nNOP | FSSET 0x0\nNOP | NOP\n" + end, 1},
        {"a hop keeps the flags of the last four pairs",
         add + "NOP\n" + "NOP | FSSET 0x0\nNOP | JR vi5\nNOP | NOP\n" + end, 1},
        {"a hop five pairs on sees pair 1's",
         add + "NOP\n" + add + "FSSET 0x0\nNOP | NOP\nNOP | JR vi5\nNOP | NOP\n" + end, 0},
    };
    for (auto &c : cases) {
        Image img;
        std::string err;
        ASSERT_TRUE(assemble(c.text, &img, &err)) << err;
        u8 use[2048];
        auto a = analyse(img);
        vujit_flag_liveness(img.code, a->reach, &a->flow, use);
        EXPECT_EQ(use[0], c.use) << c.what;
    }
}

TEST(VuJitText, ChoosesTheFormByAdjacentBranches)
{
    Image img;
    std::string err;
    ASSERT_TRUE(assemble("NOP | B 1\nNOP | NOP\nNOP | NOP\nNOP [E] | NOP\nNOP | NOP\n", &img, &err));
    EXPECT_NE(generate(img, false).find("/* VU1 program from 000 (v3) */\n#include \"vu_internal.h\"\n"),
              std::string::npos);
    ASSERT_TRUE(assemble("NOP | B 1\nNOP [E] | NOP\nNOP | NOP\nNOP [E] | NOP\nNOP | NOP\n", &img, &err));
    std::string text = generate(img, false);
    EXPECT_NE(text.find("(registers in locals)"), std::string::npos);
    EXPECT_NE(text.find("        L2[1] = &&p1;\n"), std::string::npos);  // every pair labelled
}

// Where a template's exact text matters.
TEST(VuJitText, InstructionTemplates)
{
    struct {
        const char *lower;
        const char *text;
    } cases[] = {
        {"LQ.xyzw vf1, -16(vi3)", "    f1 = _mm_load_ps(VUM(i3 + -16));\n"},
        {"SQ.xz vf2, 5(vi0)",
         "    { float *m_ = VUM(0u + 5); _mm_store_ps(m_, _mm_blendv_ps(_mm_load_ps(m_), f2, MASK(10))); }\n"},
        {"ILW.zw vi5, 3(vi2)", "    i5 = (((u32 *)VUM(i2 + 3))[2]) & 0xFFFF;\n"},
        {"ISW.yw vi6, 0(vi7)", "    ((u32 *)VUM(i7 + 0))[1] = i6;\n    ((u32 *)VUM(i7 + 0))[3] = i6;\n"},
        {"BAL vi0, 3", "    taken = 1; target = 288u;\n"},
        {"BAL vi4, -1", "    i4 = (34u) & 0xFFFF;\n    taken = 1; target = 256u;\n"},
        {"IADD vi0, vi1, vi2", ""},
        {"IADDI vi3, vi3, -2", "    i3 = (i3 + -2) & 0xFFFF;\n"},
        {"DIV Q, vf1x, vf2w", "    SETQ(fpu_div(LANE(f1, 0), LANE(f2, 3)), 7);\n"},
        {"MFIR.xyzw vf0, vi1", ""},
        {"ILWR vi1, (vi2)", ""},
    };
    for (auto &c : cases) {
        std::vector<uint32_t> words;
        ASSERT_EQ(vu_asm(std::string("NOP | ") + c.lower, &words), "") << c.lower;
        VujitText t = {};
        EXPECT_NE(vujit_emit_lower(&t, words[0], 256), 2) << c.lower;
        EXPECT_EQ(std::string(t.buf ? t.buf : "", t.len), c.text) << c.lower;
        free(t.buf);
    }
    std::vector<uint32_t> words;
    ASSERT_EQ(vu_asm("NOP | RNEXT.xyzw vf1, R", &words), "");
    VujitText t = {};
    EXPECT_EQ(vujit_emit_lower(&t, words[0], 0), 2);
    EXPECT_EQ(t.len, 0u);
    vujit_emit_masked_write(&t, "f1", "u", 0);
    EXPECT_EQ(t.len, 0u);
    free(t.buf);
}

// Every mnemonic of the assembler in one program, both forms, built with
// warnings as errors.
TEST(VuJitText, EveryTemplateCompilesWithoutWarnings)
{
    std::string text;
    for (const std::string &s : vu_asm_samples()) {
        bool control = s.find("| B") != std::string::npos || s.find("| J") != std::string::npos ||
                       s.find("| IB") != std::string::npos || s.find("[E]") != std::string::npos;
        if (!control) text += s + "\n";
    }
    text += "NOP | IBNE vi1, vi2, 1\nNOP | NOP\nNOP | BAL vi3, 1\nNOP | NOP\nNOP | NOP\nNOP | JR vi3\nNOP | NOP\n";
    text += "NOP [E] | NOP\nNOP | NOP\n";
    std::vector<Case> cases = cases_from({text});
    std::vector<std::string> texts = {generate(cases[0].img, false), generate(cases[0].img, true)};
    EXPECT_NE(texts[0].find("(v3)"), std::string::npos);
    std::string err;
    std::vector<VuProgFn> fns = vujit_test_build(texts, "-Wall -Wextra -Werror -Wno-unused-label", &err);
    EXPECT_EQ(err, "");
    EXPECT_EQ(fns.size(), 2u);
}

}  // namespace
