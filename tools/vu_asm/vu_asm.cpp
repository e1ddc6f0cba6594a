/*
 * Translates VU micro code between text and words, both ways from the same two instruction tables,
 * one for the upper and one for the lower half of a pair. Assembly goes over the lines twice:
 * first to number the pairs and place the labels, then to match mnemonics, parse operands into
 * values and pack these into words. Disassembly unpacks a word by one entry after another and
 * takes the first that packs back to the same word, else prints it raw. The sample texts come from
 * the same tables, and the packet builder wraps finished pairs for DMA.
 */
#include "vu_asm.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// Operand kinds, named by the bits they fill.
enum Opnd : uint8_t {
    // Has to stay zero: entries with fewer than three operands leave the rest zero-initialized,
    // and op_count stops at the first such slot.
    O_NONE,
    O_VF16,
    O_VF11,
    O_VF6,  // vfN
    O_VI16,
    O_VI11,
    O_VI6,  // viN
    O_VF11_LANE,
    O_VF16_LANE,  // vfNx: lane in bits 21-22 / 23-24
    O_MEM11,
    O_MEM16,   // imm11(viN)
    O_BRANCH,  // imm11 in pairs, or a label
    // Bits 0-10 hold the low 11 bits. What is left over moves up to bit 21 and above, because the
    // register fields lie in between.
    O_IMM15,
    O_IMM12,
    O_IMM24,
    O_IMM5,
    O_PAREN11,  // (viN)
    // is_vi tests these four as a range, so they must stay adjacent, with O_POSTINC11 first and
    // O_PREDEC16 last.
    O_POSTINC11,
    O_POSTINC16,  // (viN++)
    O_PREDEC11,
    O_PREDEC16,  // (--viN)
    // From here on the operand is a fixed word in the text; it is checked when parsing but adds no
    // bits to the instruction.
    O_Q,
    O_P,
    O_R,
    O_I,
    O_ACC,
    O_VI1,
};

// One instruction form. base has the opcode bits set and the operand fields clear, and ops lists
// the operands in the order they are written. With dest set, bits 21-24 hold the lane mask;
// without it an operand may use those bits for a lane or an immediate.
struct Entry {
    std::string name;
    uint32_t base;
    bool dest;
    Opnd ops[3];
};

// One operand as numbers. Its kind decides which members count, and the others stay 0.
struct Value {
    int reg = 0, lane = 0, imm = 0;
};

// The index in this string is the lane number, and 8 >> index is the lane's bit in a mask: x is 8,
// w is 1.
const char lane_names[] = "xyzw";

uint32_t upper_funct(int funct)
{
    return (uint32_t)funct;
}
// Splits a code around the fixed bits 0x3C: the low two bits stay at the bottom, the rest starts
// at bit 6. For 0x2F that is 11 << 6 | 0x3C | 3 = 0x2FF.
uint32_t upper_code(int code)
{
    return (uint32_t)(code >> 2) << 6 | 0x3C | (code & 3);
}
// The major opcode fills the top seven bits, 25-31.
uint32_t lower_major(int major)
{
    return (uint32_t)major << 25;
}
// Major opcode 0x40 is shared by the register forms, which are told apart by the function number
// in the low six bits.
uint32_t lower_ext(int funct)
{
    return 0x40u << 25 | (uint32_t)funct;
}
// Same split as upper_code under major opcode 0x40, so 0x30 gives 0x8000033C.
uint32_t lower_special(int code)
{
    return 0x40u << 25 | upper_code(code);
}

std::vector<Entry> make_upper()
{
    std::vector<Entry> t;
    // Adds four entries, ADDx to ADDw for ADD, whose lane is picked by the low two bits of the
    // opcode. base must have those two bits clear, since k is added to it.
    auto bc = [&](const char *name, uint32_t base, Opnd first) {
        for (int k = 0; k < 4; k++)
            t.push_back({std::string(name) + lane_names[k], base + k, true, {first, O_VF11, O_VF16}});
    };
    bc("ADD", upper_funct(0x00), O_VF6);
    bc("SUB", upper_funct(0x04), O_VF6);
    bc("MADD", upper_funct(0x08), O_VF6);
    bc("MSUB", upper_funct(0x0C), O_VF6);
    bc("MAX", upper_funct(0x10), O_VF6);
    bc("MINI", upper_funct(0x14), O_VF6);
    bc("MUL", upper_funct(0x18), O_VF6);
    bc("ADDA", upper_code(0x00), O_ACC);
    bc("SUBA", upper_code(0x04), O_ACC);
    bc("MADDA", upper_code(0x08), O_ACC);
    bc("MSUBA", upper_code(0x0C), O_ACC);
    bc("MULA", upper_code(0x18), O_ACC);
    struct {
        const char *name;
        int funct;
        Opnd third;
    } vec[] = {
        {"MULq", 0x1C, O_Q},   {"MAXi", 0x1D, O_I},    {"MULi", 0x1E, O_I},      {"MINIi", 0x1F, O_I},
        {"ADDq", 0x20, O_Q},   {"MADDq", 0x21, O_Q},   {"ADDi", 0x22, O_I},      {"MADDi", 0x23, O_I},
        {"SUBq", 0x24, O_Q},   {"MSUBq", 0x25, O_Q},   {"SUBi", 0x26, O_I},      {"MSUBi", 0x27, O_I},
        {"ADD", 0x28, O_VF16}, {"MADD", 0x29, O_VF16}, {"MUL", 0x2A, O_VF16},    {"MAX", 0x2B, O_VF16},
        {"SUB", 0x2C, O_VF16}, {"MSUB", 0x2D, O_VF16}, {"OPMSUB", 0x2E, O_VF16}, {"MINI", 0x2F, O_VF16},
    };
    for (auto &e : vec) {
        t.push_back({e.name, upper_funct(e.funct), true, {O_VF6, O_VF11, e.third}});
        // The accumulator forms of the I, Q and vector forms share the numbers.
        if (e.funct >= 0x1C && e.funct != 0x1D && e.funct != 0x1F && e.funct != 0x2B && e.funct != 0x2E &&
            e.funct != 0x2F) {
            std::string acc = e.name;
            size_t at = acc.find_first_of("qi", 2);
            acc.insert(at == std::string::npos ? acc.size() : at, "A");
            t.push_back({acc, upper_code(e.funct), true, {O_ACC, O_VF11, e.third}});
        }
    }
    // The position in this list is added to the opcode, so the order is part of the encoding.
    const char *scales[] = {"0", "4", "12", "15"};
    for (int k = 0; k < 4; k++) {
        t.push_back({std::string("ITOF") + scales[k], upper_code(0x10 + k), true, {O_VF16, O_VF11}});
        t.push_back({std::string("FTOI") + scales[k], upper_code(0x14 + k), true, {O_VF16, O_VF11}});
    }
    // In this code space 0x1D, 0x1F, 0x2E and 0x2F belong to the instructions below, which is why
    // the accumulator loop above skips those numbers.
    t.push_back({"ABS", upper_code(0x1D), true, {O_VF16, O_VF11}});
    t.push_back({"CLIP", upper_code(0x1F), true, {O_VF11, O_VF16}});
    t.push_back({"OPMULA", upper_code(0x2E), true, {O_ACC, O_VF11, O_VF16}});
    t.push_back({"NOP", upper_code(0x2F), false, {}});
    return t;
}

// NOP comes first because its word is also MOVE with no lanes and vf0 twice. disasm_word takes the
// first match, so moving NOP behind MOVE would change the text of that word.
std::vector<Entry> make_lower()
{
    return {
        {"NOP", 0x8000033C, false, {}},
        {"LQ", lower_major(0x00), true, {O_VF16, O_MEM11}},
        {"SQ", lower_major(0x01), true, {O_VF11, O_MEM16}},
        {"ILW", lower_major(0x04), true, {O_VI16, O_MEM11}},
        {"ISW", lower_major(0x05), true, {O_VI16, O_MEM11}},
        {"IADDIU", lower_major(0x08), false, {O_VI16, O_VI11, O_IMM15}},
        {"ISUBIU", lower_major(0x09), false, {O_VI16, O_VI11, O_IMM15}},
        {"FCEQ", lower_major(0x10), false, {O_VI1, O_IMM24}},
        {"FCSET", lower_major(0x11), false, {O_IMM24}},
        {"FCAND", lower_major(0x12), false, {O_VI1, O_IMM24}},
        {"FCOR", lower_major(0x13), false, {O_VI1, O_IMM24}},
        {"FSEQ", lower_major(0x14), false, {O_VI16, O_IMM12}},
        {"FSSET", lower_major(0x15), false, {O_IMM12}},
        {"FSAND", lower_major(0x16), false, {O_VI16, O_IMM12}},
        {"FSOR", lower_major(0x17), false, {O_VI16, O_IMM12}},
        {"FMEQ", lower_major(0x18), false, {O_VI16, O_VI11}},
        {"FMAND", lower_major(0x1A), false, {O_VI16, O_VI11}},
        {"FMOR", lower_major(0x1B), false, {O_VI16, O_VI11}},
        {"FCGET", lower_major(0x1C), false, {O_VI16}},
        {"B", lower_major(0x20), false, {O_BRANCH}},
        {"BAL", lower_major(0x21), false, {O_VI16, O_BRANCH}},
        {"JR", lower_major(0x24), false, {O_VI11}},
        {"JALR", lower_major(0x25), false, {O_VI16, O_VI11}},
        {"IBEQ", lower_major(0x28), false, {O_VI16, O_VI11, O_BRANCH}},
        {"IBNE", lower_major(0x29), false, {O_VI16, O_VI11, O_BRANCH}},
        {"IBLTZ", lower_major(0x2C), false, {O_VI11, O_BRANCH}},
        {"IBGTZ", lower_major(0x2D), false, {O_VI11, O_BRANCH}},
        {"IBLEZ", lower_major(0x2E), false, {O_VI11, O_BRANCH}},
        {"IBGEZ", lower_major(0x2F), false, {O_VI11, O_BRANCH}},
        {"IADD", lower_ext(0x30), false, {O_VI6, O_VI11, O_VI16}},
        {"ISUB", lower_ext(0x31), false, {O_VI6, O_VI11, O_VI16}},
        {"IADDI", lower_ext(0x32), false, {O_VI16, O_VI11, O_IMM5}},
        {"IAND", lower_ext(0x34), false, {O_VI6, O_VI11, O_VI16}},
        {"IOR", lower_ext(0x35), false, {O_VI6, O_VI11, O_VI16}},
        {"MOVE", lower_special(0x30), true, {O_VF16, O_VF11}},
        {"MR32", lower_special(0x31), true, {O_VF16, O_VF11}},
        {"LQI", lower_special(0x34), true, {O_VF16, O_POSTINC11}},
        {"SQI", lower_special(0x35), true, {O_VF11, O_POSTINC16}},
        {"LQD", lower_special(0x36), true, {O_VF16, O_PREDEC11}},
        {"SQD", lower_special(0x37), true, {O_VF11, O_PREDEC16}},
        {"DIV", lower_special(0x38), false, {O_Q, O_VF11_LANE, O_VF16_LANE}},
        {"SQRT", lower_special(0x39), false, {O_Q, O_VF16_LANE}},
        {"RSQRT", lower_special(0x3A), false, {O_Q, O_VF11_LANE, O_VF16_LANE}},
        {"WAITQ", lower_special(0x3B), false, {}},
        {"MTIR", lower_special(0x3C), false, {O_VI16, O_VF11_LANE}},
        {"MFIR", lower_special(0x3D), true, {O_VF16, O_VI11}},
        {"ILWR", lower_special(0x3E), true, {O_VI16, O_PAREN11}},
        {"ISWR", lower_special(0x3F), true, {O_VI16, O_PAREN11}},
        {"RNEXT", lower_special(0x40), true, {O_VF16, O_R}},
        {"RGET", lower_special(0x41), true, {O_VF16, O_R}},
        {"RINIT", lower_special(0x42), false, {O_R, O_VF11_LANE}},
        {"RXOR", lower_special(0x43), false, {O_R, O_VF11_LANE}},
        {"MFP", lower_special(0x64), true, {O_VF16, O_P}},
        {"XTOP", lower_special(0x68), false, {O_VI16}},
        {"XITOP", lower_special(0x69), false, {O_VI16}},
        {"XGKICK", lower_special(0x6C), false, {O_VI11}},
        {"ESADD", lower_special(0x70), false, {O_P, O_VF11}},
        {"ERSADD", lower_special(0x71), false, {O_P, O_VF11}},
        {"ELENG", lower_special(0x72), false, {O_P, O_VF11}},
        {"ERLENG", lower_special(0x73), false, {O_P, O_VF11}},
        {"EATANxy", lower_special(0x74), false, {O_P, O_VF11}},
        {"EATANxz", lower_special(0x75), false, {O_P, O_VF11}},
        {"ESUM", lower_special(0x76), false, {O_P, O_VF11}},
        {"ESQRT", lower_special(0x78), false, {O_P, O_VF11_LANE}},
        {"ERSQRT", lower_special(0x79), false, {O_P, O_VF11_LANE}},
        {"ERCPR", lower_special(0x7A), false, {O_P, O_VF11_LANE}},
        {"WAITP", lower_special(0x7B), false, {}},
        {"ESIN", lower_special(0x7C), false, {O_P, O_VF11_LANE}},
        {"EATAN", lower_special(0x7D), false, {O_P, O_VF11_LANE}},
        {"EEXP", lower_special(0x7E), false, {O_P, O_VF11_LANE}},
    };
}

// Built on the first call and kept for the life of the program, so references to its entries stay
// valid.
const std::vector<Entry> &upper_table()
{
    static const std::vector<Entry> t = make_upper();
    return t;
}

const std::vector<Entry> &lower_table()
{
    static const std::vector<Entry> t = make_lower();
    return t;
}

// Operands must be listed without gaps, as counting ends at the first O_NONE.
int op_count(const Entry &e)
{
    int n = 0;
    while (n < 3 && e.ops[n] != O_NONE) n++;
    return n;
}

// width must be below 32, or the shift that builds the mask is undefined.
uint32_t field(uint32_t w, int at, int width)
{
    return (w >> at) & ((1u << width) - 1);
}

// Moves the field's top bit to bit 31 and shifts back down, which copies the sign: 0x7FF with
// width 11 gives -1, 0x3FF stays 1023.
int sext(uint32_t x, int width)
{
    return (int)(x << (32 - width)) >> (32 - width);
}

// Fields are ORed into base without range checks. The parser has to limit registers and immediates
// beforehand, or a register above 31 would spill into the neighbouring field.
uint32_t encode(const Entry &e, int dest, const Value *vals)
{
    uint32_t w = e.base;
    if (e.dest) w |= (uint32_t)dest << 21;
    for (int k = 0; k < op_count(e); k++) {
        const Value &v = vals[k];
        // Masking turns a negative offset into 11-bit two's complement: -3 becomes 0x7FD.
        uint32_t reg = (uint32_t)v.reg, imm11 = (uint32_t)v.imm & 0x7FF;
        switch (e.ops[k]) {
        case O_VF16:
        case O_VI16:
        case O_POSTINC16:
        case O_PREDEC16: w |= reg << 16; break;
        case O_VF11:
        case O_VI11:
        case O_PAREN11:
        case O_POSTINC11:
        case O_PREDEC11: w |= reg << 11; break;
        case O_VF6:
        case O_VI6: w |= reg << 6; break;
        case O_VF11_LANE: w |= reg << 11 | (uint32_t)v.lane << 21; break;
        case O_VF16_LANE: w |= reg << 16 | (uint32_t)v.lane << 23; break;
        case O_MEM11: w |= reg << 11 | imm11; break;
        case O_MEM16: w |= reg << 16 | imm11; break;
        case O_BRANCH: w |= imm11; break;
        // 0x7FFF splits into 15 << 21 and 0x7FF, together 0x1E007FF.
        case O_IMM15: w |= ((uint32_t)v.imm >> 11 & 15) << 21 | ((uint32_t)v.imm & 0x7FF); break;
        // Same split with a single high bit: 0xFFF becomes 1 << 21 | 0x7FF = 0x2007FF.
        case O_IMM12: w |= ((uint32_t)v.imm >> 11 & 1) << 21 | ((uint32_t)v.imm & 0x7FF); break;
        case O_IMM24: w |= (uint32_t)v.imm & 0xFFFFFF; break;
        case O_IMM5: w |= ((uint32_t)v.imm & 31) << 6; break;
        default: break;
        }
    }
    return w;
}

// Reads the fields where encode puts them, without checking that the word belongs to this entry;
// disasm_word does that by encoding again. A new operand kind needs a case in both functions, or
// its bits are lost.
void decode(const Entry &e, uint32_t w, int *dest, Value *vals)
{
    *dest = e.dest ? (int)field(w, 21, 4) : 0;
    for (int k = 0; k < op_count(e); k++) {
        Value &v = vals[k];
        switch (e.ops[k]) {
        case O_VF16: v.reg = (int)field(w, 16, 5); break;
        case O_VI16:
        case O_POSTINC16:
        case O_PREDEC16: v.reg = (int)field(w, 16, 5); break;
        case O_VF11:
        case O_VI11:
        case O_PAREN11:
        case O_POSTINC11:
        case O_PREDEC11: v.reg = (int)field(w, 11, 5); break;
        case O_VF6:
        case O_VI6: v.reg = (int)field(w, 6, 5); break;
        case O_VF11_LANE:
            v.reg = (int)field(w, 11, 5);
            v.lane = (int)field(w, 21, 2);
            break;
        case O_VF16_LANE:
            v.reg = (int)field(w, 16, 5);
            v.lane = (int)field(w, 23, 2);
            break;
        case O_MEM11:
            v.reg = (int)field(w, 11, 5);
            v.imm = sext(field(w, 0, 11), 11);
            break;
        case O_MEM16:
            v.reg = (int)field(w, 16, 5);
            v.imm = sext(field(w, 0, 11), 11);
            break;
        case O_BRANCH: v.imm = sext(field(w, 0, 11), 11); break;
        // Unsigned, unlike the offsets and O_IMM5, to match the range the parser accepts.
        case O_IMM15: v.imm = (int)(field(w, 21, 4) << 11 | field(w, 0, 11)); break;
        case O_IMM12: v.imm = (int)(field(w, 21, 1) << 11 | field(w, 0, 11)); break;
        case O_IMM24: v.imm = (int)field(w, 0, 24); break;
        case O_IMM5: v.imm = sext(field(w, 6, 5), 5); break;
        default: break;
        }
    }
}

// Letters come out in xyzw order: mask 0xA has bits 8 and 2 and gives "xz".
std::string dest_text(int dest)
{
    std::string s;
    for (int k = 0; k < 4; k++)
        if (dest & (8 >> k)) s += lane_names[k];
    return s;
}

// The text must be what Parser::operand accepts for the same kind, or disassembled code no longer
// assembles.
std::string format_op(Opnd o, const Value &v)
{
    char b[48];
    switch (o) {
    case O_VF16:
    case O_VF11:
    case O_VF6: snprintf(b, sizeof b, "vf%d", v.reg); break;
    case O_VI16:
    case O_VI11:
    case O_VI6: snprintf(b, sizeof b, "vi%d", v.reg); break;
    case O_VF11_LANE:
    case O_VF16_LANE: snprintf(b, sizeof b, "vf%d%c", v.reg, lane_names[v.lane]); break;
    case O_MEM11:
    case O_MEM16: snprintf(b, sizeof b, "%d(vi%d)", v.imm, v.reg); break;
    case O_BRANCH:
    case O_IMM15:
    case O_IMM5: snprintf(b, sizeof b, "%d", v.imm); break;
    case O_IMM12:
    case O_IMM24: snprintf(b, sizeof b, "0x%X", (unsigned)v.imm); break;
    case O_PAREN11: snprintf(b, sizeof b, "(vi%d)", v.reg); break;
    case O_POSTINC11:
    case O_POSTINC16: snprintf(b, sizeof b, "(vi%d++)", v.reg); break;
    case O_PREDEC11:
    case O_PREDEC16: snprintf(b, sizeof b, "(--vi%d)", v.reg); break;
    case O_Q: return "Q";
    case O_P: return "P";
    case O_R: return "R";
    case O_I: return "I";
    case O_ACC: return "ACC";
    case O_VI1: return "vi1";
    default: return "";
    }
    return b;
}

std::string format(const Entry &e, int dest, const Value *vals)
{
    std::string s = e.name;
    // An empty mask is written without the dot, and dest_suffix reads a missing suffix back as 0.
    if (e.dest && dest) s += "." + dest_text(dest);
    for (int k = 0; k < op_count(e); k++) s += (k ? ", " : " ") + format_op(e.ops[k], vals[k]);
    return s;
}

std::string raw_word(uint32_t w)
{
    char b[24];
    snprintf(b, sizeof b, ".word 0x%08X", w);
    return b;
}

// True for kinds whose register is an integer one, memory bases included. These have a five-bit
// field but stop at vi15. O_VI1 is left out because it is a fixed word without a field.
bool is_vi(Opnd o)
{
    return o == O_VI16 || o == O_VI11 || o == O_VI6 || o == O_MEM11 || o == O_MEM16 || o == O_PAREN11 ||
           (o >= O_POSTINC11 && o <= O_PREDEC16);
}

// The first entry that encodes back to exactly this word with registers the
// assembler accepts.
std::string disasm_word(const std::vector<Entry> &table, uint32_t w)
{
    for (const Entry &e : table) {
        int dest;
        Value vals[3];
        decode(e, w, &dest, vals);
        // Comparing the whole word checks the opcode and also the bits this entry has no operand
        // for. A stray bit there would vanish from the text, so such a word fails here.
        bool ok = encode(e, dest, vals) == w;
        // vi_in refuses vi16 and above, so a word with such a register has to end up as .word to
        // assemble again.
        for (int k = 0; k < op_count(e); k++) ok = ok && !(is_vi(e.ops[k]) && vals[k].reg > 15);
        if (ok) return format(e, dest, vals);
    }
    return raw_word(w);
}

// Parsing.
std::string trim(const std::string &s)
{
    // Carriage returns count as blanks, which lets text with CR LF line ends through.
    size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

bool same_name(const std::string &a, const std::string &b)
{
    // The sizes are compared first because strncasecmp over a.size() characters would also accept
    // a longer b that starts with a.
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Takes decimal or 0x numbers with an optional sign and no other text around them. The base is
// explicit, so "010" is ten. *out is written on success only.
bool parse_int(const std::string &s, long *out)
{
    if (s.empty()) return false;
    const char *p = s.c_str();
    bool neg = *p == '-';
    if (*p == '-' || *p == '+') p++;
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    // strtol would skip blanks and take a second sign here; asking for a digit first rejects both,
    // and also a bare "0x".
    if (!isxdigit((unsigned char)*p)) return false;
    char *end;
    long v = strtol(p, &end, base);
    // Leftover text fails. This also catches a hex letter in a decimal number, which passes the
    // digit test above.
    if (*end) return false;
    *out = neg ? -v : v;
    return true;
}

// "vfN" or "viN" with an optional lane letter.
bool parse_reg(const std::string &s, const char *prefix, int *reg, int *lane)
{
    size_t n = strlen(prefix);
    if (s.size() <= n || strncasecmp(s.c_str(), prefix, n)) return false;
    std::string rest = s.substr(n);
    if (lane) {
        // The last character is the lane, so "vf12x" splits into register 12 and lane 0.
        const char *l = strchr(lane_names, tolower((unsigned char)rest.back()));
        // strchr also finds the terminating zero of the string, which is no lane.
        if (!l || !*l) return false;
        *lane = (int)(l - lane_names);
        rest.pop_back();
    }
    long r;
    // parse_int allows a sign, but "vf+3" is not a register name, hence the test of the first
    // character.
    if (!parse_int(rest, &r) || r < 0 || r > 31 || rest[0] == '-' || rest[0] == '+') return false;
    *reg = (int)r;
    return true;
}

// State for the second pass. It borrows the label map, which must outlive it, and pair has to be
// the index of the line being parsed, as branch offsets are computed from it.
struct Parser {
    const std::map<std::string, int> *labels;
    int pair;
    std::string error;

    // Keeps the first message and returns false, so that callers can write "test || fail(...)".
    bool fail(const std::string &what)
    {
        if (error.empty()) error = what;
        return false;
    }

    bool imm_in(const std::string &s, long lo, long hi, int *out)
    {
        long v;
        if (!parse_int(s, &v) || v < lo || v > hi) return fail("bad immediate '" + s + "'");
        *out = (int)v;
        return true;
    }

    // parse_reg allows numbers up to 31; the limit of 15 for integer registers is set here.
    bool vi_in(const std::string &s, int *reg)
    {
        if (!parse_reg(s, "vi", reg, nullptr) || *reg > 15) return fail("bad integer register '" + s + "'");
        return true;
    }

    // "(" inner ")" around an integer register, with fixed text around it.
    bool wrapped_vi(const std::string &s, const char *pre, const char *post, int *reg)
    {
        size_t a = strlen(pre), b = strlen(post);
        // The length test keeps the two fixed texts from overlapping and the subtraction from
        // wrapping around. Blanks next to the register are fine, as in "( vi3 )", but "++" and
        // "--" must touch their bracket.
        if (s.size() < a + b || s.compare(0, a, pre) || s.compare(s.size() - b, b, post))
            return fail("expected " + std::string(pre) + "viN" + post + ", got '" + s + "'");
        return vi_in(trim(s.substr(a, s.size() - a - b)), reg);
    }

    bool keyword(const std::string &s, const char *word)
    {
        return same_name(s, word) || fail("expected " + std::string(word) + ", got '" + s + "'");
    }

    bool operand(Opnd o, const std::string &s, Value *v)
    {
        switch (o) {
        case O_VF16:
        case O_VF11:
        case O_VF6: return parse_reg(s, "vf", &v->reg, nullptr) || fail("bad vector register '" + s + "'");
        case O_VF11_LANE:
        case O_VF16_LANE: return parse_reg(s, "vf", &v->reg, &v->lane) || fail("bad vector register lane '" + s + "'");
        case O_VI16:
        case O_VI11:
        case O_VI6: return vi_in(s, &v->reg);
        case O_MEM11:
        case O_MEM16: {
            size_t open = s.find('(');
            if (open == std::string::npos) return fail("expected offset(viN), got '" + s + "'");
            // The offset may be left out: "(vi3)" means "0(vi3)".
            std::string off = trim(s.substr(0, open));
            if (off.empty()) off = "0";
            return imm_in(off, -1024, 1023, &v->imm) && wrapped_vi(s.substr(open), "(", ")", &v->reg);
        }
        case O_BRANCH: {
            // Labels are looked up before numbers. They cannot start with a digit or a sign, so a
            // decimal offset is not mistaken for one.
            auto it = labels->find(s);
            if (it != labels->end()) {
                // Counted from the pair after the branch: a branch in pair 2 to a label on pair 0
                // gives 0 - 3 = -3, and a branch to itself gives -1.
                v->imm = it->second - (pair + 1);
                return v->imm >= -1024 && v->imm <= 1023 ? true : fail("branch to '" + s + "' too far");
            }
            return imm_in(s, -1024, 1023, &v->imm);
        }
        case O_IMM15: return imm_in(s, 0, 0x7FFF, &v->imm);
        case O_IMM12: return imm_in(s, 0, 0xFFF, &v->imm);
        case O_IMM24: return imm_in(s, 0, 0xFFFFFF, &v->imm);
        case O_IMM5: return imm_in(s, -16, 15, &v->imm);
        case O_PAREN11: return wrapped_vi(s, "(", ")", &v->reg);
        case O_POSTINC11:
        case O_POSTINC16: return wrapped_vi(s, "(", "++)", &v->reg);
        case O_PREDEC11:
        case O_PREDEC16: return wrapped_vi(s, "(--", ")", &v->reg);
        case O_Q: return keyword(s, "Q");
        case O_P: return keyword(s, "P");
        case O_R: return keyword(s, "R");
        case O_I: return keyword(s, "I");
        case O_ACC: return keyword(s, "ACC");
        case O_VI1: return keyword(s, "vi1");
        default: return fail("unexpected operand");
        }
    }

    bool dest_suffix(const std::string &s, int *dest)
    {
        *dest = 0;
        // Letters may come in either case and in any order, since their bits are ORed: "zx" gives
        // 0xA like "xz".
        for (char c : s) {
            const char *l = strchr(lane_names, tolower((unsigned char)c));
            if (!l || !*l) return fail("bad lane mask '." + s + "'");
            *dest |= 8 >> (l - lane_names);
        }
        return true;
    }

    bool raw(const std::string &s, uint32_t *w)
    {
        long v;
        if (!parse_int(trim(s), &v) || v < 0 || v > 0xFFFFFFFFL) return fail("bad word '" + s + "'");
        *w = (uint32_t)v;
        return true;
    }

    bool instruction(const std::vector<Entry> &table, const std::string &text, uint32_t *w)
    {
        size_t sp = text.find_first_of(" \t");
        std::string mn = text.substr(0, sp), rest = sp == std::string::npos ? "" : trim(text.substr(sp));
        // Has to come before the split at the dot, which would leave ".word" with an empty name.
        if (same_name(mn, ".word")) return raw(rest, w);
        std::string name = mn, suffix;
        size_t dot = mn.find('.');
        if (dot != std::string::npos) {
            name = mn.substr(0, dot);
            suffix = mn.substr(dot + 1);
        }
        std::vector<std::string> ops;
        // The loop still runs when at equals the size, so a trailing comma adds an empty operand
        // and the count test rejects the line. Without operands the list stays empty.
        for (size_t at = 0; !rest.empty() && at <= rest.size();) {
            size_t comma = rest.find(',', at);
            if (comma == std::string::npos) comma = rest.size();
            ops.push_back(trim(rest.substr(at, comma - at)));
            at = comma + 1;
        }
        // The first entry with this name decides; later ones are not tried when its operands do
        // not fit. Names must therefore be unique within a table.
        for (const Entry &e : table) {
            if (!same_name(e.name, name)) continue;
            if (!e.dest && !suffix.empty()) return fail(name + " takes no lane mask");
            int dest = 0;
            if (!dest_suffix(suffix, &dest)) return false;
            if ((int)ops.size() != op_count(e)) return fail(name + ": wrong number of operands");
            Value vals[3];
            for (int k = 0; k < op_count(e); k++)
                if (!operand(e.ops[k], ops[k], &vals[k])) return false;
            *w = encode(e, dest, vals);
            return true;
        }
        return fail("unknown instruction '" + name + "'");
    }

    // Parses one stripped line. The outputs may already be partly written when this returns false.
    bool pair_line(const std::string &line, uint32_t *lower, uint32_t *upper)
    {
        size_t bar = line.find('|');
        if (bar == std::string::npos) return fail("expected 'upper | lower'");
        std::string up = trim(line.substr(0, bar)), lo = trim(line.substr(bar + 1));
        uint32_t flags = 0;
        const std::string e_mark = "[E]";
        // The mark is looked for at the end of the upper half and cut off, because instruction
        // would take it as part of the last operand.
        if (up.size() >= e_mark.size() && same_name(up.substr(up.size() - e_mark.size()), e_mark)) {
            flags |= 1u << 30;
            up = trim(up.substr(0, up.size() - e_mark.size()));
        }
        if (!instruction(upper_table(), up, upper)) return false;
        if (lo.size() > 4 && same_name(lo.substr(0, 4), "LOI ")) {
            std::string v = trim(lo.substr(4));
            flags |= 1u << 31;
            // A dot or an exponent makes it a float, but e is also a hex digit, so text with an x
            // is a raw word. A plain integer is raw too: "LOI 1" stores the word 1, while "LOI
            // 1.0" stores 0x3F800000.
            bool is_float = v.find_first_of(".eE") != std::string::npos && v.find_first_of("xX") == std::string::npos;
            if (is_float) {
                char *end;
                float f = strtof(v.c_str(), &end);
                if (*end) return fail("bad float '" + v + "'");
                // Copies the bit pattern, so 1.5 is stored as 0x3FC00000.
                memcpy(lower, &f, 4);
            } else if (!raw(v, lower)) {
                return false;
            }
        } else if (!instruction(lower_table(), lo, lower)) {
            return false;
        }
        *upper |= flags;
        return true;
    }
};

// Comment-free text of one line and its label, if any.
std::string strip_line(const std::string &raw_line, std::string *label)
{
    // Both passes strip lines through this function, which keeps their pair numbers in step.
    std::string line = raw_line.substr(0, raw_line.find('#'));
    label->clear();
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = trim(line.substr(0, colon));
        // Text before a colon that is not an identifier is left in the line, where it fails later
        // as part of an instruction.
        bool ident = !name.empty() && (isalpha((unsigned char)name[0]) || name[0] == '_');
        for (char c : name) ident = ident && (isalnum((unsigned char)c) || c == '_');
        if (ident) {
            *label = name;
            line = line.substr(colon + 1);
        }
    }
    return trim(line);
}

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    // Text ending in a newline gives one more, empty line, and empty text gives a single one.
    // Neither produces a pair.
    while (at <= text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return lines;
}

}  // namespace

// On an error, the words of the lines before it are already in *words and stay there.
std::string vu_asm(const std::string &text, std::vector<uint32_t> *words)
{
    std::vector<std::string> lines = split_lines(text);
    std::map<std::string, int> labels;
    int pair = 0;
    // The first pass places the labels, so that a branch can name one further down.
    for (size_t n = 0; n < lines.size(); n++) {
        std::string label, body = strip_line(lines[n], &label);
        // A label gets the number of the next pair, even when it stands alone on its line. emplace
        // does not replace an existing label, which exposes duplicates.
        if (!label.empty() && !labels.emplace(label, pair).second)
            return "line " + std::to_string(n + 1) + ": label '" + label + "' defined twice";
        if (!body.empty()) pair++;
    }
    Parser p{&labels, 0, ""};
    for (size_t n = 0; n < lines.size(); n++) {
        std::string label, body = strip_line(lines[n], &label);
        if (body.empty()) continue;
        uint32_t lo = 0, up = 0;
        if (!p.pair_line(body, &lo, &up)) return "line " + std::to_string(n + 1) + ": " + p.error;
        words->push_back(lo);
        words->push_back(up);
        // Counts the same lines as the first pass; blank and comment lines are skipped in both.
        p.pair++;
    }
    return "";
}

std::string vu_disasm_pair(uint32_t lower, uint32_t upper)
{
    // The two top bits are flags, printed apart from the instruction, and would keep the word from
    // matching an entry.
    std::string s = disasm_word(upper_table(), upper & 0x3FFFFFFF);
    if (upper & (1u << 30)) s += " [E]";
    s += " | ";
    // With this bit set the lower word is data and must not be looked up as an instruction.
    if (upper & (1u << 31)) {
        char b[24];
        snprintf(b, sizeof b, "LOI 0x%08X", lower);
        return s + b;
    }
    return s + disasm_word(lower_table(), lower);
}

std::string vu_disasm(const std::vector<uint32_t> &words)
{
    std::string s;
    // A last word without a partner is left out.
    for (size_t k = 0; k + 1 < words.size(); k += 2) s += vu_disasm_pair(words[k], words[k + 1]) + "\n";
    return s;
}

std::vector<std::string> vu_asm_samples()
{
    // Operands chosen to fill each field with distinct nonzero bits.
    auto sample = [](const Entry &e, int n) {
        Value vals[3];
        for (int k = 0; k < op_count(e); k++) {
            Value &v = vals[k];
            // Numbers start at 1 and stay within 15 or 31. The steps of 5 and 7 give the operands
            // of one instruction different registers, so swapped fields show up.
            v.reg = is_vi(e.ops[k]) ? 1 + (n + 5 * k) % 15 : 1 + (n + 7 * k) % 31;
            v.lane = (n + k) & 3;
            switch (e.ops[k]) {
            case O_MEM11:
            case O_MEM16:
            // Odd n gives negative offsets, to cover the sign: 1 becomes -2, 2 stays 2. The
            // results lie between -1000 and 998, inside the 11-bit range.
            case O_BRANCH: v.imm = (n & 1) ? -(n % 1000) - 1 : n % 1000; break;
            case O_IMM15: v.imm = 0x7FFF - n; break;
            case O_IMM12: v.imm = 0xFFF - n; break;
            case O_IMM24: v.imm = 0xFFFFFF - n * 3; break;
            case O_IMM5: v.imm = (n % 32) - 16; break;
            default: break;
            }
        }
        // The mask runs from 1 to 15 and is not 0, so entries with one show a suffix.
        return format(e, e.dest ? 1 + n % 15 : 0, vals);
    };
    std::vector<std::string> out;
    int n = 0;
    for (const Entry &e : upper_table()) {
        // One upper sample in three carries the end mark, starting with the first.
        out.push_back(sample(e, n) + (n % 3 ? "" : " [E]") + " | NOP");
        n++;
    }
    for (const Entry &e : lower_table()) out.push_back("NOP | " + sample(e, n++));
    out.push_back("NOP | LOI 0x3FC00000");
    // Neither table has an entry for these words, so they come back as .word.
    out.push_back(".word 0x00000030 | .word 0x04000000");
    return out;
}

// DMA tag ID 6 (RET) ends a transfer started at the packet itself and returns
// from a CALL; the VIF codes start in the tag's upper half.
std::vector<uint32_t> vu_mpg_packet(const std::vector<uint32_t> &pairs)
{
    std::vector<uint32_t> body;  // everything after the tag's first two words
    // An odd last word is dropped.
    size_t n_pairs = pairs.size() / 2;
    for (size_t at = 0; at < n_pairs; at += 256) {
        size_t n = n_pairs - at < 256 ? n_pairs - at : 256;
        // MPG data must start on a 64-bit boundary: NOP, then MPG, keeps the
        // code word in the odd slot.
        if (body.size() % 2 == 0) body.push_back(0);
        // The count field has eight bits and 0 stands for 256. For 300 pairs the codes are
        // 0x4A000000, then 0x4A2C0100 for the remaining 44 pairs at address 256; addresses count
        // pairs, not words.
        body.push_back(0x4A000000u | (uint32_t)(n & 0xFF) << 16 | (uint32_t)at);
        body.insert(body.end(), pairs.begin() + at * 2, pairs.begin() + (at + n) * 2);
    }
    while ((body.size() + 2) % 4) body.push_back(0);
    // The count leaves out the quadword holding the tag itself. With 300 pairs the body is padded
    // from 604 to 606 words, so 608 / 4 - 1 = 151. No pairs give a lone tag with count 0.
    uint32_t qwc = (uint32_t)(body.size() + 2) / 4 - 1;
    std::vector<uint32_t> out = {qwc | 6u << 28, 0};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
