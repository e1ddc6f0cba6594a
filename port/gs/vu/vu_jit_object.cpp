// The check of a cached shared object before it is loaded. The loader maps
// the object's segments from the file, and a page of a segment beyond the
// file's end faults the whole process (SIGBUS) when it is touched: a file cut
// short by a crash or a full disk must be refused before it reaches dlopen.
// Pages lost in a crash can also read back as zeros or other bytes with the
// headers intact, which faults in relocation or when the program runs: the
// object must match the seal written beside it once it was complete.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vu_jit_cache.h"

namespace {

// Objects of the service are a few dozen KiB; anything far larger is not one.
constexpr size_t MAX_OBJECT = 64u << 20;

// [offset, offset + count x each) inside size, without overflow.
bool inside(uint64_t offset, uint64_t count, uint64_t each, uint64_t size)
{
    if (each && count > size / each) return false;
    return offset <= size && count * each <= size - offset;
}

// The whole regular file at path (links not followed) into *data (malloc'd);
// null, or why it cannot be read.
const char *read_file(const char *path, size_t limit, uint8_t **data, size_t *size)
{
    *data = nullptr;
    *size = 0;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return strerror(errno);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return "not a regular file";
    }
    if ((uint64_t)st.st_size > limit) {
        close(fd);
        return "too large for a compiled program";
    }
    const size_t want = (size_t)st.st_size;
    uint8_t *buf = (uint8_t *)malloc(want ? want : 1);
    size_t got = 0;
    while (buf && got < want) {
        ssize_t r = read(fd, buf + got, want - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += (size_t)r;
    }
    close(fd);
    if (!buf) return "out of memory";
    if (got < want) {
        free(buf);
        return "cannot be read";
    }
    *data = buf;
    *size = want;
    return nullptr;
}

constexpr uint64_t SEAL_SEED = 0x7365616C6564534Full;

}  // namespace

uint64_t vujit_lane_hash(uint64_t seed, const uint8_t *data, size_t size)
{
    uint64_t lane[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull, 0x27D4EB2F165667C5ull};
    for (size_t k = 0; k * 8 < size; k++) {
        uint64_t w = 0;
        memcpy(&w, data + k * 8, size - k * 8 < 8 ? size - k * 8 : 8);
        uint64_t &l = lane[k & 3];
        l ^= w;
        l *= 0xFF51AFD7ED558CCDull;
        l ^= l >> 32;
    }
    uint64_t g = seed;
    for (uint64_t l : lane) {
        g = (g ^ l) * 0xC4CEB9FE1A85EC53ull;
        g ^= g >> 29;
    }
    return g;
}

void vujit_seal_text(const uint8_t *data, size_t size, char *out, size_t out_size)
{
    snprintf(out, out_size, "%016" PRIx64 " %zu\n", vujit_lane_hash(SEAL_SEED ^ size, data, size), size);
}

int vujit_seal_file(const char *path, char *out, size_t out_size)
{
    uint8_t *data;
    size_t size;
    if (read_file(path, MAX_OBJECT, &data, &size)) return 0;
    vujit_seal_text(data, size, out, out_size);
    free(data);
    return 1;
}

const char *vujit_object_fault(const uint8_t *data, size_t size)
{
    Elf64_Ehdr h;
    if (size < sizeof h) return "shorter than an ELF header";
    memcpy(&h, data, sizeof h);
    if (memcmp(h.e_ident, ELFMAG, SELFMAG) != 0) return "not an ELF file";
    if (h.e_ident[EI_CLASS] != ELFCLASS64 || h.e_ident[EI_DATA] != ELFDATA2LSB || h.e_machine != EM_X86_64)
        return "not an x86-64 object";
    if (h.e_type != ET_DYN) return "not a shared object";
    if (h.e_phentsize != sizeof(Elf64_Phdr) || h.e_phnum == 0) return "no program headers";
    if (!inside(h.e_phoff, h.e_phnum, sizeof(Elf64_Phdr), size)) return "program headers past the end of the file";
    bool load = false;
    for (unsigned k = 0; k < h.e_phnum; k++) {
        Elf64_Phdr p;
        memcpy(&p, data + h.e_phoff + (size_t)k * sizeof p, sizeof p);
        if (!inside(p.p_offset, p.p_filesz, 1, size)) return "a segment past the end of the file";
        if (p.p_type == PT_LOAD) {
            if (p.p_filesz > p.p_memsz) return "a segment larger in the file than in memory";
            load = true;
        }
    }
    if (!load) return "no loadable segment";
    // The loader never reads them, but a table cut short shows a damaged file.
    if (h.e_shnum && (h.e_shentsize != sizeof(Elf64_Shdr) || !inside(h.e_shoff, h.e_shnum, sizeof(Elf64_Shdr), size)))
        return "section headers past the end of the file";
    return nullptr;
}

const char *vujit_check_object(const char *path)
{
    uint8_t *data;
    size_t size;
    if (const char *why = read_file(path, MAX_OBJECT, &data, &size)) return why;
    const char *fault = vujit_object_fault(data, size);
    if (!fault) {
        // "<name>.so" is sealed by "<name>.sum", written once the object was in place.
        char seal_path[4200], want[64], seal[64] = "";
        const size_t n = strlen(path);
        uint8_t *text;
        size_t text_size = 0;
        if (n < 3 || strcmp(path + n - 3, ".so") != 0 ||
            snprintf(seal_path, sizeof seal_path, "%.*s.sum", (int)(n - 3), path) >= (int)sizeof seal_path ||
            read_file(seal_path, sizeof seal - 1, &text, &text_size)) {
            fault = "no seal beside it (not known to be complete)";
        } else {
            memcpy(seal, text, text_size);
            free(text);
            vujit_seal_text(data, size, want, sizeof want);
            if (strcmp(seal, want) != 0) fault = "it does not match its seal (damaged)";
        }
    }
    free(data);
    return fault;
}
