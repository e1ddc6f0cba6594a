// Built-in RPC servers: the loadfile, iopheap and rvxt servers and the ones
// that only log. The pad server lives with the pad emulation.
#include "rpc_builtin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "iop/iop_link.h"
#include "pad.h"
#include "rpc_server.h"
#include "runtime/log.h"
#include "runtime/settings.h"

namespace {

// Gives the EE native answers for a fixed set of IOP RPC servers. rpc_servers_register_builtin
// resets the shared counters and the heap pointer, then enters the table below into the server
// table, from which calls reach the handlers by server id. Some handlers do work: they hand out
// IOP heap addresses, load the sound driver's module, or queue calls back to the EE. The others
// log the call and leave the reply untouched.
struct BuiltinServer {
    uint32_t sid;
    const char *name;
    RpcHandler handler;
};

// The order fixes each server's default receive buffer.
const BuiltinServer builtin_servers[] = {
    {0x80000001, "fileio", rpc_log_server},
    {0x80000003, "iopheap", iopheap_server},
    {0x80000006, "loadfile", loadfile_server},
    {0x80000592, "cdvd-init", rpc_log_server},
    {0x80000593, "cdvd-scmd", rpc_log_server},
    {0x80000595, "cdvd-ncmd", rpc_log_server},
    {0x80000596, "cdvd-search", rpc_log_server},
    {0x80000597, "cdvd-ready", rpc_log_server},
    {0x80000100, "pad", pad_server},
    {0x80000101, "pad-ext", rpc_log_server},
    {0x80000400, "mcserv", rpc_log_server},
    {0x80000701, "libsd", rpc_log_server},
    {0x00000900, "rvxt", rvxt_server},
    {0x80001300, "dbc", rpc_log_server},
    {0x90000200, "cri-adxi", adxi_server},
    {0x80001400, "mc2", rpc_log_server},
};

constexpr uint32_t RVXT_SID = 0x900;
constexpr uint32_t RVXT_BUFFER = 0xE0000;
constexpr uint32_t RVXT_EE_SID = 0x901;

// Addresses handed out by iopheap_server come from this range in rising order.
constexpr uint64_t HEAP_START = 0x140000, HEAP_END = 0x200000;
// 64 bits, so that no request can wrap the pointer back into handed-out memory.
uint64_t heap_ptr;

uint32_t module_id;
int driver_hle_switch;  // -1 until the first load request reads TOVASK_RVXT_HLE

uint32_t rvxt_calls;
uint32_t rvxt_dump_seq;
uint32_t rvxt_fn_calls[256];
// Nonzero once the dump directory has been read from the settings; registration clears it, so the
// setting is read again.
int rvxt_dump_read;
const char *rvxt_dump_dir;

// The zero-terminated path at input + 8, or false when it does not end inside
// the input within LOADFILE_PATH_MAX bytes.
bool loadfile_path(const uint8_t *in, uint32_t in_size, char *path)
{
    // An input of 8 bytes or fewer leaves nothing to search, so no path is found.
    uint32_t avail = in_size > 8 ? in_size - 8 : 0;
    if (avail > LOADFILE_PATH_MAX) avail = LOADFILE_PATH_MAX;
    const void *end = memchr(in + 8, 0, avail);
    if (!end) return false;
    // The + 1 takes the terminator along. It lies within the first 256 bytes, so at most 255
    // characters and the terminator reach path.
    memcpy(path, in + 8, static_cast<const uint8_t *>(end) - (in + 8) + 1);
    return true;
}

void rvxt_dump(uint32_t fn, const uint8_t *in, uint32_t in_size)
{
    if (!rvxt_dump_read) {
        rvxt_dump_read = 1;
        rvxt_dump_dir = setting_text(SETTING_RVXT_DUMP);
    }
    if (!rvxt_dump_dir || !*rvxt_dump_dir) return;
    char name[4096];
    // The sequence number leads the name so that files sort in call order: the first dump, for fn
    // 32 with 64 bytes, is 00000_020_64.bin.
    int n = snprintf(name, sizeof name, "%s/%05u_%03X_%u.bin", rvxt_dump_dir, rvxt_dump_seq, fn, in_size);
    rvxt_dump_seq++;
    if (n < 0 || (size_t)n >= sizeof name) return;
    if (FILE *f = fopen(name, "wb")) {
        fwrite(in, 1, in_size, f);
        fclose(f);
    }
}

}  // namespace

void rpc_servers_register_builtin()
{
    heap_ptr = HEAP_START;
    module_id = 1;
    driver_hle_switch = -1;
    rvxt_calls = 1;
    rvxt_dump_seq = 0;
    memset(rvxt_fn_calls, 0, sizeof rvxt_fn_calls);
    rvxt_dump_read = 0;
    for (const BuiltinServer &b : builtin_servers) rpc_server_register(b.sid, b.name, b.handler);
    // Has to follow the registration, because the buffer is changed in an existing entry and
    // registering a new one assigns the default.
    rpc_server_set_buffer(RVXT_SID, RVXT_BUFFER);
}

void rpc_log_call(const char *name, uint32_t fn, const uint8_t *in, uint32_t in_size, uint32_t out_size)
{
    char text[65];
    uint32_t n = in_size < 64 ? in_size : 64;
    // Bytes outside printable ASCII become dots, so binary input can't break the log line.
    for (uint32_t i = 0; i < n; i++) text[i] = in[i] >= 0x20 && in[i] < 0x7F ? (char)in[i] : '.';
    text[n] = 0;
    log_printf("iop", "%s fn %u, %u bytes in, %u out: \"%s\"", name, fn, in_size, out_size, text);
}

void rpc_log_server(EeCpu *, uint32_t fn, const uint8_t *in, uint32_t in_size, uint8_t *, uint32_t out_size)
{
    // Many servers share this handler, so the name comes from the id of the call in progress.
    const RpcServer *s = rpc_server_find(rpc_current_sid);
    rpc_log_call(s ? s->name : "?", fn, in, in_size, out_size);
}

void loadfile_server(EeCpu *, uint32_t fn, const uint8_t *in, uint32_t in_size, uint8_t *out, uint32_t out_size)
{
    if (fn == 255) {
        memcpy(out, "2800", 4);
        return;
    }
    // Functions 0 and 1 both go on to the load below; the rest are logged and get no answer.
    if (fn > 1) {
        rpc_log_call("loadfile", fn, in, in_size, out_size);
        return;
    }
    char path[LOADFILE_PATH_MAX];
    if (!loadfile_path(in, in_size, path)) {
        log_printf("iop", "LoadModule: no path within %u bytes; nothing loaded", LOADFILE_PATH_MAX);
    } else {
        log_printf("iop", "LoadModule %s", path);
        if (driver_hle_switch < 0) driver_hle_switch = setting_on(SETTING_RVXT_HLE);
        bool driver = strstr(path, "\\VXT.IRX") || strstr(path, "\\RVXT.IRX");
        // Just the two sound driver modules are really loaded, and not even those when the setting
        // selects the native replacement. For other modules the request is merely acknowledged.
        if (driver && !driver_hle_switch && iop_load_module(path) != 0)
            log_printf("iop", "%s could not run: the sound effects stay silent", path);
    }
    // The game gets a new module id and a zero result whether or not anything was loaded, so a
    // failed driver costs the sound but does not stop the game.
    rpc_out_word(out, 0, module_id++);
    rpc_out_word(out, 1, 0);
}

void iopheap_server(EeCpu *, uint32_t fn, const uint8_t *in, uint32_t in_size, uint8_t *out, uint32_t out_size)
{
    // A free is answered with 0 and gives nothing back, since the heap pointer only moves forward.
    if (fn == 2) {
        rpc_out_word(out, 0, 0);
        return;
    }
    if (fn != 1) {
        rpc_log_call("iopheap", fn, in, in_size, out_size);
        return;
    }
    // A zero-byte request still takes one unit, so no two answers share an address.
    uint64_t size = ((uint64_t)rpc_in_word(in, in_size, 0) + 63) & ~63ull;
    // Sizes are rounded up to 64 bytes: 100 becomes 128, and 0 would stay 0 without this line.
    if (!size) size = 64;
    uint64_t addr = heap_ptr;
    heap_ptr += size;
    // A block ending exactly at HEAP_END is still granted. The pointer is not moved back after a
    // failure, so later requests also get 0 until the servers are registered anew.
    if (heap_ptr > HEAP_END) {
        log_printf("iop", "IOP heap exhausted");
        addr = 0;
    }
    log_printf("iop", "iopheap alloc %llu bytes -> %08X", (unsigned long long)size, (uint32_t)addr);
    rpc_out_word(out, 0, (uint32_t)addr);
}

void rvxt_server(EeCpu *, uint32_t fn, const uint8_t *in, uint32_t in_size, uint8_t *out, uint32_t out_size)
{
    if (out_size >= 8) {
        memset(out, 0, out_size < 32 ? out_size : 32);
        uint16_t f = (uint16_t)fn;
        memcpy(out, &f, 2);
        // The second reply word is a running number that starts at 1 and rises with each reply of
        // at least 8 bytes; function 85 gets a constant 1 instead, though it advances the number
        // too.
        rpc_out_word(out, 1, fn == 85 ? 1 : rvxt_calls);
        rvxt_calls++;
    }
    bool first = false;
    if (fn < 256) {
        first = rvxt_fn_calls[fn] == 0;
        // The counter stops at its maximum instead of wrapping to 0, which would make an old
        // function look new and log it again.
        if (rvxt_fn_calls[fn] != UINT32_MAX) rvxt_fn_calls[fn]++;
    }
    if (first || log_level > 1)
        log_printf("rvxt", "fn %u (%u bytes in, %u out): not implemented", fn, in_size, out_size);
    uint8_t data[32] = {};
    if (fn == 1) {
        const uint32_t w = 0x04052700;
        memcpy(data + 16, &w, 4);
        sif_ee_call_queue(RVXT_EE_SID, 240, data, sizeof data);
    }
    rvxt_dump(fn, in, in_size);
    // The data is still all zero here, because function 1 alone fills it in.
    if (fn == 32 || fn == 33) sif_ee_call_queue(RVXT_EE_SID, 37, data, sizeof data);
}
