// Fuzz target: the memory card's replaced functions driven by the input
// (paths, names, sizes, offsets, EE addresses) over a temporary card folder
// that holds a symbolic link to a folder beside it. After every call nothing
// may have appeared outside the card, and no unfinished write may be left.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "game/memcard.h"
#include "runtime/disc/release.h"
#include "runtime/log.h"
#include "runtime/memory/ee_memory.h"
#include "runtime/runtime.h"

namespace fs = std::filesystem;

namespace {

fs::path top, root, outside;

// The game's semaphore signal, for the request kick.
void sema_signal(EeCpu *) {}
EeFuncEntry table[1];

struct Input {
    const uint8_t *p;
    size_t n;
    uint8_t byte()
    {
        return n ? (n--, *p++) : 0;
    }
    uint32_t word()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) v = v << 8 | byte();
        return v;
    }
    // Mostly small numbers, sometimes any.
    uint32_t number()
    {
        uint8_t k = byte();
        if (k < 160) return k;
        if (k < 240) return (uint32_t)byte() << 8 | byte();
        return word();
    }
};

// Bytes from an EE RAM or scratchpad address to the end of its region.
uint32_t span_of(uint32_t at)
{
    return at >= 0x70000000 ? 0x70004000 - at : EE_RAM_SIZE - (at & (EE_RAM_SIZE - 1));
}

// EE places for strings and records: RAM, its very end, the scratchpad's end.
uint32_t ee_place(Input &in)
{
    static const uint32_t places[] = {0x100000,   0x200000,   EE_RAM_SIZE - 64, EE_RAM_SIZE - 1,
                                      0x70003FC0, 0x70003FFF, 0x20100000};
    uint32_t at = places[in.byte() % (sizeof places / sizeof places[0])];
    return at + (in.byte() & 7) % span_of(at);
}

// Any pointer argument: also 0 and, for transfers only, I/O space.
uint32_t ee_pointer(Input &in, bool any)
{
    uint8_t k = in.byte();
    if (k < 16) return 0;
    if (any && k < 32) return 0x10000000 + in.number();
    return ee_place(in);
}

// A card string built from the input, written at a place in EE memory; often
// shaped from parts the card treats specially.
uint32_t ee_string(Input &in, uint32_t at)
{
    static const char *pieces[] = {"/", "..", ".", "*", "?", "out", "SAVE", "a", "/..", "//", "BISLPS", "x*y?"};
    std::string s;
    unsigned len = in.byte();
    for (unsigned i = 0; i < len && in.n; i++) {
        uint8_t c = in.byte();
        if (c < 0x40) s += pieces[c % (sizeof pieces / sizeof pieces[0])];
        else if (c < 0x48) s += std::string(60 + c % 8, 'L');  // around the part limit
        else s += (char)(c == 0xFF ? 0 : c);
    }
    s.resize(std::min<size_t>(s.size(), 300));
    // Room up to the end of the region; the rest is cut, unterminated.
    uint32_t span = span_of(at);
    size_t k = std::min<size_t>(s.size(), span);
    memcpy(ee_host_ptr(at), s.data(), k);
    if (k < span) ee_host_ptr(at)[k] = in.byte() & 1 ? 0 : 'Z';
    return at;
}

bool init()
{
    char tmpl[] = "/tmp/tovask-fuzz-mc-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    top = tmpl;
    // The fuzzer ends by exit() when its time is up; the folder goes with it.
    atexit([] {
        std::error_code ec;
        fs::remove_all(top, ec);
    });
    root = top / "card";
    outside = top / "outside";
    setenv("TOVASK_MEMCARD", root.c_str(), 1);
    log_level = 0;
    ee_ram_alloc();
    release_addrs = release_addrs_table[0];
    table[0] = {release_addrs.game_sema_signal, 4, sema_signal, "sema"};
    ee_func_table = table;
    ee_func_count = 1;
    return true;
}

void check_tree()
{
    if (!fs::is_empty(outside)) abort();  // something escaped the card
    for (auto &e : fs::recursive_directory_iterator(root))
        if (e.path().filename().string().rfind(".tovask-new.", 0) == 0) abort();  // a write left half done
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = init();
    (void)ready;
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::remove_all(outside, ec);
    fs::create_directories(root / "SAVE");
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, root / "out");
    memcard_reset();

    static void (*const calls[])(EeCpu *) = {mc_get_info, mc_nop_a,  mc_nop_b,       mc_lookup, mc_read,
                                             mc_create,   mc_write,  mc_delete,      mc_chdir,  mc_list_dir,
                                             mc_nop_c,    mc_rename, mc_request_kick};
    Input in{data, size};
    for (int steps = 0; in.n && steps < 64; steps++) {
        uint8_t op = in.byte() % (sizeof calls / sizeof calls[0]);
        EeCpu c{};
        c.gpr[4].d[0] = in.number();
        c.gpr[5].d[0] = ee_sext32(ee_string(in, ee_place(in)));
        bool transfer = calls[op] == mc_read || calls[op] == mc_write;
        if (calls[op] == mc_rename) c.gpr[6].d[0] = ee_sext32(ee_string(in, ee_place(in)));
        else if (transfer) c.gpr[6].d[0] = ee_sext32(ee_pointer(in, true));
        else if (calls[op] == mc_list_dir || calls[op] == mc_create) c.gpr[6].d[0] = in.number();
        else c.gpr[6].d[0] = ee_sext32(ee_pointer(in, false));
        c.gpr[7].d[0] = ee_sext32(in.number());
        c.gpr[8].d[0] = ee_sext32(transfer ? in.number() : ee_pointer(in, false));
        c.gpr[9].d[0] = ee_sext32(ee_pointer(in, false));
        if (calls[op] == mc_get_info) c.gpr[5].d[0] = ee_sext32(ee_pointer(in, false));
        calls[op](&c);
        uint32_t v = (uint32_t)c.gpr[2].d[0];
        if (calls[op] != mc_request_kick && v != MC_OK && v != MC_NO_ENTRY && v != MC_EXISTS) abort();
        if (calls[op] == mc_rename && v == MC_EXISTS) abort();  // not a result a rename gives
        check_tree();
    }
    return 0;
}
