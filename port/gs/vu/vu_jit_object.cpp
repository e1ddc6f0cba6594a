// The check of a cached shared object before it is loaded. The loader maps
// the object's segments from the file, and a page of a segment beyond the
// file's end faults the whole process (SIGBUS) when it is touched: a file cut
// short by a crash or a full disk must be refused before it reaches dlopen.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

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
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return strerror(errno);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return "not a regular file";
    }
    if ((uint64_t)st.st_size > MAX_OBJECT) {
        close(fd);
        return "too large for a compiled program";
    }
    const size_t size = (size_t)st.st_size;
    uint8_t *data = (uint8_t *)malloc(size ? size : 1);
    size_t got = 0;
    while (data && got < size) {
        ssize_t r = read(fd, data + got, size - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += (size_t)r;
    }
    close(fd);
    const char *fault = !data ? "out of memory" : got < size ? "cannot be read" : vujit_object_fault(data, size);
    free(data);
    return fault;
}
