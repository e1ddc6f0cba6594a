// The DMA controller: the ten channel register windows and D_STAT, normal
// and source-chain transfers, the scratchpad channels, and the "gs" worker
// that runs VIF1 and GIF transfers and picture closes off the EE thread.
#include "dmac.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "gif.h"
#include "gs/vu/vif.h"
#include "gs_frame.h"
#include "gs/gsrec/gsrec.h"
#include "runtime/kernel/ee_kernel.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/program.h"
#include "runtime/runtime.h"
#include "runtime/settings.h"

namespace {

constexpr int CHANNELS = 10;
constexpr uint32_t D_STAT = 0x1000E010;
constexpr uint32_t STR = 0x100;
// Fuzz builds lower it so that one input stays quick; the walk is the same.
#ifndef TOVASK_DMA_TAG_LIMIT
#define TOVASK_DMA_TAG_LIMIT 100000
#endif
constexpr uint32_t TAG_LIMIT = TOVASK_DMA_TAG_LIMIT;
constexpr int ITEM_CLOSE = 99;
constexpr int QUEUE_SIZE = 64;

enum Chan { CH_VIF0, CH_VIF1, CH_GIF, CH_FROM_IPU, CH_TO_IPU, CH_SIF0, CH_SIF1, CH_SIF2, CH_FROM_SPR, CH_TO_SPR };

// Word indexes within a window.
enum Reg {
    CHCR = 0x00 >> 2,
    MADR = 0x10 >> 2,
    QWC = 0x20 >> 2,
    TADR = 0x30 >> 2,
    ASR0 = 0x40 >> 2,
    ASR1 = 0x50 >> 2,
    SADR = 0x80 >> 2
};

struct ChannelInfo {
    const char *name;
    uint32_t base;
};
constexpr ChannelInfo channels[CHANNELS] = {
    {"VIF0", 0x10008000}, {"VIF1", 0x10009000}, {"GIF", 0x1000A000},  {"fromIPU", 0x1000B000}, {"toIPU", 0x1000B400},
    {"SIF0", 0x1000C000}, {"SIF1", 0x1000C400}, {"SIF2", 0x1000C800}, {"fromSPR", 0x1000D000}, {"toSPR", 0x1000D400},
};

// Written by the EE thread and by the worker at completion.
std::atomic<uint32_t> chan_regs[CHANNELS][64];
std::atomic<uint32_t> dmac_stat;

inline uint32_t reg(int c, int r)
{
    return chan_regs[c][r].load(std::memory_order_acquire);
}
inline void set_reg(int c, int r, uint32_t v)
{
    chan_regs[c][r].store(v, std::memory_order_release);
}

// "gs" worker: -1 not decided, 0 off, 1 on.
std::atomic<int> worker_mode{-1};
std::once_flag worker_once;
// The worker's ring. Guards its fields; never held while an item runs, nests
// with nothing. Never destroyed: the worker waits on it until the process ends.
struct WorkerQueue {
    std::mutex lock;
    std::condition_variable not_full, not_empty;
    int items[QUEUE_SIZE];
    GsDisplayRegs disp[QUEUE_SIZE];  // the registers a close item was posted with
    int count, head;
};
WorkerQueue &worker_queue()
{
    static WorkerQueue *q = new WorkerQueue{};
    return *q;
}
// Channel items posted and not yet completed.
std::atomic<int> gs_busy;

inline uint64_t load64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

// Host memory of a DMA address and the quadwords from there to the end of
// that memory; null when main memory does not exist.
uint8_t *dma_mem_ptr(uint32_t addr, bool spr, uint32_t *room)
{
    if (spr || (addr & 0x80000000u)) {
        uint32_t off = addr & 0x3FF0;
        *room = (EE_SPR_SIZE - off) / 16;
        return ee_spr + off;
    }
    if (!ee_ram) return nullptr;
    uint32_t off = addr & 0x1FFFFF0;
    *room = (EE_RAM_SIZE - off) / 16;
    return ee_ram + off;
}

// qwc cut to the room left in its memory; the first cut is logged.
uint32_t cut_to_room(int c, uint32_t qwc, uint32_t room, const uint8_t *p)
{
    if (qwc <= room) return qwc;
    static std::atomic<bool> logged;
    if (!logged.exchange(true))
        log_printf("dmac", "%s: %u quadwords at %s offset %X run past its end, cut to %u", channels[c].name, qwc,
                   p >= ee_spr && p < ee_spr + EE_SPR_SIZE ? "scratchpad" : "main memory",
                   (unsigned)(p >= ee_spr && p < ee_spr + EE_SPR_SIZE ? p - ee_spr : p - ee_ram), room);
    return room;
}

void dma_to_path(int c, const uint8_t *data, uint32_t qwc)
{
    if (!data || !qwc) return;
    gsrec_dma(c, 0, data, 16 * qwc);
    switch (c) {
    case CH_VIF0: vif0_write_qwords(data, (int)qwc); break;
    case CH_VIF1: vif1_write_qwords(data, (int)qwc); break;
    case CH_GIF: gif_path3(data, qwc); break;
    default: break;  // the IPU channels' data goes nowhere
    }
}

// Data at a DMA address, cut at the end of its memory.
void send_at(int c, uint32_t addr, bool spr, uint32_t qwc)
{
    uint32_t room;
    uint8_t *p = dma_mem_ptr(addr, spr, &room);
    if (p) dma_to_path(c, p, cut_to_room(c, qwc, room, p));
}

void set_tag_bits(int c, uint64_t tag)
{
    uint32_t old = chan_regs[c][CHCR].load(std::memory_order_relaxed);
    while (!chan_regs[c][CHCR].compare_exchange_weak(old, (old & 0xFFFF) | ((uint32_t)tag & 0xFFFF0000u),
                                                     std::memory_order_acq_rel))
        ;
}

void dma_chain(int c)
{
    uint32_t chcr = reg(c, CHCR);
    uint32_t tadr = reg(c, TADR);
    uint32_t stack[2] = {reg(c, ASR0), reg(c, ASR1)};
    uint32_t depth = std::min((chcr >> 4) & 3, 2u);
    bool tte = c <= CH_VIF1 && (chcr & 0x40);
    bool tie = chcr & 0x80;
    for (uint32_t n = 1;; n++) {
        uint32_t room;
        uint8_t *tag = dma_mem_ptr(tadr, false, &room);
        if (!tag) {
            log_printf("dmac", "%s: tag address %08X unmapped", channels[c].name, tadr);
            set_reg(c, TADR, tadr);
            return;
        }
        uint64_t lo = load64(tag);
        if (tte) {
            uint32_t words[2];
            memcpy(words, tag + 8, 8);
            gsrec_dma(c, 1, words, 8);
            vif_write_tag_words(c, words);
        }
        set_tag_bits(c, lo);
        uint32_t qwc = lo & 0xFFFF, id = (lo >> 28) & 7, addr = (uint32_t)(lo >> 32) & 0x7FFFFFF0u;
        bool irq = (lo >> 31) & 1, spr = lo >> 63;
        const uint8_t *after = tag + 16;
        uint32_t after_qwc = cut_to_room(c, qwc, room - 1, after);
        uint32_t next = 0;
        bool end = false;
        switch (id) {
        case 0:
            send_at(c, addr, spr, qwc);
            end = true;
            break;  // refe
        case 1:
            dma_to_path(c, after, after_qwc);
            next = tadr + 16 + 16 * qwc;
            break;  // cnt
        case 2:
            dma_to_path(c, after, after_qwc);
            next = addr;
            break;  // next
        case 3:     // ref
        case 4:
            send_at(c, addr, spr, qwc);
            next = tadr + 16;
            break;  // refs
        case 5:     // call
            dma_to_path(c, after, after_qwc);
            if (depth < 2) stack[depth++] = tadr + 16 + 16 * qwc;
            next = addr;
            break;
        case 6:  // ret
            dma_to_path(c, after, after_qwc);
            if (depth) next = stack[--depth];
            else end = true;
            break;
        default:
            dma_to_path(c, after, after_qwc);
            end = true;
            break;  // end
        }
        if (end || next == 0 || (irq && tie)) {
            set_reg(c, TADR, tadr);
            return;
        }
        if (n == TAG_LIMIT) {
            set_reg(c, TADR, next);
            return;
        }
        tadr = next;
    }
}

void dma_run_channel(int c)
{
    if (((reg(c, CHCR) >> 2) & 3) == 1) {
        dma_chain(c);
        return;
    }
    uint32_t madr = reg(c, MADR);
    send_at(c, madr, madr & 0x80000000u, reg(c, QWC));
}

void spr_dma_copy(bool to_spr, uint32_t ram_addr, uint32_t spr_addr, uint32_t qwc)
{
    if (!ee_ram) return;
    for (uint32_t i = 0; i < qwc; i++) {
        uint8_t *ram = ee_ram + ((ram_addr + 16 * i) & 0x1FFFFF0);
        uint8_t *spr = ee_spr + ((spr_addr + 16 * i) & 0x3FF0);
        if (to_spr) memcpy(spr, ram, 16);
        else memcpy(ram, spr, 16);
    }
}

// toSPR source chain: tags from main memory or the scratchpad, data from main memory.
void to_spr_chain(int c)
{
    uint32_t tadr = reg(c, TADR);
    uint32_t dest = reg(c, SADR) & 0x3FF0;
    for (uint32_t n = 0; n < TAG_LIMIT; n++) {
        uint32_t room;
        uint8_t *tag = dma_mem_ptr(tadr, false, &room);
        if (!tag) {
            log_printf("dmac", "%s: tag address %08X unmapped", channels[c].name, tadr);
            break;
        }
        uint64_t lo = load64(tag);
        uint32_t qwc = lo & 0xFFFF, id = (lo >> 28) & 7, addr = (uint32_t)(lo >> 32) & 0x7FFFFFF0u;
        uint32_t next = 0;
        if (id == 0 || id == 3 || id == 4) {
            spr_dma_copy(true, addr, dest, qwc);
            if (id != 0) next = tadr + 16;
        } else {
            spr_dma_copy(true, tadr + 16, dest, qwc);
            if (id == 1) next = tadr + 16 + 16 * qwc;
            else if (id == 2) next = addr;
        }
        dest += 16 * qwc;
        if (!next) break;
        tadr = next;
    }
    set_reg(c, SADR, dest);
}

// fromSPR destination chain: tags and data both in the scratchpad.
void from_spr_chain(int c)
{
    uint32_t ptr = reg(c, SADR) & 0x3FF0;
    for (uint32_t n = 0; n < TAG_LIMIT; n++) {
        uint64_t lo = load64(ee_spr + ptr);
        uint32_t qwc = lo & 0xFFFF, id = (lo >> 28) & 7, addr = (uint32_t)(lo >> 32) & 0x7FFFFFF0u;
        ptr = (ptr + 16) & 0x3FF0;
        spr_dma_copy(false, addr, ptr, qwc);
        ptr = (ptr + 16 * qwc) & 0x3FF0;
        if (id == 7) break;
    }
    set_reg(c, SADR, ptr);
}

void spr_run(int c)
{
    bool to_spr = c == CH_TO_SPR;
    if (((reg(c, CHCR) >> 2) & 3) == 1) {
        if (to_spr) to_spr_chain(c);
        else from_spr_chain(c);
        return;
    }
    uint32_t madr = reg(c, MADR), sadr = reg(c, SADR) & 0x3FF0, qwc = reg(c, QWC);
    spr_dma_copy(to_spr, madr, sadr, qwc);
    set_reg(c, MADR, madr + 16 * qwc);
    set_reg(c, SADR, sadr + 16 * qwc);
}

void complete(int c)
{
    set_reg(c, QWC, 0);
    chan_regs[c][CHCR].fetch_and(~STR, std::memory_order_acq_rel);
    dmac_stat.fetch_or(1u << c, std::memory_order_acq_rel);
    ee_dmac_raise(c);
}

void *gs_thread_main(void *)
{
    WorkerQueue &q = worker_queue();
    for (;;) {
        std::unique_lock<std::mutex> lock(q.lock);
        q.not_empty.wait(lock, [&] { return q.count > 0; });
        int item = q.items[q.head];
        GsDisplayRegs disp = q.disp[q.head];
        // The item stays in the ring while it runs, so a waiting poster counts it.
        lock.unlock();
        if (item != ITEM_CLOSE) dma_run_channel(item);
        else {
            gsrec_vsync(disp);
            gs_end_frame_disp(disp);
        }
        lock.lock();
        q.count--;
        q.head = (q.head + 1) % QUEUE_SIZE;
        q.not_full.notify_all();
        lock.unlock();
        if (item != ITEM_CLOSE) {
            complete(item);
            gs_busy.fetch_sub(1, std::memory_order_acq_rel);
        }
    }
    return nullptr;
}

void gs_thread_start()
{
    std::call_once(worker_once, [] {
        int on = setting_on(SETTING_GSTHREAD);
        worker_queue();
        pthread_t t;
        if (on && pthread_create(&t, nullptr, gs_thread_main, nullptr) != 0) {
            log_printf("dmac", "cannot start the gs worker; transfers run inline");
            on = 0;
        }
        if (on) {
            thread_set_name(t, "gs");
            pthread_detach(t);
        }
        worker_mode.store(on, std::memory_order_release);
    });
}

void gs_thread_post(int item, const GsDisplayRegs *disp)
{
    WorkerQueue &q = worker_queue();
    std::unique_lock<std::mutex> lock(q.lock);
    q.not_full.wait(lock, [&] { return q.count < QUEUE_SIZE; });
    int at = (q.head + q.count) % QUEUE_SIZE;
    q.items[at] = item;
    q.disp[at] = disp ? *disp : GsDisplayRegs{};
    q.count++;
    q.not_empty.notify_one();
}

int find_channel(uint32_t addr)
{
    for (int c = 0; c < CHANNELS; c++)
        if (addr >= channels[c].base && addr < channels[c].base + 256) return c;
    return -1;
}

}  // namespace

uint32_t dmac_read(uint32_t addr)
{
    if (addr == D_STAT) return dmac_stat.load(std::memory_order_acquire);
    int c = find_channel(addr);
    return c < 0 ? 0 : reg(c, (addr - channels[c].base) >> 2);
}

int dmac_write(EeCpu *, uint32_t addr, uint32_t value)
{
    if (addr == D_STAT) {
        dmac_stat.fetch_and(~(value & 0x3FF), std::memory_order_acq_rel);
        dmac_stat.fetch_xor(value & 0x3FF0000, std::memory_order_acq_rel);
        return 1;
    }
    int c = find_channel(addr);
    if (c < 0) return 0;
    uint32_t r = (addr - channels[c].base) >> 2;
    set_reg(c, r, value);
    if (r != CHCR || !(value & STR)) return 1;
    switch (c) {
    case CH_FROM_SPR:
    case CH_TO_SPR: spr_run(c); break;
    case CH_SIF0:
    case CH_SIF1:
    case CH_SIF2:
        // SIF data moves through the SIF syscalls; the start only clears STR.
        chan_regs[c][CHCR].fetch_and(~STR, std::memory_order_acq_rel);
        return 1;
    default:
        gs_thread_start();
        if (worker_mode.load(std::memory_order_acquire) == 1 && (c == CH_VIF1 || c == CH_GIF)) {
            gs_busy.fetch_add(1, std::memory_order_acq_rel);
            gs_thread_post(c, nullptr);
            return 1;
        }
        dma_run_channel(c);
        break;
    }
    complete(c);
    return 1;
}

int gs_thread_busy()
{
    return gs_busy.load(std::memory_order_acquire) != 0;
}

void gs_picture_flip()
{
    if (!gpu_renderer_on) return;
    gs_thread_start();
    // The registers as this flip left them: a lagging worker must not give
    // the picture a later flip's.
    GsDisplayRegs disp = gs_display_regs_read();
    if (worker_mode.load(std::memory_order_acquire) == 1) gs_thread_post(ITEM_CLOSE, &disp);
    else gs_end_frame_disp(disp);
}
