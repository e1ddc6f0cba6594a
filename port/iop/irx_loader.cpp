// IRX modules: looked up on the disc, checked whole, placed in the IOP heap,
// relocated and bound, then started on the loader's context. Nothing from the
// file is trusted: every offset and size is checked before it is used.
#include "irx_loader.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "iop/sound/audio.h"
#include "iop_kernel.h"
#include "iop_libs.h"
#include "iop_link.h"
#include "iop_memory.h"
#include "iop_ram.h"
#include "runtime/disc/disc_image.h"
#include "runtime/log.h"

// Reads an IRX from the disc, places it in the IOP heap and runs its start code. iop_load_module
// takes the IOP lock and the baton and hands the bytes to iop_irx_link, which has iop_irx_place
// build and relocate the image in a private buffer, bind its stubs and copy it over, then calls
// the entry. An import goes to a library in iop_library that exports it, else to a native hook,
// else to iop_import_missing. Start code can add libraries through iop_loadcore_register, so the
// load order decides what a later module binds to.
IopLibrary iop_library[IOP_LIBRARY_MAX];
int iop_library_count;
IopMissingImport iop_missing_import[IOP_MISSING_IMPORT_MAX];
int iop_missing_import_count;

namespace {

constexpr uint16_t IRX_TYPE = 0xFF80;
constexpr uint32_t SHT_PROGBITS = 1, SHT_NOBITS = 8, SHT_REL = 9;
constexpr uint32_t SHF_ALLOC = 2, SHF_EXECINSTR = 4;
constexpr uint32_t SECTION_HEADER_MIN = 24;  // up to sh_size
constexpr uint32_t IMPORT_MAGIC = 0x41E00000;
constexpr uint32_t JR_RA = 0x03E00008;
constexpr int HI16_MAX = 64;
// A registered export table is read up to its zero word, at most this far.
constexpr uint32_t EXPORT_SCAN_MAX = 256;
constexpr auto SETTLE = std::chrono::milliseconds(200);

// Set by the first load that succeeds, so audio and the IOP clock are started once and not again
// by later modules.
bool clock_started;

// memcpy lets p have any alignment, which matters because offsets from the file need not be
// multiples of 4.
uint32_t le32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

void put32(uint8_t *p, uint32_t v)
{
    memcpy(p, &v, 4);
}

struct Section {
    uint32_t type, flags, addr, offset, size;
};

// The file's sections, each header inside the file; false when one is not.
bool read_sections(const uint8_t *f, size_t n, std::vector<Section> *out)
{
    // Reads header fields up to byte 49, so the caller must have checked that the file holds the
    // 52-byte ELF header.
    const uint32_t shoff = le32(f + 32);
    uint16_t entsize, count;
    memcpy(&entsize, f + 46, 2);
    memcpy(&count, f + 48, 2);
    if (count && entsize < SECTION_HEADER_MIN) return false;
    for (uint32_t k = 0; k < count; k++) {
        // 64-bit arithmetic: a table offset near 4 GB plus k * entsize would wrap in 32 bits and
        // seem to lie inside the file.
        const uint64_t at = (uint64_t)shoff + (uint64_t)k * entsize;
        if (at + SECTION_HEADER_MIN > n) return false;
        const uint8_t *h = f + at;
        out->push_back({le32(h + 4), le32(h + 8), le32(h + 12), le32(h + 16), le32(h + 20)});
    }
    return true;
}

bool inside(uint64_t offset, uint64_t size, uint64_t limit)
{
    // Subtracting after the first test avoids the sum offset + size, which could wrap. A zero-size
    // range at exactly limit counts as inside.
    return offset <= limit && size <= limit - offset;
}

void copy_name(char dst[9], const uint8_t *src)
{
    // The name field is 8 bytes and has no terminator when all 8 are used, so one is added here.
    memcpy(dst, src, 8);
    dst[8] = 0;
}

const IopLibrary *library_find(const char *name)
{
    // The first match wins: of two libraries with the same name, the one registered earlier
    // answers.
    for (int i = 0; i < iop_library_count; i++)
        if (strcmp(iop_library[i].name, name) == 0) return &iop_library[i];
    return nullptr;
}

// One import table at img + d: checks that it ends inside the text (false when
// not) and, when bind is set, binds its stubs. *end is the offset after it.
bool import_table(uint8_t *img, uint32_t d, uint32_t text_end, bool bind, uint32_t *end)
{
    char name[9];
    copy_name(name, img + d + 12);
    // Stubs follow the 20-byte table head, 8 bytes each: a jr ra, then a word whose low 16 bits
    // are the function number. A pair of zero words ends the table.
    for (uint32_t s = d + 20;; s += 8) {
        if ((uint64_t)s + 8 > text_end) return false;
        const uint32_t s0 = le32(img + s), s1 = le32(img + s + 4);
        if (s0 == 0 && s1 == 0) {
            *end = s + 8;
            return true;
        }
        // Words that are not an unbound stub are stepped over, and so is every stub in a
        // check-only pass.
        if (s0 != JR_RA || !bind) continue;
        const uint32_t number = s1 & 0xFFFF;
        const IopLibrary *lib = library_find(name);
        // A number past the export count gives 0, as an unknown library does; the stub then stays
        // as it is for imports_hook.
        const uint32_t target = lib && number < lib->count ? iop_read32(lib->exports + 4 * number) : 0;
        // The others get hooks once the image is in IOP memory.
        if (target) {
            // Turns the stub into a direct jump with a nop in its delay slot. A target of 0x12340
            // gives the word 0x080048D0, since 0x12340 / 4 = 0x48D0. The return address register
            // is left alone, so the function returns straight to the stub's caller.
            put32(img + s, 0x08000000 | ((target >> 2) & 0x03FFFFFF));
            put32(img + s + 4, 0);
        }
    }
}

bool imports_scan(uint8_t *img, uint32_t text_end, bool bind, const char *file_name)
{
    // The bound keeps the whole 20-byte head, with the name at +12, inside the text before
    // import_table reads it.
    for (uint32_t d = 0; (uint64_t)d + 20 < text_end;) {
        if (le32(img + d) != IMPORT_MAGIC) {
            d += 4;
            continue;
        }
        uint32_t end;
        if (!import_table(img, d, text_end, bind, &end)) {
            log_printf("iop-lle", "%s: import table at %X does not end inside the text", file_name, d);
            return false;
        }
        // Continues after the terminator, so the words of a table are not themselves searched for
        // the magic.
        d = end;
    }
    return true;
}

// Hooks for the stubs that no module library answered, once the image is in
// IOP memory.
void imports_hook(const uint8_t *img, uint32_t text_end, uint32_t base)
{
    for (uint32_t d = 0; (uint64_t)d + 20 < text_end;) {
        if (le32(img + d) != IMPORT_MAGIC) {
            d += 4;
            continue;
        }
        char name[9];
        copy_name(name, img + d + 12);
        uint32_t s = d + 20;
        // Has no end check of its own: imports_scan must have accepted the same image first, which
        // proves that each table has its zero pair inside the text.
        for (;; s += 8) {
            const uint32_t s0 = le32(img + s), s1 = le32(img + s + 4);
            if (s0 == 0 && s1 == 0) break;
            // A stub bound to a library now begins with a jump, so a remaining jr ra marks one
            // that still needs a hook. The hook is set at the stub's IOP address, base + s, not at
            // its place in img.
            if (s0 == JR_RA) iop_hle_hook_set(base + s, iop_import_resolve(name, s1 & 0xFFFF, base + s));
        }
        d = s + 8;
    }
}

bool relocate(uint8_t *img, uint32_t image_size, uint32_t base, const uint8_t *f, const Section &rel, const char *name)
{
    // Offsets of HI16 words that wait for their LO16. The high half can't be computed alone,
    // because the sign of the low half decides whether it needs a carry.
    uint32_t pending[HI16_MAX];
    int npending = 0;
    // An incomplete entry at the end of the section is ignored.
    for (uint32_t e = 0; e + 8 <= rel.size; e += 8) {
        const uint32_t offset = le32(f + rel.offset + e), type = le32(f + rel.offset + e + 4) & 0xFF;
        if (type == 0) continue;
        // The types handled are R_MIPS_32, 26, HI16 and LO16. Another type is logged and skipped
        // without failing the load, whereas an offset outside the image does fail it.
        if (type != 2 && type != 4 && type != 5 && type != 6) {
            log_printf("iop-lle", "%s: relocation type %u at %X", name, type, offset);
            continue;
        }
        if (!inside(offset, 4, image_size)) {
            log_printf("iop-lle", "%s: relocation at %X lies outside the module", name, offset);
            return false;
        }
        uint8_t *p = img + offset;
        const uint32_t w = le32(p);
        switch (type) {
        case 2: put32(p, w + base); break;
        // The jump field counts words, so base is added divided by 4. With base 0x50000,
        // 0x0C000010 (target 0x40) becomes 0x0C014010 (target 0x50040).
        case 4: put32(p, (w & 0xFC000000) | ((w + (base >> 2)) & 0x03FFFFFF)); break;
        case 5:
            if (npending < HI16_MAX) pending[npending++] = offset;
            break;
        case 6: {
            // Sign-extended, as the CPU does with the low half when it adds it to the high half.
            const uint32_t lo = (uint32_t)(int32_t)(int16_t)(w & 0xFFFF);
            for (int i = 0; i < npending; i++) {
                uint8_t *h = img + pending[i];
                const uint32_t hw = le32(h);
                // Adding 0x8000 rounds the high half up when the low half will count as negative.
                // High 0x0001, low 0x9000 and base 0x50000 make 0x59000; the high half becomes
                // 0x0006, and 0x60000 - 0x7000 is 0x59000 again.
                put32(h, (hw & 0xFFFF0000) | ((((hw << 16) + lo + base + 0x8000) >> 16) & 0xFFFF));
            }
            put32(p, (w & 0xFFFF0000) | ((w + base) & 0xFFFF));
            // Several HI16 words may share one LO16. A further LO16 with none waiting just adjusts
            // its own word.
            npending = 0;
            break;
        }
        }
    }
    return true;
}

bool refuse(const char *name, const char *why)
{
    log_printf("iop-lle", "%s: %s", name, why);
    return false;
}

// The checks that need only the file: the image size and the text end.
bool irx_check(const uint8_t *f, size_t n, const char *name, std::vector<Section> *sections, uint32_t *image_size,
               uint32_t *text_end)
{
    uint16_t type = 0;
    if (n >= 52) memcpy(&type, f + 16, 2);
    if (n < 52 ||
        memcmp(f,
               "\x7F"
               "ELF",
               4) != 0 ||
        type != IRX_TYPE)
        return refuse(name, "not an IRX");
    if (!read_sections(f, n, sections)) return refuse(name, "section headers lie outside the file");
    uint64_t size = 0, text = 0;
    for (const Section &s : *sections) {
        // Checked here so that relocate can read its entries without testing against the file size
        // again.
        if (s.type == SHT_REL && !inside(s.offset, s.size, n)) return refuse(name, "relocations lie outside the file");
        if (!(s.flags & SHF_ALLOC) || (s.type != SHT_PROGBITS && s.type != SHT_NOBITS)) continue;
        // In 64 bits, because address 0xFFFFFFF0 with size 0x20 would wrap to 0x10 and pass as a
        // tiny section.
        const uint64_t end = (uint64_t)s.addr + s.size;
        if (end > IOP_HEAP_SIZE) return refuse(name, "a section lies past the IOP heap");
        // A NOBITS section has no bytes in the file, so its offset is not looked at.
        if (s.type == SHT_PROGBITS && !inside(s.offset, s.size, n))
            return refuse(name, "a section lies outside the file");
        if (end > size) size = end;
        if (s.type == SHT_PROGBITS && (s.flags & SHF_EXECINSTR)) text = end;
    }
    // Also refuses a file without any loadable bytes: size is then 0 and no entry is below it. The
    // image size handed back is therefore at least 1.
    if (le32(f + 24) >= size) return refuse(name, "entry outside the module");
    *image_size = (uint32_t)size;
    *text_end = (uint32_t)text;
    return true;
}

}  // namespace

int iop_irx_place(const uint8_t *f, size_t n, const char *name, IrxModule *out)
{
    std::vector<Section> sections;
    uint32_t image_size, text_end;
    if (!irx_check(f, n, name, &sections, &image_size, &text_end)) return -1;

    std::vector<uint8_t> img(image_size);
    // In header order, so a cleared section that overlaps a copied one wins
    // when it comes later.
    for (const Section &s : sections) {
        if (!(s.flags & SHF_ALLOC)) continue;
        if (s.type == SHT_PROGBITS) memcpy(img.data() + s.addr, f + s.offset, s.size);
        if (s.type == SHT_NOBITS) memset(img.data() + s.addr, 0, s.size);
    }
    // The block comes before relocation because its address is what the relocations add. From here
    // on each failure has to free it.
    const uint32_t base = iop_mem_alloc(image_size);
    if (!base) {
        log_printf("iop-lle", "%s: no IOP memory for %X bytes", name, image_size);
        return -1;
    }
    for (const Section &s : sections) {
        // Sections too short for one 8-byte entry are skipped.
        if (s.type != SHT_REL || s.size < 8) continue;
        if (!relocate(img.data(), image_size, base, f, s, name)) {
            iop_mem_free(base);
            return -1;
        }
    }
    // Every table is checked before any is bound, so nothing is half-bound.
    if (!imports_scan(img.data(), text_end, false, name)) {
        iop_mem_free(base);
        return -1;
    }
    // The result can be ignored: the first pass accepted these tables, and a bound stub begins
    // with a nonzero jump, so binding can't create or remove a terminator.
    imports_scan(img.data(), text_end, true, name);
    iop_copy_in(base, img.data(), image_size);
    imports_hook(img.data(), text_end, base);
    *out = {base, image_size, base + le32(f + 24)};
    return 0;
}

int iop_irx_link(const uint8_t *f, size_t n, const char *name)
{
    IrxModule m;
    if (iop_irx_place(f, n, name, &m) != 0) return -1;
    log_printf("iop-lle", "%s at %08X (%X bytes), starting at %08X", name, m.base, m.size, m.entry);
    const uint32_t r = iop_call_on_loader_stack(m.entry);
    log_printf("iop-lle", "%s started: %u", name, r);
    // The low two bits of the start code's return value tell whether the module stays resident,
    // and 1 means it does not. So 5 is reported as a failure, while 0 and 2 are successes.
    return (r & 3) == 1 ? -1 : 0;
}

uint32_t iop_call_on_loader_stack(uint32_t addr)
{
    // The stack pointer is set afresh for each call, so nothing an earlier call left on it carries
    // over.
    iop_loader_ctx.r[IOP_SP] = iop_loader_stack_top;
    return iop_call(&iop_loader_ctx, addr, 0, 0, 0, 0);
}

IopHook iop_import_resolve(const char *library, uint32_t number, uint32_t stub)
{
    if (IopHook fn = iop_lib_find(library, number)) return fn;
    // When the list is full the stub still gets iop_import_missing and returns 0, but its calls
    // are neither counted nor logged.
    if (iop_missing_import_count < IOP_MISSING_IMPORT_MAX) {
        IopMissingImport &m = iop_missing_import[iop_missing_import_count++];
        snprintf(m.library, sizeof m.library, "%s", library);
        m.number = number;
        m.stub = stub;
        m.calls = 0;
    }
    return iop_import_missing;
}

void iop_import_missing(iop_cpu *c)
{
    for (int i = 0; i < iop_missing_import_count; i++) {
        IopMissingImport &m = iop_missing_import[i];
        // The handler is shared by all missing imports, so the address of the stub being executed
        // tells which one was called.
        if (m.stub != c->pc) continue;
        if (m.calls++ == 0)
            log_printf("iop-lle", "%s %d (%08X %08X %08X) not implemented", m.library, (int)m.number, iop_arg(c, 0),
                       iop_arg(c, 1), iop_arg(c, 2));
    }
    c->r[IOP_V0] = 0;
}

void iop_loadcore_register(iop_cpu *c)
{
    const uint32_t table = iop_arg(c, 0);
    if (iop_library_count < IOP_LIBRARY_MAX) {
        IopLibrary &l = iop_library[iop_library_count++];
        // The export table has the library name at +12 and its function pointers from +20.
        for (int i = 0; i < 8; i++) l.name[i] = (char)iop_read8(table + 12 + (uint32_t)i);
        l.name[8] = 0;
        l.exports = iop_addr(table + 20);
        // The count is taken once, at registration, and later bounds the function numbers in
        // import_table.
        l.count = 0;
        while (l.count < EXPORT_SCAN_MAX && iop_read32(l.exports + 4 * l.count)) l.count++;
        log_printf("iop-lle", "library %s registered (functions at %08X)", l.name, l.exports);
    } else {
        log_printf("iop-lle", "library at %08X not registered: %d libraries already", table, IOP_LIBRARY_MAX);
    }
    // The module is told success even when the table was full; its functions then can't be bound
    // by later modules.
    c->r[IOP_V0] = 0;
}

int iop_load_module(const char *path)
{
    {
        // A thread that never blocked after an earlier load may keep the IOP
        // lock for ever: taking it would hang the caller (the game's EE
        // thread) with it.
        std::lock_guard<std::mutex> lk(iop_idle_lock);
        if (iop_kept_busy) {
            log_printf("iop-lle", "%s: not loaded: a thread of an earlier module still runs without ever blocking",
                       path);
            return -1;
        }
    }
    {
        std::lock_guard<std::mutex> lk(iop_lock);
        if (iop_stacks_alloc() < 0) {
            log_printf("iop-lle", "%s: no IOP memory for the loader's stacks", path);
            return -1;
        }
    }
    const char *colon = strchr(path, ':');
    // Drops the device prefix: "cdrom0:\VXT.IRX" is looked up as "\VXT.IRX". A path without a
    // colon is used whole.
    const char *disc_name = colon ? colon + 1 : path;
    uint32_t lsn, size;
    if (!iso_lookup(disc_name, &lsn, &size)) {
        log_printf("iop-lle", "%s: not on the disc", path);
        return -1;
    }
    // Nothing larger than the heap could be placed; read no more than that.
    if (size > IOP_HEAP_SIZE) {
        log_printf("iop-lle", "%s: %u bytes, larger than the IOP heap", path, size);
        return -1;
    }
    // The disc is read in whole sectors, so the buffer is rounded up: 2049 bytes take 2 sectors.
    // The exact size still goes to iop_irx_link, so padding is not taken for file content. An
    // empty file reads nothing and is refused as no IRX.
    const uint32_t sectors = (size + 2047) / 2048;
    std::vector<uint8_t> buf((size_t)sectors * 2048);
    if (sectors && disc_read(lsn, sectors, buf.data()) != 0) {
        log_printf("iop-lle", "%s: read error", path);
        return -1;
    }

    int result;
    {
        std::unique_lock<std::mutex> lk(iop_lock);
        // Waits until no IOP thread holds the baton, so the start code does not run in the middle
        // of another thread's work.
        iop_cond.wait(lk, [] { return iop_baton == IOP_BATON_IDLE; });
        iop_baton = IOP_BATON_HELD;
        result = iop_irx_link(buf.data(), size, path);
        iop_baton_pass();
    }
    buf = {};
    {
        // The threads that the start code made run until they first block.
        // Not under the IOP lock: a thread that never blocks keeps it, and
        // the deadline must still come.
        const auto began = std::chrono::system_clock::now();
        std::unique_lock<std::mutex> lk(iop_idle_lock);
        if (!iop_idle_cond.wait_until(lk, began + SETTLE, [] { return iop_baton.load() == IOP_BATON_IDLE; })) {
            // The load itself keeps its result, but while this flag is set the test at the top
            // turns further loads away.
            iop_kept_busy = true;
            log_printf("iop-lle", "threads still busy after 200 ms");
        }
    }
    if (result == 0 && !clock_started) {
        clock_started = true;
        audio_open();
        iop_clock_start();
    }
    return result;
}
